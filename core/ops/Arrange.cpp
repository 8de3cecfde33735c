#include "core/ops/Arrange.h"

#include "core/Numbers.h"
#include "core/Parallel.h"
#include "core/geom/Geometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>

namespace ql {

namespace {

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Position of a layer in drawing order, as the indices from the top level down.
std::vector<int> treePosition(const Page& page, const QString& id)
{
    std::vector<int> out;
    for (const QString& a : page.ancestors(id))
        out.push_back(page.indexInParent(a));
    out.push_back(page.indexInParent(id));
    return out;
}

QStringList inDrawingOrder(const Page& page, QStringList ids)
{
    std::vector<std::pair<std::vector<int>, QString>> keyed;
    keyed.reserve(size_t(ids.size()));
    for (const QString& id : ids)
        keyed.emplace_back(treePosition(page, id), id);
    std::sort(keyed.begin(), keyed.end());
    QStringList out;
    for (auto& [pos, id] : keyed)
        out << id;
    return out;
}

// The layer with its frame and rotation expressed in another parent's coordinates, so that
// it stays where it lies on the page.
Layer convertedInto(Layer l, const QTransform& oldParentToPage, const QTransform& pageToNewParent)
{
    const QTransform m = oldParentToPage * pageToNewParent;
    if (m.isIdentity())
        return l;
    const QPointF centre = m.map(l.frame.center());
    const bool mirrored = m.determinant() < 0;
    // The turn the map applies to the layer's x axis; a mirroring map also flips the layer.
    const double turn = std::atan2(m.m12(), m.m11()) * 180.0 / M_PI;
    if (mirrored) {
        // A mirroring map is a turn after a vertical flip: the layer's own turn reverses.
        l.rotation = normalisedDegrees(turn - l.rotation);
        l.flippedV = !l.flippedV;
    } else {
        l.rotation = normalisedDegrees(l.rotation + turn);
    }
    QRectF f = l.frame;
    f.moveCenter(centre);
    l.frame = f;
    return l;
}

std::optional<QTransform> inverted(const QTransform& t)
{
    bool ok = false;
    QTransform inv = t.inverted(&ok);
    if (!ok)
        return std::nullopt;
    return inv;
}

} // namespace

std::optional<RemovalRecord> removeLayerRecord(Page& page, const QString& id)
{
    if (!page.contains(id))
        return std::nullopt;
    RemovalRecord r;
    r.parent = page.parent(id);
    r.index = page.indexInParent(id);
    auto removed = page.removeLayer(id);
    if (!removed)
        return std::nullopt;
    r.layer = std::move(*removed);
    return r;
}

namespace {

// Where a layer to remove lies, and which record it fills.
struct Removal {
    const Page::Path* path;
    size_t record;
    friend bool operator<(const Removal& a, const Removal& b) { return *a.path < *b.path; }
};
using RemovalIt = std::vector<Removal>::const_iterator;

// Takes the layers at the sorted paths `first`..`last`, which all pass through `list` at
// `depth`, out of the tree; a removed layer leaves with the removed layers inside it taken out
// of it (they were removed before it), as its record keeps it.
void takeOut(LayerList& list, RemovalIt first, RemovalIt last, size_t depth, std::vector<RemovalRecord>& records)
{
    std::vector<int> edited;
    std::vector<std::pair<RemovalIt, RemovalIt>> below;
    QSet<int> removed;
    for (RemovalIt it = first; it != last;) {
        const int index = (*it->path)[depth];
        RemovalIt end = it;
        while (end != last && (*end->path)[depth] == index)
            ++end;
        if (it->path->size() == depth + 1) {
            Layer l = list[index];
            if (std::next(it) != end)
                takeOut(l.children, std::next(it), end, depth + 1, records);
            records[it->record].layer = std::move(l);
            removed.insert(index);
        } else {
            edited.push_back(index);
            below.emplace_back(it, end);
        }
        it = end;
    }
    size_t k = 0;
    list.updateAt(edited, [&](int, Layer& l) {
        takeOut(l.children, below[k].first, below[k].second, depth + 1, records);
        ++k;
    });
    if (removed.isEmpty())
        return;
    // A few layers out of a long list are erased in place, back to front: rebuilding the list
    // around the kept ones costs a pass over all of them.
    if (qsizetype(removed.size()) * 16 <= list.size()) {
        std::vector<int> gone(removed.begin(), removed.end());
        std::sort(gone.begin(), gone.end(), std::greater<>());
        for (const int index : gone)
            list.erase(index);
        return;
    }
    std::vector<int> kept;
    kept.reserve(size_t(list.size() - removed.size()));
    for (int i = 0; i < list.size(); ++i)
        if (!removed.contains(i))
            kept.push_back(i);
    list = list.picked(kept);
}

} // namespace

std::vector<RemovalRecord> removeLayerRecords(Page& page, const QStringList& ids)
{
    std::vector<RemovalRecord> records;
    // A repeated id is looked up anew after each removal, which may find another layer with it.
    if (std::any_of(ids.begin(), ids.end(), [&](const QString& id) { return page.idRepeats(id); })) {
        for (const QString& id : ids)
            if (std::optional<RemovalRecord> r = removeLayerRecord(page, id))
                records.push_back(std::move(*r));
        return records;
    }
    const std::vector<const Page::Path*> paths = page.pathsTo(ids);
    // The place in `ids` of each id found, the first where it stands more than once.
    QHash<QString, qsizetype> place;
    for (qsizetype k = 0; k < ids.size(); ++k)
        if (paths[size_t(k)] && !place.contains(ids[k]))
            place.insert(ids[k], k);

    // Removed are those with no container removed before them. Each one's index is its index
    // among its siblings less the siblings before it removed before it, counted per parent.
    struct Siblings {
        std::vector<int> counts; // a Fenwick tree over the parent's child indices
        int before(int index) const
        {
            int n = 0;
            for (int i = index; i > 0; i -= i & -i)
                n += counts[size_t(i)];
            return n;
        }
        void add(int index)
        {
            for (int i = index + 1; i < int(counts.size()); i += i & -i)
                ++counts[size_t(i)];
        }
    };
    QHash<QString, Siblings> byParent; // "" the top level, else "#" and the parent's id
    std::vector<Removal> removals;
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const Page::Path* path = paths[size_t(k)];
        if (!path || place.value(ids[k]) != k)
            continue;
        const QStringList containers = page.ancestors(ids[k]);
        if (std::any_of(containers.begin(), containers.end(), [&](const QString& c) { return place.value(c, k) < k; }))
            continue;
        RemovalRecord r;
        if (!containers.isEmpty())
            r.parent = containers.last();
        const QString key = r.parent ? QStringLiteral("#") + *r.parent : QString();
        auto siblings = byParent.find(key);
        if (siblings == byParent.end())
            siblings = byParent.insert(key, {std::vector<int>(size_t(page.children(r.parent).size()) + 1, 0)});
        const int index = path->back();
        r.index = index - siblings->before(index);
        siblings->add(index);
        removals.push_back({path, records.size()});
        records.push_back(std::move(r));
    }
    if (removals.empty())
        return records;
    std::sort(removals.begin(), removals.end());
    LayerList layers = page.layers();
    takeOut(layers, removals.begin(), removals.end(), 0, records);
    page.setLayers(std::move(layers));
    return records;
}

