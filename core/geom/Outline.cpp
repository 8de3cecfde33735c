#include "core/geom/Outline.h"

#include "core/Numbers.h"
#include "core/geom/Geometry.h"
#include "core/geom/PathBoolean.h"

#include <QCache>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

namespace ql {

int clampedSides(int sides)
{
    return std::clamp(sides, kMinAutoShapeSides, kMaxAutoShapeSides);
}

double clampedInnerRatio(double ratio)
{
    return clampFinite(ratio, 0.01, 1, 0.5);
}

PathData autoShapeOutline(AutoShapeKind kind, const QSizeF& size, int sides, double innerRatio)
{
    PathData d;
    if (kind == AutoShapeKind::none)
        return d;
    const QPointF centre(size.width() / 2, size.height() / 2);
    const bool star = kind == AutoShapeKind::star;
    const int n = clampedSides(sides);
    const double inner = clampedInnerRatio(innerRatio);
    const int count = star ? n * 2 : n;
    for (int i = 0; i < count; ++i) {
        const double a = -M_PI / 2 + 2 * M_PI * i / count;
        const double f = star && (i % 2 == 1) ? inner : 1.0;
        const QPointF p = centre + QPointF(std::cos(a) * size.width() / 2 * f, std::sin(a) * size.height() / 2 * f);
        if (i == 0)
            d.moveTo(p);
        else
            d.lineTo(p);
    }
    d.close();
    return d;
}

namespace {

// ---- outline cache -------------------------------------------------------------------------

struct GeoKey {
    Signature sig;
    friend bool operator==(const GeoKey& a, const GeoKey& b) { return a.sig == b.sig; }
};
size_t qHash(const GeoKey& k, size_t seed = 0) { return size_t(k.sig.a ^ (k.sig.b * 1099511628211ULL)) ^ seed; }

// An outline with its box, so that bounds under translation and scale cost nothing.
struct CachedOutline {
    std::shared_ptr<const PathData> path; // null when the layer has no outline
    QRectF box; // of the path when there is one and it is not empty
};

std::mutex geoMutex;
QCache<GeoKey, CachedOutline>& geoCache()
{
    // Cost is counted in path elements, so a few huge combined shapes cannot crowd the memory.
    static QCache<GeoKey, CachedOutline> c(2'000'000);
    return c;
}

// Everything an outline depends on (not the position, which the transform carries).
Signature geometrySignature(const Layer& l)
{
    Hasher h;
    h.add(l.kind);
    h.add(frameSize(l).width());
    h.add(frameSize(l).height());
    h.add(l.autoShape);
    if (l.kind == LayerKind::shapeGroup) {
        h.add(l.children.signature());
        h.add(l.windingRule);
    } else {
        h.add(l.path);
        h.add(l.closed);
        h.add(l.sides);
        h.add(l.innerRatio);
    }
    h.add(l.cornerRadius);
    h.add(l.cornerStyle);
    h.add(l.pointRadii);
    return h.finish();
}

// ---- corner rounding -----------------------------------------------------------------------

struct Node {
    QPointF point;
    bool cubicIn = false; // the segment arriving at this anchor is a curve
    QPointF c1, c2;       // its control points
};

struct Contour {
    std::vector<Node> nodes; // node 0's incoming segment is the closing one (closed contours)
    bool closed = false;
};

std::vector<Contour> contoursOf(const PathData& path)
{
    std::vector<Contour> out;
    Contour cur;
    bool open = false;
    auto finish = [&](bool closed) {
        if (!open)
            return;
        cur.closed = closed;
        if (closed && cur.nodes.size() > 1) {
            const Node& last = cur.nodes.back();
            // A contour drawn back onto its start: the last node is the first anchor again.
            if (last.point == cur.nodes.front().point) {
                cur.nodes.front().cubicIn = last.cubicIn;
                cur.nodes.front().c1 = last.c1;
                cur.nodes.front().c2 = last.c2;
                cur.nodes.pop_back();
            }
        }
        out.push_back(cur);
        cur = Contour();
        open = false;
    };
    for (const PathElement& e : path.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            finish(false);
            cur.nodes.push_back(Node{e.p[0], false, {}, {}});
            open = true;
            break;
        case PathElement::Type::line:
            if (!open) {
                cur.nodes.push_back(Node{QPointF(), false, {}, {}});
                open = true;
            }
            cur.nodes.push_back(Node{e.p[0], false, {}, {}});
            break;
        case PathElement::Type::cubic:
            if (!open) {
                cur.nodes.push_back(Node{QPointF(), false, {}, {}});
                open = true;
            }
            cur.nodes.push_back({e.p[2], true, e.p[0], e.p[1]});
            break;
        case PathElement::Type::close:
            finish(true);
            break;
        }
    }
    finish(false);
    return out;
}

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

// The corner at node i between two straight segments, when it can be rounded: its point, the
// unit directions to its neighbours, their distances and the angle between the segments.
// Corners next to curves, the ends of open contours and straight or folded-back joins cannot.
struct Corner {
    QPointF a, u1, u2;
    double lp = 0, lq = 0, theta = 0;
};

std::optional<Corner> cornerAt(const Contour& c, int i)
{
    const int n = int(c.nodes.size());
    if (!c.closed && (i == 0 || i == n - 1))
        return std::nullopt;
    const int prev = (i - 1 + n) % n, next = (i + 1) % n;
    if (n < 3 || c.nodes[size_t(i)].cubicIn || c.nodes[size_t(next)].cubicIn)
        return std::nullopt;
    Corner k;
    k.a = c.nodes[size_t(i)].point;
    const QPointF p = c.nodes[size_t(prev)].point, q = c.nodes[size_t(next)].point;
    k.lp = length(p - k.a);
    k.lq = length(q - k.a);
    if (k.lp < 1e-9 || k.lq < 1e-9)
        return std::nullopt;
    k.u1 = (p - k.a) / k.lp;
    k.u2 = (q - k.a) / k.lq;
    const double cosT = std::clamp(k.u1.x() * k.u2.x() + k.u1.y() * k.u2.y(), -1.0, 1.0);
    k.theta = std::acos(cosT);
    if (k.theta < 1e-3 || k.theta > M_PI - 1e-3)
        return std::nullopt;
    return k;
}

// Replaces sharp corners between straight segments by arcs (or smooth blends) of the given
// radii. Corners next to curves and the ends of open contours stay sharp.
PathData roundCorners(const PathData& path, const std::function<double(int)>& radiusAt, CornerStyle style)
{
    PathData out;
    int anchorBase = 0;
    for (const Contour& c : contoursOf(path)) {
        const int n = int(c.nodes.size());
        struct Round {
            bool on = false;
            QPointF s, c1, c2, e;
        };
        std::vector<Round> rounds(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double r = radiusAt(anchorBase + i);
            if (!(r > 0) || !std::isfinite(r))
                continue;
            const std::optional<Corner> corner = cornerAt(c, i);
            if (!corner)
                continue;
            const QPointF a = corner->a, u1 = corner->u1, u2 = corner->u2;
            const double lp = corner->lp, lq = corner->lq, theta = corner->theta;
            const double limit = std::min(lp, lq) / 2;
            double d = std::min(r / std::tan(theta / 2), limit);
            const double reff = d * std::tan(theta / 2);
            Round& rd = rounds[size_t(i)];
            rd.on = true;
            if (style == CornerStyle::smooth) {
                // A longer, gentler blend into the straight edges.
                const double ds = std::min(d * 1.5, limit);
                const double k = d * 0.45;
                rd.s = a + u1 * ds;
                rd.e = a + u2 * ds;
                rd.c1 = a + u1 * k;
                rd.c2 = a + u2 * k;
            } else {
                const double phi = M_PI - theta;
                const double h = 4.0 / 3.0 * std::tan(phi / 4) * reff;
                rd.s = a + u1 * d;
                rd.e = a + u2 * d;
                rd.c1 = rd.s - u1 * h;
                rd.c2 = rd.e - u2 * h;
            }
        }
        auto arrive = [&](int i) {
            const Node& node = c.nodes[size_t(i)];
            const Round& rd = rounds[size_t(i)];
            if (node.cubicIn)
                out.cubicTo(node.c1, node.c2, node.point);
            else
                out.lineTo(rd.on ? rd.s : node.point);
            if (rd.on)
                out.cubicTo(rd.c1, rd.c2, rd.e);
        };
        if (n == 0)
            continue;
        out.moveTo(rounds[0].on ? rounds[0].e : c.nodes[0].point);
        for (int i = 1; i < n; ++i)
            arrive(i);
        if (c.closed) {
            if (rounds[0].on || c.nodes[0].cubicIn)
                arrive(0);
            out.close();
        }
        anchorBase += n;
    }
    return out;
}

} // namespace

