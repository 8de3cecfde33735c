// Tiles drawn ahead of need (the ring around the view) give way to work a frame waits for.
#include "canvas/TileCache.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using ql::TileCache;
using ql::TileGrid;

namespace {

// Takes in finished tiles until `cell` is there, for at most `ms` milliseconds.
bool arrives(TileCache& cache, QPoint cell, int ms)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        cache.adoptFinished();
        if (cache.has(cell))
            return true;
        if (waited.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
}

} // namespace

// While a hold lives, a tile asked for ahead of need is not drawn, unless a tile a frame needs is
// queued beside it; once the hold is let go it is drawn. A stop does not wait for the hold.
TEST(TileCache, TilesDrawnAheadWaitWhileHeld)
{
    enum class Then { release, askForANeededTile, stop };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"the hold let go", Then::release},
        {"a tile a frame needs asked for", Then::askForANeededTile},
        {"the cache stopped", Then::stop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCache cache(64 << 20);
        cache.setGrid(TileGrid{QStringLiteral("page"), 1, QPointF()});
        std::atomic<int> drawn{0};
        const TileCache::Draw draw = [&](QImage& tile, QPoint, const std::function<bool()>&) {
            tile.fill(Qt::white);
            ++drawn;
            return true;
        };
        std::shared_ptr<void> hold = TileCache::holdAhead();
        const QPoint ring(3, 0), view(0, 0);
        cache.request(ring, TileCache::kAheadPriority, draw);
        EXPECT_FALSE(arrives(cache, ring, 150));
        EXPECT_EQ(drawn.load(), 0);
        switch (c.then) {
        case Then::release:
            hold.reset();
            EXPECT_TRUE(arrives(cache, ring, 10000));
            break;
        case Then::askForANeededTile:
            cache.request(view, TileCache::kAheadPriority + 1, draw);
            EXPECT_TRUE(arrives(cache, view, 10000));
            EXPECT_TRUE(arrives(cache, ring, 10000));
            break;
        case Then::stop: {
            // Stopped from a thread of its own, so that a stop that waits on the hold fails the
            // case rather than hanging it.
            std::atomic<bool> stopped{false};
            std::thread stopper([&] {
                cache.stop();
                stopped = true;
            });
            QElapsedTimer waited;
            waited.start();
            while (!stopped && waited.elapsed() < 10000)
                QThread::msleep(2);
            EXPECT_TRUE(stopped.load());
            hold.reset();
            stopper.join();
            EXPECT_FALSE(cache.has(ring));
            EXPECT_EQ(drawn.load(), 0);
            break;
        }
        }
    }
}

// Tiles drawn but never taken in (a stop, or a move to another grid, came first) are drawn into
// again: the next tiles take their memory rather than fresh memory, which the system is slow to
// hand out and slow to take back.
TEST(TileCache, TilesDroppedBeforeTheyAreShownAreDrawnIntoAgain)
{
    enum class Then { stop, anotherGrid };
    const struct {
        const char* name;
        Then then;
    } cases[] = {
        {"the cache stopped", Then::stop},
        {"another grid of the same content", Then::anotherGrid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileCache cache(64 << 20);
        cache.setGrid(TileGrid{QStringLiteral("page"), 1, QPointF()});
        std::mutex mutex;
        std::vector<qint64> drawnInto; // the pictures the tiles were drawn into, by serial
        const TileCache::Draw draw = [&](QImage& tile, QPoint, const std::function<bool()>&) {
            tile.fill(Qt::white);
            std::lock_guard lock(mutex);
            drawnInto.push_back(tile.cacheKey() >> 32);
            return true;
        };
        std::atomic<int> finished{0};
        cache.setFinishedHook([&](QPoint) { ++finished; });
        const int dropped = 4;
        for (int i = 0; i < dropped; ++i)
            cache.request(QPoint(i, 0), TileCache::kAheadPriority + 1, draw);
        QElapsedTimer waited;
        waited.start();
        while (finished < dropped && waited.elapsed() < 10000)
            QThread::msleep(2);
        ASSERT_EQ(finished.load(), dropped);
        if (c.then == Then::stop) {
            cache.stop();
        } else {
            cache.setGrid(TileGrid{QStringLiteral("page"), 2, QPointF()});
            cache.adoptFinished();
            EXPECT_FALSE(cache.has(QPoint(0, 0)));
        }
        const QPoint next(0, 5);
        cache.request(next, TileCache::kAheadPriority + 1, draw);
        cache.wait({next});
        ASSERT_TRUE(cache.has(next));
        std::lock_guard lock(mutex);
        ASSERT_EQ(drawnInto.size(), size_t(dropped + 1));
        const std::vector<qint64> before(drawnInto.begin(), drawnInto.end() - 1);
        EXPECT_NE(std::find(before.begin(), before.end(), drawnInto.back()), before.end());
    }
}
