#pragma once

#include "core/Style.h"

#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <optional>

namespace ql {

// Where a gradient lies on a layer whose bounds have the size `frame`, in the layer's own
// coordinates: the drawn picture and the SVG writer place gradients through this, so a
// gradient exports where it is drawn.
struct GradientPlacement {
    QPointF from, to;
    // Distance from `from` to `to`: a radial gradient's outer radius.
    double length = 0;
    // Radial: the ratio of the ellipse's minor to major axis, 1 for a circle, and the map that
    // squeezes the circle across the gradient's axis about its centre (identity for a circle).
    double ratio = 1;
    QTransform squeeze;
    // Radial: the focal point in the gradient's own, unsqueezed space, and the focal circle's
    // radius over the outer one's.
    std::optional<QPointF> focus;
    double focusScale = 0;
};

GradientPlacement placeGradient(const Gradient& g, const QSizeF& frame);

// A point in the unit coordinates of a layer's bounds, in the layer's own coordinates.
QPointF unitPoint(QPointF p, const QSizeF& frame);

} // namespace ql
