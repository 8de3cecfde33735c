#pragma once

#include "core/PathData.h"
#include "core/Style.h"

namespace ql {

// Curve-preserving path booleans: cubic segments stay cubic segments (no flattening).
// Both operands are taken as filled with the non-zero rule; the result is a closed outline.
enum class PathOp { unite, subtract, intersect, difference };

PathData pathBoolean(const PathData& a, const PathData& b, PathOp op);

// Combines a list of outlines front to back the way a combined shape does: the first is the
// base and each later one is applied with its own operation (none counts as union).
PathData combinePaths(const std::vector<std::pair<PathData, BooleanOp>>& operands);

} // namespace ql
