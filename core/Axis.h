#pragma once

namespace ql {

// A direction on the page: flips, distribution.
enum class Axis { horizontal, vertical };

} // namespace ql
