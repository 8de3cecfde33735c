/*
 * Places a gradient's unit-coordinate points on a layer of a given size. Every kind gets its end
 * points and axis length; radial ones also get the squeeze and focal point.
 */
#include "core/render/GradientPlacement.h"

#include "core/Numbers.h"

#include <QtMath>
#include <cmath>

namespace ql {

QPointF unitPoint(QPointF p, const QSizeF& frame)
{
    return {clampFinite(p.x(), -1e4, 1e4, 0) * frame.width(), clampFinite(p.y(), -1e4, 1e4, 0) * frame.height()};
}

GradientPlacement placeGradient(const Gradient& g, const QSizeF& frame)
{
    GradientPlacement out;
    out.from = unitPoint(g.from, frame);
    out.to = unitPoint(g.to, frame);
    const QPointF axis = out.to - out.from;
    out.length = std::hypot(axis.x(), axis.y());
    if (g.kind != GradientKind::radial)
        return out;
    // The lower limit stays above zero so that `squeeze` can be inverted for the focal point.
    out.ratio = clampFinite(g.ellipse, 0.001, 1000, 1);
    if (out.ratio != 1) {
        const double angle = qRadiansToDegrees(std::atan2(axis.y(), axis.x()));
        // QTransform applies the last call first. With centre (50, 50), a horizontal axis and
        // ratio 0.5, (50, 70) goes to (50, 60), and points on the axis stay put.
        out.squeeze.translate(out.from.x(), out.from.y());
        out.squeeze.rotate(angle);
        out.squeeze.scale(1, out.ratio);
        out.squeeze.rotate(-angle);
        out.squeeze.translate(-out.from.x(), -out.from.y());
    }
    if (g.focus) {
        // The focal point is placed on the layer: find it in the circle's unsqueezed space.
        out.focus = out.squeeze.inverted().map(unitPoint(*g.focus, frame));
        out.focusScale = clampFinite(g.focusRadius, 0, 1e4, 0);
    }
    return out;
}

} // namespace ql
