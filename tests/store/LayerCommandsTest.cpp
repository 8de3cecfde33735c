/*
 * Checks that deleting, erasing and adding layers on a DocumentStore each leave the right page,
 * selection and undo step. Small edits are rows of a table, run one by one through runEditCase;
 * longer stories, such as switching or shifting pages between an edit and its undo, are tests of
 * their own. Those mostly follow one path: select, edit, undo, redo, with the page's content
 * signature compared before and after. Delete has two meanings here, removing layers or erasing
 * pixels of a picture, and many rows exist to pin down which one applies.
 */
#include "EditCases.h"

#include <algorithm>

using namespace ql;
using namespace ql::test;

namespace {

// Makes img the pixel layer with the given box and shape, then calls the same deleteSelection that
// removes layers. Callers select a1 as well, so a1 surviving shows that the pixel box was taken
// before the layers.
bool boxDelete(DocumentStore& s, QRectF box, DocumentStore::PixelPick pick = DocumentStore::PixelPick::box)
{
    s.setPixelPick(pick);
    s.setPixelSelectID(QStringLiteral("img"));
    s.windowState().pixelSelectRect = box;
    return s.deleteSelection();
}

// TEST_P needs a fixture class, and its name is the suite name that ties the test to the table
// below.
class AddAndDelete : public EditTableTest {};

TEST_P(AddAndDelete, CommitsOneStepThatUndoesExactly)
{
    runEditCase(store, GetParam());
}

// A row gives its name, the ids selected first, the edit, the expected step name and, where
// needed, a check of the result. An empty step name goes with an edit that must change nothing.
// caseName turns rows into test names, which GoogleTest requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Layers, AddAndDelete,
    ::testing::Values(
        EditCase{"deleteOne", {"a1"}, [](DocumentStore& s) { return s.deleteSelection(); }, "Delete a1",
                 [](const DocumentStore& s) {
                     EXPECT_FALSE(s.page()->contains("a1"));
                     EXPECT_TRUE(s.selection().isEmpty());
                 }},
        EditCase{"deleteThree", {"a1", "a3", "b1"}, [](DocumentStore& s) { return s.deleteSelection(); },
                 "Delete 3 Layers",
                 [](const DocumentStore& s) {
                     EXPECT_FALSE(s.page()->contains("a3"));
                     EXPECT_FALSE(s.page()->contains("b1"));
                 }},
        EditCase{"deleteLockedAndHidden", {"locked1", "hidden1"}, [](DocumentStore& s) { return s.deleteSelection(); },
                 "Delete 2 Layers",
                 [](const DocumentStore& s) {
                     // Being locked or hidden does not protect a layer from Delete, and both count
                     // towards the 2 in the step name.
                     EXPECT_FALSE(s.page()->contains("locked1"));
                     EXPECT_FALSE(s.page()->contains("hidden1"));
                 }},
        EditCase{"deleteStaleIds", {"gone", "nowhere"}, [](DocumentStore& s) { return s.deleteSelection(); }, "",
                 [](const DocumentStore& s) { EXPECT_EQ(s.selection().size(), 2); }},
        EditCase{"deleteNothingSelected", {}, [](DocumentStore& s) { return s.deleteSelection(); }, ""},
        // While a picture owns the pixel selection, Delete never falls through to its layers.
        EditCase{"thinPixelBoxDeletesNothing", {"a1"}, [](DocumentStore& s) { return boxDelete(s, {0, 0, 1, 50}); }, "",
                 [](const DocumentStore& s) {
                     // This box is 1 wide and 50 high, and one thin side is enough to refuse it;
                     // the 2 by 2 box of pixelBoxErases is accepted.
                     EXPECT_TRUE(s.page()->layer("img")->imageEdits->erasures.empty());
                     EXPECT_TRUE(s.page()->contains("a1"));
                 }},
        EditCase{"noPixelBoxDeletesNothing", {"img"},
                 [](DocumentStore& s) {
                     // Here img is both the selected layer and the pixel layer, but no box is set.
                     // Delete must do nothing rather than remove the whole picture.
                     s.setPixelSelectID(QStringLiteral("img"));
                     return s.deleteSelection();
                 },
                 "", [](const DocumentStore& s) { EXPECT_TRUE(s.page()->contains("img")); }},
        // The canvas's own erasures drop the store's box, so a later Delete cannot erase it again.
        EditCase{"canvasBoxErasureDropsTheBox", {"img"},
                 [](DocumentStore& s) {
                     s.setPixelSelectID(QStringLiteral("img"));
                     s.windowState().pixelSelectRect = QRectF(1, 1, 5, 5);
                     // The second half runs only if the erasure succeeded, and then requires
                     // Delete to find nothing to do. With the box still set it would erase the
                     // same area twice; by falling through to the layers it would remove img,
                     // which is selected.
                     return s.eraseRect(QStringLiteral("img"), QRectF(1, 1, 5, 5)) && !s.deleteSelection();
                 },
                 "Erase Area",
                 [](const DocumentStore& s) {
                     EXPECT_EQ(s.page()->layer("img")->imageEdits->erasures.size(), 1u);
                     EXPECT_FALSE(s.windowState().pixelSelectRect.has_value());
                     EXPECT_TRUE(s.page()->contains("img"));
                 }},
        EditCase{"canvasOvalErasure", {}, [](DocumentStore& s) { return s.eraseOval(QStringLiteral("img"), QRectF(0, 0, 20, 10)); },
                 "Erase Oval",
                 [](const DocumentStore& s) {
                     ASSERT_EQ(s.page()->layer("img")->imageEdits->erasures.size(), 1u);
                     EXPECT_EQ(s.page()->layer("img")->imageEdits->erasures[0].points.size(), 72u);
                 }},
        EditCase{"colourRegionErasure", {},
                 [](DocumentStore& s) { return s.erasePolygon(QStringLiteral("img"), {{0, 0}, {5, 0}, {5, 5}}); }, "Erase Colour",
                 [](const DocumentStore& s) {
                     ASSERT_EQ(s.page()->layer("img")->imageEdits->erasures.size(), 1u);
                     EXPECT_EQ(s.status(), "Erased that color");
                 }},
        EditCase{"tooSmallCanvasErasuresDoNothing", {},
                 [](DocumentStore& s) {
                     // The chain moves on only while each call returns false, so all three get
                     // tried and one success makes the edit return true. The rectangle is 1 wide,
                     // the oval 1 high, and the polygon has two points, which enclose no area.
                     return s.eraseRect(QStringLiteral("img"), QRectF(0, 0, 1, 50)) || s.eraseOval(QStringLiteral("img"), QRectF(0, 0, 50, 1))
                         || s.erasePolygon(QStringLiteral("img"), {{0, 0}, {5, 5}});
                 },
                 ""},
        EditCase{"pixelBoxOfAGoneLayerDeletesLayers", {"a1"},
                 [](DocumentStore& s) {
                     // A pixel layer that is not on the page has no claim on Delete, even with a
                     // 10 by 10 box set, so the selected a1 is deleted as usual.
                     s.setPixelSelectID(QStringLiteral("gone"));
                     s.windowState().pixelSelectRect = QRectF(0, 0, 10, 10);
                     return s.deleteSelection();
                 },
                 "Delete a1"},
        EditCase{"pixelBoxErases", {"a1"}, [](DocumentStore& s) { return boxDelete(s, {1, 1, 2, 2}); }, "Erase Area",
                 [](const DocumentStore& s) {
                     EXPECT_TRUE(s.page()->contains("a1"));
                     ASSERT_EQ(s.page()->layer("img")->imageEdits->erasures.size(), 1u);
                     EXPECT_EQ(s.page()->layer("img")->imageEdits->erasures[0], EraseStroke(QRectF(1, 1, 2, 2)));
                     // The box is used up but img stays the pixel layer. That is the state of
                     // noPixelBoxDeletesNothing, so pressing Delete again does not go on to remove
                     // a1.
                     EXPECT_FALSE(s.windowState().pixelSelectRect.has_value());
                     EXPECT_EQ(s.pixelSelectID(), std::optional<QString>("img"));
                 }},
        EditCase{"pixelOvalErases", {"a1"},
                 [](DocumentStore& s) { return boxDelete(s, {0, 0, 20, 10}, DocumentStore::PixelPick::oval); },
                 "Erase Oval",
                 [](const DocumentStore& s) {
                     // Stops the check here if there is no erasure, since the next line takes a
                     // reference to the first one.
                     ASSERT_EQ(s.page()->layer("img")->imageEdits->erasures.size(), 1u);
                     const EraseStroke& e = s.page()->layer("img")->imageEdits->erasures[0];
                     EXPECT_EQ(e.shape, EraseStroke::Shape::polygon);
                     ASSERT_EQ(e.points.size(), 72u);
                     // The box is 20 by 10 at the origin, so its centre is (10, 5) and the oval's
                     // rightmost point is (10 + 10, 5) = (20, 5). The outline starts there.
                     EXPECT_NEAR(e.points[0].x(), 20, 1e-9);
                     EXPECT_NEAR(e.points[0].y(), 5, 1e-9);
                 }},
        EditCase{"addLayer", {"a1"},
                 [](DocumentStore& s) { return s.addLayer(rectLayer("new", 500, 500), QStringLiteral("Draw Path")); },
                 "Draw Path",
                 [](const DocumentStore& s) {
                     // At 500, 500 the layer is clear of the artboard, so it stays at the top
                     // level and goes last; indices start at 0, hence size - 1. The next row adds
                     // one at 150, 50, which joins the board instead.
                     EXPECT_EQ(s.page()->indexInParent("new"), s.page()->layers().size() - 1);
                     EXPECT_EQ(s.selection(), QSet<QString>{"new"});
                 }},
        EditCase{"addedLayerOnArtboardJoinsIt", {},
                 [](DocumentStore& s) { return s.addLayer(rectLayer("new", 150, 50), QStringLiteral("Place Image")); },
                 "Place Image",
                 [](const DocumentStore& s) { EXPECT_EQ(s.page()->parent("new"), std::optional<QString>("board")); }},
        EditCase{"addLayerWithTakenIdGetsNewIds", {},
                 [](DocumentStore& s) { return s.addLayer(rectLayer("a1", 500, 500), QStringLiteral("Paste SVG")); },
                 "Paste SVG",
                 [](const DocumentStore& s) {
                     // One layer more than the starting page, while a1 is still the one at (0, 0):
                     // the added layer took the new id and the existing one kept its own.
                     EXPECT_EQ(s.page()->layers().size(), editPage().layers().size() + 1);
                     EXPECT_EQ(s.page()->layer("a1")->frame.topLeft(), QPointF(0, 0));
                 }}),
    caseName);

