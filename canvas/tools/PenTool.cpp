/*
 * Gathers clicks as page-space anchors and hands them over as one path at the end. A press either
 * closes the path or appends an anchor, and pointer moves set the loose end that paint draws as a
 * temporary last anchor. Both closing and ending early go through finish, which empties the tool's
 * state.
 */
#include "canvas/tools/PenTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/PageCanvas.h"

#include <QPainter>

#include <cmath>

namespace ql {

bool PenTool::press(const Pointer& e, CanvasActions& actions)
{
    // Closing is tested with the raw pointer, before Shift can pull the point away from the first
    // anchor.
    if (wouldClose(e.page)) {
        finish(true, actions);
        actions.exitTool();
        return true;
    }
    points_.push_back(VectorPoint(target(e.page, e.shift())));
    repaint();
    return true;
}

void PenTool::finish(bool close, CanvasActions& actions)
{
    // The state is emptied before drawPath, so a call back into the tool finds no half-finished
    // path.
    std::vector<VectorPoint> points = std::move(points_);
    points_.clear();
    cursor_.reset();
    if (points.size() < 2)
        return;
    actions.drawPath(VectorPath(std::move(points), close));
    repaint();
}

void PenTool::follow(QPointF p, bool shift)
{
    if (points_.empty())
        return;
    cursor_ = shift ? PageCanvas::constrained(p, points_.back().anchor) : p;
    repaint();
}

bool PenTool::wouldClose(QPointF p) const
{
    // With one anchor placed, a click on it adds a second anchor instead of closing.
    if (points_.size() < 2)
        return false;
    const QPointF a = points_.front().anchor;
    return std::hypot(p.x() - a.x(), p.y() - a.y()) <= tolerance();
}

QPointF PenTool::target(QPointF p, bool shift) const
{
    if (shift && !points_.empty())
        return PageCanvas::constrained(p, points_.back().anchor);
    return p;
}

void PenTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    using namespace overlay;
    if (canvas().tool() != Tool::pen || points_.empty())
        return;
    // A copy, so the loose end never becomes a placed anchor.
    std::vector<VectorPoint> points = points_;
    if (cursor_)
        points.push_back(VectorPoint(*cursor_));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(solidPen(style.accent, 1.2 / style.u));
    painter.drawPath(VectorPath(points, false).toPathData().toQPainterPath());
    const double half = 4 / style.u;
    for (size_t i = 0; i < points_.size(); ++i) {
        const QPointF a = points_[i].anchor;
        painter.setBrush(i == 0 ? style.accent : QColor(Qt::white));
        painter.setPen(solidPen(style.accent, 1.4 / style.u));
        painter.drawRect(QRectF(a.x() - half, a.y() - half, 2 * half, 2 * half));
    }
    painter.setBrush(Qt::NoBrush);
}

} // namespace ql
