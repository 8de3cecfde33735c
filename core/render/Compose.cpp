#include "core/render/Compose.h"

#include "core/Numbers.h"
#include "core/geom/PathBoolean.h"
#include "core/text/TextLayout.h"

#include <QCache>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace ql {

namespace {

constexpr double kMaxSkew = 85;

double safeTan(double degrees)
{
    return std::tan(qDegreesToRadians(clampFinite(degrees, -kMaxSkew, kMaxSkew, 0)));
}

QSizeF frameSize(const Layer& l)
{
    return {clampFinite(l.frame.width(), 0, kMaxCoordinate, 0), clampFinite(l.frame.height(), 0, kMaxCoordinate, 0)};
}

// ---- outline cache -------------------------------------------------------------------------

struct GeoKey {
    Signature sig;
    friend bool operator==(const GeoKey& a, const GeoKey& b) { return a.sig == b.sig; }
};
size_t qHash(const GeoKey& k, size_t seed = 0) { return size_t(k.sig.a ^ (k.sig.b * 1099511628211ULL)) ^ seed; }

std::mutex geoMutex;
QCache<GeoKey, std::optional<PathData>>& geoCache()
{
    // Cost is counted in path elements, so a few huge combined shapes cannot crowd the memory.
    static QCache<GeoKey, std::optional<PathData>> c(2'000'000);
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
            if (!c.closed && (i == 0 || i == n - 1))
                continue;
            const int prev = (i - 1 + n) % n, next = (i + 1) % n;
            if (n < 3 || c.nodes[size_t(i)].cubicIn || c.nodes[size_t(next)].cubicIn)
                continue;
            const QPointF a = c.nodes[size_t(i)].point;
            const QPointF p = c.nodes[size_t(prev)].point, q = c.nodes[size_t(next)].point;
            const double lp = length(p - a), lq = length(q - a);
            if (lp < 1e-9 || lq < 1e-9)
                continue;
            const QPointF u1 = (p - a) / lp, u2 = (q - a) / lq;
            const double cosT = std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0);
            const double theta = std::acos(cosT);
            if (theta < 1e-3 || theta > M_PI - 1e-3)
                continue;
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

PathData autoShapePath(const Layer& l)
{
    const QSizeF s = frameSize(l);
    const QPointF centre(s.width() / 2, s.height() / 2);
    const bool star = l.autoShape == AutoShapeKind::star;
    const int sides = std::clamp(l.sides, 3, 200);
    const double inner = clampFinite(l.innerRatio, 0.01, 1, 0.5);
    const int count = star ? sides * 2 : sides;
    PathData d;
    for (int i = 0; i < count; ++i) {
        const double a = -M_PI / 2 + 2 * M_PI * i / count;
        const double f = star && (i % 2 == 1) ? inner : 1.0;
        const QPointF p = centre + QPointF(std::cos(a) * s.width() / 2 * f, std::sin(a) * s.height() / 2 * f);
        if (i == 0)
            d.moveTo(p);
        else
            d.lineTo(p);
    }
    d.close();
    return d;
}

std::optional<PathData> computeOutline(const Layer& l);

// The area a member of a combined shape contributes, in its own coordinates.
PathData memberArea(const Layer& l)
{
    switch (l.kind) {
    case LayerKind::path:
    case LayerKind::shapeGroup:
        return Compose::resolvedPath(l).value_or(PathData());
    case LayerKind::group: {
        std::vector<std::pair<PathData, BooleanOp>> parts;
        for (const Layer& c : l.children)
            if (c.visible)
                parts.emplace_back(memberArea(c).transformed(Compose::transform(c)), BooleanOp::unite);
        return combinePaths(parts);
    }
    case LayerKind::text:
    case LayerKind::image:
        return PathData::rect(QRectF(QPointF(0, 0), frameSize(l)));
    }
    return {};
}

std::optional<PathData> computeOutline(const Layer& l)
{
    if (l.kind == LayerKind::shapeGroup) {
        std::vector<std::pair<PathData, BooleanOp>> operands;
        for (const Layer& c : l.children) {
            if (!c.visible)
                continue;
            operands.emplace_back(memberArea(c).transformed(Compose::transform(c)), c.booleanOp);
        }
        PathData joined = combinePaths(operands);
        const double r = finiteOr(l.cornerRadius, 0);
        if (r > 0)
            joined = roundCorners(joined, [r](int) { return r; }, l.cornerStyle);
        return joined;
    }
    if (l.autoShape != AutoShapeKind::none) {
        const double r = finiteOr(l.cornerRadius, 0);
        PathData d = autoShapePath(l);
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

std::vector<Border> enabledBorders(const Layer& l)
{
    std::vector<Border> out;
    for (const Border& b : l.borders)
        if (b.enabled && b.thickness > 0 && std::isfinite(b.thickness))
            out.push_back(b);
    return out;
}

struct Flattener {
    const QSet<QString>& adjusting;
    QTransform live;
    std::vector<Drawable>& out;

    void clipBounds(Drawable& d)
    {
        if (d.clip)
            d.bounds = d.bounds.intersected(d.clip->boundingRect());
    }

    // A blended layer is drawn alone and then blended as one picture: its own scope, or none
    // for the normal mode.
    std::shared_ptr<GroupScope> blendScope(const Layer& l, const std::shared_ptr<const GroupScope>& parent)
    {
        if (l.blendMode == BlendMode::normal)
            return nullptr;
        auto mine = std::make_shared<GroupScope>();
        mine->layerID = l.id;
        mine->blend = l.blendMode;
        mine->parent = parent;
        mine->depth = parent ? parent->depth + 1 : 1;
        return mine;
    }

    void emitShape(const Layer& l, const QTransform& full, const std::optional<QPainterPath>& clip,
                   const std::shared_ptr<const GroupScope>& parentScope)
    {
        std::optional<PathData> local = Compose::resolvedPath(l);
        if (!local)
            return;
        const std::shared_ptr<GroupScope> blended = blendScope(l, parentScope);
        const std::shared_ptr<const GroupScope> scope = blended ? blended : parentScope;
        Drawable d;
        d.role = Drawable::Role::shape;
        d.layer = l;
        d.transform = full;
        const QPainterPath own = local->toQPainterPath(
            l.kind == LayerKind::shapeGroup && l.windingRule == WindingRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
        d.path = full.map(own);
        d.localPath = std::move(local);
        d.clip = clip;
        d.borders = enabledBorders(l);
        d.opacity = clampFinite(l.opacity, 0, 1, 1);
        d.scope = scope;
        const double outset = styleOutset(l, d.borders) * stretch(full);
        d.bounds = d.path->boundingRect().adjusted(-outset, -outset, outset, outset);
        clipBounds(d);
        if (blended)
            blended->bounds = d.bounds;
        out.push_back(std::move(d));
    }

    void emitBox(const Layer& l, Drawable::Role role, const QTransform& full, const std::optional<QPainterPath>& clip,
                 const std::shared_ptr<const GroupScope>& parentScope)
    {
        const std::shared_ptr<GroupScope> blended = role == Drawable::Role::background ? nullptr : blendScope(l, parentScope);
        const std::shared_ptr<const GroupScope> scope = blended ? blended : parentScope;
        Drawable d;
        d.role = role;
        d.layer = l;
        d.transform = full;
        d.clip = clip;
        d.opacity = clampFinite(l.opacity, 0, 1, 1);
        d.scope = scope;
        const QRectF box(QPointF(0, 0), frameSize(l));
        QRectF local = box;
        if (role == Drawable::Role::text) {
            d.text = l.text;
            d.borders = enabledBorders(l);
            const auto layout = TextLayout::of(l.text, box.size());
            if (!layout->bounds.isNull())
                local = local.united(layout->bounds);
        } else if (role == Drawable::Role::image) {
            d.image = l.imageKey;
            d.borders = enabledBorders(l);
            if (l.warp) {
                QPolygonF quad;
                for (const QPointF& p : *l.warp)
                    quad << QPointF(finiteOr(p.x(), 0) * box.width(), finiteOr(p.y(), 0) * box.height());
                local = local.united(quad.boundingRect());
            }
        }
        const double outset = styleOutset(l, d.borders);
        d.bounds = full.mapRect(local.adjusted(-outset, -outset, outset, outset));
        clipBounds(d);
        if (blended)
            blended->bounds = d.bounds;
        out.push_back(std::move(d));
    }

    // The outline a mask lets through, in page coordinates.
    QPainterPath maskArea(const Layer& l, const QTransform& full)
    {
        PathData area = memberArea(l);
        return full.map(area.toQPainterPath());
    }

    void list(const LayerList& layers, const QTransform& parent, bool parentAdjusted, std::optional<QPainterPath> clip,
              const std::shared_ptr<const GroupScope>& scope)
    {
        const std::optional<QPainterPath> outer = clip; // what clips the list before any mask in it
        // The layers above alpha and luminance masks are composited through the masks' scopes.
        std::shared_ptr<const GroupScope> masked = scope;
        std::vector<std::pair<std::shared_ptr<GroupScope>, size_t>> softMasks; // with their first item
        for (const Layer& l : layers) {
            if (!l.visible)
                continue;
            const bool adjusted = parentAdjusted || (!adjusting.isEmpty() && adjusting.contains(l.id));
            QTransform full = Compose::transform(l) * parent;
            if (adjusted && !parentAdjusted)
                full = full * live;
            if (l.isMask && l.maskMode != MaskMode::outline) {
                auto mine = softMask(l, full, adjusted, masked);
                // Nothing shows outside what the mask draws.
                QPainterPath box;
                if (!mine->mask->bounds.isNull())
                    box.addRect(mine->mask->bounds);
                clip = clip ? clip->intersected(box) : box;
                softMasks.emplace_back(mine, out.size());
                masked = std::move(mine);
                continue;
            }
            layer(l, full, adjusted, l.ignoresMask ? outer : clip, l.ignoresMask ? scope : masked);
            if (l.isMask) {
                const QPainterPath m = maskArea(l, full);
                clip = clip ? clip->intersected(m) : m;
            }
        }
        for (auto& [mine, first] : softMasks) {
            QRectF b;
            for (size_t i = first; i < out.size(); ++i)
                if (within(out[i], mine.get()))
                    b = b.united(out[i].bounds);
            mine->bounds = b.intersected(mine->mask->bounds);
        }
    }

    static bool within(const Drawable& d, const GroupScope* scope)
    {
        for (const GroupScope* s = d.scope.get(); s; s = s->parent.get())
            if (s == scope)
                return true;
        return false;
    }

    // The scope of the layers above an alpha or luminance mask: the mask's own items are drawn
    // into a picture of their own, never where the mask lies.
    std::shared_ptr<GroupScope> softMask(const Layer& l, const QTransform& full, bool adjusted,
                                         const std::shared_ptr<const GroupScope>& parent)
    {
        auto picture = std::make_shared<MaskPicture>();
        picture->mode = l.maskMode;
        picture->items.reserve(size_t(l.subtreeCount()) + 1);
        Flattener inner{adjusting, live, picture->items};
        inner.layer(l, full, adjusted, std::nullopt, nullptr);
        picture->bounds = Compose::drawnBounds(picture->items);
        auto mine = std::make_shared<GroupScope>();
        mine->layerID = l.id;
        mine->parent = parent;
        mine->depth = parent ? parent->depth + 1 : 1;
        mine->mask = std::move(picture);
        return mine;
    }

    void layer(const Layer& l, const QTransform& full, bool adjusted, const std::optional<QPainterPath>& clip,
               const std::shared_ptr<const GroupScope>& scope)
    {
        switch (l.kind) {
        case LayerKind::group: {
            std::shared_ptr<const GroupScope> inner = scope;
            std::shared_ptr<GroupScope> mine;
            const double opacity = clampFinite(l.opacity, 0, 1, 1);
            std::vector<Shadow> shadows;
            for (const Shadow& s : l.shadows)
                if (s.enabled && !s.inner)
                    shadows.push_back(s);
            if (opacity < 1 || !shadows.empty() || l.blendMode != BlendMode::normal) {
                mine = std::make_shared<GroupScope>();
                mine->layerID = l.id;
                mine->opacity = opacity;
                mine->blend = l.blendMode;
                mine->shadows = shadows;
                mine->parent = scope;
                mine->depth = scope ? scope->depth + 1 : 1;
                inner = mine;
            }
            const size_t first = out.size();
            std::optional<QPainterPath> childClip = clip;
            if (l.isArtboard) {
                const bool hasFill = std::any_of(l.fills.begin(), l.fills.end(), [](const Fill& f) { return f.enabled; });
                if (l.artboardBackground || hasFill) {
                    emitBox(l, Drawable::Role::background, full, clip, inner);
                    Drawable& bg = out.back();
                    bg.path = full.map(PathData::rect(QRectF(QPointF(0, 0), frameSize(l))).toQPainterPath());
                    bg.localPath = PathData::rect(QRectF(QPointF(0, 0), frameSize(l)));
                    bg.unlisted = true;
                }
                QPainterPath box;
                box.addPolygon(full.map(QPolygonF(QRectF(QPointF(0, 0), frameSize(l)))));
                box.closeSubpath();
                childClip = clip ? clip->intersected(box) : box;
            }
            list(l.children, full, adjusted, childClip, inner);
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
            emitShape(l, full, clip, scope);
            break;
        case LayerKind::text:
            emitBox(l, Drawable::Role::text, full, clip, scope);
            break;
        case LayerKind::image:
            emitBox(l, Drawable::Role::image, full, clip, scope);
            break;
        }
    }
};

} // namespace

QTransform Compose::transform(const Layer& l)
{
    const QSizeF s = frameSize(l);
    const double x = clampFinite(l.frame.x(), -kMaxCoordinate, kMaxCoordinate, 0);
    const double y = clampFinite(l.frame.y(), -kMaxCoordinate, kMaxCoordinate, 0);
    const double cx = s.width() / 2, cy = s.height() / 2;
    const double rotation = finiteOr(l.rotation, 0);
    const bool plain = rotation == 0 && l.skewX == 0 && l.skewY == 0 && !l.flippedH && !l.flippedV;
    if (plain)
        return QTransform::fromTranslate(x, y);
    QTransform t = QTransform::fromTranslate(-cx, -cy);
    if (l.skewX != 0 || l.skewY != 0)
        t *= QTransform(1, safeTan(l.skewY), safeTan(l.skewX), 1, 0, 0);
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

std::optional<PathData> Compose::resolvedPath(const Layer& l)
{
    if (l.kind != LayerKind::path && l.kind != LayerKind::shapeGroup)
        return std::nullopt;
    if (l.kind == LayerKind::path && l.autoShape == AutoShapeKind::none && !hasAnyRadius(l))
        return l.path;
    const GeoKey key{geometrySignature(l)};
    {
        std::lock_guard lock(geoMutex);
        if (auto* hit = geoCache().object(key))
            return *hit;
    }
    std::optional<PathData> result = computeOutline(l);
    std::lock_guard lock(geoMutex);
    const qsizetype cost = result ? qsizetype(result->elements().size()) + 1 : 1;
    geoCache().insert(key, new std::optional<PathData>(result), cost);
    return result;
}

std::vector<Drawable> Compose::flatten(const LayerList& layers, const QTransform& base, const QSet<QString>& adjusting,
                                       const QTransform& live)
{
    std::vector<Drawable> out;
    // Enough room for every layer up front: drawables hold painter paths, whose moves may
    // throw, so a growing vector would copy them all.
    size_t count = 0;
    for (const Layer& l : layers)
        count += size_t(l.subtreeCount()) + (l.isArtboard ? 1 : 0);
    out.reserve(count);
    Flattener f{adjusting, live, out};
    f.list(layers, base, false, std::nullopt, nullptr);
    return out;
}

namespace {

// Walks the page as the flattener does, without drawing anything, to find where layers sit.
struct Placer {
    const QSet<QString>& ids;
    std::vector<Compose::Placement>& out;

    void list(const LayerList& layers, const QTransform& parent, std::optional<QPainterPath> clip, bool grouped)
    {
        const std::optional<QPainterPath> outer = clip;
        bool softMasked = false; // above an alpha or luminance mask: composited with it
        for (const Layer& l : layers) {
            if (!l.visible)
                continue;
            const QTransform full = Compose::transform(l) * parent;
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
                    childClip = own ? own->intersected(box) : box;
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
                Flattener{none, {}, items}.layer(l, full, false, std::nullopt, nullptr);
                QPainterPath box;
                if (const QRectF b = Compose::drawnBounds(items); !b.isNull())
                    box.addRect(b);
                clip = clip ? clip->intersected(box) : box;
                softMasked = true;
            } else if (l.isMask) {
                const QPainterPath m = full.map(memberArea(l).toQPainterPath());
                clip = clip ? clip->intersected(m) : m;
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
    Placer{ids, out}.list(layers, base, std::nullopt, false);
    return out;
}

std::vector<Drawable> Compose::flatten(const Placement& placement, const QTransform& live)
{
    std::vector<Drawable> out;
    out.reserve(size_t(placement.layer.subtreeCount()) + 1);
    const QSet<QString> ids{placement.layer.id};
    Flattener f{ids, live, out};
    f.list(LayerList{placement.layer}, placement.parent, false, placement.clip, nullptr);
    return out;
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
        QRectF r = d.path ? d.path->boundingRect()
                          : d.transform.mapRect(QRectF(QPointF(0, 0), frameSize(d.layer)));
        if (d.clip)
            r = r.intersected(d.clip->boundingRect());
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

QRectF Compose::reframed(const Layer& layer, const QRectF& localBounds)
{
    const QSizeF s = frameSize(layer);
    const QTransform t = transform(layer);
    const QTransform linear(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
    const QPointF c(s.width() / 2, s.height() / 2);
    const QPointF c2(localBounds.width() / 2, localBounds.height() / 2);
    const QPointF origin(finiteOr(layer.frame.x(), 0), finiteOr(layer.frame.y(), 0));
    const QPointF moved = origin + c - c2 + linear.map(localBounds.topLeft() + c2 - c);
    return {moved, localBounds.size()};
}

std::pair<double, double> Compose::skew(int edge, QPointF point, const Layer& layer)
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

void Compose::clearCache()
{
    std::lock_guard lock(geoMutex);
    geoCache().clear();
}

} // namespace ql
