#pragma once

#include "core/PathData.h"

#include <QStringView>
#include <cstddef>

namespace ql::svg {

struct ParsedPath {
    PathData path;
    bool malformed = false; // the data had an error; the path holds what came before it
    bool truncated = false; // the element cap was reached
};

// Reads SVG path data (every command, relative forms, implicit repeats, arcs turned into
// cubic curves). Like a browser, it keeps the path up to the first error. At most
// `maxElements` path elements are produced.
ParsedPath parsePathData(QStringView data, size_t maxElements);

// Appends an elliptical arc from `from` to `to` as cubic curves (SVG's endpoint notation).
void appendArc(PathData& path, QPointF from, double rx, double ry, double xAxisRotationDegrees, bool largeArc,
               bool sweep, QPointF to);

} // namespace ql::svg
