/*
 * Stores an outline as a flat list of move, line, cubic and close elements, and builds, converts,
 * compares and measures it. Quadratic curves become cubics on entry, and rectangles and ellipses
 * are made by the same helpers that later recognise them. Both bounds functions run one routine,
 * which takes in the end points and then looks for the turning points of each cubic. readyToShare
 * stands apart: it fills the caches of a painter path before threads share its copies.
 */
#include "core/PathData.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ql {

void PathElement::hash(Hasher& h) const
{
    h.add(type);
    // Only the points the type uses count. transformed() maps the unused slots too, so these can
    // differ between elements that draw the same. operator== uses the same count; change both
    // together.
    const int n = type == Type::cubic ? 3 : (type == Type::close ? 0 : 1);
    for (int i = 0; i < n; ++i)
        h.add(p[i]);
}

bool operator==(const PathElement& a, const PathElement& b)
{
    if (a.type != b.type)
        return false;
    const int n = a.type == PathElement::Type::cubic ? 3 : (a.type == PathElement::Type::close ? 0 : 1);
    for (int i = 0; i < n; ++i)
        if (a.p[i] != b.p[i])
            return false;
    return true;
}

void PathData::moveTo(QPointF p)
{
    elements_.push_back({PathElement::Type::move, {p, {}, {}}});
}

void PathData::lineTo(QPointF p)
{
    // An outline starts with a move, so a segment added to an empty one first gets a move to the
    // origin: lineTo({5, 5}) alone stores move (0, 0) and line (5, 5).
    if (elements_.empty())
        moveTo(QPointF());
    elements_.push_back({PathElement::Type::line, {p, {}, {}}});
}

void PathData::quadTo(QPointF c, QPointF p)
{
    if (elements_.empty())
        moveTo(QPointF());
    QPointF start = elements_.back().end();
    // A close element has no point of its own, so its end() is not where drawing goes on. The
    // curve then starts at the latest move, the point the close returned to.
    if (elements_.back().type == PathElement::Type::close) {
        for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
            if (it->type == PathElement::Type::move) {
                start = it->p[0];
                break;
            }
    }
    // Raises the quadratic to the cubic of the same shape, each control point two thirds of the
    // way from an end to `c`. From (0, 0) with c = (3, 3) and p = (6, 0) the controls are (2, 2)
    // and (4, 2).
    cubicTo(start + (c - start) * (2.0 / 3.0), p + (c - p) * (2.0 / 3.0), p);
}

void PathData::cubicTo(QPointF c1, QPointF c2, QPointF p)
{
    if (elements_.empty())
        moveTo(QPointF());
    elements_.push_back({PathElement::Type::cubic, {c1, c2, p}});
}

void PathData::close()
{
    // Closing an empty outline, or one just closed, adds nothing, so close elements never double
    // up here.
    if (!elements_.empty() && elements_.back().type != PathElement::Type::close)
        elements_.push_back({PathElement::Type::close, {}});
}

namespace {

using Rect = std::array<PathElement, 5>;
using Ellipse = std::array<PathElement, 6>;

PathElement at(PathElement::Type type, QPointF p, QPointF c2 = {}, QPointF end = {})
{
    return {type, {p, c2, end}};
}

Rect rectElements(const QRectF& r)
{
    using T = PathElement::Type;
    return {at(T::move, r.topLeft()), at(T::line, r.topRight()), at(T::line, r.bottomRight()), at(T::line, r.bottomLeft()),
            at(T::close, {})};
}

Ellipse ellipseElements(const QRectF& r)
{
    // Four cubic quarter arcs, the usual 0.5523 approximation.
    using T = PathElement::Type;
    constexpr double k = 0.5522847498307936;
    const double cx = r.center().x(), cy = r.center().y(), rx = r.width() / 2, ry = r.height() / 2;
    // Starts at the rightmost point and goes by way of the bottom, left and top, as y grows
    // downwards. For a 100 by 100 box at the origin the first arc runs from (100, 50) to (50, 100)
    // with controls near (100, 77.6) and (77.6, 100).
    return {at(T::move, {cx + rx, cy}),
            at(T::cubic, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry}),
            at(T::cubic, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy}),
            at(T::cubic, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry}),
            at(T::cubic, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}),
            at(T::close, {})};
}

} // namespace

