// Basic shapes and paths of the SVG import, as path layers.

#include "core/svg/SvgConverter.h"

namespace ql::svgimport {

// Builds the outline in the element's own user space, with no transform applied, and yields
// nothing for a shape that draws nothing. The element budget is checked on entry but charged at
// the very end, so a shape rejected on the way costs nothing. A path linked from a text path is
// charged for that use too.
std::optional<PathData> Converter::shapePath(const Element& e, const Context& ctx)
{
    const QString& name = e.name;
    const LengthContext& L = ctx.lengths;
    auto length = [&](const char* key, Axis axis, double fallback = 0) {
        return parseLength(e.attribute(QLatin1String(key)), axis, L).value_or(fallback);
    };
    const qint64 left = limits_.maxPathElements - pathElements_;
    if (left <= 0) {
        note(QStringLiteral("The drawing has more than %1 path points; the rest were left out")
                 .arg(limits_.maxPathElements));
        return std::nullopt;
    }
    PathData path;
    if (name == u"rect") {
        const double x = length("x", Axis::x), y = length("y", Axis::y);
        const double w = length("width", Axis::x), h = length("height", Axis::y);
        // Negated comparisons turn away NaN along with zero and negative sizes; a plain w <= 0
        // would let NaN through.
        if (!(w > 0) || !(h > 0))
            return std::nullopt;
        auto rx = parseLength(e.attribute(QStringLiteral("rx")), Axis::x, L);
        auto ry = parseLength(e.attribute(QStringLiteral("ry")), Axis::y, L);
        if (rx && *rx < 0)
            rx.reset();
        if (ry && *ry < 0)
            ry.reset();
        // A missing or negative radius takes the other one's value: rx = 10 alone gives 10 by 10.
        // With neither, both count as 0 below and the plain rectangle is drawn.
        if (!rx)
            rx = ry;
        if (!ry)
            ry = rx;
        // Radii stop at half the side so that opposite corners can't overlap: a width of 20 with
        // rx = 15 gives cx = 10, and the top edge shrinks to a point.
        const double cx = std::min(rx.value_or(0), w / 2), cy = std::min(ry.value_or(0), h / 2);
        if (cx > 0 && cy > 0) {
            // Quarter ellipses at the corners, the same cubic approximation as circles.
            constexpr double k = 0.5522847498307936;
            // Starts just right of the top left corner and goes clockwise on screen. With cx = 10,
            // the first control point of the top right corner lies about 5.52 beyond the end of
            // the top edge.
            path.moveTo({x + cx, y});
            path.lineTo({x + w - cx, y});
            path.cubicTo({x + w - cx + k * cx, y}, {x + w, y + cy - k * cy}, {x + w, y + cy});
            path.lineTo({x + w, y + h - cy});
            path.cubicTo({x + w, y + h - cy + k * cy}, {x + w - cx + k * cx, y + h}, {x + w - cx, y + h});
            path.lineTo({x + cx, y + h});
            path.cubicTo({x + cx - k * cx, y + h}, {x, y + h - cy + k * cy}, {x, y + h - cy});
            path.lineTo({x, y + cy});
            path.cubicTo({x, y + cy - k * cy}, {x + cx - k * cx, y}, {x + cx, y});
            path.close();
        } else {
            path = PathData::rect(QRectF(x, y, w, h));
        }
    } else if (name == u"circle" || name == u"ellipse") {
        const double cx = length("cx", Axis::x), cy = length("cy", Axis::y);
        double rx = 0, ry = 0;
        if (name == u"circle") {
            rx = ry = length("r", Axis::other);
        } else {
            auto x = parseLength(e.attribute(QStringLiteral("rx")), Axis::x, L);
            auto y = parseLength(e.attribute(QStringLiteral("ry")), Axis::y, L);
            rx = x ? *x : y.value_or(0);
            ry = y ? *y : x.value_or(0);
        }
        if (!(rx > 0) || !(ry > 0))
            return std::nullopt;
        path = PathData::ellipse(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry));
    } else if (name == u"line") {
        path.moveTo({length("x1", Axis::x), length("y1", Axis::y)});
        path.lineTo({length("x2", Axis::x), length("y2", Axis::y)});
    } else if (name == u"polyline" || name == u"polygon") {
        NumberScanner scan(e.attribute(QStringLiteral("points")));
        bool first = true;
        while (true) {
            if (qint64(path.elements().size()) >= left)
                break;
            // A point counts once both its numbers are read. A lone last number is dropped and
            // ends the list: "0,0 10,0 5" gives two points.
            const auto x = scan.number();
            scan.skipSpaceAndComma();
            std::optional<double> y;
            if (x)
                y = scan.number();
            scan.skipSpaceAndComma();
            if (!y)
                break;
            if (first)
                path.moveTo({*x, *y});
            else
                path.lineTo({*x, *y});
            first = false;
        }
        if (path.elements().size() < 2)
            return std::nullopt;
        if (name == u"polygon")
            path.close();
    } else if (name == u"path") {
        const QString d = e.attribute(QStringLiteral("d"));
        if (d.size() > limits_.maxPathChars) {
            note(QStringLiteral("Paths with more than %1 characters of data were left out").arg(limits_.maxPathChars));
            return std::nullopt;
        }
        // The remaining budget was checked to be positive, so the cast keeps its value. A path cut
        // off at the budget is kept up to there, unlike one with too much data, which is dropped
        // whole.
        ParsedPath parsed = parsePathData(d, size_t(left));
        if (parsed.truncated)
            note(QStringLiteral("The drawing has more than %1 path points; the rest were left out")
                     .arg(limits_.maxPathElements));
        path = std::move(parsed.path);
    } else {
        return std::nullopt; // not a drawing element
    }
    if (path.isEmpty())
        return std::nullopt;
    pathElements_ += qint64(path.elements().size());
    return path;
}

