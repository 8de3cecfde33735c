#pragma once

#include "core/PathData.h"
#include "core/Style.h"

namespace ql {

// The area a border of that width covers along the outline (non-zero fill), with joins and
// caps; cubic pieces are offset by cubic fits, so curves stay cubic curves.
PathData strokeOutline(const PathData& path, double width, LineJoin join, LineCap cap, double miterLimit = 4);

} // namespace ql
