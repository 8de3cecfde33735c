// Clip paths: a <clipPath> becomes one outline, the union of its children's areas, each read
// with its own clip rule and clipped by its own clip path, and cut by the clip path's own clip.
// The outline is a mask layer under what it clips, with no paint of its own.

#include "core/svg/SvgConverter.h"

#include "core/geom/Geometry.h"
#include "core/geom/PathBoolean.h"
#include "core/geom/Geometry.h"
#include "core/text/TextLayout.h"

#include <QFontMetricsF>
#include <QImage>

#include <QPolygonF>

namespace ql::svgimport {

namespace {

// Clip paths that clip themselves nest no deeper than this; deeper links are ignored.
constexpr int kMaxClipNesting = 16;
// Above this many flattened edges the crossing test gives up and the outline is untangled by Qt.
constexpr qint64 kMaxEdgePairs = 4'000'000;

double cross(QPointF a, QPointF b, QPointF p)
{
    return (b.x() - a.x()) * (p.y() - a.y()) - (p.x() - a.x()) * (b.y() - a.y());
}

// The contours of an outline, each one closed (a clip fills what an open contour encloses).
std::vector<PathData> contoursOf(const PathData& path)
{
    std::vector<PathData> out;
    PathData current;
    QPointF start;
    auto finish = [&] {
        if (current.elements().size() > 1) {
            current.close();
            out.push_back(std::move(current));
        }
        current = PathData();
    };
    for (const PathElement& e : path.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            finish();
            start = e.p[0];
            current.moveTo(start);
            break;
        case PathElement::Type::line:
        case PathElement::Type::cubic:
            if (current.isEmpty())
                current.moveTo(start);
            current.elements().push_back(e);
            break;
        case PathElement::Type::close:
            finish();
            break;
        }
    }
    finish();
    return out;
}

// The contour run backwards; curves keep their control points.
PathData reversedContour(const PathData& contour)
{
    std::vector<QPointF> ends;
    std::vector<const PathElement*> segments;
    for (const PathElement& e : contour.elements()) {
        if (e.type == PathElement::Type::move) {
            ends.push_back(e.p[0]);
        } else if (e.type != PathElement::Type::close) {
            segments.push_back(&e);
            ends.push_back(e.end());
        }
    }
    PathData out;
    if (ends.empty())
        return out;
    out.moveTo(ends.back());
    for (size_t k = segments.size(); k > 0; --k) {
        const PathElement& s = *segments[k - 1];
        if (s.type == PathElement::Type::cubic)
            out.cubicTo(s.p[1], s.p[0], ends[k - 1]);
        else
            out.lineTo(ends[k - 1]);
    }
    out.close();
    return out;
}

QPolygonF polygonOf(const PathData& contour)
{
    const QList<QPolygonF> polys = contour.toQPainterPath().toSubpathPolygons();
    QPolygonF poly = polys.isEmpty() ? QPolygonF() : polys.front();
    if (poly.size() > 1 && poly.front() == poly.back())
        poly.removeLast();
    return poly;
}

int windingAt(const QPolygonF& poly, QPointF p)
{
    int w = 0;
    const qsizetype n = poly.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF a = poly[i], b = poly[(i + 1) % n];
        if (a.y() <= p.y()) {
            if (b.y() > p.y() && cross(a, b, p) > 0)
                ++w;
        } else if (b.y() <= p.y() && cross(a, b, p) < 0) {
            --w;
        }
    }
    return w;
}

bool segmentsTouch(QPointF a, QPointF b, QPointF c, QPointF d)
{
    const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    auto onSegment = [](QPointF p, QPointF q, QPointF r) {
        return std::min(p.x(), q.x()) <= r.x() && r.x() <= std::max(p.x(), q.x()) && std::min(p.y(), q.y()) <= r.y()
            && r.y() <= std::max(p.y(), q.y());
    };
    return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) || (d3 == 0 && onSegment(a, b, c))
        || (d4 == 0 && onSegment(a, b, d));
}