TEST_F(EditTest, DeletingAGroupWithItsChildRestoresTheTreeInEitherOrder)
{
    const Signature before = store.page()->contentSignature();
    store.setSelection({"g", "g1"});
    ASSERT_TRUE(store.deleteSelection());
    const QString name = store.undoManager().undoActionName();
    // A QSet has no fixed order, so g1 may be taken out on its own before g, giving two layers, or
    // go along inside g, giving one. Both are right, and for the same reason only g is sure to be
    // selected after the undo.
    EXPECT_TRUE(name == "Delete g" || name == "Delete 2 Layers") << name.toStdString();
    store.undo();
    EXPECT_TRUE(store.page()->contentSignature() == before);
    EXPECT_TRUE(store.selection().contains("g"));
    store.redo();
    EXPECT_FALSE(store.page()->contains("g"));
    EXPECT_FALSE(store.page()->contains("g1"));
}

// Groups of a rectangle and a nested group, each followed by a loose rectangle, and an artboard
// holding one: the page drawn without the layers in `without`.
Page groupsPage(int groups, const QSet<QString>& without = {})
{
    // Leaving out a group leaves out all it holds, because its children were built into it before
    // the test of its id. Without g1, for example, g1a, g1n and g1n0 vanish too, whether or not
    // they are named.
    auto kept = [&](std::vector<Layer>& into, Layer l) {
        if (!without.contains(l.id))
            into.push_back(std::move(l));
    };
    std::vector<Layer> top, board;
    for (int i = 0; i < groups; ++i) {
        // For i = 2 this makes g2, holding g2a and the nested g2n with g2n0 inside, and then the
        // loose t2. Each round adds two top-level layers, so in the full page g2 and t2 sit at 4
        // and 5 and the board comes last.
        const QString g = QStringLiteral("g%1").arg(i);
        std::vector<Layer> kids, nested;
        kept(nested, rectLayer(g + "n0", i, 0));
        kept(kids, rectLayer(g + "a", i, 10));
        kept(kids, groupLayer(g + "n", nested));
        kept(top, groupLayer(g, kids));
        kept(top, rectLayer(QStringLiteral("t%1").arg(i), i, 50));
    }
    kept(board, rectLayer("b0", 10, 10));
    Layer artboard = groupLayer("board", board);
    artboard.isArtboard = true;
    artboard.frame = QRectF(0, 300, 200, 200);
    kept(top, artboard);
    Page p(QStringLiteral("Groups"));
    p.setLayers(LayerList(std::move(top)));
    return p;
}

