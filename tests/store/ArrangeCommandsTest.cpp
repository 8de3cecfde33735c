/*
 * Runs a table of DocumentStore commands, one parameterized test per row, plus two tests that need
 * the same toggle twice. A row carries a name, the ids to select, a lambda that calls the command
 * and returns whether it committed, the undo name to expect and, in many rows, a check of the
 * resulting page or status. SetUp adopts a newly built page before each row, so rows share no
 * state and can run in any order. The test body then hands the store and the row to runEditCase.
 */
#include "EditCases.h"

#include <cmath>
#include <numbers>

using namespace ql;
using namespace ql::test;

namespace {

// Gives convertToOutlines something to work on: the outline rows count these squares and leave a1
// out of the total. With x at 0 and 40 and a width of 30, edge1 ends at 30 and edge2 starts at 40,
// so the two do not overlap.
Layer bordered(const QString& id, double x)
{
    Layer l = rectLayer(id, x, 600, 30, 30);
    l.borders.push_back(Border{});
    return l;
}

// A closed outline of many short lines on a circle: simplify has plenty to remove.
Layer wavy()
{
    Layer l = rectLayer(QStringLiteral("wavy"), 300, 300, 100, 100);
    // Starts from an empty path, so that whatever outline rectLayer made adds no points to the 120
    // set below.
    l.path = PathData();
    // Points lie 3 degrees apart and stop at i = 119 (357 degrees), because i = 120 would repeat
    // the first one; close() supplies the last side. For i = 30, t is a quarter turn and the point
    // is (50, 100). Coordinates run from 0 to 100, matching the size of the frame and not its
    // position at 300.
    for (int i = 0; i < 120; ++i) {
        const double t = 2 * std::numbers::pi * i / 120;
        const QPointF p(50 + 50 * std::cos(t), 50 + 50 * std::sin(t));
        // The first point has to open the subpath; the other 119 extend it.
        i == 0 ? l.path.moveTo(p) : l.path.lineTo(p);
    }
    l.path.close();
    return l;
}

// The edit page plus two bordered squares, a combined shape and a many-point outline.
class Arrange : public EditTableTest {
protected:
    void SetUp() override
    {
        Page page = editPage();
        // m1 covers 0 to 20 and m2 covers 10 to 30 on both axes. They overlap, and together they
        // span the 30 by 30 given to the frame below.
        Layer shape = groupLayer("shape", {rectLayer("m1", 0, 0, 20, 20), rectLayer("m2", 10, 10, 20, 20)});
        // The flatten row depends on this kind: it expects "shape" to turn from a shapeGroup into
        // a path and its members to disappear.
        shape.kind = LayerKind::shapeGroup;
        shape.frame = QRectF(400, 0, 30, 30);
        // With no parent these go to the top level. They must not come before the edit page's own
        // layers, since rows below rely on the indexes of those, such as 3 for a3.
        for (const Layer& l : {bordered("edge1", 0), bordered("edge2", 40), shape, wavy()})
            page.insertLayer(l, std::nullopt);
        // Adopting comes last because the Document takes a copy of the page; a layer inserted into
        // the local page after this would not reach the store.
        store.adopt(Document({page}), {});
    }
};

TEST_P(Arrange, CommitsOneStepThatUndoesExactly)
{
    runEditCase(store, GetParam());
}

// Looks up a layer on the page the store currently shows. The result is dereferenced unchecked, so
// the id must exist there; rows whose command may remove a layer ask contains() instead.
const Layer& at(const DocumentStore& s, const char* id)
{
    return *s.page()->layer(QString::fromUtf8(id));
}

// Builds a set so that selections compare equal whatever order the ids were written or stored in.
QSet<QString> ids(std::initializer_list<const char*> list)
{
    QSet<QString> out;
    for (const char* id : list)
        out.insert(QString::fromUtf8(id));
    return out;
}

// Rows run through Arrange, and caseName supplies the test name suffix. GoogleTest needs these
// suffixes to be unique and made of letters, digits and underscores, so a new row needs a name of
// its own without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Commands, Arrange,
    ::testing::Values(
        EditCase{"renameTrims", {}, [](DocumentStore& s) { return s.rename("a1", "  Circle \n"); }, "Rename Layer",
                 [](const DocumentStore& s) { EXPECT_EQ(at(s, "a1").name, "Circle"); }},
        EditCase{"renameToSameName", {}, [](DocumentStore& s) { return s.rename("a1", "a1"); }, "Rename Layer"},
        EditCase{"renameToSpaces", {}, [](DocumentStore& s) { return s.rename("a1", " \t "); }, ""},
        EditCase{"lockMixedLocksAll", {"a1", "locked1"}, [](DocumentStore& s) { return s.toggleLock(); }, "Lock",
                 [](const DocumentStore& s) { EXPECT_TRUE(at(s, "a1").locked && at(s, "locked1").locked); }},
        EditCase{"unlockAllLocked", {"locked1"}, [](DocumentStore& s) { return s.toggleLock(); }, "Unlock",
                 [](const DocumentStore& s) { EXPECT_FALSE(at(s, "locked1").locked); }},
        EditCase{"lockNothingSelected", {}, [](DocumentStore& s) { return s.toggleLock(); }, ""},
        EditCase{"hideAnyVisible", {"a1", "hidden1"}, [](DocumentStore& s) { return s.toggleLockOrHide(true); },
                 "Hide Layers", [](const DocumentStore& s) { EXPECT_FALSE(at(s, "a1").visible || at(s, "hidden1").visible); }},
        EditCase{"showAllHidden", {"hidden1"}, [](DocumentStore& s) { return s.toggleLockOrHide(true); }, "Show Layers",
                 [](const DocumentStore& s) { EXPECT_TRUE(at(s, "hidden1").visible); }},
        EditCase{"hideFalseDoesNothing", {"a1"}, [](DocumentStore& s) { return s.toggleLockOrHide(false); }, ""},
        EditCase{"flipHorizontal", {"a1", "a2"}, [](DocumentStore& s) { return s.flipSelection(true); },
                 "Flip Horizontal",
                 [](const DocumentStore& s) { EXPECT_TRUE(at(s, "a1").flippedH && at(s, "a2").flippedH); }},
        EditCase{"flipVertical", {"a1"}, [](DocumentStore& s) { return s.flipSelection(false); }, "Flip Vertical",
                 [](const DocumentStore& s) { EXPECT_TRUE(at(s, "a1").flippedV); }},
        EditCase{"groupSelectsTheGroup", {"a1", "a2"}, [](DocumentStore& s) { return s.groupSelection(); }, "Group",
                 [](const DocumentStore& s) {
                     // The size is asserted before begin() is dereferenced, which is not allowed
                     // on an empty set. A failed ASSERT leaves just this lambda.
                     ASSERT_EQ(s.selection().size(), 1);
                     // The command makes up the group's id, so the check has to learn it from the
                     // selection.
                     const QString g = *s.selection().begin();
                     EXPECT_EQ(at(s, qPrintable(g)).kind, LayerKind::group);
                     // parent() gives an optional in which nullopt means the top level, hence the
                     // wrapped id on the right.
                     EXPECT_EQ(s.page()->parent("a1"), std::optional<QString>(g));
                 }},
        EditCase{"groupNothingSelected", {}, [](DocumentStore& s) { return s.groupSelection(); }, ""},
        EditCase{"ungroupSelectsChildren", {"g"}, [](DocumentStore& s) { return s.ungroupSelection(); }, "Ungroup",
                 [](const DocumentStore& s) {
                     // The group gives way to its child: g1 takes over the selection and moves up
                     // to the top level.
                     EXPECT_EQ(s.selection(), ids({"g1"}));
                     EXPECT_EQ(s.page()->parent("g1"), std::nullopt);
                 }},
        EditCase{"ungroupPlainLayer", {"a1"}, [](DocumentStore& s) { return s.ungroupSelection(); }, "",
                 [](const DocumentStore& s) { EXPECT_EQ(s.selection(), ids({"a1"})); }},
        EditCase{"useAsMaskSendsToBack", {"a2", "a3"}, [](DocumentStore& s) { return s.toggleMask(); }, "Use as Mask",
                 [](const DocumentStore& s) {
                     // Index 0 is the back of the stack. Both masks go there and keep their order,
                     // a2 at 0 and a3 at 1, ahead of the board that was backmost before.
                     EXPECT_TRUE(at(s, "a2").isMask && at(s, "a3").isMask);
                     EXPECT_EQ(s.page()->indexInParent("a2"), 0);
                     EXPECT_EQ(s.page()->indexInParent("a3"), 1);
                 }},
        EditCase{"maskOfStaleSelection", {"gone"}, [](DocumentStore& s) { return s.toggleMask(); }, ""},
        EditCase{"ignoreMaskKeepsOrder", {"a3"}, [](DocumentStore& s) { return s.toggleIgnoreMask(); }, "Ignore Mask",
                 [](const DocumentStore& s) {
                     // Unlike toggleMask above, this sets a flag on the layer and must not restack
                     // it.
                     EXPECT_TRUE(at(s, "a3").ignoresMask);
                     EXPECT_EQ(s.page()->indexInParent("a3"), 3); // stacking order unchanged
                 }},
        EditCase{"alignLeft", {"a1", "a2"}, [](DocumentStore& s) { return s.align(AlignEdge::left, "Left"); },
                 "Align Left", [](const DocumentStore& s) { EXPECT_EQ(at(s, "a2").frame.x(), 0); }},
        EditCase{"alignWithOnePointAlignsLayers", {"a1", "a2"},
                 [](DocumentStore& s) {
                     // A row can name layers but not points, so the points are selected here, just
                     // before the command. One point is too few to align, so no request for the
                     // canvas may appear.
                     s.setSelectedPoints({3});
                     return s.align(AlignEdge::top, "Top");
                 },
                 "", [](const DocumentStore& s) { EXPECT_FALSE(s.alignPointsRequest().has_value()); }},
        EditCase{"alignWithTwoPointsAsksTheCanvas", {"a1", "a2"},
                 [](DocumentStore& s) {
                     // Two points are enough to change the route: the store leaves a request
                     // holding the edge instead of moving the selected layers itself.
                     s.setSelectedPoints({0, 1});
                     return s.align(AlignEdge::left, "Left");
                 },
                 "",
                 [](const DocumentStore& s) {
                     ASSERT_TRUE(s.alignPointsRequest().has_value());
                     // The store is new for this test, so its first request carries serial 1.
                     EXPECT_EQ(s.alignPointsRequest()->serial, 1);
                     EXPECT_EQ(s.alignPointsRequest()->edge, AlignEdge::left);
                 }},
        EditCase{"distribute", {"a1", "a2", "a3"},
                 [](DocumentStore& s) { return s.distribute(Axis::horizontal, "Distribute Horizontally"); },
                 "Distribute Horizontally", [](const DocumentStore& s) { EXPECT_EQ(at(s, "a2").frame.x(), 30); }},
        EditCase{"bringToFront", {"a1"}, [](DocumentStore& s) { return s.bringToFront(); }, "Bring to Front",
                 [](const DocumentStore& s) {
                     // The last index is the front. a1 starts at index 1, just above the board,
                     // which is why the next two rows expect 2 after one step forward and 0 after
                     // one step back.
                     EXPECT_EQ(s.page()->indexInParent("a1"), s.page()->layers().size() - 1);
                 }},
        EditCase{"bringForward", {"a1"}, [](DocumentStore& s) { return s.bringForward(); }, "Bring Forward",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->indexInParent("a1"), 2); }},
        EditCase{"sendBackward", {"a1"}, [](DocumentStore& s) { return s.sendBackward(); }, "Send Backward",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->indexInParent("a1"), 0); }},
        EditCase{"sendToBack", {"a2"}, [](DocumentStore& s) { return s.sendToBack(); }, "Send to Back",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->indexInParent("a2"), 0); }},
        EditCase{"sendBackmostToBack", {"board"}, [](DocumentStore& s) { return s.sendToBack(); }, ""},
        EditCase{"union", {"a1", "a2"}, [](DocumentStore& s) { return s.combineSelection(BooleanOp::unite); }, "Union",
                 [](const DocumentStore& s) {
                     // The two operands are replaced in the selection by one new layer. It is a
                     // shapeGroup, the kind that flatten later reduces to a plain path.
                     ASSERT_EQ(s.selection().size(), 1);
                     EXPECT_EQ(at(s, qPrintable(*s.selection().begin())).kind, LayerKind::shapeGroup);
                 }},
        EditCase{"subtract", {"a1", "a2"}, [](DocumentStore& s) { return s.combineSelection(BooleanOp::subtract); },
                 "Subtract"},
        EditCase{"intersect", {"a1", "a2"}, [](DocumentStore& s) { return s.combineSelection(BooleanOp::intersect); },
                 "Intersect"},
        EditCase{"difference", {"a1", "a2"}, [](DocumentStore& s) { return s.combineSelection(BooleanOp::difference); },
                 "Difference"},
        EditCase{"combineOne", {"a1"}, [](DocumentStore& s) { return s.combineSelection(BooleanOp::unite); }, ""},
        EditCase{"outlineOne", {"edge1", "a1"}, [](DocumentStore& s) { return s.convertToOutlines(); },
                 "Convert to Outlines", [](const DocumentStore& s) { EXPECT_EQ(s.status(), "Outlined 1 shape"); }},
        EditCase{"outlineTwo", {"edge1", "edge2"}, [](DocumentStore& s) { return s.convertToOutlines(); },
                 "Convert to Outlines", [](const DocumentStore& s) { EXPECT_EQ(s.status(), "Outlined 2 shapes"); }},
        EditCase{"outlineNothing", {"a1"}, [](DocumentStore& s) { return s.convertToOutlines(); }, "",
                 [](const DocumentStore& s) {
                     // The text holds a dash outside ASCII, so it is decoded as UTF-8 explicitly.
                     EXPECT_EQ(s.status(), QString::fromUtf8("Nothing to outline — that needs a border or some text"));
                 }},
        EditCase{"outlineNothingSelected", {}, [](DocumentStore& s) { return s.convertToOutlines(); }, "",
                 [](const DocumentStore& s) { EXPECT_EQ(s.status(), "Select a shape or some text first"); }},
        EditCase{"flatten", {"shape", "a1"}, [](DocumentStore& s) { return s.flattenSelection(); }, "Flatten",
                 [](const DocumentStore& s) {
                     // The flattened layer keeps its id, so "shape" can still be looked up, while
                     // its member m1 is gone from the page.
                     EXPECT_EQ(at(s, "shape").kind, LayerKind::path);
                     EXPECT_FALSE(s.page()->contains("m1"));
                 }},
        EditCase{"simplify", {"wavy"},
                 [](DocumentStore& s) {
                     // simplifySelection returns a text for the user and reports the commit
                     // through the pointer, so the flag is what the row passes on as its result.
                     bool committed = false;
                     const QString report = s.simplifySelection(0.25, &committed);
                     // EXPECT is needed here: ASSERT returns without a value and would not compile
                     // in a lambda that returns bool.
                     EXPECT_FALSE(report.isEmpty());
                     return committed;
                 },
                 "Simplify", [](const DocumentStore& s) { EXPECT_LT(*at(s, "wavy").pointCount(), 120); }},
        EditCase{"simplifyNothingSelected", {},
                 [](DocumentStore& s) {
                     // The second argument is left out, so no commit flag comes back and false is
                     // returned by hand.
                     EXPECT_EQ(s.simplifySelection(0.5), "Nothing selected.");
                     return false;
                 },
                 ""},
        EditCase{"insertStar", {"a1"}, [](DocumentStore& s) { return s.insert("star", "Insert Star"); }, "Insert Star",
                 [](const DocumentStore& s) {
                     // a1 was selected before the insert; a size of 1 together with the star kind
                     // shows that the new layer replaced it in the selection.
                     ASSERT_EQ(s.selection().size(), 1);
                     EXPECT_EQ(at(s, qPrintable(*s.selection().begin())).autoShape, AutoShapeKind::star);
                 }},
        EditCase{"insertArtboard", {}, [](DocumentStore& s) { return s.insert("artboard", "Insert Artboard"); },
                 "Insert Artboard",
                 [](const DocumentStore& s) {
                     ASSERT_EQ(s.selection().size(), 1);
                     // An artboard is recognised by this flag, not by its kind.
                     EXPECT_TRUE(at(s, qPrintable(*s.selection().begin())).isArtboard);
                 }},
        EditCase{"artboardFromSelection", {"a1", "a2"}, [](DocumentStore& s) { return s.insertArtboardFromSelection(); },
                 "Artboard from Selection",
                 [](const DocumentStore& s) {
                     ASSERT_EQ(s.selection().size(), 1);
                     // The new board is the selection, and a1 must have become its child.
                     const QString board = *s.selection().begin();
                     EXPECT_EQ(s.page()->parent("a1"), std::optional<QString>(board));
                 }},
        EditCase{"artboardFromNestedLayer", {"g1"}, [](DocumentStore& s) { return s.insertArtboardFromSelection(); }, "",
                 [](const DocumentStore& s) { EXPECT_EQ(s.status(), "Artboard from Selection needs top-level layers"); }},
        EditCase{"artboardFromNothing", {}, [](DocumentStore& s) { return s.insertArtboardFromSelection(); }, "",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.status(), "Select something to build the artboard around");
                 }},
        EditCase{"moveLayerIntoGroup", {}, [](DocumentStore& s) { return s.moveLayers({"a1"}, QString("g"), 0); },
                 "Move Layer",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->parent("a1"), std::optional<QString>("g"));
                     EXPECT_EQ(s.page()->indexInParent("a1"), 0);
                     // The origin is measured on the page and not within g, so this checks that a
                     // change of parent leaves a1 where it was.
                     expectNear(pageOrigin(s, "a1"), {0, 0});
                 }},
        EditCase{"moveLayerIntoItself", {}, [](DocumentStore& s) { return s.moveLayers({"g"}, QString("g"), 0); }, ""}),
    caseName);

// Kept out of the table because it takes two commits: the first toggle makes both layers masks,
// and the second finds them all masked and clears them.
TEST_F(EditTest, RemoveMaskWhenTheLayersAreMasks)
{
    // Selected once for both toggles, so the first one must leave the selection in place.
    store.setSelection({"a2", "a3"});
    ASSERT_TRUE(store.toggleMask());
    ASSERT_TRUE(store.toggleMask());
    EXPECT_EQ(store.undoManager().undoActionName(), "Remove Mask");
    EXPECT_FALSE(layer("a2").isMask || layer("a3").isMask);
}

// With a1 unlocked and locked1 locked, the first toggle locks both. The second then meets a
// selection that is locked throughout, the one state in which the toggle unlocks, so locked1 ends
// unlocked although it began locked.
TEST_F(EditTest, LockTwiceUnlocksTheMixedSelection)
{
    store.setSelection({"a1", "locked1"});
    ASSERT_TRUE(store.toggleLock());
    ASSERT_TRUE(store.toggleLock());
    EXPECT_EQ(store.undoManager().undoActionName(), "Unlock");
    EXPECT_FALSE(layer("a1").locked || layer("locked1").locked);
}

} // namespace
