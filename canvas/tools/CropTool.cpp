/*
 * Holds an upright rectangle in page space and edits it by handle or as a whole, inside the
 * picture's bounds. begin() has to come first: it captures the frame, transform and size that the
 * other methods work from. Drags change only draft_; the document hears nothing until commit()
 * converts the rectangle into fractions of the picture's own size. The draft outlives each single
 * drag, so several drags can shape one crop.
 */
#include "canvas/tools/CropTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/Rects.h"
#include "core/geom/Geometry.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ql {

void CropTool::begin(const QString& id)
{
    const auto frame = canvas().page ? PageGeometry(*canvas().page).bounds(id) : std::nullopt;
    const auto t = canvas().page ? PageGeometry(*canvas().page).transform(id) : std::nullopt;
    const Layer* layer = canvas().page ? canvas().page->layer(id) : nullptr;
    // Returning here leaves the previous box, frame and transform as they were.
    if (!frame || !t || !layer)
        return;
    // The crop rectangle is upright on the page; on a picture turned by other than quarter
    // turns or skewed it would cut other pixels than it shows.
    if (!t->isInvertible() || !rects::exactBox(*t, QRectF(0, 0, 1, 1))) {
        host().actions().showStatus(QStringLiteral("Cropping needs an upright picture: reset its rotation and skew first"));
        host().actions().cancelCrop();
        return;
    }
    transform_ = *t;
    size_ = frameSize(*layer);
    frame_ = *frame;
    draft_ = *frame;
    host().setFocus(Qt::OtherFocusReason);
}

std::optional<CropTool::Handle> CropTool::handleHit(QPointF p) const
{
    // View points become page points by dividing by the scale: at scale 2 the reach is 4 page
    // points each way.
    const double m = 8 / canvas().scale();
    for (Handle h : PageCanvas::kHandles) {
        const QPointF c = PageCanvas::handlePoint(h, draft_);
        if (std::abs(p.x() - c.x()) <= m && std::abs(p.y() - c.y()) <= m)
            return h;
    }
    return std::nullopt;
}

bool CropTool::press(const Pointer& e, CanvasActions&)
{
    const auto h = handleHit(e.page);
    // The press is still taken outside the box, but without a drag_ the drag events that follow do
    // nothing.
    if (!h && !rects::contains(draft_, e.page))
        return true;
    // The box at the press is stored with the drag, so each event is worked out from it and the
    // total offset, and rounding or clamping does not build up.
    drag_ = Drag{h, e.page, draft_};
    return true;
}

void CropTool::drag(const Pointer& e, CanvasActions&)
{
    if (!drag_)
        return;
    const QPointF d = e.page - drag_->start;
    double x = drag_->rect.x(), y = drag_->rect.y(), w = drag_->rect.width(), h = drag_->rect.height();
    if (!drag_->handle) {
        // Clamps the position and keeps the size: with a frame from 0 to 100 and a box 40 wide, x
        // stays between 0 and 60.
        x = std::min(frame_.right() - w, std::max(x + d.x(), frame_.left()));
        y = std::min(frame_.bottom() - h, std::max(y + d.y(), frame_.top()));
        draft_ = QRectF(x, y, w, h);
        repaint();
        return;
    }
    const Handle k = *drag_->handle;
    const bool left = k == Handle::nw || k == Handle::sw || k == Handle::w;
    const bool right = k == Handle::ne || k == Handle::se || k == Handle::e;
    const bool top = k == Handle::nw || k == Handle::n || k == Handle::ne;
    const bool bottom = k == Handle::sw || k == Handle::s || k == Handle::se;
    if (left) {
        x += d.x();
        w -= d.x();
    } else if (right) {
        w += d.x();
    }
    if (top) {
        y += d.y();
        h -= d.y();
    } else if (bottom) {
        h += d.y();
    }
    // A handle dragged past the opposite edge stops 8 view points short of it (the box does
    // not turn inside out, which would leave nothing of it inside the frame).
    const double m = 8 / canvas().scale();
    if (w < m) {
        // Only a left handle has moved x, so only then must x be set back to hold the right edge.
        // With x 10, w 50, a drag of 60 and m 8, x becomes 70 and w -10; x is then 70 - 10 - 8 =
        // 52, and the right edge is still at 60.
        if (left)
            x = x + w - m;
        w = m;
    }
    if (h < m) {
        if (top)
            y = y + h - m;
        h = m;
    }
    // Clipping comes last, so the frame wins over the minimum size: in a frame 5 wide with m 8,
    // the box is at most 5 wide.
    draft_ = QRectF(x, y, w, h).intersected(frame_);
    repaint();
}

void CropTool::release(const Pointer&, CanvasActions&)
{
    drag_.reset();
}

QRectF CropTool::unitDraft() const
{
    // Measured in the picture's own coordinates, so a flipped or quarter-turned picture keeps
    // the part the rectangle shows.
    const auto own = rects::exactBox(transform_.inverted(), draft_);
    // Without a usable box or size the whole picture is kept. The negated comparisons also catch
    // NaN, and they guard the divisions below. For a 200 by 100 picture, an own box at (50, 25)
    // sized 100 by 50 gives (0.25, 0.25, 0.5, 0.5).
    if (!own || !(size_.width() > 0) || !(size_.height() > 0))
        return QRectF(0, 0, 1, 1);
    return QRectF(own->left() / size_.width(), own->top() / size_.height(), own->width() / size_.width(),
                  own->height() / size_.height());
}

void CropTool::commit(CanvasActions& actions) const
{
    if (const auto& id = canvas().croppingID())
        actions.commitCrop(*id, unitDraft());
}

void CropTool::cancel(CanvasActions& actions) const
{
    actions.cancelCrop();
}

void CropTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    using namespace overlay;
    const double scale = canvas().scale();
    if (!canvas().croppingID() || !(scale > 0))
        return;
    // Widths follow the scale itself here, without the floor.
    QPainterPath dim;
    // With the odd-even rule the area covered by both rectangles counts as outside the path, so
    // the crop box stays undimmed.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(canvas().visibleRect());
    dim.addRect(draft_);
    painter.fillPath(dim, QColor(0, 0, 0, int(0.45 * 255 + 0.5)));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(solidPen(Qt::white, 1.5 / scale));
    painter.drawRect(draft_);
    const double side = 7 / scale;
    painter.setBrush(QColor(Qt::white));
    painter.setPen(solidPen(style.accent, 1 / scale));
    for (Handle h : PageCanvas::kHandles) {
        const QPointF c = PageCanvas::handlePoint(h, draft_);
        painter.drawRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side));
    }
    painter.setBrush(Qt::NoBrush);
}

} // namespace ql
