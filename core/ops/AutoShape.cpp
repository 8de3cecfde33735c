#include "core/ops/AutoShape.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace ql {

int AutoShape::pointCount() const
{
    const int n = std::clamp(sides, kMinSides, kMaxSides);
    switch (kind) {
    case AutoShapeKind::star: return 2 * n;
    case AutoShapeKind::polygon: return n;
    case AutoShapeKind::none: break;
    }
    return 0;
}

PathData AutoShape::path(const QRectF& rect) const
{
    PathData d;
    const int count = pointCount();
    if (count == 0)
        return d;
    const double ratio = clampFinite(innerRatio, 0.05, 0.95, 0.05);
    const QPointF c = rect.center();
    const double rx = rect.width() / 2, ry = rect.height() / 2;
    for (int i = 0; i < count; ++i) {
        const double a = -M_PI / 2 + 2 * M_PI * double(i) / double(count);
        const double k = kind == AutoShapeKind::star && (i % 2 == 1) ? ratio : 1.0;
        const QPointF p(c.x() + rx * k * std::cos(a), c.y() + ry * k * std::sin(a));
        if (i == 0)
            d.moveTo(p);
        else
            d.lineTo(p);
    }
    d.close();
    return d;
}

bool applyAutoShape(Layer& layer, std::optional<int> sides, std::optional<double> innerRatio)
{
    if (layer.autoShape == AutoShapeKind::none)
        return false;
    const int before = layer.kind == LayerKind::path ? layer.pointCount().value_or(-1) : -1;
    if (sides)
        layer.sides = std::clamp(*sides, AutoShape::kMinSides, AutoShape::kMaxSides);
    if (innerRatio)
        layer.innerRatio = clampFinite(*innerRatio, 0.05, 0.95, 0.05);
    const AutoShape shape{layer.autoShape, layer.sides, layer.innerRatio};
    layer.kind = LayerKind::path;
    layer.closed = true;
    layer.path = shape.path(QRectF(0, 0, layer.frame.width(), layer.frame.height()));
    if (shape.pointCount() != before) {
        layer.pointRadii.clear();
        layer.curveModes.assign(size_t(shape.pointCount()), CurveMode::straight);
    }
    return true;
}

} // namespace ql
