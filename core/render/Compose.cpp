#include "core/render/Compose.h"

#include "core/render/ComposeMeasures.h"

#include "core/Numbers.h"
#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"
#include "core/text/TextLayout.h"

#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace ql {

namespace {

// What clips the items after `area` is added to what clipped them already. Every item it clips
// shares it, and bands draw them on several threads at once.
QPainterPath clipWithin(const std::optional<QPainterPath>& clip, const QPainterPath& area)
{
    QPainterPath shared = clip ? clip->intersected(area) : area;
    readyToShare(shared);
    return shared;
}

// ---- flattening ----------------------------------------------------------------------------

// An upper bound of how much the transform stretches lengths.
double stretch(const QTransform& t)
{
    const double a = std::hypot(t.m11(), t.m12()), b = std::hypot(t.m21(), t.m22());
    return std::max(a, b);
}

// How far borders and shadows reach beyond the outline, in the layer's own units.
double styleOutset(const Layer& l, const std::vector<Border>& borders)
{
    // Borders of open outlines are always centred.
    const bool open = l.kind == LayerKind::path && !l.closed && l.autoShape == AutoShapeKind::none;
    double out = 0;
    for (const Border& b : borders) {
        const double w = clampFinite(b.thickness, 0, kMaxCoordinate, 0);
        double reach = open ? w / 2 : b.position == BorderPosition::inside ? 0 : (b.position == BorderPosition::outside ? w : w / 2);
        if (b.join == LineJoin::miter)
            reach *= 4; // Qt's default miter limit is 2 pen widths from the centre line
        out = std::max(out, reach);
    }
    for (const Shadow& s : l.shadows) {
        if (!s.enabled || s.inner)
            continue;
        const double reach = std::abs(finiteOr(s.x, 0)) + std::abs(finiteOr(s.y, 0)) + std::abs(finiteOr(s.blur, 0)) * 1.5
                             + std::max(0.0, finiteOr(s.spread, 0));
        out = std::max(out, std::min(reach, kMaxCoordinate));
    }
    return out;
}

// The boxes of outlines with fewer elements than this are not kept in the shared table of
// measures: measuring them again costs less than looking them up there.
constexpr size_t kKeptBoxFrom = 64;
// Pages of this many layers and more keep the trail of their measures (see ComposeMeasures);
// smaller ones are composed quickly enough without, and would push the trails of large pages out.
constexpr int kTrailedFrom = 1000;

// The box of the outline placed by `t` (exact: the curves are mapped, not their box).
QRectF placedBox(const PathData& local, const QTransform& t)
{
    return t.type() <= QTransform::TxScale ? t.mapRect(local.bounds()) : local.bounds(t);
}

// Asks for the parts of a layer that composing reads before it reaches the layer, so that they
// arrive from memory while the layers before it are composed: on a large page the layers do not
// stay in the processor's caches between compositions.
void prefetchLayer(const Layer& l)
{
    const char* p = reinterpret_cast<const char*>(&l);
    // One line more: the list keeps the layer's signature right after it.
    for (size_t at = 0; at < sizeof(Layer) + 64; at += 64)
        __builtin_prefetch(p + at);
}

constexpr int kChildrenAhead = 4;

// The same for the first children of a group, once the group itself has arrived. (What the
// layer's fields point to, its outline's elements or its text, is read only when the page's
// trail lacks the layer's measures.)
void prefetchLayerParts(const Layer& l)
{
    // The first children of a group: reaching them waits on the list's own nodes, but not once
    // per child.
    if (l.kind == LayerKind::group) {
        int k = 0;
        for (auto it = l.children.begin(), end = l.children.end(); it != end && k < kChildrenAhead; ++it, ++k)
            prefetchLayer(*it);
    }
}

// How many layers ahead of the one being composed the layers and their parts are asked for.
constexpr int kLayersAhead = 6;
constexpr int kPartsAhead = 3;
// How many items ahead of the one being made their room is asked for.
constexpr std::uintptr_t kRoomAhead = 6;

bool isDrawn(const Border& b)
{
    return b.enabled && b.thickness > 0 && std::isfinite(b.thickness);
}

// The borders of a layer that are drawn when some of them are not (null when all are, or none).
std::shared_ptr<const std::vector<Border>> someBorders(const Layer& l)
{
    const std::vector<Border>& all = l.borders;
    if (std::all_of(all.begin(), all.end(), isDrawn))
        return nullptr;
    auto drawn = std::make_shared<std::vector<Border>>();
    std::copy_if(all.begin(), all.end(), std::back_inserter(*drawn), isDrawn);
    return drawn;
}

// The list a composition is made of, the built outlines its items draw and the scopes of its
// groups. The drawables point into it, held by their holding (`SharedParts`): the list's tree
// holds every layer in it, unchanged, for as long as it lives, so making and dropping a
// composition touches no layer's count, and the scopes are made in blocks rather than one
// allocation each.
struct ComposedList {
    explicit ComposedList(LayerList layers) : list(std::move(layers)) {}
    LayerList list;
    // The built outlines its items draw (the layers' own paths are held by the list), and the
    // holders of the outlines of the page's trail they draw.
    std::vector<std::shared_ptr<const PathData>> outlines;
    std::vector<std::shared_ptr<const void>> trailOutlines;