// Whether any edges of the contours cross or touch, apart from neighbours within a contour.
// Unsure answers (too many edges) count as crossing.
bool edgesCross(const std::vector<QPolygonF>& polys)
{
    struct Edge {
        QPointF a, b;
        double minX, maxX;
        int poly, index, count;
    };
    std::vector<Edge> edges;
    for (size_t p = 0; p < polys.size(); ++p) {
        const qsizetype n = polys[p].size();
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF a = polys[p][i], b = polys[p][(i + 1) % n];
            edges.push_back({a, b, std::min(a.x(), b.x()), std::max(a.x(), b.x()), int(p), int(i), int(n)});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.minX < r.minX; });
    qint64 pairs = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        const Edge& e = edges[i];
        for (size_t j = i + 1; j < edges.size() && edges[j].minX <= e.maxX; ++j) {
            if (++pairs > kMaxEdgePairs)
                return true;
            const Edge& f = edges[j];
            if (e.poly == f.poly) {
                const int gap = std::abs(e.index - f.index);
                if (gap == 1 || gap == e.count - 1)
                    continue;
            }
            if (std::max(e.a.y(), e.b.y()) < std::min(f.a.y(), f.b.y())
                || std::max(f.a.y(), f.b.y()) < std::min(e.a.y(), e.b.y()))
                continue;
            if (segmentsTouch(e.a, e.b, f.a, f.b))
                return true;
        }
    }
    return false;
}

// Contours that do not cross, each kept where the fill changes across it and turned so the
// filled side lies on its left: the non-zero rule then fills exactly the area.
PathData orientedContours(const std::vector<PathData>& contours, const std::vector<QPolygonF>& polys, bool evenOdd)
{
    auto filled = [&](QPointF p) {
        int w = 0;
        for (const QPolygonF& poly : polys)
            w += windingAt(poly, p);
        return evenOdd ? (w % 2) != 0 : w != 0;
    };
    PathData out;
    for (size_t i = 0; i < contours.size(); ++i) {
        const QPolygonF& poly = polys[i];
        if (poly.size() < 3)
            continue;
        // Sample both sides of the longest edge, just off its middle.
        double longest = 0;
        QPointF a, b;
        for (qsizetype k = 0; k < poly.size(); ++k) {
            const QPointF p = poly[k], q = poly[(k + 1) % poly.size()];
            const double len = std::hypot(q.x() - p.x(), q.y() - p.y());
            if (len > longest) {
                longest = len;
                a = p;
                b = q;
            }
        }
        if (!(longest > 0))
            continue;
        const QPointF mid = (a + b) / 2;
        const QPointF left = QPointF(-(b.y() - a.y()), b.x() - a.x()) / longest * (longest * 1e-4);
        const bool leftFilled = filled(mid + left), rightFilled = filled(mid - left);
        if (leftFilled == rightFilled)
            continue;
        const PathData kept = leftFilled ? contours[i] : reversedContour(contours[i]);
        out.elements().insert(out.elements().end(), kept.elements().begin(), kept.elements().end());
    }
    return out;
}

