// Painting details of the SVG import: fills and borders from the style, degenerate curves and
// dashes, and the properties layers cannot hold.

#include "core/svg/SvgConverter.h"

namespace ql::svgimport {

// Returns a copy in which a cubic whose control points both lie on its chord becomes a plain line.
// The walk tracks the current point and the contour's start because an element holds no start
// point of its own.
PathData Converter::straightenedCubics(const PathData& path)
{
    PathData out = path;
    QPointF current, start;
    for (PathElement& e : out.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            current = start = e.p[0];
            break;
        case PathElement::Type::line:
            current = e.p[0];
            break;
        case PathElement::Type::close:
            current = start;
            break;
        case PathElement::Type::cubic: {
            const QPointF chord = e.p[2] - current;
            const double length = std::hypot(chord.x(), chord.y());
            // A cubic that ends where it starts has no chord to compare with, so it stays a curve;
            // this also keeps the divisions below away from zero.
            bool straight = length > 0;
            for (int i = 0; i < 2 && straight; ++i) {
                const QPointF d = e.p[i] - current;
                const double along = (d.x() * chord.x() + d.y() * chord.y()) / (length * length);
                const double off = std::abs(d.x() * chord.y() - d.y() * chord.x()) / length;
                // A control point must project between the chord's ends, or the curve could run
                // past them, and may stray by a thousandth of the chord: 0.1 for a length of 100.
                straight = along >= 0 && along <= 1 && off <= length * 1e-3;
            }
            if (straight) {
                e.type = PathElement::Type::line;
                // A line keeps its end in p[0], so the end has to be copied there before p[2] is
                // cleared.
                e.p[0] = e.p[2];
                e.p[1] = e.p[2] = QPointF();
            }
            current = e.end();
            break;
        }
        }
    }
    return out;
}

// Rewrites a dash list so that it starts `offset` into the pattern and needs no offset. {10, 5}
// with offset 3 gives {7, 5, 3, 0}: the 3 left at the end runs into the next 7, restoring the dash
// of 10. Returns nullopt when no list can say this.
std::optional<std::vector<double>> dashesFrom(std::vector<double> dash, double offset, LineCap cap)
{
    if (dash.size() % 2)
        dash.insert(dash.end(), dash.begin(), dash.end());
    double total = 0;
    for (double d : dash)
        total += d;
    // Written as !(total > 0) so that NaN is refused too; fmod below needs a positive total.
    if (dash.empty() || !(total > 0) || !std::isfinite(total) || !std::isfinite(offset))
        return std::nullopt;
    offset = std::fmod(offset, total);
    // fmod keeps the sign of the offset: -3 in a pattern of 15 becomes 12.
    if (offset < 0)
        offset += total;
    size_t i = 0;
    double at = 0;
    // Even indexes are dashes, odd ones gaps. An offset exactly on a boundary selects the next
    // entry, and the index stops at the last one even if rounding leaves the sum short.
    while (i + 1 < dash.size() && at + dash[i] <= offset)
        at += dash[i++];
    const double into = std::clamp(offset - at, 0.0, dash[i]);
    if (into == 0 && i == 0)
        return dash;
    // Starting inside a gap takes a leading dash of zero length, which round or square caps would
    // paint as a dot.
    if (i % 2 && cap != LineCap::butt)
        return std::nullopt;
    std::vector<double> out;
    // Offset 12 in {10, 5} lands 2 into the gap and gives {0, 3, 10, 2}.
    if (i % 2)
        out.push_back(0);
    out.push_back(dash[i] - into);
    out.insert(out.end(), dash.begin() + qsizetype(i) + 1, dash.end());
    out.insert(out.end(), dash.begin(), dash.begin() + qsizetype(i));
    out.push_back(into);
    if (out.size() % 2)
        out.push_back(0);
    return out;
}

// Adds at most one fill and one border from the style. A stroke that a border can't hold leaves
// the layer without one, while the fill added before stays.
void Converter::paint(Layer& layer, const Context& ctx, const QRectF& userBounds)
{
    const Style& s = ctx.style;
    if (auto p = resolvePaint(s.fill, s, ctx, userBounds, layer.frame)) {
        Fill fill;
        fill.paint = *p;
        fill.opacity = s.fillOpacity;
        layer.fills.push_back(fill);
    }
    if (s.strokeWidth > 0) {
        const bool text = layer.kind == LayerKind::text;
        if (!text && !strokeHeldAsBorder(s, ctx.ctm))
            return; // drawn as a filled outline by outlineStroke()
        if (auto p = resolvePaint(s.stroke, s, ctx, userBounds, layer.frame)) {
            Border border;
            if (const Color* c = p->color()) {
                border.color = *c;
            } else if (text) {
                // A text's border holds one colour: the gradient's average, until
                // gradientOutlinedText() paints the outline with the gradient itself.
                border.color = averagePaintColor(*p);
            } else {
                return; // drawn as a filled outline by outlineStroke()
            }
            border.color.alpha *= s.strokeOpacity;
            // Stroke lengths are in user units, so thickness and dashes are multiplied by the same
            // scale.
            const double scale = scaleOf(ctx.ctm);
            border.thickness = std::min(s.strokeWidth * scale, kMaxCoordinate);
            border.position = BorderPosition::center;
            border.cap = s.cap;
            border.join = s.join;
            std::vector<double> dash = s.dash;
            // The shift comes before scaling, while dashes and offset are both still in user
            // units. If it fails, the dashes are used unshifted.
            if (!dash.empty() && s.dashOffset != 0) {
                if (auto shifted = dashesFrom(dash, s.dashOffset, s.cap))
                    dash = std::move(*shifted);
                else
                    note(QStringLiteral("Dash offsets were not carried over"));
            }
            for (double d : dash)
                border.dash.push_back(std::min(d * scale, kMaxCoordinate));
            layer.borders.push_back(border);
        }
    }
}

// Turns a paint reference into a colour or gradient for one layer; nullopt means that nothing is
// painted.
std::optional<Paint> Converter::resolvePaint(const PaintRef& ref, const Style& s, const Context& ctx,
                                  const QRectF& userBounds, const QRectF& frame)
{
    switch (ref.kind) {
    case PaintKind::none:
        return std::nullopt;
    case PaintKind::color:
        return Paint(ref.color);
    case PaintKind::currentColor:
        return Paint(s.color);
    case PaintKind::reference:
        break;
    case PaintKind::contextFill:
    case PaintKind::contextStroke:
        return contextPaint(ref, ctx, frame);
    }
    const Element* target = tree_.byId.value(ref.reference);
    if (target && (target->name == u"linearGradient" || target->name == u"radialGradient")) {
        // A gradient that cannot paint (no stops, an empty box) gives way to the fallback.
        if (auto gradient = gradientPaint(*target, ctx, userBounds, frame, ref))
            return gradient;
    }
    // Reached when no gradient came out. An unknown but non-empty id adds no note and goes
    // straight to the fallback.
    if (target && target->name == u"pattern")
        note(QStringLiteral("Pattern fills were not carried over"));
    else if (ref.reference.isEmpty())
        note(QStringLiteral("Paint from another file was not loaded"));
    if (ref.fallbackKind == PaintKind::color)
        return Paint(ref.fallback);
    if (ref.fallbackKind == PaintKind::currentColor)
        return Paint(s.color);
    return std::nullopt;
}

} // namespace ql::svgimport
