#pragma once

#include "core/PathData.h"
#include "core/Style.h"

#include <optional>
#include <utility>
#include <vector>

namespace ql {

// Curve-preserving path booleans: cubic segments stay cubic segments (no flattening).
// Both operands are taken as filled with the non-zero rule; the result is a closed outline.
enum class PathOp { unite, subtract, intersect, difference };

// Input the intersection graph cannot handle keeps the base shape `a`.
PathData pathBoolean(const PathData& a, const PathData& b, PathOp op);
// The same, or none when the intersection graph cannot handle the input (outlines that
// overlap themselves, such as a wide stroke around concave corners).
std::optional<PathData> exactPathBoolean(const PathData& a, const PathData& b, PathOp op);

// Combines a list of outlines front to back the way a combined shape does: the first is the
// base and each later one is applied with its own operation (none counts as union).
PathData combinePaths(const std::vector<std::pair<PathData, BooleanOp>>& operands);

} // namespace ql
