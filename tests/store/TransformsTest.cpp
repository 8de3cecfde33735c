/*
 * Drives the gestures that move, resize, rotate, skew and distort layers, and checks the geometry
 * they leave along with their undo steps. Drag, resize and rotate work as a pair of calls: the
 * begin call records the start in the window state, and the end call takes the total change,
 * commits it and clears that record. Tables of EditCase pass through runEditCase; single tests
 * cover merged skews, what the undo history keeps alive, a page of 2400 top-level layers, and
 * gestures that end without effect. Expected positions are in the parent's coordinates unless
 * pageOrigin is used.
 */
#include "EditCases.h"

#include <cmath>
#include <functional>

using namespace ql;
using namespace ql::test;

namespace {

const QString kA1 = QStringLiteral("a1");

// The offset is the whole way from the start of the drag in page coordinates, not the last mouse
// step. The result is that of endDrag, which is false when nothing was committed.
bool drag(DocumentStore& s, const QString& id, QPointF offset)
{
    s.beginDrag(id);
    return s.endDrag(offset);
}

// Takes no id, since it works on the selection, which has to be set before the call. The anchor is
// the page point that stays in place while the layers scale around it; a negative factor mirrors.
bool resize(DocumentStore& s, QSizeF scale, QPointF anchor)
{
    s.beginResize();
    return s.endResize(scale, anchor);
}

// Like resize, it turns the current selection. Positive degrees turn counter-clockwise, so the
// stored rotation changes by the negated amount.
bool rotate(DocumentStore& s, double degrees, QPointF centre)
{
    s.beginRotate();
    return s.endRotate(degrees, centre);
}

class MoveResizeRotate : public EditTableTest {};

TEST_P(MoveResizeRotate, CommitsOneStepThatUndoesExactly)
{
    runEditCase(store, GetParam());
}

// The list after the name is the selection for the case. An empty step name marks a call that must
// register nothing, and such a case needs no check of its own. It covers zero movement, NaN, an
// end without a begin and an empty selection.
INSTANTIATE_TEST_SUITE_P(
    Transforms, MoveResizeRotate,
    ::testing::Values(
        EditCase{"dragMovesSelection", {"a1", "a2"}, [](DocumentStore& s) { return drag(s, kA1, {5, 7}); }, "Move",
                 [](const DocumentStore& s) {
                     // The selection moves as one: a1 goes from (0, 0) to (5, 7), and a2 from (20,
                     // 0) to (25, 7), although the drag was begun on a1 alone.
                     expectNear(s.page()->layer("a1")->frame.topLeft(), {5, 7});
                     expectNear(s.page()->layer("a2")->frame.topLeft(), {25, 7});
                 }},
        EditCase{"dragUnselectedMovesOnlyIt", {"a1"}, [](DocumentStore& s) { return drag(s, "a2", {5, 0}); }, "Move",
                 [](const DocumentStore& s) {
                     // A drag begun on a layer outside the selection leaves the selected a1 where
                     // it was.
                     expectNear(s.page()->layer("a1")->frame.topLeft(), {0, 0});
                     expectNear(s.page()->layer("a2")->frame.topLeft(), {25, 0});
                 }},
        // The child travels with its group: moving it as well would move it twice.
        EditCase{"groupAndChildMoveOnce", {"g", "g1"}, [](DocumentStore& s) { return drag(s, "g", {10, 0}); }, "Move",
                 [](const DocumentStore& s) {
                     expectNear(s.page()->layer("g")->frame.topLeft(), {10, 50});
                     // The child's frame is relative to the group, so it must not change. On the
                     // page it still travels: 10 + 5 = 15 across and 50 + 5 = 55 down.
                     expectNear(s.page()->layer("g1")->frame.topLeft(), {5, 5});
                     expectNear(pageOrigin(s, "g1"), {15, 55});
                 }},
        EditCase{"childOfTurnedGroupMovesAlongThePage", {"r1"}, [](DocumentStore& s) {
                     s.setSelection({"r1"});
                     return drag(s, "r1", {10, 0});
                 },
                 "Move",
                 [](const DocumentStore& s) {
                     // Turned 90° clockwise: page +x is the group's own +y.
                     expectNear(s.page()->layer("r1")->frame.topLeft(), {0, -10});
                 }},
        EditCase{"droppedOnArtboardJoinsIt", {"a1"}, [](DocumentStore& s) { return drag(s, kA1, {120, 20}); }, "Move",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->parent("a1"), std::optional<QString>("board"));
                     // Index 1 puts it after the child the artboard already has. The page position
                     // is the plain sum of start and offset, so changing the parent must convert
                     // the frame and not shift the layer on screen.
                     EXPECT_EQ(s.page()->indexInParent("a1"), 1);
                     expectNear(pageOrigin(s, "a1"), {120, 20});
                 }},
        EditCase{"draggedOffArtboardGoesOnTop", {"b1"}, [](DocumentStore& s) { return drag(s, "b1", {-110, 300}); },
                 "Move",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->parent("b1"), std::nullopt);
                     // The last index is the top of the page's stack. b1 started at (110, 10) on
                     // the page, which gives (110 - 110, 10 + 300) = (0, 310).
                     EXPECT_EQ(s.page()->indexInParent("b1"), s.page()->layers().size() - 1);
                     expectNear(pageOrigin(s, "b1"), {0, 310});
                 }},
        EditCase{"artboardIsNeverReparented", {"board"}, [](DocumentStore& s) { return drag(s, "board", {5, 5}); },
                 "Move", [](const DocumentStore& s) { EXPECT_EQ(s.page()->parent("board"), std::nullopt); }},
        EditCase{"clickWithoutMovement", {"a1"}, [](DocumentStore& s) { return drag(s, kA1, {0, 0}); }, ""},
        EditCase{"nonFiniteDrag", {"a1"}, [](DocumentStore& s) { return drag(s, kA1, {NAN, 3}); }, ""},
        EditCase{"endDragWithoutBegin", {"a1"}, [](DocumentStore& s) { return s.endDrag({4, 4}); }, ""},
        EditCase{"nudge", {"a1"}, [](DocumentStore& s) { return s.nudge(1, 2); }, "Nudge",
                 [](const DocumentStore& s) { expectNear(s.page()->layer("a1")->frame.topLeft(), {1, 2}); }},
        EditCase{"nudgeGroupAndChildOnce", {"g", "g1"}, [](DocumentStore& s) { return s.nudge(3, 0); }, "Nudge",
                 [](const DocumentStore& s) {
                     expectNear(s.page()->layer("g")->frame.topLeft(), {3, 50});
                     // As with a drag, a selected child of a selected group is left to its parent;
                     // moving both would shift it by 6 on the page.
                     expectNear(s.page()->layer("g1")->frame.topLeft(), {5, 5});
                 }},
        EditCase{"nudgeInTurnedGroup", {"r1"}, [](DocumentStore& s) { return s.nudge(0, 4); }, "Nudge",
                 [](const DocumentStore& s) { expectNear(s.page()->layer("r1")->frame.topLeft(), {4, 0}); }},
        EditCase{"nudgeNaN", {"a1"}, [](DocumentStore& s) { return s.nudge(NAN, 1); }, ""},
        EditCase{"nudgeNothingSelected", {}, [](DocumentStore& s) { return s.nudge(1, 1); }, ""},
        EditCase{"resize", {"a1"}, [](DocumentStore& s) { return resize(s, {2, 3}, {0, 0}); }, "Resize",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("a1")->frame, QRectF(0, 0, 20, 30));
                 }},
        EditCase{"resizeGroupWithChildScalesOnce", {"g", "g1"}, [](DocumentStore& s) { return resize(s, {2, 2}, {0, 50}); },
                 "Resize",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("g")->frame, QRectF(0, 50, 100, 100));
                     // The group grows from 50 to 100 about its own corner. Its child doubles once
                     // within it, from (5, 5) and 10 wide to (10, 10) and 20 wide; scaling it
                     // again as a selected layer would give 40.
                     EXPECT_EQ(s.page()->layer("g1")->frame, QRectF(10, 10, 20, 20));
                 }},
        EditCase{"resizeMirrors", {"a1"}, [](DocumentStore& s) { return resize(s, {-1, 2}, {10, 0}); }, "Resize",
                 [](const DocumentStore& s) {
                     // With factor -1 about x = 10, the edges 0 and 10 land on 20 and 10, so the
                     // frame spans 10 to 20. The width stays positive, and the mirroring is kept
                     // in flippedH instead.
                     EXPECT_EQ(s.page()->layer("a1")->frame, QRectF(10, 0, 10, 20));
                     EXPECT_TRUE(s.page()->layer("a1")->flippedH);
                 }},
        EditCase{"resizeOfPictureAndPathTogether", {"img", "a1"}, [](DocumentStore& s) { return resize(s, {2, 1}, {0, 0}); },
                 "Resize",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("img")->frame, QRectF(0, 400, 100, 50));
                     // A path has its outline scaled along with the frame, so its bounds are
                     // checked as well; the picture is checked by its frame.
                     EXPECT_EQ(s.page()->layer("a1")->path.bounds(), QRectF(0, 0, 20, 10));
                 }},
        EditCase{"resizeByOne", {"a1"}, [](DocumentStore& s) { return resize(s, {1, 1}, {0, 0}); }, ""},
        EditCase{"endResizeWithoutBegin", {"a1"}, [](DocumentStore& s) { return s.endResize({2, 2}, {0, 0}); }, ""},
        // The gesture's angle counts counter-clockwise on screen; a stored rotation turns clockwise.
        EditCase{"rotate", {"a1"}, [](DocumentStore& s) { return rotate(s, 30, {5, 5}); }, "Rotate",
                 [](const DocumentStore& s) {
                     EXPECT_DOUBLE_EQ(s.page()->layer("a1")->rotation, -30);
                     // Turned about its own centre, the layer must not travel; another centre
                     // would carry the frame around with it.
                     expectNear(s.page()->layer("a1")->frame.center(), {5, 5});
                 }},
        // Stored normalised: 170 + 30 is -160, never 200; 379 turns like 19.
        EditCase{"rotationWrapsPast180", {"turned"}, [](DocumentStore& s) { return rotate(s, -30, {65, 125}); },
                 "Rotate", [](const DocumentStore& s) { EXPECT_DOUBLE_EQ(s.page()->layer("turned")->rotation, -160); }},
        EditCase{"rotationOfFullTurns", {"a1"}, [](DocumentStore& s) { return rotate(s, -379, {5, 5}); }, "Rotate",
                 [](const DocumentStore& s) { EXPECT_NEAR(s.page()->layer("a1")->rotation, 19, 1e-9); }},
        EditCase{"rotateByZero", {"a1"}, [](DocumentStore& s) { return rotate(s, 0, {5, 5}); }, ""}),
    caseName);

