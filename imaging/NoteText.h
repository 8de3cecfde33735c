#pragma once

#include <QString>

namespace ql {

// A job's note or end text from a printf format ("The box covers %.0f%% of it"), printed by the
// C library: "%.0f" rounds a half to the even neighbour (2.5 gives "2", 3.5 gives "4"), which
// Qt's own formatting does not. The format is UTF-8.
QString noteText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ql
