/*
 * Divides a frame into square cells and keeps for each the highest index among the areas that
 * wholly cover it, so that later questions about what is visible need only compare numbers. Covers
 * go in first, through cover or coverAll; the show methods then flag, in a ShownCells made by
 * none, the cells where a rectangle of a given index is not behind a higher cover. seen and shows
 * answer yes or no for a rectangle, and region turns the flags back into pixels. Large batches are
 * split into bands of rows, each written by one thread, and the flag shared by the whole result is
 * set after they finish.
 */
#include "canvas/CoverGrid.h"

#include "core/Parallel.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace ql {

// A cell size below 1 is raised to 1, as cellsOf and coverRows divide by it.
CoverGrid::CoverGrid(const QRect& frame, int cell) : frame_(frame), cell_(std::max(1, cell))
{
    if (!frame.isEmpty()) {
        // Rounded up, so the last column may reach past the frame: width 100 with cells of 16
        // gives 7 columns, the last with only 4 pixels inside.
        columns_ = (frame.width() + cell_ - 1) / cell_;
        rows_ = (frame.height() + cell_ - 1) / cell_;
    }
    // -1 means nothing covers the cell, so any index from 0 up shows there.
    front_.assign(size_t(columns_) * size_t(rows_), -1);
}

void CoverGrid::cover(const QRectF& area, int index)
{
    coverRows(area, index, 0, rows_);
}

// Rows run from firstRow up to but not including lastRow. Cells only partly under the area are
// left alone, since something behind could still show through them.
void CoverGrid::coverRows(const QRectF& area, int index, int firstRow, int lastRow)
{
    if (!std::isfinite(area.left()) || !std::isfinite(area.top()) || !std::isfinite(area.right()) || !std::isfinite(area.bottom()))
        return;
    // Cell x holds the pixels [x, x + 1) * cell from the frame's corner: wholly inside when its
    // first pixel starts a pixel in from the area's left edge and its last ends a pixel in
    // from its right one.
    const double left = area.left() - frame_.left() + 1, right = area.right() - frame_.left() - 1;
    const double top = area.top() - frame_.top() + 1, bottom = area.bottom() - frame_.top() - 1;
    // With cells of 16 and an area from 0 to 64 in a frame starting at 0, left is 1 and right is
    // 63, giving cells 1 to 2; an area from -1 to 65 gives 0 to 3.
    const double first = std::max(0.0, std::ceil(left / cell_)), last = std::min(double(columns_), std::floor(right / cell_)) - 1;
    const double upper = std::max(double(firstRow), std::ceil(top / cell_));
    const double lower = std::min(double(lastRow), std::floor(bottom / cell_)) - 1;
    // Compared as doubles before any cast: past this check the bounds lie within the grid, so a
    // huge area cannot overflow an int.
    if (first > last || upper > lower)
        return;
    // Keeping the maximum makes the result independent of the order in which areas arrive.
    for (int y = int(upper); y <= int(lower); ++y)
        for (int x = int(first); x <= int(last); ++x)
            front_[size_t(y) * size_t(columns_) + size_t(x)] = std::max(front_[size_t(y) * size_t(columns_) + size_t(x)], index);
}

// The flags are sized for this grid, and the other methods index them without checking, so a
// ShownCells must be used with a grid of the same dimensions.
ShownCells CoverGrid::none() const
{
    ShownCells shown;
    shown.cells_.assign(front_.size(), 0);
    return shown;
}

void CoverGrid::clear(ShownCells& shown) const
{
    shown.cells_.assign(front_.size(), 0);
    shown.any_ = false;
}

// Both corners of the result are inclusive: with cells of 16, pixels 10 to 40 give cells 0 to 2. A
// rectangle outside the frame gives a null QRect, whose bottom is above its top, so the callers'
// loops do not run.
QRect CoverGrid::cellsOf(const QRect& r) const
{
    const QRect c = r.intersected(frame_).translated(-frame_.topLeft());
    if (c.isEmpty())
        return {};
    return QRect(QPoint(c.left() / cell_, c.top() / cell_), QPoint(c.right() / cell_, c.bottom() / cell_));
}

void CoverGrid::show(ShownCells& shown, const QRect& r, int index) const
{
    const QRect cells = cellsOf(r);
    for (int y = cells.top(); y <= cells.bottom(); ++y)
        for (int x = cells.left(); x <= cells.right(); ++x) {
            const size_t c = size_t(y) * size_t(columns_) + size_t(x);
            // Equality counts as showing, so a thing is not hidden by its own cover.
            if (front_[c] <= index) {
                shown.cells_[c] = 1;
                shown.any_ = true;
            }
        }
}

