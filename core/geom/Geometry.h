#pragma once

#include "core/Page.h"

#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QSet>
#include <QStringList>
#include <QTransform>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Where layers lie: a layer's own transform, bounds in its own and in page coordinates, and
// the small tree queries the editing operations share.
namespace ql {

// A layer's frame size with negative, huge and non-finite values repaired, as it is drawn.
QSizeF frameSize(const Layer& layer);

// Skew angles are kept within ±kMaxSkew degrees.
inline constexpr double kMaxSkew = 85;

// The map from a layer's own coordinates (origin at its frame's top-left) into its parent's:
// skew and flips about the frame's centre, then the rotation (clockwise, degrees) about that
// centre, then the frame's origin. Non-finite values count as none; sizes, positions and skew
// are clamped to what the document keeps.
QTransform layerTransform(const Layer& layer);

// The frame that keeps a layer's drawing in place when its outline's box in its own
// coordinates becomes `localBounds` (the outline is then moved to start at (0, 0)).
QRectF reframed(const Layer& layer, const QRectF& localBounds);

// The skew angles (x, y, degrees) that put the middle of edge `edge` (0 top, 1 right,
// 2 bottom, 3 left) of the layer at `point`, given in the layer's unskewed own coordinates.
// The other angle keeps its value; results are within ±kMaxSkew.
std::pair<double, double> skewAngles(int edge, QPointF point, const Layer& layer);

// The bounds of what a layer draws, in its own coordinates: its resolved outline, a
// container's visible children (masked children clipped by their mask), the frame's size for
// everything else. Borders and shadows do not widen it. Containers are cached by content
// signature of their members, so asking again after moving them or an unrelated edit is cheap.
QRectF localBounds(const Layer& layer);

// The axis-aligned bounds of what a layer draws, in the coordinates `toTarget` maps its
// parent's into: exact under rotation and skew (the outline itself is mapped, not its box).
QRectF layerBounds(const Layer& layer, const QTransform& toTarget = {});

// Page-space questions about one page. Holds a reference: use it only while the page is
// unchanged. Each query costs O(depth · log n) with the page's id index; container transforms
// are remembered across queries, so bounds of thousands of siblings stay linear.
class PageGeometry {
public:
    explicit PageGeometry(const Page& page) : page_(page) {}

    // Own coordinates to page coordinates.
    std::optional<QTransform> transform(const QString& id) const;
    // The layer's parent's coordinates to page coordinates (identity at the top level).
    std::optional<QTransform> parentTransform(const QString& id) const;
    // Axis-aligned page bounds of what the layer draws (see layerBounds); artboards give their
    // frame. None when the page lacks the id or the bounds are not finite.
    std::optional<QRectF> bounds(const QString& id) const;
    // `bounds` of each id, in their order: the ids are looked up together, so the bounds of a
    // large selection cost one pass.
    std::vector<std::optional<QRectF>> boundsOf(const QStringList& ids) const;
    // The same for a set, in its order.
    std::vector<std::optional<QRectF>> boundsOf(const QSet<QString>& ids) const;
    // The bounds the page has of those ids, in no order to rely on, written over `out`, whose
    // room is kept: a large selection measured again after each edit is not written into fresh
    // memory each time.
    void finiteBoundsOf(const QSet<QString>& ids, std::vector<QRectF>& out) const;
    // Union of the page bounds of the ids the page holds; none when it holds none of them.
    template <typename Ids> std::optional<QRectF> unionBounds(const Ids& ids) const
    {
        std::optional<QRectF> out;
        for (const QString& id : ids)
            if (const auto b = bounds(id))
                out = out ? out->united(*b) : *b;
        return out;
    }
    // The layer's frame origin in page coordinates.
    std::optional<QPointF> absoluteOrigin(const QString& id) const;
    // The same for a layer of the page, given the ids of its containers from the top level down.
    QPointF absoluteOrigin(const Layer& layer, const QStringList& ancestors) const;

    const Page& page() const { return page_; }

private:
    QTransform containerTransform(const QStringList& chain) const;
    std::optional<QRectF> boundsAt(const Page::Path& path) const;
    // `boundsAt` of each path (null: none); many in pieces on several threads.
    std::vector<std::optional<QRectF>> boundsAt(const std::vector<const Page::Path*>& paths) const;
    // Hands `each` the place and `boundsAt` of each path, on several threads for many.
    void measureEach(const std::vector<const Page::Path*>& paths,
                     const std::function<void(size_t, const std::optional<QRectF>&)>& each) const;
    const Page& page_;
    mutable QHash<QString, QTransform> containers_;
};

// An offset given in page coordinates, expressed in the coordinates of the layer's parent
// (ancestors' rotation, scale and skew undone; their translation ignored).
QPointF inParentSpace(QPointF offset, const QString& id, const Page& page);

// The bounds of the layers' geometry on the page (no borders or shadows); the null rectangle
// for an empty page. Placement rules use it; drawing uses contentBounds in render/.
QRectF layoutBounds(const Page& page);

// Whether `inner` lies inside `outer` (or is it).
bool isInside(const Page& page, const QString& inner, const QString& outer);

// Every layer of the page tree in drawing order (parents before their children).
std::vector<Layer> layersInOrder(const Page& page);

// The ids the page holds, less those that have an ancestor in the set: a layer travels with
// its moved, scaled or rotated container and must not be changed a second time. Keeps order.
QStringList withoutMovedDescendants(const Page& page, const QStringList& ids);
// The same, each kept id as its place in `ids` and its path on the page (valid while the page
// is unchanged), in the order of `ids` or in tree order.
struct PlacedID {
    qsizetype place;
    const Page::Path* path;
};
enum class PlacedOrder { asGiven, tree };
std::vector<PlacedID> placesWithoutMovedDescendants(const Page& page, const QStringList& ids,
                                                    PlacedOrder order = PlacedOrder::asGiven);
// The same for a set of ids (a selection), looked up once: the ids kept, in tree order, and
// where each is on the page (valid while the page is unchanged).
struct FoundIDs {
    QStringList ids;
    std::vector<const Page::Path*> paths;
};
FoundIDs withoutMovedDescendantsInTreeOrder(const Page& page, const QSet<QString>& ids);

// The ids Select All picks: the direct children of top-level artboards and every other
// top-level layer.
QSet<QString> selectAllIDs(const Page& page);

} // namespace ql