    // The outline held by the list, as an item points to it.
    const PathData* hold(std::shared_ptr<const PathData> outline, const Layer& l)
    {
        const PathData* at = outline.get();
        if (at && at != &l.path)
            outlines.push_back(std::move(outline));
        return at;
    }

    GroupScope* addScope()
    {
        if (blocks.empty() || usedInLast == kScopesPerBlock) {
            blocks.push_back(std::make_unique<GroupScope[]>(kScopesPerBlock));
            usedInLast = 0;
        }
        return &blocks.back()[usedInLast++];
    }

private:
    static constexpr size_t kScopesPerBlock = 64;
    std::vector<std::unique_ptr<GroupScope[]>> blocks;
    size_t usedInLast = 0;
};

// What the items of one composition hold: the list, and the parts they share (what clips them,
// their scope), made together. Held until the composition is done, when the items holding it
// are counted all at once rather than one by one as they are made. The items of an alpha or
// luminance mask's picture have a holding of their own: the mask's scope, in a part of the
// items above the mask, holds the picture.
struct SharedParts {
    explicit SharedParts(const std::shared_ptr<ComposedList>& keep)
    {
        auto made = std::make_unique<DrawableHolding>();
        made->owner = keep;
        holding = made.get();
        const DrawableShared* root = made->add();
        hold = SharedHold(std::move(made), root);
    }
    SharedParts(const SharedParts&) = delete;
    SharedParts& operator=(const SharedParts&) = delete;
    ~SharedParts() { SharedHold::countHolds(*holding); }

    DrawableHolding* holding;
    SharedHold hold; // on its first part: nothing clips the items, in no scope
};

struct Flattener {
    const QSet<QString>& adjusting;
    QTransform live;
    std::vector<Drawable>& out;
    ComposeMeasures& measures;
    const std::shared_ptr<ComposedList>& keep;
    SharedParts& parts;
    QRectF unclipped = {}; // the bounds of the last item made, before any clip

    // What items share: what clips them and their scope.
    const DrawableShared* part(const std::optional<QPainterPath>& clip, const std::shared_ptr<const GroupScope>& scope,
                               std::shared_ptr<const std::vector<Border>> borders = nullptr)
    {
        DrawableShared* made = parts.holding->add();
        made->clip = clip;
        made->scope = scope;
        made->borders = std::move(borders);
        return made;
    }
    // Nothing clips the items, in no scope.
    const DrawableShared* root() const { return parts.hold.get(); }
    const DrawableShared* withClip(const DrawableShared* like, const std::optional<QPainterPath>& clip)
    {
        return part(clip, like->scope);
    }
    const DrawableShared* withScope(const DrawableShared* like, const std::shared_ptr<const GroupScope>& scope)
    {
        return part(like->clip, scope);
    }

    // The item `d` is, in what `shared` holds: an item of the layer `l` stroking `borders`, its
    // layer's own when null (every one of them drawn), or none unless it `strokes`.
    void share(Drawable& d, const DrawableShared* shared, const Layer& l, std::shared_ptr<const std::vector<Border>> borders,
               bool strokes = true)
    {
        d.layer = LayerPointer(&l);
        if (!strokes) {
        } else if (!borders) {
            d.layerBorders = !l.borders.empty();
        } else if (!borders->empty()) {
            shared = part(shared->clip, shared->scope, std::move(borders));
        }
        d.shared = SharedHold::uncounted(shared);
    }

    // A scope under `parent`. It is kept with the composed list unless it, or a scope above it,
    // holds a mask's picture: those pictures hold drawables, which hold the composed list, so
    // the list must not hold them in turn. A scope kept there points to its parent (kept there
    // too) without counting it: whatever holds the scope holds the list.
    std::shared_ptr<GroupScope> newScope(const std::shared_ptr<const GroupScope>& parent, bool withMask)
    {
        std::shared_ptr<GroupScope> mine;
        const bool parentKept = parent && !parent.owner_before(keep) && !keep.owner_before(parent);
        if (!withMask && (!parent || parentKept)) {
            mine = std::shared_ptr<GroupScope>(keep, keep->addScope());
            if (parent)
                mine->parent = std::shared_ptr<const GroupScope>(std::shared_ptr<const void>(), parent.get());
        } else {
            mine = std::make_shared<GroupScope>();
            mine->parent = parent;
        }
        mine->depth = parent ? parent->depth + 1 : 1;
        return mine;
    }

