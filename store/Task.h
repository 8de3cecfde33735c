#pragma once

#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUILLANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLANE_TSAN 1
#endif
#endif
#ifdef QUILLANE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace ql {

// A cancellable handle of a running background job. The job polls `isCancelled`.
class TaskHandle {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

using Task = std::shared_ptr<TaskHandle>;

namespace background {

// Qt passes a job to its pool thread, and reports its end, through its own locks, which
// ThreadSanitizer cannot see because Qt is not built with it. Without these marks every value a
// job is given or gives back would be reported as a race.
inline void handOver([[maybe_unused]] const void* shared)
{
#ifdef QUILLANE_TSAN
    __tsan_release(const_cast<void*>(shared));
#endif
}

inline void takeOver([[maybe_unused]] const void* shared)
{
#ifdef QUILLANE_TSAN
    __tsan_acquire(const_cast<void*>(shared));
#endif
}

template <typename Work>
class Job final : public QRunnable {
public:
    explicit Job(Work work) : work_(std::move(work)) {}
    void run() override
    {
        takeOver(this);
        work_();
    }

private:
    Work work_;
};

} // namespace background

// Runs `work` on a thread of `pool`, before the jobs of lower `priority` queued; a pool with one
// thread runs its jobs of one priority in the order given.
template <typename Work>
void runInBackground(QThreadPool& pool, Work work, int priority = 0)
{
    auto* job = new background::Job<Work>(std::move(work));
    background::handOver(job);
    pool.start(job, priority);
}

// Runs `work` on a thread of `pool` only when one is free now; false when none was.
template <typename Work>
bool tryRunInBackground(QThreadPool& pool, Work work)
{
    auto* job = new background::Job<Work>(std::move(work));
    background::handOver(job);
    if (pool.tryStart(job))
        return true;
    delete job;
    return false;
}

// Runs `work` on a thread of `pool` and hands its result to `deliver` on the thread of
// `receiver`; nothing is delivered once `receiver` is gone.
template <typename Work, typename Deliver>
void runInBackground(QObject* receiver, Work work, Deliver deliver, QThreadPool& pool = *QThreadPool::globalInstance())
{
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "background work hands back a value");
    auto result = std::make_shared<std::optional<Result>>();
    QFutureInterface<void> finished;
    finished.reportStarted();
    auto* watcher = new QFutureWatcher<void>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, result, deliver = std::move(deliver)]() mutable {
        watcher->deleteLater();
        background::takeOver(result.get());
        deliver(std::move(**result));
    });
    watcher->setFuture(finished.future());
    runInBackground(pool, [work = std::move(work), result, finished]() mutable {
        result->emplace(work());
        background::handOver(result.get());
        finished.reportFinished();
    });
}

} // namespace ql
