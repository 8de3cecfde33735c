#include "canvas/TileCache.h"
#include "core/Parallel.h"
#include "store/Task.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ql {

namespace {

// The holds on tiles drawn ahead of need, of every cache.
struct AheadHolds {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

AheadHolds& aheadHolds()
{
    static AheadHolds* const holds = new AheadHolds;
    return *holds;
}

// Wakes the tiles waiting on a hold to look again: under the holds' lock, so that none that is
// about to wait misses it.
void wakeAhead()
{
    AheadHolds& h = aheadHolds();
    { std::lock_guard lock(h.mutex); }
    h.changed.notify_all();
}

struct AheadHold {
    AheadHold()
    {
        AheadHolds& h = aheadHolds();
        std::lock_guard lock(h.mutex);
        ++h.count;
    }
    ~AheadHold()
    {
        AheadHolds& h = aheadHolds();
        {
            std::lock_guard lock(h.mutex);
            --h.count;
        }
        h.changed.notify_all();
    }
    AheadHold(const AheadHold&) = delete;
    AheadHold& operator=(const AheadHold&) = delete;
};

// Counts one tile a frame needs while the work that draws it is held (by the pool, queued or
// running), whether it runs or is dropped.
struct NeededMark {
    explicit NeededMark(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) { ++*this->count; }
    ~NeededMark() { --*count; }
    NeededMark(const NeededMark&) = delete;
    NeededMark& operator=(const NeededMark&) = delete;
    std::shared_ptr<std::atomic<int>> count;
};

} // namespace

std::shared_ptr<void> TileCache::holdAhead()
{
    return std::make_shared<AheadHold>();
}

bool TileGrid::sameAs(const TileGrid& other) const
{
    return scale == other.scale && content == other.content && std::abs(phase.x() - other.phase.x()) < 1e-6
           && std::abs(phase.y() - other.phase.y()) < 1e-6;
}

TileCache::TileCache(qint64 budgetBytes) : budget_(budgetBytes)
{
    // One core stays with the thread that shows the frames.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

void TileCache::setBudget(qint64 budgetBytes)
{
    budget_ = budgetBytes;
    if (bytes_ > budget_)
        evict();
    std::vector<QImage> over;
    {
        std::lock_guard lock(mutex_);
        while (!spares_.empty() && bytes_ + qint64(spares_.size()) * kTileSide * kTileSide * 4 > budget_) {
            over.push_back(std::move(spares_.back()));
            spares_.pop_back();
        }
    }
    letGo(std::move(over));
}

TileCache::~TileCache()
{
    stop();
    pool_.waitForDone();
}

int TileCache::gridId(const TileGrid& grid) const
{
    for (const KeptGrid& g : grids_)
        if (g.grid.sameAs(grid))
            return g.id;
    return -1;
}

bool TileCache::setGrid(const TileGrid& grid)
{
    if (gridId_ >= 0 && grid_.sameAs(grid))
        return false;
    ++epoch_;
    pool_.clear();
    queued_.clear();
    wakeAhead();
    if (grid.content != grid_.content) {
        // Another composition or look: no tile kept can be shown again as it is; those of the
        // last sharp view may be shown until the new content's are drawn.
        stop();
        keepOnly(lastSharp ? gridId(*lastSharp) : -1);
    }
    // Grids that never got a tile (zoom steps passed through) are forgotten.
    std::erase_if(grids_, [](const KeptGrid& g) { return g.tiles <= 0; });
    grid_ = grid;
    gridId_ = gridId(grid);
    if (gridId_ < 0) {
        gridId_ = nextGridId_++;
        grids_.push_back(KeptGrid{grid, gridId_, 0});
    } else {
        // Kept under the phase it was first drawn at.
        for (const KeptGrid& g : grids_)
            if (g.id == gridId_)
                grid_ = g.grid;
    }
    return true;
}

const QImage* TileCache::tile(QPoint cell)
{
    auto it = tiles_.find(Key{gridId_, cell});
    if (it == tiles_.end())
        return nullptr;
    it->shown = frame_;
    return &it->image;
}

const QImage* TileCache::tile(const TileGrid& grid, QPoint cell)
{
    const int id = gridId(grid);
    if (id < 0)
        return nullptr;
    auto it = tiles_.find(Key{id, cell});
    if (it == tiles_.end())
        return nullptr;
    it->shown = frame_;
    return &it->image;
}

std::vector<QPoint> TileCache::carry(const QString& from, const QString& to, const std::vector<QRectF>& changed)
{
    std::vector<QPoint> gone;
    if (gridId_ < 0 || grid_.content != from)
        return gone;
    // Work queued for the content before reads what it drew.
    stop();
    QSet<int> others;
    for (const KeptGrid& g : grids_)
        if (g.id != gridId_ && g.grid.content == from)
            others.insert(g.id);
    const auto touched = [&](QPoint cell) {
        const QRectF r(QPointF(cell) * kTileSide, QSizeF(kTileSide, kTileSide));
        return std::any_of(changed.begin(), changed.end(), [&](const QRectF& c) { return c.intersects(r); });
    };
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        const bool mine = it.key().grid == gridId_;
        if ((mine && touched(it.key().cell)) || others.contains(it.key().grid)) {
            if (mine)
                gone.push_back(it.key().cell);
            bytes_ -= it->image.sizeInBytes();
            spare(std::move(it->image));
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(grids_, [&](const KeptGrid& g) { return others.contains(g.id); });
    for (KeptGrid& g : grids_)
        if (g.id == gridId_) {
            g.tiles -= int(gone.size());
            g.grid.content = to;
        }
    grid_.content = to;
    return gone;
}

QImage TileCache::take(QPoint cell)
{
    auto it = tiles_.find(Key{gridId_, cell});
    if (it == tiles_.end())
        return {};
    QImage image = std::move(it->image);
    bytes_ -= image.sizeInBytes();
    tiles_.erase(it);
    for (KeptGrid& g : grids_)
        if (g.id == gridId_)
            --g.tiles;
    return image;
}

void TileCache::put(QPoint cell, QImage tile)
{
    if (gridId_ < 0 || tile.isNull())
        return;
    insert(Key{gridId_, cell}, std::move(tile), frame_);
}

bool TileCache::pending(QPoint cell) const
{
    return queued_.contains(cell);
}

void TileCache::request(QPoint cell, int priority, const Draw& draw)
{
    if (gridId_ < 0 || queued_.contains(cell) || tiles_.contains(Key{gridId_, cell}))
        return;
    queued_.insert(cell, true);
    const int epoch = epoch_;
    const bool ahead = priority <= kAheadPriority;
    std::shared_ptr<NeededMark> needed;
    if (!ahead) {
        needed = std::make_shared<NeededMark>(needed_);
        ++neededAsked_;
        wakeAhead();
    }
    runInBackground(
        pool_,
        [this, epoch, cell, draw, ahead, needed] {
            // Counted before the epoch is read, so that stop() either waits for this tile or
            // has changed the epoch before it is read.
            {
                std::lock_guard lock(mutex_);
                ++running_;
            }
            const auto leave = qScopeGuard([this] {
                {
                    std::lock_guard lock(mutex_);
                    --running_;
                }
                done_.notify_all();
            });
            if (ahead) {
                AheadHolds& h = aheadHolds();
                std::unique_lock lock(h.mutex);
                // A tile a frame needs that is drawn before this one wakes still lets it go on.
                const unsigned asked = neededAsked_;
                h.changed.wait(lock, [&] { return h.count == 0 || *needed_ > 0 || neededAsked_ != asked || epoch != epoch_; });
            }
            if (epoch != epoch_)
                return;
            QImage image = freshTile();
            // A grid change or a stop lets go of the tile part-way: the composition it reads
            // may change as soon as stop() returns.
            if (!image.isNull() && !draw(image, cell * kTileSide, [this, epoch] { return epoch == epoch_; }))
                return;
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(Finished{epoch, cell, std::move(image), ahead});
            }
            if (finishedHook_)
                finishedHook_(cell);
        },
        priority);
}

bool TileCache::adoptFinished()
{
    std::vector<Finished> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(finished_);
    }
    bool any = false;
    for (Finished& f : done) {
        if (f.epoch != epoch_) {
            spare(std::move(f.image));
            continue;
        }
        queued_.remove(f.cell);
        if (f.image.isNull())
            continue;
        // A tile a frame asked for is this frame's. One drawn ahead is not shown yet: drawn for
        // a view left since (the ring of a place panned away from), it must not be kept from
        // eviction as this frame's.
        insert(Key{gridId_, f.cell}, std::move(f.image), f.ahead && frame_ > 0 ? frame_ - 1 : frame_);
        ++drawn_;
        any = true;
    }
    return any;
}

void TileCache::wait(const std::vector<QPoint>& cells)
{
    for (;;) {
        adoptFinished();
        const bool missing = std::any_of(cells.begin(), cells.end(), [&](QPoint c) { return queued_.contains(c); });
        if (!missing)
            return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !finished_.empty(); });
    }
}