PathData PathData::rect(const QRectF& r)
{
    const Rect made = rectElements(r);
    PathData d;
    d.elements_.assign(made.begin(), made.end());
    return d;
}

PathData PathData::ellipse(const QRectF& r)
{
    const Ellipse made = ellipseElements(r);
    PathData d;
    d.elements_.assign(made.begin(), made.end());
    return d;
}

bool PathData::isRect(const std::vector<PathElement>& elements, const QRectF& r)
{
    // Checking the size first keeps std::equal within `made`, which has exactly that many
    // elements. The start corner and direction count as well: the same rectangle begun at another
    // corner does not match.
    if (elements.size() != std::tuple_size_v<Rect>)
        return false;
    const Rect made = rectElements(r);
    return std::equal(elements.begin(), elements.end(), made.begin());
}

bool PathData::isEllipse(const std::vector<PathElement>& elements, const QRectF& r)
{
    if (elements.size() != std::tuple_size_v<Ellipse>)
        return false;
    const Ellipse made = ellipseElements(r);
    return std::equal(elements.begin(), elements.end(), made.begin());
}

PathData PathData::fromQPainterPath(const QPainterPath& path)
{
    PathData d;
    QPointF start;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d.moveTo(e);
            start = e;
            break;
        case QPainterPath::LineToElement:
            d.lineTo(e);
            break;
        case QPainterPath::CurveToElement:
            // QPainterPath spreads a curve over three elements, the first holding control 1 and
            // the next two control 2 and the end. `i` skips those two, so the check below looks at
            // what follows the whole curve. A curve cut short adds nothing.
            if (i + 2 < path.elementCount()) {
                d.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
        // QPainterPath marks a closed contour by ending on its start point.
        const bool contourEnds = i + 1 >= path.elementCount() || path.elementAt(i + 1).type == QPainterPath::MoveToElement;
        // Move (0, 0), lines to (10, 0), (10, 10) and (0, 0) end on the start, so a close is added
        // after the last line, which stays. The size test keeps a lone move and line from being
        // closed.
        if (contourEnds && e.type != QPainterPath::MoveToElement && !d.elements().empty()
            && d.elements().back().end() == start && d.elements().size() > 2)
            d.close();
    }
    return d;
}

