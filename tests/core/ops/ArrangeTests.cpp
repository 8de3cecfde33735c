/*
 * Checks the operations that edit a page of layers, such as moving between parents, grouping,
 * aligning, stacking, dragging, scaling, turning and removing, together with the queries behind
 * marquee and snapping. Most tests build a page, note where some layers lie, run an operation and
 * then compare bounds, parents and child order. Frames are relative to the parent, so a layer's
 * frame may change while the layer stays put on the page; pageBounds is what shows that. The later
 * tests set a result found in bulk, or from an earlier result, against one found the plain way.
 */
#include "OpsFixtures.h"

#include "core/ops/Arrange.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

using namespace ql;
using namespace ql::testing;

namespace {

// A page with a loose rectangle, a group rotated by 90 degrees holding two rectangles, and an
// artboard holding one.
Page samplePage()
{
    // G turns about its centre (120, 110), so on the page it covers x 110 to 130 and y 90 to 130.
    // G1 then lies at (120, 90) and G2 at (115, 110), both 10 by 10, and B1 lies at (510, 10).
    // Many expected values below rest on these places, so a frame changed here shifts them.
    return pageOf({
        rectLayer("A", {0, 0, 10, 10}),
        groupLayer("G", {100, 100, 40, 20}, {rectLayer("G1", {0, 0, 10, 10}), rectLayer("G2", {20, 5, 10, 10})}, 90),
        artboardLayer("B", {500, 0, 200, 200}, {rectLayer("B1", {10, 10, 20, 20})}),
    });
}

// Rectangles that the marquee and snapping pass over.
Layer hiddenRect(const QString& id, QRectF frame)
{
    Layer l = rectLayer(id, frame);
    l.visible = false;
    return l;
}

Layer lockedRect(const QString& id, QRectF frame)
{
    Layer l = rectLayer(id, frame);
    l.locked = true;
    return l;
}

} // namespace

