#pragma once

#include "core/PathData.h"

#include <2geom/pathvector.h>

// Conversions between our outlines and lib2geom paths. Open contours stay open, so these also
// serve stroking, nearest points and cutting, not only area operations.
namespace ql {

Geom::Point toGeom(QPointF p);
QPointF fromGeom(const Geom::Point& p);

// Each contour of the outline as one lib2geom path; a close element closes the path.
Geom::PathVector toGeomPaths(const PathData& data);
// Lines stay lines and cubics stay cubics; quadratics become cubics; other curves are
// replaced by cubic fits.
PathData fromGeomPaths(const Geom::PathVector& paths);

// The curve's unit tangent at `t`; along x where the curve has none (a degenerate end).
Geom::Point unitTangent(const Geom::Curve& curve, double t);

} // namespace ql