class Distortion : public EditTableTest {};

TEST_P(Distortion, CommitsOneStepThatUndoesExactly)
{
    // Most of the cases leave the selection empty, because skew, warpCorner and perspective take
    // the id of their layer. Removing a skew and flattening a distortion go by the selection.
    runEditCase(store, GetParam());
}

const PathData kSquare = PathData::rect(QRectF(0, 0, 10, 10));
// Corners in fractions of the bounds, in the order top left, top right, bottom right, bottom left.
// The top edge shrinks to the span 0.2 to 0.8 while the bottom keeps its full width, so the bounds
// of a warped square stay as wide as before.
const std::array<QPointF, 4> kTrapezoid{QPointF(0.2, 0), QPointF(0.8, 0), QPointF(1, 1), QPointF(0, 1)};

INSTANTIATE_TEST_SUITE_P(
    Transforms, Distortion,
    ::testing::Values(
        EditCase{"skewIsLimited", {}, [](DocumentStore& s) { return s.skew(kA1, 100, -120); }, "Skew",
                 [](const DocumentStore& s) {
                     // Both angles are held within 85 degrees either way, short of 90, where the
                     // tangent that a skew is built on grows without bound.
                     EXPECT_EQ(s.page()->layer("a1")->skewX, 85);
                     EXPECT_EQ(s.page()->layer("a1")->skewY, -85);
                 }},
        EditCase{"skewNonFiniteIsZero", {}, [](DocumentStore& s) { return s.skew(kA1, INFINITY, 10); }, "Skew",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("a1")->skewX, 0);
                     // The infinite angle becomes 0 without rejecting the call, and the finite one
                     // is kept.
                     EXPECT_EQ(s.page()->layer("a1")->skewY, 10);
                 }},
        EditCase{"skewReplaces", {}, [](DocumentStore& s) { return s.skew("skewed", 5, 0); }, "Skew",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->layer("skewed")->skewX, 5); }},
        // A layer edit registers its step even when the body leaves the layer as it was.
        EditCase{"skewLeavesImage", {}, [](DocumentStore& s) { return s.skew("img", 10, 10); }, "Skew",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->layer("img")->skewX, 0); }},
        EditCase{"skewLeavesArtboard", {}, [](DocumentStore& s) { return s.skew("board", 10, 10); }, "Skew",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->layer("board")->skewX, 0); }},
        EditCase{"skewMissingLayer", {}, [](DocumentStore& s) { return s.skew("nope", 10, 10); }, ""},
        EditCase{"firstDistortStartsFromSquare", {}, [](DocumentStore& s) { return s.warpCorner("img", 2, {1.2, 1.1}); },
                 "Distort",
                 [](const DocumentStore& s) {
                     // The picture has no corners stored yet, so the three that weren't dragged
                     // come from the unit square. A corner may lie outside the range 0 to 1.
                     const std::array<QPointF, 4> want{QPointF(0, 0), QPointF(1, 0), QPointF(1.2, 1.1), QPointF(0, 1)};
                     EXPECT_EQ(s.page()->layer("img")->imageEdits->warp, want);
                 }},
        EditCase{"distortKeepsOtherCorners", {}, [](DocumentStore& s) { return s.warpCorner("warped", 3, {-0.1, 1}); },
                 "Distort",
                 [](const DocumentStore& s) {
                     // Corner 0 keeps its earlier (0.1, 0), so a further distortion starts from
                     // the stored corners and not from the square.
                     const std::array<QPointF, 4> want{QPointF(0.1, 0), QPointF(1, 0), QPointF(1, 1), QPointF(-0.1, 1)};
                     EXPECT_EQ(s.page()->layer("warped")->imageEdits->warp, want);
                 }},
        EditCase{"distortCornerFour", {}, [](DocumentStore& s) { return s.warpCorner("img", 4, {1, 1}); }, ""},
        EditCase{"distortCornerMinusOne", {}, [](DocumentStore& s) { return s.warpCorner("img", -1, {1, 1}); }, ""},
        EditCase{"distortNaNPoint", {}, [](DocumentStore& s) { return s.warpCorner("img", 1, {NAN, 1}); }, ""},
        EditCase{"perspectiveMakesClosedPath", {},
                 [](DocumentStore& s) { return s.perspective("a2", kSquare, QRectF(20, 0, 10, 10), kTrapezoid); },
                 "Perspective",
                 [](const DocumentStore& s) {
                     const Layer& l = *s.page()->layer("a2");
                     EXPECT_EQ(l.kind, LayerKind::path);
                     EXPECT_TRUE(l.closed);
                     EXPECT_NEAR(l.frame.width(), 10, 1e-6);
                     EXPECT_NEAR(l.frame.x(), 20, 1e-6);
                     // The bounds match the square's, so comparing the outline itself is what
                     // proves that the corners were moved.
                     EXPECT_NE(l.path, kSquare);
                 }},
        EditCase{"perspectiveTurnsGroupIntoPath", {},
                 [](DocumentStore& s) { return s.perspective("g", kSquare, QRectF(0, 50, 10, 10), kTrapezoid); },
                 "Perspective",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("g")->kind, LayerKind::path);
                     // The outline passed in replaces the whole group, and its children leave the
                     // page with it.
                     EXPECT_FALSE(s.page()->contains("g1"));
                 }},
        EditCase{"perspectiveKeepsOpenPathOpen", {},
                 [](DocumentStore& s) {
                     // Two points without a close. Together with the closed result for a2 above,
                     // this shows that perspective doesn't simply mark its result as closed.
                     PathData line;
                     line.moveTo({0, 0});
                     line.lineTo({20, 10});
                     return s.perspective("open1", line, QRectF(0, 140, 20, 10), kTrapezoid);
                 },
                 "Perspective", [](const DocumentStore& s) { EXPECT_FALSE(s.page()->layer("open1")->closed); }},
        EditCase{"perspectiveLeavesImage", {},
                 [](DocumentStore& s) { return s.perspective("img", kSquare, QRectF(0, 0, 10, 10), kTrapezoid); },
                 "Perspective", [](const DocumentStore& s) { EXPECT_EQ(s.page()->layer("img")->kind, LayerKind::image); }},
        EditCase{"removeSkewOfSelection", {"skewed", "a1", "a2"}, [](DocumentStore& s) { return s.unskew(); },
                 "Remove Skew",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("skewed")->skewX, 0);
                     EXPECT_EQ(s.page()->layer("skewed")->skewY, 0);
                 }},
        EditCase{"removeSkewNothingSelected", {}, [](DocumentStore& s) { return s.unskew(); }, ""},
        EditCase{"flattenDistort", {"warped"}, [](DocumentStore& s) { return s.flattenDistort(); }, "Flatten Distort",
                 [](const DocumentStore& s) { EXPECT_FALSE(s.page()->layer("warped")->imageEdits->warp.has_value()); }}),
    caseName);

