#pragma once

#include "core/Layer.h"
#include "core/geom/Outline.h"

#include <optional>

namespace ql {

// A star or polygon outline generated from its settings.
struct AutoShape {
    AutoShapeKind kind = AutoShapeKind::polygon;
    int sides = 5;           // polygon corners, or star points; kept within kMin/kMaxAutoShapeSides
    double innerRatio = 0.5; // star: inner radius over outer radius, kept within 0.01…1

    // The closed outline inscribed in the rectangle, first point at the top centre, clockwise.
    // Straight segments only; none kind gives an empty outline.
    PathData path(const QRectF& rect) const;
    // Anchor count of the outline.
    int pointCount() const;
};

// Changes a star's or polygon's settings and regenerates its outline for the frame's size
// (sides and inner ratio clamped as every star and polygon is drawn). When the anchor count changes, the
// per-anchor corner radii and curve modes, which described the old anchors, are reset. False
// (nothing changed) for a layer that is no star or polygon.
bool applyAutoShape(Layer& layer, std::optional<int> sides, std::optional<double> innerRatio);

} // namespace ql
