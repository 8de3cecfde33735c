#include "StoreFixture.h"
#include "tests/support/EventTurns.h"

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

class CoalescingTest : public StoreTest, public ::testing::WithParamInterface<CoalesceCase> {
protected:
    // Plays the script by direct calls, or one change per turn of a running event loop as a drag
    // makes them: the merges are the same either way.
    void play(bool turnByTurn)
    {
        const CoalesceCase& c = GetParam();
        std::vector<std::function<void()>> changes;
        for (double v : c.script) {
            changes.push_back([this, v] {
                if (v == -1) {
                    store.setSelection({QStringLiteral("a2")});
                } else if (v == -2) {
                    ASSERT_TRUE(store.mutatePage(QStringLiteral("Align Left"), [](Page& p) {
                        p.updateLayer(QStringLiteral("a2"), [](Layer& l) { l.frame.moveLeft(0); });
                    }));
                } else {
                    setFill(store, QStringLiteral("a1"), v);
                }
            });
        }
        if (turnByTurn) {
            inTurns(changes);
        } else {
            for (const auto& change : changes)
                change();
        }
        EXPECT_EQ(store.undoManager().undoCount(), c.expectedSteps);
        for (int i = 0; i < c.expectedSteps; ++i)
            store.undo();
        EXPECT_FALSE(store.canUndo());
        EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{1, 0, 0, 1}));
        EXPECT_EQ(store.page()->layer(QStringLiteral("a2"))->frame.x(), 20);
    }
};

TEST_P(CoalescingTest, MergesDragsIntoStepsAndUndoesThemOneByOne)
{
    play(false);
}

TEST_P(CoalescingTest, MergesTheSameWhenEachChangeIsATurnOfTheEventLoop)
{
    play(true);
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
    setFill(store, QStringLiteral("a1"), 0.2);
    store.undo();
    EXPECT_FALSE(store.canUndo());
    setFill(store, QStringLiteral("a1"), 0.7);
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

TEST_F(StoreTest, EditOfRepeatedIdsChangesEachLayerOnce)
{
    const auto opacityOf = [&](const char* id) { return store.page()->layer(QString::fromLatin1(id))->opacity; };
    const double a1 = opacityOf("a1"), a2 = opacityOf("a2");
    ASSERT_TRUE(store.edit({QStringLiteral("a1"), QStringLiteral("nope"), QStringLiteral("a2"), QStringLiteral("a1")},
                           QStringLiteral("Fade"), std::nullopt, [](Layer& l) { l.opacity /= 2; }));
    EXPECT_DOUBLE_EQ(opacityOf("a1"), a1 / 2);
    EXPECT_DOUBLE_EQ(opacityOf("a2"), a2 / 2);
    store.undo();
    EXPECT_DOUBLE_EQ(opacityOf("a1"), a1);
    EXPECT_DOUBLE_EQ(opacityOf("a2"), a2);
    store.redo();
    EXPECT_DOUBLE_EQ(opacityOf("a1"), a1 / 2);
}

TEST_F(StoreTest, EditThatChangesNothingStillRegistersAndDirties)
{
    EXPECT_TRUE(store.edit({QStringLiteral("a1")}, QStringLiteral("Touch"), std::nullopt, [](Layer&) {}));
    EXPECT_TRUE(store.isDirty());
    EXPECT_TRUE(store.canUndo());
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
                          s.undo();
                      },
                      {}},
        SelectionCase{"redoOfADeletion",
                      [](DocumentStore& s) {
                          ASSERT_TRUE(s.mutatePage(QStringLiteral("Delete"), [](Page& p) { p.removeLayer(a2); }));
                          s.undo();
                          s.setSelection({a1, a2});
                          s.redo();
                      },
                      {a1}},
        SelectionCase{"undoGroup",
                      [](DocumentStore& s) {
                          s.setSelection({a1, a2});
                          ASSERT_TRUE(s.groupSelection());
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
                          s.setPageIndex(0);
                          s.setSelection({a1});
                          s.undo();
                      },
                      {QStringLiteral("b1")}}),
    [](const auto& info) { return std::string(info.param.name); });