    static void clipBounds(Drawable& d, const DrawableShared* shared)
    {
        if (shared->clip)
            d.bounds = d.bounds.intersected(shared->clip->boundingRect());
    }

    // A blended layer is drawn alone and then blended as one picture: its own scope, or none
    // for the normal mode.
    std::shared_ptr<GroupScope> blendScope(const Layer& l, const std::shared_ptr<const GroupScope>& parent)
    {
        if (l.blendMode == BlendMode::normal)
            return nullptr;
        std::shared_ptr<GroupScope> mine = newScope(parent, false);
        mine->layerID = l.id;
        mine->blend = l.blendMode;
        return mine;
    }

    void emitShape(const LayerList::const_iterator& it, const std::shared_ptr<const Layer>& shared, const QTransform& full,
                   bool adjusted, const DrawableShared* within)
    {
        const Layer& l = *shared;
        std::shared_ptr<const PathData> local;
        QRectF box;
        // Layers in a gesture get new transforms every frame: they would only crowd the records.
        if (adjusted) {
            local = sharedResolvedPath(shared);
            if (!local)
                return;
            box = placedBox(*local, full);
        } else {
            // Small outlines of their own cost less to measure again than to look up in the
            // shared table.
            const bool kept = !drawsOwnPath(l) || l.path.elements().size() >= kKeptBoxFrom;
            const Signature sig = kept ? it.signature() : Signature();
            if (std::optional<Measured> found = kept ? measures.find(sig, full) : std::nullopt) {
                local = found->local ? std::move(found->local) : std::shared_ptr<const PathData>(shared, &l.path);
                box = found->box;
            } else {
                local = sharedResolvedPath(shared);
                if (!local)
                    return;
                box = placedBox(*local, full);
                if (kept)
                    measures.store(sig, full, Measured{box, local.get() == &l.path ? nullptr : local});
            }
        }
        const std::shared_ptr<GroupScope> blended = blendScope(l, within->scope);
        if (blended)
            within = withScope(within, blended);
        Drawable& d = out.emplace_back();
        d.role = Drawable::Role::shape;
        d.transform = full;
        d.localPath = keep->hold(std::move(local), l);
        share(d, within, l, someBorders(l));
        double outset = styleOutset(l, d.borders());
        if (outset > 0)
            outset *= stretch(full);
        d.bounds = box.adjusted(-outset, -outset, outset, outset);
        unclipped = d.bounds;
        clipBounds(d, within);
        if (blended)
            blended->bounds = d.bounds;
    }

    // The box of a text layer's glyphs in its own coordinates, looked up by the layer's content
    // (already signed) rather than by its text run (hashed anew).
    QRectF glyphBounds(const LayerList::const_iterator& it, const Layer& l, const QSizeF& frame)
    {
        const Signature sig = it.signature();
        if (const std::optional<Measured> found = measures.find(sig, QTransform()))
            return found->box;
        const QRectF glyphs = TextLayout::boundsOf(l.text, frame);
        measures.store(sig, QTransform(), Measured{glyphs, nullptr});
        return glyphs;
    }

    void emitBox(const LayerList::const_iterator& it, const Layer& l, Drawable::Role role, const QTransform& full,
                 const DrawableShared* within)
    {
        const std::shared_ptr<GroupScope> blended = role == Drawable::Role::background ? nullptr : blendScope(l, within->scope);
        if (blended)
            within = withScope(within, blended);
        Drawable& d = out.emplace_back();
        d.role = role;
        d.transform = full;
        // The background of an artboard strokes no borders.
        const bool stroked = role == Drawable::Role::text || role == Drawable::Role::image;
        share(d, within, l, stroked ? someBorders(l) : nullptr, stroked);
        const QRectF box(QPointF(0, 0), frameSize(l));
        QRectF local = box;
        if (role == Drawable::Role::text) {
            d.text = true;
            if (const QRectF glyphs = glyphBounds(it, l, box.size()); !glyphs.isNull())
                local = local.united(glyphs);
        } else if (role == Drawable::Role::image) {
            d.image = true;
            if (l.imageEdits->warp) {
                QPolygonF quad;
                for (const QPointF& p : *l.imageEdits->warp)
                    quad << QPointF(finiteOr(p.x(), 0) * box.width(), finiteOr(p.y(), 0) * box.height());
                local = local.united(quad.boundingRect());
            }
        }
        const double outset = styleOutset(l, d.borders());
        d.bounds = full.mapRect(local.adjusted(-outset, -outset, outset, outset));
        unclipped = d.bounds;
        clipBounds(d, within);
        if (blended)
            blended->bounds = d.bounds;
    }

