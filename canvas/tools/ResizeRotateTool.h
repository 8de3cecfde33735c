#pragma once

#include "canvas/PageCanvas.h"
#include "canvas/tools/CanvasTool.h"

#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

namespace ql {

// Resizing the selection by one of its eight handles and rotating it by the ring outside a
// corner. The canvas shows the change live; the document hears a begin at the press and the
// whole change at the release.
class ResizeRotateTool : public CanvasTool {
public:
    using Handle = PageCanvas::Handle;
    using CanvasTool::CanvasTool;

    // Takes a press on a rotation ring, else on a handle (a resize).
    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return handle_ || rotating_; }
    // The eight handles around the selection, on the resized bounds while a resize runs.
    void paint(QPainter& painter, const OverlayStyle& style) const override;

    const std::optional<Handle>& handle() const { return handle_; }
    QSizeF resizeScale() const { return scale_; }
    QPointF resizeAnchor() const { return anchor_; }
    // The running rotation in degrees (counter-clockwise on screen is positive).
    double rotationDelta() const { return delta_; }
    std::optional<QPointF> rotationCentre() const;

    // The rotation of a running rotate drag, or none.
    std::optional<QTransform> liveRotation() const;
    // The scaling of a running resize, or none while its factors are (1, 1).
    std::optional<QTransform> liveResize() const;
    // A rectangle as the running resize shows it.
    QRectF previewed(const QRectF& r) const;

    // Scaling by `scale` about `anchor`; a zero factor keeps a sliver, so the map stays
    // invertible.
    static QTransform scaling(QSizeF scale, QPointF anchor);
    // A rectangle scaled about a point; negative factors flip it to the anchor's other side.
    static QRectF scaled(const QRectF& r, QSizeF scale, QPointF anchor);

private:
    struct Rotation {
        QPointF centre;
        double startAngle = 0; // radians, the press around the centre
    };
    std::optional<Handle> handle_;
    QSizeF scale_{1, 1};
    QPointF anchor_;
    std::optional<Rotation> rotating_;
    double delta_ = 0;
    // The gesture has changed something since it began: it stays live until it ends, a drag
    // back through its start included, so the live picture is not given up and rebuilt.
    bool changed_ = false;
};

} // namespace ql
