#pragma once

#include <QRectF>
#include <functional>
#include <utility>
#include <vector>

namespace ql {

// A uniform grid over the bounds of the composed items, so that hit tests and culling look at
// the few items near a point instead of the whole page. Items are named by their position in
// the composition; queries answer positions in ascending order (back to front). Items whose
// bounds are missing or not finite are always answered, so the index never hides an item.
// Rebuilding reuses the memory of the last index: a large page's index is a few megabytes,
// which fresh pages would make the system hand out again every time.
class SpatialIndex {
public:
    void rebuild(const std::vector<QRectF>& bounds);
    // The items' bounds one by one: `boundsOf(i)` for i in [0, count).
    void rebuild(size_t count, const std::function<QRectF(size_t)>& boundsOf);
    // Forgets the items; the memory stays for the next index.
    void clear();
    int size() const { return count_; }
    // The bounds item `i` is indexed by (normalized).
    QRectF bounds(int i) const { return bounds_[size_t(i)]; }
    // Gives items new bounds without indexing again: until the next rebuild they are answered
    // from a list of their own, checked against every area. False, and nothing changed, when
    // that list would grow past a few hundred items (then a rebuild is the cheaper answer).
    bool move(const std::vector<std::pair<int, QRectF>>& items);

    // Items whose bounds meet the rectangle (touching edges count), ascending.
    std::vector<int> query(const QRectF& area) const;

private:
    void cellRange(const QRectF& r, int& x0, int& y0, int& x1, int& y1) const;

    int count_ = 0;
    QRectF world_;
    int columns_ = 0, rows_ = 0;
    double cellW_ = 1, cellH_ = 1;
    std::vector<int> cellStart_; // columns_ * rows_ + 1 offsets into cellItems_
    std::vector<int> cellItems_;
    std::vector<int> always_;    // items without usable bounds, or too large for the cells
    std::vector<QRectF> bounds_;
    std::vector<std::pair<int, int>> firstCell_; // the column and row of each placed item's first cell
    // Items given new bounds since the last rebuild, and a mark for each item.
    std::vector<int> moved_;
    std::vector<char> isMoved_;
    // Kept between rebuilds for their memory.
    std::vector<int> counts_;
    std::vector<int> fill_;
    std::vector<char> placed_;

    void index();
};

} // namespace ql
