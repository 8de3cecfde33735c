/*
 * Exercises the page commands of DocumentStore: add, duplicate, delete, move and rename, together
 * with their undo steps. Pages are built from plain names, so a test can state the expected order
 * as a list of strings and find a page's single layer by an id made from its name. Two tables
 * drive the commands that must register a step and those that must be refused. The tests after
 * them mix commands, since adding and duplicating change the page order without a step of their
 * own, and older steps must still find their page by identity rather than by index. The last test
 * repeats the question for a page that is still unread in its file.
 */
#include "FakeShell.h"
#include "StoreCases.h"

#include "core/file/QuillaneFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <QSignalSpy>
#include <functional>

using namespace ql;
using namespace ql::test;

namespace {

// A page called "Q" gets one rectangle with the id "Q-r". Distinct names therefore give distinct
// layer ids across the document, which the tests rely on when they look for a layer after pages
// have moved.
Document namedPages(const QStringList& names)
{
    std::vector<Page> pages;
    for (const QString& name : names) {
        Page p(name);
        p.setLayers(LayerList{rectLayer(name + QStringLiteral("-r"))});
        pages.push_back(p);
    }
    return Document(pages);
}

class PagesTest : public ::testing::Test {
protected:
    // Replaces whatever document the store holds, so one test can call it again to start over. The
    // shown index is set after adopting, as it refers to the new pages.
    void open(const QStringList& names, int shown = 0)
    {
        store.adopt(namedPages(names), {});
        store.setPageIndex(shown);
    }
    DocumentStore store;
};

// ---- Undoable page commands -----------------------------------------------------------------

struct UndoableCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only letters, digits or underscores.
    const char* name;
    QStringList pages;
    int shown;
    std::function<bool(DocumentStore&)> command;
    QStringList after;
    // An index into after, whereas shownAfterUndo is an index into pages. Both are used to
    // subscript those lists and must be in range.
    int shownAfter;
    const char* undoName;
    int shownAfterUndo;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const UndoableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UndoablePageCommands : public PagesTest, public ::testing::WithParamInterface<UndoableCase> {};

TEST_P(UndoablePageCommands, RunUndoAndRedo)
{
    const UndoableCase& c = GetParam();
    open(c.pages, c.shown);
    // The content, the signal spy and the revision are all taken before the command, as they are
    // the baselines for what it changes.
    const DocumentContent before = documentContent(store);
    store.setSelection({c.pages[0] + QStringLiteral("-r")});
    QSignalSpy announced(&store, &DocumentStore::sourceContentChanged);
    const int revision = store.revision();

    ASSERT_TRUE(c.command(store));
    EXPECT_EQ(pageNames(store), c.after);
    EXPECT_EQ(store.pageIndex(), c.shownAfter);
    EXPECT_EQ(store.page()->name, c.after[c.shownAfter]);
    EXPECT_TRUE(store.selection().isEmpty());
    EXPECT_TRUE(store.isDirty());
    EXPECT_GT(store.revision(), revision);
    EXPECT_GE(announced.count(), 1);

    // The lambda states what must hold while the command is in effect. The separate undo below
    // starts from that same state and checks which page is shown afterwards.
    expectRoundTrip(store, before, QString::fromUtf8(c.undoName), [&] {
        EXPECT_EQ(pageNames(store), c.after);
        EXPECT_EQ(store.pageIndex(), c.shownAfter);
    });
    store.undo();
    EXPECT_EQ(store.pageIndex(), c.shownAfterUndo);
    EXPECT_EQ(store.page()->name, c.pages[c.shownAfterUndo]);
}

// A command shows the page it touched, even if another was shown before. Moving R from 2 to 0
// while Q is shown gives R, P, Q with index 0 shown, and undo shows R at 2 again. Deleting Q from
// P, Q, R shows R, which took over index 1; deleting the last page has no successor, so the index
// drops from 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Pages, UndoablePageCommands,
    ::testing::Values(
        UndoableCase{"deleteMiddleShowsItsSuccessor", {"P", "Q", "R"}, 0, [](DocumentStore& s) { return s.deletePage(1); },
                     {"P", "R"}, 1, "Delete Page", 1},
        UndoableCase{"deleteLastShowsNewLast", {"P", "Q", "R"}, 2, [](DocumentStore& s) { return s.deletePage(2); },
                     {"P", "Q"}, 1, "Delete Page", 2},
        UndoableCase{"moveFirstToEnd", {"P", "Q", "R"}, 0, [](DocumentStore& s) { return s.movePage(0, 2); },
                     {"Q", "R", "P"}, 2, "Move Page", 0},
        UndoableCase{"moveLastToFront", {"P", "Q", "R"}, 1, [](DocumentStore& s) { return s.movePage(2, 0); },
                     {"R", "P", "Q"}, 0, "Move Page", 2},
        UndoableCase{"renameTrims", {"P", "Q"}, 1, [](DocumentStore& s) { return s.renamePage(0, QStringLiteral("  New\n")); },
                     {"New", "Q"}, 1, "Rename Page", 1},
        UndoableCase{"renameToAnotherPagesName", {"P", "Q"}, 0,
                     [](DocumentStore& s) { return s.renamePage(0, QStringLiteral("Q")); }, {"Q", "Q"}, 0, "Rename Page", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Commands that change nothing -----------------------------------------------------------

struct RefusedCase {
    const char* name;
    QStringList pages;
    std::function<bool(DocumentStore&)> command;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedPageCommands : public PagesTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPageCommands, LeaveTheDocumentAlone)
{
    const RefusedCase& c = GetParam();
    open(c.pages);
    expectNoCommit(store, [&] { return c.command(store); });
}

// With two pages the valid indices are 0 and 1, so 2 is already out of range, also as the target
// of a move. A blank name is one with nothing left after trimming. Moving a page onto itself is in
// range but changes nothing, so it must not leave an empty undo step.
INSTANTIATE_TEST_SUITE_P(
    Pages, RefusedPageCommands,
    ::testing::Values(RefusedCase{"deleteOnlyPage", {"P"}, [](DocumentStore& s) { return s.deletePage(0); }},
                      RefusedCase{"deleteOutOfRange", {"P", "Q"}, [](DocumentStore& s) { return s.deletePage(2); }},
                      RefusedCase{"deleteNegative", {"P", "Q"}, [](DocumentStore& s) { return s.deletePage(-1); }},
                      RefusedCase{"moveOutOfRange", {"P", "Q"}, [](DocumentStore& s) { return s.movePage(0, 2); }},
                      RefusedCase{"moveOntoItself", {"P", "Q"}, [](DocumentStore& s) { return s.movePage(1, 1); }},
                      RefusedCase{"renameBlank", {"P", "Q"}, [](DocumentStore& s) { return s.renamePage(0, QStringLiteral(" \n\t")); }},
                      RefusedCase{"renameOutOfRange", {"P", "Q"}, [](DocumentStore& s) { return s.renamePage(5, QStringLiteral("X")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The commands must return false rather than touch a missing page. The name lookup still answers:
// no pages plus one gives "Page 1".
TEST(PagesWithoutDocument, DoNothing)
{
    DocumentStore store;
    EXPECT_FALSE(store.addPage());
    EXPECT_FALSE(store.duplicatePage());
    EXPECT_FALSE(store.deletePage(0));
    EXPECT_FALSE(store.movePage(0, 1));
    EXPECT_FALSE(store.renamePage(0, QStringLiteral("X")));
    EXPECT_EQ(store.uniquePageName(QStringLiteral("Page")), QStringLiteral("Page 1"));
    EXPECT_FALSE(store.canUndo());
}

// ---- Adding and duplicating -------------------------------------------------------------------

TEST_F(PagesTest, AddPageInsertsAfterTheShownPageWithoutAStep)
{
    open({"Page 1"});
    store.setSelection({QStringLiteral("Page 1-r")});
    ASSERT_TRUE(store.addPage());
    EXPECT_EQ(pageNames(store), (QStringList{"Page 1", "Page 2"}));
    EXPECT_EQ(store.pageIndex(), 1);
    EXPECT_EQ(store.page()->layerCount(), 0);
    EXPECT_TRUE(store.selection().isEmpty());
    EXPECT_TRUE(store.isDirty());
    EXPECT_FALSE(store.canUndo());

    // The number comes from the page count, not from the first free one: three pages make the new
    // one "Page 4", although no other page has a numbered name.
    open({"A", "B", "C"}, 0);
    ASSERT_TRUE(store.addPage());
    EXPECT_EQ(pageNames(store), (QStringList{"A", "Page 4", "B", "C"}));
    EXPECT_EQ(store.pageIndex(), 1);
}

// A wanted name that is free is kept, as "Other" shows, but plain "Page" gets a number. With three
// pages that number is 4, even though "Page 3" is free.
TEST_F(PagesTest, UniqueNames)
{
    open({"Page 1", "Page 2", "Cover"});
    EXPECT_EQ(store.uniquePageName(QStringLiteral("Page")), QStringLiteral("Page 4"));
    EXPECT_EQ(store.uniquePageName(QStringLiteral("Other")), QStringLiteral("Other"));
    store.setPageIndex(2);
    ASSERT_TRUE(store.duplicatePage());
    EXPECT_EQ(pageNames(store), (QStringList{"Page 1", "Page 2", "Cover", "Cover copy"}));
    // "Cover copy" is taken now and there are four pages, so the next copy is "Cover copy 5". It
    // lands directly after its original and thus before the older copy.
    store.setPageIndex(2);
    ASSERT_TRUE(store.duplicatePage());
    EXPECT_EQ(pageNames(store), (QStringList{"Page 1", "Page 2", "Cover", "Cover copy 5", "Cover copy"}));
    EXPECT_EQ(store.pageIndex(), 3);

    open({"Page"});
    ASSERT_TRUE(store.duplicatePage());
    EXPECT_EQ(pageNames(store), (QStringList{"Page", "Page 2"}));
}

TEST_F(PagesTest, DuplicateGivesEveryLayerAFreshIdAndRegistersNoStep)
{
    store.adopt(twoPageDocument(), {});
    // Copied by value, because after duplicating, the shown page is the copy and the original
    // could no longer be read through page().
    const Page original = *store.page();
    ASSERT_TRUE(store.duplicatePage());
    EXPECT_FALSE(store.canUndo());
    EXPECT_EQ(pageNames(store), (QStringList{"A", "A copy", "B"}));
    ASSERT_EQ(store.pageIndex(), 1);
    const Page copy = *store.page();
    EXPECT_EQ(copy.layerCount(), original.layerCount());
    copy.forEachLayer([&](const Layer& l, int) { EXPECT_FALSE(original.contains(l.id)) << qPrintable(l.id); });
    // The ids are new, so the group is found by its position. Its child keeps the name "g1", which
    // shows that nested layers were copied along.
    const Layer* group = copy.layer(copy.layers()[2].id);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->children[0].name, QStringLiteral("g1"));
    EXPECT_EQ(store.source()->page(0)->contentSignature(), original.contentSignature());
}

// ---- Undo steps keep to their page -------------------------------------------------------------

TEST_F(PagesTest, UndoOfRenameRestoresABlankFormerName)
{
    // A rename to a blank name is refused as a command, yet undo has to bring one back, so undo
    // can't go through the same check.
    open({"", "Q"});
    ASSERT_TRUE(store.renamePage(0, QStringLiteral("Named")));
    const DocumentContent before = documentContent(store);
    store.undo();
    EXPECT_EQ(pageNames(store), (QStringList{"", "Q"}));
    EXPECT_EQ(store.page()->name, QString());
    store.redo();
    EXPECT_EQ(documentContent(store), before);
}

TEST_F(PagesTest, StepsFindTheirPageAfterPagesWereAddedBeforeIt)
{
    open({"P", "Q"}, 1);
    ASSERT_TRUE(store.edit({QStringLiteral("Q-r")}, QStringLiteral("Hide"), std::nullopt, [](Layer& l) { l.visible = false; }));
    ASSERT_TRUE(store.renamePage(1, QStringLiteral("Q2")));
    store.setPageIndex(0);
    ASSERT_TRUE(store.addPage());    // Q2 moves to index 2
    ASSERT_TRUE(store.duplicatePage()); // and to index 3
    ASSERT_EQ(pageNames(store), (QStringList{"P", "Page 3", "Page 3 copy", "Q2"}));

    store.undo(); // rename
    EXPECT_EQ(pageNames(store), (QStringList{"P", "Page 3", "Page 3 copy", "Q"}));
    store.undo(); // hide
    EXPECT_EQ(store.pageIndex(), 3);
    EXPECT_TRUE(store.source()->page(3)->layer(QStringLiteral("Q-r"))->visible);
    // Index 1, where the edited page once stood, now holds the empty "Page 3". A step that went by
    // index would have looked for its layer there.
    EXPECT_EQ(store.source()->page(1)->layerCount(), 0);
}

TEST_F(PagesTest, EditOfADeletedPageUndoesOnceThePageIsBack)
{
    open({"P", "Q", "R"}, 1);
    ASSERT_TRUE(store.edit({QStringLiteral("Q-r")}, QStringLiteral("Hide"), std::nullopt, [](Layer& l) { l.visible = false; }));
    ASSERT_TRUE(store.deletePage(1));
    store.setPageIndex(0);
    ASSERT_TRUE(store.addPage()); // lands where Q was
    store.undo(); // the page comes back
    EXPECT_EQ(pageNames(store), (QStringList{"P", "Q", "Page 3", "R"}));
    store.undo(); // and the edit finds it, not the new page
    EXPECT_EQ(store.pageIndex(), 1);
    EXPECT_TRUE(store.page()->layer(QStringLiteral("Q-r"))->visible);
    store.redo();
    // The two redos hide the layer and then delete Q again. The added page has no step, so it
    // stays through both.
    store.redo();
    EXPECT_EQ(pageNames(store), (QStringList{"P", "Page 3", "R"}));
}

TEST_F(PagesTest, MoveUndoFollowsThePageNotTheIndex)
{
    open({"P", "Q", "R"}, 0);
    ASSERT_TRUE(store.movePage(0, 2)); // Q R P
    store.setPageIndex(0);
    ASSERT_TRUE(store.addPage()); // Q Page 4 R P
    store.undo();
    // P has moved on to index 3 by now. Undo takes P itself back to index 0 and leaves the page
    // added meanwhile between Q and R.
    EXPECT_EQ(pageNames(store), (QStringList{"P", "Q", "Page 4", "R"}));
}

// A page in a file is read only when shown; deleting it unread must still be undoable.
TEST_F(PagesTest, DeletingAPageNotYetReadKeepsItForUndo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeShell shell;
    shell.attach(store);
    DocumentStore::setRecoveryDirOverride(dir.filePath(QStringLiteral("Recovery")));
    const QString file = dir.filePath(QStringLiteral("Stored.ql.png"));
    ASSERT_EQ(QuillaneFile::save(file, namedPages({"P", "Q", "R"}), {}, {}).error(), QString());
    store.open(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading() && !store.isPageLoading() && store.page(); }, 30000))
        << "the file never opened";
    // The test is only worth something if the page is still unread at this point; a loaded page
    // would take the ordinary path.
    ASSERT_FALSE(store.source()->isLoaded(2));

    ASSERT_TRUE(store.deletePage(2));
    EXPECT_EQ(pageNames(store), (QStringList{"P", "Q"}));
    store.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isPageLoading(); }, 30000)) << "the page never came back";
    EXPECT_EQ(pageNames(store), (QStringList{"P", "Q", "R"}));
    const std::optional<Page> back = store.source()->page(2);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->contains(QStringLiteral("R-r")));
    // The override is static and would reach into later tests. The queue is flushed first, while
    // the temporary directory still exists, and only then is the override cleared.
    DocumentStore::flushRecoveryQueue();
    DocumentStore::setRecoveryDirOverride(QString());
}

} // namespace
