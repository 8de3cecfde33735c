#include "core/geom/GeomConvert.h"

#include <2geom/bezier-curve.h>
#include <2geom/path.h>
#include <2geom/sbasis-to-bezier.h>

#include <cmath>
#include <optional>

namespace ql {

Geom::Point toGeom(QPointF p)
{
    return {p.x(), p.y()};
}

QPointF fromGeom(const Geom::Point& p)
{
    return {p[Geom::X], p[Geom::Y]};
}

Geom::PathVector toGeomPaths(const PathData& data)
{
    Geom::PathVector out;
    Geom::Path current;
    bool started = false; // `current` holds a subpath begun by a move or a drawing element
    auto finish = [&](bool close) {
        if (started) {
            if (close)
                current.close(true);
            if (!current.empty() || close)
                out.push_back(current);
        }
        started = false;
    };
    auto begin = [&](const QPointF& at) {
        current = Geom::Path(toGeom(at));
        started = true;
    };
    for (const PathElement& e : data.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            finish(false);
            begin(e.p[0]);
            break;
        case PathElement::Type::line:
            if (!started)
                begin(e.p[0]);
            else
                current.appendNew<Geom::LineSegment>(toGeom(e.p[0]));
            break;
        case PathElement::Type::cubic:
            if (!started)
                begin(e.p[2]);
            else
                current.appendNew<Geom::CubicBezier>(toGeom(e.p[0]), toGeom(e.p[1]), toGeom(e.p[2]));
            break;
        case PathElement::Type::close:
            finish(true);
            break;
        }
    }
    finish(false);
    return out;
}

namespace {

void appendCurve(PathData& out, const Geom::Curve& c)
{
    if (const auto* bez = dynamic_cast<const Geom::BezierCurve*>(&c)) {
        switch (bez->order()) {
        case 1:
            out.lineTo(fromGeom(bez->finalPoint()));
            return;
        case 2:
            out.quadTo(fromGeom((*bez)[1]), fromGeom(bez->finalPoint()));
            return;
        case 3:
            out.cubicTo(fromGeom((*bez)[1]), fromGeom((*bez)[2]), fromGeom(bez->finalPoint()));
            return;
        default:
            break;
        }
    }
    if (c.isLineSegment()) {
        out.lineTo(fromGeom(c.finalPoint()));
        return;
    }
    // Arcs and higher-order pieces: cubic pieces that follow the curve.
    const Geom::Path fitted = Geom::cubicbezierpath_from_sbasis(c.toSBasis(), 0.01);
    for (const Geom::Curve& piece : fitted)
        appendCurve(out, piece);
}

} // namespace

PathData fromGeomPaths(const Geom::PathVector& paths)
{
    PathData out;
    for (const Geom::Path& path : paths) {
        if (path.empty() && !path.closed())
            continue;
        out.moveTo(fromGeom(path.initialPoint()));
        // A closed lib2geom path ends in its closing segment; a straight closing segment is
        // what our close element draws, so only a curved one is written out.
        for (size_t i = 0; i < path.size_open(); ++i)
            appendCurve(out, path[i]);
        if (path.closed()) {
            // back_closed() gives the last curve when the closing segment is degenerate, which
            // would draw that curve a second time.
            const Geom::Curve& closing = path.closingSegment();
            if (!closing.isLineSegment() && !closing.isDegenerate())
                appendCurve(out, closing);
            out.close();
        }
    }
    return out;
}

Geom::Point unitTangent(const Geom::Curve& curve, double t)
{
    Geom::Point v = curve.unitTangentAt(t, 3);
    if (!std::isfinite(v[Geom::X]) || !std::isfinite(v[Geom::Y]) || Geom::L2(v) < 0.5)
        v = Geom::Point(1, 0);
    return v;
}

} // namespace ql
