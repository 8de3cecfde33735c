/*
 * Turns a stroked outline into the area it covers. Each contour is offset by half the width to
 * both sides; offsetSide walks its curves, adding a join before each one after the first and then
 * the offset curve. A closed contour yields two rings, the second reversed so that non-zero
 * filling leaves the middle open, while an open one yields a single ring of left side, end cap,
 * reversed right side and start cap. The append helpers continue from the path's current final
 * point, so they must be called in drawing order.
 */
#include "core/geom/StrokeOutline.h"

#include "core/Numbers.h"
#include "core/geom/GeomConvert.h"

#include <2geom/bezier-curve.h>
#include <2geom/bezier-utils.h>
#include <2geom/path.h>

#include <cmath>
#include <vector>

namespace ql {

using Geom::Point;

namespace {

// Appends to `out` the curve offset sideways by `d` (positive: towards rot90 of the tangent).
void appendOffset(Geom::Path& out, const Geom::Curve& c, double d)
{
    if (c.isLineSegment()) {
        // A straight segment has one normal throughout, so moving its end point is enough; the
        // path already stands at the offset start.
        const Point n = Geom::rot90(unitTangent(c, 0)) * d;
        out.appendNew<Geom::LineSegment>(c.finalPoint() + n);
        return;
    }
    constexpr int samples = 24;
    Point data[samples];
    for (int i = 0; i < samples; ++i) {
        // Dividing by 23 puts the first sample at t = 0 and the last at exactly t = 1.
        const double t = double(i) / (samples - 1);
        data[i] = c.pointAt(t) + Geom::rot90(unitTangent(c, t)) * d;
    }
    // Room for eight cubics of four points each, matching the limit of 8 passed to the fit.
    Point fitted[4 * 8];
    // One percent of the offset but at least 0.01: an offset of 20 allows 0.2. The fit compares
    // squared distances, hence the squared argument.
    const double tolerance = std::max(0.01, std::abs(d) * 0.01);
    const int n = Geom::bezier_fit_cubic_r(fitted, data, samples, tolerance * tolerance, 8);
    // When no fit is found, the samples are joined by straight lines, skipping the first because
    // the path is already there.
    if (n <= 0) {
        for (int i = 1; i < samples; ++i)
            out.appendNew<Geom::LineSegment>(data[i]);
        return;
    }
    // The first point of each fitted cubic is where the previous one ended, so only the other
    // three are added.
    for (int i = 0; i < n; ++i)
        out.appendNew<Geom::CubicBezier>(fitted[4 * i + 1], fitted[4 * i + 2], fitted[4 * i + 3]);
}

// A circular arc around `centre` from the path's current point, turning by `sweep` radians.
void appendArc(Geom::Path& out, Point centre, double r, double sweep)
{
    Point from = out.finalPoint() - centre;
    double a0 = std::atan2(from[Geom::Y], from[Geom::X]);
    // No piece turns more than a quarter circle, which keeps the cubics close to the arc. The
    // small subtraction stops rounding noise from making three pieces out of a half turn.
    const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Handle length for a unit circle, about 0.552 for a quarter turn. It takes the sign of the
    // step, so clockwise and counter-clockwise sweeps share the same code.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < pieces; ++i) {
        const double a1 = a0 + step;
        const Point p0 = centre + Point(std::cos(a0), std::sin(a0)) * r;
        const Point p3 = centre + Point(std::cos(a1), std::sin(a1)) * r;
        const Point c1 = p0 + Point(-std::sin(a0), std::cos(a0)) * (r * k);
        const Point c2 = p3 - Point(-std::sin(a1), std::cos(a1)) * (r * k);
        out.appendNew<Geom::CubicBezier>(c1, c2, p3);
        a0 = a1;
    }
}

// Connects the end of one offset piece to the start of the next around the vertex between them.
void appendJoin(Geom::Path& out, Point vertex, Point tIn, Point tOut, double d, Point next, LineJoin join, double miterLimit)
{
    // Where the contour runs on smoothly the offset ends already meet, and no join is needed.
    if (Geom::distance(out.finalPoint(), next) < 1e-9)
        return;
    // Turning towards the offset side puts that side inside the turn.
    const bool outer = Geom::cross(tIn, tOut) * d <= 0;
    const double hw = std::abs(d);
    if (!outer) {
        // Inside the turn: through the vertex; the overlap is covered under non-zero filling.
        out.appendNew<Geom::LineSegment>(vertex);
        out.appendNew<Geom::LineSegment>(next);
        return;
    }
    switch (join) {
    case LineJoin::round: {
        const Point a = out.finalPoint() - vertex, b = next - vertex;
        // Each angle lies within ±π, so their difference can go the long way round: from 170° to
        // -170° gives -340°, which the loops below turn into 20°.
        double sweep = std::atan2(b[Geom::Y], b[Geom::X]) - std::atan2(a[Geom::Y], a[Geom::X]);
        while (sweep > M_PI)
            sweep -= 2 * M_PI;
        while (sweep < -M_PI)
            sweep += 2 * M_PI;
        appendArc(out, vertex, hw, sweep);
        // Replaces the computed arc end, which may be off by rounding, with the exact start of the
        // next piece.
        out.setFinal(next);
        return;
    }
    case LineJoin::miter: {
        const double cosTheta = Geom::dot(tIn, tOut);
        // The reciprocal is the miter length over the stroke width: a right-angle turn gives 1.41,
        // and a limit of 4 is passed at turns of about 151°.
        const double half = std::sqrt(std::max(0.0, (1 + cosTheta) / 2)); // cos of half the turn
        if (half > 1e-9 && 1 / half <= miterLimit) {
            const Point p = out.finalPoint();
            // Where the two offset edges meet.
            const double denom = Geom::cross(tOut, tIn);
            if (std::abs(denom) > 1e-12) {
                // Distance along the incoming tangent to the line through the next start along the
                // outgoing tangent.
                const double s = Geom::cross(tOut, next - p) / denom;
                out.appendNew<Geom::LineSegment>(p + tIn * s);
            }
        }
        // Past the miter limit this line alone is drawn, which makes the join a bevel.
        out.appendNew<Geom::LineSegment>(next);
        return;
    }
    case LineJoin::bevel:
        out.appendNew<Geom::LineSegment>(next);
        return;
    }
}

// One side of a contour, offset by d, with joins; closed sides join back to their start.
Geom::Path offsetSide(const std::vector<const Geom::Curve*>& curves, bool closed, double d, LineJoin join, double miterLimit)
{
    const Geom::Curve& first = *curves.front();
    Geom::Path side(first.initialPoint() + Geom::rot90(unitTangent(first, 0)) * d);
    for (size_t i = 0; i < curves.size(); ++i) {
        const Geom::Curve& c = *curves[i];
        if (i > 0) {
            const Geom::Curve& prev = *curves[i - 1];
            const Point start = c.initialPoint() + Geom::rot90(unitTangent(c, 0)) * d;
            appendJoin(side, c.initialPoint(), unitTangent(prev, 1), unitTangent(c, 0), d, start, join, miterLimit);
        }
        appendOffset(side, c, d);
    }
    if (closed) {
        const Geom::Curve& last = *curves.back();
        // The last join ends on the side's own first point, so closing adds no visible edge.
        appendJoin(side, first.initialPoint(), unitTangent(last, 1), unitTangent(first, 0), d, side.initialPoint(), join, miterLimit);
        side.close(true);
    }
    return side;
}

// Leads from the path's current point, half a width beside the contour's end, around to the
// matching point on the other side. The tangent must point away from the contour.
void appendCap(Geom::Path& out, Point end, Point tangent, double hw, Point to, LineCap cap)
{
    switch (cap) {
    case LineCap::butt:
        out.appendNew<Geom::LineSegment>(to);
        return;
    case LineCap::square:
        out.appendNew<Geom::LineSegment>(out.finalPoint() + tangent * hw);
        out.appendNew<Geom::LineSegment>(to + tangent * hw);
        out.appendNew<Geom::LineSegment>(to);
        return;
    case LineCap::round: {
        const Point a = out.finalPoint() - end;
        const Point outward = tangent;
        // Half a turn, bulging along the tangent.
        const double sign = Geom::cross(outward, a) > 0 ? -1 : 1;
        // With tangent (1, 0) and the path at 90° from the end, the sign is -1 and the arc runs
        // through 0° to -90°, passing the tip.
        appendArc(out, end, hw, sign * M_PI);
        out.setFinal(to);
        return;
    }
    }
}

} // namespace

