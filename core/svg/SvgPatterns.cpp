#include "core/svg/SvgConverter.h"

#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"
#include "core/geom/StrokeOutline.h"

#include <QPainterPath>

#include <cmath>
#include <limits>

namespace ql::svgimport {

namespace {

// A paint needing more tiles than this is filled flat: the layer list would drown in them.
constexpr double kMaxPatternTiles = 2000;
// Layers one pattern paint may add, every tile counted.
constexpr qint64 kMaxPatternLayers = 40000;
// A pattern may paint a shape inside another pattern's tile, but no deeper.
constexpr int kMaxPatternNesting = 2;

bool isPatternReference(const PaintRef& paint, const Tree& tree)
{
    if (paint.kind != PaintKind::reference)
        return false;
    const Element* target = tree.byId.value(paint.reference);
    return target && target->name == u"pattern";
}

// One painted area of a tile in the tile's parent coordinates, with the clip of the masks
// below it; straight colour with the opacity of its layer and containers folded in.
struct TilePiece {
    QPainterPath area;
    std::optional<QPainterPath> clip;
    Color color;
};

// A tile holds this many painted areas at most; the rest is left out of the average.
constexpr size_t kMaxTilePieces = 2000;

// The painted areas of layers in drawing order, as the renderer stacks them: a mask clips the
// siblings above it; text and pictures are left out (their pixels need fonts and decoding).
void collectPieces(const LayerList& layers, const QTransform& parent, double opacity, std::optional<QPainterPath> clip,
                   std::vector<TilePiece>& out)
{
    const std::optional<QPainterPath> outer = clip;
    for (const Layer& l : layers) {
        if (!l.visible || out.size() >= kMaxTilePieces)
            continue;
        const QTransform full = layerTransform(l) * parent;
        const double alpha = opacity * clampFinite(l.opacity, 0, 1, 1);
        const std::optional<QPainterPath> own = l.ignoresMask ? outer : clip;
        if (l.kind == LayerKind::group) {
            collectPieces(l.children, full, alpha, own, out);
        } else if (const auto outline = resolvedPath(l); outline && outline->isFinite()
                   && (l.kind == LayerKind::path || l.kind == LayerKind::shapeGroup)) {
            const Qt::FillRule rule = l.kind == LayerKind::shapeGroup && l.windingRule == WindingRule::evenOdd
                                          ? Qt::OddEvenFill
                                          : Qt::WindingFill;
            const QPainterPath area = full.map(outline->toQPainterPath(rule));
            for (const Fill& f : l.fills)
                if (f.enabled) {
                    Color c = averagePaintColor(f.paint);
                    c.alpha *= alpha * clampFinite(f.opacity, 0, 1, 1);
                    out.push_back({area, own, c});
                }
            for (const Border& b : l.borders)
                if (b.enabled && b.thickness > 0) {
                    const PathData ring = strokeOutline(*outline, b.thickness, b.join, b.cap);
                    Color c = b.color;
                    c.alpha *= alpha;
                    out.push_back({full.map(ring.toQPainterPath()), own, c});
                }
            if (l.isMask) {
                const QPainterPath m = full.map(outline->toQPainterPath(rule));
                clip = clip ? clip->intersected(m) : m;
            }
        }
    }
}

// The colour of the tile averaged over `bounds` (the tile's parent coordinates), sampled on a
// grid as fine as a small rendering of it; none for an empty box.
std::optional<Color> averageTileColor(const Layer& tile, const QRectF& bounds)
{
    if (!(bounds.width() > 0) || !(bounds.height() > 0) || !withinRange(bounds))
        return std::nullopt;
    std::vector<TilePiece> pieces;
    collectPieces(LayerList{tile}, QTransform(), 1, std::nullopt, pieces);
    constexpr int kSamples = 32; // along the longer side
    const double step = std::max(bounds.width(), bounds.height()) / kSamples;
    const int columns = std::clamp(int(std::ceil(bounds.width() / step)), 1, kSamples);
    const int rows = std::clamp(int(std::ceil(bounds.height() / step)), 1, kSamples);
    double r = 0, g = 0, b = 0, a = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const QPointF p(bounds.x() + (x + 0.5) * bounds.width() / columns,
                            bounds.y() + (y + 0.5) * bounds.height() / rows);
            double pr = 0, pg = 0, pb = 0, pa = 0; // premultiplied, source over
            for (const TilePiece& piece : pieces) {
                if ((piece.clip && !piece.clip->contains(p)) || !piece.area.contains(p))
                    continue;
                const Color c = piece.color.clamped();
                pr = c.red * c.alpha + pr * (1 - c.alpha);
                pg = c.green * c.alpha + pg * (1 - c.alpha);
                pb = c.blue * c.alpha + pb * (1 - c.alpha);
                pa = c.alpha + pa * (1 - c.alpha);
            }
            r += pr;
            g += pg;
            b += pb;
            a += pa;
        }
    if (!(a > 0))
        return Color::clear();
    return Color{r / a, g / a, b / a, a / (double(columns) * rows)};
}

// Whether the copies of every layer of the tile (at `tile.frame`) can be one layer each: plain
// shapes with solid fills and borders (no mask, shadow, blend mode, skew or warp that would read
// differently once its copies are one layer), each inside `cell` with its borders, so that
// copies of one tile never overlap another's and the order between tiles doesn't matter.
bool tilesMerge(const Layer& tile, const QRectF& cell)
{
    if (tile.children.empty())
        return false;
    const QRectF room = cell.adjusted(-1e-6, -1e-6, 1e-6, 1e-6);
    for (const Layer& l : tile.children) {
        if (l.kind != LayerKind::path || !l.visible || l.isMask || l.ignoresMask || l.blendMode != BlendMode::normal
            || l.skewX != 0 || l.skewY != 0 || l.imageEdits->warp || !l.imageEdits->erasures.empty())
            return false;
        double reach = 0; // of the borders, miter corners of right angles included
        for (const Border& b : l.borders)
            if (b.enabled)
                reach = std::max(reach, b.thickness);
        const QRectF drawn = layerTransform(l).mapRect(QRectF(QPointF(), l.frame.size())).translated(tile.frame.topLeft());
        if (!std::isfinite(reach) || !room.contains(drawn.adjusted(-reach, -reach, reach, reach)))
            return false;
        for (const Shadow& shadow : l.shadows)
            if (shadow.enabled)
                return false;
        for (const Fill& f : l.fills)
            if (!f.paint.color())
                return false; // a gradient spans its layer's box: one per tile, not one for all
    }
    return true;
}

// How far past its outline anything in the layer may draw: its own or its children's borders,
// miter corners of right angles included; infinite for an outer shadow, which the tile must clip.
double overhang(const Layer& layer)
{
    double reach = 0;
    for (const Border& b : layer.borders)
        if (b.enabled)
            reach = std::max(reach, b.thickness);
    for (const Shadow& shadow : layer.shadows)
        if (shadow.enabled && !shadow.inner)
            return std::numeric_limits<double>::infinity();
    for (const Layer& child : layer.children)
        if (child.visible)
            reach = std::max(reach, overhang(child));
    return std::isfinite(reach) ? reach : std::numeric_limits<double>::infinity();
}

} // namespace