    // Whether the layer is drawn as one item of its own, whatever lies around it: the items
    // of such a layer are all the trail keeps.
    static bool isPlain(const Layer& l)
    {
        return l.kind != LayerKind::group && !l.isMask && !l.ignoresMask && l.blendMode == BlendMode::normal;
    }

    // Whether the layer is a group that only places its children, drawn as they are or
    // composited as one picture at an opacity of its own: no clip, no mask, no blend mode, no
    // shadow of its own.
    static bool isPlainGroup(const Layer& l)
    {
        return l.kind == LayerKind::group && !l.isMask && !l.ignoresMask && !l.isArtboard && l.blendMode == BlendMode::normal
               && std::none_of(l.shadows.begin(), l.shadows.end(), [](const Shadow& s) { return s.enabled && !s.inner; });
    }
    static ComposeMeasures::Step groupStep(const Layer& l, const QTransform& full)
    {
        ComposeMeasures::Step step;
        step.layer = &l;
        step.full = full;
        step.group = true;
        step.composited = clampFinite(l.opacity, 0, 1, 1) < 1;
        return step;
    }

    // The children of a plain group from its step in the page's trail, as `layer` composes
    // them: the group itself is read only for its id when it is composited as one picture.
    void followGroup(const LayerList::const_iterator& it, const ComposeMeasures::Step& step, const DrawableShared* within)
    {
        // The step is not read after the children: following them may move the trail.
        const QTransform full = step.full;
        if (!step.composited) {
            list(it->children, full, false, within);
            return;
        }
        const std::shared_ptr<GroupScope> mine = newScope(within->scope, false);
        mine->layerID = it->id;
        mine->opacity = clampFinite(it->opacity, 0, 1, 1);
        const size_t first = out.size();
        list(it->children, full, false, withScope(within, mine));
        QRectF b;
        for (size_t i = first; i < out.size(); ++i)
            b = b.united(out[i].bounds);
        mine->bounds = b;
    }

    // Records the item just made of a plain layer in the page's trail.
    void recordPlain(const Layer& l, const ComposeMeasures::Map& parent)
    {
        Drawable& d = out.back();
        if (!isPlain(l) || d.layer.get() != &l)
            return;
        const bool ownPath = d.localPath && d.localPath == &l.path;
        if (!d.layerBorders && d.shared->borders)
            return; // a list of the drawn ones, made for it
        std::shared_ptr<const PathData> built;
        if (d.localPath && !ownPath) {
            // Held by the list, as the last outline it took.
            built = keep->outlines.back();
            if (built.get() != d.localPath)
                return;
        }
        ComposeMeasures::Step step;
        step.layer = &l;
        step.full = d.transform;
        step.bounds = unclipped;
        step.role = std::uint32_t(d.role);
        step.ownPath = ownPath;
        step.borders = d.layerBorders;
        measures.record(step, parent, std::move(built));
    }

    // The item of a plain layer from its step in the page's trail: what the layer holds is
    // pointed to, not read.
    void emitFollowed(const LayerList::const_iterator& it, const ComposeMeasures::Step& step, const DrawableShared* within)
    {
        // The room of the items a few layers on, asked for ahead of writing them (reserved:
        // the address is only computed, never read).
        const auto room = reinterpret_cast<std::uintptr_t>(out.data() + out.size());
        __builtin_prefetch(reinterpret_cast<const void*>(room + kRoomAhead * sizeof(Drawable)), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(room + kRoomAhead * sizeof(Drawable) + sizeof(Drawable) - 1), 1);
        const Layer* l = &*it;
        const PathData* path = step.ownPath ? &l->path : step.outline ? outlineOf(step) : nullptr;
        Drawable& d = out.emplace_back(SharedHold::uncounted(within), l, path, step.full, step.bounds, Drawable::Role(step.role),
                                       bool(step.borders));
        clipBounds(d, within);
    }

    // The built outline of a step, held by the list with the other outlines of its trail.
    const PathData* outlineOf(const ComposeMeasures::Step& step)
    {
        const std::shared_ptr<ComposeMeasures::Trail::Outlines>& holder = measures.outlinesOf(step);
        if (keep->trailOutlines.empty() || keep->trailOutlines.back().get() != holder.get())
            keep->trailOutlines.push_back(holder);
        return measures.outlineAt(step);
    }

