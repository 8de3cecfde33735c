/*
 * Turns a press, drag and release on the selection's bounds into one rotation or one resize. The
 * press stores either a centre and start angle or a handle and its fixed anchor, and announces the
 * gesture. Drags only update the angle or the factors, which the live getters and paint read for
 * the preview. The release clears the gesture first and then hands over the total. Press, drag and
 * release each try the rotation before the resize.
 */
#include "canvas/tools/ResizeRotateTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PointEditTool.h"
#include "core/Numbers.h"

#include <QPainter>

#include <cmath>

namespace ql {

namespace {

// Every selected layer the page holds has its aspect locked; vacuously so without any.
bool allAspectLocked(const PageCanvas& canvas)
{
    if (!canvas.page)
        return true;
    for (const QString& id : canvas.selected())
        if (const Layer* l = canvas.page->layer(id); l && !l->aspectLocked)
            return false;
    return true;
}

// The short way round: (-180, 180].
double wrapped(double degrees)
{
    // fmod keeps the sign and leaves a value strictly between -360 and 360, so one correction is
    // enough: 340 becomes -20, and -180 becomes 180.
    double d = std::fmod(degrees, 360.0);
    if (d > 180)
        d -= 360;
    else if (d <= -180)
        d += 360;
    return d;
}

} // namespace

bool ResizeRotateTool::press(const Pointer& e, CanvasActions& actions)
{
    const auto bounds = canvas().selectionBounds();
    if (!bounds)
        return false;
    if (canvas().rotateCornerUnder(e.page)) {
        const QPointF c = bounds->center();
        rotating_ = Rotation{c, std::atan2(e.page.y() - c.y(), e.page.x() - c.x())};
        delta_ = 0;
        changed_ = false;
        actions.beginRotate();
        return true;
    }
    if (const auto h = canvas().handleUnder(e.page)) {
        handle_ = *h;
        anchor_ = PageCanvas::anchorPoint(*h, *bounds);
        scale_ = QSizeF(1, 1);
        changed_ = false;
        actions.beginResize();
        return true;
    }
    return false;
}

void ResizeRotateTool::drag(const Pointer& e, CanvasActions&)
{
    if (rotating_) {
        const QPointF c = rotating_->centre;
        const double a = std::atan2(e.page.y() - c.y(), e.page.x() - c.x()) - rotating_->startAngle;
        // With y growing downwards atan2 grows clockwise, hence the negative factor: a pointer
        // going from right of the centre to straight above it moves from 0 to -π/2 and reads +90.
        double degrees = a * (-180 / M_PI);
        if (e.shift())
            degrees = std::round(degrees / 15) * 15;
        // Kept unwrapped: crossing the seam of atan2 can give 340 for a turn of -20. Both draw the
        // same, and release wraps the value.
        delta_ = degrees;
        changed_ = changed_ || (degrees != 0 && std::isfinite(degrees));
        repaintChanged();
        return;
    }
    if (!handle_)
        return;
    const auto bounds = canvas().selectionBounds();
    if (!bounds)
        return;
    // Shift inverts the lock: a fully locked selection keeps its proportions unless Shift is held,
    // and one unlocked layer frees it unless Shift is held.
    const bool proportional = allAspectLocked(canvas()) != e.shift();
    const QSizeF f = PageCanvas::resizeFactors(*handle_, *bounds, e.page, proportional);
    // A drag past the anchor stops short of it instead of mirroring the selection.
    scale_ = QSizeF(std::max(f.width(), 0.01), std::max(f.height(), 0.01));
    changed_ = changed_ || scale_ != QSizeF(1, 1);
    repaintChanged();
}

void ResizeRotateTool::release(const Pointer&, CanvasActions& actions)
{
    if (rotating_) {
        const QPointF centre = rotating_->centre;
        rotating_.reset();
        changed_ = false;
        const double degrees = delta_;
        delta_ = 0;
        if (degrees != 0 && std::isfinite(degrees))
            actions.endRotate(wrapped(degrees), centre);
        repaint();
        return;
    }
    if (!handle_)
        return;
    // The handle goes before the action is sent, so liveResize and previewed no longer apply the
    // factors while endResize runs.
    handle_.reset();
    changed_ = false;
    const QSizeF scale = scale_;
    scale_ = QSizeF(1, 1);
    actions.endResize(scale, anchor_);
    repaint();
}

std::optional<QPointF> ResizeRotateTool::rotationCentre() const
{
    if (!rotating_)
        return std::nullopt;
    return rotating_->centre;
}

std::optional<QTransform> ResizeRotateTool::liveRotation() const
{
    if (!rotating_ || !changed_ || !std::isfinite(delta_))
        return std::nullopt;
    const QPointF c = rotating_->centre;
    QTransform r;
    r.rotate(-delta_);
    // Qt applies the leftmost matrix first: centre to the origin, turn, then back. The angle is
    // negated because QTransform turns clockwise on screen for positive values.
    return QTransform::fromTranslate(-c.x(), -c.y()) * r * QTransform::fromTranslate(c.x(), c.y());
}

std::optional<QTransform> ResizeRotateTool::liveResize() const
{
    if (!handle_ || !changed_)
        return std::nullopt;
    return scaling(scale_, anchor_);
}

QRectF ResizeRotateTool::previewed(const QRectF& r) const
{
    return handle_ ? scaled(r, scale_, anchor_) : r;
}

QTransform ResizeRotateTool::scaling(QSizeF scale, QPointF a)
{
    // Non-finite factors count as 1, and near-zero ones are pushed out to 1e-6 with their sign
    // kept, so 0 becomes 1e-6.
    auto safe = [](double f) { return !std::isfinite(f) ? 1.0 : (std::abs(f) < 1e-6 ? (f < 0 ? -1e-6 : 1e-6) : f); };
    return QTransform::fromTranslate(-a.x(), -a.y()) * QTransform::fromScale(safe(scale.width()), safe(scale.height()))
        * QTransform::fromTranslate(a.x(), a.y());
}

QRectF ResizeRotateTool::scaled(const QRectF& r, QSizeF scale, QPointF a)
{
    const double sx = finiteOr(scale.width(), 1), sy = finiteOr(scale.height(), 1);
    const QRectF out(a.x() + (r.left() - a.x()) * sx, a.y() + (r.top() - a.y()) * sy, r.width() * sx, r.height() * sy);
    // A negative factor yields a negative width or height: left 100, width 50, anchor 100 and
    // factor -1 give width -50, normalized to left 50, width 50.
    return out.normalized();
}

void ResizeRotateTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    using namespace overlay;
    const PageCanvas& c = canvas();
    if (c.pointTool().isEditing() || c.tool() != Tool::select || c.moveTool().isMarqueeing() || c.moveTool().isMoving())
        return;
    const auto bounds = c.selectionBounds();
    if (!bounds)
        return;
    const QRectF r = previewed(*bounds);
    const double side = PageCanvas::kHandleSide / style.u;
    painter.setPen(solidPen(style.accent, 1.2 / style.u));
    painter.setBrush(QColor(Qt::white));
    for (Handle h : PageCanvas::kHandles) {
        const QPointF p = PageCanvas::handlePoint(h, r);
        painter.drawRect(QRectF(p.x() - side / 2, p.y() - side / 2, side, side));
    }
    painter.setBrush(Qt::NoBrush);
}

} // namespace ql
