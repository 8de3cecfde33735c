// Gradients: href inheritance, stops, geometry in the layer's frame, spread methods and focal
// points, and gradient strokes (drawn as filled outlines, since borders hold one colour).

#include "core/svg/SvgConverter.h"

#include <QPainterPathStroker>

namespace ql::svgimport {

namespace {

bool isGradient(const Element* e)
{
    return e && (e->name == u"linearGradient" || e->name == u"radialGradient");
}

// The linear part of a transform as a 2×2 matrix acting on column vectors.
struct Linear {
    double a, b, c, d; // [a b; c d]
    static Linear of(const QTransform& t) { return {t.m11(), t.m21(), t.m12(), t.m22()}; }
    double det() const { return a * d - b * c; }
    QPointF map(QPointF p) const { return {a * p.x() + b * p.y(), c * p.x() + d * p.y()}; }
};

double dot(QPointF p, QPointF q)
{
    return p.x() * q.x() + p.y() * q.y();
}

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

enum class GradientSpread { pad, reflect, repeat };

// Stops are baked out over this many at most; past it a repeating gradient stays padded.
constexpr double kMaxSpreadStops = 2048;

// The stops of periods lo…hi of a reflected or repeated gradient, over 0…1.
std::vector<GradientStop> spreadStops(const std::vector<GradientStop>& stops, GradientSpread spread, int lo, int hi)
{
    if (stops.empty() || spread == GradientSpread::pad || hi <= lo)
        return stops;
    // One period with explicit ends, so that periods meet exactly.
    std::vector<GradientStop> period;
    if (stops.front().position > 0)
        period.push_back({stops.front().color, 0});
    period.insert(period.end(), stops.begin(), stops.end());
    if (stops.back().position < 1)
        period.push_back({stops.back().color, 1});
    std::vector<GradientStop> out;
    const double span = hi - lo;
    for (int k = lo; k < hi; ++k) {
        const bool mirrored = spread == GradientSpread::reflect && (k % 2 != 0);
        for (size_t i = 0; i < period.size(); ++i) {
            const GradientStop& s = mirrored ? period[period.size() - 1 - i] : period[i];
            const double at = mirrored ? k + 1 - s.position : k + s.position;
            out.push_back({s.color, std::clamp((at - lo) / span, 0.0, 1.0)});
        }
    }
    return out;
}

// The whole periods that cover parameters tMin…tMax (0, 1 when padding does); 0, 0 when that
// takes too many stops.
std::pair<int, int> spreadRange(double tMin, double tMax, size_t stopCount, GradientSpread spread)
{
    if (spread == GradientSpread::pad || !std::isfinite(tMin) || !std::isfinite(tMax) || (tMin >= 0 && tMax <= 1))
        return {0, 1};
    // A hair of slack: a frame edge that ends a period exactly needs no period past it.
    const double lo = std::min(0.0, std::floor(tMin + 1e-9)), hi = std::max(1.0, std::ceil(tMax - 1e-9));
    const double periods = hi - lo;
    if (periods * double(stopCount + 2) > kMaxSpreadStops)
        return {0, 0};
    return {int(lo), int(hi)};
}

std::optional<double> conicalParameter(QPointF p, QPointF focus, double focusRadius, QPointF centre, double radius)
{
    // The largest t for which p lies on the circle between the focal circle (t = 0) and the
    // end circle (t = 1), extended past both.
    const QPointF e = p - focus, g = centre - focus;
    const double dr = radius - focusRadius;
    const double A = dot(g, g) - dr * dr, B = dot(e, g) + focusRadius * dr, C = dot(e, e) - focusRadius * focusRadius;
    std::optional<double> best;
    auto consider = [&](double t) {
        if (std::isfinite(t) && focusRadius + t * dr >= 0 && (!best || t > *best))
            best = t;
    };
    if (std::abs(A) < 1e-12) {
        if (B != 0)
            consider(C / (2 * B));
    } else {
        const double disc = B * B - A * C;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            consider((B + root) / A);
            consider((B - root) / A);
        }
    }
    return best;
}

} // namespace