    // The outline a mask lets through, in page coordinates.
    QPainterPath maskArea(const Layer& l, const QTransform& full)
    {
        PathData area = areaOf(l);
        return full.map(area.toQPainterPath());
    }

    void list(const LayerList& layers, const QTransform& parent, bool parentAdjusted, const DrawableShared* outer)
    {
        // What clips the list's items and the scope they are in: before any mask in the list
        // (`outer`), and from the last mask on (the layers above alpha and luminance masks are
        // composited through the masks' scopes).
        const DrawableShared* within = outer;
        std::vector<std::pair<std::shared_ptr<GroupScope>, size_t>> softMasks; // with their first item
        // Plain layers unchanged since the page's last composition, in a list placed as it was
        // then, are made from its trail without reading the layer.
        const std::optional<ComposeMeasures::Map> trailMap =
            measures.trailed() && !parentAdjusted && adjusting.isEmpty() ? ComposeMeasures::mapOf(parent) : std::nullopt;
        const auto end = layers.end();
        // While the composition follows the page's trail, the layers are mostly not read.
        auto ahead = layers.begin(), partsAhead = ahead;
        for (int k = 0; k < kLayersAhead && ahead != end && !measures.following(); ++k, ++ahead)
            prefetchLayer(*ahead);
        for (int k = 0; k < kPartsAhead && partsAhead != end && !measures.following(); ++k, ++partsAhead)
            prefetchLayerParts(*partsAhead);
        for (auto it = layers.begin(); it != end; ++it) {
            if (!measures.following()) {
                if (ahead != end) {
                    prefetchLayer(*ahead);
                    ++ahead;
                }
                if (partsAhead != end) {
                    prefetchLayerParts(*partsAhead);
                    ++partsAhead;
                }
            }
            if (trailMap) {
                if (const ComposeMeasures::Step* step = measures.follow(&*it, *trailMap)) {
                    if (step->group)
                        followGroup(it, *step, within);
                    else
                        emitFollowed(it, *step, within);
                    continue;
                }
            }
            const Layer& l = *it;
            if (!l.visible)
                continue;
            const bool adjusted = parentAdjusted || (!adjusting.isEmpty() && adjusting.contains(l.id));
            QTransform full = layerTransform(l) * parent;
            if (adjusted && !parentAdjusted)
                full = full * live;
            if (l.isMask && l.maskMode != MaskMode::outline) {
                auto mine = softMask(it, full, adjusted, within->scope);
                // Nothing shows outside what the mask draws.
                QPainterPath box;
                if (!mine->mask->bounds.isNull())
                    box.addRect(mine->mask->bounds);
                softMasks.emplace_back(mine, out.size());
                within = part(clipWithin(within->clip, box), mine);
                continue;
            }
            if (trailMap && !adjusted && isPlainGroup(l))
                measures.record(groupStep(l, full), *trailMap, nullptr);
            const size_t made = out.size();
            layer(it, full, adjusted, l.ignoresMask ? outer : within);
            if (trailMap && !adjusted && out.size() == made + 1)
                recordPlain(l, *trailMap);
            if (l.isMask) {
                const QPainterPath m = maskArea(l, full);
                within = withClip(within, clipWithin(within->clip, m));
            }
        }
        for (auto& [mine, first] : softMasks) {
            QRectF b;
            for (size_t i = first; i < out.size(); ++i)
                if (inScope(out[i], mine.get()))
                    b = b.united(out[i].bounds);
            mine->bounds = b.intersected(mine->mask->bounds);
        }
    }

    static bool inScope(const Drawable& d, const GroupScope* scope)
    {
        for (const GroupScope* s = d.scope().get(); s; s = s->parent.get())
            if (s == scope)
                return true;
        return false;
    }

    // The scope of the layers above an alpha or luminance mask: the mask's own items are drawn
    // into a picture of their own, never where the mask lies.
    std::shared_ptr<GroupScope> softMask(const LayerList::const_iterator& it, const QTransform& full, bool adjusted,
                                         const std::shared_ptr<const GroupScope>& parent)
    {
        const Layer& l = *it;
        auto picture = std::make_shared<MaskPicture>();
        picture->mode = l.maskMode;
        picture->items.reserve(size_t(l.subtreeCount()) + 1);
        SharedParts own(keep);
        Flattener inner{adjusting, live, picture->items, measures, keep, own};
        inner.layer(it, full, adjusted, inner.root());
        picture->bounds = Compose::drawnBounds(picture->items);
        std::shared_ptr<GroupScope> mine = newScope(parent, true);
        mine->layerID = l.id;
        mine->mask = std::move(picture);
        return mine;
    }