PathData strokeOutline(const PathData& path, double width, LineJoin join, LineCap cap, double miterLimit)
{
    if (!path.isFinite() || !std::isfinite(width) || width <= 0)
        return {};
    width = std::min(width, kMaxCoordinate);
    const double hw = width / 2;
    Geom::PathVector out;
    for (const Geom::Path& contour : toGeomPaths(path)) {
        std::vector<const Geom::Curve*> curves;
        // Zero-length curves have no direction to offset along. A contour made only of them draws
        // nothing, whatever the cap.
        for (const Geom::Curve& c : contour)
            if (!c.isDegenerate())
                curves.push_back(&c);
        if (curves.empty())
            continue;
        try {
            if (contour.closed()) {
                out.push_back(offsetSide(curves, true, hw, join, miterLimit));
                out.push_back(offsetSide(curves, true, -hw, join, miterLimit).reversed());
            } else {
                Geom::Path left = offsetSide(curves, false, hw, join, miterLimit);
                const Geom::Path right = offsetSide(curves, false, -hw, join, miterLimit).reversed();
                const Geom::Curve& last = *curves.back();
                appendCap(left, last.finalPoint(), unitTangent(last, 1), hw, right.initialPoint(), cap);
                left.append(right);
                const Geom::Curve& first = *curves.front();
                // At the start, outward is against the drawing direction, so the tangent is
                // negated.
                appendCap(left, first.initialPoint(), -unitTangent(first, 0), hw, left.initialPoint(), cap);
                left.close(true);
                out.push_back(left);
            }
        } catch (...) {
            // A contour lib2geom cannot offset leaves no outline rather than a broken one (it
            // throws bare error codes as well as exceptions).
        }
    }
    return fromGeomPaths(out);
}

} // namespace ql
