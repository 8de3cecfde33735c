/*
 * Checks how a moving rectangle snaps to nearby ones and how new layers are named, placed and
 * given a parent. The snapping tests pass plain rectangles and compare the correction and guides
 * returned. The adding test sends several requests to one page in turn, so layers added earlier
 * are part of the content that later requests meet, and the stored ids are then used to check
 * frames.
 */
#include "OpsFixtures.h"

#include "core/ops/AddLayer.h"
#include "core/ops/Snapping.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ql;
using namespace ql::testing;

TEST(Snapping, Table)
{
    const std::vector<QRectF> targets{{100, 100, 50, 50}};
    struct Case {
        QRectF moving;
        double tolerance;
        QPointF correction;
        size_t guides;
    };
    // The target has edges at 100 and 150 and its centre at 125 on both axes. A moving centre of
    // 113 + 10 = 123 needs 2 more. A width of -20 from x = 175 means the span 155 to 175, whose
    // left edge is 5 past 150. A distance equal to the tolerance still snaps.
    const Case cases[] = {
        {{0, 0, 20, 20}, 5, {0, 0}, 0},           // far away
        {{147, 0, 20, 20}, 5, {3, 0}, 1},         // left edge to their right edge
        {{113, 113, 20, 20}, 5, {2, 2}, 2},       // centre to centre on both axes
        {{0, 96, 20, 20}, 3, {0, 0}, 0},          // just outside the tolerance
        {{0, 95, 20, 20}, 5, {0, 5}, 1},          // exactly at it
        {{175, 0, -20, 20}, 5, {-5, 0}, 1},       // a rectangle given right to left
        {{0, 0, 20, 20}, std::nan(""), {0, 0}, 0}, // unusable tolerance
    };
    for (const Case& c : cases) {
        const auto r = Snapping::snap(c.moving, targets, c.tolerance);
        EXPECT_EQ(r.correction, c.correction);
        EXPECT_EQ(r.guides.size(), c.guides);
    }
    const auto r = Snapping::snap({147, 0, 20, 20}, targets, 5);
    // The guide stands at x = 150 and runs from the moving rectangle's top at 0 to the target's
    // bottom at 150, so it joins the two.
    EXPECT_EQ(r.guides[0], (Snapping::Guide{true, 150, 0, 150}));
}

// Skipped entries take no part, and the rest snap as a list without them would.
TEST(Snapping, SkippedTargets)
{
    // Each target, as wide as the moving rectangle, lies 1, 2, 3 or 4 units right of it.
    const std::vector<QRectF> targets{{101, 0, 20, 10}, {102, 0, 20, 10}, {103, 0, 20, 10}, {104, 0, 20, 10}};
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    struct Case {
        Ranges skipped;
        double correction;
    };
    // Ranges leave out their end index: {0, 1} and {1, 3} skip 0, 1 and 2, so only the target 4
    // units away is left.
    const Case cases[] = {
        {{}, 1},
        {{{0, 1}}, 2},
        {{{0, 2}}, 3},
        {{{0, 1}, {1, 3}}, 4},   // ranges that meet
        {{{0, 3}, {3, 4}}, 0},   // everything skipped
        {{{1, 2}, {3, 9}}, 1},   // a range past the end
        {{{0, 1}, {2, 3}}, 2},
    };
    for (const Case& c : cases) {
        std::vector<QRectF> kept;
        for (size_t i = 0; i < targets.size(); ++i)
            if (std::none_of(c.skipped.begin(), c.skipped.end(), [&](auto r) { return i >= r.first && i < r.second; }))
                kept.push_back(targets[i]);
        // At y = 300 the targets are out of reach vertically, so only x can snap. The equal widths
        // make both edges and the centre ask for the same correction.
        const QRectF moving(100, 300, 20, 20);
        const auto skipping = Snapping::snap(moving, targets, 5, c.skipped);
        const auto filtered = Snapping::snap(moving, kept, 5);
        EXPECT_EQ(skipping.correction.x(), c.correction);
        EXPECT_EQ(skipping.correction, filtered.correction);
        EXPECT_EQ(skipping.guides, filtered.guides);
    }
}

TEST(AddRequest, KindsDefaultsAndPlacement)
{
    Page page = pageOf({artboardLayer("B", {0, 0, 400, 400})});
    page.updateLayer("B", [](Layer& l) { l.name = "Home"; });
    struct Case {
        AddRequest request;
        QString name;
        LayerKind kind;
        std::optional<QString> parent;
    };
    AddRequest rect;
    rect.x = 10;
    rect.y = 10;
    rect.width = 1.5;
    rect.height = 30;
    AddRequest star;
    star.kind = "star";
    star.sides = 7;
    AddRequest text;
    text.kind = "text";
    // The parent is found by layer name, ignoring case: "home" matches the board renamed to
    // "Home", whose id is still "B".
    text.parent = "home";
    AddRequest board;
    board.kind = "artboard";
    AddRequest loose;
    loose.kind = "ellipse";
    loose.x = 1000;
    loose.y = 1000;
    const Case cases[] = {
        {rect, "Rectangle", LayerKind::path, QString("B")},
        {star, "Star", LayerKind::path, QString("B")}, // centred on the content: on the board
        {text, "Text", LayerKind::text, QString("B")},
        {board, "Artboard", LayerKind::group, std::nullopt},
        {loose, "Oval", LayerKind::path, std::nullopt},
    };
    QStringList ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto id = addLayer(page, c.request);
        ASSERT_TRUE(id);
        ids << *id;
        const Layer& l = *page.layer(*id);
        EXPECT_EQ(l.name, c.name);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(page.parent(*id), c.parent);
    }
    // Seven sides give 14 anchors, two for each side.
    EXPECT_EQ(*page.layer(ids[1])->pointCount(), 14);
    // Without a position or size, the star becomes 100 x 100 around the content's centre (200,
    // 200), which puts its corner at 150.
    EXPECT_EQ(page.layer(ids[1])->frame, QRectF(150, 150, 100, 100));
    // The first board ends at x = 400 and the new one starts 40 further right.
    EXPECT_EQ(page.layer(ids[3])->frame, QRectF(440, 0, 500, 500)); // next board slot
    EXPECT_EQ(page.layer(ids[0])->frame, QRectF(10, 10, 1.5, 30));

    AddRequest bad;
    bad.kind = "hexagon";
    EXPECT_FALSE(addLayer(page, bad));
    bad.kind = "path";
    EXPECT_FALSE(addLayer(page, bad)); // a path needs its outline
    AddRequest nan;
    // Unlike an unknown kind, numbers that are not finite do not make the request fail; the
    // infinite width is replaced by the default.
    nan.x = std::nan("");
    nan.width = std::numeric_limits<double>::infinity();
    const auto id = addLayer(page, nan);
    ASSERT_TRUE(id);
    EXPECT_EQ(page.layer(*id)->frame.width(), AddRequest::kDefaultSize);
}