// A new parent means new axes, so reparent has to rewrite a layer's frame to keep it in place. A
// at (0, 0) on the page, put into B at (500, 0), needs the frame origin (-500, 0).
TEST(Reparent, KeepsPagePositionAcrossRotatedAndTranslatedParents)
{
    struct Case {
        const char* what;
        QStringList ids;
        // None stands for the top level of the page.
        std::optional<QString> into;
        // Place among the children of `into`, counted before the moved layers are taken out; -1
        // puts them last, which is in front.
        int at;
        QStringList expectedChildren; // of `into` afterwards
    };
    // In the order A, G, B the index 2 is the gap before B. Once A is taken out that gap has index
    // 1, so the result is G, A, B and not G, B, A. In the last row G1 is named along with its
    // group: G goes into B and G1 stays inside G.
    const Case cases[] = {
        {"out of a rotated group to the top", {"G1"}, std::nullopt, -1, {"A", "G", "B", "G1"}},
        {"into an artboard at the back", {"A"}, QString("B"), 0, {"A", "B1"}},
        {"into a rotated group", {"B1"}, QString("G"), 1, {"G1", "B1", "G2"}},
        {"within one parent, index taken before the move", {"A"}, std::nullopt, 2, {"G", "A", "B"}},
        {"a group with its child: the child travels along", {"G", "G1"}, QString("B"), -1, {"B1", "G"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = samplePage();
        // Measured before the move and in the order of c.ids, so that before[i] belongs to
        // c.ids[i] in the check below.
        std::vector<QRectF> before;
        for (const QString& id : c.ids)
            before.push_back(pageBounds(page, id));
        ASSERT_TRUE(reparent(page, c.ids, c.into, c.at));
        EXPECT_EQ(childIDs(page, c.into), c.expectedChildren);
        for (int i = 0; i < c.ids.size(); ++i)
            EXPECT_TRUE(near(pageBounds(page, c.ids[i]), before[size_t(i)], 1e-6)) << c.ids[i].toStdString();
    }
}

TEST(Reparent, RefusesCyclesAndNonContainers)
{
    Page page = samplePage();
    // A refused move must leave nothing half done. The signature is taken once and compared after
    // the three calls, so a change left behind by one of them shows.
    const Signature before = page.contentSignature();
    EXPECT_FALSE(reparent(page, {"G"}, QString("G1"), 0)); // not a container
    EXPECT_FALSE(reparent(page, {"G"}, QString("G"), 0));  // into itself
    EXPECT_FALSE(reparent(page, {"missing"}, std::nullopt, 0));
    EXPECT_EQ(page.contentSignature(), before);
}

TEST(Reparent, RotationIsStoredNormalised)
{
    // R leaves a group that is turned by 170 degrees and must take over that turn to look the same
    // at the top level: 170 of the group and 170 of its own make 340, from which a full turn is
    // taken off.
    Page page = pageOf({groupLayer("G", {0, 0, 40, 40}, {rectLayer("R", {0, 0, 10, 10})}, 170)});
    page.updateLayer("R", [](Layer& l) { l.rotation = 170; });
    ASSERT_TRUE(reparent(page, {"R"}, std::nullopt, -1));
    EXPECT_DOUBLE_EQ(page.layer("R")->rotation, -20); // 340 stored as -20
}

TEST(Group, WrapsMembersInPlaceAndUngroupRestoresPositions)
{
    // A comes from the top level and G2 from inside the turned G. The new group lies in G, so A's
    // frame has to be converted to G's axes on the way in, while G2 already uses them.
    Page page = samplePage();
    const QRectF a = pageBounds(page, "A"), g2 = pageBounds(page, "G2");
    const auto gid = group(page, {"A", "G2"}, "Group");
    ASSERT_TRUE(gid);
    // The group sits where the front-most member was: inside G, whose child G2 was.
    EXPECT_EQ(page.parent(*gid), QString("G"));
    EXPECT_EQ(childIDs(page, *gid), (QStringList{"A", "G2"})); // drawing order kept
    EXPECT_TRUE(near(pageBounds(page, "A"), a));
    EXPECT_TRUE(near(pageBounds(page, "G2"), g2));

    // ungroup returns the freed members from back to front and takes the group off the page. The
    // bounds are compared with those from before the grouping, so the two steps together may not
    // move anything.
    const QStringList released = ungroup(page, *gid);
    EXPECT_EQ(released, (QStringList{"A", "G2"}));
    EXPECT_FALSE(page.contains(*gid));
    EXPECT_TRUE(near(pageBounds(page, "A"), a));
    EXPECT_TRUE(near(pageBounds(page, "G2"), g2));
}

TEST(Group, NothingToGroup)
{
    // No ids, or just an artboard, give no group. ungroup answers with an empty list for a layer
    // that is not a plain group: A is a rectangle, and B is an artboard even though it holds a
    // child.
    Page page = samplePage();
    EXPECT_FALSE(group(page, {}, "Group"));
    EXPECT_FALSE(group(page, {"B"}, "Group")); // artboards are not grouped
    EXPECT_TRUE(ungroup(page, "A").isEmpty());
    EXPECT_TRUE(ungroup(page, "B").isEmpty());
}

TEST(AlignDistribute, Table)
{
    // The operations change the page in place, so every row starts from a new one.
    auto three = [] {
        return pageOf({rectLayer("P", {0, 0, 10, 10}), rectLayer("Q", {50, 30, 20, 10}), rectLayer("R", {100, 60, 10, 40})});
    };
    struct Case {
        const char* what;
        std::function<bool(Page&)> op;
        // Top left corners on the page. A row that acts on two layers lists just those two.
        std::map<QString, QPointF> origins; // expected page origins afterwards
    };
    // The bounds of the named layers together give the edge. For all three these are x 0 to 110
    // and y 0 to 100, so aligning right puts Q, 20 wide, at 110 - 20 = 90. For P and Q alone y
    // runs from 0 to 40, the middle is 20, and both, 10 high, start at 15. distribute evens out
    // the gaps whatever the order of the ids: 110 less the widths of 40 leaves two gaps of 35, so
    // Q starts at 10 + 35 = 45. Vertically the gaps are 20 already and nothing moves.
    const Case cases[] = {
        {"left", [](Page& p) { return align(p, {"P", "Q", "R"}, AlignEdge::left); }, {{"P", {0, 0}}, {"Q", {0, 30}}, {"R", {0, 60}}}},
        {"right", [](Page& p) { return align(p, {"P", "Q", "R"}, AlignEdge::right); }, {{"P", {100, 0}}, {"Q", {90, 30}}, {"R", {100, 60}}}},
        {"middle", [](Page& p) { return align(p, {"P", "Q"}, AlignEdge::middle); }, {{"P", {0, 15}}, {"Q", {50, 15}}}},
        {"bottom", [](Page& p) { return align(p, {"P", "R"}, AlignEdge::bottom); }, {{"P", {0, 90}}, {"R", {100, 60}}}},
        {"distribute horizontally", [](Page& p) { return distribute(p, {"R", "P", "Q"}, Axis::horizontal); },
         {{"P", {0, 0}}, {"Q", {45, 30}}, {"R", {100, 60}}}},
        {"distribute vertically", [](Page& p) { return distribute(p, {"R", "P", "Q"}, Axis::vertical); },
         {{"P", {0, 0}}, {"Q", {50, 30}}, {"R", {100, 60}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = three();
        c.op(page);
        for (const auto& [id, o] : c.origins)
            EXPECT_EQ(pageBounds(page, id).topLeft(), o) << id.toStdString();
    }
}

TEST(AlignDistribute, SingleLayerAlignsToItsArtboardAndInRotatedGroupMovesOnThePage)
{
    // A single layer has no others to line up with, so its artboard gives the edge: B ends at 500
    // + 200 = 700. G1 sits in a group turned by 90 degrees, where moving up the page means
    // changing the x of its frame, so the tops are compared on the page.
    Page page = samplePage();
    ASSERT_TRUE(align(page, {"B1"}, AlignEdge::right));
    EXPECT_DOUBLE_EQ(pageBounds(page, "B1").right(), 700);
    ASSERT_TRUE(align(page, {"A", "G1"}, AlignEdge::top));
    EXPECT_NEAR(pageBounds(page, "A").top(), pageBounds(page, "G1").top(), 1e-9);
    EXPECT_FALSE(align(page, {"A"}, AlignEdge::left)); // a top-level layer has nothing to align to
}

TEST(Stacking, Table)
{
    struct Case {
        const char* what;
        bool (*op)(Page&, const QStringList&);
        QStringList ids;
        QStringList expected;
    };
    // The list runs from back to front, and the layers named keep their order among themselves.
    // Forward takes each past one neighbour: a passes b, and c passes d. With d and e at the top,
    // e has nowhere to go and d does not pass e, which is being moved as well, so the order stays.
    const Case cases[] = {
        {"front", bringToFront, {"a", "c"}, {"b", "d", "e", "a", "c"}},
        {"back", sendToBack, {"b", "e"}, {"b", "e", "a", "c", "d"}},
        {"forward", bringForward, {"a", "c"}, {"b", "a", "d", "c", "e"}},
        {"forward at the top stays", bringForward, {"d", "e"}, {"a", "b", "c", "d", "e"}},
        {"backward", sendBackward, {"b", "e"}, {"b", "a", "c", "e", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the order matters here, so the frames are left empty.
        Page page = pageOf({rectLayer("a", {}), rectLayer("b", {}), rectLayer("c", {}), rectLayer("d", {}), rectLayer("e", {})});
        const bool changed = c.op(page, c.ids);
        EXPECT_EQ(childIDs(page, std::nullopt), c.expected);
        // The result has to tell whether the order changed: it is false just for the row that
        // expects the starting order.
        EXPECT_EQ(changed, c.expected != (QStringList{"a", "b", "c", "d", "e"}));
    }
}

TEST(MoveLayers, GroupAndChildMovedTogetherMoveOnce)
{
    Page page = samplePage();
    // G1 is named in the move but also travels with G. Were its own entry applied on top of that,
    // it would end up 20 to the right instead of 10.
    const QRectF g1 = pageBounds(page, "G1");
    // The origins are corners of the frames before the move, in the coordinates of each layer's
    // parent, while the offset is in page coordinates.
    QHash<QString, QPointF> origins{{"G", page.layer("G")->frame.topLeft()}, {"G1", page.layer("G1")->frame.topLeft()}};
    ASSERT_TRUE(moveLayers(page, origins, {10, 0}));
    EXPECT_TRUE(near(pageBounds(page, "G1"), g1.translated(10, 0), 1e-9));
    EXPECT_EQ(page.parent("G1"), QString("G"));
}

TEST(MoveLayers, LayerInRotatedGroupMovesByThePageOffset)
{
    Page page = samplePage();
    const QRectF before = pageBounds(page, "G1");
    // In a group turned by 90 degrees, ten to the right on the page is ten up along the group's
    // own y axis, so the offset has to be turned back before it is added to the frame.
    ASSERT_TRUE(moveLayers(page, {{"G1", page.layer("G1")->frame.topLeft()}}, {10, 0}));
    EXPECT_TRUE(near(pageBounds(page, "G1"), before.translated(10, 0), 1e-9));
    EXPECT_NEAR(page.layer("G1")->frame.y(), -10, 1e-9); // the group's own axes
}

TEST(MoveLayers, ArtboardAdoptionTable)
{
    struct Case {
        const char* what;
        QString id;
        QPointF offset;
        // None when the layer should end up at the top level.
        std::optional<QString> parent;
    };
    // The artboard under a layer's centre becomes its parent. A has its centre at (5, 5); moved by
    // (550, 50) it is at (555, 55), inside B, but moved by (300, 0) it is at (305, 5), left of it.
    // G2 goes from (120, 115) to (520, 115), so it leaves its group for B.
    const Case cases[] = {
        {"dropped onto the artboard", "A", {550, 50}, QString("B")},
        {"stays loose beside it", "A", {300, 0}, std::nullopt},
        {"dragged out of the artboard", "B1", {-400, 0}, std::nullopt},
        {"moved within the artboard", "B1", {50, 50}, QString("B")},
        {"a layer inside a group leaves it for the artboard", "G2", {400, 0}, QString("B")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = samplePage();
        // Whichever parent the layer ends up with, its bounds on the page may differ from these by
        // the offset alone.
        const QRectF before = pageBounds(page, c.id);
        moveLayers(page, {{c.id, page.layer(c.id)->frame.topLeft()}}, c.offset);
        EXPECT_EQ(page.parent(c.id), c.parent);
        EXPECT_TRUE(near(pageBounds(page, c.id), before.translated(c.offset), 1e-9));
    }
    // Moved together, top-level and nested layers each land as they do alone.
    {
        Page page = samplePage();
        QHash<QString, QPointF> origins;
        std::map<QString, QRectF> before;
        // Moved by 400, A's centre comes to (405, 5), short of B. G2's comes to (520, 115), inside
        // it, and B1's to (920, 20), past the right edge at 700.
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("G2"), QStringLiteral("B1")}) {
            origins.insert(id, page.layer(id)->frame.topLeft());
            before[id] = pageBounds(page, id);
        }
        ASSERT_TRUE(moveLayers(page, origins, {400, 0}));
        EXPECT_EQ(page.parent("A"), std::nullopt);
        EXPECT_EQ(page.parent("G2"), QString("B"));
        EXPECT_EQ(page.parent("B1"), std::nullopt);
        for (const auto& [id, bounds] : before)
            EXPECT_TRUE(near(pageBounds(page, id), bounds.translated(400, 0), 1e-9)) << id.toStdString();
    }
    Page page = samplePage();
    moveLayers(page, {{"B", page.layer("B")->frame.topLeft()}}, {-500, 0}); // artboards never reparent
    EXPECT_FALSE(page.parent("B"));
    // An offset of zero changes nothing and one that is not a number is refused, so both calls
    // give false.
    EXPECT_FALSE(moveLayers(page, {{"A", {0, 0}}}, {0, 0}));
    EXPECT_FALSE(moveLayers(page, {{"A", {0, 0}}}, {std::nan(""), 1}));
}

TEST(MoveLayers, ManyAcrossArtboardsLandAsEachAlone)
{
    // Layers from three artboards, a group inside one and the top level, moved together: each
    // lands in the artboard under its centre (or on the top level) where it lies on the page,
    // after the layers there, in the order they were drawn.
    Page page = pageOf({
        rectLayer("L", {-200, 10, 10, 10}),
        artboardLayer("P", {0, 0, 100, 100},
                      {rectLayer("p1", {10, 10, 10, 10}), rectLayer("p2", {80, 80, 10, 10}),
                       groupLayer("gP", {40, 40, 40, 40}, {rectLayer("g1", {0, 0, 10, 10}), rectLayer("g2", {20, 20, 10, 10})}, 90)}),
        artboardLayer("Q", {200, 0, 100, 100}, {rectLayer("q1", {10, 10, 10, 10}), rectLayer("q2", {50, 50, 10, 10})}),
        artboardLayer("R", {400, 0, 100, 100}, {rectLayer("r1", {10, 10, 10, 10})}),
    });
    // L is named last here though it is drawn first, and the hash below has no order of its own,
    // so the order of arrival has to come from the page. Moved by 200, L's centre goes from x -195
    // to 5, into P. That of g1, in a turned group, goes from (75, 45) to (275, 45), into Q. r1's
    // goes from 415 to 615, past the last board, so r1 lands at the top level.
    const QStringList moved{"p1", "p2", "g1", "q1", "r1", "L"};
    QHash<QString, QPointF> origins;
    std::map<QString, QRectF> before;
    for (const QString& id : moved) {
        origins.insert(id, page.layer(id)->frame.topLeft());
        before[id] = pageBounds(page, id);
    }
    ASSERT_TRUE(moveLayers(page, origins, {200, 0}));
    EXPECT_EQ(childIDs(page, std::nullopt), (QStringList{"P", "Q", "R", "r1"}));
    EXPECT_EQ(childIDs(page, QString("P")), (QStringList{"gP", "L"}));
    EXPECT_EQ(childIDs(page, QString("gP")), (QStringList{"g2"}));
    EXPECT_EQ(childIDs(page, QString("Q")), (QStringList{"q2", "p1", "p2", "g1"}));
    EXPECT_EQ(childIDs(page, QString("R")), (QStringList{"q1"}));
    for (const auto& [id, bounds] : before)
        EXPECT_TRUE(near(pageBounds(page, id), bounds.translated(200, 0), 1e-9)) << id.toStdString();
    EXPECT_NEAR(page.layer("g1")->rotation, 90, 1e-9); // the group's turn, kept on the page
}

TEST(ScaleRotate, FromStartFrames)
{
    Page page = pageOf({rectLayer("R", {10, 10, 20, 10}), groupLayer("G", {100, 0, 20, 20}, {rectLayer("C", {0, 0, 10, 10})})});
    // The frames the scaling starts from, each relative to its parent: C's is measured from the
    // corner of G.
    QHash<QString, QRectF> frames{{"R", {10, 10, 20, 10}}, {"G", {100, 0, 20, 20}}, {"C", {0, 0, 10, 10}}};
    // About the origin, R's corner goes to (10 * 2, 10 * 3) = (20, 30) and its size to 40 by 30. C
    // is named along with its group but may be scaled once only; a second time would make it 40 by
    // 90.
    ASSERT_TRUE(scaleLayers(page, {"R", "G", "C"}, {0, 0}, {2, 3}, frames));
    EXPECT_EQ(page.layer("R")->frame, QRectF(20, 30, 40, 30));
    // The outline is kept in the layer's own coordinates, starting at (0, 0), so it has to be
    // resized together with the frame.
    EXPECT_EQ(page.layer("R")->path.bounds(), QRectF(0, 0, 40, 30));
    EXPECT_EQ(page.layer("G")->frame, QRectF(200, 0, 40, 60));
    EXPECT_EQ(page.layer("C")->frame, QRectF(0, 0, 20, 30)); // scaled once, with its group

    // A factor of -1 mirrors about x = 20: the edges at 20 and 60 go to 20 and -20. The frame
    // keeps a positive width, and the mirroring is remembered in flippedH.
    ASSERT_TRUE(scaleLayers(page, {"R"}, {20, 0}, {-1, 1}, {{"R", {20, 30, 40, 30}}}));
    EXPECT_EQ(page.layer("R")->frame, QRectF(-20, 30, 40, 30));
    EXPECT_TRUE(page.layer("R")->flippedH);

    // The turn is added to the start rotation of 100 handed in, not to the layer's own, which
    // nothing above has set. The point turned about, (0, 45), is the centre of R's frame, so the
    // centre has to stay where it is.
    ASSERT_TRUE(rotateLayers(page, {"R"}, {0, 45}, 270, {{"R", 100}}, {{"R", {-20, 30, 40, 30}}}));
    EXPECT_DOUBLE_EQ(page.layer("R")->rotation, 10); // 370 stored as 10
    EXPECT_NEAR(page.layer("R")->frame.center().x(), 0, 1e-9);
    EXPECT_NEAR(page.layer("R")->frame.center().y(), 45, 1e-9);
    EXPECT_FALSE(rotateLayers(page, {"R"}, {0, 0}, std::nan(""), {{"R", 0}}, {{"R", {}}}));
}

TEST(Artboards, AdoptAroundSlotsAndQueries)
{
    Page page = samplePage();
    EXPECT_EQ(artboardContaining(page, {600, 100}), QString("B"));
    EXPECT_FALSE(artboardContaining(page, {0, 0}));
    EXPECT_EQ(artboardHolding(page, "B1"), QString("B"));

    // N has its centre at (600, 100), inside B, and so is adopted. Its frame is then measured from
    // B's corner (500, 0), which turns (590, 90) into (90, 90).
    page.insertLayer(rectLayer("N", {590, 90, 20, 20}), std::nullopt);
    EXPECT_TRUE(adoptIntoArtboard(page, "N"));
    EXPECT_EQ(page.parent("N"), QString("B"));
    EXPECT_EQ(page.layer("N")->frame, QRectF(90, 90, 20, 20));

    const auto board = artboardAround(page, {"A", "B1"}); // only top-level layers count
    ASSERT_TRUE(board);
    EXPECT_EQ(page.layer(*board)->frame, QRectF(0, 0, 10, 10));
    EXPECT_EQ(childIDs(page, *board), QStringList{"A"});
    // Nothing is left to wrap: B1 lies in a board already and B is a board itself.
    EXPECT_FALSE(artboardAround(page, {"B1", "B"}));

    // The slot comes to the right of the boards: B ends at 700, and the gap of 40 gives x = 740.
    // Without boards it starts at the origin.
    EXPECT_EQ(nextBoardSlot(page, {100, 50}, 40), QRectF(740, 0, 100, 50));
    EXPECT_EQ(nextBoardSlot(Page(), {100, 50}, 40), QRectF(0, 0, 100, 50));
    // The search begins beside the rectangle handed in, at 500 + 200 + 40 = 740, and nothing on
    // the page is in the way there.
    const QRectF slot = freeSlot(page, {100, 100}, {500, 0, 200, 200}, 40, 8);
    EXPECT_EQ(slot, QRectF(740, 0, 100, 100));
}

TEST(Queries, MarqueeSnapTargetsAndMoveSets)
{
    Page page = samplePage();
    page.updateLayer("A", [](Layer& l) { l.locked = false; });
    EXPECT_EQ(marqueeHits(page, {-5, -5, 20, 20}), QStringList{"A"});
    // Touching a layer is enough: the rectangle ends at x 515 and B1 starts at 510. Inside a board
    // it is the children that are taken; only when the board is enclosed, as in the next check,
    // does the board come instead, without B1.
    EXPECT_EQ(marqueeHits(page, {505, 5, 10, 10}), QStringList{"B1"});
    EXPECT_EQ(marqueeHits(page, {450, -10, 400, 400}), QStringList{"B"}); // encloses the board
    page.updateLayer("A", [](Layer& l) { l.locked = true; });
    EXPECT_TRUE(marqueeHits(page, {-5, -5, 20, 20}).isEmpty());
    // A large page is looked through in stretches: what they find comes in the page's order,
    // each layer with the bounds PageGeometry gives it.
    std::vector<Layer> many;
    QStringList caught;
    // The factors scatter the layers over the page, so that those caught lie all through the list
    // and not in one run. L5 at (185, 265) is caught, L10 at (370, 530) is too low.
    for (int i = 0; i < 7000; ++i) {
        const QRectF frame((i * 37) % 1900, (i * 53) % 1000, 10, 8);
        many.push_back(rectLayer(QStringLiteral("L%1").arg(i), frame));
        if (frame.intersects(QRectF(100, 100, 500, 300)))
            caught << many.back().id;
    }
    const Page large = pageOf(many);
    EXPECT_EQ(marqueeHits(large, {100, 100, 500, 300}), caught);
    const std::vector<MarqueeHit> withBounds = marqueeHitsWithBounds(large, {100, 100, 500, 300});
    ASSERT_EQ(withBounds.size(), size_t(caught.size()));
    for (const MarqueeHit& hit : withBounds)
        EXPECT_EQ(hit.bounds, PageGeometry(large).bounds(hit.id)) << hit.id.toStdString();

    // G is named to be left out, and its children do not appear either. A is locked at this point
    // and still counts: the marquee passes over it, but other layers can snap to it.
    const auto targets = snapTargets(page, {"G"});
    EXPECT_EQ(targets.size(), 3u); // A, B, B1
    // An artboard is replaced by the layers in it, while a group stands for its own.
    EXPECT_EQ(selectAllIDs(page), (QSet<QString>{"A", "G", "B1"}));

    // What moves of a selection: its layers in the order given, less those inside another of
    // them and repeats (the first mention stays).
    Page deep = samplePage();
    // H adds a second level inside G, so X has two groups above it. Naming either of them must
    // drop X from what moves.
    deep.insertLayer(groupLayer("H", {0, 0, 10, 10}, {rectLayer("X", {0, 0, 1, 1})}, 0), QString("G"));
    const struct {
        QStringList given, moved;
    } moves[] = {
        {{"G1", "G", "missing", "A"}, {"G", "A"}},
        {{"B", "A", "G"}, {"B", "A", "G"}},
        {{"A", "B1", "A", "B1"}, {"A", "B1"}},
        {{"G2", "G1", "B"}, {"G2", "G1", "B"}},
        {{"B1", "B", "G2"}, {"B", "G2"}},
        {{"X", "G1", "H", "X"}, {"G1", "H"}},
        {{"X", "G"}, {"G"}},
        {{"missing"}, {}},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(withoutMovedDescendants(deep, m.given), m.moved) << m.given.join(',').toStdString();
        // From a selection: the same layers in tree order, each with where it is.
        const FoundIDs found = withoutMovedDescendantsInTreeOrder(deep, QSet<QString>(m.given.begin(), m.given.end()));
        EXPECT_EQ(QSet<QString>(found.ids.begin(), found.ids.end()), QSet<QString>(m.moved.begin(), m.moved.end()))
            << m.given.join(',').toStdString();
        // The loop below uses one index for both lists, so the test stops here if their lengths
        // differ.
        ASSERT_EQ(found.paths.size(), size_t(found.ids.size()));
        for (qsizetype k = 0; k < found.ids.size(); ++k) {
            EXPECT_EQ(found.paths[size_t(k)], deep.pathTo(found.ids[k]));
            // Each path being strictly greater than the one before shows that the layers come in
            // tree order and that none comes twice.
            if (k > 0) {
                EXPECT_LT(*found.paths[size_t(k - 1)], *found.paths[size_t(k)]);
            }
        }
    }
}

// The canvas takes a marquee's layers from the page's targets, measured once when it was
// composed: they must be the very layers (and bounds) a scan of the page finds, whatever the
// layers are.
TEST(Queries, AMarqueeOverThePagesTargetsTakesWhatTheScanTakes)
{
    Layer turned = rectLayer("turned", {40, 40, 30, 10});
    turned.rotation = 35;
    Layer skewed = ellipseLayer("skewed", {90, 40, 20, 20});
    skewed.skewX = 30;
    skewed.flippedH = true;
    // An outline reaching far outside its frame.
    Layer reaching = rectLayer("reaching", {140, 40, 10, 10});
    // Given in the layer's own coordinates. On the page the outline covers x 110 to 180 and y 10
    // to 30, so it lies wholly above the frame, which starts at y 40.
    reaching.path = PathData::rect(QRectF(-30, -30, 70, 20));
    Layer bordered = rectLayer("bordered", {180, 40, 10, 10});
    bordered.borders = {Border{Color::black(), 40, BorderPosition::outside, {}}};
    Layer shadowed = rectLayer("shadowed", {210, 40, 10, 10});
    shadowed.shadows = {Shadow{Color::black(), 60, 60, 20, 10, false, true}};
    Layer text(LayerKind::text);
    text.id = "text";
    text.frame = QRectF(240, 40, 50, 20);
    const Layer hidden = hiddenRect("hidden", {40, 80, 10, 10});
    const Layer locked = lockedRect("locked", {60, 80, 10, 10});
    // The mask is 20 wide. clipped runs from 10 to 70 and so reaches past it, while free lies
    // wholly beside it but is set to ignore it.
    Layer mask = ellipseLayer("mask", {0, 0, 20, 20});
    mask.isMask = true;
    Layer free = rectLayer("free", {50, 0, 20, 20});
    free.ignoresMask = true;
    const Layer masked = groupLayer("masked", {90, 80, 100, 40}, {mask, rectLayer("clipped", {10, 10, 60, 5}), free}, 20);
    const Layer emptyGroup = groupLayer("empty", {200, 80, 30, 30}, {});
    const Layer hiddenKid = hiddenRect("hiddenKid", {5, 5, 5, 5});
    const Layer lockedKid = lockedRect("lockedKid", {20, 5, 5, 5});
    Layer turnedKid = rectLayer("turnedKid", {40, 20, 30, 10});
    turnedKid.rotation = -60;
    // On the page it lies at x 260 to 290, left of the board that starts at 300. A search that
    // skipped a board whose frame the rectangle does not touch could miss such a child.
    Layer outside = rectLayer("outside", {-40, 60, 30, 20}); // reaches out of its board
    const Layer board = artboardLayer("board", {300, 0, 100, 100},
                                      {hiddenKid, lockedKid, turnedKid, outside, groupLayer("inner", {60, 60, 20, 20}, {rectLayer("deep", {0, 0, 5, 5})})});
    Layer lockedBoard = artboardLayer("lockedBoard", {420, 0, 60, 60}, {rectLayer("inLocked", {10, 10, 10, 10})});
    lockedBoard.locked = true;
    Layer hiddenBoard = artboardLayer("hiddenBoard", {500, 0, 60, 60}, {rectLayer("inHidden", {10, 10, 10, 10})});
    hiddenBoard.visible = false;
    Layer turnedBoard = artboardLayer("turnedBoard", {580, 0, 60, 60}, {rectLayer("inTurned", {10, 10, 10, 10})});
    turnedBoard.rotation = 45;
    const Page page = pageOf({turned, skewed, reaching, bordered, shadowed, text, hidden, locked, masked, emptyGroup,
                              board, lockedBoard, hiddenBoard, turnedBoard, artboardLayer("bare", {660, 0, 40, 40})});
    // Measured once and used for all the rectangles; the page is const, so the list stays true to
    // it.
    const std::vector<SnapTarget> targets = allSnapTargets(page);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The turned board is 60 by 60 at 45 degrees and so spans about 85, from x 567.6 to 652.4. The
    // rectangle from 570 to 650 does not enclose it, and that is how its child inTurned comes to
    // be taken. The board itself is taken by the first rectangle.
    const QRectF rects[] = {
        {-1000, -1000, 3000, 3000}, // everything, boards whole
        {0, 0, 120, 60},            // reaches the turned and skewed layers' corners
        {100, 0, 20, 20},           // only the reaching outline's far end
        {175, 35, 2, 2},            // beside the border, not on the layer
        {260, 90, 10, 10},          // where the shadow falls
        {245, 45, 5, 5},            // inside the text's frame
        {35, 75, 40, 20},           // the hidden and the locked layer
        {90, 80, 120, 50},          // the masked group and the empty one
        {300, 0, 50, 50},           // the board's children, not the board
        {250, 55, 70, 10},          // the child reaching out of its board
        {355, 55, 10, 10},          // a group inside the board
        {290, -10, 120, 120},       // encloses the board
        {420, 0, 60, 60},           // the locked board, exactly
        {500, 0, 60, 60},           // the hidden board
        {570, -20, 80, 100},        // the turned board and its child
        {650, -10, 60, 60},         // a board without children
        {400, 50, -110, -40},       // drawn backwards
        {305, 5, 0, 0},             // a point
        {nan, 0, 10, 10},
    };
    for (const QRectF& rect : rects) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString());
        const std::vector<MarqueeHit> scanned = marqueeHitsWithBounds(page, rect);
        // These are positions in targets, not ids. They are compared one by one with the scan, so
        // both ways must give the same layers in the same order.
        const std::vector<int> taken = marqueeHits(targets, rect);
        ASSERT_EQ(taken.size(), scanned.size());
        for (size_t k = 0; k < taken.size(); ++k) {
            const SnapTarget& t = targets[size_t(taken[k])];
            EXPECT_EQ(t.id, scanned[k].id);
            EXPECT_EQ(std::optional<QRectF>(t.bounds), scanned[k].bounds) << t.id.toStdString();
        }
    }
    // The rectangles above reach every kind of case: each of these is taken by one of them.
    QSet<QString> seen;
    for (const QRectF& rect : rects)
        for (const QString& id : marqueeHits(page, rect))
            seen.insert(id);
    for (const char* id : {"turned", "skewed", "reaching", "bordered", "shadowed", "text", "masked", "empty", "board",
                           "turnedKid", "outside", "inner", "turnedBoard", "inTurned", "bare"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(id))) << id;
    // Layers in a hidden or locked board are out of reach with it, even for the first rectangle,
    // which covers the whole page, and for those that match such a board exactly.
    for (const char* id : {"hidden", "locked", "hiddenKid", "lockedKid", "lockedBoard", "inLocked", "hiddenBoard", "inHidden"})
        EXPECT_FALSE(seen.contains(QString::fromLatin1(id))) << id;
}

// After an edit the canvas finds the page's targets again from those it found before, taking
// over the entries of the layers the edit left alone: whatever the edit, the result must be what
// a walk of the whole page finds, entry for entry, and stay so edit after edit.
TEST(Queries, SnapTargetsFoundAgainAfterAnEditAreThoseOfTheWholePage)
{
    std::vector<Layer> top = {rectLayer("a", {0, 0, 10, 10}), hiddenRect("hidden", {40, 0, 10, 10}), lockedRect("locked", {60, 0, 10, 10}),
                              groupLayer("grp", {100, 0, 50, 50}, {rectLayer("g1", {0, 0, 10, 10}), rectLayer("g2", {20, 20, 10, 10})}),
                              artboardLayer("board", {300, 0, 100, 100},
                                            {hiddenRect("hiddenKid", {5, 5, 5, 5}), lockedRect("lockedKid", {20, 5, 5, 5}), rectLayer("kid", {40, 40, 10, 10}),
                                             groupLayer("inner", {60, 60, 20, 20}, {rectLayer("deep", {0, 0, 5, 5})})}),
                              artboardLayer("bare", {420, 0, 40, 40})};
    for (int i = 0; i < 40; ++i) // enough layers that the list's tree has inner nodes
        top.push_back(rectLayer(QStringLiteral("r%1").arg(i), {double(i * 15), 200, 10, 10}));
    const Page start = pageOf(top);
    // Returns an edit to be run later, on more than one page. The id is captured as a bare
    // pointer, which is fine for the string literals passed here since they live as long as the
    // program; the offset is copied.
    auto shift = [](const char* id, QPointF by) {
        return [id, by](Page& p) { p.updateLayer(QString::fromLatin1(id), [by](Layer& l) { l.frame.translate(by); }); };
    };
    // Takes the flag as a pointer to member, so that one helper can switch visible, locked and
    // isArtboard.
    auto flag = [](const char* id, bool Layer::*which, bool to) {
        return [id, which, to](Page& p) { p.updateLayer(QString::fromLatin1(id), [which, to](Layer& l) { l.*which = to; }); };
    };
    // Each row is run twice: on a new copy of start and on the chained page, which keeps the edits
    // before it. In the chain the board is removed early while later rows still name it or its
    // children, so the result must also hold when an edit names a layer that is gone.
    const std::vector<std::pair<const char*, std::function<void(Page&)>>> edits = {
        {"move a layer", shift("a", {5, 3})},
        {"move one of many", shift("r20", {-7, 2})},
        {"move the first and the last", [&](Page& p) { shift("a", {1, 1})(p); shift("r39", {2, 2})(p); }},
        {"restyle", [](Page& p) {
             p.updateLayer("r3", [](Layer& l) {
                 Border b;
                 b.thickness = 8;
                 l.borders.push_back(b);
             });
         }},
        {"hide", flag("r5", &Layer::visible, false)},
        {"show", flag("hidden", &Layer::visible, true)},
        {"lock", flag("r6", &Layer::locked, true)},
        {"unlock", flag("locked", &Layer::locked, false)},
        {"add", [](Page& p) { p.insertLayer(rectLayer("added", {0, 300, 10, 10}), std::nullopt, 3); }},
        {"add in front", [](Page& p) { p.insertLayer(rectLayer("front", {0, 300, 10, 10}), std::nullopt); }},
        {"remove", [](Page& p) { p.removeLayer("r10"); }},
        {"remove an artboard", [](Page& p) { p.removeLayer("board"); }},
        {"bring to front", [](Page& p) { bringToFront(p, {"a"}); }},
        {"send backward", [](Page& p) { sendBackward(p, {"r30"}); }},
        {"swap an artboard with a layer", [](Page& p) { bringForward(p, {"grp"}); }},
        {"group", [](Page& p) { group(p, {"r1", "r2"}, "G"); }},
        {"ungroup", [](Page& p) { ungroup(p, "grp"); }},
        {"move an artboard with its children", shift("board", {30, 10})},
        {"move into an artboard", [](Page& p) { reparent(p, {"r0"}, QStringLiteral("board"), 0); }},
        {"move out of an artboard", [](Page& p) { reparent(p, {"kid"}, std::nullopt, 1); }},
        {"move a child of an artboard", shift("kid", {3, 3})},
        {"hide a child of an artboard", flag("kid", &Layer::visible, false)},
        {"show a child of an artboard", flag("hiddenKid", &Layer::visible, true)},
        {"lock a child of an artboard", flag("kid", &Layer::locked, true)},
        {"move a layer deep in an artboard", shift("deep", {4, 0})},
        {"move a child of a group", shift("g1", {0, 9})},
        {"hide an artboard", flag("board", &Layer::visible, false)},
        {"lock an artboard", flag("bare", &Layer::locked, true)},
        {"turn a group into an artboard", flag("grp", &Layer::isArtboard, true)},
        {"same layers, stored anew", [](Page& p) { p.setLayers(LayerList(p.layers().toVector())); }},
    };
    // Compares with two references: a search from scratch, without an earlier result, and the
    // plain walk of the page. A failing ASSERT leaves just this lambda, so the edits after it are
    // still tried.
    auto expectSame = [](const FoundSnapTargets& found, const Page& page) {
        const FoundSnapTargets whole = findSnapTargets(page.layers());
        const std::vector<SnapTarget> walked = allSnapTargets(page);
        ASSERT_EQ(found.all.size(), walked.size());
        for (size_t i = 0; i < walked.size(); ++i) {
            SCOPED_TRACE(walked[i].id.toStdString());
            EXPECT_EQ(found.all[i].id, walked[i].id);
            EXPECT_EQ(found.all[i].bounds, walked[i].bounds);
            EXPECT_EQ(found.all[i].span, walked[i].span);
            EXPECT_EQ(found.all[i].locked, walked[i].locked);
            EXPECT_EQ(found.all[i].artboard, walked[i].artboard);
        }
        // The walk gives nothing but the targets, so these two are compared with the search from
        // scratch.
        EXPECT_EQ(found.first, whole.first);
        EXPECT_EQ(found.at, whole.at);
        // The result has to hold the very list it was found from, since the next search is given
        // nothing else to tell what an edit changed.
        EXPECT_TRUE(found.layers.sharesStorageWith(page.layers()));
        // The marquee takes the same layers from them.
        for (const QRectF& rect : {QRectF(-50, -50, 1000, 600), QRectF(0, 0, 60, 60), QRectF(290, -10, 200, 150)})
            EXPECT_EQ(marqueeHits(found.all, rect), marqueeHits(walked, rect));
    };
    // Each edit on its own, and all of them one after another, each found from the last.
    const FoundSnapTargets atStart = findSnapTargets(start.layers());
    Page chained = start;
    FoundSnapTargets last = atStart;
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        Page edited = start;
        edit(edited);
        // atStart is const and matches start, so each edit here is found from the state just
        // before it.
        expectSame(findSnapTargets(edited.layers(), &atStart), edited);
        edit(chained);
        // The search reads the old result through the pointer and has returned before the
        // assignment replaces it.
        last = findSnapTargets(chained.layers(), &last);
        expectSame(last, chained);
    }
}

TEST(Records, RemovalRecordsPutLayersBack)
{
    Page page = samplePage();
    const Signature before = page.contentSignature();
    // A record holds the removed layer with what is inside it, its parent, and its index there at
    // the moment of removal.
    const auto r1 = removeLayerRecord(page, "G1");
    const auto r2 = removeLayerRecord(page, "B");
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->parent, QString("G"));
    EXPECT_EQ(r1->index, 0);
    EXPECT_FALSE(removeLayerRecord(page, "B1")); // left with its artboard
    // Put back in the reverse order, so that each index is used on the page as it was when the
    // record was made.
    page.insertLayer(r2->layer, r2->parent, r2->index);
    page.insertLayer(r1->layer, r1->parent, r1->index);
    EXPECT_EQ(page.contentSignature(), before);
}

namespace {

// `groups` groups each holding a mask, a rectangle and a nested group of two, each followed by a
// loose rectangle, then an artboard holding two rectangles and a group: the page as it is drawn
// without the layers named in `without` (and what is inside them).
Page treePage(int groups, const QSet<QString>& without = {})
{
    // Skipping a layer also drops what is inside it, because its children exist only in the vector
    // it was built from. The layer is taken by value, so the move empties this copy and not the
    // caller's.
    auto kept = [&](std::vector<Layer>& into, Layer l) {
        if (!without.contains(l.id))
            into.push_back(std::move(l));
    };
    std::vector<Layer> top;
    for (int i = 0; i < groups; ++i) {
        const QString g = QStringLiteral("g%1").arg(i);
        // Filled from the inside out, as a group is built from a finished list of children. Each
        // round adds seven layers: the group, its mask, a, n, n0, n1 and the loose t. With the
        // five of the artboard, 3 groups make 26 layers and 150 make 1055.
        std::vector<Layer> kids, nested;
        Layer mask = rectLayer(g + "m", {0, 0, 30, 30});
        mask.isMask = true;
        kept(kids, mask);
        kept(kids, rectLayer(g + "a", {5, 5, 10, 10}));
        kept(nested, rectLayer(g + "n0", {0, 0, 4, 4}));
        kept(nested, ellipseLayer(g + "n1", {4, 0, 4, 4}));
        kept(kids, groupLayer(g + "n", {10, 10, 8, 4}, nested, 30));
        kept(top, groupLayer(g, {i * 40.0, 0, 30, 30}, kids));
        kept(top, rectLayer(QStringLiteral("t%1").arg(i), {i * 40.0, 50, 10, 10}));
    }
    std::vector<Layer> board, inner;
    kept(board, rectLayer("B0", {10, 10, 20, 20}));
    kept(board, rectLayer("B1", {40, 10, 20, 20}));
    kept(inner, rectLayer("Bg0", {0, 0, 5, 5}));
    kept(board, groupLayer("Bg", {70, 10, 5, 5}, inner));
    kept(top, artboardLayer("B", {0, 200, 300, 200}, board));
    return pageOf(top);
}

struct RemovalCase {
    const char* name;
    int groups;
    QStringList ids;
};

// For 150 groups this gives 678 names: 150 of n0, 75 even groups, 300 of a and t, 150 of n and m,
// and the three at the end. The a of an even group has already gone with its group, so 75 names
// find nothing and 603 records are left.
QStringList manyRemovals(int groups)
{
    QStringList ids;
    for (int i = 0; i < groups; ++i)
        ids << QStringLiteral("g%1n0").arg(i); // before their groups
    for (int i = 0; i < groups; i += 2)
        ids << QStringLiteral("g%1").arg(i);
    for (int i = 0; i < groups; ++i)
        ids << QStringLiteral("g%1a").arg(i) << QStringLiteral("t%1").arg(groups - 1 - i); // after some of their groups
    // By now the odd groups have lost n0 and a, so this empties them. They stay on the page
    // without children, and treePage builds them that way too.
    for (int i = 1; i < groups; i += 2)
        ids << QStringLiteral("g%1n").arg(i) << QStringLiteral("g%1m").arg(i);
    return ids << "B1" << "Bg0" << "B";
}

} // namespace

// Removing many layers at once leaves the page drawn without them, with the records taking
// them out one by one would give, which put back last first restore the page.
TEST(Records, ManyRemovalsLeaveThePageWithoutThem)
{
    // The index in a record counts from the page as the earlier removals left it. In the first
    // case the top level is g0, t0, g1, t1, g2, t2, B: t1 is taken at 3, t2 then at 4 instead of
    // 5, and t0 at 1. With the parent first, as in the third case, there is one record, for g1,
    // since the other two leave inside it.
    const std::vector<RemovalCase> cases{
        {"siblings", 3, {"t1", "t2", "t0"}},
        {"childThenParent", 3, {"g1n0", "g1n", "g1"}},
        {"parentThenChild", 3, {"g1", "g1n0", "g1a"}},
        {"maskNestedAndArtboard", 3, {"g0m", "g2n1", "B1", "t2", "g0"}},
        {"artboardWithItsLayers", 2, {"Bg0", "B0", "B", "B1"}},
        {"absentAndRepeated", 3, {"gone", "t2", "g0n", "t2", "g0n1"}},
        {"everything", 3, {"g0n1", "t0", "g0", "g1", "g1a", "t1", "g2m", "g2", "t2", "B0", "B"}},
        {"many", 150, manyRemovals(150)},
        // A few of a long list are erased in place.
        {"fewOfMany", 150, {"t3", "g70n1", "t149", "g0", "B"}},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Page start = treePage(c.groups);
        Page page = start;
        const std::vector<RemovalRecord> records = removeLayerRecords(page, c.ids);
        // The expected page is built without the layers rather than by removing them, so it does
        // not depend on the removal code.
        EXPECT_EQ(page.contentSignature(), treePage(c.groups, QSet<QString>(c.ids.begin(), c.ids.end())).contentSignature());
        // The reference for the records. An id that is absent, repeated or already gone with its
        // parent gives none, so this list can be shorter than c.ids.
        Page oneByOne = start;
        std::vector<RemovalRecord> expected;
        for (const QString& id : c.ids)
            if (auto r = removeLayerRecord(oneByOne, id))
                expected.push_back(std::move(*r));
        ASSERT_EQ(records.size(), expected.size());
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].layer.id, expected[k].layer.id) << k;
            EXPECT_EQ(records[k].parent, expected[k].parent) << k;
            EXPECT_EQ(records[k].index, expected[k].index) << k;
            // The signature belongs to a page, so each layer is put on one of its own. That
            // compares all that is inside it and not just the id: in childThenParent the record of
            // g1n must hold g1n1 but no longer g1n0.
            EXPECT_EQ(pageOf({records[k].layer}).contentSignature(), pageOf({expected[k].layer}).contentSignature()) << k;
        }
        // A parent removed after its child has to be back before the child can go into it: in
        // childThenParent first g1, then g1n, then g1n0.
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            EXPECT_TRUE(page.insertLayer(it->layer, it->parent, it->index));
        EXPECT_EQ(page.contentSignature(), start.contentSignature());
        EXPECT_EQ(page.layerCount(), start.layerCount());
    }
}
