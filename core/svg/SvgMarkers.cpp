// Markers, context paint and paint order of the SVG import. The model has no markers: every
// marker instance becomes a group of ordinary layers placed at its vertex, next to the shape's
// own layer; a paint order that draws the stroke before the fill splits the shape into a
// stroke-only copy below a fill-only one.

#include "core/svg/SvgConverter.h"

#include <utility>

namespace ql::svgimport {

// Where a context paint comes from: the paint of the element that references the marker or
// the <use>, with what is needed to resolve it in that element's user space.
struct ContextPaintSource {
    PaintRef ref; // never a context paint itself
    Style style;
    QTransform ctm;
    LengthContext lengths;
    QRectF userBounds;
};

// Holds what a context fill and a context stroke stand for inside a marker or a used element.
// contextPaintOf resolves nested providers while building it, so readers need a single lookup and
// never walk up a chain.
struct ContextPaint {
    ContextPaintSource fill;
    ContextPaintSource stroke;
};

namespace {

// markerInstances uses these values to index its array of ids, so start, mid and end must keep the
// values 0, 1 and 2.
enum MarkerKind { kStart = 0, kMid = 1, kEnd = 2 };

// One segment of a path the way markers see it: a move, a line, a cubic or a close.
struct Segment {
    // Only a cubic fills c1 and c2. A close leaves p at the origin, so code that needs the point
    // where a close ends must ask subpathStart instead of reading p.
    PathElement::Type type;
    QPointF c1, c2, p;
};

// Flattens the path so that one index names both a segment and the vertex at its end; verticesFor
// and vertexAngle rely on sharing that index.
std::vector<Segment> segmentsOf(const PathData& path)
{
    std::vector<Segment> out;
    for (const PathElement& e : path.elements()) {
        Segment s{e.type, {}, {}, {}};
        switch (e.type) {
        case PathElement::Type::move:
            s.p = e.p[0];
            if (!out.empty() && out.back().type == PathElement::Type::move) {
                out.back() = s; // a move right after a move only moves the pen
                continue;
            }
            break;
        case PathElement::Type::line:
            s.p = e.p[0];
            break;
        case PathElement::Type::cubic:
            s.c1 = e.p[0];
            s.c2 = e.p[1];
            s.p = e.p[2];
            break;
        case PathElement::Type::close:
            break;
        }
        out.push_back(s);
    }
    // A trailing move draws nothing and would pull the end marker away from the line. M0,0 L10,0
    // M5,5 keeps two segments, so its end marker sits at 10,0; a path of a lone move becomes empty
    // and gets no markers.
    if (!out.empty() && out.back().type == PathElement::Type::move)
        out.pop_back();
    return out;
}

// The tolerance grows with the coordinates but not below 1e-9: values around 1000 may differ by
// 1e-6 and still count as the same point.
bool near(QPointF a, QPointF b)
{
    auto same = [](double x, double y) { return std::abs(x - y) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(y)}); };
    return same(a.x(), b.x()) && same(a.y(), b.y());
}

// Brings an angle into the range from 0 up to 2π. std::fmod keeps the sign of its input, so a
// negative remainder needs one more turn: -π/2 becomes 3π/2.
double normalisedRadians(double a)
{
    double v = std::fmod(a, 2 * kPi);
    return v < 0 ? v + 2 * kPi : v;
}

// A vector of no length gives 0, because atan2(0, 0) is 0, so coinciding points yield an angle
// along the x axis. Non-finite input ends up at 0 as well.
double directionOf(QPointF v)
{
    const double a = std::atan2(v.y(), v.x());
    return std::isfinite(a) ? normalisedRadians(a) : 0;
}

// The angle (degrees) halfway between the incoming direction a→b and the outgoing one c→d.
double bisector(QPointF a, QPointF b, QPointF c, QPointF d)
{
    const double in = directionOf(b - a), out = directionOf(d - c);
    const double half = (out - in) / 2;
    double angle = in + half;
    // Two normalised directions can be more than half a turn apart, and their plain average then
    // points the wrong way. Coming in at 350° and leaving at 10°, half is -170° and the sum 180°;
    // taking off half a turn gives the true middle, 0°.
    if (std::abs(half) > kPi / 2)
        angle -= kPi;
    return normalisedRadians(angle) * 180 / kPi;
}