const Converter::GradientSource& Converter::resolveGradient(const Element& gradient)
{
    if (const auto known = gradients_.find(&gradient); known != gradients_.end())
        return known->second;
    GradientSource& source = gradients_[&gradient];
    source.element = &gradient;
    // Geometry passes only between gradients of one kind; units, transform and spread between any.
    static const QStringList shared{
        QStringLiteral("gradientUnits"), QStringLiteral("gradientTransform"), QStringLiteral("spreadMethod"),
    };
    static const QStringList linear{
        QStringLiteral("x1"), QStringLiteral("y1"), QStringLiteral("x2"), QStringLiteral("y2"),
    };
    static const QStringList radial{
        QStringLiteral("cx"), QStringLiteral("cy"), QStringLiteral("r"), QStringLiteral("fx"),
        QStringLiteral("fy"), QStringLiteral("fr"),
    };
    const QStringList& own = gradient.name == u"linearGradient" ? linear : radial;
    QSet<const Element*> seen;
    const Element* e = &gradient;
    while (e && !seen.contains(e) && seen.size() < 32) {
        seen.insert(e);
        for (const QString& key : shared) {
            if (source.attributes.contains(key) || !e->has(key))
                continue;
            source.attributes.insert(key, e->attribute(key));
            if (key == u"gradientTransform" && e->has(QStringLiteral("transform-origin"))) // they go together
                source.attributes.insert(QStringLiteral("transform-origin"), e->attribute(QStringLiteral("transform-origin")));
        }
        if (e->name == gradient.name)
            for (const QString& key : own)
                if (!source.attributes.contains(key) && e->has(key))
                    source.attributes.insert(key, e->attribute(key));
        if (!source.stopsFrom)
            for (const auto& child : e->children)
                if (child->name == u"stop") {
                    source.stopsFrom = e;
                    break;
                }
        const Element* next = tree_.byId.value(hrefTarget(e->href()));
        e = isGradient(next) ? next : nullptr;
    }
    return source;
}

const std::vector<GradientStop>& Converter::stopsOf(const Element* holder)
{
    if (const auto known = stops_.find(holder); known != stops_.end())
        return known->second;
    std::vector<GradientStop>& stops = stops_[holder];
    if (!holder)
        return stops;
    // Stops inherit (currentColor, above all) from the gradient and its ancestors, not from the
    // shape that uses it; stop-color and stop-opacity are not inherited but may say "inherit".
    struct StopValues {
        Color color = Color::black();
        double opacity = 1;
    };
    auto stopValues = [&](const Element& e, const Style& style, const StopValues& parent) {
        StopValues v;
        for (const Declaration& d : QList(declarationsFor(e))) {
            const QStringView value = QStringView(d.value).trimmed();
            if (d.name == u"stop-color") {
                if (value == u"inherit")
                    v.color = parent.color;
                else if (value.compare(u"currentColor", Qt::CaseInsensitive) == 0)
                    v.color = style.color;
                else if (auto c = parseColor(value))
                    v.color = *c;
            } else if (d.name == u"stop-opacity") {
                if (value == u"inherit")
                    v.opacity = parent.opacity;
                else if (auto o = parseOpacity(value))
                    v.opacity = *o;
            }
        }
        return v;
    };
    std::vector<const Element*> chain;
    for (const Element* e = holder; e && chain.size() < size_t(limits_.maxDepth); e = e->parent)
        chain.push_back(e);
    Style inherited;
    StopValues outerStop;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Local ignored;
        const Style outer = inherited;
        for (const Declaration& d : QList(declarationsFor(**it)))
            apply(inherited, ignored, d.name, d.value, outer, LengthContext());
        outerStop = stopValues(**it, inherited, outerStop);
    }
    double last = 0;
    for (const auto& child : holder->children) {
        if (child->name != u"stop")
            continue;
        Local local;
        Style style = inherited;
        for (const Declaration& d : QList(declarationsFor(*child)))
            apply(style, local, d.name, d.value, inherited, LengthContext());
        double offset = 0;
        const QString text = child->attribute(QStringLiteral("offset")).trimmed();
        if (auto o = parseOpacity(text))
            offset = *o;
        offset = std::max(offset, last); // offsets never go back
        last = offset;
        const StopValues values = stopValues(*child, style, outerStop);
        Color color = values.color;
        color.alpha *= values.opacity;
        stops.push_back({color, offset});
        if (stops.size() >= 256)
            break;
    }
    return stops;
}

