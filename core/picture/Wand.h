#pragma once

#include <QImage>
#include <QPointF>

#include <optional>
#include <vector>

namespace ql {

// The colour wand: the region of similar colour around a pixel, as an outline.
struct Wand {
    // The outline, in pixel coordinates (corners of pixels, clockwise on screen), of the region
    // of pixels joined edge to edge to the one under `at` whose channels (alpha included) each
    // differ by at most `tolerance` (0…255) from that pixel's. Only the outer edge is traced:
    // holes inside the region belong to it. None when `at` lies outside the picture or on a fully
    // transparent pixel (nothing there to select).
    static std::optional<std::vector<QPointF>> outline(const QImage& picture, QPointF at, int tolerance);
};

} // namespace ql