    void layer(const LayerList::const_iterator& it, const QTransform& full, bool adjusted, const DrawableShared* within)
    {
        const Layer& l = *it;
        switch (l.kind) {
        case LayerKind::group: {
            const DrawableShared* inner = within;
            std::shared_ptr<GroupScope> mine;
            const double opacity = clampFinite(l.opacity, 0, 1, 1);
            std::vector<Shadow> shadows;
            for (const Shadow& s : l.shadows)
                if (s.enabled && !s.inner)
                    shadows.push_back(s);
            if (opacity < 1 || !shadows.empty() || l.blendMode != BlendMode::normal) {
                mine = newScope(within->scope, false);
                mine->layerID = l.id;
                mine->opacity = opacity;
                mine->blend = l.blendMode;
                mine->shadows = shadows;
                inner = withScope(within, mine);
            }
            const size_t first = out.size();
            const DrawableShared* children = inner;
            if (l.isArtboard) {
                const bool hasFill = std::any_of(l.fills.begin(), l.fills.end(), [](const Fill& f) { return f.enabled; });
                if (l.artboardBackground || hasFill) {
                    emitBox(it, l, Drawable::Role::background, full, inner);
                    Drawable& bg = out.back();
                    bg.localPath = keep->hold(std::make_shared<const PathData>(PathData::rect(QRectF(QPointF(0, 0), frameSize(l)))), l);
                    bg.unlisted = true;
                }
                QPainterPath box;
                box.addPolygon(full.map(QPolygonF(QRectF(QPointF(0, 0), frameSize(l)))));
                box.closeSubpath();
                children = withClip(inner, clipWithin(within->clip, box));
            }
            list(l.children, full, adjusted, children);
            if (mine) {
                QRectF b;
                for (size_t i = first; i < out.size(); ++i)
                    b = b.united(out[i].bounds);
                double reach = 0;
                for (const Shadow& s : shadows)
                    reach = std::max(reach, std::abs(finiteOr(s.x, 0)) + std::abs(finiteOr(s.y, 0))
                                                + std::abs(finiteOr(s.blur, 0)) * 1.5 + std::max(0.0, finiteOr(s.spread, 0)));
                mine->bounds = b;
                if (reach > 0) {
                    reach = std::min(reach, kMaxCoordinate) * stretch(full);
                    // The shadow widens what the first drawable of the group paints, so culling
                    // keeps the scope open while its shadow is visible.
                    if (first < out.size())
                        out[first].bounds = out[first].bounds.united(b.adjusted(-reach, -reach, reach, reach));
                }
            }
            break;
        }
        case LayerKind::shapeGroup:
        case LayerKind::path:
            emitShape(it, std::shared_ptr<const Layer>(keep, &l), full, adjusted, within);
            break;
        case LayerKind::text:
            emitBox(it, l, Drawable::Role::text, full, within);
            break;
        case LayerKind::image:
            emitBox(it, l, Drawable::Role::image, full, within);
            break;
        }
    }
};

} // namespace

std::vector<Drawable> Compose::flatten(const LayerList& layers, const QTransform& base, const QSet<QString>& adjusting,
                                       const QTransform& live)
{
    std::vector<Drawable> out;
    flattenInto(out, layers, base, adjusting, live);
    return out;
}

namespace {

void flattenList(std::vector<Drawable>& out, const LayerList& layers, const QTransform& base, const QSet<QString>& adjusting,
                 const QTransform& live, bool trailed)
{
    out.clear();
    // Enough room for every layer and the background of every artboard at the top up front
    // (the counts are kept with the list), so the vector never grows and moves its items. Room
    // that is never used is never touched.
    out.reserve(Compose::roomFor(layers));
    const auto keep = std::make_shared<ComposedList>(layers);
    SharedParts parts(keep);
    const size_t deep = size_t(layers.deepCount());
    ComposeMeasures measures(trailed && deep >= size_t(kTrailedFrom) ? keep : nullptr, deep);
    Flattener f{adjusting, live, out, measures, keep, parts};
    f.list(keep->list, base, false, f.root());
}

} // namespace

void Compose::flattenInto(std::vector<Drawable>& out, const LayerList& layers, const QTransform& base,
                          const QSet<QString>& adjusting, const QTransform& live)
{
    flattenList(out, layers, base, adjusting, live, true);
}

std::vector<Drawable> Compose::flattenOnce(const LayerList& layers)
{
    std::vector<Drawable> out;
    flattenList(out, layers, {}, {}, {}, false);
    return out;
}

