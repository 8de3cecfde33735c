#pragma once

#include "core/Layer.h"

#include <optional>

namespace ql {

// A star or polygon outline generated from its settings.
struct AutoShape {
    AutoShapeKind kind = AutoShapeKind::polygon;
    int sides = 5;           // polygon corners, or star points; kept within 3…60
    double innerRatio = 0.5; // star: inner radius over outer radius, kept within 0.05…0.95

    static constexpr int kMinSides = 3;
    static constexpr int kMaxSides = 60;

    // The closed outline inscribed in the rectangle, first point at the top centre, clockwise.
    // Straight segments only; none kind gives an empty outline.
    PathData path(const QRectF& rect) const;
    // Anchor count of the outline.
    int pointCount() const;
};

// Changes a star's or polygon's settings and regenerates its outline for the frame's size
// (sides clamped to 3…60, inner ratio to 0.05…0.95). When the anchor count changes, the
// per-anchor corner radii and curve modes, which described the old anchors, are reset. False
// (nothing changed) for a layer that is no star or polygon.
bool applyAutoShape(Layer& layer, std::optional<int> sides, std::optional<double> innerRatio);

} // namespace ql
