#pragma once

#include "core/Page.h"
#include "core/text/FontService.h"

#include <QStringList>
#include <array>
#include <optional>

// Shape operations: combined shapes, flattening, outlines of borders and text, simplifying,
// perspective. Outlines go through lib2geom so curves stay cubic curves.
namespace ql {

// Combines two or more path or combined-shape layers into a new live combined shape placed
// where the front-most was: the bottom layer is the base, the others apply `op` to it (none
// keeps each one's own operation). The shape takes the base's style. Its id, or none.
std::optional<QString> combine(Page& page, const QStringList& ids, BooleanOp op, const QString& name = {});
// Replaces a combined shape by one path layer with the outline it draws. False for other kinds.
bool flattenShape(Page& page, const QString& id);
// Turns a layer's first enabled border (or a text layer's glyphs) into a filled outline that
// keeps the layer's id; a fill the layer had stays as a copy right beneath it. False when the
// layer has neither border nor text.
// Text is outlined only where the font service can lay glyphs out.
bool convertToOutlines(Page& page, const QString& id, const FontService& fonts = FontService::system());

// Refits the outline with fewer anchors, moving it by at most about `tolerance`; sharp corners
// stay corners and curves stay cubic curves.
PathData simplifyPath(const PathData& path, double tolerance);
// The tolerance for a detail level (0…1, 1 keeps almost everything) on an outline of that size.
double simplifyTolerance(double detail, const QRectF& bounds);
// Simplifies a path layer in place (frame re-fitted, anchor modes and radii reset when the
// anchor count changes). False for other kinds or when nothing changed.
bool simplifyLayer(Layer& layer, double tolerance);

// Maps a path layer's outline through the perspective that takes its frame's unit square to
// the four corners (unit coordinates of the frame: top-left, top-right, bottom-right,
// bottom-left) and re-fits the frame. False (unchanged) for other kinds or a degenerate quad.
bool applyPerspective(Layer& layer, const std::array<QPointF, 4>& corners);

// Fits a text layer's frame around its text: around the circle for curved text, around the
// lines for straight text. The centre stays.
void fitFrameToArc(Layer& layer, const FontService& fonts = FontService::system());

} // namespace ql
