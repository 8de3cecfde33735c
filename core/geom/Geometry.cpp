#include "core/geom/Geometry.h"

#include "core/Numbers.h"
#include "core/Parallel.h"
#include "core/geom/Outline.h"

#include <QtMath>

#include <QMutex>
#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ql {

QSizeF frameSize(const Layer& l)
{
    return {clampFinite(l.frame.width(), 0, kMaxCoordinate, 0), clampFinite(l.frame.height(), 0, kMaxCoordinate, 0)};
}

namespace {

double safeTan(double degrees)
{
    return std::tan(qDegreesToRadians(clampFinite(degrees, -kMaxSkew, kMaxSkew, 0)));
}

} // namespace

QTransform layerTransform(const Layer& l)
{
    const QSizeF s = frameSize(l);
    const double x = clampFinite(l.frame.x(), -kMaxCoordinate, kMaxCoordinate, 0);
    const double y = clampFinite(l.frame.y(), -kMaxCoordinate, kMaxCoordinate, 0);
    const double cx = s.width() / 2, cy = s.height() / 2;
    const double rotation = finiteOr(l.rotation, 0);
    const double skewX = finiteOr(l.skewX, 0), skewY = finiteOr(l.skewY, 0);
    const bool plain = rotation == 0 && skewX == 0 && skewY == 0 && !l.flippedH && !l.flippedV;
    if (plain)
        return QTransform::fromTranslate(x, y);
    QTransform t = QTransform::fromTranslate(-cx, -cy);
    if (skewX != 0 || skewY != 0)
        t *= QTransform(1, safeTan(skewY), safeTan(skewX), 1, 0, 0);
    if (l.flippedH || l.flippedV)
        t *= QTransform::fromScale(l.flippedH ? -1 : 1, l.flippedV ? -1 : 1);
    if (rotation != 0) {
        QTransform r;
        r.rotate(rotation);
        t *= r;
    }
    t *= QTransform::fromTranslate(cx + x, cy + y);
    return t;
}

