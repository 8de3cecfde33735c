/*
 * Combines filled outlines by converting them to lib2geom paths, intersecting those in a graph and
 * converting the answer back. Both public two-operand calls go through booleanOf: the strict one
 * gives none for an invalid graph, while pathBoolean still takes that graph's answer and falls
 * back to its first operand only when lib2geom throws. combinePaths feeds each result into the
 * next pathBoolean, so a step that fails this way keeps the shape built so far and later operands
 * still apply.
 */
#include "core/geom/PathBoolean.h"

#include "core/geom/GeomConvert.h"

#include <2geom/intersection-graph.h>
#include <2geom/path.h>
#include <2geom/pathvector.h>

#include <cmath>

namespace ql {

namespace {

// A boolean works on areas: every contour counts as closed, and empty ones are dropped.
Geom::PathVector areaPaths(const PathData& data)
{
    Geom::PathVector out;
    for (Geom::Path path : toGeomPaths(data)) {
        if (path.empty())
            continue;
        // An open contour gains a straight closing edge; the loop variable is a copy, so changing
        // it is fine.
        path.close(true);
        out.push_back(path);
    }
    return out;
}

// None when lib2geom fails; with `strict`, also when it finds the intersection graph invalid.
std::optional<PathData> booleanOf(const PathData& a, const PathData& b, PathOp op, bool strict)
{
    // Non-finite input counts as an empty result, not as a failure, so pathBoolean's fallback
    // isn't reached.
    if (!a.isFinite() || !b.isFinite())
        return PathData();
    const Geom::PathVector pa = areaPaths(a);
    const Geom::PathVector pb = areaPaths(b);
    // Without a first area, union and difference are just the second one, and subtracting or
    // intersecting leaves nothing.
    if (pa.empty())
        return op == PathOp::unite || op == PathOp::difference ? fromGeomPaths(pb) : PathData();
    if (pb.empty())
        return op == PathOp::intersect ? PathData() : fromGeomPaths(pa);
    try {
        Geom::PathIntersectionGraph graph(pa, pb);
        if (strict && !graph.valid())
            return std::nullopt;
        switch (op) {
        case PathOp::unite:
            return fromGeomPaths(graph.getUnion());
        case PathOp::subtract:
            return fromGeomPaths(graph.getAminusB());
        case PathOp::intersect:
            return fromGeomPaths(graph.getIntersection());
        case PathOp::difference:
            return fromGeomPaths(graph.getXOR());
        }
    } catch (...) {
        // lib2geom throws bare error codes as well as exceptions.
    }
    return std::nullopt;
}

} // namespace

std::optional<PathData> exactPathBoolean(const PathData& a, const PathData& b, PathOp op)
{
    return booleanOf(a, b, op, true);
}

PathData pathBoolean(const PathData& a, const PathData& b, PathOp op)
{
    if (auto exact = booleanOf(a, b, op, false))
        return *std::move(exact);
    // Degenerate input the intersection graph cannot handle: keep the base shape.
    return a.isFinite() ? fromGeomPaths(areaPaths(a)) : PathData();
}

PathData combinePaths(const std::vector<std::pair<PathData, BooleanOp>>& operands)
{
    if (operands.empty())
        return {};
    // A single operand comes back unchanged, open contours included, and the first operand's own
    // operation is never read.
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
