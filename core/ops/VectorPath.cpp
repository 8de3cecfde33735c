/*
 * Turns an outline into a list of editable anchors with handles, edits it, and writes it back as
 * an outline or into a layer. The constructor reads path elements into one flat list of points in
 * which a `final` flag separates contours. `contourOf` finds a contour's ends from those flags,
 * `next` and `previous` build on it, and `segment` names a segment by its first anchor. Edits that
 * insert, remove or cut anchors must therefore keep the flags right. Hit testing, splitting and
 * evaluation treat a straight segment as a cubic with its controls on the anchors, so a `t` found
 * by one is valid in the others.
 */
#include "core/ops/VectorPath.h"

#include "core/geom/GeomConvert.h"
#include "core/geom/Geometry.h"

#include <2geom/bezier-curve.h>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

QPointF lerp(QPointF a, QPointF b, double t)
{
    return a + (b - a) * t;
}

// The tolerance is absolute and per axis, in path units; it decides whether a handle counts as
// used and whether a closing anchor repeats the first.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

CurveMode guessedMode(const VectorPoint& p)
{
    if (!p.hasIn && !p.hasOut)
        return CurveMode::straight;
    if (!p.hasIn || !p.hasOut)
        return CurveMode::free;
    const QPointF o = p.out - p.anchor, i = p.in - p.anchor;
    if (near(o, -i))
        return CurveMode::mirrored;
    // A near-zero cross product, relative to the handle lengths, means the handles lie on one
    // line; the negative dot product rules out handles pointing the same way. With out (3, 0) and
    // in (-1, 0), cross is 0 and dot is -3, so the anchor is aligned.
    const double cross = o.x() * i.y() - o.y() * i.x();
    const double dot = o.x() * i.x() + o.y() * i.y();
    if (std::abs(cross) <= 1e-6 * length(o) * length(i) && dot < 0)
        return CurveMode::aligned;
    return CurveMode::free;
}

// The control points of the segment between two anchors.
std::array<QPointF, 4> controls(const VectorPoint& a, const VectorPoint& b)
{
    // An unused handle is replaced by its anchor, so whatever point is stored in it has no effect.
    return {a.anchor, a.hasOut ? a.out : a.anchor, b.hasIn ? b.in : b.anchor, b.anchor};
}

bool isCurve(const VectorPoint& a, const VectorPoint& b)
{
    return a.hasOut || b.hasIn;
}

} // namespace

// A non-finite target is ignored and leaves the anchor as it was.
void VectorPoint::setHandle(bool outHandle, QPointF to)
{
    if (!finite(to))
        return;
    QPointF& mine = outHandle ? out : in;
    QPointF& other = outHandle ? in : out;
    bool& otherUsed = outHandle ? hasIn : hasOut;
    mine = to;
    (outHandle ? hasOut : hasIn) = true;
    // Only the handle that was set comes into use here, because free leaves the other one alone.
    if (mode == CurveMode::straight)
        mode = CurveMode::free;
    const QPointF v = to - anchor;
    switch (mode) {
    case CurveMode::mirrored:
        other = anchor - v;
        otherUsed = true;
        break;
    case CurveMode::aligned:
        // An unused opposite handle stays unused, and a handle dropped on the anchor gives no
        // direction and would divide by zero. With the anchor at (0, 0), in at (-2, 0) and out set
        // to (0, 4), in keeps length 2 and lands on (0, -2).
        if (otherUsed && length(v) > 0) {
            const double len = length(other - anchor);
            other = anchor - v * (len / length(v));
        }
        break;
    case CurveMode::straight:
    case CurveMode::free:
        break;
    }
}

