#pragma once

#include "core/Layer.h"

#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <memory>
#include <optional>

// What a layer draws: its outline with corner radii, auto shapes and live combined shapes
// resolved. The renderer, the operations, the writers and the canvas all ask here.
namespace ql {

// The range of star points and polygon corners any document can hold; outside it a stored
// value is drawn, edited and baked at the nearest end.
inline constexpr int kMinAutoShapeSides = 3;
inline constexpr int kMaxAutoShapeSides = 200;
int clampedSides(int sides);
// A star's inner radius over its outer radius, within 0.01…1 (non-finite values give 0.5).
double clampedInnerRatio(double ratio);

// The straight-edged outline of a star or polygon inscribed in a box of that size at (0, 0):
// first anchor at the top centre, clockwise. Empty for AutoShapeKind::none.
PathData autoShapeOutline(AutoShapeKind kind, const QSizeF& size, int sides, double innerRatio);

// The outline a layer draws, in its own coordinates: a path with its corner radii (per anchor
// or the layer's), a star or polygon, or the combined members of a combined shape (computed
// from them, so the shape stays live; group members count with everything they hold). None for
// groups, text and pictures. Results are cached by content, so asking again is cheap.
std::optional<PathData> resolvedPath(const Layer& layer);
// The same outline shared rather than copied: the layer's own path (kept alive through `layer`)
// or the cached one. Null where resolvedPath gives none.
std::shared_ptr<const PathData> sharedResolvedPath(const std::shared_ptr<const Layer>& layer);
// Whether resolvedPath(layer) is the layer's own path as stored, with nothing to build.
bool drawsOwnPath(const Layer& layer);

// The axis-aligned box of resolvedPath(layer) mapped by `map` (exact: the outline is mapped, not
// its box), without copying the outline. None when resolvedPath gives none or an empty path.
std::optional<QRectF> resolvedBounds(const Layer& layer, const QTransform& map = {});

// How many corners of an outline can be rounded: joins of two straight segments that are
// neither straight nor folded back; corners next to curves and the ends of open contours
// don't count.
int roundableCorners(const PathData& path);
// The outline with every roundable corner rounded by that radius in that style.
PathData roundedCorners(const PathData& path, double radius, CornerStyle style);

// The area a layer covers in its own coordinates, as a mask or a member of a combined shape
// uses it: its outline, the union of a group's members, the frame of text and pictures.
PathData areaOf(const Layer& layer);

// Drops every cached outline (tests and memory pressure).
void clearOutlineCache();

} // namespace ql
