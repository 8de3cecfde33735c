#pragma once

#include <QEventLoop>

#include <functional>
#include <vector>

namespace ql::test {

// Runs each action as one turn of a running event loop, in order, the way the user's actions
// come: each is posted only once the one before has returned to the loop.
inline void inTurns(const std::vector<std::function<void()>>& turns)
{
    QEventLoop loop;
    std::function<void(size_t)> post = [&](size_t i) {
        QMetaObject::invokeMethod(
            &loop,
            [&, i] {
                if (i == turns.size()) {
                    loop.quit();
                    return;
                }
                turns[i]();
                post(i + 1);
            },
            Qt::QueuedConnection);
    };
    post(0);
    loop.exec();
}

} // namespace ql::test