// With the same direction coming in and going out, the bisector is simply the direction of the
// line from a to b.
double lineAngle(QPointF a, QPointF b)
{
    return bisector(a, b, a, b);
}

// At a vertex between two curves: the directions of the control points next to it, or of the
// far points where a control point sits on the vertex.
double curvesAngle(QPointF previous, QPointF c1, QPointF at, QPointF c2, QPointF next)
{
    // Callers also use this branch on purpose: at the first vertex of a path they pass the vertex
    // itself as previous and c1, which leaves the line from the vertex to c2.
    if (near(c1, at))
        return lineAngle(previous, c2);
    if (near(at, c2))
        return lineAngle(c1, next);
    return bisector(c1, at, at, c2);
}

// Searches backwards for the nearest move before index, index itself excluded, and falls back to
// the origin when there is none. The std::min keeps an index past the end within the vector.
QPointF subpathStart(const std::vector<Segment>& s, size_t index)
{
    for (size_t i = std::min(index, s.size()); i-- > 0;)
        if (s[i].type == PathElement::Type::move)
            return s[i].p;
    return {};
}

// The point where segment index begins. Needs index to be at least 1. After a close the pen is
// back at the start of its subpath, which the close itself does not store.
QPointF previousVertex(const std::vector<Segment>& s, size_t index)
{
    const Segment& prev = s[index - 1];
    return prev.type == PathElement::Type::close ? subpathStart(s, index - 1) : prev.p;
}

using T = PathElement::Type;

// Gives the direction in degrees for automatic orientation at the vertex ending segment i. The
// first and last segments are dealt with first, so the code below them can read both s[i - 1] and
// s[i + 1].
double vertexAngle(const std::vector<Segment>& s, size_t i)
{
    // Nothing comes in at the first vertex, so only the outgoing segment sets the angle.
    if (i == 0) {
        if (s.size() < 2 || s[0].type != T::move)
            return 0;
        if (s[1].type == T::line)
            return lineAngle(s[0].p, s[1].p);
        if (s[1].type == T::cubic)
            return curvesAngle(s[0].p, s[0].p, s[0].p, s[1].c1, s[1].p);
        return 0;
    }
    if (i + 1 == s.size()) {
        const Segment& a = s[i - 1];
        const Segment& b = s[i];
        switch (b.type) {
        case T::move:
            return 0;
        case T::line:
            return lineAngle(previousVertex(s, i), b.p);
        case T::cubic:
            return curvesAngle(previousVertex(s, i), b.c1, b.c2, b.p, b.p);
        case T::close:
            return a.type == T::line ? lineAngle(a.p, subpathStart(s, i)) : 0;
        }
        return 0;
    }
    const Segment& a = s[i];
    const Segment& b = s[i + 1];
    if (a.type == T::close)
        return 0;
    // A move in the middle begins a new subpath, so the segment before it has no say in the
    // direction.
    if (a.type == T::move) {
        if (b.type == T::line)
            return lineAngle(a.p, b.p);
        if (b.type == T::cubic)
            return lineAngle(a.p, b.c1);
        return 0;
    }
    // From here on a is a line or a cubic, and prev is where it began.
    const QPointF prev = previousVertex(s, i);
    switch (b.type) {
    case T::line:
        // Two lines use the plain bisector: 0,0 to 10,0 to 10,10 comes in at 0° and leaves at 90°,
        // giving 45°. Where one side is a curve, the line's far end stands in for its missing
        // control point.
        return a.type == T::line ? bisector(prev, a.p, a.p, b.p) : curvesAngle(prev, a.c2, a.p, b.p, b.p);
    case T::cubic:
        return a.type == T::line ? curvesAngle(prev, prev, a.p, b.c1, b.p) : curvesAngle(prev, a.c2, a.p, b.c1, b.p);
    case T::move:
        // The subpath ends here, so only the incoming direction counts. For a cubic, passing a.p
        // as the next control point makes curvesAngle use the line from c2 to the vertex, or from
        // prev when c2 sits on the vertex.
        return a.type == T::line ? lineAngle(prev, a.p) : curvesAngle(prev, a.c2, a.p, a.p, a.p);
    case T::close: {
        // After a line, the closing line back to the start of the subpath acts as the outgoing
        // segment.
        const QPointF next = subpathStart(s, i);
        return a.type == T::line ? bisector(prev, a.p, a.p, next) : lineAngle(prev, next);
    }
    }
    return 0;
}