TEST_F(EditTest, SkewDragIsOneStepUntilReleased)
{
    for (double x : {5.0, 10.0, 20.0, 30.0}) {
        // Each call gives the full angle, not an increment. Without a break between them the four
        // calls merge, leaving 30 as the end of a single step.
        store.skew(kA1, x, 0);
    }
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    store.endCoalescing(); // the canvas releases the handle
    store.skew(kA1, 40, 0);
    EXPECT_EQ(store.undoManager().undoCount(), 2);
    store.undo();
    // The first undo goes back to where the merged drag ended, and the next one skips 20, 10 and 5
    // and returns to the unskewed layer.
    EXPECT_EQ(layer(kA1).skewX, 30);
    store.undo();
    EXPECT_EQ(layer(kA1).skewX, 0);
}

TEST_F(EditTest, GesturesKeepWhatTheyChangeInTheirUndoStepNotTheLayersBefore)
{
    // A layer as it was lives while something holds it. The undo step of a move, nudge, resize
    // or rotation that changed no container keeps only what it changed (frames; a rotation's
    // angles; a resize's outlines), so a gesture of thousands of layers adds no copy of each
    // to the undo history; a move across containers keeps the page before. Undo and redo
    // restore either exactly.
    struct Case {
        const char* what;
        QString id;
        std::function<bool(DocumentStore&)> gesture;
        // Whether the layer object from before the gesture must still be alive afterwards.
        bool kept;
    };
    const Case cases[] = {
        {"a move within its container", "a1", [](DocumentStore& s) { return drag(s, kA1, {5, 7}); }, false},
        {"a move onto an artboard", "a1", [](DocumentStore& s) { return drag(s, kA1, {120, 20}); }, true},
        {"a nudge", "a1", [](DocumentStore& s) { return s.nudge(1, 2); }, false},
        {"a resize", "a1", [](DocumentStore& s) { return resize(s, {2, 3}, {0, 0}); }, false},
        {"a mirroring resize", "a1", [](DocumentStore& s) { return resize(s, {-1, 2}, {5, 0}); }, false},
        // Its children are scaled with it, and are kept as they were, with the ids they had.
        {"a resize of a group", "g", [](DocumentStore& s) { return resize(s, {2, 3}, {0, 0}); }, false},
        {"a mirroring resize of a group", "g", [](DocumentStore& s) { return resize(s, {-1, 2}, {5, 0}); }, false},
        {"a rotation", "a1", [](DocumentStore& s) { return rotate(s, 30, {5, 5}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run by hand for each case, as the framework calls it once for the whole test and the
        // loop needs a new start every time.
        SetUp();
        const Signature before = store.page()->contentSignature();
        // A weak pointer, so that the test itself doesn't keep the old layer alive. A shared
        // pointer held here would make the check below see a living layer after every gesture.
        std::weak_ptr<const Layer> was = store.page()->layers().iteratorAt(store.page()->layers().indexOf(c.id)).shared();
        store.setSelection({c.id});
        ASSERT_TRUE(c.gesture(store));
        // Must come before the undo, while the old layer can be held by little else than the
        // history of the step just made.
        EXPECT_EQ(!was.expired(), c.kept);
        const Signature after = store.page()->contentSignature();
        store.undo();
        EXPECT_TRUE(store.page()->contentSignature() == before);
        // Both a1 and g start directly on the page, so undoing the move onto the artboard must
        // also take the layer out of it again.
        EXPECT_EQ(store.page()->parent(c.id), std::nullopt);
        store.redo();
        EXPECT_TRUE(store.page()->contentSignature() == after);
        // A second undo shows that redo left a step that can be undone again, which one round trip
        // wouldn't show.
        store.undo();
        EXPECT_TRUE(store.page()->contentSignature() == before);
    }
}

// Thousands of layers of every kind a resize changes (outlines, text, pictures with erasures,
// groups and groups within groups, masks), resized and mirrored at once: undo gives back the
// page before, redo the page after, and undo again the page before, exactly.
TEST(ResizeMany, UndoRedoUndoRestoresEveryKindOfLayerExactly)
{
    std::vector<Layer> top;
    // The remainder by 6 picks the kind, giving 400 top-level layers of each.
    for (int i = 0; i < 2400; ++i) {
        const QString id = QStringLiteral("l%1").arg(i);
        // Sixty columns, 14 apart; the integer division picks the row. Layer 125 lands at column
        // 5, row 2, that is (70, 28).
        const double x = (i % 60) * 14, y = (i / 60) * 14;
        switch (i % 6) {
        case 0:
            top.push_back(rectLayer(id, x, y, 10, 8));
            break;
        case 1: {
            Layer t = rectLayer(id, x, y, 12, 6);
            t.kind = LayerKind::text;
            // rectLayer supplied an outline, which is emptied so that this layer has its text and
            // no path.
            t.path = PathData();
            t.text.edit().text = id;
            top.push_back(t);
            break;
        }
        case 2: {
            Layer img = imageLayer(id, x, y);
            img.imageEdits.edit().erasures.push_back(EraseStroke::brush({{5, 5}, {20, 30}}, 4, 0.5));
            top.push_back(img);
            break;
        }
        case 3: {
            // The suffixes keep the ids unique within the page. The "r" layer lies two groups
            // deep, which is where its width is checked later.
            Layer inner = groupLayer(id + "in", {rectLayer(id + "r", 1, 1, 4, 3)});
            inner.frame = QRectF(2, 0, 6, 6);
            Layer outer = groupLayer(id, {inner, rectLayer(id + "s", 0, 2, 3, 3)});
            outer.frame = QRectF(x, y, 10, 10);
            top.push_back(outer);
            break;
        }
        case 4: {
            // The ellipse replaces the rectangle's outline, so the mask has curves to scale. The
            // content beside it reaches 2 + 9 = 11, which the group's frame matches.
            Layer mask = rectLayer(id + "m", 0, 0, 8, 8);
            mask.isMask = true;
            mask.path = PathData::ellipse(QRectF(0, 0, 8, 8));
            Layer g = groupLayer(id, {mask, rectLayer(id + "c", 2, 2, 9, 9)});
            g.frame = QRectF(x, y, 11, 11);
            top.push_back(g);
            break;
        }
        default: {
            // Already turned and mirrored before the resize, so a negative factor has to combine
            // with both and undo has to restore them.
            Layer turned = rectLayer(id, x, y, 9, 5);
            turned.rotation = 30;
            turned.flippedH = true;
            top.push_back(turned);
        }
        }
    }
    Page page(QStringLiteral("Many"));
    page.setLayers(LayerList(top));
    DocumentStore store;
    store.adopt(Document({page}), {});
    // One plain enlargement, one that mirrors across and one that mirrors down. Each pass ends
    // with an undo, so the next factor starts from the same page.
    for (const QSizeF scale : {QSizeF(2, 3), QSizeF(-1.5, 0.5), QSizeF(0.5, -2)}) {
        SCOPED_TRACE(scale.width());
        store.selectAll();
        const Signature before = store.page()->contentSignature();
        ASSERT_TRUE(resize(store, scale, {100, 40}));
        const Signature after = store.page()->contentSignature();
        // Without this, a resize that changed nothing would pass the comparisons below.
        ASSERT_FALSE(after == before);
        // The width is 4 before the resize, so it becomes 8, 6 and 2 in turn. The absolute value
        // is needed because a mirrored layer keeps a positive width.
        EXPECT_NEAR(store.page()->layer("l9r")->frame.width(), 4 * std::abs(scale.width()), 1e-9); // inside two groups
        store.undo();
        EXPECT_TRUE(store.page()->contentSignature() == before);
        store.redo();
        EXPECT_TRUE(store.page()->contentSignature() == after);
        store.undo();
        EXPECT_TRUE(store.page()->contentSignature() == before);
    }
}

TEST_F(EditTest, DragEndedOnAnotherPageChangesNothing)
{
    store.beginDrag(kA1);
    store.setPageIndex(1);
    EXPECT_FALSE(store.endDrag({5, 5}));
    // The recorded start must be gone even though the drag was refused, or a later endDrag could
    // apply it to layers of another page.
    EXPECT_FALSE(store.windowState().dragStart.has_value());
    // Back to the page where the drag began, to read a1 there and see that it didn't move.
    store.setPageIndex(0);
    EXPECT_EQ(layer(kA1).frame.topLeft(), QPointF(0, 0));
    EXPECT_FALSE(store.canUndo());
}

TEST_F(EditTest, GestureStateIsClearedByEveryEnd)
{
    store.setSelection({kA1});
    store.beginResize();
    store.beginRotate();
    // A scale of 1 and an angle of 0 commit nothing, and yet each end call has to clear its own
    // record. Otherwise a later end without a begin would find stale frames and act on them.
    EXPECT_FALSE(store.endResize({1, 1}, {}));
    EXPECT_FALSE(store.endRotate(0, {}));
    EXPECT_TRUE(store.windowState().resizeStart.isEmpty());
    EXPECT_TRUE(store.windowState().rotateStart.angles.isEmpty());
    EXPECT_TRUE(store.windowState().rotateStart.frames.isEmpty());
}

TEST(InParentSpace, UndoesTheAncestorsTurnButNotTheirPlace)
{
    const Page page = editPage();
    const QPointF top = DocumentStore::inParentSpace({10, 0}, QStringLiteral("a1"), page);
    EXPECT_EQ(top, QPointF(10, 0));
    // An offset has a direction but no place, so the group's turn applies to it and its position
    // doesn't. Inside a group turned 90° clockwise, (10, 0) on the page becomes (0, -10). The
    // comparison allows a tolerance because the sine and cosine of the turn aren't exact.
    const QPointF inner = DocumentStore::inParentSpace({10, 0}, QStringLiteral("r1"), page);
    EXPECT_NEAR(inner.x(), 0, 1e-9);
    EXPECT_NEAR(inner.y(), -10, 1e-9);
}

} // namespace