// The area an outline fills under a fill rule, as contours that the non-zero rule fills the
// same way and booleans can take. Tangled outlines are untangled by Qt, which flattens curves.
PathData nonZeroArea(const PathData& path, bool evenOdd)
{
    if (path.isEmpty() || !path.isFinite())
        return {};
    std::vector<PathData> contours = contoursOf(path);
    std::vector<QPolygonF> polys;
    for (const PathData& c : contours)
        polys.push_back(polygonOf(c));
    if (!edgesCross(polys))
        return orientedContours(contours, polys, evenOdd);
    QPainterPath tangled = path.toQPainterPath(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    const QPainterPath simple = tangled.simplified();
    contours = contoursOf(PathData::fromQPainterPath(simple));
    polys.clear();
    for (const PathData& c : contours)
        polys.push_back(polygonOf(c));
    return orientedContours(contours, polys, simple.fillRule() == Qt::OddEvenFill);
}

bool nearlyContains(const QRectF& outer, const QRectF& inner)
{
    const double tolerance = 1e-3 * std::max({outer.width(), outer.height(), 1.0});
    return inner.left() >= outer.left() - tolerance && inner.top() >= outer.top() - tolerance
        && inner.right() <= outer.right() + tolerance && inner.bottom() <= outer.bottom() + tolerance;
}

void append(PathData& to, const PathData& more)
{
    to.elements().insert(to.elements().end(), more.elements().begin(), more.elements().end());
}

// The union of two areas in non-zero form. Where the boolean fails (lib2geom gives up on some
// degenerate input and keeps the first operand), both sets of contours together are the union.
PathData uniteAreas(const PathData& a, const PathData& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const QRectF ba = a.bounds(), bb = b.bounds();
    PathData both = a;
    append(both, b);
    if (!ba.intersects(bb))
        return both;
    PathData joined = pathBoolean(a, b, PathOp::unite);
    const QRectF all = ba.united(bb);
    if (joined.isEmpty() || !nearlyContains(joined.bounds(), all) || !nearlyContains(all, joined.bounds()))
        return both;
    return joined;
}

PathData intersectAreas(const PathData& a, const PathData& b)
{
    if (a.isEmpty() || b.isEmpty())
        return {};
    const QRectF common = a.bounds().intersected(b.bounds());
    if (common.isEmpty() && !(a.bounds().intersects(b.bounds())))
        return {};
    PathData cut = pathBoolean(a, b, PathOp::intersect);
    if (cut.isEmpty() || nearlyContains(common, cut.bounds()))
        return cut;
    // The boolean failed: let Qt cut the flattened outlines.
    const QPainterPath q = a.toQPainterPath().intersected(b.toQPainterPath());
    return nonZeroArea(PathData::fromQPainterPath(q), q.fillRule() == Qt::OddEvenFill);
}

// The outlines of a converted text (one text layer or a group of them), in the coordinates the
// text was laid out in, as an area that fills under the non-zero rule; none when glyph outlines
// are not available. The clip rule holds within each run of text: runs that overlap add up.
std::optional<PathData> glyphArea(const Layer& layer, const QTransform& parent, const FontService& fonts, bool evenOdd)
{
    const QTransform full = layerTransform(layer) * parent;
    if (layer.isContainer()) {
        PathData all;
        for (const Layer& child : layer.children) {
            auto area = glyphArea(child, full, fonts, evenOdd);
            if (!area)
                return std::nullopt;
            append(all, *area);
        }
        return all;
    }
    if (layer.kind != LayerKind::text)
        return PathData();
    if (!fonts.canLayOut())
        return std::nullopt;
    // The glyphs exactly as the renderer lays the text out.
    const auto layout = TextLayout::of(layer.text, layer.frame.size());
    return nonZeroArea(PathData::fromQPainterPath(layout->glyphs).transformed(full), evenOdd);
}

// The bounding box of an element's layers in its user space (`toUser` maps page coordinates
// there); text measures by its glyphs, as the renderer draws them.
std::optional<QRectF> userBox(const Layer& layer, const QTransform& parent, const QTransform& toUser,
                              const FontService& fonts)
{
    const QTransform full = layerTransform(layer) * parent;
    if (layer.isContainer()) {
        std::optional<QRectF> box;
        for (const Layer& child : layer.children) {
            if (child.isMask)
                continue;
            if (auto b = userBox(child, full, toUser, fonts))
                box = box ? unionOf(*box, *b) : *b;
        }
        return box;
    }
    if (layer.kind == LayerKind::path)
        return layer.path.transformed(full * toUser).bounds();
    QRectF local(QPointF(0, 0), layer.frame.size());
    if (layer.kind == LayerKind::text && fonts.canLayOut()) {
        // Each line's advance by the font's ascent and descent, measured at 72 dpi like the layout.
        static const QImage device = [] {
            QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
            img.setDotsPerMeterX(2835);
            img.setDotsPerMeterY(2835);
            return img;
        }();
        const auto layout = TextLayout::of(layer.text, layer.frame.size());
        const QFontMetricsF metrics(layout->font, &device);
        std::optional<QRectF> cells;
        for (const TextLayout::Line& line : layout->lines) {
            const QRectF cell(line.baseline.x(), line.baseline.y() - metrics.ascent(), line.width,
                              metrics.ascent() + metrics.descent());
            cells = cells ? unionOf(*cells, cell) : cell;
        }
        if (cells)
            local = *cells;
    }
    return (full * toUser).map(PathData::rect(local).toQPainterPath()).boundingRect();
}

} // namespace

