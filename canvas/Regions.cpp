/*
 * Gathers rectangles into a QRegion clipped to a frame. Rectangles are held as given until one
 * more than the exact limit arrives; then those held are marked on a grid, along with each later
 * one, and the list is dropped. A filled met_ is the sign of that switch, and region() builds its
 * answer from whichever store is in use.
 */
#include "canvas/Regions.h"

#include <algorithm>

namespace ql {

QRegion regionOfRects(const std::vector<QRect>& rects, const QRect& frame, size_t exact, int cell)
{
    RectsRegion region(frame, exact, cell);
    for (const QRect& r : rects)
        region.add(r);
    return region.region();
}

RectsRegion::RectsRegion(const QRect& frame, size_t exact, int cell)
    : frame_(frame)
    , exact_(exact)
    , cell_(cell)
{
    if (cell > 0) {
        // Rounded up so a partial last cell counts: a width of 100 with cells of 32 gives 4
        // columns, the last covering 4 pixels.
        columns_ = (frame.width() + cell - 1) / cell;
        rows_ = (frame.height() + cell - 1) / cell;
    }
}

void RectsRegion::addToGrid(const QRect& r)
{
    if (all_)
        return;
    if (met_.empty()) {
        // One more than can be joined exactly: from now on, the cells.
        if (cell_ <= 0) {
            all_ = true;
            rects_.clear();
            return;
        }
        if (columns_ <= 0 || rows_ <= 0) {
            rects_.clear();
            rects_.shrink_to_fit();
            all_ = true; // and the frame is empty
            return;
        }
        met_.assign(size_t(columns_) * size_t(rows_), 0);
        // The rectangles held so far must be marked before the list is cleared, or their area
        // would be lost.
        for (const QRect& before : rects_)
            mark(before);
        rects_.clear();
        rects_.shrink_to_fit();
    }
    mark(r);
}

void RectsRegion::mark(const QRect& r)
{
    // Clipping to the frame first keeps the cell numbers below within met_.
    const QRect c = r.intersected(frame_).translated(-frame_.topLeft());
    if (c.isEmpty())
        return;
    for (int y = c.top() / cell_; y <= c.bottom() / cell_; ++y)
        std::fill_n(met_.begin() + long(size_t(y) * size_t(columns_)) + c.left() / cell_, c.right() / cell_ - c.left() / cell_ + 1,
                    char(1));
}

QRegion RectsRegion::region() const
{
    QRegion region;
    if (all_)
        return cell_ <= 0 ? QRegion(frame_) : region;
    if (met_.empty()) {
        for (const QRect& r : rects_)
            region += r.intersected(frame_);
        return region;
    }
    for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < columns_;) {
            if (!met_[size_t(y) * size_t(columns_) + size_t(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < columns_ && met_[size_t(y) * size_t(columns_) + size_t(end)])
                ++end;
            // Cells in the last column or row can reach past the frame, so the run is clipped.
            region += QRect(frame_.left() + x * cell_, frame_.top() + y * cell_, (end - x) * cell_, cell_).intersected(frame_);
            x = end;
        }
    return region;
}

} // namespace ql