QRectF reframed(const Layer& layer, const QRectF& localBounds)
{
    const QSizeF s = frameSize(layer);
    const QTransform t = layerTransform(layer);
    const QTransform linear(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
    const QPointF c(s.width() / 2, s.height() / 2);
    const QPointF c2(localBounds.width() / 2, localBounds.height() / 2);
    const QPointF origin(finiteOr(layer.frame.x(), 0), finiteOr(layer.frame.y(), 0));
    const QPointF moved = origin + c - c2 + linear.map(localBounds.topLeft() + c2 - c);
    return {moved, localBounds.size()};
}

std::pair<double, double> skewAngles(int edge, QPointF point, const Layer& layer)
{
    const QSizeF s = frameSize(layer);
    const QPointF d = point - QPointF(s.width() / 2, s.height() / 2);
    double x = clampFinite(layer.skewX, -kMaxSkew, kMaxSkew, 0);
    double y = clampFinite(layer.skewY, -kMaxSkew, kMaxSkew, 0);
    auto angle = [](double num, double den, double keep) {
        if (std::abs(den) < 1e-9 || !std::isfinite(num))
            return keep;
        return std::clamp(qRadiansToDegrees(std::atan(num / den)), -kMaxSkew, kMaxSkew);
    };
    switch (edge) {
    case 0: x = angle(d.x(), -s.height() / 2, x); break;
    case 2: x = angle(d.x(), s.height() / 2, x); break;
    case 1: y = angle(d.y(), s.width() / 2, y); break;
    case 3: y = angle(d.y(), -s.width() / 2, y); break;
    default: break;
    }
    return {x == 0 ? 0.0 : x, y == 0 ? 0.0 : y};
}

namespace {

struct SignatureHash {
    size_t operator()(const Signature& s) const { return size_t(s.a ^ (s.b * 0x9e3779b97f4a7c15ULL)); }
};

// Container bounds by what they depend on (containerBoundsKey). Shared by every page and
// thread; bounded in size.
class BoundsCache {
public:
    std::optional<QRectF> find(const Signature& s)
    {
        QMutexLocker lock(&mutex_);
        auto it = map_.find(s);
        if (it == map_.end())
            return std::nullopt;
        return it->second;
    }
    void store(const Signature& s, const QRectF& r)
    {
        QMutexLocker lock(&mutex_);
        if (map_.size() > 400000)
            map_.clear();
        map_[s] = r;
    }

private:
    QMutex mutex_;
    std::unordered_map<Signature, QRectF, SignatureHash> map_;
};

BoundsCache& boundsCache()
{
    static BoundsCache cache;
    return cache;
}

QRectF frameBox(const Layer& l)
{
    return QRectF(QPointF(0, 0), frameSize(l));
}

// What the visible children draw, mapped by `t` (their parent's coordinates into the target).
QRectF childrenBounds(const LayerList& children, const QTransform& t)
{
    QRectF out;
    std::optional<QRectF> mask;
    for (const Layer& c : children) {
        if (!c.visible)
            continue;
        QRectF b = layerBounds(c, t);
        if (c.isMask) {
            mask = b;
        } else if (mask && !c.ignoresMask) {
            // What lies outside its mask draws nothing.
            if (!b.intersects(*mask) && !mask->contains(b))
                continue;
            b = b.intersected(*mask);
        }
        out = out.isNull() ? b : out.united(b);
    }
    return out;
}

} // namespace

namespace {

// What a container's bounds in its own coordinates depend on: its members and its frame's size
// (drawn when no member is), not its place, name or style, so moving or restyling a group
// keeps its cached bounds.
Signature containerBoundsKey(const Layer& l)
{
    Hasher h;
    h.add(l.children.signature());
    h.add(frameSize(l).width());
    h.add(frameSize(l).height());
    return h.finish();
}

// Whether mapping a box by `t` gives the box of the mapped content: translation, scale and
// quarter turns keep the sides parallel to the axes.
bool keepsBoxes(const QTransform& t)
{
    const QTransform::TransformationType type = t.type();
    return type <= QTransform::TxScale || (type == QTransform::TxRotate && t.m11() == 0 && t.m22() == 0);
}

} // namespace

QRectF localBounds(const Layer& l)
{
    switch (l.kind) {
    case LayerKind::path:
    case LayerKind::shapeGroup:
        if (l.kind == LayerKind::shapeGroup && l.children.empty())
            return frameBox(l);
        if (const auto box = resolvedBounds(l))
            return *box;
        return frameBox(l);
    case LayerKind::group: {
        if (l.isArtboard || l.children.empty())
            return frameBox(l);
        const Signature key = containerBoundsKey(l);
        if (const auto cached = boundsCache().find(key))
            return *cached;
        QRectF b = childrenBounds(l.children, QTransform());
        if (b.isNull())
            b = frameBox(l);
        boundsCache().store(key, b);
        return b;
    }
    case LayerKind::text:
    case LayerKind::image:
        break;
    }
    return frameBox(l);
}

QRectF layerBounds(const Layer& l, const QTransform& toTarget)
{
    const QTransform full = layerTransform(l) * toTarget;
    // Where boxes stay exact the cached own bounds are mapped; otherwise the outline itself.
    if (keepsBoxes(full))
        return full.mapRect(localBounds(l));
    switch (l.kind) {
    case LayerKind::path:
    case LayerKind::shapeGroup:
        if (l.kind == LayerKind::shapeGroup && l.children.empty())
            break;
        if (const auto box = resolvedBounds(l, full))
            return *box;
        break;
    case LayerKind::group:
        if (!l.isArtboard && !l.children.empty()) {
            const QRectF b = childrenBounds(l.children, full);
            if (!b.isNull())
                return b;
        }
        break;
    case LayerKind::text:
    case LayerKind::image:
        break;
    }
    return full.mapRect(frameBox(l));
}

QTransform PageGeometry::containerTransform(const QStringList& chain) const
{
    // chain: ancestors from the top level down; the result maps the last one's coordinates
    // to the page.
    if (chain.isEmpty())
        return {};
    auto it = containers_.constFind(chain.last());
    if (it != containers_.constEnd())
        return *it;
    QTransform t;
    for (int i = chain.size() - 1; i >= 0; --i) {
        auto known = containers_.constFind(chain[i]);
        if (known != containers_.constEnd()) {
            t = t * *known;
            break;
        }
        if (const Layer* a = page_.layer(chain[i]))
            t = t * layerTransform(*a);
    }
    containers_.insert(chain.last(), t);
    return t;
}

std::optional<QTransform> PageGeometry::parentTransform(const QString& id) const
{
    if (!page_.contains(id))
        return std::nullopt;
    return containerTransform(page_.ancestors(id));
}

std::optional<QTransform> PageGeometry::transform(const QString& id) const
{
    const Layer* l = page_.layer(id);
    if (!l)
        return std::nullopt;
    return layerTransform(*l) * containerTransform(page_.ancestors(id));
}

std::optional<QRectF> PageGeometry::bounds(const QString& id) const
{
    const Page::Path* path = page_.pathTo(id);
    return path ? boundsAt(*path) : std::nullopt;
}

std::vector<std::optional<QRectF>> PageGeometry::boundsOf(const QStringList& ids) const
{
    return boundsAt(page_.pathsTo(ids));
}

std::vector<std::optional<QRectF>> PageGeometry::boundsOf(const QSet<QString>& ids) const
{
    return boundsAt(page_.pathsTo(ids));
}

void PageGeometry::finiteBoundsOf(const QSet<QString>& ids, std::vector<QRectF>& out) const
{
    // A set that holds much of a large page (a Select All) is measured walking the page and
    // asking the set about each layer: the layers then come in the order they were made in and
    // lie in memory. Looked up one by one (below) they come in the set's order, which is none,
    // and reading each from main memory took five times as long.
    const LayerList& top = page_.layers();
    if (const int deep = top.deepCount(); deep >= 4096 && ids.size() >= deep / 4) {
        constexpr int kTopChunk = 1024;
        std::vector<std::vector<QRectF>> parts(size_t((top.size() + kTopChunk - 1) / kTopChunk));
        parallelFor(int(parts.size()), [&](int part) {
            std::vector<QRectF>& found = parts[size_t(part)];
            std::function<void(const Layer&, const QTransform&)> visit = [&](const Layer& l, const QTransform& toPage) {
                if (ids.contains(l.id))
                    if (const QRectF b = layerBounds(l, toPage); isFiniteRect(b))
                        found.push_back(b);
                if (l.isContainer() && !l.children.empty()) {
                    const QTransform inner = layerTransform(l) * toPage;
                    for (const Layer& child : l.children)
                        visit(child, inner);
                }
            };
            const int end = std::min(top.size(), (part + 1) * kTopChunk);
            for (auto it = top.iteratorAt(part * kTopChunk); it != top.iteratorAt(end); ++it)
                visit(*it, QTransform());
        });
        out.clear();
        for (const std::vector<QRectF>& found : parts)
            out.insert(out.end(), found.begin(), found.end());
        return;
    }
    const std::vector<const Page::Path*> paths = page_.pathsTo(ids);
    out.resize(paths.size());
    // Bounds are finite where there are any: a place without is marked by a coordinate that
    // is not, and closed up below.
    const QRectF none(qQNaN(), 0, 0, 0);
    measureEach(paths, [&](size_t k, const std::optional<QRectF>& b) { out[k] = b.value_or(none); });
    std::erase_if(out, [](const QRectF& r) { return std::isnan(r.x()); });
}

std::vector<std::optional<QRectF>> PageGeometry::boundsAt(const std::vector<const Page::Path*>& paths) const
{
    std::vector<std::optional<QRectF>> out(paths.size());
    measureEach(paths, [&](size_t k, const std::optional<QRectF>& b) { out[k] = b; });
    return out;
}

void PageGeometry::measureEach(const std::vector<const Page::Path*>& paths,
                               const std::function<void(size_t, const std::optional<QRectF>&)>& each) const
{
    // Many layers (a Select All on a large page) are measured in chunks on several threads,
    // each with a geometry of its own for the maps of the containers it passes.
    constexpr size_t kChunk = 2048;
    if (paths.size() < 2 * kChunk) {
        for (size_t k = 0; k < paths.size(); ++k)
            each(k, paths[k] ? boundsAt(*paths[k]) : std::nullopt);
        return;
    }
    parallelFor(int((paths.size() + kChunk - 1) / kChunk), [&](int chunk) {
        const PageGeometry own(page_);
        const size_t end = std::min(paths.size(), (size_t(chunk) + 1) * kChunk);
        for (size_t k = size_t(chunk) * kChunk; k < end; ++k)
            each(k, paths[k] ? own.boundsAt(*paths[k]) : std::nullopt);
    });
}

std::optional<QRectF> PageGeometry::boundsAt(const Page::Path& path) const
{
    // Down the path from the top level: each container's map into the page, remembered by id.
    QTransform toPage;
    const LayerList* level = &page_.layers();
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] < 0 || path[i] >= level->size())
            return std::nullopt;
        const Layer& l = (*level)[path[i]];
        if (i + 1 == path.size()) {
            const QRectF b = layerBounds(l, toPage);
            if (!isFiniteRect(b))
                return std::nullopt;
            return b;
        }
        auto known = containers_.constFind(l.id);
        if (known != containers_.constEnd()) {
            toPage = *known;
        } else {
            toPage = layerTransform(l) * toPage;
            containers_.insert(l.id, toPage);
        }
        level = &l.children;
    }
    return std::nullopt;
}