std::optional<Layer> Converter::clipWithPath(Layer layer, const QString& id, const Context& ctx)
{
    const Element* source = tree_.byId.value(id);
    if (!source || source->name != u"clipPath")
        return layer; // a reference to no clip path is ignored
    bool invertible = false;
    const QTransform toUser = ctx.ctm.inverted(&invertible);
    const QRectF box = invertible ? userBox(layer, QTransform(), toUser, fonts_).value_or(QRectF()) : QRectF();
    auto area = clipPathArea(id, ctx, box);
    if (!area)
        return layer;
    const PathData absolute = area->transformed(ctx.ctm);
    if (absolute.isEmpty() || !absolute.isFinite())
        return std::nullopt; // the clip lets nothing through
    const QRectF bounds = absolute.bounds();
    if (!withinRange(bounds)) {
        note(QStringLiteral("Shapes with coordinates out of range were left out"));
        return std::nullopt;
    }
    Layer mask = newLayer(LayerKind::path);
    mask.name = nameOf(*source).isEmpty() ? id : nameOf(*source);
    mask.isMask = true;
    mask.frame = bounds;
    mask.path = absolute.transformed(QTransform::fromTranslate(-bounds.x(), -bounds.y()));
    mask.closed = true;
    if (layer.kind == LayerKind::group && !layer.isArtboard && !layer.containsClippingMask()) {
        insertFirst(layer, std::move(mask));
        return layer;
    }
    return makeGroup({std::move(mask), std::move(layer)}, QString());
}

std::vector<Layer> Converter::clipRoot(std::vector<Layer> layers, const QString& id, const Context& ctx)
{
    if (layers.empty())
        return layers;
    auto group = makeGroup(std::move(layers), QString());
    if (!group)
        return {};
    auto clippedGroup = clipWithPath(std::move(*group), id, ctx);
    if (!clippedGroup)
        return {};
    return {std::move(*clippedGroup)};
}

std::optional<PathData> Converter::clipPathArea(const QString& id, const Context& ctx, const QRectF& box)
{
    const Element* source = tree_.byId.value(id);
    if (!source || source->name != u"clipPath")
        return std::nullopt;
    if (active_.contains(source)) {
        clipIgnoredLink_ = true;
        return std::nullopt; // a clip path that takes part in its own outline: the link is ignored
    }
    if (clipNesting_ >= kMaxClipNesting) {
        clipIgnoredLink_ = true;
        note(QStringLiteral("Clipping paths nested more than %1 deep were simplified").arg(kMaxClipNesting));
        return std::nullopt;
    }
    // Many elements often share one clip path: its outline is worked out once per viewport,
    // unless it depends on the element's box or on where its reading began.
    const QString key = QStringLiteral("%1 %2 %3")
                            .arg(quintptr(source))
                            .arg(ctx.lengths.viewport.width())
                            .arg(ctx.lengths.viewport.height());
    if (const auto hit = clipAreas_.constFind(key); hit != clipAreas_.constEnd())
        return *hit;
    const bool outerUsedBox = clipUsedBox_, outerIgnoredLink = clipIgnoredLink_;
    clipUsedBox_ = clipIgnoredLink_ = false;
    std::optional<PathData> area = clipPathAreaOf(*source, ctx, box);
    if (!clipUsedBox_ && !clipIgnoredLink_ && !stopped_) {
        if (clipAreas_.size() >= 256)
            clipAreas_.clear();
        clipAreas_.insert(key, area);
    }
    clipUsedBox_ |= outerUsedBox;
    clipIgnoredLink_ |= outerIgnoredLink;
    return area;
}

std::optional<PathData> Converter::clipPathAreaOf(const Element& clipPath, const Context& ctx, const QRectF& box)
{
    const Element* source = &clipPath;

    Context clipCtx;
    clipCtx.style = inheritedStyle(*source);
    clipCtx.lengths = ctx.lengths;
    clipCtx.depth = ctx.depth;
    clipCtx.useDepth = ctx.useDepth;
    clipCtx.clipMode = true;
    Local sourceLocal;
    clipCtx = derive(*source, clipCtx, sourceLocal); // the clip path's own transform, in the user space
    if (source->attribute(QStringLiteral("clipPathUnits")).trimmed() == u"objectBoundingBox") {
        clipUsedBox_ = true;
        if (!(box.width() > 0) || !(box.height() > 0))
            return PathData(); // no box to measure against: nothing shows
        clipCtx.ctm = QTransform(box.width(), 0, 0, box.height(), box.x(), box.y()) * clipCtx.ctm;
        clipCtx.lengths.viewport = QSizeF(1, 1);
    }

    active_.insert(source);
    ++clipNesting_;
    PathData area;
    for (const auto& child : source->children) {
        if (child->isText())
            continue;
        if (!spend())
            break;
        if (auto part = clipChildArea(*child, clipCtx))
            area = uniteAreas(area, *part);
    }
    if (!sourceLocal.clipPath.isEmpty() && !area.isEmpty()) {
        if (auto outer = clipPathArea(sourceLocal.clipPath, ctx, box))
            area = intersectAreas(area, *outer);
    }
    --clipNesting_;
    active_.remove(source);
    return area;
}

