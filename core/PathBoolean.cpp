/*
 * Combines the areas of outlines by union, subtraction, intersection or exclusion, with lib2geom
 * doing the geometry. combinePaths folds a list of operands from left to right through
 * pathBoolean, which converts both outlines to closed lib2geom paths, intersects them in a graph
 * and converts the answer back. Operands that are empty or hold numbers that are not finite are
 * settled before the graph is built. When the graph throws, the first operand stands as the
 * answer.
 */
#include "core/PathBoolean.h"

#include <2geom/bezier-curve.h>
#include <2geom/intersection-graph.h>
#include <2geom/path.h>
#include <2geom/pathvector.h>

#include <cmath>

namespace ql {

namespace {

Geom::Point toGeom(QPointF p)
{
    return {p.x(), p.y()};
}

QPointF fromGeom(const Geom::Point& p)
{
    return {p[Geom::X], p[Geom::Y]};
}

// Every contour is closed: a boolean operation works on areas.
Geom::PathVector toPathVector(const PathData& data)
{
    Geom::PathVector out;
    std::optional<Geom::Path> current;
    // Ends the contour being built: one with segments is closed and stored, one that is only a
    // start point is dropped. It also runs once after the loop, so a last contour without a close
    // element is stored too.
    auto finish = [&]() {
        if (current && !current->empty()) {
            current->close(true);
            out.push_back(*current);
        }
        current.reset();
    };
    for (const PathElement& e : data.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            finish();
            current.emplace(toGeom(e.p[0]));
            break;
        case PathElement::Type::line:
            // A line to the point where the contour already ends is skipped, as it would add a
            // segment of no length.
            if (!current)
                current.emplace(toGeom(e.p[0]));
            else if (current->finalPoint() != toGeom(e.p[0]))
                current->appendNew<Geom::LineSegment>(toGeom(e.p[0]));
            break;
        case PathElement::Type::cubic:
            if (!current)
                current.emplace(toGeom(e.p[2]));
            else
                current->appendNew<Geom::CubicBezier>(toGeom(e.p[0]), toGeom(e.p[1]), toGeom(e.p[2]));
            break;
        case PathElement::Type::close:
            finish();
            break;
        }
    }
    finish();
    return out;
}

PathData fromPathVector(const Geom::PathVector& pv)
{
    PathData out;
    for (const Geom::Path& path : pv) {
        if (path.empty())
            continue;
        out.moveTo(fromGeom(path.initialPoint()));
        for (const Geom::Curve& c : path) {
            if (const auto* bez = dynamic_cast<const Geom::BezierCurve*>(&c)) {
                // Each order handled goes on to the next curve with `continue`; `break` leaves
                // only the switch and so reaches the straight line below.
                switch (bez->order()) {
                case 1:
                    out.lineTo(fromGeom(bez->finalPoint()));
                    continue;
                case 2:
                    out.quadTo(fromGeom((*bez)[1]), fromGeom(bez->finalPoint()));
                    continue;
                case 3:
                    out.cubicTo(fromGeom((*bez)[1]), fromGeom((*bez)[2]), fromGeom(bez->finalPoint()));
                    continue;
                default:
                    break;
                }
            }
            // Booleans of line and cubic input only produce pieces of those curves; anything
            // else is kept as a straight connection rather than lost.
            out.lineTo(fromGeom(c.finalPoint()));
        }
        out.close();
    }
    return out;
}

bool finitePath(const PathData& d)
{
    return d.isFinite();
}

} // namespace

PathData pathBoolean(const PathData& a, const PathData& b, PathOp op)
{
    if (!finitePath(a) || !finitePath(b))
        return {};
    const Geom::PathVector pa = toPathVector(a);
    const Geom::PathVector pb = toPathVector(b);
    // With nothing in `a`, a union or exclusion is all of `b`, while subtracting from nothing or
    // intersecting with it leaves nothing.
    if (pa.empty())
        return op == PathOp::unite || op == PathOp::difference ? fromPathVector(pb) : PathData();
    // Without `b` only an intersection is empty. The other operations give `a`, passed through
    // both conversions, so its open contours come back closed.
    if (pb.empty())
        return op == PathOp::intersect ? PathData() : fromPathVector(pa);
    try {
        Geom::PathIntersectionGraph graph(pa, pb);
        switch (op) {
        case PathOp::unite:
            return fromPathVector(graph.getUnion());
        case PathOp::subtract:
            return fromPathVector(graph.getAminusB());
        case PathOp::intersect:
            return fromPathVector(graph.getIntersection());
        case PathOp::difference:
            return fromPathVector(graph.getXOR());
        }
    } catch (...) {
        // Degenerate input the intersection graph cannot handle (lib2geom throws bare error
        // codes as well as exceptions): keep the base shape.
    }
    return fromPathVector(pa);
}

// The operation of the first operand is ignored, and a single operand is returned as it is, open
// contours included. Order matters: A, then B with subtract, then C with unite gives (A - B) + C,
// so C also fills the part of B it covers.
PathData combinePaths(const std::vector<std::pair<PathData, BooleanOp>>& operands)
{
    if (operands.empty())
        return {};
    PathData result = operands.front().first;
    for (size_t i = 1; i < operands.size(); ++i) {
        const auto& [path, op] = operands[i];
        switch (op) {
        case BooleanOp::none:
        case BooleanOp::unite:
            result = pathBoolean(result, path, PathOp::unite);
            break;
        case BooleanOp::subtract:
            result = pathBoolean(result, path, PathOp::subtract);
            break;
        case BooleanOp::intersect:
            result = pathBoolean(result, path, PathOp::intersect);
            break;
        case BooleanOp::difference:
            result = pathBoolean(result, path, PathOp::difference);
            break;
        }
    }
    return result;
}

} // namespace ql