Color averagePaintColor(const Paint& paint)
{
    if (const Color* c = paint.color())
        return *c;
    // A gradient averages to about the mean of its stops.
    const Gradient& g = *paint.gradient();
    if (g.stops.empty())
        return Color::clear();
    Color sum = Color::clear();
    for (const GradientStop& stop : g.stops) {
        sum.red += stop.color.red * stop.color.alpha;
        sum.green += stop.color.green * stop.color.alpha;
        sum.blue += stop.color.blue * stop.color.alpha;
        sum.alpha += stop.color.alpha;
    }
    if (!(sum.alpha > 0))
        return Color::clear();
    return Color{sum.red / sum.alpha, sum.green / sum.alpha, sum.blue / sum.alpha, sum.alpha / double(g.stops.size())};
}

Converter::PatternSource Converter::resolvePattern(const Element& pattern)
{
    static const QStringList keys{
        QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"), QStringLiteral("height"),
        QStringLiteral("patternUnits"), QStringLiteral("patternContentUnits"), QStringLiteral("patternTransform"),
        QStringLiteral("transform-origin"), QStringLiteral("viewBox"), QStringLiteral("preserveAspectRatio"),
    };
    PatternSource source;
    source.element = &pattern;
    QSet<const Element*> seen;
    const Element* e = &pattern;
    while (e && !seen.contains(e) && seen.size() < 32) {
        seen.insert(e);
        for (const QString& key : keys)
            if (!source.attributes.contains(key) && e->has(key))
                source.attributes.insert(key, e->attribute(key));
        if (!source.childrenFrom)
            for (const auto& child : e->children)
                if (!child->isText()) {
                    source.childrenFrom = e;
                    break;
                }
        const Element* next = tree_.byId.value(hrefTarget(e->href()));
        e = next && next->name == u"pattern" ? next : nullptr;
    }
    return source;
}

