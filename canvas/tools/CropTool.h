#pragma once

#include "canvas/PageCanvas.h"
#include "canvas/tools/CanvasTool.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace ql {

// The crop box of a picture in crop mode: it starts as the picture's page bounds, its eight
// handles resize it (never below 8 view points a side) and a press inside it moves it, always
// within the picture's bounds. Return commits the box as a unit rectangle of the picture's
// frame; Escape abandons it.
class CropTool : public CanvasTool {
public:
    using Handle = PageCanvas::Handle;
    using CanvasTool::CanvasTool;

    // A press on a handle or inside the box; any other press is ignored.
    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return drag_.has_value(); }
    // Dims everything outside the box and draws the box with its handles.
    void paint(QPainter& painter, const OverlayStyle& style) const override;

    // Crop mode began (or changed layer): the box becomes the picture's page bounds.
    void begin(const QString& id);
    void commit(CanvasActions& actions) const;
    void cancel(CanvasActions& actions) const;

    const QRectF& draft() const { return draft_; }
    const QRectF& frame() const { return frame_; }
    // The first handle within 8 view points of a page point, in x and y separately.
    std::optional<Handle> handleHit(QPointF p) const;
    // The box as a unit rectangle of the frame.
    QRectF unitDraft() const;

private:
    struct Drag {
        std::optional<Handle> handle;
        QPointF start;
        QRectF rect;
    };
    QRectF frame_;
    QTransform transform_; // the picture's map into the page
    QSizeF size_;          // the picture's frame size
    QRectF draft_;
    std::optional<Drag> drag_;
};

} // namespace ql