bool reparent(Page& page, const QStringList& ids, const std::optional<QString>& into, int at)
{
    if (into) {
        const Layer* dest = page.layer(*into);
        if (!dest || !dest->isContainer())
            return false;
    }
    QStringList moving;
    for (const QString& id : withoutMovedDescendants(page, ids))
        if (!into || !isInside(page, *into, id))
            moving << id;
    if (moving.isEmpty())
        return false;

    PageGeometry geo(page);
    QTransform pageToDest;
    if (into) {
        const auto inv = inverted(*geo.transform(*into));
        if (!inv)
            return false;
        pageToDest = *inv;
    }

    // Convert while the old tree still stands, then take the layers out parent by parent.
    std::vector<Layer> converted;
    std::map<QString, QSet<QString>> byParent; // "" key: top level, else "#" + id
    int before = 0;                           // moved layers in the destination below `at`
    const int destCount = page.children(into).size();
    const int target = at < 0 || at > destCount ? destCount : at;
    for (const QString& id : moving) {
        const Layer* l = page.layer(id);
        const auto parent = page.parent(id);
        converted.push_back(convertedInto(*l, *geo.parentTransform(id), pageToDest));
        byParent[parent ? QStringLiteral("#") + *parent : QString()].insert(id);
        if (parent == into && page.indexInParent(id) < target)
            ++before;
    }
    for (const auto& [key, set] : byParent) {
        const std::optional<QString> parent = key.isEmpty() ? std::nullopt : std::optional<QString>(key.mid(1));
        const LayerList siblings = page.children(parent);
        std::vector<int> kept;
        kept.reserve(size_t(siblings.size()));
        int i = 0;
        for (const Layer& c : siblings) {
            if (!set.contains(c.id))
                kept.push_back(i);
            ++i;
        }
        page.setChildren(parent, siblings.picked(kept));
    }
    LayerList dest = page.children(into);
    const int insertAt = std::clamp(target - before, 0, dest.size());
    for (size_t k = 0; k < converted.size(); ++k)
        dest.insert(insertAt + int(k), std::move(converted[k]));
    page.setChildren(into, std::move(dest));
    return true;
}

std::optional<QString> group(Page& page, const QStringList& ids, const QString& name)
{
    QStringList members;
    for (const QString& id : withoutMovedDescendants(page, ids))
        if (!page.layer(id)->isArtboard)
            members << id;
    if (members.isEmpty())
        return std::nullopt;
    members = inDrawingOrder(page, members);
    const QString front = members.last();
    const auto parent = page.parent(front);
    const int index = page.indexInParent(front);

    PageGeometry geo(page);
    QTransform pageToParent;
    if (parent) {
        const auto inv = inverted(*geo.transform(*parent));
        if (!inv)
            return std::nullopt;
        pageToParent = *inv;
    }
    QRectF box;
    for (const QString& id : members) {
        const QRectF b = layerBounds(*page.layer(id), *geo.parentTransform(id) * pageToParent);
        box = box.isNull() ? b : box.united(b);
    }
    Layer g(LayerKind::group);
    g.name = name;
    g.frame = box;
    const QString gid = g.id;
    page.insertLayer(std::move(g), parent, index + 1);
    reparent(page, members, gid, 0);
    return gid;
}

QStringList ungroup(Page& page, const QString& id)
{
    const Layer* l = page.layer(id);
    if (!l || !l->isContainer() || l->isArtboard)
        return {};
    const Layer groupLayer = *l;
    QStringList kids;
    for (const Layer& c : groupLayer.children)
        kids << c.id;
    const auto parent = page.parent(id);
    if (!kids.isEmpty()) {
        reparent(page, kids, parent, page.indexInParent(id) + 1);
        // What the group did to its children's look stays with them.
        for (const QString& k : kids)
            page.updateLayer(k, [&](Layer& c) {
                c.opacity *= groupLayer.opacity;
                c.visible = c.visible && groupLayer.visible;
                if (groupLayer.kind == LayerKind::shapeGroup)
                    c.booleanOp = BooleanOp::none;
            });
    }
    page.removeLayer(id);
    return kids;
}

namespace {

bool shiftBy(Page& page, const QString& id, QPointF pageDelta)
{
    if (pageDelta.isNull() || !finitePoint(pageDelta))
        return false;
    const QPointF d = inParentSpace(pageDelta, id, page);
    return page.updateLayer(id, [&](Layer& l) { l.frame.translate(d); });
}

double edgeOf(const QRectF& r, AlignEdge e)
{
    switch (e) {
    case AlignEdge::left: return r.left();
    case AlignEdge::center: return r.center().x();
    case AlignEdge::right: return r.right();
    case AlignEdge::top: return r.top();
    case AlignEdge::middle: return r.center().y();
    case AlignEdge::bottom: return r.bottom();
    }
    return 0;
}

bool horizontalEdge(AlignEdge e)
{
    return e == AlignEdge::left || e == AlignEdge::center || e == AlignEdge::right;
}

} // namespace