void TileCache::stop()
{
    ++epoch_;
    pool_.clear();
    queued_.clear();
    wakeAhead();
    // Only the tiles being drawn are waited for (QThreadPool::waitForDone would also end its
    // threads); each gives up at its next run of items.
    std::vector<Finished> dropped;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return running_ == 0; });
        dropped.swap(finished_);
    }
    // Tiles drawn but never shown (those drawn ahead while no frame came) are kept for the next
    // ones or freed on another thread: freeing a view's ring of them here takes milliseconds.
    for (Finished& f : dropped)
        spare(std::move(f.image));
}

void TileCache::letGo(std::vector<QImage> images)
{
    if (!images.empty())
        letGoOf(std::move(images));
}

void TileCache::letGoLater(std::function<void()> free)
{
    static QThreadPool* const pool = newPool(1);
    auto later = [free = std::move(free)] { runInBackground(*pool, free); };
    // Once the frame that lets go of them is painted (a move's first frame lets go of the ring
    // of tiles around the view): handing that much memory back to the system while the frame
    // takes fresh memory of its own holds the frame up.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QMetaObject::invokeMethod(app, later, Qt::QueuedConnection);
    else
        later();
}

QImage TileCache::freshTile()
{
    {
        std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            QImage image = std::move(spares_.back());
            spares_.pop_back();
            return image;
        }
    }
    return QImage(kTileSide, kTileSide, QImage::Format_RGB32);
}

