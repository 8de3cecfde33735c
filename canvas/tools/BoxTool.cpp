/*
 * Keeps the press point and the latest pointer point of one drag, previews the rectangle they
 * span, and hands the final rectangle to CanvasActions at release. Preview and result both go
 * through PageCanvas::shapeRect, so they follow the same rule for Shift and drag direction.
 */
#include "canvas/tools/BoxTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/PageCanvas.h"

#include <QPainter>

namespace ql {

bool BoxTool::press(const Pointer& e, CanvasActions&)
{
    drag_ = Drag{e.page, e.page, e.shift()};
    repaint();
    return true;
}

void BoxTool::drag(const Pointer& e, CanvasActions&)
{
    if (!drag_)
        return;
    drag_->current = e.page;
    drag_->square = e.shift();
    repaintChanged();
}

void BoxTool::release(const Pointer& e, CanvasActions& actions)
{
    if (!drag_)
        return;
    const Drag d = *drag_;
    // Cleared before placeShape runs, so isActive() is already false and box() empty during that
    // call.
    drag_.reset();
    actions.placeShape(PageCanvas::shapeRect(d.start, d.current, e.shift()));
    repaint();
}

std::optional<QRectF> BoxTool::box() const
{
    if (!drag_)
        return std::nullopt;
    return PageCanvas::shapeRect(drag_->start, drag_->current, drag_->square);
}

void BoxTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    const auto b = box();
    if (!b)
        return;
    painter.setPen(overlay::dashedPen(style.accent, 1 / style.u, style.u));
    if (canvas().tool() == Tool::oval)
        painter.drawEllipse(*b);
    else
        painter.drawRect(*b);
}

} // namespace ql