// The tile's content inherits from the pattern and its ancestors, not from the painted shape.
Context Converter::patternContentContext(const Element& holder, const Context& shape)
{
    std::vector<const Element*> chain;
    for (const Element* e = &holder; e && chain.size() < size_t(limits_.maxDepth); e = e->parent)
        chain.push_back(e);
    Context ctx;
    ctx.lengths = shape.lengths;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Local ignored;
        ctx = derive(**it, ctx, ignored);
    }
    ctx.ctm = QTransform();
    ctx.depth = shape.depth + 1;
    ctx.useDepth = shape.useDepth;
    ctx.clipMode = false;
    return ctx;
}

std::optional<Layer> Converter::areaMask(const PathData& area, const QString& name)
{
    const QRectF bounds = area.bounds();
    if (area.isEmpty() || !area.isFinite() || !withinRange(bounds))
        return std::nullopt;
    Layer mask = newLayer(LayerKind::path);
    mask.name = name;
    mask.isMask = true;
    mask.frame = bounds;
    mask.path = area.transformed(QTransform::fromTranslate(-bounds.x(), -bounds.y()));
    mask.closed = true;
    return mask;
}

// The tile's colour averaged over its box, for patterns too fine to tile.
std::optional<Color> Converter::averageColor(const Layer& tile, const QRectF& bounds)
{
    return averageTileColor(tile, bounds);
}

Converter::PatternPaints Converter::patternPaints(const Context& ctx, const PathData& user, const PathData& absolute)
{
    PatternPaints out;
    out.context = ctx;
    if (ctx.clipMode)
        return out;
    Style& s = out.context.style;
    // A pattern paints in the user space of the element that names it: the shape's own, or for
    // context-fill and context-stroke the marker's or <use>'s holder.
    const auto tiles = [&](PaintRef& paint, const PathData& area, double opacity) -> std::optional<Layer> {
        QRectF userBounds = user.bounds();
        if (isPatternReference(paint, tree_))
            return patternLayer(paint, ctx, userBounds, area, opacity);
        auto source = contextSource(paint, ctx, userBounds);
        if (!source || !isPatternReference(source->first, tree_))
            return std::nullopt;
        PaintRef ref = source->first;
        auto layer = patternLayer(ref, source->second, userBounds, area, opacity);
        paint = layer ? PaintRef() : ref; // what paints instead when the pattern can't
        if (paint.kind == PaintKind::reference)
            paint = PaintRef();
        return layer;
    };
    if (auto fill = tiles(s.fill, absolute, s.fillOpacity)) {
        out.fill = std::move(fill);
        s.fill = PaintRef();
        out.fill->visible = s.visible;
    }
    const auto namesPattern = [&](const PaintRef& paint) {
        QRectF ignored;
        const auto source = contextSource(paint, ctx, ignored);
        return isPatternReference(source ? source->first : paint, tree_);
    };
    if (s.strokeWidth > 0 && namesPattern(s.stroke)) {
        const double width = std::min(s.strokeWidth * scaleOf(ctx.ctm), kMaxCoordinate);
        const PathData outline = strokeOutline(absolute, width, s.join, s.cap);
        out.stroke = tiles(s.stroke, outline, s.strokeOpacity);
        if (out.stroke) {
            if (!s.dash.empty())
                note(QStringLiteral("Dashed outlines painted with a pattern were drawn solid"));
            s.stroke = PaintRef();
            out.stroke->visible = s.visible;
        }
    }
    return out;
}

