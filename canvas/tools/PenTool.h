#pragma once

#include "canvas/tools/CanvasTool.h"
#include "core/ops/VectorPath.h"

#include <optional>
#include <vector>

namespace ql {

// Drawing a path anchor by anchor with the pen. Each click places a corner anchor (with
// Shift, at a 45-degree step from the last one); a click on the first anchor closes the path.
// Nothing reaches the document until the path is finished: then the whole path becomes one
// new layer.
class PenTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    // A click places or closes; the pen has no drag gesture.
    bool press(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return false; }
    // The path so far with its rubber band to the pointer, and the placed anchors.
    void paint(QPainter& painter, const OverlayStyle& style) const override;
    Qt::CursorShape cursor(QPointF) const override { return Qt::CrossCursor; }

    // Ends the path being drawn; fewer than two anchors leave nothing.
    void finish(bool close, CanvasActions& actions);
    // The pointer moved (Shift held or not): the rubber band follows.
    void follow(QPointF p, bool shift);

    const std::vector<VectorPoint>& points() const { return points_; }
    const std::optional<QPointF>& rubberBand() const { return cursor_; }
    // A click here would close the path: two anchors or more and the first one within reach.
    bool wouldClose(QPointF p) const;
    // Where a click places the next anchor.
    QPointF target(QPointF p, bool shift) const;

private:
    std::vector<VectorPoint> points_;
    std::optional<QPointF> cursor_;
};

} // namespace ql