// A place for one marker. The index refers to the segment list, so vertexAngle must be given the
// same list that verticesFor was.
struct Vertex {
    QPointF at;
    size_t index;
};

std::vector<Vertex> verticesFor(const std::vector<Segment>& s, int kind)
{
    std::vector<Vertex> out;
    if (s.empty())
        return out;
    if (kind == kStart) {
        // Start markers are drawn once per path, not once per subpath.
        if (s.front().type == T::move)
            out.push_back({s.front().p, 0});
    } else if (kind == kMid) {
        // Leaves out the first and last segments, which belong to the start and end markers, so a
        // path of two segments has no mid vertex. A move between subpaths does count as one.
        for (size_t i = 1; i + 1 < s.size(); ++i)
            if (s[i].type != T::close)
                out.push_back({s[i].p, i});
    } else {
        const size_t last = s.size() - 1;
        // On a closed path the end marker goes to the start of the last subpath, as a close
        // carries no point of its own.
        out.push_back({s[last].type == T::close ? subpathStart(s, last) : s[last].p, last});
    }
    return out;
}

// An angle with an optional unit; none when the text is no angle.
std::optional<double> parseAngleDegrees(QStringView text)
{
    text = text.trimmed();
    NumberScanner scan(text);
    const auto value = scan.number();
    if (!value)
        return std::nullopt;
    // Whatever follows the number must be a known unit, and no unit means degrees: 100grad and
    // 0.25turn both give 90, while 90px gives nothing.
    const QStringView unit = text.mid(scan.position()).trimmed();
    double degrees = *value;
    if (unit.isEmpty() || unit == u"deg")
        degrees = *value;
    else if (unit == u"grad")
        degrees = *value * 0.9;
    else if (unit == u"rad")
        degrees = *value * 180 / kPi;
    else if (unit == u"turn")
        degrees = *value * 360;
    else
        return std::nullopt;
    if (!std::isfinite(degrees))
        return std::nullopt;
    // The sign survives, so -450 becomes -90; as a rotation that is the same as 270.
    return std::fmod(degrees, 360.0);
}

bool takesMarkers(const QString& name)
{
    // Marker properties can reach other elements through the style, but withMarkersAndPaintOrder
    // draws markers only for the names listed here.
    static const QSet<QString> shapes{
        QStringLiteral("path"), QStringLiteral("line"), QStringLiteral("polyline"), QStringLiteral("polygon"),
        QStringLiteral("rect"), QStringLiteral("circle"), QStringLiteral("ellipse"),
    };
    return shapes.contains(name);
}

} // namespace