size_t Compose::roomFor(const LayerList& layers)
{
    return size_t(layers.deepCount()) + size_t(layers.size());
}

std::vector<Drawable> Compose::prepareRoom(size_t room, size_t items)
{
    std::vector<Drawable> out;
    out.reserve(std::max(room, items));
    out.resize(items);
    out.clear();
    ComposeMeasures::prepareRoom();
    return out;
}

void Compose::forgetUnheldPages()
{
    ComposeMeasures::dropUnheldTrails();
}

namespace {

// Walks the page as the flattener does, without drawing anything, to find where layers sit.
struct Placer {
    const QSet<QString>& ids;
    std::vector<Compose::Placement>& out;
    const std::shared_ptr<ComposedList>& keep; // the list placed

    void list(const LayerList& layers, const QTransform& parent, std::optional<QPainterPath> clip, bool grouped)
    {
        const std::optional<QPainterPath> outer = clip;
        bool softMasked = false; // above an alpha or luminance mask: composited with it
        for (auto it = layers.begin(); it != layers.end(); ++it) {
            const Layer& l = *it;
            if (!l.visible)
                continue;
            // Most layers neither hold, clip nor are what is looked for: passed over cheaply.
            if (!l.isMask && l.kind != LayerKind::group && !ids.contains(l.id))
                continue;
            const QTransform full = layerTransform(l) * parent;
            const bool soft = l.isMask && l.maskMode != MaskMode::outline;
            const bool inGroup = grouped || soft || (softMasked && !l.ignoresMask);
            if (ids.contains(l.id)) {
                out.push_back(Compose::Placement{l, parent, l.ignoresMask ? outer : clip, inGroup});
            } else if (l.kind == LayerKind::group) {
                const std::optional<QPainterPath> own = l.ignoresMask ? outer : clip;
                std::optional<QPainterPath> childClip = own;
                if (l.isArtboard) {
                    QPainterPath box;
                    box.addPolygon(full.map(QPolygonF(QRectF(QPointF(0, 0), frameSize(l)))));
                    box.closeSubpath();
                    childClip = clipWithin(own, box);
                }
                const bool composited = clampFinite(l.opacity, 0, 1, 1) < 1 || l.blendMode != BlendMode::normal
                                        || std::any_of(l.shadows.begin(), l.shadows.end(), [](const Shadow& s) { return s.enabled && !s.inner; });
                if (containsAny(l.children))
                    list(l.children, full, childClip, inGroup || composited);
            }
            if (soft) {
                std::vector<Drawable> items;
                items.reserve(size_t(l.subtreeCount()) + 1);
                const QSet<QString> none;
                SharedParts parts(keep);
                ComposeMeasures measures(nullptr);
                Flattener flattener{none, {}, items, measures, keep, parts};
                flattener.layer(it, full, false, flattener.root());
                QPainterPath box;
                if (const QRectF b = Compose::drawnBounds(items); !b.isNull())
                    box.addRect(b);
                clip = clipWithin(clip, box);
                softMasked = true;
            } else if (l.isMask) {
                const QPainterPath m = full.map(areaOf(l).toQPainterPath());
                clip = clipWithin(clip, m);
            }
        }
    }

    bool containsAny(const LayerList& layers) const
    {
        for (const Layer& l : layers)
            if (ids.contains(l.id) || (l.kind == LayerKind::group && containsAny(l.children)))
                return true;
        return false;
    }
};

} // namespace

std::vector<Compose::Placement> Compose::placements(const LayerList& layers, const QSet<QString>& ids, const QTransform& base)
{
    std::vector<Placement> out;
    if (ids.isEmpty())
        return out;
    const auto keep = std::make_shared<ComposedList>(layers);
    Placer{ids, out, keep}.list(keep->list, base, std::nullopt, false);
    return out;
}

std::vector<Drawable> Compose::flatten(const Placement& placement, const QTransform& live)
{
    return flatten(placement, QSet<QString>{placement.layer.id}, live);
}

std::vector<Drawable> Compose::flatten(const Placement& placement, const QSet<QString>& adjusting, const QTransform& live)
{
    std::vector<Drawable> out;
    out.reserve(size_t(placement.layer.subtreeCount()) + 1);
    ComposeMeasures measures(nullptr);
    const auto keep = std::make_shared<ComposedList>(LayerList{placement.layer});
    SharedParts parts(keep);
    Flattener f{adjusting, live, out, measures, keep, parts};
    f.list(keep->list, placement.parent, false, f.part(placement.clip, nullptr));
    return out;
}

