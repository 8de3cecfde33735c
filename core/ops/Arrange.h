#pragma once

#include "core/Axis.h"
#include "core/Page.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QStringList>
#include <optional>
#include <vector>

// Operations that rearrange a page's layer tree: moving between containers with their page
// position kept, grouping, aligning, stacking order, transforms from gesture start values and
// artboard placement. All take ids of layers anywhere in the tree and skip ids the page does
// not hold.
namespace ql {

// What removing a layer leaves behind to put it back: its former parent (none: top level),
// its index there at the moment of removal, and the layer with its subtree.
struct RemovalRecord {
    std::optional<QString> parent;
    int index = 0;
    Layer layer;
};
std::optional<RemovalRecord> removeLayerRecord(Page& page, const QString& id);
// Removes the layers in that order as `removeLayerRecord` would one by one, with the same records
// in the same order (none for an id absent by then, such as one inside a layer removed before
// it), in one pass over the tree however many there are.
std::vector<RemovalRecord> removeLayerRecords(Page& page, const QStringList& ids);

// Moves the layers, in the given order, into a container (none: the top level) at an index of
// its child list as it was before the move (clamped; negative appends). Each keeps where it
// lies on the page: frame and rotation are converted into the new parent's coordinates.
// A layer whose ancestor also moves travels with it; the destination itself and layers that
// contain it are left out. False when nothing moved or the destination is no container.
bool reparent(Page& page, const QStringList& ids, const std::optional<QString>& into, int at);

// Wraps the layers in a new group placed where the front-most of them was; members keep their
// page positions and their stacking order. Artboards are left out. The new group's id, or none.
std::optional<QString> group(Page& page, const QStringList& ids, const QString& name);
// Releases a group's or combined shape's children into its parent, in its place, keeping their
// page positions; the group goes. Returns the released ids (empty for other layers).
QStringList ungroup(Page& page, const QString& id);

// Aligns the layers' page bounds to the edge of their common bounds; a single layer aligns to
// the artboard (or container) it is in. True when something moved.
bool align(Page& page, const QStringList& ids, AlignEdge edge);
// Spaces three or more layers evenly between the outermost two along the axis.
bool distribute(Page& page, const QStringList& ids, Axis axis);

// Stacking order within each parent; selected layers keep their relative order.
bool bringToFront(Page& page, const QStringList& ids);
bool sendToBack(Page& page, const QStringList& ids);
bool bringForward(Page& page, const QStringList& ids);
bool sendBackward(Page& page, const QStringList& ids);

// The end of a move drag: each layer's frame origin becomes its start origin plus the page
// offset converted into its parent's space; then every moved layer whose centre now lies on
// another artboard (or on none) changes container. Layers inside another moved layer are left
// where they are (they travel with it). True when something moved.
bool moveLayers(Page& page, const QHash<QString, QPointF>& startOrigins, QPointF offset);

// The end of a resize gesture: frames scale about a page-space anchor from their start
// frames; contents (outlines, children) follow the new size. A negative factor mirrors.
// `changed`, when given, gets the ids of the layers it changed itself (none inside another),
// before any changes; `keep`, when given, is handed each of them as it was and its place in
// `changed` just before it changes, on several threads at once (for an undo step).
using KeepLayer = std::function<void(const Layer& was, qsizetype place)>;
bool scaleLayers(Page& page, const QStringList& ids, QPointF anchor, QSizeF factors,
                 const QHash<QString, QRectF>& startFrames, QStringList* changed = nullptr, const KeepLayer& keep = {});
// The end of a rotate gesture: each layer turns about a page-space centre by the angle from
// its start angle and frame. Angles are stored in (-180, 180]. `changed` as scaleLayers's.
bool rotateLayers(Page& page, const QStringList& ids, QPointF centre, double degrees,
                  const QHash<QString, double>& startAngles, const QHash<QString, QRectF>& startFrames,
                  QStringList* changed = nullptr);

// Gives a layer a new frame size; outlines, erasures and children scale with it.
void resizeLayer(Layer& layer, QSizeF size);

// Artboards: top-level groups with the artboard flag.
QStringList artboardIDs(const Page& page);
// The front-most artboard whose frame contains the page point.
std::optional<QString> artboardContaining(const Page& page, QPointF point);
// The nearest artboard the layer lies in (its ancestors), or none.
std::optional<QString> artboardHolding(const Page& page, const QString& id);
// Moves a top-level layer whose centre lies on an artboard into it, in front. True when moved.
bool adoptIntoArtboard(Page& page, const QString& id);
// A new artboard around the given top-level layers, which move into it. None when no
// top-level, non-artboard layer was given.
std::optional<QString> artboardAround(Page& page, const QStringList& ids);
// Where the next artboard of a size goes: right of the artboards (or the content) by the gap.
QRectF nextBoardSlot(const Page& page, QSizeF size, double gap);
// The first place right of a reference rectangle, on a grid of the given number of columns
// per row, where a rectangle of that size overlaps no top-level layer.
QRectF freeSlot(const Page& page, QSizeF size, const QRectF& rightOf, double gap, int columns);

// Page rectangles a moved selection may snap to: visible top-level layers, artboards and
// artboards' children, less the excluded layers and what lies inside them.
std::vector<QRectF> snapTargets(const Page& page, const QSet<QString>& excluding);
// The same targets with nothing excluded, each with the layer it belongs to. `span` is the
// range of entries that excluding that layer drops: the layer itself and, for an artboard,
// its children that follow it.
struct SnapTarget {
    QString id;
    QRectF bounds;
    int span = 1;
    bool locked = false;
    bool artboard = false; // an artboard group, its visible children the entries that follow it
};
std::vector<SnapTarget> allSnapTargets(const Page& page);
// The targets of a list of top-level layers, kept with the list they were found from, so that
// the targets of an edited copy of it can be found again from them.
struct FoundSnapTargets {
    LayerList layers;
    std::vector<SnapTarget> all; // as allSnapTargets gives them
    std::vector<int> first;      // the first entry of each layer, the number of entries last
    QHash<QString, int> at;      // the entry of each layer
};
// The same as allSnapTargets for a page holding `layers`. With the targets found before for a
// list of the same length, the entries of each layer that is the very stored layer it was then
// are taken over rather than measured again, and so is `at` when every entry keeps its layer.
FoundSnapTargets findSnapTargets(const LayerList& layers, const FoundSnapTargets* before = nullptr);
// What a marquee catches: visible, unlocked layers touched by the rectangle among the top-level
// layers and the children of artboards; an artboard it encloses entirely is caught itself.
QStringList marqueeHits(const Page& page, const QRectF& rect);
// The same, each layer with its page bounds as PageGeometry gives them (none when not finite),
// in the page's order.
struct MarqueeHit {
    QString id;
    std::optional<QRectF> bounds;
};
std::vector<MarqueeHit> marqueeHitsWithBounds(const Page& page, const QRectF& rect);
// The same layers (bounds as measured there), taken from a page's targets as allSnapTargets
// gives them, without measuring a layer again: the entries caught, in order.
std::vector<int> marqueeHits(const std::vector<SnapTarget>& targets, const QRectF& rect);

} // namespace ql