int roundableCorners(const PathData& path)
{
    int count = 0;
    for (const Contour& c : contoursOf(path))
        for (int i = 0; i < int(c.nodes.size()); ++i)
            if (cornerAt(c, i))
                ++count;
    return count;
}

PathData roundedCorners(const PathData& path, double radius, CornerStyle style)
{
    return roundCorners(path, [radius](int) { return radius; }, style);
}

PathData areaOf(const Layer& l)
{
    switch (l.kind) {
    case LayerKind::path:
    case LayerKind::shapeGroup:
        return resolvedPath(l).value_or(PathData());
    case LayerKind::group: {
        std::vector<std::pair<PathData, BooleanOp>> parts;
        for (const Layer& c : l.children)
            if (c.visible)
                parts.emplace_back(areaOf(c).transformed(layerTransform(c)), BooleanOp::unite);
        return combinePaths(parts);
    }
    case LayerKind::text:
    case LayerKind::image:
        return PathData::rect(QRectF(QPointF(0, 0), frameSize(l)));
    }
    return {};
}

namespace {

std::optional<PathData> computeOutline(const Layer& l)
{
    if (l.kind == LayerKind::shapeGroup) {
        std::vector<std::pair<PathData, BooleanOp>> operands;
        for (const Layer& c : l.children) {
            if (!c.visible)
                continue;
            operands.emplace_back(areaOf(c).transformed(layerTransform(c)), c.booleanOp);
        }
        PathData joined = combinePaths(operands);
        const double r = finiteOr(l.cornerRadius, 0);
        if (r > 0)
            joined = roundCorners(joined, [r](int) { return r; }, l.cornerStyle);
        return joined;
    }
    if (l.autoShape != AutoShapeKind::none) {
        const double r = finiteOr(l.cornerRadius, 0);
        PathData d = autoShapeOutline(l.autoShape, frameSize(l), l.sides, l.innerRatio);
        return r > 0 ? roundCorners(d, [r](int) { return r; }, l.cornerStyle) : d;
    }
    return roundCorners(l.path, [&l](int i) { return l.radiusAt(i); }, l.cornerStyle);
}

bool hasAnyRadius(const Layer& l)
{
    if (l.cornerRadius > 0)
        return true;
    return std::any_of(l.pointRadii.begin(), l.pointRadii.end(), [](double r) { return r > 0; });
}

} // namespace