std::optional<Paint> Converter::gradientPaint(const Element& element, const Context& ctx, const QRectF& userBounds,
                                              const QRectF& frame, const PaintRef& ref)
{
    auto fallback = [&]() -> std::optional<Paint> {
        if (ref.fallbackKind == PaintKind::color)
            return Paint(ref.fallback);
        if (ref.fallbackKind == PaintKind::currentColor)
            return Paint(ctx.style.color);
        return std::nullopt;
    };
    const GradientSource& source = resolveGradient(element);
    const std::vector<GradientStop>& stops = stopsOf(source.stopsFrom);
    if (stops.empty())
        return fallback();
    if (stops.size() == 1)
        return Paint(stops.front().color);

    const auto attr = [&](const char* key) { return source.attributes.value(QLatin1String(key)); };
    const bool userSpace = attr("gradientUnits").trimmed() == u"userSpaceOnUse";
    QTransform total;
    if (const QString t = attr("gradientTransform"); !t.isEmpty()) {
        total = parseTransform(t).value_or(QTransform());
        if (!total.isInvertible())
            total = QTransform(); // a transform that flattens everything counts as none
        if (const QString origin = attr("transform-origin"); !origin.isEmpty()) {
            LengthContext box = ctx.lengths;
            if (!userSpace)
                box.viewport = QSizeF(1, 1);
            const QPointF o = transformOrigin(origin, box);
            total = QTransform::fromTranslate(-o.x(), -o.y()) * total * QTransform::fromTranslate(o.x(), o.y());
        }
    }
    if (!userSpace) {
        if (!(userBounds.width() > 0) || !(userBounds.height() > 0))
            return fallback(); // nothing to measure a bounding-box gradient against
        total = total * QTransform(userBounds.width(), 0, 0, userBounds.height(), userBounds.x(), userBounds.y());
    }
    total = total * ctx.ctm;
    const Linear linear = Linear::of(total);
    if (!isFiniteTransform(total) || !(std::abs(linear.det()) > 1e-12))
        return Paint(stops.back().color); // a gradient squashed flat shows its far end

    // Coordinates: fractions of the bounding box, or user lengths.
    const LengthContext lengths = ctx.lengths;
    auto coordinate = [&](const char* key, double fallbackValue, Axis axis) {
        const QString text = attr(key).trimmed();
        if (text.isEmpty())
            return fallbackValue;
        if (!userSpace) {
            if (text.endsWith(u'%'))
                return parseNumber(QStringView(text).chopped(1)).value_or(fallbackValue * 100) / 100;
            return parseNumber(text).value_or(fallbackValue);
        }
        return parseLength(text, axis, lengths).value_or(fallbackValue);
    };
    auto unit = [&](QPointF q) {
        const double x = frame.width() > 0 ? (q.x() - frame.x()) / frame.width() : 0.5;
        const double y = frame.height() > 0 ? (q.y() - frame.y()) / frame.height() : 0.5;
        return QPointF(clampFinite(x, -1e4, 1e4, 0.5), clampFinite(y, -1e4, 1e4, 0.5));
    };
    const QPointF corners[] = {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()};
    const QString spreadText = attr("spreadMethod").trimmed();
    const GradientSpread spread = spreadText == u"reflect" ? GradientSpread::reflect
        : spreadText == u"repeat"                          ? GradientSpread::repeat
                                                           : GradientSpread::pad;
    const double w = userSpace ? lengths.viewport.width() : 1, h = userSpace ? lengths.viewport.height() : 1;

    Gradient gradient;
    if (element.name == u"linearGradient") {
        gradient.kind = GradientKind::linear;
        const QPointF p1(coordinate("x1", 0, Axis::x), coordinate("y1", 0, Axis::y));
        const QPointF p2(coordinate("x2", w, Axis::x), coordinate("y2", 0, Axis::y));
        const QPointF d = p2 - p1;
        if (!(dot(d, d) > 0))
            return Paint(stops.back().color);
        // The parameter along the gradient is an affine function of the page point: its
        // gradient `a` is d taken through the inverse transpose, so that stripes stay stripes
        // under skews and unequal scales.
        const double det = linear.det();
        const QPointF a = QPointF(linear.d * d.x() - linear.c * d.y(), -linear.b * d.x() + linear.a * d.y()) / det / dot(d, d);
        const double aa = dot(a, a);
        const QPointF origin = total.map(p1);
        if (!(aa > 0) || !finitePoint(a) || !finitePoint(origin))
            return Paint(stops.back().color);
        const QPointF step = a / aa; // from t = 0 to t = 1 across the page
        double tMin = INFINITY, tMax = -INFINITY;
        for (QPointF c : corners) {
            const double t = dot(a, c - origin);
            tMin = std::min(tMin, t);
            tMax = std::max(tMax, t);
        }
        auto [lo, hi] = spreadRange(tMin, tMax, stops.size(), spread);
        if (hi <= lo) {
            note(QStringLiteral("Repeating gradients were imported as plain ones"));
            lo = 0;
            hi = 1;
        }
        gradient.stops = spreadStops(stops, spread, lo, hi);
        gradient.from = unit(origin + step * lo);
        gradient.to = unit(origin + step * hi);
    } else {
        gradient.kind = GradientKind::radial;
        const double diagonal = std::sqrt((w * w + h * h) / 2);
        QPointF centre(coordinate("cx", w / 2, Axis::x), coordinate("cy", h / 2, Axis::y));
        double r = coordinate("r", diagonal / 2, Axis::other);
        if (!(r > 0) || !std::isfinite(r))
            return Paint(stops.back().color);
        const QPointF focus(coordinate("fx", centre.x(), Axis::x), coordinate("fy", centre.y(), Axis::y));
        double fr = std::max(0.0, coordinate("fr", 0, Axis::other));
        if (!std::isfinite(fr) || !finitePoint(focus) || !finitePoint(centre))
            return Paint(stops.back().color);
        if (std::abs(fr - r) < r * 1e-6)
            fr = r * (1 - 1e-4); // equal circles: the first stop inside, the last outside
        QPointF f = focus;
        const bool focal = fr > 0 || f != centre;

        // How far the parameter runs over the frame: its largest value is at a corner, since
        // the circles of one parameter bound nested discs.
        const QTransform inverse = total.inverted();
        double tMax = 0;
        for (QPointF c : corners) {
            const QPointF p = inverse.map(c);
            const auto t = focal ? conicalParameter(p, f, fr, centre, r)
                                 : std::optional<double>(std::hypot(p.x() - centre.x(), p.y() - centre.y()) / r);
            if (t)
                tMax = std::max(tMax, *t);
        }
        auto [lo, hi] = spreadRange(0, tMax, stops.size(), spread);
        if (hi <= lo) {
            note(QStringLiteral("Repeating gradients were imported as plain ones"));
            hi = 1;
        }
        gradient.stops = spreadStops(stops, spread, 0, hi);
        if (hi > 1) { // the end circle of the last period
            centre = f + (centre - f) * hi;
            r = fr + (r - fr) * hi;
        }

        if (fr > r) {
            // The same circles the other way round, so that the outer circle is the larger.
            std::swap(centre, f);
            std::swap(r, fr);
            std::reverse(gradient.stops.begin(), gradient.stops.end());
            for (GradientStop& stop : gradient.stops)
                stop.position = 1 - stop.position;
        }

        // The circle's image is an ellipse: its axes are the singular directions of the
        // transform, measured on the page (where the renderer squeezes the circle).
        const double s11 = linear.a * linear.a + linear.b * linear.b, s22 = linear.c * linear.c + linear.d * linear.d;
        const double s12 = linear.a * linear.c + linear.b * linear.d;
        const double mean = (s11 + s22) / 2, spreadEig = std::hypot((s11 - s22) / 2, s12);
        const double major = std::sqrt(mean + spreadEig), minor = std::sqrt(std::max(0.0, mean - spreadEig));
        const double angle = 0.5 * std::atan2(2 * s12, s11 - s22);
        const QPointF c = total.map(centre);
        const QPointF axisEnd = c + QPointF(std::cos(angle), std::sin(angle)) * (r * major);
        if (!(major > 0) || !finitePoint(c) || !finitePoint(axisEnd))
            return Paint(stops.back().color);
        gradient.from = unit(c);
        gradient.to = unit(axisEnd);
        gradient.ellipse = clampFinite(minor / major, 0, 1, 1);
        if (focal) {
            gradient.focus = unit(total.map(f));
            gradient.focusRadius = clampFinite(fr / r, 0, 1e4, 0);
        }
    }
    return Paint(gradient);
}