std::optional<Layer> Converter::convertShape(const Element& e, const Context& ctx)
{
    auto user = shapePath(e, ctx);
    if (!user)
        return std::nullopt;
    if (e.name == u"path")
        *user = straightenedCubics(*user);
    // These can cross themselves or hold several subpaths, so the fill rule can change what is
    // filled. A rectangle, an ellipse or a line looks the same under either rule.
    const bool free = e.name == u"path" || e.name == u"polygon" || e.name == u"polyline";
    return shapeLayer(*user, ctx, nameOf(e), free);
}

// Applies the context's transform to a path in user space and splits the result into a frame and a
// path relative to the frame's corner: bounds starting at (30, 40) move the path by (-30, -40).
// Text outlines and decoration bars come through here as well, with free false, so that the
// style's even-odd rule is not applied to them.
std::optional<Layer> Converter::shapeLayer(const PathData& userPath, const Context& ctx, const QString& name, bool free)
{
    const PathData* user = &userPath;
    const PathData absolute = user->transformed(ctx.ctm);
    const QRectF frame = absolute.bounds();
    if (!absolute.isFinite() || !withinRange(frame)) {
        note(QStringLiteral("Shapes with coordinates out of range were left out"));
        return std::nullopt;
    }
    Layer layer = newLayer(LayerKind::path);
    layer.path = absolute.transformed(QTransform::fromTranslate(-frame.x(), -frame.y()));
    layer.closed = layer.path.isClosed();
    layer.frame = frame;
    // For a clip just the covered area counts, so a black fill stands in for the paint, and
    // stroke, patterns and visibility are skipped.
    if (ctx.clipMode) {
        layer.fills.push_back(Fill{Paint(Color::black())});
        if (ctx.style.clipEvenOdd)
            return evenOddGroup(std::move(layer), name);
        return layer;
    }
    layer.name = name;
    layer.visible = ctx.style.visible;
    PatternPaints patterns = patternPaints(ctx, *user, absolute);
    paint(layer, patterns.context, user->bounds());
    // This has to be a copy, because patterns is moved from in the same expressions that pass the
    // context on.
    const Context stroked = patterns.context; // a pattern's own stroke is drawn: none is left
    if (free && ctx.style.fillEvenOdd && !layer.fills.empty())
        return outlineStroke(withPatterns(evenOddGroup(std::move(layer), name), std::move(patterns)), *user, stroked);
    return outlineStroke(withPatterns(std::move(layer), std::move(patterns)), *user, stroked);
}

// Hands the path's fills and borders to a group that carries the winding rule and leaves the path
// as its bare child. The group must copy the frame before the child's corner goes to (0, 0), or
// the position would be lost.
Layer Converter::evenOddGroup(Layer path, const QString& name)
{
    Layer group = newLayer(LayerKind::shapeGroup);
    group.name = name;
    group.windingRule = WindingRule::evenOdd;
    group.frame = path.frame;
    group.fills = std::move(path.fills);
    group.borders = std::move(path.borders);
    group.visible = path.visible;
    path.fills.clear();
    path.borders.clear();
    path.frame.moveTopLeft({0, 0});
    group.children = LayerList{path};
    return group;
}

} // namespace ql::svgimport