QPainterPath PathData::toQPainterPath(Qt::FillRule rule) const
{
    QPainterPath path;
    path.setFillRule(rule);
    // Room for every element up front (a curve takes three, a close may add a line).
    qsizetype room = 0;
    for (const PathElement& e : elements_)
        room += e.type == PathElement::Type::cubic ? 3 : 1;
    path.reserve(int(std::min<qsizetype>(room, std::numeric_limits<int>::max())));
    for (const PathElement& e : elements_) {
        switch (e.type) {
        case PathElement::Type::move:
            path.moveTo(e.p[0]);
            break;
        case PathElement::Type::line:
            path.lineTo(e.p[0]);
            break;
        case PathElement::Type::cubic:
            path.cubicTo(e.p[0], e.p[1], e.p[2]);
            break;
        case PathElement::Type::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

PathData PathData::transformed(const QTransform& t) const
{
    PathData d = *this;
    for (PathElement& e : d.elements_)
        for (QPointF& p : e.p)
            p = t.map(p);
    return d;
}

namespace {
void extendCubicBounds(double p0, double p1, double p2, double p3, double& lo, double& hi)
{
    // Extremes where the derivative 3[(p1-p0)(1-t)^2 + 2(p2-p1)t(1-t) + (p3-p2)t^2] is zero.
    // A curve lies within its control points' hull: with both control points between the ends,
    // the ends (already counted) are its extremes. Most curves drawn, ellipses among them, are.
    const double ends0 = std::min(p0, p3), ends1 = std::max(p0, p3);
    if (p1 >= ends0 && p1 <= ends1 && p2 >= ends0 && p2 <= ends1 && p0 >= lo && p0 <= hi)
        return;
    // Coefficients of a*t^2 + b*t + c, the derivative divided by 3, which has the same zeros. For
    // 0, 4, 4, 0 they are 0, -8 and 4: the zero is at t = 0.5, where the curve reaches 3, so `hi`
    // becomes 3 and not the 4 of the control points.
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    auto consider = [&](double t) {
        // Only turning points inside the curve matter; a zero outside this range lies on its
        // extension and would make the box too large.
        if (t > 0 && t < 1) {
            const double mt = 1 - t;
            const double v = mt * mt * mt * p0 + 3 * mt * mt * t * p1 + 3 * mt * t * t * p2 + t * t * t * p3;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    // Without a square term the quadratic formula would divide by almost zero, so the linear
    // equation is solved instead. With `b` near zero too, the derivative is constant and there is
    // no turning point to find.
    if (std::abs(a) < 1e-12) {
        if (std::abs(b) > 1e-12)
            consider(-c / b);
        return;
    }
    const double disc = b * b - 4 * a * c;
    if (disc < 0)
        return;
    const double s = std::sqrt(disc);
    consider((-b + s) / (2 * a));
    consider((-b - s) / (2 * a));
}
} // namespace

namespace {
// Bounds of the curve with every point passed through `map` first.
template <typename Map> QRectF curveBounds(const std::vector<PathElement>& elements, const Map& map)
{
    // Tells "no point yet" from a box at the origin; otherwise the starting zeros would pull (0,
    // 0) into every box.
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    QPointF current;
    auto include = [&](QPointF p) {
        if (!any) {
            x0 = x1 = p.x();
            y0 = y1 = p.y();
            any = true;
        } else {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
    };
    for (const PathElement& e : elements) {
        switch (e.type) {
        case PathElement::Type::move:
        case PathElement::Type::line:
            current = map(e.p[0]);
            include(current);
            break;
        case PathElement::Type::cubic: {
            const QPointF c1 = map(e.p[0]), c2 = map(e.p[1]), end = map(e.p[2]);
            // The end goes in first: the shortcut in extendCubicBounds relies on the ends being in
            // the box already.
            include(end);
            extendCubicBounds(current.x(), c1.x(), c2.x(), end.x(), x0, x1);
            extendCubicBounds(current.y(), c1.y(), c2.y(), end.y(), y0, y1);
            current = end;
            break;
        }
        case PathElement::Type::close:
            break;
        }
    }
    return any ? QRectF(QPointF(x0, y0), QPointF(x1, y1)) : QRectF();
}
} // namespace

QRectF PathData::bounds() const
{
    return curveBounds(elements_, [](QPointF p) { return p; });
}

// An affine map turns a cubic into the cubic of its mapped control points, so the box fits the
// transformed curve itself. Mapping the finished box instead would give a looser one under
// rotation.
QRectF PathData::bounds(const QTransform& t) const
{
    return curveBounds(elements_, [&t](QPointF p) { return t.map(p); });
}

int PathData::contourCount() const
{
    return int(std::count_if(elements_.begin(), elements_.end(),
                             [](const PathElement& e) { return e.type == PathElement::Type::move; }));
}

// A move that comes while the contour before it is still open settles the answer: move, line, move
// gives false at the second move. An empty outline does not count as closed.
bool PathData::isClosed() const
{
    if (elements_.empty())
        return false;
    bool open = false;
    for (const PathElement& e : elements_) {
        if (e.type == PathElement::Type::move) {
            if (open)
                return false;
            open = true;
        } else if (e.type == PathElement::Type::close) {
            open = false;
        }
    }
    return !open;
}

// Looks at all three slots whatever the type, unused ones included.
bool PathData::isFinite() const
{
    for (const PathElement& e : elements_)
        for (const QPointF& p : e.p)
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
                return false;
    return true;
}

void readyToShare(const QPainterPath& path)
{
    if (path.isEmpty())
        return;
    (void)path.boundingRect();
    (void)path.controlPointRect();
    // Clipping a painter to the path makes the raster engine's form of it.
    static thread_local QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    // An image takes one painter at a time. The probe belongs to the thread, so calls on several
    // threads do not meet on it, and the painter ends with this function, freeing the probe for
    // the next call.
    QPainter painter(&probe);
    painter.setClipPath(path);
}

} // namespace ql
