// The cells of a view that an item hides wholly, and those where a frame shows a moving item.
#include "canvas/CoverGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ql::CoverGrid;

namespace {

// Whether every pixel of `cell` (device pixels) lies inside `area` a pixel in from its edges.
bool whollyInside(const QRect& cell, const QRectF& area)
{
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (!(x >= area.left() + 1 && x + 1 <= area.right() - 1 && y >= area.top() + 1 && y + 1 <= area.bottom() - 1))
                return false;
    return true;
}

} // namespace

TEST(CoverGrid, AnAreaCoversTheCellsWhollyInsideIt)
{
    const QRect frame(0, 0, 100, 60); // a last column and row of cells cut off by the frame
    const int cell = 8;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        QRectF area;
    } cases[] = {
        {"fractional edges", QRectF(10.5, 3.25, 40.2, 30.6)},
        {"edges on cell lines", QRectF(8, 8, 32, 24)},
        {"edges a pixel outside cell lines", QRectF(7, 7, 34, 26)},
        {"smaller than a cell", QRectF(20, 20, 9, 9)},
        {"past the frame", QRectF(-50, -20, 400, 300)},
        {"outside the frame", QRectF(200, 10, 30, 30)},
        {"not a number", QRectF(nan, 10, 30, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoverGrid grid(frame, cell);
        grid.cover(c.area, 7);
        const int columns = (frame.width() + cell - 1) / cell;
        for (int y = 0; y * cell < frame.height(); ++y)
            for (int x = 0; x * cell < frame.width(); ++x) {
                const QRect r(x * cell, y * cell, cell, cell);
                const bool inside = !std::isnan(c.area.left()) && whollyInside(r, c.area);
                EXPECT_EQ(grid.front(size_t(y * columns + x)), inside ? 7 : -1) << x << "," << y;
            }
    }
}

TEST(CoverGrid, AFrameShowsAnItemOnlyWhereNothingInFrontHidesIt)
{
    const QRect frame(0, 0, 64, 64);
    CoverGrid grid(frame, 8);
    // Item 5 hides the cells of (8, 8)–(40, 40) (a pixel in from its edges); item 2, further
    // back, hides more, and taking it later changes nothing.
    grid.cover(QRectF(7, 7, 34, 34), 5);
    grid.cover(QRectF(0, 0, 64, 64), 2);
    EXPECT_EQ(grid.front(1 * 8 + 1), 5);
    EXPECT_EQ(grid.front(2 * 8 + 5), 2);

    // Item 3 over cells (8, 8)–(31, 31) hides behind item 5; item 6 there shows.
    ql::ShownCells behind = grid.none();
    grid.show(behind, QRect(8, 8, 24, 24), 3);
    EXPECT_FALSE(behind.any());
    EXPECT_TRUE(grid.region(behind).isEmpty());

    ql::ShownCells shown = grid.none();
    grid.show(shown, QRect(44, 44, 10, 4), 3); // in front of item 2 only: shows
    EXPECT_EQ(grid.region(shown), QRegion(40, 40, 16, 8));
    // Seen: what is not behind the front in a shown cell; the front itself is.
    EXPECT_TRUE(grid.seen(shown, QRect(0, 0, 64, 64), 2));
    EXPECT_FALSE(grid.seen(shown, QRect(0, 0, 64, 64), 1));
    EXPECT_FALSE(grid.seen(shown, QRect(0, 0, 30, 30), 9)); // no shown cell there
    // Shown anywhere, whatever was flagged: in front of the front in some cell it meets.
    EXPECT_TRUE(grid.shows(QRect(8, 8, 24, 24), 5));
    EXPECT_FALSE(grid.shows(QRect(8, 8, 24, 24), 4));
    EXPECT_TRUE(grid.shows(QRect(8, 8, 40, 24), 4)); // past item 5, in front of item 2
    EXPECT_FALSE(grid.shows(QRect(100, 100, 8, 8), 0)); // outside the frame

    // Widened to blocks of four cells: the block's cells are shown, and so seen.
    grid.widen(shown, 4);
    EXPECT_EQ(grid.region(shown), QRegion(32, 32, 32, 32));
    EXPECT_TRUE(grid.seen(shown, QRect(32, 32, 8, 8), 5));
    EXPECT_FALSE(grid.seen(shown, QRect(32, 32, 8, 8), 4));

    // Cleared for the next frame, in its own room: nothing shown or seen, then only the cells
    // flagged anew (the room of a larger grid's cells too).
    grid.clear(shown);
    EXPECT_FALSE(shown.any());
    EXPECT_TRUE(grid.region(shown).isEmpty());
    EXPECT_FALSE(grid.seen(shown, QRect(0, 0, 64, 64), 9));
    grid.show(shown, QRect(0, 0, 4, 4), 3);
    EXPECT_EQ(grid.region(shown), QRegion(0, 0, 8, 8));
    CoverGrid larger(QRect(0, 0, 128, 128), 8);
    ql::ShownCells wide = larger.none();
    larger.show(wide, QRect(100, 100, 20, 20), 0);
    grid.clear(wide);
    EXPECT_TRUE(grid.region(wide).isEmpty());
    grid.show(wide, QRect(60, 0, 4, 4), 3);
    EXPECT_EQ(grid.region(wide), QRegion(56, 0, 8, 8));
}

// Flagging by blocks flags the cells that flagging each cell and then widening to the blocks
// does, whatever the order of the items, on frames whose edges cut blocks and cells, with items
// partly outside the frame.
TEST(CoverGrid, FlaggingByBlocksFlagsWhatWideningTheCellsDoes)
{
    const struct {
        QRect frame;
        int cell, block;
    } cases[] = {
        {QRect(0, 0, 256, 160), 8, 4},
        {QRect(3, -5, 203, 131), 8, 4}, // blocks and cells cut at the right and bottom edges
        {QRect(0, 0, 100, 90), 4, 3},
        {QRect(0, 0, 100, 90), 4, 1}, // no widening
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.width() * 1000 + c.block);
        CoverGrid grid(c.frame, c.cell);
        // Covering items 0-39 in turn, some larger than a block.
        for (int i = 0; i < 40; ++i)
            grid.cover(QRectF(c.frame.left() - 10 + (i * 37) % (c.frame.width() + 10), c.frame.top() - 10 + (i * 53) % (c.frame.height() + 10),
                              12 + (i * 13) % 70, 10 + (i * 7) % 60),
                       i);
        ql::ShownCells cells = grid.none(), blocks = grid.none();
        for (int k = 0; k < 60; ++k) {
            // Items in front of some covers and behind others, in no order.
            const int index = (k * 17) % 45;
            const QRect r(c.frame.left() - 8 + (k * 29) % (c.frame.width() + 8), c.frame.top() - 8 + (k * 41) % (c.frame.height() + 8),
                          3 + (k * 11) % 40, 3 + (k * 5) % 30);
            grid.show(cells, r, index);
            grid.showBlocks(blocks, r, index, c.block);
        }
        grid.widen(cells, c.block);
        EXPECT_EQ(blocks.any(), cells.any());
        EXPECT_EQ(grid.region(blocks), grid.region(cells));
        EXPECT_FALSE(grid.region(blocks).isEmpty());
        EXPECT_NE(grid.region(blocks), QRegion(c.frame)); // some blocks stay hidden
    }
}