void VectorPoint::convert(CurveMode to, std::optional<QPointF> previous, std::optional<QPointF> next)
{
    mode = to;
    if (to == CurveMode::straight) {
        hasIn = hasOut = false;
        in = out = anchor;
        return;
    }
    // New handles follow the direction from previous to next, each a third of the distance to its
    // neighbour. For 0, 3 and 9 on the x axis, out is 2 long and in is 1 long; mirrored averages
    // both to 1.5.
    if (!hasIn && !hasOut) {
        QPointF dir(1, 0);
        if (previous && next)
            dir = *next - *previous;
        else if (next)
            dir = *next - anchor;
        else if (previous)
            dir = anchor - *previous;
        const double len = length(dir);
        // The direction vanishes when both neighbours are the same point, as in a closed contour
        // of two anchors; the x axis then stands in.
        if (len <= 0 || !std::isfinite(len))
            dir = QPointF(1, 0);
        else
            dir /= len;
        double lenOut = next ? length(*next - anchor) / 3 : 0;
        double lenIn = previous ? length(anchor - *previous) / 3 : 0;
        // An end of an open contour has one neighbour, so the missing side borrows the length of
        // the other.
        if (lenOut == 0)
            lenOut = lenIn;
        if (lenIn == 0)
            lenIn = lenOut;
        if (to == CurveMode::mirrored)
            lenIn = lenOut = (lenIn + lenOut) / 2;
        out = anchor + dir * lenOut;
        in = anchor - dir * lenIn;
        hasIn = hasOut = true;
        return;
    }
    switch (to) {
    // The out handle wins when both exist: in is overwritten by its reflection. A lone in handle
    // is reflected to out instead.
    case CurveMode::mirrored:
        if (hasOut)
            in = anchor * 2 - out;
        else
            out = anchor * 2 - in;
        hasIn = hasOut = true;
        break;
    case CurveMode::aligned:
        // The in handle turns to oppose out and keeps its length, or takes out's length if it had
        // none. With a single handle only the mode changes.
        if (hasOut && hasIn) {
            const QPointF v = out - anchor;
            const double lenIn = length(in - anchor);
            if (length(v) > 0)
                in = anchor - v * ((lenIn > 0 ? lenIn : length(v)) / length(v));
        }
        break;
    case CurveMode::straight:
    case CurveMode::free:
        break;
    }
}

VectorPath::VectorPath(const PathData& path)
    : VectorPath(path, {}, {})
{
}

// Contours are read one at a time: a move or the end of the data leaves the current one open, a
// close ends it as closed.
VectorPath::VectorPath(const PathData& path, const std::vector<CurveMode>& modes, const std::vector<double>& radii)
{
    size_t contourStart = 0;
    bool allClosed = true;
    int contours = 0;
    bool open = false; // a contour is being read
    auto endContour = [&](bool isClosed) {
        if (!open)
            return;
        open = false;
        // A contour drawn back to its start, such as (0,0), (1,0), (1,1), (0,0) and close, becomes
        // three anchors. The repeated anchor's in handle moves to the first one, so a curved
        // closing segment keeps its shape.
        if (isClosed && points.size() - contourStart >= 2 && near(points.back().anchor, points[contourStart].anchor)) {
            // The closing curve came back to the start: the last anchor is the first one.
            points[contourStart].in = points.back().in;
            points[contourStart].hasIn = points.back().hasIn;
            points.pop_back();
        }
        // There is one closed flag for the whole path, so a single open contour makes all of them
        // open.
        allClosed = allClosed && isClosed;
        if (points.size() > contourStart)
            points.back().final = true;
    };
    auto startContour = [&](QPointF p) {
        endContour(false);
        contourStart = points.size();
        points.emplace_back(p);
        open = true;
        ++contours;
    };
    for (const PathElement& e : path.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            startContour(e.p[0]);
            break;
        case PathElement::Type::line:
            // Drawing on after a close without a move starts a new contour at the start of the one
            // just closed, or at the origin when there are no points yet.
            if (!open)
                startContour(points.empty() ? QPointF() : points[contourStart].anchor);
            points.emplace_back(e.p[0]);
            break;
        case PathElement::Type::cubic: {
            if (!open)
                startContour(points.empty() ? QPointF() : points[contourStart].anchor);
            // This reference must be finished with before the push_back below, which may
            // reallocate the points.
            VectorPoint& last = points.back();
            last.out = e.p[0];
            last.hasOut = !near(e.p[0], last.anchor);
            VectorPoint p(e.p[2]);
            p.in = e.p[1];
            p.hasIn = !near(e.p[1], e.p[2]);
            points.push_back(p);
            break;
        }
        case PathElement::Type::close:
            endContour(true);
            break;
        }
    }
    endContour(false);
    closed = contours > 0 && allClosed;
    // The flag is only needed between contours, so the last anchor of the path goes without it.
    if (!points.empty())
        points.back().final = false;
    // Counts are compared after repeated closing anchors were merged. Modes and radii are checked
    // separately, so one list can be used while the other falls back.
    const bool useModes = modes.size() == points.size();
    const bool useRadii = radii.size() == points.size();
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].mode = useModes ? modes[i] : guessedMode(points[i]);
        points[i].radius = useRadii ? radii[i] : -1;
    }
}