// A delete of hundreds of layers, some inside others also deleted, leaves the page drawn without
// them; its undo puts every one back where it was and selects those it put back, its redo
// deletes them again.
TEST(DeleteMany, UndoAndRedoRestoreExactly)
{
    constexpr int kGroups = 300;
    // Odd groups are selected whole together with layers inside them, even groups only by their
    // nested group and its rectangle. That is 150 × 4 + 150 × 3 + 2 = 1052 ids, many of them
    // inside another selected one.
    QSet<QString> selected{"b0", "board"};
    for (int i = 0; i < kGroups; ++i) {
        selected << QStringLiteral("g%1n0").arg(i) << QStringLiteral("t%1").arg(i);
        if (i % 2)
            selected << QStringLiteral("g%1").arg(i) << QStringLiteral("g%1a").arg(i);
        else
            selected << QStringLiteral("g%1n").arg(i);
    }
    // The expected result is built directly and not by the store. What is left is the 150 even
    // groups, each with only its own rectangle, such as g0 with g0a.
    const Page without = groupsPage(kGroups, selected);
    DocumentStore store;
    store.adopt(Document({groupsPage(kGroups)}), {});
    const Signature before = store.page()->contentSignature();
    store.setSelection(selected);
    ASSERT_TRUE(store.deleteSelection());
    EXPECT_EQ(store.page()->contentSignature(), without.contentSignature());
    EXPECT_TRUE(store.selection().isEmpty());
    store.undo();
    EXPECT_EQ(store.page()->contentSignature(), before);
    // Put back are the selected layers with no selected container, and those inside one that
    // were taken out before it.
    const QSet<QString> restored = store.selection();
    EXPECT_TRUE(selected.contains(restored));
    for (const QString& id : selected) {
        const QStringList containers = store.page()->ancestors(id);
        // t0 has no container and must be selected again. g1a lies in the selected g1, so whether
        // it comes back by itself depends on the order of removal, and it is not checked.
        if (std::none_of(containers.begin(), containers.end(), [&](const QString& c) { return selected.contains(c); })) {
            EXPECT_TRUE(restored.contains(id)) << id.toStdString();
        }
    }
    store.redo();
    EXPECT_EQ(store.page()->contentSignature(), without.contentSignature());
    store.undo();
    EXPECT_EQ(store.page()->contentSignature(), before);
    EXPECT_EQ(store.selection(), restored);
}

