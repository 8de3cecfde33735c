/*
 * Drives a store through opening, restoring, editing and page switching, and checks the state it
 * reports along the way. The loading tests read the in-between state right after a call, then pump
 * events for up to 30 seconds until loading ends. Published setters emit no signal for an
 * unchanged value, yet assigning the current tool or page index again still has effects.
 */
#include "FakeShell.h"
#include "StoreFixture.h"

#include "core/DocumentSource.h"
#include "core/file/QuillaneFile.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace ql;
using namespace ql::test;

namespace {

TEST(StoreState, NewStoreAndNewDocument)
{
    DocumentStore store;
    EXPECT_EQ(store.displayName(), QStringLiteral("Untitled"));
    EXPECT_TRUE(store.isVacant());
    EXPECT_FALSE(store.selectedLayerID());
    EXPECT_EQ(store.status(), QStringLiteral("Open an .ql.png or a .sketch file"));
    EXPECT_FALSE(store.page());

    store.newDocument();
    ASSERT_TRUE(store.page());
    EXPECT_EQ(store.page()->name, QStringLiteral("Page 1"));
    EXPECT_EQ(store.status(), QStringLiteral("New document"));
    EXPECT_TRUE(store.isVacant());
    EXPECT_FALSE(store.canUndo());

    store.mutatePage(QStringLiteral("Add"), [](Page& p) { p.insertLayer(rectLayer("x"), std::nullopt); });
    EXPECT_FALSE(store.isVacant()); // no file, but unsaved work
}

TEST(StoreState, AWindowStillOpeningAFileIsNotVacant)
{
    FakeShell shell;
    shell.openChoice = QStringLiteral("/nonexistent/second.ql.png");
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    // The file does not exist, so this open is bound to fail, but until the failure is delivered
    // the store counts as busy and openPanel has to respect that.
    store.open(QStringLiteral("/nonexistent/first.ql.png"));
    EXPECT_FALSE(store.isVacant());
    // Open… here would drop the file being read: the chosen one goes to another window.
    store.openPanel();
    EXPECT_EQ(shell.pending, QStringList{shell.openChoice});
    EXPECT_EQ(store.openingPath(), QStringLiteral("/nonexistent/first.ql.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, 30000)) << "the failed open never ended";
    EXPECT_TRUE(store.isVacant()); // the failed open left it as it was
}

// A window that gets other work while its snapshot is read keeps that work and hands the
// snapshot back to the shell for another window.
TEST(StoreState, AWindowBusyWithOtherWorkHandsItsSnapshotBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This setting is static and so shared by every store in the process, which is why the test
    // clears it at the end.
    DocumentStore::setRecoveryDirOverride(dir.filePath(QStringLiteral("Recovery")));
    DocumentStore::Recovery pair;
    pair.snapshot = dir.filePath(QStringLiteral("pair.ql.png"));
    // Just the path is filled in; the test writes no sidecar file.
    pair.sidecar = dir.filePath(QStringLiteral("pair.json"));
    Document other = twoPageDocument();
    // The first page is renamed from A to Other so that the check below can tell this file from
    // the snapshot.
    other.pages.front().name = QStringLiteral("Other");
    const QString otherFile = dir.filePath(QStringLiteral("other.ql.png"));
    ASSERT_EQ(QuillaneFile::save(pair.snapshot, twoPageDocument(), {}, {}).error(), QString());
    ASSERT_EQ(QuillaneFile::save(otherFile, other, {}, {}).error(), QString());

    struct Case {
        const char* name;
        // Runs after the restore has begun and before events are pumped; kept then tells whether
        // that work survived the end of the restore.
        std::function<void(DocumentStore&)> meanwhile;
        std::function<bool(const DocumentStore&)> kept;
    };
    const Case cases[] = {
        {"edited",
         [](DocumentStore& s) {
             // A fatal assertion returns from the lambda, not from the test, and compiles only
             // because the lambda returns void.
             ASSERT_TRUE(s.mutatePage(QStringLiteral("Add"), [](Page& p) { p.insertLayer(rectLayer("mine"), std::nullopt); }));
         },
         [](const DocumentStore& s) { return s.page() && s.page()->contains(QStringLiteral("mine")); }},
        {"another file opened", [&](DocumentStore& s) { s.open(otherFile); },
         [&](const DocumentStore& s) { return s.url() == otherFile && s.source()->pageRefs().front().name == QStringLiteral("Other"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell shell;
        DocumentStore store;
        shell.attach(store);
        store.newDocument();
        store.restoreFromRecovery(pair);
        EXPECT_FALSE(store.isVacant());
        c.meanwhile(store);
        // Both conditions are needed: in the second case the file and the snapshot are both being
        // read, and either may finish first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading() && !shell.recoveries.isEmpty(); }, 30000));
        EXPECT_TRUE(c.kept(store));
        ASSERT_EQ(shell.recoveries.size(), 1);
        EXPECT_EQ(shell.recoveries.first().snapshot, pair.snapshot);
        EXPECT_TRUE(QFile::exists(pair.snapshot)); // nothing is lost
        // The edited case leaves unsaved work; clearing the flag also cancels a waiting autosave
        // before the store is destroyed.
        store.setIsDirty(false);
    }
    // Comes before the override is cleared and before the temporary folder is deleted at the end
    // of the scope.
    DocumentStore::flushRecoveryQueue();
    DocumentStore::setRecoveryDirOverride(QString());
}

TEST_F(StoreTest, SelectedLayerIdOnlyForExactlyOne)
{
    store.setSelection({QStringLiteral("a1")});
    EXPECT_EQ(store.selectedLayerID(), QStringLiteral("a1"));
    store.setSelection({QStringLiteral("a1"), QStringLiteral("a2")});
    EXPECT_FALSE(store.selectedLayerID());
}

TEST_F(StoreTest, PublishedFieldsNotifyOnlyWhenTheyChange)
{
    QSignalSpy status(&store, &DocumentStore::statusChanged);
    QSignalSpy selection(&store, &DocumentStore::selectionChanged);
    QSignalSpy tool(&store, &DocumentStore::toolChanged);
    QSignalSpy page(&store, &DocumentStore::pageChanged);
    QSignalSpy url(&store, &DocumentStore::urlChanged);
    QSignalSpy dirty(&store, &DocumentStore::isDirtyChanged);
    QSignalSpy points(&store, &DocumentStore::selectedPointsChanged);
    store.setStatus(store.status());
    store.setSelection(store.selection());
    store.setTool(store.tool());
    store.setPage(store.page());
    store.setUrl(store.url());
    store.setIsDirty(store.isDirty());
    store.setSelectedPoints(store.selectedPoints());
    for (QSignalSpy* spy : {&status, &selection, &tool, &page, &url, &dirty, &points})
        EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();

    store.setStatus(QStringLiteral("Other"));
    store.setSelection({QStringLiteral("a1")});
    store.setTool(DocumentStore::Tool::pen);
    store.setUrl(QStringLiteral("/tmp/x.ql.png"));
    store.setIsDirty(true);
    store.setSelectedPoints({1});
    // The spies still stood at 0 after the first half, so a count of 1 means exactly one signal
    // per change. The page spy is left out because no different page is assigned.
    for (QSignalSpy* spy : {&status, &selection, &tool, &url, &dirty, &points})
        EXPECT_EQ(spy->count(), 1) << spy->signal().toStdString();
    store.setIsDirty(false);
}

TEST_F(StoreTest, SelectionReactionEndsMergeOnlyWhenDifferent)
{
    store.setSelection({QStringLiteral("a1")});
    // The edit key passed by setFill opens a merge. Assigning {a1} again keeps it, while going
    // from {a1} to the empty set ends it.
    setFill(store, QStringLiteral("a1"), 0.2);
    store.setSelection({QStringLiteral("a1")});
    EXPECT_TRUE(store.coalescing());
    store.setSelection({});
    EXPECT_FALSE(store.coalescing());
}

TEST_F(StoreTest, ToolReaction)
{
    struct Case {
        DocumentStore::Tool tool;
        bool keepsModel;
    };
    // Erase has to stay last, because the wand check after the loop relies on it being the current
    // tool.
    for (const Case& c : {Case{DocumentStore::Tool::remove, true}, Case{DocumentStore::Tool::extend, true},
                          Case{DocumentStore::Tool::rect, false}, Case{DocumentStore::Tool::erase, false}}) {
        // Raised again for each case, since the switch to rect or erase lowers it.
        store.setPendingUsesModel(true);
        store.setTool(c.tool);
        EXPECT_EQ(store.pendingUsesModel(), c.keepsModel) << DocumentStore::rawValue(c.tool).toStdString();
    }
    store.setPixelPick(DocumentStore::PixelPick::wand);
    // The tool does not change here, so the reset of the pick must happen on assignment and not
    // depend on a new value.
    store.setTool(DocumentStore::Tool::erase); // erase again: pick goes back to brush
    EXPECT_EQ(store.pixelPick(), DocumentStore::PixelPick::brush);
}

TEST(StoreState, ToolRawValues)
{
    const QStringList raws{"select", "pen", "erase", "remove", "extend", "rect", "oval", "text", "scissors"};
    for (const QString& raw : raws) {
        const auto tool = DocumentStore::toolFromRaw(raw);
        ASSERT_TRUE(tool) << raw.toStdString();
        EXPECT_EQ(DocumentStore::rawValue(*tool), raw);
        EXPECT_EQ(DocumentStore::draws(*tool), raw == "rect" || raw == "oval" || raw == "text");
    }
    // Matching is case-sensitive, and a null string gives no tool.
    EXPECT_FALSE(DocumentStore::toolFromRaw(QStringLiteral("Select")));
    EXPECT_FALSE(DocumentStore::toolFromRaw(QString()));
}

TEST_F(StoreTest, AssigningTheSamePageIndexReloads)
{
    const int token = store.pageToken();
    store.setPageIndex(store.pageIndex());
    // The token must grow although the index is equal, so this setter cannot return early on an
    // unchanged value.
    EXPECT_GT(store.pageToken(), token);
}

TEST_F(StoreTest, RequestsRaiseTheirSerial)
{
    store.raiseAlignPointsRequest(AlignEdge::top);
    store.raiseAlignPointsRequest(AlignEdge::left);
    // Two raises leave one request holding the later edge and serial 2. Zoom requests count
    // separately, so the first one below has serial 1.
    EXPECT_EQ(store.alignPointsRequest()->serial, 2);
    EXPECT_EQ(store.alignPointsRequest()->edge, AlignEdge::left);
    store.requestZoom(ZoomIntent::zoomIn);
    EXPECT_EQ(store.zoomRequest().serial, 1);
}

TEST_F(StoreTest, CleaningCancelsThePendingSnapshot)
{
    setFill(store, QStringLiteral("a1"), 0.2);
    EXPECT_TRUE(store.isAutosavePending());
    store.setIsDirty(false);
    EXPECT_FALSE(store.isAutosavePending());
}

TEST(StoreLoading, EditsWaitForThePageAndStaleLoadsAreDropped)
{
    // The gate starts without permits, so any load blocks until the test releases it and the
    // loading state can be examined.
    auto loader = std::make_shared<GatedLoader>();
    DocumentStore store;
    store.adopt(twoPageDocument(), {});
    auto lazy = DocumentSource::lazy({{QStringLiteral("Stored 0"), 1}, {QStringLiteral("Stored 1"), 1}}, loader, {}, 0);
    // Install the lazy source the way an open does.
    store.setSource(lazy);
    store.insertPageKey(0);
    store.insertPageKey(1);
    store.setPageIndex(1);
    ASSERT_TRUE(store.isPageLoading());
    const Signature shown = store.page()->contentSignature();
    // While a page loads, both ways of editing must return false and leave the shown content and
    // the unsaved flag alone.
    EXPECT_FALSE(store.edit({QStringLiteral("a1")}, QStringLiteral("X"), std::nullopt, [](Layer& l) { l.opacity = 0; }));
    EXPECT_FALSE(store.mutatePage(QStringLiteral("X"), [](Page& p) { p.removeLayer(QStringLiteral("a1")); }));
    EXPECT_EQ(store.page()->contentSignature(), shown);
    EXPECT_FALSE(store.isDirty());

    // Switch to page 0 before page 1 arrives: page 1's result is dropped.
    store.setPageIndex(0);
    // Two permits, because page 1's load may still wait at the gate and could take a single one,
    // leaving page 0 blocked.
    loader->gate.release(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isPageLoading(); }, 30000)) << "the page never arrived";
    // Loading ends once page 0 is in, but page 1's result may still be on its way. Another 50 ms
    // of events gives it time to arrive, so the checks below would notice if it replaced page 0.
    QTest::qWait(50);
    EXPECT_EQ(store.pageIndex(), 0);
    EXPECT_EQ(store.page()->name, QStringLiteral("Stored 0"));
}

} // namespace
