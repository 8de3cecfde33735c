#include "canvas/TileCache.h"

#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace ql {

bool TileGrid::sameAs(const TileGrid& other) const
{
    return scale == other.scale && content == other.content && std::abs(phase.x() - other.phase.x()) < 1e-6
           && std::abs(phase.y() - other.phase.y()) < 1e-6;
}

TileCache::TileCache(qint64 budgetBytes) : budget_(budgetBytes), work_(std::make_shared<Work>()) {}

TileCache::~TileCache()
{
    stop();
}

void TileCache::setFinishedHook(std::function<void()> hook)
{
    std::lock_guard lock(work_->mutex);
    work_->finishedHook = std::move(hook);
}

void TileCache::Work::runOne()
{
    std::unique_lock lock(mutex);
    // Work of an older grid is dropped with the queue, so the queue holds the current epoch's.
    const auto best = std::max_element(jobs.begin(), jobs.end(),
                                       [](const Job& a, const Job& b) { return a.priority < b.priority; });
    if (best == jobs.end())
        return;
    const Job job = std::move(*best);
    jobs.erase(best);
    // Counted under the same lock the queue is dropped under, so that stop() either waits for
    // this tile or has emptied the queue before it was taken.
    ++running;
    const std::function<void()> hook = finishedHook;
    lock.unlock();
    const auto leave = qScopeGuard([this] {
        {
            std::lock_guard guard(mutex);
            --running;
        }
        done.notify_all();
    });
    QImage image(kTileSide, kTileSide, QImage::Format_RGB32);
    // A grid change or a stop lets go of the tile part-way: the composition it reads may
    // change as soon as stop() returns.
    if (!image.isNull() && !job.draw(image, job.cell * kTileSide, [this, e = job.epoch] { return e == epoch; }))
        return;
    {
        std::lock_guard guard(mutex);
        finished.push_back(Finished{job.epoch, job.cell, std::move(image)});
    }
    if (hook)
        hook();
}

void TileCache::dropQueued()
{
    ++work_->epoch;
    {
        std::lock_guard lock(work_->mutex);
        work_->jobs.clear();
    }
    queued_.clear();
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
    dropQueued();
    if (grid.content != grid_.content) {
        // Another composition or look: no tile kept can be shown again.
        stop();
        clear();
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

bool TileCache::pending(QPoint cell) const
{
    return queued_.contains(cell);
}

void TileCache::request(QPoint cell, int priority, const Draw& draw)
{
    if (gridId_ < 0 || queued_.contains(cell) || tiles_.contains(Key{gridId_, cell}))
        return;
    queued_.insert(cell, true);
    {
        std::lock_guard lock(work_->mutex);
        work_->jobs.push_back(Job{work_->epoch, cell, priority, draw});
    }
    // One task per tile; each draws whichever queued tile comes first when it starts.
    QThreadPool::globalInstance()->start([work = work_] { work->runOne(); });
}

bool TileCache::adoptFinished()
{
    std::vector<Finished> done;
    {
        std::lock_guard lock(work_->mutex);
        done.swap(work_->finished);
    }
    bool any = false;
    for (Finished& f : done) {
        if (f.epoch != work_->epoch)
            continue;
        queued_.remove(f.cell);
        if (f.image.isNull())
            continue;
        insert(Key{gridId_, f.cell}, std::move(f.image));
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
        std::unique_lock lock(work_->mutex);
        work_->done.wait(lock, [&] { return !work_->finished.empty(); });
    }
}

void TileCache::stop()
{
    dropQueued();
    // Only the tiles being drawn are waited for; each gives up at its next run of items.
    std::unique_lock lock(work_->mutex);
    work_->done.wait(lock, [&] { return work_->running == 0; });
    work_->finished.clear();
}

void TileCache::clear()
{
    tiles_.clear();
    grids_.clear();
    bytes_ = 0;
    gridId_ = -1;
    lastSharp.reset();
    grid_ = TileGrid();
}

void TileCache::insert(const Key& key, QImage image)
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
    tiles_.insert(key, Entry{std::move(image), frame_});
    for (KeptGrid& g : grids_)
        if (g.id == key.grid)
            ++g.tiles;
    if (bytes_ > budget_)
        evict();
}

void TileCache::evict()
{
    // Least recently shown first; the tiles of the frame being drawn stay.
    std::vector<std::pair<quint64, Key>> order;
    order.reserve(size_t(tiles_.size()));
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it)
        if (it->shown < frame_)
            order.emplace_back(it->shown, it.key());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [shown, key] : order) {
        if (bytes_ <= budget_ * 3 / 4)
            break;
        auto it = tiles_.find(key);
        bytes_ -= it->image.sizeInBytes();
        tiles_.erase(it);
        for (KeptGrid& g : grids_)
            if (g.id == key.grid)
                --g.tiles;
    }
    std::erase_if(grids_, [&](const KeptGrid& g) { return g.tiles <= 0 && g.id != gridId_; });
}

} // namespace ql