std::optional<PathData> Converter::clipChildArea(const Element& child, const Context& clipCtx)
{
    static const QSet<QString> shapes{
        QStringLiteral("rect"), QStringLiteral("circle"), QStringLiteral("ellipse"), QStringLiteral("line"),
        QStringLiteral("polyline"), QStringLiteral("polygon"), QStringLiteral("path"),
    };
    const bool isShape = shapes.contains(child.name);
    if (!isShape && child.name != u"text" && child.name != u"use")
        return std::nullopt; // containers, pictures and the like take no part in a clip
    if (!passesConditions(child))
        return std::nullopt;
    Local local;
    Context c = derive(child, clipCtx, local);
    if (!local.display)
        return std::nullopt;

    PathData user; // in the child's own user space
    if (child.name == u"use") {
        const Element* target = tree_.byId.value(hrefTarget(child.href().trimmed()));
        if (!target || (!shapes.contains(target->name) && target->name != u"text"))
            return std::nullopt; // only shapes and text may be used inside a clip path
        const double x = parseLength(child.attribute(QStringLiteral("x")), Axis::x, c.lengths).value_or(0);
        const double y = parseLength(child.attribute(QStringLiteral("y")), Axis::y, c.lengths).value_or(0);
        c.ctm = QTransform::fromTranslate(x, y) * c.ctm;
        bool invertible = false;
        const QTransform back = c.ctm.inverted(&invertible);
        const auto inner = invertible ? clipChildArea(*target, c) : std::nullopt;
        if (!inner)
            return std::nullopt;
        user = inner->transformed(back);
    } else {
        if (!c.style.visible)
            return std::nullopt;
        std::optional<PathData> outline;
        bool evenOdd = c.style.clipEvenOdd;
        if (isShape) {
            outline = shapePath(child, c);
        } else {
            evenOdd = false; // glyphArea applies the rule run by run
            Context flat = c;
            flat.ctm = QTransform();
            flat.clipMode = false;
            if (auto text = convertText(child, flat)) {
                outline = glyphArea(*text, QTransform(), fonts_, c.style.clipEvenOdd);
                if (!outline) {
                    note(QStringLiteral("Text in clipping paths was approximated by its box"));
                    outline = userBoundsOf(*text, QTransform()).isEmpty()
                        ? PathData()
                        : PathData::rect(userBoundsOf(*text, QTransform()));
                }
            }
        }
        if (!outline)
            return std::nullopt;
        user = nonZeroArea(*outline, evenOdd);
    }
    if (user.isEmpty())
        return std::nullopt;
    if (!local.clipPath.isEmpty()) {
        if (auto own = clipPathArea(local.clipPath, c, user.bounds()))
            user = intersectAreas(user, *own);
    }
    if (user.isEmpty())
        return std::nullopt;
    return user.transformed(c.ctm);
}

Style Converter::inheritedStyle(const Element& e)
{
    const auto cached = inheritedStyles_.constFind(&e);
    if (cached != inheritedStyles_.constEnd())
        return *cached;
    std::vector<const Element*> chain;
    for (const Element* up = e.parent; up; up = up->parent)
        chain.push_back(up);
    Context ctx;
    ctx.lengths.viewport = QSizeF(300, 150);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Local local;
        ctx = derive(**it, ctx, local);
    }
    inheritedStyles_.insert(&e, ctx.style);
    return ctx.style;
}

