#pragma once

#include "core/Page.h"
#include "core/PathData.h"
#include "core/commands/DocumentCommand.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// Page operations behind the command interpreter. Several of them (grouping, alignment,
// stacking order, combining, simplifying, shape outlines, perspective) are the commands' own
// small versions; coordinate conversion between containers here is by translation only.
namespace ql::commandops {

// The page position of a container's coordinate origin (none: the page itself).
QPointF originOf(const Page& page, const std::optional<QString>& container);
// A layer's bounds on the page: its frame, turned by its rotation, moved to page coordinates.
QRectF pageBounds(const Page& page, const Layer& layer);
// The ids in page order (depth first, back to front), unknown ids left out.
QStringList inPageOrder(const Page& page, const QStringList& ids);
// The ids in page order without those inside another listed layer.
QStringList outermost(const Page& page, const QStringList& ids);

// Maps a point of a layer's own coordinates into its parent's (frame, rotation, flips).
QTransform ownTransform(const Layer& layer);
// Scales a layer's content to a new size (paths, and the children of plain groups and combined
// shapes); the caller sets the frame.
void scaleContent(Layer& layer, double sx, double sy);

// Wraps the layers in a new group placed where the front-most of them was; its id.
std::optional<QString> group(Page& page, const QStringList& ids, const QString& name,
                             LayerKind kind = LayerKind::group);
// Releases a container's children into its parent in its place; their ids (none released when
// the layer is no container).
QStringList ungroup(Page& page, const QString& id);
// Aligns the layers' page bounds to an edge of their union, or of the parent artboard for a
// single layer; the number of layers moved.
int align(Page& page, const QStringList& ids, AlignEdge edge);
// Spaces three or more layers evenly between the outer two; the number moved.
int distribute(Page& page, const QStringList& ids, Axis axis);
// Moves the layers within their parents' stacking order; the number of parents changed.
int reorder(Page& page, const QStringList& ids, StackOrder order);
// Reorders the layers within their parents so that the layer list (front-most first) reads
// in canvas reading order or by name; the number of parents changed.
int sortLayers(Page& page, const QStringList& ids, SortKey key);
// Makes one shape of the layers (the back-most is the base): a live combined shape, or for
// flatten a single path. The new layer's id, or none with the reason.
std::optional<QString> combine(Page& page, const QStringList& ids, CombineOp op, QString* why);
// The outline of a path or combined shape in its own coordinates (a box for other kinds).
PathData outlineOf(const Layer& layer);

// Fewer anchors within a tolerance (page units); the input when nothing fewer comes out.
PathData simplifyPath(const PathData& path, double tolerance);
// The tolerance for a detail level from 0 (aggressive) to 1 (keeps almost everything).
double toleranceForDetail(const QRectF& bounds, double detail);

PathData starOutline(const QSizeF& size, int points, double innerRatio);
PathData polygonOutline(const QSizeF& size, int sides);

// Perspective: images take the corners as their warp; paths are rewritten. False when the
// layer's kind cannot take it or the corners make no quadrilateral.
bool distortLayer(Layer& layer, const std::array<QPointF, 4>& corners);

} // namespace ql::commandops
