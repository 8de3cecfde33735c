#include "StoreFixture.h"

#include <QSignalSpy>

using namespace ql;
using namespace ql::test;

namespace {

struct CoalesceCase {
    const char* name;
    // Red values of a fill drag; -1 marks a selection change, -2 an Align page step.
    std::vector<double> script;
    int expectedSteps;
};

void PrintTo(const CoalesceCase& c, std::ostream* os)
{
    *os << c.name;
}

class CoalescingTest : public StoreTest, public ::testing::WithParamInterface<CoalesceCase> {};

TEST_P(CoalescingTest, MergesDragsIntoStepsAndUndoesThemOneByOne)
{
    const CoalesceCase& c = GetParam();
    for (double v : c.script) {
        if (v == -1) {
            store.setSelection({QStringLiteral("a2")});
        } else if (v == -2) {
            ASSERT_TRUE(store.mutatePage(QStringLiteral("Align Left"), [](Page& p) {
                p.updateLayer(QStringLiteral("a2"), [](Layer& l) { l.frame.moveLeft(0); });
            }));
        } else {
            setFill(store, QStringLiteral("a1"), v);
        }
        endPass();
    }
    EXPECT_EQ(store.undoManager().undoCount(), c.expectedSteps);
    for (int i = 0; i < c.expectedSteps; ++i)
        store.undo();
    EXPECT_FALSE(store.canUndo());
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{1, 0, 0, 1}));
    EXPECT_EQ(store.page()->layer(QStringLiteral("a2"))->frame.x(), 20);
}

INSTANTIATE_TEST_SUITE_P(
    Undo, CoalescingTest,
    ::testing::Values(CoalesceCase{"fiveChangesOneStep", {0.1, 0.2, 0.3, 0.4, 0.5}, 1},
                      CoalesceCase{"selectionChangeSplits", {0.1, 0.2, -1, 0.3, 0.4, 0.5}, 2},
                      // A step registered between two drags ends the merge: the later drag
                      // never folds into the step below Align.
                      CoalesceCase{"otherStepEndsMerge", {0.1, 0.2, -2, 0.3, 0.4}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, UndoOfCoalescedRunRestoresFirstAndRedoRestoresLast)
{
    for (double v : {0.1, 0.2, 0.3, 0.4, 0.5}) {
        setFill(store, QStringLiteral("a1"), v);
        endPass();
    }
    store.undo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{1, 0, 0, 1}));
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("a1")});
    store.redo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{0.5, 0, 0, 1}));
}

TEST_F(StoreTest, EditAfterUndoWithSameKeyStartsANewStepThatRedoKeeps)
{
    setFill(store, QStringLiteral("a1"), 0.1);
    endPass();
    setFill(store, QStringLiteral("a1"), 0.2);
    endPass();
    store.undo();
    EXPECT_FALSE(store.canUndo());
    setFill(store, QStringLiteral("a1"), 0.7);
    endPass();
    EXPECT_TRUE(store.canUndo());
    EXPECT_FALSE(store.canRedo());
    store.undo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{1, 0, 0, 1}));
    store.redo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{0.7, 0, 0, 1}));
}

TEST_F(StoreTest, EditOfAbsentIdsLeavesNoTrace)
{
    const int revision = store.revision();
    const QString status = store.status();
    EXPECT_FALSE(store.edit({QStringLiteral("b1"), QStringLiteral("nope")}, QStringLiteral("X"), std::nullopt,
                            [](Layer& l) { l.opacity = 0.5; }));
    EXPECT_EQ(store.revision(), revision);
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(store.canUndo());
    EXPECT_EQ(store.status(), status);
}

TEST_F(StoreTest, EditThatChangesNothingStillRegistersAndDirties)
{
    EXPECT_TRUE(store.edit({QStringLiteral("a1")}, QStringLiteral("Touch"), std::nullopt, [](Layer&) {}));
    EXPECT_TRUE(store.isDirty());
    EXPECT_TRUE(store.canUndo()); // right after the registration, before the pass ends
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Touch"));
}

TEST_F(StoreTest, PageTransactionThatChangesNothingRegistersNothing)
{
    EXPECT_FALSE(store.mutatePage(QStringLiteral("Nothing"), [](Page& p) {
        p.updateLayer(QStringLiteral("a1"), [](Layer&) {});
    }));
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(store.canUndo());
}

TEST_F(StoreTest, UndoOfEditOnAnotherPageSwitchesThereAndSelects)
{
    store.setPageIndex(1);
    store.edit({QStringLiteral("b1")}, QStringLiteral("Hide"), std::nullopt, [](Layer& l) { l.visible = false; });
    endPass();
    store.setPageIndex(0);
    store.setSelection({QStringLiteral("a1")});
    store.undo();
    EXPECT_EQ(store.pageIndex(), 1);
    EXPECT_TRUE(store.page()->layer(QStringLiteral("b1"))->visible);
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("b1")});
}

TEST_F(StoreTest, UndoOfPageTransactionKeepsSelectionOfLayersStillThere)
{
    store.mutatePage(QStringLiteral("Delete"), [](Page& p) { p.removeLayer(QStringLiteral("a2")); });
    endPass();
    store.setSelection({QStringLiteral("a1"), QStringLiteral("gone")});
    store.undo();
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a2")));
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("a1")});
    store.setSelection({QStringLiteral("a1"), QStringLiteral("a2")});
    store.redo();
    EXPECT_FALSE(store.page()->contains(QStringLiteral("a2")));
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("a1")});
}

// After every undo, redo and commit the selection names only layers of the shown page: a
// stale id shows as a nameless selection and makes the next command act on nothing.
struct SelectionCase {
    const char* name;
    std::function<void(DocumentStore&)> script;
    QSet<QString> expected;
};