// One command calling the page transaction twice is one step, named by the second.
TEST_F(StoreTest, StepsOfOneScopeUndoAndRedoTogetherNamedByTheLast)
{
    {
        UndoManager::Group command = store.undoManager().beginGroup();
        store.mutatePage(QStringLiteral("First"), [](Page& p) { p.removeLayer(QStringLiteral("a1")); });
        store.mutatePage(QStringLiteral("Second"), [](Page& p) { p.removeLayer(QStringLiteral("a2")); });
        EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Second"));
    }
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Second"));
    store.undo();
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a1")));
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a2")));
    EXPECT_EQ(store.undoManager().redoActionName(), QStringLiteral("Second"));
    store.redo();
    EXPECT_FALSE(store.page()->contains(QStringLiteral("a1")));
    EXPECT_FALSE(store.page()->contains(QStringLiteral("a2")));
    EXPECT_EQ(store.undoManager().undoCount(), 1);
}

// One user action is one step, however many steps it registers: while an event loop runs,
// everything one turn registers undoes together, named by the last, and each turn is a step of
// its own. Called directly, with no loop running, each command is a step of its own.
TEST_F(StoreTest, OneTurnOfTheEventLoopIsOneStep)
{
    using Turn = std::function<void()>;
    const Turn first = [this] { store.mutatePage(QStringLiteral("First"), [](Page& p) { p.removeLayer(QStringLiteral("a1")); }); };
    const Turn second = [this] { store.mutatePage(QStringLiteral("Second"), [](Page& p) { p.removeLayer(QStringLiteral("a2")); }); };
    struct Case {
        const char* name;
        std::function<void()> play;
        int steps;
    };
    const Case cases[] = {
        {"both in one turn", [&] { inTurns({[&] {
                                           first();
                                           second();
                                       }}); }, 1},
        {"one turn each", [&] { inTurns({first, second}); }, 2},
        {"no loop running", [&] {
             first();
             second();
         }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.adopt(twoPageDocument(), {});
        c.play();
        EXPECT_EQ(store.undoManager().undoCount(), c.steps);
        EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Second"));
        store.undo();
        EXPECT_EQ(store.page()->contains(QStringLiteral("a1")), c.steps == 1);
        EXPECT_TRUE(store.page()->contains(QStringLiteral("a2")));
        store.redo();
        EXPECT_FALSE(store.page()->contains(QStringLiteral("a2")));
        EXPECT_FALSE(store.page()->contains(QStringLiteral("a1")));
    }
}

// A merge goes on inside a scope as outside: the scope groups steps, the key merges edits.
TEST_F(StoreTest, ADragInsideAScopeStillMergesByKey)
{
    {
        UndoManager::Group command = store.undoManager().beginGroup();
        for (double v : {0.1, 0.2, 0.3})
            setFill(store, QStringLiteral("a1"), v);
        store.mutatePage(QStringLiteral("Align Left"), [](Page& p) {
            p.updateLayer(QStringLiteral("a2"), [](Layer& l) { l.frame.moveLeft(0); });
        });
        setFill(store, QStringLiteral("a1"), 0.4); // after another step: not merged into the first
    }
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    store.undo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{1, 0, 0, 1}));
    EXPECT_EQ(store.page()->layer(QStringLiteral("a2"))->frame.x(), 20);
    store.redo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{0.4, 0, 0, 1}));
}