// Those told of the page a Delete leaves find nothing selected that it lacks (looking the
// deleted layers up on it would index a large page anew, as the toolbar does for one).
TEST_F(EditTest, DeleteLeavesNothingSelectedWhenThePageChanges)
{
    store.setSelection({"a1", "g1"});
    std::vector<QSet<QString>> seen;
    // Records the selection at the moment of the signal. Reading it after deleteSelection returns
    // could not tell whether it was cleared before or after the page change was announced.
    QObject::connect(&store, &DocumentStore::pageChanged, [&] { seen.push_back(store.selection()); });
    ASSERT_TRUE(store.deleteSelection());
    // Checked before the undo, whose own page change could add another entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.front().isEmpty());
    store.undo();
    EXPECT_EQ(store.selection(), (QSet<QString>{"a1", "g1"}));
}

// The recorded indices belong to the full list, so the order of putting back matters: rg put back
// first at 5 could be pushed to 7 when a1 and a3 go in before it.
TEST_F(EditTest, UndoOfDeleteRestoresSiblingsAtTheirIndices)
{
    const Signature before = store.page()->contentSignature();
    store.setSelection({"a1", "a3", "rg"}); // indices 1, 3 and 5 of the top level
    ASSERT_TRUE(store.deleteSelection());
    store.undo();
    EXPECT_TRUE(store.page()->contentSignature() == before);
    EXPECT_EQ(store.selection(), (QSet<QString>{"a1", "a3", "rg"}));
    EXPECT_EQ(store.page()->indexInParent("a1"), 1);
    EXPECT_EQ(store.page()->indexInParent("a3"), 3);
    EXPECT_EQ(store.page()->indexInParent("rg"), 5);
}

