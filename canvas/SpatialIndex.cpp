/*
 * Finds the items whose bounds meet an area, using a uniform grid over the union of all usable
 * bounds. Rebuilding stores normalized bounds and writes item numbers into one flat array, with
 * cellStart_ giving each cell's slice. Items that don't suit the grid go to always_, which a query
 * returns without testing bounds. Moving items changes their bounds but leaves the grid as it was;
 * a query skips their old entries and tests them one by one from moved_, until a rebuild clears
 * that list.
 */
#include "canvas/SpatialIndex.h"

#include "canvas/Rects.h"

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// An item spanning more cells than this is kept in the always-answered list instead.
constexpr long kMaxCellsPerItem = 64;
constexpr int kMaxSide = 512;
// Items given new bounds in place, at most, before the index must be made again.
constexpr size_t kMaxMoved = 256;

// A line with one zero size is usable, but a rectangle with both sizes zero is null to Qt, so it
// stays out of the grid.
bool usable(const QRectF& r)
{
    return rects::isFinite(r) && !r.isNull();
}

} // namespace

void SpatialIndex::clear()
{
    count_ = 0;
    world_ = QRectF();
    columns_ = rows_ = 0;
    cellW_ = cellH_ = 1;
    cellStart_.clear();
    cellItems_.clear();
    always_.clear();
    bounds_.clear();
    firstCell_.clear();
    moved_.clear();
    isMoved_.clear();
}

void SpatialIndex::cellRange(const QRectF& r, int& x0, int& y0, int& x1, int& y1) const
{
    // Clamping happens before the cast to int, so a far-off coordinate can't overflow it; the
    // negated test also sends NaN to cell 0.
    auto cell = [](double v, double origin, double size, int count) {
        const double c = std::floor((v - origin) / size);
        if (!(c >= 0))
            return 0;
        if (c >= count - 1)
            return count - 1;
        return int(c);
    };
    x0 = cell(r.left(), world_.left(), cellW_, columns_);
    x1 = cell(r.right(), world_.left(), cellW_, columns_);
    y0 = cell(r.top(), world_.top(), cellH_, rows_);
    y1 = cell(r.bottom(), world_.top(), cellH_, rows_);
}

void SpatialIndex::rebuild(const std::vector<QRectF>& bounds)
{
    rebuild(bounds.size(), [&](size_t i) { return bounds[i]; });
}

void SpatialIndex::rebuild(size_t count, const std::function<QRectF(size_t)>& boundsOf)
{
    clear();
    count_ = int(count);
    bounds_.resize(count);
    for (size_t i = 0; i < count; ++i)
        bounds_[i] = boundsOf(i).normalized();
    index();
}

void SpatialIndex::index()
{
    std::optional<QRectF> world;
    for (const QRectF& n : bounds_)
        if (usable(n))
            world = rects::united(world, n);
    // With no usable bounds, columns_ stays 0 from clear(), which makes query() pass over the grid
    // and answer with always_.
    if (!world || !(world->width() >= 0) || !(world->height() >= 0)) {
        for (int i = 0; i < count_; ++i)
            always_.push_back(i);
        return;
    }
    world_ = *world;
    // This gives roughly as many cells as items: 1000 items make a side of 31, or 961 cells.
    const int side = std::clamp(int(std::sqrt(double(count_))), 1, kMaxSide);
    columns_ = side;
    rows_ = side;
    // The lower limit avoids dividing by zero when all the items lie on one vertical or horizontal
    // line.
    cellW_ = std::max(world_.width() / columns_, 1e-9);
    cellH_ = std::max(world_.height() / rows_, 1e-9);

    // Two passes: count per cell, then fill, so the cells live in one flat array.
    std::vector<int>& counts = counts_;
    std::vector<char>& placed = placed_;
    counts.assign(size_t(columns_) * rows_ + 1, 0);
    placed.assign(size_t(count_), 0);
    for (int i = 0; i < count_; ++i) {
        const QRectF& b = bounds_[size_t(i)];
        if (!usable(b))
            continue;
        int x0, y0, x1, y1;
        cellRange(b, x0, y0, x1, y1);
        if (long(x1 - x0 + 1) * long(y1 - y0 + 1) > kMaxCellsPerItem)
            continue;
        placed[size_t(i)] = 1;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                ++counts[size_t(y) * columns_ + x];
    }
    cellStart_.assign(counts.size(), 0);
    int total = 0;
    // Turns counts into start offsets: counts of 2, 0 and 3 give 0, 2, 2 and a closing 5, so a
    // cell's items end where the next cell's begin.
    for (size_t c = 0; c + 1 < counts.size(); ++c) {
        cellStart_[c] = total;
        total += counts[c];
    }
    cellStart_.back() = total;
    cellItems_.assign(size_t(total), 0);
    std::vector<int>& fill = fill_;
    // A separate write position for each cell, so that filling leaves cellStart_ intact.
    fill.assign(cellStart_.begin(), cellStart_.end() - 1);
    firstCell_.assign(size_t(count_), {0, 0});
    for (int i = 0; i < count_; ++i) {
        if (!placed[size_t(i)]) {
            always_.push_back(i);
            continue;
        }
        int x0, y0, x1, y1;
        cellRange(bounds_[size_t(i)], x0, y0, x1, y1);
        firstCell_[size_t(i)] = {x0, y0};
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                cellItems_[size_t(fill[size_t(y) * columns_ + x]++)] = i;
    }
}

