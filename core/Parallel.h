#pragma once

#include <functional>

class QThreadPool;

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

// The same on `pool` (one of `newPool`'s): work that would otherwise hold up the loops on the
// global pool, which draw, until it is done.
void parallelFor(QThreadPool& pool, int count, const std::function<void(int)>& body);

// A pool of `threads` threads of its own, for the life of the process: work that must neither wait
// behind the pools that draw nor hold them up. `name` names its threads.
QThreadPool* newPool(int threads, const char* name = nullptr);

// The same, with its threads started at once and kept for the life of the process: for work a
// frame waits for, which must not wait for a thread to start (on a busy machine that takes
// milliseconds), even after the pool has been idle for long.
QThreadPool* newReadyPool(int threads);

// Starts every thread of `pool` now and keeps them for the life of the process, as a ready pool's.
void keepReady(QThreadPool& pool);

// Hands `work` to `pool`, ordered after everything the caller did before, visibly to the thread
// sanitizer too (the pool hands tasks over inside Qt, whose own locks it does not see).
void startOrdered(QThreadPool& pool, std::function<void()> work);

} // namespace ql
