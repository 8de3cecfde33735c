// Tiles drawn ahead of need (the ring around the view) give way to work a frame waits for.
#include "canvas/TileCache.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>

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
