// The viewport: zooming about a point, fitting a rectangle, scrolling, pinching and the
// minimap's click.
#include "canvas/PageCanvas.h"

#include "canvas/Rects.h"
#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/TextEditTool.h"
#include "core/render/PageGeometry.h"

#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace ql {

namespace {

// The minimap box in view coordinates: lower left, 16 from the left, 40 above the bottom.
QRectF minimapBox(const QSizeF& bounds)
{
    // The 160 by 120 size must match the QSizeF that minimapJump hands to Minimap::transform, or
    // clicks land on the wrong page point. In a view 800 high the box spans y 640 to 760.
    return QRectF(16, bounds.height() - 160, 160, 120);
}

// Cuts towards zero instead of rounding: 12.9 gives "12" and -3.7 gives "-3".
QString wholeNumber(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("0");
    double t = std::trunc(v);
    if (t == 0)
        t = 0; // no "-0"
    return QString::number(t, 'f', 0);
}

} // namespace

// Each setter ends here, so the accessible text and an open text editor's layout follow every
// accepted change. Origin (12.9, -3.7) at scale 1.5 reads "12,-3,1.500".
void PageCanvas::publishViewport()
{
    setObjectName(QStringLiteral("canvas-viewport"));
    accessibilityValue_ = wholeNumber(origin_.x()) + QLatin1Char(',') + wholeNumber(origin_.y()) + QLatin1Char(',')
        + QString::asprintf("%.3f", scale_);
    setAccessibleName(QStringLiteral("canvas-viewport"));
    setAccessibleDescription(accessibilityValue_);
    if (text_)
        text_->relayout();
}

void PageCanvas::setOriginX(double x)
{
    if (!std::isfinite(x))
        return;
    // The wait comes before the write, since a step on another thread may still be reading the
    // viewport.
    waitForAsyncStep();
    fitWhenComposed_ = false;
    origin_.setX(x);
    publishViewport();
}

void PageCanvas::setOriginY(double y)
{
    if (!std::isfinite(y))
        return;
    waitForAsyncStep();
    fitWhenComposed_ = false;
    origin_.setY(y);
    publishViewport();
}

// The axes are checked apart: a non-finite x is dropped while a finite y still takes effect.
void PageCanvas::setOrigin(QPointF p)
{
    setOriginX(p.x());
    setOriginY(p.y());
}

void PageCanvas::setScale(double s)
{
    // A positive scale is a must because pagePoint and visibleRect divide by it. The zoom limits
    // are not applied here; zoom and fit clamp before calling.
    if (!std::isfinite(s) || !(s > 0))
        return;
    waitForAsyncStep();
    fitWhenComposed_ = false;
    scale_ = s;
    publishViewport();
}

// With origin (100, 50) and scale 2, view point (40, 20) is page point (120, 60); viewPoint is the
// exact inverse.
QPointF PageCanvas::pagePoint(QPointF v) const
{
    return origin_ + v / scale_;
}

QPointF PageCanvas::viewPoint(QPointF p) const
{
    return (p - origin_) * scale_;
}

QRectF PageCanvas::visibleRect() const
{
    return QRectF(origin_, QSizeF(width() / scale_, height() / scale_));
}

// Seven view units expressed in page units, so 3.5 at scale 2. The floor keeps the result bounded
// when setScale was given less than kMinScale.
double PageCanvas::handleTolerance() const
{
    return 7.0 / std::max(scale_, kMinScale);
}

// `around` is in page coordinates, and its place in the view stays put. From origin 0, zooming 1
// to 2 about x = 100 moves the origin to 50: the point was at 100 and is still at (100 - 50) * 2 =
// 100.
void PageCanvas::zoom(double to, QPointF around)
{
    if (!std::isfinite(to) || !std::isfinite(around.x()) || !std::isfinite(around.y()))
        return;
    const double s = std::max(std::min(to, kMaxScale), kMinScale);
    if (s == scale_)
        return;
    // Saved first, because setScale overwrites the scale the origin formula needs.
    const double k = scale_;
    const QPointF o = origin_;
    setScale(s);
    setOriginX(o.x() + (around.x() - o.x()) * (1 - k / s));
    setOriginY(o.y() + (around.y() - o.y()) * (1 - k / s));
    update();
}

void PageCanvas::fit(const QRectF& r)
{
    if (!rects::isFinite(r) || !(r.width() > 0) || !(r.height() > 0) || !(width() > 1) || !(height() > 1))
        return;
    // The tighter axis decides, and 0.94 leaves a margin: a 500 by 500 rectangle in a 1000 by 800
    // view gives min(2, 1.6) * 0.94 = 1.504.
    const double s = std::clamp(std::min(width() / r.width(), height() / r.height()) * 0.94, kMinScale, kMaxScale);
    setScale(s);
    const QPointF centre(r.left() + r.width() / 2, r.top() + r.height() / 2);
    // Uses the scale just set, so setScale has to run before the centring.
    setOriginX(centre.x() - width() / (2 * scale_));
    setOriginY(centre.y() - height() / (2 * scale_));
    update();
}

QRectF PageCanvas::pageContentBounds() const
{
    if (!page)
        return QRectF();
    const Signature sig = page->contentSignature();
    // The bounds are worked out again only when the page's content signature differs from the
    // cached one.
    if (!contentBounds_ || !(contentBounds_->first == sig))
        contentBounds_ = std::make_pair(sig, contentBounds(*page));
    return contentBounds_->second;
}

// Returns true only when the click was used to move the view; on false the viewport is unchanged.
bool PageCanvas::minimapJump(QPointF v)
{
    if (!page || points_->isEditing())
        return false;
    const QRectF content = pageContentBounds();
    const QRectF visible = visibleRect();
    if (!Minimap::isNeeded(content, visible))
        return false;
    const QRectF box = minimapBox(size());
    if (!rects::contains(box, v))
        return false;
    bool invertible = false;
    const QTransform back = Minimap::transform(content, visible, QSizeF(160, 120), 10).inverted(&invertible);
    if (!invertible)
        return false;
    // The minimap transform works from the box's own corner, so the corner is taken off before
    // mapping back to the page.
    const QPointF q = back.map(v - box.topLeft());
    setOriginX(q.x() - width() / (2 * scale_));
    setOriginY(q.y() - height() / (2 * scale_));
    update();
    return true;
}

void PageCanvas::wheelEvent(QWheelEvent* event)
{
    // Trackpads report pixels; a notched wheel reports 120 per notch, taken as 10 points.
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 12.0;
    const double dx = delta.x(), dy = delta.y();
    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        // Dividing by the scale makes the content move by the same view distance at any zoom.
        setOriginX(origin_.x() - dx / scale_);
        setOriginY(origin_.y() - dy / scale_);
        update();
    } else if (dy != 0) {
        const double k = precise ? 0.01 : 0.06;
        // The exponential makes steps multiply, so equal and opposite turns cancel unless a limit
        // cut one short. One notch gives dy = 10 and a factor of exp(0.6), about 1.82.
        zoom(scale_ * std::exp(dy * k), pagePoint(event->position()));
    }
    event->accept();
}

bool PageCanvas::event(QEvent* e)
{
    // A gesture step drawn on another thread reads the view's size and look.
    if (e->type() == QEvent::Resize || e->type() == QEvent::ScreenChangeInternal)
        waitForAsyncStep();
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a relative change: 0.1 makes the scale 1.1 times as large.
            zoom(scale_ * (1 + g->value()), pagePoint(g->position()));
            return true;
        }
    }
    return QWidget::event(e);
}

} // namespace ql