void TileCache::spare(QImage image)
{
    if (image.isNull())
        return;
    const qint64 size = qint64(kTileSide) * kTileSide * 4;
    if (image.isDetached() && image.format() == QImage::Format_RGB32 && image.size() == QSize(kTileSide, kTileSide)) {
        std::lock_guard lock(mutex_);
        if (bytes_ + qint64(spares_.size() + 1) * size <= budget_) {
            spares_.push_back(std::move(image));
            return;
        }
    }
    letGo({std::move(image)});
}

qint64 TileCache::heldBytes()
{
    std::lock_guard lock(mutex_);
    return bytes_ + qint64(spares_.size()) * kTileSide * kTileSide * 4;
}

void TileCache::release()
{
    std::vector<QImage> images;
    {
        std::lock_guard lock(mutex_);
        images.swap(spares_);
    }
    for (Entry& e : tiles_)
        images.push_back(std::move(e.image));
    tiles_.clear();
    letGo(std::move(images));
    clear();
}

void TileCache::markSharp(const TileGrid& grid)
{
    const bool otherContent = lastSharp && lastSharp->content != grid.content;
    lastSharp = grid;
    if (otherContent)
        keepOnly(gridId_);
}

void TileCache::keepOnly(int id)
{
    if (id < 0) {
        clear();
        return;
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (it.key().grid == id) {
            ++it;
            continue;
        }
        bytes_ -= it->image.sizeInBytes();
        spare(std::move(it->image));
        it = tiles_.erase(it);
    }
    std::erase_if(grids_, [id](const KeptGrid& g) { return g.id != id; });
    if (gridId_ != id) {
        gridId_ = -1;
        grid_ = TileGrid();
    }
}

void TileCache::clear()
{
    for (Entry& e : tiles_)
        spare(std::move(e.image));
    tiles_.clear();
    grids_.clear();
    bytes_ = 0;
    gridId_ = -1;
    lastSharp.reset();
    grid_ = TileGrid();
}

void TileCache::insert(const Key& key, QImage image, quint64 shown)
{
    auto it = tiles_.find(key);
    if (it != tiles_.end()) {
        bytes_ -= it->image.sizeInBytes();
        tiles_.erase(it);
        for (KeptGrid& g : grids_)
            if (g.id == key.grid)
                --g.tiles;
    }
    bytes_ += image.sizeInBytes();
    tiles_.insert(key, Entry{std::move(image), shown});
    for (KeptGrid& g : grids_)
        if (g.id == key.grid)
            ++g.tiles;
    if (bytes_ > budget_)
        evict();
}

void TileCache::evict()
{
    // Tiles of other grids (kept for previews) first, then the least recently shown; the tiles
    // of the frame being drawn stay. Those of the current grid go only while over the budget,
    // which holds its view and ring: below it, the ring would be drawn again and again.
    std::vector<std::tuple<bool, quint64, Key>> order;
    order.reserve(size_t(tiles_.size()));
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it)
        if (it->shown < frame_)
            order.emplace_back(it.key().grid == gridId_, it->shown, it.key());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    for (const auto& [current, shown, key] : order) {
        if (bytes_ <= (current ? budget_ : budget_ * 3 / 4))
            break;
        auto it = tiles_.find(key);
        bytes_ -= it->image.sizeInBytes();
        QImage image = std::move(it->image);
        tiles_.erase(it);
        spare(std::move(image));
        for (KeptGrid& g : grids_)
            if (g.id == key.grid)
                --g.tiles;
    }
    std::erase_if(grids_, [&](const KeptGrid& g) { return g.tiles <= 0 && g.id != gridId_; });
}

} // namespace ql
