#include "core/geom/Geometry.h"

#include "core/geom/PathBoolean.h"

#include <QMutex>
#include <cmath>
#include <unordered_map>

namespace ql {

QTransform layerTransform(const Layer& l)
{
    const double w = l.frame.width(), h = l.frame.height();
    QTransform t;
    t.translate(l.frame.x() + w / 2, l.frame.y() + h / 2);
    if (l.rotation != 0)
        t.rotate(l.rotation);
    if (l.skewX != 0 || l.skewY != 0)
        t.shear(std::tan(l.skewX * M_PI / 180.0), std::tan(l.skewY * M_PI / 180.0));
    if (l.flippedH || l.flippedV)
        t.scale(l.flippedH ? -1 : 1, l.flippedV ? -1 : 1);
    t.translate(-w / 2, -h / 2);
    return t;
}

namespace {

struct SignatureHash {
    size_t operator()(const Signature& s) const { return size_t(s.a ^ (s.b * 0x9e3779b97f4a7c15ULL)); }
};

// Container bounds by content signature. Shared by every page and thread; bounded in size.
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
    return QRectF(0, 0, l.frame.width(), l.frame.height());
}

QRectF childrenBounds(const LayerList& children)
{
    QRectF out;
    std::optional<QRectF> mask;
    for (const Layer& c : children) {
        QRectF b = layerTransform(c).mapRect(localBounds(c));
        if (c.isMask) {
            mask = b;
        } else if (mask) {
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

QRectF localBounds(const Layer& l)
{
    switch (l.kind) {
    case LayerKind::path: {
        const QRectF b = l.path.bounds();
        return l.path.isEmpty() ? frameBox(l) : b;
    }
    case LayerKind::group:
    case LayerKind::shapeGroup: {
        if (l.isArtboard || l.children.empty())
            return frameBox(l);
        const Signature sig = l.signature();
        if (const auto cached = boundsCache().find(sig))
            return *cached;
        QRectF b = childrenBounds(l.children);
        if (b.isNull())
            b = frameBox(l);
        boundsCache().store(sig, b);
        return b;
    }
    case LayerKind::text:
    case LayerKind::image:
        break;
    }
    return frameBox(l);
}

std::optional<PathData> resolvedPath(const Layer& l)
{
    switch (l.kind) {
    case LayerKind::path:
        return l.path;
    case LayerKind::shapeGroup: {
        std::vector<std::pair<PathData, BooleanOp>> operands;
        for (const Layer& c : l.children) {
            if (!c.visible)
                continue;
            if (auto p = resolvedPath(c))
                operands.emplace_back(p->transformed(layerTransform(c)), operands.empty() ? BooleanOp::none : c.booleanOp);
        }
        return combinePaths(operands);
    }
    case LayerKind::text:
    case LayerKind::image:
        return PathData::rect(frameBox(l));
    case LayerKind::group:
        break;
    }
    return std::nullopt;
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
    const Layer* l = page_.layer(id);
    if (!l)
        return std::nullopt;
    const QTransform t = layerTransform(*l) * containerTransform(page_.ancestors(id));
    return t.mapRect(localBounds(*l));
}

std::optional<QPointF> PageGeometry::absoluteOrigin(const QString& id) const
{
    const Layer* l = page_.layer(id);
    if (!l)
        return std::nullopt;
    return containerTransform(page_.ancestors(id)).map(l->frame.topLeft());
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
        const QRectF b = layerTransform(l).mapRect(localBounds(l));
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

QStringList withoutMovedDescendants(const Page& page, const QStringList& ids)
{
    QSet<QString> set(ids.begin(), ids.end());
    QStringList out;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (seen.contains(id) || !page.contains(id))
            continue;
        seen.insert(id);
        bool carried = false;
        for (const QString& a : page.ancestors(id))
            if (set.contains(a)) {
                carried = true;
                break;
            }
        if (!carried)
            out << id;
    }
    return out;
}

QStringList selectAllIDs(const Page& page)
{
    QStringList out;
    for (const Layer& l : page.layers()) {
        if (l.isArtboard) {
            if (l.kind == LayerKind::group)
                for (const Layer& c : l.children)
                    out << c.id;
        } else {
            out << l.id;
        }
    }
    return out;
}

} // namespace ql