Layer Converter::withPatterns(Layer shape, PatternPaints patterns)
{
    if (!patterns.fill && !patterns.stroke)
        return shape;
    std::vector<Layer> parts;
    if (patterns.fill)
        parts.push_back(std::move(*patterns.fill));
    if (!shape.fills.empty() || !shape.borders.empty()) {
        shape.name = shape.fills.empty() ? QStringLiteral("Stroke") : QStringLiteral("Fill");
        parts.push_back(std::move(shape));
    }
    if (patterns.stroke)
        parts.push_back(std::move(*patterns.stroke));
    if (parts.size() == 1)
        return std::move(parts.front());
    return *makeGroup(std::move(parts), QString());
}

// The masked tiles of the pattern `ref` names over `area` (absolute coordinates). When the
// pattern can't paint, `ref` becomes what paints instead: its fallback for an unusable
// pattern, nothing for an empty or self-referring one, a flat colour for one too fine to tile.
std::optional<Layer> Converter::patternLayer(PaintRef& ref, const Context& ctx, const QRectF& userBounds,
                                             const PathData& area, double opacity)
{
    const Element* element = tree_.byId.value(ref.reference);
    const auto fallBack = [&]() -> std::optional<Layer> {
        ref.kind = ref.fallbackKind;
        ref.color = ref.fallback;
        return std::nullopt;
    };
    const auto paintNothing = [&]() -> std::optional<Layer> {
        ref.kind = PaintKind::none;
        return std::nullopt;
    };
    if (!element)
        return fallBack();
    const PatternSource source = resolvePattern(*element);
    if (!source.childrenFrom)
        return fallBack();
    if (patternsActive_.contains(element) || patternsActive_.contains(source.childrenFrom)) {
        note(QStringLiteral("A pattern that paints with itself was left out"));
        return paintNothing();
    }
    if (patternNesting_ >= kMaxPatternNesting) {
        note(QStringLiteral("Patterns nested inside other patterns more than once were left out"));
        return paintNothing();
    }

    const auto attr = [&](const char* key) { return source.attributes.value(QLatin1String(key)).trimmed(); };
    const bool boxUnits = attr("patternUnits") != u"userSpaceOnUse";
    const bool boxContent = attr("patternContentUnits") == u"objectBoundingBox";
    const auto viewBox = parseViewBox(attr("viewBox"));
    const bool hasBox = userBounds.width() > 0 && userBounds.height() > 0 && withinRange(userBounds);
    if ((boxUnits || (boxContent && !viewBox)) && !hasBox)
        return fallBack(); // nothing to measure the tile against

    // The tile in pattern space: fractions of the bounding box, or user lengths.
    const auto value = [&](const char* key, Axis axis) -> double {
        const QString text = attr(key);
        if (text.isEmpty())
            return 0;
        if (!boxUnits)
            return parseLength(text, axis, ctx.lengths).value_or(0);
        if (text.endsWith(u'%'))
            return parseNumber(QStringView(text).chopped(1)).value_or(0) / 100;
        return parseNumber(text).value_or(0);
    };
    QRectF tile(value("x", Axis::x), value("y", Axis::y), value("width", Axis::x), value("height", Axis::y));
    if (boxUnits)
        tile = QRectF(userBounds.x() + tile.x() * userBounds.width(), userBounds.y() + tile.y() * userBounds.height(),
                      tile.width() * userBounds.width(), tile.height() * userBounds.height());
    if (!(tile.width() > 0) || !(tile.height() > 0) || !withinRange(tile))
        return fallBack();

    // A transform that can't be undone is dropped, as if it were missing.
    QTransform patternTransform;
    if (const QString text = attr("patternTransform"); !text.isEmpty()) {
        if (auto t = parseTransform(text); t && t->isInvertible() && isFiniteTransform(*t)) {
            if (const QString origin = attr("transform-origin"); !origin.isEmpty()) {
                const QPointF o = transformOrigin(origin, ctx.lengths);
                *t = QTransform::fromTranslate(-o.x(), -o.y()) * *t * QTransform::fromTranslate(o.x(), o.y());
            }
            patternTransform = *t;
        }
    }
    const QTransform toAbsolute = patternTransform * ctx.ctm;
    bool invertible = false;
    const QTransform fromAbsolute = toAbsolute.inverted(&invertible);
    if (!invertible || !isFiniteTransform(toAbsolute) || !isFiniteTransform(fromAbsolute))
        return paintNothing();

    // The tiles that cover the area.
    const QRectF covered = fromAbsolute.mapRect(area.bounds());
    const double i0 = std::floor((covered.left() - tile.x()) / tile.width());
    const double j0 = std::floor((covered.top() - tile.y()) / tile.height());
    const double columns = std::max(1.0, std::ceil((covered.right() - tile.x()) / tile.width()) - i0);
    const double rows = std::max(1.0, std::ceil((covered.bottom() - tile.y()) / tile.height()) - j0);
    const double count = columns * rows;
    if (!std::isfinite(i0) || !std::isfinite(j0) || !std::isfinite(count))
        return paintNothing();

    QTransform content;
    Context inner = patternContentContext(*source.childrenFrom, ctx);
    if (viewBox) {
        content = viewBoxTransform(*viewBox, parseAspectRatio(attr("preserveAspectRatio")),
                                   QRectF(QPointF(), tile.size()));
        inner.lengths.viewport = viewBox->size();
    } else if (boxContent) {
        content = QTransform::fromScale(userBounds.width(), userBounds.height());
        inner.lengths.viewport = QSizeF(1, 1);
    }
    const QRectF first(tile.x() + i0 * tile.width(), tile.y() + j0 * tile.height(), tile.width(), tile.height());
    inner.ctm = content * QTransform::fromTranslate(first.x(), first.y()) * toAbsolute;
    if (!isFiniteTransform(inner.ctm) || !withinRange(first))
        return paintNothing();

    patternsActive_.insert(element);
    patternsActive_.insert(source.childrenFrom);
    ++patternNesting_;
    std::vector<Layer> drawn = convertChildren(*source.childrenFrom, inner);
    --patternNesting_;
    patternsActive_.remove(element);
    patternsActive_.remove(source.childrenFrom);
    if (drawn.empty())
        return paintNothing();
    std::optional<Layer> base = makeGroup(std::move(drawn), QStringLiteral("Tile"));

    // Each tile clips its content unless the pattern lets it overflow.
    bool overflowVisible = false;
    for (const Declaration& d : declarationsFor(*element))
        if (d.name == u"overflow")
            overflowVisible = d.value.trimmed() == u"visible" || d.value.trimmed() == u"auto";
    const PathData clip = PathData::rect(first).transformed(toAbsolute);
    const QRectF clipBounds = clip.bounds();
    const bool axisAligned = toAbsolute.m12() == 0 && toAbsolute.m21() == 0;
    bool tileClipped = false;
    const double reach = overhang(*base);
    const bool inside = axisAligned && std::isfinite(reach)
                        && clipBounds.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(base->frame.adjusted(-reach, -reach, reach, reach));
    if (!overflowVisible && !inside) {
        if (auto mask = areaMask(clip, QStringLiteral("Tile bounds"))) {
            insertFirst(*base, std::move(*mask));
            tileClipped = true;
        }
    }

    const qint64 cost = qint64(count) * base->subtreeCount();
    if (count > kMaxPatternTiles || cost > kMaxPatternLayers || layers_ + cost > limits_.maxLayers) {
        if (auto average = averageColor(*base, clipBounds)) {
            note(QStringLiteral("Patterns too fine to import as tiles were filled with their average colour"));
            ref.kind = PaintKind::color;
            ref.color = *average;
        } else {
            note(QStringLiteral("Patterns too fine to import as tiles were left out"));
            ref.kind = PaintKind::none;
        }
        return std::nullopt;
    }

    auto mask = areaMask(area, QStringLiteral("Outline"));
    if (!mask)
        return paintNothing();
    const QRectF areaBounds = mask->frame;
    const QPainterPath areaPath = area.toQPainterPath(Qt::WindingFill);
    const QPointF origin = toAbsolute.map(QPointF());
    const QPointF across = toAbsolute.map(QPointF(tile.width(), 0)) - origin;
    const QPointF down = toAbsolute.map(QPointF(0, tile.height())) - origin;
    // The tiles that touch the area, as offsets from the first.
    std::vector<QPointF> offsets;
    for (int j = 0; j < int(rows) && !stopped_; ++j)
        for (int i = 0; i < int(columns); ++i) {
            const QPointF offset = across * i + down * j;
            const QRectF placed = base->frame.translated(offset);
            if (placed.intersects(areaBounds) && areaPath.intersects(placed))
                offsets.push_back(offset); // else a tile beside the area: of a turned pattern, or between the arms of a stroke
        }
    std::vector<Layer> parts{std::move(*mask)};
    if (!tileClipped && axisAligned && tilesMerge(*base, clipBounds)) {
        // Each shape of the tile becomes one layer holding all its copies: edges where copies
        // meet are drawn as one outline, without the seams of two edges drawn side by side.
        for (const Layer& shape : base->children) {
            const std::optional<PathData> outline = resolvedPath(shape);
            if (!outline || !spend())
                continue;
            const QTransform own = layerTransform(shape) * QTransform::fromTranslate(base->frame.x(), base->frame.y());
            PathData all;
            all.elements().reserve(outline->elements().size() * offsets.size());
            for (const QPointF& offset : offsets) {
                const PathData copy = outline->transformed(own * QTransform::fromTranslate(offset.x(), offset.y()));
                all.elements().insert(all.elements().end(), copy.elements().begin(), copy.elements().end());
            }
            const QRectF bounds = all.bounds();
            if (all.isEmpty() || !all.isFinite() || !withinRange(bounds))
                continue;
            Layer merged = newLayer(LayerKind::path);
            merged.name = shape.name;
            merged.frame = bounds;
            merged.path = all.transformed(QTransform::fromTranslate(-bounds.x(), -bounds.y()));
            merged.closed = shape.closed;
            merged.fills = shape.fills;
            merged.borders = shape.borders;
            merged.opacity = shape.opacity;
            parts.push_back(std::move(merged));
        }
    } else {
        parts.reserve(offsets.size() + 1);
        bool placedBase = false;
        for (const QPointF& offset : offsets) {
            if (!placedBase && offset.isNull()) {
                parts.push_back(*base);
                placedBase = true;
                continue;
            }
            if (!spend())
                break;
            Layer copy = base->withNewIDs();
            layers_ += copy.subtreeCount();
            copy.frame.translate(offset);
            parts.push_back(std::move(copy));
        }
    }
    if (parts.size() == 1)
        return paintNothing();
    std::optional<Layer> group = makeGroup(std::move(parts), nameOf(*element));
    group->opacity = clampFinite(opacity, 0, 1, 1);
    return group;
}

} // namespace ql::svgimport