PathData VectorPath::toPathData() const
{
    PathData d;
    auto segmentTo = [&](const VectorPoint& a, const VectorPoint& b) {
        if (isCurve(a, b)) {
            const auto c = controls(a, b);
            d.cubicTo(c[1], c[2], c[3]);
        } else {
            d.lineTo(b.anchor);
        }
    };
    size_t s = 0;
    while (s < points.size()) {
        size_t e = s;
        while (e + 1 < points.size() && !points[e].final)
            ++e;
        d.moveTo(points[s].anchor);
        for (size_t i = s; i < e; ++i)
            segmentTo(points[i], points[i + 1]);
        if (closed) {
            // A straight closing segment is left to the close element. A curved one must be
            // written out, and the constructor merges its end anchor again when reading it back.
            if (e > s && isCurve(points[e], points[s]))
                segmentTo(points[e], points[s]);
            d.close();
        }
        s = e + 1;
    }
    return d;
}

// Expects a valid index; the callers check it first. It walks outwards until a `final` flag or the
// end of the list.
std::pair<int, int> VectorPath::contourOf(int i) const
{
    int s = i;
    while (s > 0 && !points[size_t(s) - 1].final)
        --s;
    int e = i;
    while (e + 1 < count() && !points[size_t(e)].final)
        ++e;
    return {s, e};
}

std::optional<int> VectorPath::next(int i) const
{
    if (i < 0 || i >= count())
        return std::nullopt;
    const auto [s, e] = contourOf(i);
    if (i < e)
        return i + 1;
    // The wrap needs at least two anchors, otherwise an anchor would be its own neighbour.
    if (closed && e > s)
        return s;
    return std::nullopt;
}

std::optional<int> VectorPath::previous(int i) const
{
    if (i < 0 || i >= count())
        return std::nullopt;
    const auto [s, e] = contourOf(i);
    if (i > s)
        return i - 1;
    if (closed && e > s)
        return e;
    return std::nullopt;
}

std::optional<std::pair<int, int>> VectorPath::segment(int i) const
{
    const auto n = next(i);
    if (!n)
        return std::nullopt;
    return std::make_pair(i, *n);
}

QPointF VectorPath::evaluate(const VectorPoint& from, const VectorPoint& to, double t)
{
    const auto c = controls(from, to);
    const double mt = 1 - t;
    return c[0] * (mt * mt * mt) + c[1] * (3 * mt * mt * t) + c[2] * (3 * mt * t * t) + c[3] * (t * t * t);
}

std::optional<VectorPath::SegmentHit> VectorPath::closestSegment(QPointF p, double within) const
{
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!finite(p) || !(within >= 0))
        return std::nullopt;
    std::optional<SegmentHit> best;
    for (int i = 0; i < count(); ++i) {
        const auto seg = segment(i);
        if (!seg)
            continue;
        const auto c = controls(points[size_t(seg->first)], points[size_t(seg->second)]);
        const Geom::CubicBezier curve(toGeom(c[0]), toGeom(c[1]), toGeom(c[2]), toGeom(c[3]));
        const double t = curve.nearestTime(toGeom(p));
        const double d = Geom::distance(curve.pointAt(t), toGeom(p));
        // The strict comparison lets the lowest segment index win a tie.
        if (d <= within && (!best || d < best->distance))
            best = SegmentHit{i, d, t};
    }
    return best;
}