std::optional<QPointF> PageGeometry::absoluteOrigin(const QString& id) const
{
    const Layer* l = page_.layer(id);
    if (!l)
        return std::nullopt;
    return absoluteOrigin(*l, page_.ancestors(id));
}

QPointF PageGeometry::absoluteOrigin(const Layer& layer, const QStringList& ancestors) const
{
    return containerTransform(ancestors).map(QPointF(finiteOr(layer.frame.x(), 0), finiteOr(layer.frame.y(), 0)));
}

QPointF inParentSpace(QPointF offset, const QString& id, const Page& page)
{
    QTransform toPage;
    for (const QString& a : page.ancestors(id))
        if (const Layer* l = page.layer(a))
            toPage = layerTransform(*l) * toPage;
    if (toPage.isIdentity())
        return offset;
    bool invertible = false;
    const QTransform inv = toPage.inverted(&invertible);
    if (!invertible)
        return offset;
    return inv.map(offset) - inv.map(QPointF(0, 0));
}

QRectF layoutBounds(const Page& page)
{
    QRectF out;
    for (const Layer& l : page.layers()) {
        const QRectF b = layerBounds(l);
        out = out.isNull() ? b : out.united(b);
    }
    return out;
}

bool isInside(const Page& page, const QString& inner, const QString& outer)
{
    if (!page.contains(inner))
        return false;
    return inner == outer || page.ancestors(inner).contains(outer);
}

