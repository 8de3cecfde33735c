#pragma once

#include "core/Page.h"
#include "core/render/Drawable.h"

#include <QSet>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ql {

// Composition: where layers sit on the page and what they draw.
struct Compose {
    // The page flattened into drawables in drawing order. `base` maps the top level into page
    // coordinates; layers whose ids are in `adjusting` (with everything inside them) are drawn
    // with `live` applied on top, for gestures in progress. Both maps are affine (a drawable's
    // transform is).
    static std::vector<Drawable> flatten(const LayerList& layers, const QTransform& base = {},
                                         const QSet<QString>& adjusting = {}, const QTransform& live = {});
    static std::vector<Drawable> flatten(const Page& page, const QTransform& base = {},
                                         const QSet<QString>& adjusting = {}, const QTransform& live = {});
    // The same into `out`, whose items go and whose room is kept for the new ones: a large
    // page's list takes megabytes that fresh memory would cost again each time.
    static void flattenInto(std::vector<Drawable>& out, const LayerList& layers, const QTransform& base = {},
                            const QSet<QString>& adjusting = {}, const QTransform& live = {});
    // The drawables of a list composed only once, as each run of a page cut into runs for
    // several threads is: the same as `flatten(layers)`, but it neither follows the trail of an
    // earlier composition nor leaves one (ComposeMeasures), so it takes no trail from the page's
    // own composition, which keeps it for its next one, and leaves nothing held for a
    // composition that never comes.
    static std::vector<Drawable> flattenOnce(const LayerList& layers);
    // The room flattenInto makes for the items of `layers`.
    static size_t roomFor(const LayerList& layers);
    // An empty list with that room (`room` items), the memory of its first `items` touched, and
    // the room of the next trail of a large page likewise (ComposeMeasures::prepareRoom). Made
    // on another thread once a large page is shown, it spares the composition after its first
    // edit the system's work of handing out fresh memory, a page fault for every 4 KB.
    static std::vector<Drawable> prepareRoom(size_t room, size_t items);
    // Lets go of what earlier compositions kept for pages nothing holds any more (a window
    // closed): otherwise their layers stay alive until a large page is composed again.
    static void forgetUnheldPages();

    // Where a layer sits in a composed page: the map of its parent's coordinates into the page,
    // what clips it there (masks before it, artboards around it), and whether it lies inside a
    // group that is composited as one picture.
    struct Placement {
        Layer layer;
        QTransform parent;
        std::optional<QPainterPath> clip;
        bool grouped = false;
    };
    // The placements of the visible layers in `ids` that lie in no other layer of `ids`, in
    // drawing order, as `flatten(layers, base, ids, …)` meets them.
    static std::vector<Placement> placements(const LayerList& layers, const QSet<QString>& ids, const QTransform& base = {});
    // The drawables of a placed layer (with everything inside it) with `live` applied on top:
    // the items `flatten` composes for it when it is adjusted, unless it is grouped (the group's
    // picture depends on the whole group).
    static std::vector<Drawable> flatten(const Placement& placement, const QTransform& live);
    // The drawables of a placed layer (not grouped) with `live` applied to the layers in
    // `adjusting` inside it, as `flatten(layers, base, adjusting, live)` composes them there.
    static std::vector<Drawable> flatten(const Placement& placement, const QSet<QString>& adjusting, const QTransform& live);
    // The drawables of each placement in turn with `live` applied on top, as `flatten(placement,
    // live)` composes them, into `out` (its room kept); `ends` gets where each placement's items
    // end. `layers` holds the placements' layers in their order, in one list that the items of
    // every call share (a gesture's frames compose the same layers again and again).
    // With `first` and `last`, only the placements from `first` up to `last` (not included) are
    // composed, `layers` still holding all of them, and `ends` counts from their first item: a
    // long list composed in pieces on several threads, each piece into a room of its own.
    static void flattenEach(std::vector<Drawable>& out, std::vector<size_t>& ends, const LayerList& layers,
                            const std::vector<Placement>& placements, const QTransform& live, size_t first = 0,
                            size_t last = SIZE_MAX);
    // The same for layers that each lie at the top level of a page, where nothing clips them.
    static void flattenEach(std::vector<Drawable>& out, std::vector<size_t>& ends, const LayerList& layers, const QTransform& live,
                            size_t first = 0, size_t last = SIZE_MAX);

    // The page-space bounds of what a layer shows (masks and artboards clip), with `base` the
    // map of its parent's coordinates into the page. Geometry only: borders and shadows do not
    // widen it. Null when nothing is shown.
    static QRectF visibleBounds(const Layer& layer, const QTransform& base = {});

    // The union of what the drawables paint, borders and shadows included; null when empty.
    static QRectF drawnBounds(const std::vector<Drawable>& drawables);
};

} // namespace ql
