#pragma once

#include <QRect>
#include <QRectF>
#include <QRegion>

#include <utility>
#include <vector>

namespace ql {

// Cells of a `CoverGrid` flagged where a frame shows what its items draw.
class ShownCells {
public:
    bool any() const { return any_; }

private:
    friend class CoverGrid;
    std::vector<char> cells_;
    bool any_ = false;
};

// Cells of a view's device pixels, each with the frontmost item of a drawing that paints all of
// it opaque. Below that item nothing shows in the cell: an item further back there need not be
// drawn, and one moved there changes nothing.
class CoverGrid {
public:
    // Cells of `cell` device pixels from the corner of `frame`.
    CoverGrid(const QRect& frame, int cell);

    // Item `index` paints every pixel inside `area` (device pixels) opaque. Only cells wholly
    // inside `area`, a pixel in from its edges, are taken.
    void cover(const QRectF& area, int index);
    // The frontmost item that paints all of cell `c` opaque; -1 for none.
    int front(size_t c) const { return front_[c]; }

    // No cell flagged yet.
    ShownCells none() const;
    // Unflags every cell of `shown`, in the room it has.
    void clear(ShownCells& shown) const;
    // Flags the cells that `r` (device pixels) meets where item `index` is not behind the front.
    void show(ShownCells& shown, const QRect& r, int index) const;
    // Whether item `index`, within `r` (device pixels), meets a flagged cell where it is not
    // behind the front: elsewhere it cannot be seen among the flagged cells.
    bool seen(const ShownCells& shown, const QRect& r, int index) const;
    // Whether item `index`, within `r` (device pixels), meets a cell where it is not behind the
    // front: elsewhere in `r` it cannot be seen at all.
    bool shows(const QRect& r, int index) const;
    // Flags every cell of each block of `block` by `block` cells that holds a flagged one: a
    // region of a few large pieces costs less to paint through than one of many small ones.
    void widen(ShownCells& shown, int block) const;
    // `show` and then `widen` by `block`, for cells flagged only this way (a block is flagged
    // whole or not at all): the cells of a block flagged already are not looked at again.
    void showBlocks(ShownCells& shown, const QRect& r, int index, int block) const;
    // `cover` for each area with its item, and `showBlocks` for each rectangle with its item: for
    // many of them, in bands of rows on several threads (each band taking what meets it).
    void coverAll(const std::vector<std::pair<int, QRectF>>& areas);
    // The same for areas in several lists, as the threads that found them left them.
    void coverAll(const std::vector<std::vector<std::pair<int, QRectF>>>& lists);
    void showBlocksOfAll(ShownCells& shown, const std::vector<std::pair<int, QRect>>& places, int block) const;
    // The flagged cells within the frame, joined in runs along each row.
    QRegion region(const ShownCells& shown) const;

    const QRect& frame() const { return frame_; }

private:
    // The cells `r` meets (columns and rows), empty when it misses the frame.
    QRect cellsOf(const QRect& r) const;
    // `cover` and `showBlocks` within the rows of cells from `first` up to `last` (not included;
    // for `showBlocks`, multiples of `block`), the latter telling whether it flagged any.
    void coverRows(const QRectF& area, int index, int first, int last);
    bool showBlocksInRows(ShownCells& shown, const QRect& r, int index, int block, int first, int last) const;
    // coverAll of the `count` lists from `lists`, with `areas` areas in all.
    void coverLists(const std::vector<std::pair<int, QRectF>>* lists, size_t count, size_t areas);

    QRect frame_;
    int cell_;
    int columns_ = 0, rows_ = 0;
    std::vector<int> front_;
};

} // namespace ql