bool align(Page& page, const QStringList& ids, AlignEdge edge)
{
    const QStringList layers = withoutMovedDescendants(page, ids);
    if (layers.isEmpty())
        return false;
    std::optional<QRectF> reference;
    {
        PageGeometry geo(page);
        if (layers.size() == 1) {
            const auto holder = artboardHolding(page, layers.first());
            const auto container = holder ? holder : page.parent(layers.first());
            if (!container)
                return false;
            reference = geo.bounds(*container);
        } else {
            reference = geo.unionBounds(layers);
        }
    }
    if (!reference)
        return false;
    const double target = edgeOf(*reference, edge);
    std::vector<std::pair<QString, QPointF>> moves;
    {
        PageGeometry geo(page);
        for (const QString& id : layers) {
            const auto b = geo.bounds(id);
            if (!b)
                continue;
            const double d = target - edgeOf(*b, edge);
            moves.emplace_back(id, horizontalEdge(edge) ? QPointF(d, 0) : QPointF(0, d));
        }
    }
    bool moved = false;
    for (const auto& [id, d] : moves)
        moved |= shiftBy(page, id, d);
    return moved;
}

bool distribute(Page& page, const QStringList& ids, Axis axis)
{
    const QStringList layers = withoutMovedDescendants(page, ids);
    std::vector<std::pair<QRectF, QString>> items;
    {
        PageGeometry geo(page);
        for (const QString& id : layers)
            if (const auto b = geo.bounds(id))
                items.emplace_back(*b, id);
    }
    if (items.size() < 3)
        return false;
    const bool h = axis == Axis::horizontal;
    auto lo = [h](const QRectF& r) { return h ? r.left() : r.top(); };
    auto size = [h](const QRectF& r) { return h ? r.width() : r.height(); };
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return lo(a.first) < lo(b.first); });
    double span = 0;
    for (const auto& [r, id] : items)
        span += size(r);
    const double first = lo(items.front().first);
    const double last = lo(items.back().first) + size(items.back().first);
    const double gap = (last - first - span) / double(items.size() - 1);
    double pos = first + size(items.front().first) + gap;
    bool moved = false;
    for (size_t i = 1; i + 1 < items.size(); ++i) {
        const double d = pos - lo(items[i].first);
        moved |= shiftBy(page, items[i].second, h ? QPointF(d, 0) : QPointF(0, d));
        pos += size(items[i].first) + gap;
    }
    return moved;
}

namespace {

enum class Stack { front, back, forward, backward };

bool restack(Page& page, const QStringList& ids, Stack how)
{
    std::map<QString, QSet<QString>> byParent;
    for (const QString& id : ids) {
        if (!page.contains(id))
            continue;
        const auto parent = page.parent(id);
        byParent[parent ? QStringLiteral("#") + *parent : QString()].insert(id);
    }
    bool changed = false;
    for (const auto& [key, set] : byParent) {
        const std::optional<QString> parent = key.isEmpty() ? std::nullopt : std::optional<QString>(key.mid(1));
        // Reordered by position, so the layers themselves stay shared with the page before.
        const LayerList list = page.children(parent);
        std::vector<char> selected;
        selected.reserve(size_t(list.size()));
        for (const Layer& l : list)
            selected.push_back(set.contains(l.id) ? 1 : 0);
        std::vector<int> order;
        order.reserve(selected.size());
        const int n = int(selected.size());
        switch (how) {
        case Stack::front:
        case Stack::back: {
            const char first = how == Stack::back ? 1 : 0;
            for (int i = 0; i < n; ++i)
                if (selected[size_t(i)] == first)
                    order.push_back(i);
            for (int i = 0; i < n; ++i)
                if (selected[size_t(i)] != first)
                    order.push_back(i);
            break;
        }
        case Stack::forward:
            for (int i = 0; i < n; ++i)
                order.push_back(i);
            for (int i = n - 2; i >= 0; --i)
                if (selected[size_t(order[size_t(i)])] && !selected[size_t(order[size_t(i) + 1])])
                    std::swap(order[size_t(i)], order[size_t(i) + 1]);
            break;
        case Stack::backward:
            for (int i = 0; i < n; ++i)
                order.push_back(i);
            for (int i = 1; i < n; ++i)
                if (selected[size_t(order[size_t(i)])] && !selected[size_t(order[size_t(i) - 1])])
                    std::swap(order[size_t(i)], order[size_t(i) - 1]);
            break;
        }
        bool same = true;
        for (int i = 0; i < n && same; ++i)
            same = order[size_t(i)] == i;
        if (!same) {
            page.setChildren(parent, list.picked(order));
            changed = true;
        }
    }
    return changed;
}

} // namespace

bool bringToFront(Page& page, const QStringList& ids) { return restack(page, ids, Stack::front); }
bool sendToBack(Page& page, const QStringList& ids) { return restack(page, ids, Stack::back); }
bool bringForward(Page& page, const QStringList& ids) { return restack(page, ids, Stack::forward); }
bool sendBackward(Page& page, const QStringList& ids) { return restack(page, ids, Stack::backward); }