// Redo repeats the recorded deletion: never the selection of the moment, never a pixel box.
TEST_F(EditTest, RedoOfDeleteRemovesTheRecordedLayersOnly)
{
    store.setSelection({"a1"});
    ASSERT_TRUE(store.deleteSelection());
    store.undo();
    // The new selection and the box are there to mislead: a redo that simply called
    // deleteSelection again would erase the box from img, or delete a2, instead of removing a1.
    store.setSelection({"a2"});
    store.setPixelSelectID(QStringLiteral("img"));
    store.windowState().pixelSelectRect = QRectF(0, 0, 10, 10);
    store.redo();
    EXPECT_FALSE(store.page()->contains("a1"));
    EXPECT_TRUE(store.page()->contains("a2"));
    EXPECT_TRUE(layer("img").imageEdits->erasures.empty());
    EXPECT_EQ(store.selection(), QSet<QString>{"a2"});
    EXPECT_EQ(store.undoManager().undoActionName(), "Delete a1");
    store.undo();
    EXPECT_TRUE(store.page()->contains("a1"));
}

TEST_F(EditTest, RedoOfDeleteActsOnTheRecordedPage)
{
    store.setSelection({"a1"});
    ASSERT_TRUE(store.deleteSelection());
    store.undo();
    // Redo has to return to the first page by itself before deleting; o1 on the second page must
    // stay.
    store.setPageIndex(1);
    store.redo();
    EXPECT_EQ(store.pageIndex(), 0);
    EXPECT_FALSE(store.page()->contains("a1"));
    EXPECT_TRUE(store.source()->page(1)->contains("o1"));
}

TEST_F(EditTest, UndoOfAddOnAnotherPageSwitchesBackAndRedoReinserts)
{
    store.setPageIndex(1);
    ASSERT_TRUE(store.addLayer(rectLayer("new", 0, 0), QStringLiteral("Draw Path")));
    store.setPageIndex(0);
    store.undo();
    EXPECT_EQ(store.pageIndex(), 1);
    EXPECT_FALSE(store.page()->contains("new"));
    store.setPageIndex(0);
    store.redo();
    EXPECT_EQ(store.pageIndex(), 1);
    // The page already holds o1 at index 0, so the layer goes back to index 1, where it was first
    // added.
    EXPECT_EQ(store.page()->indexInParent("new"), 1);
    EXPECT_EQ(store.selection(), QSet<QString>{"new"});
    EXPECT_EQ(store.undoManager().undoActionName(), "Draw Path");
}

// A page inserted in front (Add Page registers no step) shifts the numbers; the steps still
// find their own page.
TEST_F(EditTest, StepsFollowTheirPageWhenPagesShift)
{
    store.setPageIndex(1);
    ASSERT_TRUE(store.addLayer(rectLayer("new", 0, 0), QStringLiteral("Draw Path")));
    store.setSelection({"o1"});
    ASSERT_TRUE(store.deleteSelection());
    Page front(QStringLiteral("Front"));
    // These layers carry the same ids as those in the recorded steps, so a step that went to the
    // wrong page would find something to change there.
    front.setLayers(LayerList{rectLayer("new"), rectLayer("o1")});
    store.source()->insert(front, 0);
    // The page went straight into the source document, so its key has to be inserted at the same
    // index for keys and pages to stay matched.
    store.insertPageKey(0);
    store.setPageIndex(0);
    store.undo(); // puts o1 back on "Other", now the third page
    store.undo(); // removes "new" from "Other"
    // "Other" was page 1 and has moved up by one; the undo switches to it from page 0.
    EXPECT_EQ(store.pageIndex(), 2);
    EXPECT_EQ(store.page()->name, "Other");
    EXPECT_TRUE(store.page()->contains("o1"));
    EXPECT_FALSE(store.page()->contains("new"));
    const Page untouched = *store.source()->page(0);
    EXPECT_TRUE(untouched.contains("new"));
    EXPECT_TRUE(untouched.contains("o1"));
}

TEST_F(EditTest, UndoOfAddOnAMissingPageDoesNothing)
{
    ASSERT_TRUE(store.addLayer(rectLayer("new", 0, 0), QStringLiteral("Draw Path")));
    store.source()->remove(0);
    // The key goes with its page; left behind, it would stand for "Other", which has moved to
    // index 0.
    store.session().removePageKey(0);
    store.setPageIndex(0);
    // Taken after the removal, from the page that is now current, as this is the one a misdirected
    // undo would change.
    const Signature before = store.page()->contentSignature();
    store.undo();
    EXPECT_TRUE(store.page()->contentSignature() == before);
    // The undo found no page to act on, so there is nothing for a redo to repeat.
    EXPECT_FALSE(store.canRedo());
}

} // namespace
