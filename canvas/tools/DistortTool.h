#pragma once

#include "canvas/tools/CanvasTool.h"
#include "core/PathData.h"

#include <QRectF>
#include <QString>
#include <QTransform>

#include <array>
#include <optional>

namespace ql {

// Distorting the one selected layer with Command held on a selection handle: a corner of a
// picture moves that corner of its warp, a corner of any other layer (not an artboard) puts
// a perspective on it, an edge skews it. Every drag event reaches the document, which merges
// the events of one drag into one step until the release ends it.
class DistortTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    // Takes a Command-press on a handle of a single selected layer (not on a rotation ring);
    // a press it does not take resizes instead.
    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return warp_ || skew_ || perspective_; }

    // Corner indices in the order of a warp: north-west 0, north-east 1, south-east 2,
    // south-west 3; edges: north 0, east 1, south 2, west 3.
    struct Warp {
        QString id;
        int corner = 0;
        QTransform t; // own coordinates to page, at the press
    };
    struct Skew {
        QString id;
        int edge = 0;
        QTransform t; // without the skew, at the press
    };
    struct Perspective {
        QString id;
        int corner = 0;
        QTransform t; // without the skew, at the press
        PathData base;
        QRectF frame;
        std::array<QPointF, 4> quad;
    };
    const std::optional<Warp>& warp() const { return warp_; }
    const std::optional<Skew>& skew() const { return skew_; }
    const std::optional<Perspective>& perspective() const { return perspective_; }

private:
    bool pressCorner(int corner, const QString& id);
    bool pressEdge(int edge, const QString& id);

    std::optional<Warp> warp_;
    std::optional<Skew> skew_;
    std::optional<Perspective> perspective_;
};

} // namespace ql