// Stores one declaration in the style. Any name but paint-order has its value read as a marker
// reference, and the tests at the end decide which of the three ids it sets.
void Converter::applyMarkerProperty(Style& s, const QString& name, QStringView value)
{
    if (name == u"paint-order") {
        // Up to three distinct keywords, the missing ones in their usual order; anything else
        // (unknown words, repeats, trailing text) means the usual order.
        const std::array<char, 3> usual{'f', 's', 'm'};
        // Only the first count entries are meaningful, so the searches below stop there. The limit
        // of three words keeps the writes inside the array.
        std::array<char, 3> order{};
        size_t count = 0;
        bool valid = true;
        const QList<QStringView> words = value.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 3)
            valid = false;
        for (QStringView w : words) {
            if (!valid)
                break;
            const char c = w == u"fill" ? 'f' : w == u"stroke" ? 's' : w == u"markers" ? 'm' : 0;
            if (!c || std::find(order.begin(), order.begin() + count, c) != order.begin() + count)
                valid = false;
            else
                order[count++] = c;
        }
        if (!valid) {
            s.paintOrder = usual;
            return;
        }
        // Appends the keywords that were not given: stroke alone becomes stroke, fill, markers,
        // and markers alone becomes markers, fill, stroke. The result thus holds each letter
        // exactly once, which withMarkersAndPaintOrder relies on.
        for (char c : usual)
            if (std::find(order.begin(), order.begin() + count, c) == order.begin() + count)
                order[count++] = c;
        s.paintOrder = order;
        return;
    }
    // An empty id means no marker, so none clears a marker that was set or inherited before.
    QString id;
    if (value != u"none") {
        id = localReference(value);
        if (id.isEmpty())
            return; // not a marker reference: the declaration is ignored
    }
    // The marker shorthand passes all three tests and sets the three ids together.
    if (name == u"marker-start" || name == u"marker")
        s.markerStart = id;
    if (name == u"marker-mid" || name == u"marker")
        s.markerMid = id;
    if (name == u"marker-end" || name == u"marker")
        s.markerEnd = id;
}

// A copy needs ids of its own to stand beside the original, and layers_ has to grow by its whole
// subtree for the count to stay true.
Layer Converter::copyOf(const Layer& layer)
{
    Layer copy = layer.withNewIDs();
    layers_ += copy.subtreeCount();
    return copy;
}

