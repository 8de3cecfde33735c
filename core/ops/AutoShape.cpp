/*
 * Builds star and polygon outlines from a side count and an inner ratio. applyAutoShape stores the
 * clamped settings, draws the outline at the origin in the frame's size, then compares anchor
 * counts to decide whether the per-anchor data still fits.
 */
#include "core/ops/AutoShape.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace ql {

int AutoShape::pointCount() const
{
    const int n = clampedSides(sides);
    switch (kind) {
    case AutoShapeKind::star: return 2 * n;
    case AutoShapeKind::polygon: return n;
    case AutoShapeKind::none: break;
    }
    return 0;
}

PathData AutoShape::path(const QRectF& rect) const
{
    return autoShapeOutline(kind, rect.size(), sides, innerRatio).transformed(QTransform::fromTranslate(rect.x(), rect.y()));
}

bool applyAutoShape(Layer& layer, std::optional<int> sides, std::optional<double> innerRatio)
{
    if (layer.autoShape == AutoShapeKind::none)
        return false;
    // -1 equals no real anchor count, so a layer that was not a path gets fresh per-anchor lists.
    const int before = layer.kind == LayerKind::path ? layer.pointCount().value_or(-1) : -1;
    if (sides)
        layer.sides = clampedSides(*sides);
    if (innerRatio)
        layer.innerRatio = clampedInnerRatio(*innerRatio);
    const AutoShape shape{layer.autoShape, layer.sides, layer.innerRatio};
    layer.kind = LayerKind::path;
    layer.closed = true;
    layer.path = shape.path(QRectF(0, 0, layer.frame.width(), layer.frame.height()));
    // Going from 5 to 6 star points turns 10 anchors into 12.
    if (shape.pointCount() != before) {
        layer.pointRadii.clear();
        layer.curveModes.assign(size_t(shape.pointCount()), CurveMode::straight);
    }
    return true;
}

} // namespace ql
