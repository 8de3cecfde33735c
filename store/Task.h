#pragma once

#include <atomic>
#include <memory>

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

} // namespace ql
