#include "core/Parallel.h"

#include <QThread>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ql {

namespace {

// A piece of work handed to a pool (of a parallel loop, or `startOrdered`'s). The caller takes and drops `ready` once the task
// is made and each task takes it first when it runs: that orders the task after everything the
// caller set up, visibly to the thread sanitizer too (the pool hands tasks over inside Qt, whose
// own locks it does not see).
class LoopTask final : public QRunnable {
public:
    explicit LoopTask(std::function<void()> work) : work_(std::move(work)) { setAutoDelete(true); }
    void run() override
    {
        { std::lock_guard lock(ready); }
        work_();
    }
    std::mutex ready;

private:
    std::function<void()> work_;
};

} // namespace

QThreadPool* newPool(int threads, const char* name)
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    if (name)
        pool->setObjectName(QString::fromLatin1(name));
    return pool;
}

QThreadPool* newReadyPool(int threads)
{
    QThreadPool* pool = newPool(threads);
    keepReady(*pool);
    return pool;
}

void keepReady(QThreadPool& pool)
{
    pool.setExpiryTimeout(-1);
    // A task for each thread that holds it until all have started, so that each starts one. A
    // thread that cannot start, or is busy with work of a pool already in use, leaves the others
    // waiting a moment, not for as long as that work takes.
    struct Starting {
        std::mutex mutex;
        std::condition_variable all;
        int started = 0;
    };
    const int count = pool.maxThreadCount();
    auto starting = std::make_shared<Starting>();
    for (int i = 0; i < count; ++i)
        pool.start([starting, count] {
            std::unique_lock lock(starting->mutex);
            if (++starting->started == count)
                starting->all.notify_all();
            starting->all.wait_for(lock, std::chrono::milliseconds(100), [&] { return starting->started == count; });
        });
}

void startOrdered(QThreadPool& pool, std::function<void()> work)
{
    auto task = std::make_unique<LoopTask>(std::move(work));
    { std::lock_guard lock(task->ready); }
    pool.start(task.release());
}

namespace {

void loopOn(QThreadPool& pool, int count, const std::function<void(int)>& body, bool paints)
{
    if (count <= 0)
        return;
    const int threads = std::max(1, pool.maxThreadCount());
    if (count == 1 || threads == 1) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    struct Shared {
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        int done = 0;
    };
    auto shared = std::make_shared<Shared>();
    // Tasks that start after every index is taken touch nothing but `shared`: `body` is only
    // called for an index taken, and the caller waits until each of those is done.
    auto work = [shared, count, &body] {
        for (int i; (i = shared->next.fetch_add(1)) < count;) {
            body(i);
            std::lock_guard lock(shared->mutex);
            if (++shared->done == count)
                shared->finished.notify_all();
        }
    };
    // The threads free now start at once. Helpers for the threads that are not are queued
    // behind the pool's other work: nobody waits for them, but as soon as a thread is done with
    // that work it takes indices left, so that two loops started together (a save's cover and
    // its pages) share the threads instead of one of them running on its caller alone. A helper
    // that starts after every index is taken does nothing.
    int started = 0;
    for (int i = 0, n = std::min(count, threads); i < n; ++i) {
        auto task = std::make_unique<LoopTask>(work);
        { std::lock_guard lock(task->ready); }
        if (started == i && pool.tryStart(task.get())) {
            task.release(); // the pool deletes it once run
            ++started;
            continue;
        }
        pool.start(task.release());
    }
    if (!paints || started == 0 || pool.contains(QThread::currentThread()))
        work();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == count; });
}

} // namespace

void parallelFor(int count, const std::function<void(int)>& body, bool paints)
{
    loopOn(*QThreadPool::globalInstance(), count, body, paints);
}

void parallelFor(QThreadPool& pool, int count, const std::function<void(int)>& body)
{
    loopOn(pool, count, body, false);
}

} // namespace ql