// Thousands of areas and rectangles taken at once (the areas in one list or several), in bands of
// rows on several threads, cover and flag the cells that taking them one by one does: on frames
// whose edges cut blocks and cells, with items partly outside the frame, and when every item lies
// behind what covers it.
TEST(CoverGrid, ManyItemsTakenAtOnceCoverAndFlagWhatTheyDoOneByOne)
{
    const struct {
        QRect frame;
        int cell, block;
        bool behind; // every flagged item behind the covers
    } cases[] = {
        {QRect(0, 0, 640, 600), 8, 4, false},
        {QRect(3, -5, 603, 611), 8, 4, false},
        {QRect(0, 0, 300, 700), 4, 3, false},
        {QRect(0, 0, 300, 700), 4, 1, false},
        {QRect(0, 0, 640, 600), 8, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.height() * 1000 + c.block * 10 + int(c.behind));
        CoverGrid one(c.frame, c.cell), all(c.frame, c.cell), inLists(c.frame, c.cell);
        std::vector<std::pair<int, QRectF>> areas;
        for (int i = 0; i < 3000; ++i) {
            const QRectF area(c.frame.left() - 10 + (i * 37) % (c.frame.width() + 10), c.frame.top() - 10 + (i * 53) % (c.frame.height() + 10),
                              12.5 + (i * 13) % 70, 10.25 + (i * 7) % 60);
            const int index = c.behind ? 5000 + i : i;
            one.cover(area, index);
            areas.emplace_back(index, area);
        }
        areas.emplace_back(1, QRectF(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10));
        if (c.behind) {
            const QRectF everything = QRectF(c.frame).adjusted(-20, -20, 20, 20);
            one.cover(everything, 9999);
            areas.emplace_back(9999, everything);
        }
        all.coverAll(areas);
        // The same areas in lists of uneven lengths, some empty, as threads leave them.
        std::vector<std::vector<std::pair<int, QRectF>>> lists(1);
        for (size_t k = 0; k < areas.size(); ++k) {
            if (k % 997 == 0)
                lists.resize(lists.size() + 1 + k % 2);
            lists.back().push_back(areas[k]);
        }
        inLists.coverAll(lists);
        const int cells = ((c.frame.width() + c.cell - 1) / c.cell) * ((c.frame.height() + c.cell - 1) / c.cell);
        int differing = 0, differingInLists = 0;
        for (int k = 0; k < cells; ++k) {
            differing += one.front(size_t(k)) != all.front(size_t(k));
            differingInLists += one.front(size_t(k)) != inLists.front(size_t(k));
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(differingInLists, 0);

        ql::ShownCells byOne = one.none(), byAll = one.none();
        std::vector<std::pair<int, QRect>> places;
        for (int k = 0; k < 2500; ++k) {
            const int index = (k * 17) % 3100;
            const QRect r(c.frame.left() - 8 + (k * 29) % (c.frame.width() + 8), c.frame.top() - 8 + (k * 41) % (c.frame.height() + 8),
                          3 + (k * 11) % 40, 3 + (k * 5) % 30);
            one.showBlocks(byOne, r, index, c.block);
            places.emplace_back(index, r);
        }
        one.showBlocksOfAll(byAll, places, c.block);
        EXPECT_EQ(byAll.any(), byOne.any());
        EXPECT_EQ(byAll.any(), !c.behind);
        EXPECT_EQ(one.region(byAll), one.region(byOne));
    }
}