// If one cell of a block shows within r, the whole block is flagged. Calls on the same ShownCells
// should keep to one block size, because a block's first cell stands for all of it.
void CoverGrid::showBlocks(ShownCells& shown, const QRect& r, int index, int block) const
{
    if (block <= 1) {
        show(shown, r, index);
        return;
    }
    if (showBlocksInRows(shown, r, index, block, 0, rows_))
        shown.any_ = true;
}

// Returns whether it flagged anything new and leaves any_ to the caller, as several threads may be
// in here at once. firstRow must be a multiple of block, or two bands would share a block.
bool CoverGrid::showBlocksInRows(ShownCells& shown, const QRect& r, int index, int block, int firstRow, int lastRow) const
{
    QRect cells = cellsOf(r);
    cells.setTop(std::max(cells.top(), firstRow));
    cells.setBottom(std::min(cells.bottom(), lastRow - 1));
    if (cells.isEmpty())
        return false;
    bool any = false;
    for (int by = cells.top() / block; by <= cells.bottom() / block; ++by)
        for (int bx = cells.left() / block; bx <= cells.right() / block; ++bx) {
            const int x0 = bx * block, y0 = by * block;
            // A block is flagged whole: its first cell tells.
            if (shown.cells_[size_t(y0) * size_t(columns_) + size_t(x0)])
                continue;
            // Only the part of the block inside r is tested; cells of it outside r do not make it
            // show.
            const int left = std::max(cells.left(), x0), right = std::min(cells.right(), x0 + block - 1);
            const int top = std::max(cells.top(), y0), bottom = std::min(cells.bottom(), y0 + block - 1);
            bool shows = false;
            for (int y = top; y <= bottom && !shows; ++y)
                for (int x = left; x <= right && !shows; ++x)
                    shows = front_[size_t(y) * size_t(columns_) + size_t(x)] <= index;
            if (!shows)
                continue;
            // Blocks at the right and bottom edges are cut to the grid.
            const int xe = std::min(columns_, x0 + block), ye = std::min(rows_, y0 + block);
            for (int y = y0; y < ye; ++y)
                std::fill_n(shown.cells_.begin() + long(size_t(y) * size_t(columns_) + size_t(x0)), xe - x0, char(1));
            any = true;
        }
    return any;
}

namespace {

// From this many areas or rectangles on, a grid is filled in bands of rows on several threads.
constexpr size_t kBandsFrom = 2048;

// The bands of rows of `rows` for `count` pieces of work: multiples of `unit` rows, about two a
// thread; one when there is little work.
std::vector<std::pair<int, int>> bandsOf(int rows, size_t count, int unit)
{
    // For 100 rows, unit 4, 8 threads and enough work there are 25 units, taken 2 at a time: bands
    // 0-8, 8-16 and so on, the last being 96-100. With no rows the list is empty.
    std::vector<std::pair<int, int>> bands;
    const int threads = std::max(1, QThread::idealThreadCount());
    const int units = (rows + unit - 1) / unit;
    const int perBand = count < kBandsFrom ? units : std::max(1, (units + 2 * threads - 1) / (2 * threads));
    for (int u = 0; u < units; u += perBand)
        bands.emplace_back(u * unit, std::min(rows, (u + perBand) * unit));
    return bands;
}

} // namespace

void CoverGrid::coverAll(const std::vector<std::pair<int, QRectF>>& areas)
{
    coverLists(&areas, 1, areas.size());
}

void CoverGrid::coverAll(const std::vector<std::vector<std::pair<int, QRectF>>>& lists)
{
    size_t areas = 0;
    for (const auto& list : lists)
        areas += list.size();
    coverLists(lists.data(), lists.size(), areas);
}

void CoverGrid::coverLists(const std::vector<std::pair<int, QRectF>>* lists, size_t count, size_t areas)
{
    const std::vector<std::pair<int, int>> bands = bandsOf(rows_, areas, 1);
    // Bands share no rows, so the threads write to front_ without a lock. Every band walks all the
    // lists and skips areas that miss its rows.
    auto fill = [&](int band) {
        const auto [first, last] = bands[size_t(band)];
        // The device pixels of the band's rows (an area's cells lie a pixel in from its edges).
        const double top = frame_.top() + double(first) * cell_ - 1, bottom = frame_.top() + double(last) * cell_ + 1;
        for (size_t k = 0; k < count; ++k)
            for (const auto& [index, area] : lists[k])
                if (area.bottom() >= top && area.top() <= bottom)
                    coverRows(area, index, first, last);
    };
    if (bands.size() == 1)
        fill(0);
    else
        parallelFor(int(bands.size()), fill);
}