QRectF Converter::userBoundsOf(const Layer& layer, const QTransform& ctm)
{
    bool invertible = false;
    const QTransform inverse = ctm.inverted(&invertible);
    if (!invertible)
        return {};
    std::optional<QRectF> bounds;
    std::vector<std::pair<const Layer*, QPointF>> stack{{&layer, QPointF()}};
    while (!stack.empty()) {
        auto [l, offset] = stack.back();
        stack.pop_back();
        const QPointF origin = offset + l->frame.topLeft();
        QRectF r;
        if (l->isContainer()) {
            for (const Layer& child : l->children)
                if (!child.isMask)
                    stack.push_back({&child, origin});
            continue;
        }
        if (l->kind == LayerKind::path)
            r = l->path.transformed(QTransform::fromTranslate(origin.x(), origin.y()) * inverse).bounds();
        else
            r = inverse.mapRect(QRectF(origin, l->frame.size()));
        bounds = bounds ? unionOf(*bounds, r) : r;
    }
    return bounds.value_or(QRectF());
}

std::optional<Layer> Converter::clipped(Layer layer, const QString& id, const Context& ctx, bool isMask)
{
    if (!isMask)
        return clipWithPath(std::move(layer), id, ctx);
    const Element* source = tree_.byId.value(id);
    if (!source || source->name != (isMask ? u"mask" : u"clipPath"))
        return layer; // a broken reference leaves the element unclipped
    if (active_.contains(source))
        return layer;

    Local sourceLocal;
    Context clipCtx;
    clipCtx.clipMode = true;
    clipCtx.depth = ctx.depth;
    clipCtx.useDepth = ctx.useDepth;
    clipCtx.lengths = ctx.lengths;
    clipCtx.ctm = ctx.ctm;
    clipCtx = derive(*source, clipCtx, sourceLocal);
    clipCtx.clipMode = true;
    if (!isMask) {
        // The clip path's own transform applies inside the element's user space.
        const QString t = source->attribute(QStringLiteral("transform"));
        clipCtx.ctm = (t.isEmpty() ? QTransform() : parseTransform(t).value_or(QTransform())) * ctx.ctm;
    } else {
        clipCtx.ctm = ctx.ctm;
    }
    const QString unitsKey = isMask ? QStringLiteral("maskContentUnits") : QStringLiteral("clipPathUnits");
    if (source->attribute(unitsKey).trimmed() == u"objectBoundingBox") {
        const QRectF box = userBoundsOf(layer, ctx.ctm);
        if (!(box.width() > 0) || !(box.height() > 0))
            return std::nullopt;
        clipCtx.ctm = QTransform(box.width(), 0, 0, box.height(), box.x(), box.y()) * clipCtx.ctm;
        clipCtx.lengths.viewport = QSizeF(1, 1);
    }
    if (!sourceLocal.clipPath.isEmpty() || !sourceLocal.mask.isEmpty())
        note(QStringLiteral("Clipping paths that are clipped themselves were simplified"));

    active_.insert(source);
    std::vector<Layer> shapes = convertChildren(*source, clipCtx);
    active_.remove(source);
    // Containers inside a clip contribute their outlines.
    std::vector<Layer> flat;
    std::vector<std::pair<Layer, QPointF>> stack;
    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
        stack.push_back({*it, QPointF()});
    while (!stack.empty()) {
        auto [l, offset] = stack.back();
        stack.pop_back();
        l.frame.translate(offset);
        if (l.kind == LayerKind::group) {
            const auto kids = l.children.toVector();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                stack.push_back({*it, l.frame.topLeft()});
        } else {
            flat.push_back(std::move(l));
        }
    }
    if (flat.empty())
        return std::nullopt; // an empty clip hides the element

    Layer mask;
    if (flat.size() == 1) {
        mask = std::move(flat.front());
    } else {
        for (Layer& l : flat)
            l.booleanOp = BooleanOp::unite;
        auto group = makeGroup(std::move(flat), QString());
        mask = std::move(*group);
        mask.kind = LayerKind::shapeGroup;
        mask.fills = {Fill{Paint(Color::black())}};
    }
    mask.isMask = true;
    mask.name = id;
    if (layer.kind == LayerKind::group && !layer.isArtboard && !layer.containsClippingMask()) {
        insertFirst(layer, std::move(mask));
        return layer;
    }
    auto group = makeGroup({std::move(mask), std::move(layer)}, QString());
    return group;
}

} // namespace ql::svgimport