bool SpatialIndex::move(const std::vector<std::pair<int, QRectF>>& items)
{
    // Items already moved are counted again here: with 250 in moved_, a call with 10 of them is
    // refused. Both checks come before any write, so a refused call changes nothing.
    if (moved_.size() + items.size() > kMaxMoved)
        return false;
    for (const auto& [i, b] : items)
        if (i < 0 || i >= count_)
            return false;
    if (isMoved_.size() != size_t(count_))
        isMoved_.assign(size_t(count_), 0);
    for (const auto& [i, b] : items) {
        bounds_[size_t(i)] = b.normalized();
        // The flag keeps an item that moves repeatedly from being listed twice.
        if (!isMoved_[size_t(i)]) {
            isMoved_[size_t(i)] = 1;
            moved_.push_back(i);
        }
    }
    return true;
}

std::vector<int> SpatialIndex::query(const QRectF& area) const
{
    std::vector<int> out;
    if (moved_.empty()) {
        out = always_;
    } else {
        out.reserve(always_.size());
        for (const int i : always_)
            if (!isMoved_[size_t(i)])
                out.push_back(i);
    }
    const QRectF a = area.normalized();
    // An area outside the world would otherwise be clamped to the edge cells and scan them for
    // nothing. Touching edges count as meeting.
    if (columns_ > 0 && rects::isFinite(a) && a.right() >= world_.left() && a.left() <= world_.right()
        && a.bottom() >= world_.top() && a.top() <= world_.bottom()) {
        int x0, y0, x1, y1;
        cellRange(a, x0, y0, x1, y1);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const size_t c = size_t(y) * columns_ + x;
                for (int k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
                    const int i = cellItems_[size_t(k)];
                    if (!moved_.empty() && isMoved_[size_t(i)])
                        continue; // answered below, where it is now
                    const QRectF& b = bounds_[size_t(i)];
                    if (!(b.left() <= a.right() && a.left() <= b.right() && b.top() <= a.bottom() && a.top() <= b.bottom()))
                        continue;
                    // An item sits in every cell its bounds meet: it is answered from the first
                    // of them the area meets, once.
                    if (x != x0 || y != y0) {
                        // If the area covers columns 2 to 5, an item starting in column 1 is
                        // answered at column 2, and one starting in column 4 at column 4. Rows
                        // work the same way. The area's own first cell needs no check, since an
                        // item found there can't have been met earlier.
                        const auto [bx0, by0] = firstCell_[size_t(i)];
                        if (x != std::max(x0, bx0) || y != std::max(y0, by0))
                            continue;
                    }
                    out.push_back(i);
                }
            }
        }
    }
    // Moved items may now lie outside the world, so they are tested whether or not the grid was
    // searched; one with unusable bounds is always answered.
    for (const int i : moved_) {
        const QRectF& b = bounds_[size_t(i)];
        if (!usable(b) || (b.left() <= a.right() && a.left() <= b.right() && b.top() <= a.bottom() && a.top() <= b.bottom()))
            out.push_back(i);
    }
    // Cell order isn't item order, so the result is sorted into ascending item numbers.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace ql