namespace {

// `flattenEach` with `placed(k, layer)` giving the map of the k-th layer's parent and what clips
// it, or none when that layer is not the one expected there (then nothing is composed), and
// `alone(k, layer)` the items of a mask, composed on its own; the layers from `first` up to
// `last` of the first `count`.
template<typename Placed, typename Alone>
void flattenEachPlaced(std::vector<Drawable>& out, std::vector<size_t>& ends, const LayerList& layers, size_t count,
                       const QTransform& live, size_t first, size_t last, Placed placed, Alone alone)
{
    out.clear();
    ends.clear();
    last = std::min({last, count, size_t(layers.size())});
    if (first >= last)
        return;
    auto from = layers.begin();
    for (size_t k = 0; k < first; ++k)
        ++from; // only counts: the layers are not read
    if (first == 0 && last == count) {
        out.reserve(Compose::roomFor(layers));
    } else {
        // A piece: room for its own layers (an artboard's background besides each).
        size_t room = 0;
        auto it = from;
        for (size_t k = first; k < last; ++k, ++it)
            room += size_t(it->subtreeCount()) + 1;
        out.reserve(room);
    }
    ends.reserve(last - first);
    ComposeMeasures measures(nullptr);
    const auto keep = std::make_shared<ComposedList>(layers);
    SharedParts parts(keep);
    const QSet<QString> none; // each layer is adjusted as a whole
    Flattener f{none, live, out, measures, keep, parts};
    auto it = keep->list.begin();
    for (size_t k = 0; k < first; ++k)
        ++it;
    for (size_t k = first; k < last; ++it, ++k) {
        const Layer& l = *it;
        const auto at = placed(k, l);
        if (!at) {
            out.clear();
            ends.clear();
            return;
        }
        // A mask clips what follows it in its own list: composed alone, as `flatten` does.
        if (l.isMask) {
            std::vector<Drawable> items = alone(k, l);
            std::move(items.begin(), items.end(), std::back_inserter(out));
        } else if (l.visible) {
            const QTransform full = layerTransform(l) * at->first * live;
            // What nothing clips shares the composition's first part rather than one of its own.
            f.layer(it, full, true, *at->second ? f.part(*at->second, nullptr) : f.root());
        }
        ends.push_back(out.size());
    }
}

} // namespace

void Compose::flattenEach(std::vector<Drawable>& out, std::vector<size_t>& ends, const LayerList& layers,
                          const std::vector<Placement>& placements, const QTransform& live, size_t first, size_t last)
{
    flattenEachPlaced(
        out, ends, layers, placements.size(), live, first, last,
        [&](size_t k, const Layer& l) -> std::optional<std::pair<QTransform, const std::optional<QPainterPath>*>> {
            if (l.id != placements[k].layer.id)
                return std::nullopt;
            return std::make_pair(placements[k].parent, &placements[k].clip);
        },
        [&](size_t k, const Layer&) { return flatten(placements[k], live); });
}

void Compose::flattenEach(std::vector<Drawable>& out, std::vector<size_t>& ends, const LayerList& layers, const QTransform& live,
                          size_t first, size_t last)
{
    static const std::optional<QPainterPath> unclipped;
    flattenEachPlaced(
        out, ends, layers, size_t(layers.size()), live, first, last,
        [&](size_t, const Layer&) { return std::optional(std::make_pair(QTransform(), &unclipped)); },
        [&](size_t, const Layer& l) { return flatten(Placement{l, QTransform(), std::nullopt, false}, live); });
}

std::vector<Drawable> Compose::flatten(const Page& page, const QTransform& base, const QSet<QString>& adjusting,
                                       const QTransform& live)
{
    return flatten(page.layers(), base, adjusting, live);
}

QRectF Compose::visibleBounds(const Layer& layer, const QTransform& base)
{
    const std::vector<Drawable> items = flatten(LayerList{layer}, base);
    QRectF out;
    for (const Drawable& d : items) {
        QRectF r = d.localPath ? placedBox(*d.localPath, d.transform)
                               : d.transform.mapRect(QRectF(QPointF(0, 0), frameSize(*d.layer)));
        if (d.clip())
            r = r.intersected(d.clip()->boundingRect());
        if (!r.isEmpty() || (r.width() > 0 || r.height() > 0))
            out = out.isNull() ? r : out.united(r);
    }
    return out;
}

QRectF Compose::drawnBounds(const std::vector<Drawable>& drawables)
{
    QRectF out;
    for (const Drawable& d : drawables)
        if (!d.bounds.isNull())
            out = out.isNull() ? d.bounds : out.united(d.bounds);
    return out;
}

} // namespace ql