// Takes the finished layer of a shape and returns it unchanged, or a group whose children follow
// the paint order from bottom to top.
Layer Converter::withMarkersAndPaintOrder(const Element& e, const Context& ctx, Layer layer)
{
    const Style& s = ctx.style;
    std::vector<Layer> markers;
    const bool marked = !s.markerStart.isEmpty() || !s.markerMid.isEmpty() || !s.markerEnd.isEmpty();
    if (marked && s.visible && takesMarkers(e.name)) {
        // The outline again, in user space; it was counted once already.
        const qint64 counted = pathElements_;
        const auto user = shapePath(e, ctx);
        pathElements_ = counted;
        if (user)
            markers = markerInstances(ctx, *user);
    }

    const auto& order = s.paintOrder;
    // Turns the order into positions: with stroke, fill, markers, ps is 0, pf is 1 and pm is 2.
    const auto at = [&](char c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
    const auto pf = at('f'), ps = at('s'), pm = at('m');
    const bool both = !layer.fills.empty() && !layer.borders.empty();
    // One layer cannot have something drawn between its fill and its border. The order fill,
    // markers, stroke gives 0, 1, 2, so the markers fall between and the shape must be split.
    const bool markersBetween = !markers.empty() && pm > std::min(pf, ps) && pm < std::max(pf, ps);
    // With only a fill or only a border there is nothing to reorder, so such a shape stays whole.
    const bool split = both && (ps < pf || markersBetween);
    if (markers.empty() && !split)
        return layer;

    // The name is set before any copying, so both halves of a split shape carry it.
    if (layer.name.isEmpty())
        layer.name = nameOf(e);
    std::vector<Layer> parts;
    bool placed = false;
    for (char c : order) {
        if (c == 'm') {
            for (Layer& m : markers)
                parts.push_back(std::move(m));
        } else if (split) {
            // The fill part keeps the original ids and the stroke part gets new ones, so no id
            // appears twice.
            Layer part = c == 'f' ? layer : copyOf(layer);
            if (c == 'f')
                part.borders.clear();
            else
                part.fills.clear();
            parts.push_back(std::move(part));
        } else if (!placed) {
            // An unsplit shape goes in at whichever of fill and stroke comes first, and the other
            // is passed over. It is copied rather than moved because the last line still returns
            // layer when no group could be made.
            parts.push_back(layer);
            placed = true;
        }
    }
    auto group = makeGroup(std::move(parts), nameOf(e));
    return group ? std::move(*group) : layer;
}

std::vector<Layer> Converter::markerInstances(const Context& ctx, const PathData& userPath)
{
    std::vector<Layer> out;
    // Indexed by MarkerKind. The instances come out with start markers first, then mid, then end,
    // so later kinds are drawn above earlier ones.
    const QString* ids[] = {&ctx.style.markerStart, &ctx.style.markerMid, &ctx.style.markerEnd};
    for (int kind = kStart; kind <= kEnd; ++kind) {
        if (ids[kind]->isEmpty())
            continue;
        const Element* marker = tree_.byId.value(*ids[kind]);
        if (!marker || marker->name != u"marker")
            continue;
        // A marker is in this set while its content is being converted, so finding it here means a
        // shape inside the marker refers back to it, directly or through other markers.
        if (activeMarkers_.contains(marker)) {
            note(QStringLiteral("Markers drawn inside themselves were left out"));
            continue;
        }
        for (Layer& l : markerInstancesOf(*marker, kind, ctx, userPath))
            out.push_back(std::move(l));
    }
    return out;
}

// Works out the inherited style once per marker and keeps it. The result refers into the cache, so
// callers should copy it before another marker can be added.
const Context& Converter::markerContext(const Element& marker, const Context& shapeCtx)
{
    auto it = markerContexts_.constFind(&marker);
    if (it != markerContexts_.constEnd())
        return *it;
    // Marker content inherits from the marker's ancestors, not from the shape.
    std::vector<const Element*> chain;
    for (const Element* e = &marker; e && chain.size() < size_t(limits_.maxDepth); e = e->parent)
        chain.push_back(e);
    Context c;
    c.lengths = shapeCtx.lengths;
    // The chain was gathered from the marker upwards, so it is walked in reverse: outer ancestors
    // first, letting nearer elements override them.
    for (auto e = chain.rbegin(); e != chain.rend(); ++e) {
        Local ignored;
        c = derive(**e, c, ignored);
    }
    return *markerContexts_.insert(&marker, c);
}

std::vector<Layer> Converter::markerInstancesOf(const Element& marker, int kind, const Context& ctx,
                                                const PathData& userPath)
{
    std::vector<Layer> out;
    const LengthContext& L = ctx.lengths;
    auto length = [&](const char* key, Axis axis, double fallback) {
        return parseLength(marker.attribute(QLatin1String(key)), axis, L).value_or(fallback);
    };
    // Not a real rectangle: its position holds the reference point and its size the marker's width
    // and height.
    const QRectF r(length("refX", Axis::x, 0), length("refY", Axis::y, 0), length("markerWidth", Axis::x, 3),
                   length("markerHeight", Axis::y, 3));
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes.
    if (!(r.width() > 0) || !(r.height() > 0) || !withinRange(r))
        return out;
    // Markers scale with the stroke width unless markerUnits is userSpaceOnUse, so a stroke of
    // width 0 draws none of them by default.
    const double strokeScale =
        marker.attribute(QStringLiteral("markerUnits")).trimmed() == u"userSpaceOnUse" ? 1 : ctx.style.strokeWidth;
    if (!(strokeScale > 0) || !std::isfinite(strokeScale))
        return out;
    const auto viewBox = parseViewBox(marker.attribute(QStringLiteral("viewBox")));
    double sx = strokeScale, sy = strokeScale;
    if (viewBox) {
        // A 10 by 10 viewBox in a 3 by 3 marker on a stroke of width 2 is fitted into 6 by 6, a
        // scale of 0.6. Only the scales are used; the offset is dropped because the reference
        // point decides the position.
        const QTransform fit =
            viewBoxTransform(*viewBox, parseAspectRatio(marker.attribute(QStringLiteral("preserveAspectRatio"))),
                             QRectF(0, 0, r.width() * strokeScale, r.height() * strokeScale));
        sx = fit.m11();
        sy = fit.m22();
    }
    // Markers clip to their viewport unless overflow says otherwise (only hidden and scroll,
    // the default, clip).
    bool clips = true;
    for (const Declaration& d : declarationsFor(marker))
        if (d.name == u"overflow") {
            const QStringView v = QStringView(d.value).trimmed();
            clips = v == u"hidden" || v == u"scroll";
        }
    // In the coordinates of the marker's content, as it goes through the same placement as the
    // content does.
    const QRectF clipRect = viewBox ? *viewBox : QRectF(0, 0, r.width(), r.height());

    const QString orient = marker.attribute(QStringLiteral("orient")).trimmed();
    const bool autoAngle = orient == u"auto" || orient == u"auto-start-reverse";
    const double fixedAngle = autoAngle ? 0 : parseAngleDegrees(orient).value_or(0);

    const std::vector<Segment> segments = segmentsOf(userPath);
    const auto vertices = verticesFor(segments, kind);
    if (vertices.empty())
        return out;

    // Style comes from the marker's own ancestors, while depth, useDepth and the context paint
    // come from the shape, so nesting is counted along the path that is being drawn.
    Context base = markerContext(marker, ctx);
    base.depth = ctx.depth + 1;
    base.useDepth = ctx.useDepth;
    base.clipMode = false;
    // Percentages inside the marker are measured against its viewBox, or against the marker's size
    // without one.
    base.lengths.viewport = viewBox ? viewBox->size() : r.size();
    base.contextPaint = contextPaintOf(ctx, userPath.bounds());
    if (base.depth >= limits_.maxDepth)
        return out;

    // A marker's content starts afresh: a <use> of the marked shape inside it is no cycle (the
    // marker chain is what could loop, and a marker never expands inside itself).
    const QSet<const Element*> outerActive = std::exchange(active_, {});
    activeMarkers_.insert(&marker);
    for (const Vertex& v : vertices) {
        // Leaves the loop rather than the method, because activeMarkers_ and active_ must be
        // restored below.
        if (!spend())
            break;
        double angle = fixedAngle;
        if (autoAngle) {
            angle = vertexAngle(segments, v.index);
            // Only the first vertex is turned around: an angle of 270 becomes 90.
            if (orient == u"auto-start-reverse" && v.index == 0)
                angle = std::fmod(angle + 180, 360.0);
        }
        QTransform rotation;
        rotation.rotate(angle);
        // Applied from left to right: the reference point moves to the origin, then come scale,
        // rotation, the move to the vertex and the shape's own transform. With reference 5,5,
        // scale 0.6, no rotation and vertex 100,50, content point 10,5 lands at 103,50 in user
        // space.
        const QTransform placement = QTransform::fromTranslate(-r.x(), -r.y()) * QTransform::fromScale(sx, sy) * rotation
            * QTransform::fromTranslate(v.at.x(), v.at.y()) * ctx.ctm;
        if (!isFiniteTransform(placement))
            continue;
        Context inner = base;
        inner.ctm = placement;
        // The content is converted anew for each vertex, with only the transform changed, so every
        // instance has its own layers.
        auto group = makeGroup(convertChildren(marker, inner), nameOf(marker));
        if (!group)
            continue;
        if (clips) {
            const PathData clip = PathData::rect(clipRect).transformed(placement);
            const QRectF bounds = clip.bounds();
            // Under rotation or skew the bounds are larger than the clip outline, so lying inside
            // them would prove nothing; the mask is then added regardless.
            const bool axisAligned = placement.m12() == 0 && placement.m21() == 0;
            const bool inside = axisAligned && bounds.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(group->frame);
            if (!inside && clip.isFinite() && withinRange(bounds)) {
                Layer mask = newLayer(LayerKind::path);
                mask.name = QStringLiteral("Marker viewport");
                mask.isMask = true;
                mask.frame = bounds;
                // A layer's path is relative to its frame, hence the shift by the frame's corner.
                mask.path = clip.transformed(QTransform::fromTranslate(-bounds.x(), -bounds.y()));
                // No paint of its own: a mask's fill would be drawn under the marker.
                insertFirst(*group, std::move(mask));
            }
        }
        if (group->name.isEmpty())
            group->name = QStringLiteral("Marker");
        out.push_back(std::move(*group));
    }
    activeMarkers_.remove(&marker);
    active_ = outerActive;
    return out;
}

// Captures the fill and stroke of ctx for content drawn on its behalf. The sources hold copies of
// style, transform and lengths, so they do not depend on ctx staying alive.
std::shared_ptr<const ContextPaint> Converter::contextPaintOf(const Context& ctx, const QRectF& userBounds)
{
    auto paint = std::make_shared<ContextPaint>();
    auto source = [&](const PaintRef& ref) {
        // A context paint is replaced by what the outer provider already resolved, which keeps the
        // rule that a source never holds a context paint.
        if (ref.kind == PaintKind::contextFill || ref.kind == PaintKind::contextStroke) {
            if (!ctx.contextPaint)
                return ContextPaintSource{};
            return ref.kind == PaintKind::contextFill ? ctx.contextPaint->fill : ctx.contextPaint->stroke;
        }
        return ContextPaintSource{ref, ctx.style, ctx.ctm, ctx.lengths, userBounds};
    };
    paint->fill = source(ctx.style.fill);
    paint->stroke = source(ctx.style.stroke);
    return paint;
}

// Expects ref to be a context fill or stroke; anything but a context fill is read as the stroke.
// The paint is resolved in the providing element's space and box but for the frame being painted,
// so a gradient runs on from the shape into its markers.
std::optional<Paint> Converter::contextPaint(const PaintRef& ref, const Context& ctx, const QRectF& frame)
{
    if (!ctx.contextPaint)
        return std::nullopt; // nothing provides the paint: none
    const ContextPaintSource& source =
        ref.kind == PaintKind::contextFill ? ctx.contextPaint->fill : ctx.contextPaint->stroke;
    if (source.ref.kind == PaintKind::none)
        return std::nullopt;
    Context origin = ctx;
    origin.style = source.style;
    origin.ctm = source.ctm;
    origin.lengths = source.lengths;
    origin.contextPaint = nullptr;
    return resolvePaint(source.ref, source.style, origin, source.userBounds, frame);
}

// The same lookup for callers that resolve the paint themselves. userBounds is written only on
// success, and an ordinary paint yields nothing.
std::optional<std::pair<PaintRef, Context>> Converter::contextSource(const PaintRef& ref, const Context& ctx,
                                                                    QRectF& userBounds)
{
    if ((ref.kind != PaintKind::contextFill && ref.kind != PaintKind::contextStroke) || !ctx.contextPaint)
        return std::nullopt;
    const ContextPaintSource& source =
        ref.kind == PaintKind::contextFill ? ctx.contextPaint->fill : ctx.contextPaint->stroke;
    Context origin = ctx;
    origin.style = source.style;
    origin.ctm = source.ctm;
    origin.lengths = source.lengths;
    origin.contextPaint = nullptr;
    userBounds = source.userBounds;
    return std::pair{source.ref, origin};
}

std::shared_ptr<const ContextPaint> Converter::useContextPaint(const Element& target, const Context& useCtx)
{
    // Made with an empty box, which is enough for paints that are not references.
    auto paint = contextPaintOf(useCtx, QRectF());
    const bool measured = useCtx.style.fill.kind == PaintKind::reference || useCtx.style.stroke.kind == PaintKind::reference;
    // The measuring_ test keeps nested uses from starting probes of their own, which would double
    // the work at every level. The active_ test avoids entering a target that is already being
    // converted.
    if (!measured || measuring_ || target.name == u"symbol" || target.name == u"svg" || active_.contains(&target))
        return paint;
    // Paint servers in bounding-box units need the size of the content they paint, which is
    // only known once it is converted: convert it once without keeping anything.
    const int instances = instances_, layers = layers_;
    const qint64 pathElements = pathElements_, textChars = textChars_;
    const bool stopped = stopped_;
    Context probe = useCtx;
    probe.contextPaint = paint;
    measuring_ = true;
    active_.insert(&target);
    const auto layer = convertElement(target, probe);
    active_.remove(&target);
    measuring_ = false;
    instances_ = instances;
    layers_ = layers;
    pathElements_ = pathElements;
    textChars_ = textChars;
    stopped_ = stopped;
    if (!layer)
        return paint;
    // The box is measured in the user space of the use, the space its paint servers are resolved
    // in.
    return contextPaintOf(useCtx, userBoundsOf(*layer, useCtx.ctm));
}

} // namespace ql::svgimport