namespace {

// A moved layer that changes container: where it is (on the page, whose structure the move
// kept), where the move puts its frame's top left (its parent's coordinates), its parent's
// coordinates to the page's, and where it goes: the index of an artboard at the top level, or
// -1 for the top level itself.
struct Crossing {
    const Page::Path* path;
    QPointF origin;
    QTransform parentToPage;
    int into;
};

LayerList without(const LayerList& list, const std::vector<int>& ascending)
{
    std::vector<int> kept;
    kept.reserve(size_t(list.size()));
    auto gone = ascending.begin();
    for (int i = 0; i < list.size(); ++i) {
        if (gone != ascending.end() && *gone == i)
            ++gone;
        else
            kept.push_back(i);
    }
    return list.picked(kept);
}

// Takes the crossing layers (in tree order, not moved yet) out of their containers and appends
// each, moved and converted so that it stays where the move puts it on the page, to its new one,
// in that order: each is copied once, on several threads. Each container is rebuilt once, the
// deepest first, so the paths of those above stay valid: thousands of layers dragged across
// artboards change the page's structure once instead of once per container.
void moveAcross(Page& page, const std::vector<Crossing>& crossings)
{
    if (crossings.empty())
        return;
    std::vector<std::optional<Layer>> converted(crossings.size());
    {
        std::vector<std::optional<QTransform>> toBoard(size_t(page.layers().size()));
        for (const Crossing& c : crossings)
            if (c.into >= 0 && !toBoard[size_t(c.into)])
                toBoard[size_t(c.into)] = inverted(layerTransform(page.layers()[c.into])).value_or(QTransform(0, 0, 0, 0, 0, 0));
        constexpr size_t kPiece = 512;
        parallelFor(int((crossings.size() + kPiece - 1) / kPiece), [&](int piece) {
            for (size_t k = size_t(piece) * kPiece; k < std::min(crossings.size(), size_t(piece + 1) * kPiece); ++k) {
                const Crossing& c = crossings[k];
                const QTransform pageToDest = c.into >= 0 ? *toBoard[size_t(c.into)] : QTransform();
                const Layer* l = page.layerAt(*c.path);
                if (!l || !pageToDest.isInvertible())
                    continue;
                Layer moved = *l;
                moved.frame.moveTopLeft(c.origin);
                converted[k] = convertedInto(std::move(moved), c.parentToPage, pageToDest);
            }
        });
    }
    // Room counted first: growing a list of layers would copy them.
    std::map<int, std::vector<Layer>> intoBoards;
    std::vector<Layer> loose;
    {
        std::map<int, size_t> counts;
        for (size_t k = 0; k < crossings.size(); ++k)
            if (converted[k])
                ++counts[crossings[k].into];
        for (const auto& [into, count] : counts)
            (into >= 0 ? intoBoards[into] : loose).reserve(count);
    }
    std::map<Page::Path, std::vector<int>> leaving; // parent's path (empty: the top level) to child indices
    for (size_t k = 0; k < crossings.size(); ++k) {
        if (!converted[k])
            continue;
        const Crossing& c = crossings[k];
        (c.into >= 0 ? intoBoards[c.into] : loose).push_back(std::move(*converted[k]));
        leaving[Page::Path(c.path->begin(), c.path->end() - 1)].push_back(c.path->back());
    }
    converted.clear();
    std::vector<const std::pair<const Page::Path, std::vector<int>>*> nested;
    for (const auto& each : leaving)
        if (!each.first.empty())
            nested.push_back(&each);
    std::stable_sort(nested.begin(), nested.end(), [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (size_t from = 0; from < nested.size();) {
        // Containers of one depth lie in none of the others.
        size_t to = from;
        std::vector<const Page::Path*> paths;
        QStringList ids;
        std::vector<const std::vector<int>*> gone;
        for (; to < nested.size() && nested[to]->first.size() == nested[from]->first.size(); ++to)
            if (const Layer* parent = page.layerAt(nested[to]->first)) {
                paths.push_back(&nested[to]->first);
                ids << parent->id;
                gone.push_back(&nested[to]->second);
            }
        page.updateLayers(paths, ids, [&gone](Layer& l, qsizetype place) { l.children = without(l.children, *gone[size_t(place)]); });
        from = to;
    }
    const auto fromTop = leaving.find(Page::Path());
    if (intoBoards.empty() && loose.empty() && fromTop == leaving.end())
        return;
    LayerList top = page.layers();
    if (!intoBoards.empty()) {
        std::vector<int> boards;
        for (const auto& each : intoBoards)
            boards.push_back(each.first);
        top.updateAt(boards, [&intoBoards](int index, Layer& board) { board.children.appendAll(std::move(intoBoards.at(index))); });
    }
    if (fromTop != leaving.end())
        top = without(top, fromTop->second);
    top.appendAll(std::move(loose));
    page.setLayers(std::move(top));
}

} // namespace

bool moveLayers(Page& page, const QHash<QString, QPointF>& startOrigins, QPointF offset)
{
    if (!finitePoint(offset) || offset.isNull())
        return false;
    QStringList ids;
    std::vector<QPointF> starts;
    ids.reserve(startOrigins.size());
    starts.reserve(size_t(startOrigins.size()));
    for (auto it = startOrigins.cbegin(); it != startOrigins.cend(); ++it) {
        ids << it.key();
        starts.push_back(it.value());
    }
    // Moving changes no layer's place, so the paths found on the page before stay valid after.
    const Page before = page;
    // In tree order, which the batched update below then need not sort again.
    const std::vector<PlacedID> moved = placesWithoutMovedDescendants(before, ids, PlacedOrder::tree);
    if (moved.empty())
        return false;

    // What each nested moved layer lies in, found once per container (the layers of one lie
    // together in tree order); no container of a moved layer moves (it would carry the layer),
    // so this holds after the move too. A top-level layer lies in the page itself.
    struct Container {
        QTransform toPage; // the parent's coordinates to the page's
        std::optional<QString> artboard; // the innermost artboard around the layer
        QPointF offset; // the page offset in the parent's coordinates
    };
    const Container topLevel{QTransform(), std::nullopt, offset};
    std::vector<Container> containers;
    std::vector<const Container*> containerOf(moved.size(), &topLevel);
    // Where each moved layer's frame goes (its top left), none for a start that is no point.
    std::vector<std::optional<QPointF>> origins(moved.size());
    // Counted first, so that the pointers into it stay valid.
    {
        size_t count = 0;
        const Page::Path* last = nullptr;
        for (const PlacedID& each : moved)
            if (each.path->size() > 1) {
                if (!last || !std::equal(last->begin(), last->end() - 1, each.path->begin(), each.path->end() - 1))
                    ++count;
                last = each.path;
            }
        containers.reserve(count);
    }
    const Page::Path* lastNested = nullptr;
    // The artboards at the top level that move, where they go.
    QHash<QString, QPointF> boardsMoved;
    for (size_t m = 0; m < moved.size(); ++m) {
        const Page::Path& path = *moved[m].path;
        if (path.size() > 1) {
            if (!lastNested || !std::equal(lastNested->begin(), lastNested->end() - 1, path.begin(), path.end() - 1)) {
                Container& container = containers.emplace_back();
                std::vector<const Layer*> chain; // from the top level down
                const LayerList* list = &before.layers();
                for (size_t depth = 0; depth + 1 < path.size(); ++depth) {
                    const Layer& a = (*list)[path[depth]];
                    chain.push_back(&a);
                    if (a.isArtboard)
                        container.artboard = a.id;
                    list = &a.children;
                }
                QTransform toPage;
                for (auto a = chain.crbegin(); a != chain.crend(); ++a)
                    toPage = toPage * layerTransform(**a);
                container.toPage = toPage;
                container.offset = offset;
                if (!toPage.isIdentity())
                    if (const auto inv = inverted(toPage))
                        container.offset = inv->map(offset) - inv->map(QPointF(0, 0));
            }
            lastNested = &path;
            containerOf[m] = &containers.back();
        }
        const QPointF start = starts[size_t(moved[m].place)];
        if (finitePoint(start)) {
            origins[m] = start + containerOf[m]->offset;
            if (path.size() == 1)
                if (const Layer* l = before.layerAt(path); l && l->isArtboard)
                    boardsMoved.insert(l->id, *origins[m]);
        }
    }

    // Which artboard each moved layer lies on once moved.
    struct Board {
        QString id;
        QRectF frame;
        int index; // at the top level
    };
    std::vector<Board> boards;
    before.layers().forEachHolding(LayerList::Mark::artboard, [&](int index, const Layer& l) {
        if (l.isArtboard && l.kind == LayerKind::group) {
            QRectF frame = l.frame;
            if (const auto to = boardsMoved.constFind(l.id); to != boardsMoved.constEnd())
                frame.moveTopLeft(*to);
            boards.push_back({l.id, frame, index});
        }
    });
    // The layers that stay in their containers are moved in place; those that change container
    // are moved as they go there.
    std::vector<Crossing> crossings;
    QStringList inPlaceIDs;
    std::vector<const Page::Path*> inPlacePaths; // found on `before`, which shares the page's structure
    std::vector<QPointF> inPlaceOrigins;
    inPlaceIDs.reserve(qsizetype(moved.size()));
    inPlacePaths.reserve(moved.size());
    inPlaceOrigins.reserve(moved.size());
    for (size_t m = 0; m < moved.size(); ++m) {
        const Layer* l = before.layerAt(*moved[m].path);
        if (!l)
            continue;
        const Container& container = *containerOf[m];
        const QPointF to = origins[m] ? *origins[m] : l->frame.topLeft();
        std::optional<Crossing> crossing;
        // A top-level layer on a page without artboards stays where it is.
        if (!l->isArtboard && (!boards.empty() || moved[m].path->size() > 1)) {
            const QPointF origin = container.toPage.map(QPointF(finiteOr(to.x(), 0), finiteOr(to.y(), 0)));
            const QPointF centre = origin + QPointF(l->frame.width() / 2, l->frame.height() / 2);
            const Board* target = nullptr;
            for (auto it = boards.rbegin(); it != boards.rend(); ++it)
                if (it->frame.contains(centre)) {
                    target = &*it;
                    break;
                }
            const std::optional<QString>& current = container.artboard;
            if (!target && current)
                crossing = Crossing{moved[m].path, to, container.toPage, -1};
            else if (target && target->id != current)
                crossing = Crossing{moved[m].path, to, container.toPage, target->index};
        }
        if (crossing) {
            crossings.push_back(*crossing);
        } else if (origins[m]) {
            inPlaceIDs << ids[moved[m].place];
            inPlacePaths.push_back(moved[m].path);
            inPlaceOrigins.push_back(*origins[m]);
        }
    }
    page.updateLayers(inPlacePaths, inPlaceIDs,
                      [&inPlaceOrigins](Layer& l, qsizetype place) { l.frame.moveTopLeft(inPlaceOrigins[size_t(place)]); });
    moveAcross(page, crossings);
    return true;
}

void resizeLayer(Layer& l, QSizeF size)
{
    const double w = clampFinite(size.width(), 0, kMaxCoordinate, l.frame.width());
    const double h = clampFinite(size.height(), 0, kMaxCoordinate, l.frame.height());
    const double fx = l.frame.width() > 0 ? w / l.frame.width() : 1;
    const double fy = l.frame.height() > 0 ? h / l.frame.height() : 1;
    l.frame.setSize(QSizeF(w, h));
    if (fx == 1 && fy == 1)
        return;
    const QTransform s = QTransform::fromScale(fx, fy);
    switch (l.kind) {
    case LayerKind::path:
        // In place: the layer is a copy already.
        for (PathElement& e : l.path.elements())
            for (QPointF& p : e.p)
                p = s.map(p);
        break;
    case LayerKind::group:
    case LayerKind::shapeGroup: {
        std::vector<Layer> kids = l.children.toVector();
        for (Layer& c : kids) {
            const QRectF f = c.frame;
            resizeLayer(c, QSizeF(f.width() * fx, f.height() * fy));
            c.frame.moveTopLeft(QPointF(f.x() * fx, f.y() * fy));
        }
        l.children = LayerList(std::move(kids));
        break;
    }
    case LayerKind::image:
        for (EraseStroke& e : l.imageEdits.edit().erasures)
            for (QPointF& p : e.points)
                p = s.map(p);
        break;
    case LayerKind::text:
        break;
    }
}

namespace {

// The layers a resize or rotation of `ids` changes itself (a layer inside another one travels
// with it), in tree order, where they are on the page, and their parents' coordinates to the
// page's: worked out once per container, whose layers lie together in tree order.
struct Turned {
    std::vector<PlacedID> layers;
    std::vector<QTransform> toPage; // each container's, once
    std::vector<size_t> containerOf;  // of each layer, into `toPage`
};

Turned turnedLayers(const Page& page, const QStringList& ids)
{
    Turned out;
    out.layers = placesWithoutMovedDescendants(page, ids, PlacedOrder::tree);
    out.containerOf.reserve(out.layers.size());
    const Page::Path* last = nullptr;
    for (const PlacedID& each : out.layers) {
        const Page::Path& path = *each.path;
        const bool sameParent = last && last->size() == path.size() && std::equal(last->begin(), last->end() - 1, path.begin());
        if (!sameParent) {
            std::vector<const Layer*> chain; // from the top level down
            const LayerList* list = &page.layers();
            for (size_t depth = 0; depth + 1 < path.size(); ++depth) {
                chain.push_back(&(*list)[path[depth]]);
                list = &chain.back()->children;
            }
            QTransform toPage;
            for (auto a = chain.crbegin(); a != chain.crend(); ++a)
                toPage = toPage * layerTransform(**a);
            out.toPage.push_back(toPage);
        }
        last = &path;
        out.containerOf.push_back(out.toPage.size() - 1);
    }
    return out;
}

} // namespace

bool scaleLayers(Page& page, const QStringList& ids, QPointF anchor, QSizeF factors,
                 const QHash<QString, QRectF>& startFrames, QStringList* changed, const KeepLayer& keep)
{
    const double sx = factors.width(), sy = factors.height();
    if (!finitePoint(anchor) || !std::isfinite(sx) || !std::isfinite(sy))
        return false;
    // The start frames are looked up once, on several threads (the hash is only read).
    constexpr qsizetype kPiece = 1024;
    std::vector<std::optional<QRectF>> starts(size_t(ids.size()));
    parallelFor(int((ids.size() + kPiece - 1) / kPiece), [&](int piece) {
        for (qsizetype k = piece * kPiece; k < std::min(ids.size(), (piece + 1) * kPiece); ++k)
            if (const auto f = startFrames.constFind(ids[k]); f != startFrames.constEnd())
                starts[size_t(k)] = *f;
    });
    QStringList known;
    std::vector<QRectF> knownFrames;
    known.reserve(ids.size());
    knownFrames.reserve(size_t(ids.size()));
    for (qsizetype k = 0; k < ids.size(); ++k)
        if (starts[size_t(k)]) {
            known << ids[k];
            knownFrames.push_back(*starts[size_t(k)]);
        }
    // Scaling changes no layer's place: the paths found on the page before stay valid.
    const Page before = page;
    const Turned turned = turnedLayers(before, known);
    std::vector<std::optional<QPointF>> anchors(turned.toPage.size()); // in each container's coordinates
    for (size_t c = 0; c < anchors.size(); ++c)
        if (const auto inv = inverted(turned.toPage[c]))
            anchors[c] = inv->map(anchor);
    QStringList scaled;
    std::vector<const Page::Path*> paths;
    std::vector<std::pair<qsizetype, size_t>> places; // in `known` and of the container's anchor
    scaled.reserve(qsizetype(turned.layers.size()));
    paths.reserve(turned.layers.size());
    places.reserve(turned.layers.size());
    for (size_t k = 0; k < turned.layers.size(); ++k) {
        if (!anchors[turned.containerOf[k]])
            continue;
        scaled << known[turned.layers[k].place];
        paths.push_back(turned.layers[k].path);
        places.emplace_back(turned.layers[k].place, turned.containerOf[k]);
    }
    if (changed)
        *changed = scaled;
    // One pass over the tree for all of them, on several threads: a layer at a time would copy
    // the tree's nodes above each again. Each new frame is worked out there too.
    return page.updateLayers(paths, scaled, [&](Layer& l, qsizetype place) {
        if (keep)
            keep(l, place);
        const auto [at, container] = places[size_t(place)];
        const QPointF& a = *anchors[container];
        const QRectF& was = knownFrames[size_t(at)];
        const QPointF p1(a.x() + (was.left() - a.x()) * sx, a.y() + (was.top() - a.y()) * sy);
        const QPointF p2(a.x() + (was.right() - a.x()) * sx, a.y() + (was.bottom() - a.y()) * sy);
        const QRectF raw(p1, p2);
        const QRectF f = raw.normalized();
        resizeLayer(l, f.size());
        l.frame.moveTopLeft(QPointF(clampFinite(f.x(), -kMaxCoordinate, kMaxCoordinate, l.frame.x()),
                                    clampFinite(f.y(), -kMaxCoordinate, kMaxCoordinate, l.frame.y())));
        if (raw.width() < 0)
            l.flippedH = !l.flippedH;
        if (raw.height() < 0)
            l.flippedV = !l.flippedV;
    }) > 0;
}

bool rotateLayers(Page& page, const QStringList& ids, QPointF centre, double degrees,
                  const QHash<QString, double>& startAngles, const QHash<QString, QRectF>& startFrames, QStringList* changed)
{
    if (!finitePoint(centre) || !std::isfinite(degrees))
        return false;
    QStringList known;
    for (const QString& id : ids)
        if (startAngles.contains(id) && startFrames.contains(id))
            known << id;
    const Page before = page;
    const Turned turned = turnedLayers(before, known);
    // Each container's turn about the centre in its own coordinates, and its angle.
    struct Turn {
        QTransform r;
        double degrees;
    };
    std::vector<std::optional<Turn>> turns(turned.toPage.size());
    for (size_t c = 0; c < turns.size(); ++c) {
        const QTransform& toPage = turned.toPage[c];
        const auto inv = inverted(toPage);
        if (!inv)
            continue;
        // A mirrored parent turns its children the other way round.
        const double turn = toPage.determinant() < 0 ? -degrees : degrees;
        const QPointF at = inv->map(centre);
        QTransform r;
        r.translate(at.x(), at.y());
        r.rotate(turn);
        r.translate(-at.x(), -at.y());
        turns[c] = Turn{r, turn};
    }
    QStringList turnedIDs;
    std::vector<const Page::Path*> paths;
    std::vector<std::pair<QPointF, double>> placed; // centre and angle
    turnedIDs.reserve(qsizetype(turned.layers.size()));
    paths.reserve(turned.layers.size());
    placed.reserve(turned.layers.size());
    for (size_t k = 0; k < turned.layers.size(); ++k) {
        const std::optional<Turn>& t = turns[turned.containerOf[k]];
        if (!t)
            continue;
        const QString& id = known[turned.layers[k].place];
        turnedIDs << id;
        paths.push_back(turned.layers[k].path);
        placed.emplace_back(t->r.map(startFrames.value(id).center()), normalisedDegrees(startAngles.value(id) + t->degrees));
    }
    if (changed)
        *changed = turnedIDs;
    return page.updateLayers(paths, turnedIDs, [&placed](Layer& l, qsizetype place) {
        l.frame.moveCenter(placed[size_t(place)].first);
        l.rotation = placed[size_t(place)].second;
    }) > 0;
}

QStringList artboardIDs(const Page& page)
{
    QStringList out;
    page.layers().forEachHolding(LayerList::Mark::artboard, [&out](int, const Layer& l) {
        if (l.isArtboard && l.kind == LayerKind::group)
            out << l.id;
    });
    return out;
}

std::optional<QString> artboardContaining(const Page& page, QPointF point)
{
    std::vector<const Layer*> boards; // front last
    page.layers().forEachHolding(LayerList::Mark::artboard, [&boards](int, const Layer& l) {
        if (l.isArtboard && l.kind == LayerKind::group)
            boards.push_back(&l);
    });
    for (auto b = boards.rbegin(); b != boards.rend(); ++b) {
        const Layer& l = **b;
        const auto inv = inverted(layerTransform(l));
        if (inv && QRectF(QPointF(0, 0), l.frame.size()).contains(inv->map(point)))
            return l.id;
    }
    return std::nullopt;
}

std::optional<QString> artboardHolding(const Page& page, const QString& id)
{
    const QStringList chain = page.ancestors(id);
    for (auto a = chain.rbegin(); a != chain.rend(); ++a)
        if (const Layer* l = page.layer(*a); l && l->isArtboard)
            return *a;
    return std::nullopt;
}

bool adoptIntoArtboard(Page& page, const QString& id)
{
    const Layer* l = page.layer(id);
    if (!l || l->isArtboard || page.parent(id))
        return false;
    const QPointF centre = layerBounds(*l).center();
    const auto board = artboardContaining(page, centre);
    if (!board)
        return false;
    return reparent(page, {id}, board, -1);
}

std::optional<QString> artboardAround(Page& page, const QStringList& ids)
{
    QStringList members;
    for (const QString& id : ids) {
        const Layer* l = page.layer(id);
        if (l && !l->isArtboard && !page.parent(id) && !members.contains(id))
            members << id;
    }
    if (members.isEmpty())
        return std::nullopt;
    members = inDrawingOrder(page, members);
    QRectF box;
    for (const QString& id : members) {
        const Layer& l = *page.layer(id);
        const QRectF b = layerBounds(l);
        box = box.isNull() ? b : box.united(b);
    }
    Layer board(LayerKind::group);
    board.name = QStringLiteral("Artboard");
    board.isArtboard = true;
    board.artboardBackground = Color::white();
    board.frame = box;
    const QString bid = board.id;
    page.insertLayer(std::move(board), std::nullopt, page.indexInParent(members.first()));
    reparent(page, members, bid, 0);
    return bid;
}

namespace {

QSizeF saneSize(QSizeF s)
{
    return QSizeF(clampFinite(s.width(), 0, kMaxCoordinate, 0), clampFinite(s.height(), 0, kMaxCoordinate, 0));
}

} // namespace

QRectF nextBoardSlot(const Page& page, QSizeF size, double gap)
{
    size = saneSize(size);
    gap = clampFinite(gap, 0, kMaxCoordinate, 0);
    std::optional<QRectF> boards;
    page.layers().forEachHolding(LayerList::Mark::artboard, [&boards](int, const Layer& l) {
        if (!l.isArtboard)
            return;
        const QRectF b = layerTransform(l).mapRect(QRectF(QPointF(0, 0), l.frame.size()));
        boards = boards ? boards->united(b) : b;
    });
    if (!boards) {
        const QRectF content = layoutBounds(page);
        if (content.isNull())
            return QRectF(QPointF(0, 0), size);
        return QRectF(QPointF(content.right() + gap, content.top()), size);
    }
    return QRectF(QPointF(boards->right() + gap, boards->top()), size);
}

QRectF freeSlot(const Page& page, QSizeF size, const QRectF& rightOf, double gap, int columns)
{
    size = saneSize(size);
    gap = clampFinite(gap, 0, kMaxCoordinate, 0);
    columns = std::max(1, columns);
    std::vector<QRectF> taken;
    for (const Layer& l : page.layers())
        taken.push_back(layerBounds(l));
    auto free = [&](const QRectF& r) {
        // Touching at the gap's edge is fine; overlapping the margin around a layer is not.
        const QRectF padded = r.adjusted(-gap / 2 + 0.001, -gap / 2 + 0.001, gap / 2 - 0.001, gap / 2 - 0.001);
        for (const QRectF& t : taken)
            if (padded.intersects(t))
                return false;
        return true;
    };
    const QPointF start(rightOf.right() + gap, rightOf.top());
    for (int row = 0; row < 1000; ++row)
        for (int col = 0; col < columns; ++col) {
            const QRectF r(QPointF(start.x() + col * (size.width() + gap), start.y() + row * (size.height() + gap)), size);
            if (free(r))
                return r;
        }
    const QRectF content = layoutBounds(page);
    return QRectF(QPointF(rightOf.left(), content.bottom() + gap), size);
}

std::vector<QRectF> snapTargets(const Page& page, const QSet<QString>& excluding)
{
    std::vector<QRectF> out;
    const std::vector<SnapTarget> all = allSnapTargets(page);
    for (size_t i = 0; i < all.size(); i += size_t(excluding.contains(all[i].id) ? all[i].span : 1))
        if (!excluding.contains(all[i].id))
            out.push_back(all[i].bounds);
    return out;
}

namespace {

// The entries of one top-level layer, appended: none when hidden; an artboard's visible
// children follow it.
void appendSnapTargets(const Layer& l, std::vector<SnapTarget>& out)
{
    if (!l.visible)
        return;
    const size_t at = out.size();
    const bool artboard = l.isArtboard && l.kind == LayerKind::group;
    out.push_back(SnapTarget{l.id, layerBounds(l), 1, l.locked, artboard});
    if (artboard) {
        const QTransform t = layerTransform(l);
        for (const Layer& c : l.children)
            if (c.visible)
                out.push_back(SnapTarget{c.id, layerBounds(c, t), 1, c.locked, false});
    }
    out[at].span = int(out.size() - at);
}

} // namespace

std::vector<SnapTarget> allSnapTargets(const Page& page)
{
    std::vector<SnapTarget> out;
    for (const Layer& l : page.layers())
        appendSnapTargets(l, out);
    return out;
}

FoundSnapTargets findSnapTargets(const LayerList& layers, const FoundSnapTargets* before)
{
    FoundSnapTargets found;
    auto indexAll = [&found] {
        found.at.reserve(qsizetype(found.all.size()));
        for (size_t i = 0; i < found.all.size(); ++i)
            found.at.insert(found.all[i].id, int(i));
    };
    found.layers = layers;
    const int n = layers.size();
    found.first.reserve(size_t(n) + 1);
    const bool comparable = before && before->layers.size() == n && before->first.size() == size_t(n) + 1;
    if (!comparable) {
        for (const Layer& l : layers) {
            found.first.push_back(int(found.all.size()));
            appendSnapTargets(l, found.all);
        }
        found.first.push_back(int(found.all.size()));
        indexAll();
        return found;
    }
    // The layers that are not the very ones of before, measured again; the stretches between
    // them copied over whole.
    std::vector<std::pair<int, std::vector<SnapTarget>>> changed;
    layers.forEachUnshared(before->layers, [&](int index, LayerList::Entry mine, LayerList::Entry) {
        std::vector<SnapTarget> entries;
        appendSnapTargets(mine.layer(), entries);
        changed.emplace_back(index, std::move(entries));
    });
    const std::vector<SnapTarget>& was = before->all;
    bool sameLayers = true; // every entry still belongs to the layer it did
    size_t entries = was.size();
    for (const auto& [index, mine] : changed) {
        const auto from = was.begin() + before->first[size_t(index)];
        const auto to = was.begin() + before->first[size_t(index) + 1];
        entries = entries - size_t(to - from) + mine.size();
        sameLayers = sameLayers && size_t(to - from) == mine.size()
            && std::equal(mine.begin(), mine.end(), from, [](const SnapTarget& a, const SnapTarget& b) { return a.id == b.id; });
    }
    found.all.reserve(entries);
    int done = 0; // layers taken so far
    auto takeOver = [&](int upTo) {
        const int shift = int(found.all.size()) - before->first[size_t(done)];
        found.all.insert(found.all.end(), was.begin() + before->first[size_t(done)], was.begin() + before->first[size_t(upTo)]);
        for (int i = done; i < upTo; ++i)
            found.first.push_back(before->first[size_t(i)] + shift);
        done = upTo;
    };
    for (auto& [index, mine] : changed) {
        takeOver(index);
        found.first.push_back(int(found.all.size()));
        std::move(mine.begin(), mine.end(), std::back_inserter(found.all));
        ++done;
    }
    takeOver(n);
    found.first.push_back(int(found.all.size()));
    if (sameLayers)
        found.at = before->at;
    else
        indexAll();
    return found;
}

QStringList marqueeHits(const Page& page, const QRectF& rect)
{
    QStringList out;
    for (MarqueeHit& hit : marqueeHitsWithBounds(page, rect))
        out << std::move(hit.id);
    return out;
}

namespace {

// Whether a marquee over `r` (normalized) touches a layer of bounds `b`.
inline bool marqueeTouches(const QRectF& r, const QRectF& b)
{
    return r.intersects(b) || r.contains(b) || b.contains(r);
}

} // namespace

std::vector<int> marqueeHits(const std::vector<SnapTarget>& targets, const QRectF& rect)
{
    const QRectF r = rect.normalized();
    if (!isFiniteRect(r))
        return {};
    std::vector<int> out;
    for (size_t i = 0; i < targets.size();) {
        const SnapTarget& t = targets[i];
        const size_t next = i + size_t(std::max(t.span, 1));
        if (t.locked) {
            i = next; // an artboard's children with it
            continue;
        }
        if (t.artboard && r.contains(t.bounds)) {
            out.push_back(int(i));
            i = next;
            continue;
        }
        if (!t.artboard && marqueeTouches(r, t.bounds))
            out.push_back(int(i));
        ++i;
    }
    return out;
}

std::vector<MarqueeHit> marqueeHitsWithBounds(const Page& page, const QRectF& rect)
{
    const QRectF r = rect.normalized();
    if (!isFiniteRect(r))
        return {};
    auto touches = [&](const QRectF& b) { return marqueeTouches(r, b); };
    auto finite = [](const QRectF& b) -> std::optional<QRectF> {
        if (!std::isfinite(b.x()) || !std::isfinite(b.y()) || !std::isfinite(b.width()) || !std::isfinite(b.height()))
            return std::nullopt;
        return b;
    };
    // The top-level layers in stretches, on several threads: a large page's layers are each
    // measured once, and mostly wait on memory.
    const LayerList& layers = page.layers();
    constexpr int kStretch = 2048;
    const int stretches = (layers.size() + kStretch - 1) / kStretch;
    std::vector<std::vector<MarqueeHit>> found(size_t(std::max(stretches, 0)));
    // Where each stretch begins: stepping through the list reads none of its layers.
    std::vector<LayerList::const_iterator> starts;
    starts.reserve(found.size());
    {
        auto it = layers.begin();
        for (int i = 0; i < layers.size(); ++i, ++it)
            if (i % kStretch == 0)
                starts.push_back(it);
    }
    parallelFor(stretches, [&](int s) {
        std::vector<MarqueeHit>& out = found[size_t(s)];
        out.reserve(kStretch / 4);
        const int end = std::min(layers.size(), (s + 1) * kStretch);
        auto it = starts[size_t(s)];
        for (int i = s * kStretch; i < end; ++i, ++it) {
            const Layer& l = *it;
            if (!l.visible || l.locked)
                continue;
            const QRectF b = layerBounds(l);
            if (l.isArtboard && l.kind == LayerKind::group) {
                if (r.contains(b)) {
                    out.push_back(MarqueeHit{l.id, finite(b)});
                    continue;
                }
                const QTransform t = layerTransform(l);
                for (const Layer& c : l.children) {
                    if (!c.visible || c.locked)
                        continue;
                    const QRectF cb = layerBounds(c, t);
                    if (touches(cb))
                        out.push_back(MarqueeHit{c.id, finite(cb)});
                }
            } else if (touches(b)) {
                out.push_back(MarqueeHit{l.id, finite(b)});
            }
        }
    });
    if (found.size() == 1)
        return std::move(found.front());
    std::vector<MarqueeHit> out;
    size_t total = 0;
    for (const auto& f : found)
        total += f.size();
    out.reserve(total);
    for (auto& f : found)
        std::move(f.begin(), f.end(), std::back_inserter(out));
    return out;
}

} // namespace ql