void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectionAfterStepTest : public StoreTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionAfterStepTest, SelectionHoldsOnlyLayersOfTheShownPage)
{
    GetParam().script(store);
    for (const QString& id : store.selection())
        EXPECT_TRUE(store.page()->contains(id)) << qPrintable(id);
    EXPECT_EQ(store.selection(), GetParam().expected);
}

const QString a1 = QStringLiteral("a1"), a2 = QStringLiteral("a2");

INSTANTIATE_TEST_SUITE_P(
    Undo, SelectionAfterStepTest,
    ::testing::Values(
        SelectionCase{"undoUnion",
                      [](DocumentStore& s) {
                          s.setSelection({a1, a2});
                          ASSERT_TRUE(s.combineSelection(BooleanOp::unite));
                          endPass();
                          s.undo();
                      },
                      {}},
        SelectionCase{"redoOfADeletion",
                      [](DocumentStore& s) {
                          ASSERT_TRUE(s.mutatePage(QStringLiteral("Delete"), [](Page& p) { p.removeLayer(a2); }));
                          endPass();
                          s.undo();
                          s.setSelection({a1, a2});
                          s.redo();
                      },
                      {a1}},
        SelectionCase{"undoGroup",
                      [](DocumentStore& s) {
                          s.setSelection({a1, a2});
                          ASSERT_TRUE(s.groupSelection());
                          endPass();
                          s.undo();
                      },
                      {}},
        SelectionCase{"commitRemovingASelectedLayer",
                      [](DocumentStore& s) {
                          s.setSelection({a1, a2});
                          ASSERT_TRUE(s.mutatePage(QStringLiteral("Delete"), [](Page& p) { p.removeLayer(a2); }));
                      },
                      {a1}},
        SelectionCase{"undoOfEditOnAnotherPage",
                      [](DocumentStore& s) {
                          s.setPageIndex(1);
                          s.edit({QStringLiteral("b1")}, QStringLiteral("Hide"), std::nullopt, [](Layer& l) { l.visible = false; });
                          endPass();
                          s.setPageIndex(0);
                          s.setSelection({a1});
                          s.undo();
                      },
                      {QStringLiteral("b1")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, StepsOfOnePassUndoTogetherNamedByTheLast)
{
    store.mutatePage(QStringLiteral("First"), [](Page& p) { p.removeLayer(QStringLiteral("a1")); });
    store.mutatePage(QStringLiteral("Second"), [](Page& p) { p.removeLayer(QStringLiteral("a2")); });
    endPass();
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Second"));
    store.undo();
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a1")));
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a2")));
    EXPECT_EQ(store.undoManager().redoActionName(), QStringLiteral("Second"));
}

TEST_F(StoreTest, UndoRestoresExactlyTheBeforePage)
{
    const Signature before = store.page()->contentSignature();
    for (int i = 0; i < 300; ++i) {
        store.edit({QStringLiteral("g1")}, QStringLiteral("Move"), std::nullopt, [i](Layer& l) { l.frame.translate(i, 1); });
        endPass();
    }
    EXPECT_EQ(store.undoManager().undoCount(), 300); // levels are unlimited
    while (store.canUndo())
        store.undo();
    EXPECT_EQ(store.page()->contentSignature(), before);
    while (store.canRedo())
        store.redo();
    EXPECT_EQ(store.page()->layer(QStringLiteral("g1"))->frame.x(), 5 + 299 * 300 / 2);
}

TEST_F(StoreTest, EveryResetEmptiesUndo)
{
    setFill(store, QStringLiteral("a1"), 0.2);
    endPass();
    store.undo();
    setFill(store, QStringLiteral("a1"), 0.3);
    ASSERT_TRUE(store.canUndo());
    store.newDocument();
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.canRedo());
    EXPECT_FALSE(store.isDirty());
    EXPECT_TRUE(store.selection().isEmpty());
    EXPECT_FALSE(store.coalescing().has_value());
}

TEST_F(StoreTest, StepsFollowTheirPageWhenPagesShift)
{
    store.setPageIndex(1);
    store.edit({QStringLiteral("b1")}, QStringLiteral("Hide"), std::nullopt, [](Layer& l) { l.visible = false; });
    endPass();
    // A page added in front shifts the numbers; the step must still act on page "B".
    Page extra(QStringLiteral("New"));
    extra.setLayers(LayerList{rectLayer("b1")}); // same id on purpose
    store.source()->insert(extra, 0);
    store.insertPageKey(0);
    store.setPageIndex(0);
    store.undo();
    EXPECT_EQ(store.pageIndex(), 2);
    EXPECT_EQ(store.page()->name, QStringLiteral("B"));
    EXPECT_TRUE(store.page()->layer(QStringLiteral("b1"))->visible);
    EXPECT_TRUE(store.source()->page(0)->layer(QStringLiteral("b1"))->visible);
}

TEST_F(StoreTest, CommitRepairsImpossibleGeometryWithStatus)
{
    store.mutatePage(QStringLiteral("Break"), [](Page& p) {
        p.updateLayer(QStringLiteral("a1"), [](Layer& l) { l.frame = QRectF(qQNaN(), 0, 10, 10); });
        p.updateLayer(QStringLiteral("g1"), [](Layer& l) { l.frame.setWidth(std::numeric_limits<double>::infinity()); });
    });
    EXPECT_EQ(store.status(), QStringLiteral("Repaired 2 layers with impossible size or position"));
    EXPECT_EQ(store.page()->layer(QStringLiteral("a1"))->frame.x(), 0);
    EXPECT_TRUE(std::isfinite(store.page()->layer(QStringLiteral("g1"))->frame.width()));
}

} // namespace
