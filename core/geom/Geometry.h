#pragma once

#include "core/Page.h"

#include <QHash>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <QTransform>
#include <optional>
#include <vector>

// Where layers lie: a layer's own transform, bounds in its own and in page coordinates, and
// the small tree queries the editing operations share.
namespace ql {

// The map from a layer's own coordinates into its parent's: the frame's origin, then rotation
// (clockwise, degrees), skew and flips about the frame's centre.
QTransform layerTransform(const Layer& layer);

// The bounds of what a layer draws, in its own coordinates: a path's curve, a container's
// children (masked children clipped by their mask), the frame's size for everything else.
// Containers are cached by content signature, so asking again after an unrelated edit is cheap.
QRectF localBounds(const Layer& layer);

// The outline a layer draws in its own coordinates: the path of a path layer, the combined
// result of a combined shape (computed from its children each time it is asked, so the shape
// stays live), the frame rectangle of text and images; none for groups.
std::optional<PathData> resolvedPath(const Layer& layer);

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
    // Axis-aligned page bounds; artboards give their frame.
    std::optional<QRectF> bounds(const QString& id) const;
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

    const Page& page() const { return page_; }

private:
    QTransform containerTransform(const QStringList& chain) const;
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

// The ids Select All picks: the direct children of top-level artboards and every other
// top-level layer.
QStringList selectAllIDs(const Page& page);

} // namespace ql