bool Converter::strokeHeldAsBorder(const Style& s, const QTransform& ctm)
{
    if (s.join == LineJoin::miter && std::abs(s.miterLimit - 4) > 1e-9)
        return false;
    // Borders are as thick all round: the user space must scale evenly (turns and mirrors are fine).
    const double a = ctm.m11(), b = ctm.m12(), c = ctm.m21(), d = ctm.m22();
    const double size = std::max({std::abs(a), std::abs(b), std::abs(c), std::abs(d)});
    const double tolerance = 1e-6 * size;
    const bool turned = std::abs(a - d) <= tolerance && std::abs(b + c) <= tolerance;
    const bool mirrored = std::abs(a + d) <= tolerance && std::abs(b - c) <= tolerance;
    return turned || mirrored;
}

Layer Converter::outlineStroke(Layer layer, const PathData& user, const Context& ctx)
{
    const Style& s = ctx.style;
    if (!(s.strokeWidth > 0) || s.stroke.kind == PaintKind::none)
        return layer;
    // A gradient, named by the stroke itself or by the context paint it stands for, needs an
    // outline; anything else only when a border can't hold the stroke.
    QRectF sourceBounds;
    const auto source = contextSource(s.stroke, ctx, sourceBounds);
    const PaintRef& named = source ? source->first : s.stroke;
    const bool gradient = named.kind == PaintKind::reference && isGradient(tree_.byId.value(named.reference));
    if (!gradient && strokeHeldAsBorder(s, ctx.ctm))
        return layer;

    QPainterPathStroker stroker;
    stroker.setWidth(s.strokeWidth);
    stroker.setCapStyle(s.cap == LineCap::round ? Qt::RoundCap : (s.cap == LineCap::square ? Qt::SquareCap : Qt::FlatCap));
    stroker.setJoinStyle(s.join == LineJoin::round ? Qt::RoundJoin : (s.join == LineJoin::bevel ? Qt::BevelJoin : Qt::SvgMiterJoin));
    stroker.setMiterLimit(s.miterLimit);
    if (!s.dash.empty() && s.dash.size() <= 64) {
        QList<qreal> pattern;
        for (double d : s.dash)
            pattern.append(std::max(d, 0.01) / s.strokeWidth);
        stroker.setDashPattern(pattern);
        stroker.setDashOffset(s.dashOffset / s.strokeWidth);
    }
    const QPainterPath area = stroker.createStroke(user.toQPainterPath());
    const PathData absolute = PathData::fromQPainterPath(area).transformed(ctx.ctm);
    const QRectF frame = absolute.bounds();
    if (absolute.elements().empty() || !absolute.isFinite() || !withinRange(frame))
        return layer;
    const auto p = resolvePaint(s.stroke, s, ctx, user.bounds(), frame);
    if (!p || (!p->isGradient() && strokeHeldAsBorder(s, ctx.ctm)))
        return layer; // paint() has drawn it already, or there is nothing to draw

    Layer outline = newLayer(LayerKind::path);
    outline.name = layer.name;
    outline.path = absolute.transformed(QTransform::fromTranslate(-frame.x(), -frame.y()));
    outline.closed = true;
    outline.frame = frame;
    outline.visible = layer.visible;
    outline.fills.push_back(Fill{*p, s.strokeOpacity});
    if (layer.fills.empty() && layer.borders.empty() && layer.children.empty())
        return outline;
    const QString name = layer.name;
    const bool visible = layer.visible;
    std::vector<Layer> parts;
    parts.push_back(std::move(layer));
    parts.push_back(std::move(outline));
    Layer group = makeGroup(std::move(parts), name).value_or(Layer(LayerKind::group));
    group.visible = visible;
    return group;
}

} // namespace ql::svgimport
