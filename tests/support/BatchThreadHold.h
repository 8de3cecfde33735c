#pragma once

#include "store/DocumentStore.h"
#include "store/Task.h"

#include <QSemaphore>

#include <memory>

namespace ql::test {

// Holds the thread batches are worked out on until released; `started` once it holds it. What
// waits behind it shows the work is done there and not on the main thread.
struct BatchThreadHold {
    BatchThreadHold()
    {
        runInBackground(DocumentStore::batchPool(), [this, release = release_] {
            started.release();
            release->acquire();
        });
    }
    ~BatchThreadHold() { release_->release(); }
    BatchThreadHold(const BatchThreadHold&) = delete;
    BatchThreadHold& operator=(const BatchThreadHold&) = delete;
    QSemaphore started;

private:
    // Shared with the held thread, which still returns from its wait after this is gone.
    std::shared_ptr<QSemaphore> release_ = std::make_shared<QSemaphore>();
};

} // namespace ql::test
