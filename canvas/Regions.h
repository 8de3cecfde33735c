#pragma once

#include <QRect>
#include <QRegion>

#include <cstddef>
#include <vector>

namespace ql {

// The region of rectangles within `frame`. Up to `exact` of them are joined exactly; more (the
// places of thousands of moving layers, the dashes of thousands of outlines) are taken as the
// cells of a grid of `cell` pixels from the frame's corner that any of them meets, joined in
// runs along each row: a region of thousands of pieces costs more to build and to paint through
// than the pixels it saves.
QRegion regionOfRects(const std::vector<QRect>& rects, const QRect& frame, size_t exact, int cell);

// The same region gathered one rectangle at a time: past `exact` of them only the cells they
// meet are kept.
class RectsRegion {
public:
    RectsRegion(const QRect& frame, size_t exact, int cell);

    void add(const QRect& r)
    {
        if (met_.empty() && rects_.size() < exact_) {
            rects_.push_back(r);
            return;
        }
        addToGrid(r);
    }
    QRegion region() const;
    // Whether only the cells met are kept now (then a rectangle adds the cells it meets).
    bool gridded() const { return !met_.empty(); }
    bool withinFrame(const QRect& r) const { return frame_.contains(r); }
    // Whether `r` spans at most two cells across or down.
    bool spansAtMostTwoCells(const QRect& r) const
    {
        if (cell_ <= 0)
            return false;
        const QRect c = r.translated(-frame_.topLeft());
        return c.right() / cell_ - c.left() / cell_ <= 1 || c.bottom() / cell_ - c.top() / cell_ <= 1;
    }

private:
    void addToGrid(const QRect& r);
    void mark(const QRect& r);

    QRect frame_;
    size_t exact_;
    int cell_;
    int columns_ = 0, rows_ = 0;
    std::vector<QRect> rects_;  // while there are few
    std::vector<char> met_;     // then the cells met
    bool all_ = false;          // no cells to take: the whole frame
};

} // namespace ql
