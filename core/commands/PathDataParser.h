#pragma once

#include "core/PathData.h"
#include "core/Result.h"

#include <QString>
#include <optional>

namespace ql {

// Reads SVG path data (the "d" attribute: M L H V C S Q T A Z in both cases) into an outline.
// Arcs become cubic curves. Fails for data that does not parse or holds a number that is not
// finite.
Result<PathData> parseSvgPathData(const QString& d);

} // namespace ql
