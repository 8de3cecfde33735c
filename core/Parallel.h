#pragma once

#include <functional>

namespace ql {

// Runs `body(0)` … `body(count - 1)` on the free threads of Qt's global thread pool and the
// calling thread, and returns when all are done; threads of the pool that finish other work
// meanwhile join in. The indices are taken in turn, so uneven pieces of work still spread over
// the threads, and a busy pool never leaves the caller waiting on work that cannot start.
//
// Painting belongs on this pool: Qt's raster engine hands a large fill to the global pool unless
// it already runs on one of its threads, and those hand-offs cost more than they gain when every
// core paints a piece of its own. With `paints`, a caller that is not one of the pool's threads
// leaves the work to the pool's threads, when any is free.
void parallelFor(int count, const std::function<void(int)>& body, bool paints = false);

} // namespace ql
