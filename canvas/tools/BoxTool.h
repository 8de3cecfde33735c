#pragma once

#include "canvas/tools/CanvasTool.h"

#include <QRectF>

#include <optional>

namespace ql {

// Drawing a box with the rectangle, oval or text tool: the drag spans the box (a square with
// Shift, growing toward the pointer), the release places the current tool's shape in it. A
// click without moving places a shape of the default size at the press point.
class BoxTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return drag_.has_value(); }
    // The dashed box, an ellipse with the oval tool.
    void paint(QPainter& painter, const OverlayStyle& style) const override;
    Qt::CursorShape cursor(QPointF) const override { return Qt::CrossCursor; }

    // The box being dragged, or none.
    std::optional<QRectF> box() const;

private:
    struct Drag {
        QPointF start;
        QPointF current;
        bool square = false; // Shift at the last event
    };
    std::optional<Drag> drag_;
};

} // namespace ql
