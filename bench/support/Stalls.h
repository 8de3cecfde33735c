#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace ql::bench {

// The longest the main thread went without answering its events while this lives: a 1 ms
// timer's longest gap, which is what a user feels as a frozen window. `mark()` closes the gap
// that ends at the call (work done inline, before the event loop runs again).
class MainThreadStalls {
public:
    MainThreadStalls()
    {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { mark(); });
        sinceTick_.start();
        ticker_.start();
    }
    MainThreadStalls(const MainThreadStalls&) = delete;
    MainThreadStalls& operator=(const MainThreadStalls&) = delete;

    void mark()
    {
        longest_ = std::max(longest_, sinceTick_.nsecsElapsed() / 1e6);
        sinceTick_.restart();
    }
    double longestMs() const { return longest_; }

private:
    QTimer ticker_;
    QElapsedTimer sinceTick_;
    double longest_ = 0;
};

} // namespace ql::bench