std::vector<Layer> layersInOrder(const Page& page)
{
    std::vector<Layer> out;
    page.forEachLayer([&](const Layer& l, int) { out.push_back(l); });
    return out;
}

namespace {

// Of the ids found at `paths` (null: not on the page), those not inside another one's layer,
// each once.
std::vector<PlacedID> keptPlaces(const std::vector<const Page::Path*>& paths, PlacedOrder order)
{
    // In tree order a layer is carried when the last layer kept before it is one of its
    // containers (a container's layers follow it in tree order), and a repeated id follows its
    // first mention.
    struct Found {
        // The path's first index and length, read once: they order most pairs and tell most
        // apart (top-level layers, a Select All, entirely) without reading the path again.
        int top;
        int depth;
        PlacedID id;
    };
    std::vector<Found> found;
    found.reserve(paths.size());
    for (size_t k = 0; k < paths.size(); ++k)
        if (paths[k])
            found.push_back({paths[k]->front(), int(paths[k]->size()), {qsizetype(k), paths[k]}});
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.top != b.top)
            return a.top < b.top;
        if (a.depth > 1 || b.depth > 1)
            if (const auto byPath = *a.id.path <=> *b.id.path; byPath != 0)
                return byPath < 0;
        return a.id.place < b.id.place;
    });
    std::vector<PlacedID> kept;
    kept.reserve(found.size());
    const Found* last = nullptr;
    for (const Found& each : found) {
        const bool sameTop = last && last->top == each.top;
        const bool repeated =
            sameTop && last->depth == each.depth && (each.depth == 1 || *last->id.path == *each.id.path);
        const bool carried = sameTop && last->depth < each.depth
            && std::equal(last->id.path->begin(), last->id.path->end(), each.id.path->begin());
        if (repeated || carried)
            continue;
        kept.push_back(each.id);
        last = &each;
    }
    if (order == PlacedOrder::asGiven)
        std::sort(kept.begin(), kept.end(), [](const PlacedID& a, const PlacedID& b) { return a.place < b.place; });
    return kept;
}

} // namespace

std::vector<PlacedID> placesWithoutMovedDescendants(const Page& page, const QStringList& ids, PlacedOrder order)
{
    return keptPlaces(page.pathsTo(ids), order);
}

FoundIDs withoutMovedDescendantsInTreeOrder(const Page& page, const QSet<QString>& ids)
{
    // The set's ids in its order, the order `pathsTo` answers in; only the kept ones are copied.
    std::vector<const QString*> each;
    each.reserve(size_t(ids.size()));
    for (const QString& id : ids)
        each.push_back(&id);
    const std::vector<PlacedID> kept = keptPlaces(page.pathsTo(ids), PlacedOrder::tree);
    FoundIDs out;
    out.ids.reserve(qsizetype(kept.size()));
    out.paths.reserve(kept.size());
    for (const PlacedID& k : kept) {
        out.ids << *each[size_t(k.place)];
        out.paths.push_back(k.path);
    }
    return out;
}

QStringList withoutMovedDescendants(const Page& page, const QStringList& ids)
{
    const std::vector<PlacedID> kept = placesWithoutMovedDescendants(page, ids);
    // Every id kept, in the order given: the very list.
    if (kept.size() == size_t(ids.size()))
        return ids;
    QStringList out;
    out.reserve(qsizetype(kept.size()));
    for (const PlacedID& k : kept)
        out << ids[k.place];
    return out;
}

QSet<QString> selectAllIDs(const Page& page)
{
    // Gathered as the selection keeps them: a large page's ids go through no list first.
    QSet<QString> out;
    out.reserve(page.layers().size());
    for (const Layer& l : page.layers()) {
        if (l.isArtboard) {
            if (l.kind == LayerKind::group)
                for (const Layer& c : l.children)
                    out.insert(c.id);
        } else {
            out.insert(l.id);
        }
    }
    return out;
}

} // namespace ql
