#include "core/Parallel.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace ql;

// A loop runs its body once for every index and returns when all are done: on Qt's global pool,
// on a pool of its own and on one whose threads start at once (the loop comes while they are
// starting), from a thread outside the pool and from one of the pool's own threads while every
// other thread of it is held up (the caller then does the work it cannot hand out).
TEST(Parallel, LoopsRunEveryIndexOnceWhereverTheyAreCalledFrom)
{
    const std::unique_ptr<QThreadPool> own(newPool(3));
    const std::unique_ptr<QThreadPool> ready(newReadyPool(3));
    const struct {
        const char* pool;
        QThreadPool* on; // none: the global pool
    } pools[] = {{"global pool", nullptr}, {"pool of its own", own.get()}, {"pool started at once", ready.get()}};
    for (const auto& [name, on] : pools) {
        QThreadPool& pool = on ? *on : *QThreadPool::globalInstance();
        auto loop = [on](int count, const std::function<void(int)>& body) {
            if (on)
                parallelFor(*on, count, body);
            else
                parallelFor(count, body);
        };
        for (const int count : {0, 1, 2, 500}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(count) + " indices");
            auto check = [&] {
                std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
                loop(count, [&](int i) { runs[size_t(i)].fetch_add(1); });
                for (int i = 0; i < count; ++i)
                    EXPECT_EQ(runs[size_t(i)].load(), 1) << "index " << i;
            };
            check();

            // From a thread of the pool, its other threads held until the loop is done.
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false;
            int held = 0;
            const int others = pool.maxThreadCount() - 1;
            for (int i = 0; i < others; ++i)
                startOrdered(pool, [&] {
                    std::unique_lock lock(mutex);
                    ++held;
                    changed.notify_all();
                    changed.wait(lock, [&] { return done; });
                });
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return held == others; });
            }
            startOrdered(pool, [&] {
                check();
                std::lock_guard lock(mutex);
                done = true;
                changed.notify_all();
            });
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done; });
            lock.unlock();
            pool.waitForDone();
        }
    }
}