// Both references to the neighbours must be used before the insert at the end, which can move the
// points in memory.
std::optional<int> VectorPath::insertPoint(int seg, double t)
{
    const auto s = segment(seg);
    if (!s || !(t > 0 && t < 1))
        return std::nullopt;
    VectorPoint& a = points[size_t(s->first)];
    VectorPoint& b = points[size_t(s->second)];
    VectorPoint m;
    if (!isCurve(a, b)) {
        // The parameter of a straight segment is the one closestSegment and evaluate use
        // (the cubic with its controls on the anchors), so the point lands where it was asked.
        m = VectorPoint(evaluate(a, b, t));
    } else {
        // De Casteljau's construction: repeated interpolation at t yields the new anchor and the
        // controls of both halves. For (0,0), (0,4), (4,4), (4,0) at 0.5, the outer handles become
        // (0,2) and (4,2), the new anchor is (2,3), and its handles are (1,3) and (3,3).
        const auto c = controls(a, b);
        const QPointF p01 = lerp(c[0], c[1], t), p12 = lerp(c[1], c[2], t), p23 = lerp(c[2], c[3], t);
        const QPointF p012 = lerp(p01, p12, t), p123 = lerp(p12, p23, t);
        m = VectorPoint(lerp(p012, p123, t));
        m.in = p012;
        m.out = p123;
        m.hasIn = m.hasOut = true;
        m.mode = CurveMode::aligned;
        a.out = p01;
        a.hasOut = !near(p01, a.anchor);
        b.in = p23;
        b.hasIn = !near(p23, b.anchor);
    }
    const int at = seg + 1;
    // A new anchor on the closing segment of a contour becomes that contour's last anchor.
    m.final = points[size_t(seg)].final;
    points[size_t(seg)].final = false;
    points.insert(points.begin() + at, m);
    return at;
}

bool VectorPath::removePoint(int i)
{
    if (i < 0 || i >= count())
        return false;
    const auto [s, e] = contourOf(i);
    // The flag passes to the anchor before, or this contour would run into the next one. A
    // contour's only anchor takes its flag with it.
    if (points[size_t(i)].final && i > s)
        points[size_t(i) - 1].final = true;
    points.erase(points.begin() + i);
    return true;
}

bool VectorPath::canCut(int seg) const
{
    const auto s = segment(seg);
    if (!s)
        return false;
    const auto [first, last] = contourOf(seg);
    if (closed)
        return last - first + 1 >= 2;
    // The piece before the cut has seg - first + 1 anchors and the piece after it last - seg.
    // Cutting segment 0 of three anchors leaves 1 and 2, which is allowed; the only segment of two
    // anchors leaves 1 and 1, which is not.
    return (seg - first + 1) >= 2 || (last - seg) >= 2;
}

// None is returned both for a refused cut and for one that leaves everything in this path, so a
// caller that must tell them apart asks `canCut` first.
std::optional<VectorPath> VectorPath::cut(int seg)
{
    if (!canCut(seg))
        return std::nullopt;
    const auto [first, last] = contourOf(seg);
    const bool lastContour = last == count() - 1;
    // The outer handles of a piece shaped the removed segment and have nothing left to shape.
    // Flags are dropped because each piece is a single contour.
    auto clearCutHandles = [](std::vector<VectorPoint>& pts) {
        if (pts.empty())
            return;
        pts.front().hasIn = false;
        pts.front().in = pts.front().anchor;
        pts.back().hasOut = false;
        pts.back().out = pts.back().anchor;
        for (VectorPoint& p : pts)
            p.final = false;
    };
    // Cutting segment 1 of anchors 0 to 3 gives the order 2, 3, 0, 1. Cutting the closing segment
    // keeps the order, as the first range is then empty.
    if (closed) {
        // The contour opens at the cut: it now starts after the segment and ends before it.
        std::vector<VectorPoint> opened(points.begin() + seg + 1, points.begin() + last + 1);
        opened.insert(opened.end(), points.begin() + first, points.begin() + seg + 1);
        clearCutHandles(opened);
        if (first == 0 && lastContour) {
            points = opened;
            closed = false;
            return std::nullopt;
        }
        // Other contours stay closed: the opened one leaves as a path of its own.
        points.erase(points.begin() + first, points.begin() + last + 1);
        if (!points.empty() && lastContour)
            points.back().final = false;
        return VectorPath(opened, false);
    }
    std::vector<VectorPoint> head(points.begin() + first, points.begin() + seg + 1);
    std::vector<VectorPoint> tail(points.begin() + seg + 1, points.begin() + last + 1);
    // Read before the erase below, so the kept piece can take over the contour's end mark.
    const bool endsContour = points[size_t(last)].final;
    clearCutHandles(head);
    clearCutHandles(tail);
    std::optional<VectorPath> splitOff;
    std::vector<VectorPoint> kept;
    if (head.size() >= 2 && tail.size() >= 2) {
        kept = head;
        splitOff = VectorPath(tail, false);
    } else {
        // A single leftover anchor is dropped. `canCut` has ensured that one side has two or more,
        // so `kept` is never empty.
        kept = head.size() >= 2 ? head : tail;
    }
    kept.back().final = endsContour;
    points.erase(points.begin() + first, points.begin() + last + 1);
    points.insert(points.begin() + first, kept.begin(), kept.end());
    return splitOff;
}