void CoverGrid::showBlocksOfAll(ShownCells& shown, const std::vector<std::pair<int, QRect>>& places, int block) const
{
    if (block <= 1) {
        for (const auto& [index, r] : places)
            show(shown, r, index);
        return;
    }
    // Passing block as the unit keeps each block inside a single band.
    const std::vector<std::pair<int, int>> bands = bandsOf(rows_, places.size(), block);
    // One char for each band lets threads report without touching the same element; a vector<bool>
    // would pack neighbours into shared bytes.
    std::vector<char> flagged(bands.size(), 0);
    auto flag = [&](int band) {
        const auto [first, last] = bands[size_t(band)];
        const int top = frame_.top() + first * cell_, bottom = frame_.top() + last * cell_ - 1;
        bool any = false;
        // The call stands before `|| any` so that it still runs once something has been flagged.
        for (const auto& [index, r] : places)
            if (r.bottom() >= top && r.top() <= bottom)
                any = showBlocksInRows(shown, r, index, block, first, last) || any;
        flagged[size_t(band)] = any;
    };
    if (bands.size() == 1)
        flag(0);
    else
        parallelFor(int(bands.size()), flag);
    if (std::find(flagged.begin(), flagged.end(), 1) != flagged.end())
        shown.any_ = true;
}

// Needs a single cell that is both flagged and not behind a higher cover; one cell of each kind is
// not enough.
bool CoverGrid::seen(const ShownCells& shown, const QRect& r, int index) const
{
    const QRect cells = cellsOf(r);
    for (int y = cells.top(); y <= cells.bottom(); ++y)
        for (int x = cells.left(); x <= cells.right(); ++x) {
            const size_t c = size_t(y) * size_t(columns_) + size_t(x);
            if (shown.cells_[c] && front_[c] <= index)
                return true;
        }
    return false;
}

// The same front test as seen, but without regard to flags.
bool CoverGrid::shows(const QRect& r, int index) const
{
    const QRect cells = cellsOf(r);
    for (int y = cells.top(); y <= cells.bottom(); ++y)
        for (int x = cells.left(); x <= cells.right(); ++x)
            if (front_[size_t(y) * size_t(columns_) + size_t(x)] <= index)
                return true;
    return false;
}

// Grows existing flags to whole blocks. Blocks do not overlap, so flags never spread from one into
// the next, and any_ needs no update.
void CoverGrid::widen(ShownCells& shown, int block) const
{
    if (block <= 1 || !shown.any_)
        return;
    for (int by = 0; by < rows_; by += block)
        for (int bx = 0; bx < columns_; bx += block) {
            const int ye = std::min(rows_, by + block), xe = std::min(columns_, bx + block);
            bool any = false;
            for (int y = by; y < ye && !any; ++y)
                for (int x = bx; x < xe && !any; ++x)
                    any = shown.cells_[size_t(y) * size_t(columns_) + size_t(x)] != 0;
            if (any)
                for (int y = by; y < ye; ++y)
                    std::fill_n(shown.cells_.begin() + long(size_t(y) * size_t(columns_) + size_t(bx)), xe - bx, char(1));
        }
}

QRegion CoverGrid::region(const ShownCells& shown) const
{
    QRegion region;
    if (!shown.any_)
        return region;
    std::vector<QRect> runs;
    for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < columns_;) {
            if (!shown.cells_[size_t(y) * size_t(columns_) + size_t(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < columns_ && shown.cells_[size_t(y) * size_t(columns_) + size_t(end)])
                ++end;
            // Clipped because cells in the last column or row can reach beyond the frame.
            runs.push_back(QRect(frame_.left() + x * cell_, frame_.top() + y * cell_, (end - x) * cell_, cell_).intersected(frame_));
            x = end;
        }
    // Joined a row at a time: each row's runs are apart and in order, so they make a region
    // at once.
    for (size_t k = 0; k < runs.size();) {
        size_t end = k;
        while (end < runs.size() && runs[end].top() == runs[k].top())
            ++end;
        QRegion row;
        // setRects requires sorted rectangles that do not overlap, with equal top and height along
        // a row; runs of one row meet this, with at least one unflagged cell between them.
        row.setRects(runs.data() + k, int(end - k));
        region += row;
        k = end;
    }
    return region;
}

} // namespace ql