namespace {

// Whether the outline is the layer's path as stored (no radii, no auto shape to build).
bool isOwnPath(const Layer& l)
{
    return l.kind == LayerKind::path && l.autoShape == AutoShapeKind::none && !hasAnyRadius(l);
}

// Hands the cached outline of a layer whose outline is built (see isOwnPath) to `use`, under
// the cache's lock when it was cached already; builds and caches it otherwise.
template <typename Use> auto withBuiltOutline(const Layer& l, const Use& use)
{
    const GeoKey key{geometrySignature(l)};
    {
        std::lock_guard lock(geoMutex);
        if (const CachedOutline* hit = geoCache().object(key))
            return use(*hit);
    }
    auto built = std::make_unique<CachedOutline>();
    if (std::optional<PathData> computed = computeOutline(l))
        built->path = std::make_shared<const PathData>(std::move(*computed));
    if (built->path && !built->path->isEmpty())
        built->box = built->path->bounds();
    auto result = use(*built);
    std::lock_guard lock(geoMutex);
    const qsizetype cost = built->path ? qsizetype(built->path->elements().size()) + 1 : 1;
    geoCache().insert(key, built.release(), cost);
    return result;
}

} // namespace

std::optional<PathData> resolvedPath(const Layer& l)
{
    if (l.kind != LayerKind::path && l.kind != LayerKind::shapeGroup)
        return std::nullopt;
    if (isOwnPath(l))
        return l.path;
    return withBuiltOutline(l, [](const CachedOutline& o) { return o.path ? std::optional<PathData>(*o.path) : std::nullopt; });
}

bool drawsOwnPath(const Layer& layer)
{
    return isOwnPath(layer);
}

std::shared_ptr<const PathData> sharedResolvedPath(const std::shared_ptr<const Layer>& layer)
{
    if (!layer)
        return nullptr;
    const Layer& l = *layer;
    if (l.kind != LayerKind::path && l.kind != LayerKind::shapeGroup)
        return nullptr;
    if (isOwnPath(l))
        return std::shared_ptr<const PathData>(layer, &l.path);
    return withBuiltOutline(l, [](const CachedOutline& o) { return o.path; });
}

std::optional<QRectF> resolvedBounds(const Layer& l, const QTransform& map)
{
    if (l.kind != LayerKind::path && l.kind != LayerKind::shapeGroup)
        return std::nullopt;
    // Translation and scale keep a box exact; anything else maps the outline itself.
    const bool boxKeeps = map.type() <= QTransform::TxScale;
    if (isOwnPath(l)) {
        if (l.path.isEmpty())
            return std::nullopt;
        return boxKeeps ? map.mapRect(l.path.bounds()) : l.path.bounds(map);
    }
    return withBuiltOutline(l, [&](const CachedOutline& o) -> std::optional<QRectF> {
        if (!o.path || o.path->isEmpty())
            return std::nullopt;
        return boxKeeps ? map.mapRect(o.box) : o.path->bounds(map);
    });
}

void clearOutlineCache()
{
    std::lock_guard lock(geoMutex);
    geoCache().clear();
}

} // namespace ql