TEST_F(StoreTest, UndoRestoresExactlyTheBeforePage)
{
    const Signature before = store.page()->contentSignature();
    for (int i = 0; i < 300; ++i) {
        store.edit({QStringLiteral("g1")}, QStringLiteral("Move"), std::nullopt, [i](Layer& l) { l.frame.translate(i, 1); });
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

// ---- Scoped groups -------------------------------------------------------------------------------

// A step that notes its name in the log when it runs and registers itself as its inverse.
using Log = std::vector<QString>;
void step(UndoManager& undo, Log& log, const QString& name)
{
    undo.registerUndo(name, [&undo, &log, name] {
        log.push_back(name);
        step(undo, log, name);
    });
}

struct GroupCase {
    const char* name;
    std::function<void(UndoManager&, Log&)> script;
    QStringList groups;  // the names of the undo stack's groups, newest first
    Log firstUndoRuns;   // the steps the first undo runs, in order
};

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

// Undoes every group, checking their names and what the first undo runs.
void expectGroups(UndoManager& undo, const Log& log, const QStringList& groups, const Log& firstUndoRuns)
{
    ASSERT_EQ(undo.undoCount(), groups.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(undo.undoActionName(), groups[i]) << i;
        undo.undo();
        if (i == 0) {
            EXPECT_EQ(log, firstUndoRuns);
        }
    }
    EXPECT_FALSE(undo.canUndo());
}

class ScopedGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ScopedGroupTest, GroupsAndNamesSteps)
{
    const GroupCase& c = GetParam();
    UndoManager undo;
    Log log;
    c.script(undo, log);
    expectGroups(undo, log, c.groups, c.firstUndoRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Undo, ScopedGroupTest,
    ::testing::Values(
        GroupCase{"eachStepOutsideAScopeIsAGroup",
                  [](UndoManager& u, Log& l) {
                      step(u, l, "A");
                      step(u, l, "B");
                  },
                  {"B", "A"}, {"B"}},
        GroupCase{"aScopeIsOneGroupNamedByItsLastStep",
                  [](UndoManager& u, Log& l) {
                      UndoManager::Group scope = u.beginGroup();
                      step(u, l, "A");
                      step(u, l, "B");
                  },
                  {"B"}, {"B", "A"}},
        GroupCase{"nestedScopesJoinTheOuter",
                  [](UndoManager& u, Log& l) {
                      UndoManager::Group outer = u.beginGroup();
                      step(u, l, "A");
                      {
                          UndoManager::Group inner = u.beginGroup();
                          step(u, l, "B");
                      }
                      step(u, l, "C");
                  },
                  {"C"}, {"C", "B", "A"}},
        GroupCase{"aNamedScopeNamesItsGroup",
                  [](UndoManager& u, Log& l) {
                      UndoManager::Group scope = u.beginGroup("Cut");
                      step(u, l, "A");
                      step(u, l, "B");
                  },
                  {"Cut"}, {"B", "A"}},
        GroupCase{"theOutermostNamedScopeNamesTheGroup",
                  [](UndoManager& u, Log& l) {
                      UndoManager::Group outer = u.beginGroup("Outer");
                      {
                          UndoManager::Group inner = u.beginGroup("Inner");
                          step(u, l, "A");
                      }
                      step(u, l, "B");
                  },
                  {"Outer"}, {"B", "A"}},
        GroupCase{"stepsAfterAScopeAreGroupsOfTheirOwn",
                  [](UndoManager& u, Log& l) {
                      {
                          UndoManager::Group scope = u.beginGroup();
                          step(u, l, "A");
                          step(u, l, "B");
                      }
                      step(u, l, "C");
                  },
                  {"C", "B"}, {"C"}},
        GroupCase{"anEmptyScopeLeavesNoGroup",
                  [](UndoManager& u, Log& l) {
                      step(u, l, "A");
                      UndoManager::Group scope = u.beginGroup("Nothing");
                  },
                  {"A"}, {"A"}},
        GroupCase{"aScopeMovedOutOfAFunctionStaysOpen",
                  [](UndoManager& u, Log& l) {
                      auto begin = [&u] { return u.beginGroup("Moved"); };
                      UndoManager::Group scope = begin();
                      step(u, l, "A");
                      step(u, l, "B");
                  },
                  {"Moved"}, {"B", "A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same, with each script run as one turn of a running event loop.
struct TurnCase {
    const char* name;
    std::vector<std::function<void(UndoManager&, Log&)>> turns;
    QStringList groups;
    Log firstUndoRuns;
};

void PrintTo(const TurnCase& c, std::ostream* os)
{
    *os << c.name;
}

class TurnGroupTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnGroupTest, GroupsTheStepsOfEachTurn)
{
    const TurnCase& c = GetParam();
    UndoManager undo;
    Log log;
    std::vector<std::function<void()>> turns;
    for (const auto& turn : c.turns)
        turns.push_back([&] { turn(undo, log); });
    inTurns(turns);
    expectGroups(undo, log, c.groups, c.firstUndoRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Undo, TurnGroupTest,
    ::testing::Values(
        TurnCase{"stepsOfOneTurnAreOneGroupNamedByTheLast",
                 {[](UndoManager& u, Log& l) {
                     step(u, l, "A");
                     step(u, l, "B");
                 }},
                 {"B"}, {"B", "A"}},
        TurnCase{"eachTurnIsAGroup", {[](UndoManager& u, Log& l) { step(u, l, "A"); }, [](UndoManager& u, Log& l) { step(u, l, "B"); }},
                 {"B", "A"}, {"B"}},
        TurnCase{"aScopeJoinsItsTurn",
                 {[](UndoManager& u, Log& l) {
                     step(u, l, "A");
                     {
                         UndoManager::Group scope = u.beginGroup("Cut");
                         step(u, l, "B");
                     }
                     step(u, l, "C");
                 }},
                 {"C"}, {"C", "B", "A"}},
        TurnCase{"aNamedScopeEndingTheTurnNamesIt",
                 {[](UndoManager& u, Log& l) {
                     step(u, l, "A");
                     UndoManager::Group scope = u.beginGroup("Cut");
                     step(u, l, "B");
                 }},
                 {"Cut"}, {"B", "A"}},
        // Undo while a turn registers (undo while typing ends the edit first) takes back what
        // the turn registered so far; what follows is a group of its own.
        TurnCase{"anUndoInATurnEndsWhatCameBefore",
                 {[](UndoManager& u, Log& l) { step(u, l, "A"); },
                  [](UndoManager& u, Log& l) {
                      step(u, l, "B");
                      u.undo();
                      step(u, l, "C");
                  }},
                 {"C", "A"}, {"B", "C"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Undo and redo hand the group back whole and keep its name; only a scope that registers ends
// what could be redone.
TEST(UndoScopes, RedoRestoresTheWholeGroupAndOnlyARegistrationEmptiesRedo)
{
    UndoManager undo;
    Log log;
    {
        UndoManager::Group scope = undo.beginGroup("Cut");
        step(undo, log, "A");
        step(undo, log, "B");
    }
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Cut"));
    {
        UndoManager::Group scope = undo.beginGroup();
    }
    ASSERT_TRUE(undo.canRedo());
    log.clear();
    undo.redo();
    EXPECT_EQ(log, (Log{"A", "B"}));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Cut"));
    step(undo, log, "C");
    undo.undo();
    {
        UndoManager::Group scope = undo.beginGroup();
        step(undo, log, "D");
    }
    EXPECT_FALSE(undo.canRedo());
}

// An undo in the middle of a scope ends what the scope registered so far.
TEST(UndoScopes, UndoInsideAScopeClosesTheOpenGroup)
{
    UndoManager undo;
    Log log;
    UndoManager::Group scope = undo.beginGroup();
    step(undo, log, "A");
    undo.undo();
    EXPECT_EQ(log, (Log{"A"}));
    EXPECT_FALSE(undo.canUndo());
    step(undo, log, "B");
    EXPECT_EQ(undo.undoCount(), 1);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("B"));
}

// ---- Merging by key --------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::optional<EditKey> first;
    std::optional<EditKey> second;
    bool merges;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyMergeTest : public StoreTest, public ::testing::WithParamInterface<KeyCase> {};

// Two edits in a row merge exactly when both carry a key and the keys are equal: then undo goes
// back past both, else only past the second.
TEST_P(KeyMergeTest, MergesOnlyEqualKeys)
{
    const KeyCase& c = GetParam();
    auto paint = [this](const std::optional<EditKey>& key, double red) {
        ASSERT_TRUE(store.edit({QStringLiteral("a1")}, QStringLiteral("Change Fill"), key,
                               [red](Layer& l) { l.fills[0].paint = Paint(Color{red, 0, 0, 1}); }));
    };
    paint(c.first, 0.1);
    paint(c.second, 0.2);
    EXPECT_EQ(store.undoManager().undoCount(), c.merges ? 1 : 2);
    EXPECT_EQ(store.coalescing(), c.second);
    store.undo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{c.merges ? 1.0 : 0.1, 0, 0, 1}));
    store.redo();
    EXPECT_EQ(fillOf(store, QStringLiteral("a1")), (Color{0.2, 0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Undo, KeyMergeTest,
    ::testing::Values(KeyCase{"sameFill", EditKey::fill("a1", 0), EditKey::fill("a1", 0), true},
                      KeyCase{"distortAndPerspectiveShareOneKey", EditKey::warp("a1"), EditKey::warp("a1"), true},
                      KeyCase{"sameGradientStop", EditKey::gradientStop("a1", 1, 2), EditKey::gradientStop("a1", 1, 2), true},
                      KeyCase{"otherLayer", EditKey::fill("a1", 0), EditKey::fill("a2", 0), false},
                      KeyCase{"otherFill", EditKey::fill("a1", 0), EditKey::fill("a1", 1), false},
                      KeyCase{"otherKindSameElement", EditKey::fill("a1", 0), EditKey::border("a1", 0), false},
                      KeyCase{"otherStop", EditKey::gradientStop("a1", 0, 0), EditKey::gradientStop("a1", 0, 1), false},
                      KeyCase{"skewThenWarp", EditKey::skew("a1"), EditKey::warp("a1"), false},
                      KeyCase{"keyThenNone", EditKey::fill("a1", 0), std::nullopt, false},
                      KeyCase{"noneThenKey", std::nullopt, EditKey::fill("a1", 0), false},
                      KeyCase{"neverWithoutKey", std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