bool VectorPath::bend(int seg, QPointF through)
{
    const auto s = segment(seg);
    if (!s || !finite(through))
        return false;
    VectorPoint& a = points[size_t(s->first)];
    VectorPoint& b = points[size_t(s->second)];
    // Missing handles start at the thirds of the line, which draws the same straight segment but
    // gives both controls something to move.
    QPointF p1 = a.hasOut ? a.out : lerp(a.anchor, b.anchor, 1.0 / 3);
    QPointF p2 = b.hasIn ? b.in : lerp(a.anchor, b.anchor, 2.0 / 3);
    // The cubic at t = 0.5. For a straight segment from (0,0) to (3,0) bent through (1.5, 3), mid
    // is (1.5, 0) and d is (0, 4), so the controls become (1,4) and (2,4) and the middle reaches y
    // = 24 / 8 = 3.
    const QPointF mid = (a.anchor + p1 * 3 + p2 * 3 + b.anchor) / 8;
    // Moving both controls by d moves the middle by 3/4 d.
    const QPointF d = (through - mid) * (4.0 / 3.0);
    // Going through `setHandle` keeps mirrored and aligned anchors consistent, so the neighbouring
    // segments may change shape as well.
    a.setHandle(true, p1 + d);
    b.setHandle(false, p2 + d);
    return true;
}

bool VectorPath::align(const std::set<int>& indices, AlignEdge edge)
{
    std::vector<int> valid;
    for (int i : indices)
        if (i >= 0 && i < count())
            valid.push_back(i);
    if (valid.size() < 2)
        return false;
    // The common bounds cover the chosen anchors only; handles and curve bulges do not count.
    double x0 = points[size_t(valid[0])].anchor.x(), x1 = x0, y0 = points[size_t(valid[0])].anchor.y(), y1 = y0;
    for (int i : valid) {
        const QPointF p = points[size_t(i)].anchor;
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    bool moved = false;
    for (int i : valid) {
        VectorPoint& p = points[size_t(i)];
        QPointF d;
        switch (edge) {
        case AlignEdge::left: d.setX(x0 - p.anchor.x()); break;
        case AlignEdge::center: d.setX((x0 + x1) / 2 - p.anchor.x()); break;
        case AlignEdge::right: d.setX(x1 - p.anchor.x()); break;
        case AlignEdge::top: d.setY(y0 - p.anchor.y()); break;
        case AlignEdge::middle: d.setY((y0 + y1) / 2 - p.anchor.y()); break;
        case AlignEdge::bottom: d.setY(y1 - p.anchor.y()); break;
        }
        if (d.isNull())
            continue;
        // Handles are absolute positions, so they must move along with their anchor to keep their
        // direction and length.
        p.anchor += d;
        p.in += d;
        p.out += d;
        moved = true;
    }
    return moved;
}

bool placePath(Layer& layer, const VectorPath& path)
{
    const PathData outline = path.toPathData();
    const QRectF box = outline.bounds();
    // Checked before anything is written, so a refused path leaves the layer unchanged.
    if (!std::isfinite(box.width()) || !std::isfinite(box.height()) || !outline.isFinite())
        return false;
    // Worked out before the layer's fields are overwritten, and stored only at the end.
    const QRectF frame = reframed(layer, box);
    layer.kind = LayerKind::path;
    layer.path = outline.transformed(QTransform::fromTranslate(-box.x(), -box.y()));
    layer.closed = path.closed;
    layer.curveModes.clear();
    layer.pointRadii.clear();
    bool anyRadius = false;
    // Both lists follow the order of the anchors, one entry each, which is what the constructor's
    // count check relies on when they are read back.
    for (const VectorPoint& p : path.points) {
        layer.curveModes.push_back(p.mode);
        layer.pointRadii.push_back(p.radius);
        anyRadius = anyRadius || p.radius >= 0;
    }
    if (!anyRadius)
        layer.pointRadii.clear();
    layer.frame = frame;
    return true;
}

} // namespace ql
