#pragma once

#include "canvas/tools/CanvasTool.h"

#include <QRectF>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

namespace ql {

// Working on a picture's pixels: the pixel box (or oval, or colour-wand click) on the picture
// in pixel-select mode, the eraser's brush stroke (a straight one at 45-degree steps with
// Shift) and its box (with Option), and the box the Remove and Extend tools act on. The
// document hears the result at the release, in the picture's own coordinates.
class PixelTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    // With a pixel-select picture: a pixel box. Otherwise by tool: a Remove or Extend box on
    // the picture under the pointer, or an eraser stroke or box.
    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return pixelDrag_ || boxDrag_ || stroke_; }
    // The erase box, the pixel box or oval, the wand's outline and the eraser brush.
    void paint(QPainter& painter, const OverlayStyle& style) const override;
    Qt::CursorShape cursor(QPointF) const override { return Qt::CrossCursor; }

    // The pixel-select picture changed: every pick is dropped.
    void clearPicks();
    // Keeps the finished box and the wand's region only while the document still holds them:
    // an erasure uses them up, whichever command made it.
    void keepPicks(bool box, bool region);
    // Erases the current pick (the wand's outline first, else the box or oval); false when
    // there is none big enough, so Delete goes on to deleting layers.
    bool eraseSelectedPixels(CanvasActions& actions);
    // The pointer is over `p` (none: it left), for the brush preview.
    void hover(std::optional<QPointF> p);
    // Where the eraser's brush outline is drawn; none when it is hidden.
    const std::optional<QPointF>& brushAt() const { return brushAt_; }

    // The brush stroke being painted: its picture, its points in the picture's coordinates.
    struct Stroke {
        QString layer;
        std::vector<QPointF> points;
        QTransform transform; // picture to page
    };
    const std::optional<Stroke>& stroke() const { return stroke_; }
    const std::optional<QRectF>& pixelDraft() const { return draft_; }
    struct Polygon {
        QString id;
        std::vector<QPointF> points; // page points
    };
    const std::optional<Polygon>& pixelPolygon() const { return polygon_; }

private:
    struct PixelDrag {
        QTransform t;
        QPointF start;
        QPointF current;
    };
    struct BoxDrag {
        QString id;
        QTransform t;
        QPointF start;
        QPointF current;
    };
    std::optional<QTransform> transformOf(const QString& id) const;

    std::optional<PixelDrag> pixelDrag_;
    std::optional<QRectF> draft_;
    std::optional<Polygon> polygon_;
    std::optional<BoxDrag> boxDrag_;
    std::optional<Stroke> stroke_;
    std::optional<QPointF> brushAt_;
};

} // namespace ql
