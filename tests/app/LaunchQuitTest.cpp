#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "app/TestFixture.h"
#include "chat/ChatSession.h"
#include "core/file/QuillaneFile.h"
#include "tests/store/StoreFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <memory>
#include <vector>
#include <sys/stat.h>

using namespace ql;

namespace {

// How long a test waits for snapshots and files read in the background before it takes them for
// hung: a deadline, never a measure, far past what a loaded machine takes.
constexpr int kHungAfterMs = 600000;

// A delegate with fake windows over a private recovery folder: requested windows are counted,
// made on demand and registered by the test, as the shell would on the next turn.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(recovery.isValid());
        ASSERT_TRUE(files.isValid());
        // Test programs run side by side: each keeps its settings apart.
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        DocumentStore::setRecoveryDirOverride(recovery.path());
        QSettings().remove(QStringLiteral("session.openDocuments"));
        delegate = std::make_unique<AppDelegate>();
        delegate->windows.newDocumentWindow = [this] { ++requested; };
        delegate->residentMemory = [] { return qint64(0); };
        delegate->windows.anyDocumentWindowVisible = [this] { return !stores.empty(); };
        delegate->windows.ask = [this](const QString& message, const QString&, const QStringList& buttons) {
            questions << message;
            lastButtons = buttons;
            return answer;
        };
    }

    void TearDown() override
    {
        delegate->setTerminating(true);
        stores.clear();
        delegate.reset();
        DocumentStore::flushRecoveryQueue();
        DocumentStore::setRecoveryDirOverride(QString());
    }

    // A window that was requested arrives and registers.
    DocumentStore* arrive()
    {
        stores.push_back(std::make_unique<DocumentStore>());
        DocumentStore* s = stores.back().get();
        chats.push_back(std::make_unique<ChatSession>());
        chats.back()->follow(*s);
        s->newDocument();
        delegate->registerStore(s, chats.back().get());
        return s;
    }

    // Requested windows arrive as the shell shows them, one per turn, until `count` have and none
    // is still reading its file or snapshot; `onTurn` sees every turn.
    void arriveUntil(size_t count, const std::function<void()>& onTurn = {})
    {
        ASSERT_TRUE(QTest::qWaitFor([&] {
            if (onTurn)
                onTurn();
            if (delegate->windowsOnTheWay() > 0)
                arrive();
            return stores.size() >= count
                && std::none_of(stores.cbegin(), stores.cend(), [](const auto& s) { return s->isLoading(); });
        }, kHungAfterMs)) << stores.size() << " windows arrived";
    }

    // Writes a recovery pair the way a store does: the snapshot of an unsaved document that
    // belongs to `original` (none for an untitled one), dated `when`.
    DocumentStore::Recovery snapshot(const QString& original, const QDateTime& when)
    {
        DocumentStore store;
        store.adopt(test::twoPageDocument(), {});
        store.setUrl(original);
        store.setIsDirty(true);
        store.autosaveNow();
        EXPECT_TRUE(DocumentStore::flushRecoveryQueue());
        const QString path = QDir(recovery.path()).filePath(store.autosaveID + QStringLiteral(".ql.png"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
        DocumentStore::Recovery r;
        r.snapshot = path;
        r.sidecar = QDir(recovery.path()).filePath(store.autosaveID + QStringLiteral(".json"));
        if (!original.isEmpty())
            r.original = original;
        return r;
    }

    QString savedFile(const QString& name, const QDateTime& when)
    {
        const QString path = files.filePath(name);
        EXPECT_TRUE(QuillaneFile::save(path, test::twoPageDocument(), {}, {}).ok());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
        return path;
    }

    QTemporaryDir settingsDir;
    QTemporaryDir recovery;
    QTemporaryDir files;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::unique_ptr<DocumentStore>> stores;
    std::vector<std::unique_ptr<ChatSession>> chats; // one per store, as each window has
    int requested = 0;
    QStringList questions;
    QStringList lastButtons;
    int answer = -1;
};

TEST_F(Lifecycle, LaunchRestoresSnapshotsAndTheSessionWithOneWindowEach)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString kept = savedFile(QStringLiteral("kept.ql.png"), now.addSecs(-600));
    const QString newer = savedFile(QStringLiteral("newer.ql.png"), now);
    const QString twice = savedFile(QStringLiteral("twice.ql.png"), now.addSecs(-600));
    const QString sessionOnly = savedFile(QStringLiteral("session.ql.png"), now);

    const DocumentStore::Recovery untitled = snapshot(QString(), now.addSecs(-60));
    const DocumentStore::Recovery ofKept = snapshot(kept, now.addSecs(-60));      // newer than its file: restored
    const DocumentStore::Recovery stale = snapshot(newer, now.addSecs(-60));      // its file is newer: a copy beside it
    const DocumentStore::Recovery older = snapshot(twice, now.addSecs(-120));     // two of one file: the older beside it
    const DocumentStore::Recovery latest = snapshot(twice, now.addSecs(-30));
    QSettings().setValue(QStringLiteral("session.openDocuments"),
                         QStringList{kept, newer, sessionOnly, files.filePath(QStringLiteral("gone.ql.png"))});

    // The launch window was requested and has not registered yet.
    delegate->newDocumentWindow();
    ASSERT_EQ(requested, 1);
    delegate->restore();
    DocumentStore::flushRecoveryQueue();
    EXPECT_TRUE(delegate->sessionRestoreComplete());
    EXPECT_TRUE(QFile::exists(stale.snapshot));
    EXPECT_TRUE(QFile::exists(older.snapshot));
    EXPECT_TRUE(QFile::exists(latest.snapshot));
    // Pending: two files (the session's newer file and the session-only one; kept comes back
    // from its snapshot, gone is skipped) and five snapshots. Their windows are asked for one at a
    // time: only the launch window is on its way.
    EXPECT_EQ(delegate->pendingURLs.size(), 2);
    EXPECT_EQ(delegate->pendingRecoveries.size(), 5);
    EXPECT_EQ(requested, 1);
    EXPECT_EQ(delegate->windowsOnTheWay(), 1);

    arriveUntil(7);
    EXPECT_EQ(requested, 7); // nothing was left waiting, nothing asked twice
    EXPECT_TRUE(delegate->pendingURLs.isEmpty());
    EXPECT_TRUE(delegate->pendingRecoveries.isEmpty());
    EXPECT_EQ(delegate->windowsOnTheWay(), 0);
    QStringList restored;
    QStringList opened;
    QStringList copies;
    for (const auto& s : stores) {
        if (s->status().startsWith(QStringLiteral("Restored unsaved work"))) {
            EXPECT_TRUE(s->isDirty());
            restored << s->url();
            if (s->status().contains(QStringLiteral("copy")))
                copies << s->displayName() + QStringLiteral(" | ") + s->status();
        } else {
            EXPECT_FALSE(s->isDirty());
            opened << s->url();
        }
    }
    restored.sort();
    QStringList expected{QString(), QString(), QString(), kept, twice};
    expected.sort();
    EXPECT_EQ(restored, expected);
    // The snapshot of the file touched after it is an untitled copy named after the file;
    // the file itself opens as it is on disk. Of two snapshots of one file, the older is a copy.
    copies.sort();
    EXPECT_EQ(copies, (QStringList{QStringLiteral("newer (unsaved copy) | Restored unsaved work on newer.ql.png as an "
                                                  "unsaved copy: the file has changed since"),
                                   QStringLiteral("twice (unsaved copy) | Restored unsaved work on twice.ql.png as an "
                                                  "unsaved copy: newer unsaved work on the file was restored too")}));
    opened.sort();
    QStringList openedExpected{AppDelegate::canonicalPath(newer), AppDelegate::canonicalPath(sessionOnly)};
    openedExpected.sort();
    EXPECT_EQ(opened, openedExpected);
    delegate->openWindowIfNoneRestored();
    EXPECT_EQ(requested, 7);
}

// Snapshots are restored one at a time, the next only while memory is left; the rest are
// offered, and either restored now or kept on disk for the next launch.
TEST_F(Lifecycle, SnapshotsBeyondTheMemoryBudgetAreOffered)
{
    const struct {
        const char* name;
        int answer;
        int restored;
    } cases[] = {{"later", 1, 1}, {"restore now", 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stores.clear();
        questions.clear();
        delegate = std::make_unique<AppDelegate>();
        requested = 0;
        delegate->windows.newDocumentWindow = [this] { ++requested; };
        delegate->windows.ask = [this](const QString& message, const QString&, const QStringList&) {
            questions << message;
            return answer;
        };
        delegate->residentMemory = [] { return AppDelegate::kRecoveryMemoryBudget + 1; };
        answer = c.answer;
        const QDateTime now = QDateTime::currentDateTime();
        QStringList snapshots;
        for (int i = 0; i < 3; ++i)
            snapshots << snapshot(QString(), now.addSecs(-60 - i)).snapshot;
        delegate->restore();
        arriveUntil(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty(); }, kHungAfterMs)) << "the rest were never offered";
        EXPECT_EQ(questions, QStringList{QStringLiteral("2 more documents have unsaved work.")});
        arriveUntil(size_t(c.restored));
        QTest::qWait(50);
        EXPECT_EQ(stores.size(), size_t(c.restored));
        const auto restored = std::count_if(stores.cbegin(), stores.cend(), [](const auto& s) { return s->isDirty(); });
        EXPECT_EQ(restored, c.restored);
        EXPECT_TRUE(delegate->pendingRecoveries.isEmpty());
        ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
        // What was not restored is still on disk, for the next launch.
        EXPECT_EQ(DocumentStore::pendingRecoveries().size(), qsizetype(3 - c.restored));
        if (c.restored == 1) {
            EXPECT_EQ(stores.front()->status(), QStringLiteral("Unsaved work of 2 more documents is kept for the next launch"));
        }
        for (const auto& s : stores)
            s->setIsDirty(false); // its pair goes: the next case starts with an empty folder
        stores.clear();
        ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
        for (const DocumentStore::Recovery& r : DocumentStore::pendingRecoveries())
            DocumentStore::discardRecovery(r);
        ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    }
}

// A long session opens one window at a time, the app answering between them; the first file
// stays in front and the others open behind it. A window is asked for only once the file before
// it has been read: making a window and taking in a document never pile into one turn.
TEST_F(Lifecycle, ALongSessionOpensOneWindowAtATimeBehindTheFirst)
{
    QStringList session;
    for (int i = 0; i < 6; ++i)
        session << savedFile(QStringLiteral("s%1.ql.png").arg(i), QDateTime::currentDateTime());
    QSettings().setValue(QStringLiteral("session.openDocuments"), session);
    int behind = 0;
    int askedWhileReading = 0;
    delegate->windows.newDocumentWindowBehind = [&] {
        ++requested;
        ++behind;
        askedWhileReading += std::any_of(stores.cbegin(), stores.cend(), [](const auto& s) { return s->isLoading(); });
    };
    QList<DocumentStore*> fronted;
    delegate->windows.bringToFront = [&](DocumentStore& s) { fronted << &s; };
    delegate->newDocumentWindow(); // the launch window
    delegate->restore();
    int mostOnTheWay = 0;
    arriveUntil(6, [&] { mostOnTheWay = std::max(mostOnTheWay, delegate->windowsOnTheWay()); });
    EXPECT_EQ(mostOnTheWay, 1);
    EXPECT_EQ(requested, 6);
    EXPECT_EQ(behind, 5);
    EXPECT_EQ(askedWhileReading, 0);
    ASSERT_EQ(fronted.size(), 1);
    EXPECT_EQ(fronted.first()->url(), AppDelegate::canonicalPath(session.first()));
    QStringList opened;
    for (const auto& s : stores)
        opened << s->url();
    QStringList expected;
    for (const QString& path : session)
        expected << AppDelegate::canonicalPath(path);
    EXPECT_EQ(opened, expected);
}

// Quitting while a long session is still being restored keeps the files still being read or
// not yet given a window in the list, so the next launch opens them all again.
TEST_F(Lifecycle, QuitDuringARestoreKeepsTheWholeSession)
{
    QStringList session;
    for (int i = 0; i < 4; ++i)
        session << savedFile(QStringLiteral("q%1.ql.png").arg(i), QDateTime::currentDateTime());
    QSettings().setValue(QStringLiteral("session.openDocuments"), session);
    delegate->windows.newDocumentWindowBehind = [this] { ++requested; };
    delegate->newDocumentWindow(); // the launch window
    delegate->restore();
    arrive(); // the launch window takes the first file; the others wait their turn
    ASSERT_FALSE(delegate->pendingURLs.isEmpty());
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    QStringList expected;
    for (const QString& path : session)
        expected << AppDelegate::canonicalPath(path);
    EXPECT_EQ(QSettings().value(QStringLiteral("session.openDocuments")).toStringList(), expected);
}

TEST_F(Lifecycle, SessionFileAlreadyOpenIsNotQueuedAgain)
{
    const QString file = savedFile(QStringLiteral("one.ql.png"), QDateTime::currentDateTime());
    DocumentStore* launchWindow = arrive();
    delegate->openFiles({file});
    EXPECT_EQ(launchWindow->openingPath(), AppDelegate::canonicalPath(file));
    QSettings().setValue(QStringLiteral("session.openDocuments"), QStringList{file});
    delegate->restore();
    EXPECT_EQ(requested, 0);
    EXPECT_TRUE(delegate->pendingURLs.isEmpty());
}

TEST_F(Lifecycle, FirstLaunchWithNothingToRestoreShowsOneWindow)
{
    delegate->restore();
    EXPECT_EQ(requested, 0);
    delegate->openWindowIfNoneRestored(); // nothing visible yet
    EXPECT_EQ(requested, 1);
    arrive();
    delegate->openWindowIfNoneRestored();
    EXPECT_EQ(requested, 1);
}

TEST_F(Lifecycle, QuitKeepsSnapshotsOfUnsavedWork)
{
    DocumentStore* dirty = arrive();
    DocumentStore* clean = arrive();
    dirty->adopt(test::twoPageDocument(), {});
    dirty->setIsDirty(true);
    clean->setUrl(files.filePath(QStringLiteral("clean.ql.png")));
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(delegate->terminating());
    const QString id = dirty->autosaveID;
    stores.clear(); // the process ends: its pairs are free for the next launch
    const QList<DocumentStore::Recovery> pairs = DocumentStore::pendingRecoveries();
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_TRUE(pairs.first().snapshot.contains(id));
    EXPECT_EQ(QSettings().value(QStringLiteral("session.openDocuments")).toStringList(),
              QStringList{files.filePath(QStringLiteral("clean.ql.png"))});
}

TEST_F(Lifecycle, QuitAsksWhenASnapshotCannotBeWritten)
{
    // The recovery folder can't be made: a file stands where it should be.
    const QString blocked = files.filePath(QStringLiteral("blocker"));
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    DocumentStore::setRecoveryDirOverride(blocked + QStringLiteral("/Recovery"));

    DocumentStore* s = arrive();
    s->adopt(test::twoPageDocument(), {});
    s->setIsDirty(true);

    struct Case {
        const char* name;
        AppDelegate::QuitQuestions questions;
        int answer;
        bool asked;
        bool quits;
    };
    const Case cases[] = {
        {"Cancel", AppDelegate::QuitQuestions::all, 2, true, false},
        {"dismissed", AppDelegate::QuitQuestions::all, -1, true, false},
        {"Quit Anyway", AppDelegate::QuitQuestions::all, 1, true, true},
        {"logout", AppDelegate::QuitQuestions::lossOnly, 1, true, true},
        {"signal: nobody to ask", AppDelegate::QuitQuestions::none, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        answer = c.answer;
        EXPECT_EQ(delegate->applicationShouldTerminate(c.questions), c.quits);
        EXPECT_EQ(delegate->terminating(), c.quits);
        ASSERT_EQ(questions.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(questions.first(), QStringLiteral("The changes to “Untitled” couldn't be kept for the next launch."));
            EXPECT_EQ(lastButtons, (QStringList{"Save", "Quit Anyway", "Cancel"}));
        }
        delegate->setTerminating(false);
    }

    // "Save" saves the document; quitting goes on once it is written.
    const QString target = files.filePath(QStringLiteral("saved.ql.png"));
    delegate->windows.chooseSaveLocation = [&](const QString&, const QString&, const QString&) { return target; };
    answer = 0;
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(s->isDirty());
}

// Another document's snapshot that fails while the quit waits for this one's is that document's
// loss, not this one's: only the document whose snapshot failed is asked about.
TEST_F(Lifecycle, QuitAsksOnlyAboutTheDocumentWhoseSnapshotFailed)
{
    DocumentStore* kept = arrive();
    kept->adopt(test::twoPageDocument(), {});
    kept->setIsDirty(true);
    kept->files().autosaveNow(); // the recovery folder exists from here on
    ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    DocumentStore* failing = arrive();
    failing->adopt(test::twoPageDocument(), {});
    failing->setIsDirty(true);
    failing->setUrl(files.filePath(QStringLiteral("failing.ql.png")));
    // Another process holds the failing document's pair: its snapshots can't be written.
    QLockFile held(QDir(DocumentStore::recoveryDir()).filePath(failing->files().autosaveID + QStringLiteral(".lock")));
    ASSERT_TRUE(held.tryLock(0));
    // Its autosave comes due while the quit waits on the recovery queue.
    QMetaObject::invokeMethod(failing, [failing] { failing->files().autosaveNow(); }, Qt::QueuedConnection);
    questions.clear();
    answer = 1; // Quit Anyway
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    EXPECT_EQ(questions, QStringList{QStringLiteral("The changes to “failing.ql.png” couldn't be kept for the next launch.")});
    held.unlock();
}

// A page of many layers, so that writing its snapshot takes a moment.
Document heavyDocument(int layers)
{
    std::vector<Layer> list;
    for (int i = 0; i < layers; ++i)
        list.push_back(test::rectLayer(QStringLiteral("r%1").arg(i), i % 100 * 12, i / 100 * 12));
    Page page(QStringLiteral("Heavy"));
    page.setLayers(LayerList(list));
    return Document({page});
}

// Counts the turns of the event loop while it lives.
struct LoopTurns {
    LoopTurns()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++turns;
            if (onTurn)
                onTurn();
        });
        timer.start(0);
    }
    QTimer timer;
    int turns = 0;
    std::function<void()> onTurn;
};

TEST_F(Lifecycle, ManySnapshotsRestoreWhileTheWindowsKeepAnswering)
{
    const int count = 24;
    QSet<QString> names;
    for (int i = 0; i < count; ++i) {
        DocumentStore store;
        Document doc = heavyDocument(200);
        doc.pages.front().name = QStringLiteral("Work %1").arg(i);
        names.insert(doc.pages.front().name);
        store.adopt(doc, {});
        store.setIsDirty(true);
        store.autosaveNow();
    }
    ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    delegate->restore();
    ASSERT_EQ(requested, 1);

    // One snapshot at a time, each read off the main thread: the loop keeps turning, and never
    // more than one window is reading.
    LoopTurns loop;
    size_t mostReading = 0;
    arriveUntil(size_t(count), [&] {
        mostReading = std::max<size_t>(mostReading, std::count_if(stores.cbegin(), stores.cend(),
                                                                   [](const auto& s) { return s->isLoading(); }));
    });
    EXPECT_TRUE(delegate->pendingRecoveries.isEmpty());
    EXPECT_EQ(mostReading, 1u);
    EXPECT_GT(loop.turns, 0);

    // The same documents come back as before, each once, unsaved, in its own window.
    QSet<QString> restored;
    for (const auto& s : stores) {
        EXPECT_EQ(s->status(), QStringLiteral("Restored unsaved work"));
        EXPECT_TRUE(s->isDirty());
        EXPECT_TRUE(s->url().isEmpty());
        ASSERT_TRUE(s->page());
        EXPECT_EQ(s->page()->layers().size(), 200u);
        restored.insert(s->page()->name);
    }
    EXPECT_EQ(restored, names);
    ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    QStringList ids;
    for (const auto& s : stores)
        ids << s->autosaveID;
    stores.clear(); // the process ends
    const QList<DocumentStore::Recovery> pairs = DocumentStore::pendingRecoveries();
    EXPECT_EQ(pairs.size(), count); // the old pairs are gone, each window wrote its own
    for (const DocumentStore::Recovery& r : pairs)
        EXPECT_TRUE(std::any_of(ids.cbegin(), ids.cend(), [&](const QString& id) { return r.snapshot.contains(id); }));
}

TEST_F(Lifecycle, QuitWritesSnapshotsWhileTheWindowsKeepAnswering)
{
    std::vector<DocumentStore*> dirty;
    for (int i = 0; i < 3; ++i) {
        DocumentStore* s = arrive();
        s->adopt(heavyDocument(3000), {});
        s->setIsDirty(true);
        dirty.push_back(s);
    }
    const QString firstSnapshot = QDir(recovery.path()).filePath(dirty[0]->autosaveID + QStringLiteral(".ql.png"));
    QStringList progress;
    QObject::connect(dirty[2], &DocumentStore::statusChanged, [&] { progress << dirty[2]->status(); });

    // An edit made once the first snapshot is on disk must still reach the next launch.
    LoopTurns loop;
    bool edited = false;
    loop.onTurn = [&] {
        if (edited || !QFile::exists(firstSnapshot))
            return;
        edited = dirty[0]->mutatePage(QStringLiteral("Add"), [](Page& p) { p.insertLayer(test::rectLayer("late"), std::nullopt); });
    };
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    // The process may end now: no snapshot is left to be written after the quit has answered.
    for (const DocumentStore* s : dirty)
        EXPECT_FALSE(s->isAutosavePending());
    EXPECT_GT(loop.turns, 0);
    EXPECT_TRUE(edited);
    EXPECT_TRUE(progress.contains(QStringLiteral("Keeping unsaved work for the next launch (1 of 3)…"))) << progress.join(" | ").toStdString();

    stores.clear(); // the process ends
    const QList<DocumentStore::Recovery> pairs = DocumentStore::pendingRecoveries();
    ASSERT_EQ(pairs.size(), 3);
    QFile file(firstSnapshot);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Result<QuillaneFile::Decoded> read = QuillaneFile::read(file.readAll());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->document.pages.front().contains(QStringLiteral("late")));
}

TEST_F(Lifecycle, QuitWarnsAboutARunningJob)
{
    DocumentStore* s = arrive();
    ChatMessage job;
    job.text = QStringLiteral("AI Draw");
    job.running = true;
    delegate->chatOf(s)->setMessages({job});
    answer = 0; // "Wait"
    EXPECT_FALSE(delegate->applicationShouldTerminate());
    EXPECT_EQ(questions, QStringList{QStringLiteral("AI Draw is still running")});
    EXPECT_FALSE(delegate->terminating());
    // A termination signal or a logout does not ask.
    EXPECT_TRUE(delegate->applicationShouldTerminate(AppDelegate::QuitQuestions::lossOnly));
    EXPECT_EQ(questions.size(), 1);
}

TEST(TestFixtureDocument, FixedLayers)
{
    for (bool text : {false, true}) {
        const Document doc = TestFixture::document(text);
        ASSERT_EQ(doc.pages.size(), 1u);
        const Page& page = doc.pages.front();
        EXPECT_EQ(page.name, QStringLiteral("Page 1"));
        QStringList names;
        page.forEachLayer([&](const Layer& l, int) { names << l.name; });
        QStringList expected{"Frame", "Backdrop", "Group", "Circle", "Photo"};
        if (text)
            expected << "Caption";
        EXPECT_EQ(names, expected);
        EXPECT_EQ(page.layers().size(), text ? 2 : 1);
    }
}

TEST(TestFixtureFolder, PrivateOrRefused)
{
    QTemporaryDir tmp;
    const QString folder = QDir(tmp.path()).filePath(QStringLiteral("QuillaneUITestRecovery"));
    auto mode = [&] {
        struct stat st {};
        ::lstat(QFile::encodeName(folder).constData(), &st);
        return st.st_mode & 0777;
    };
    ASSERT_EQ(TestFixture::privateRecoveryFolder(tmp.path()), folder);
    EXPECT_EQ(mode(), 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0755); // ours but open: tightened
    ASSERT_EQ(TestFixture::privateRecoveryFolder(tmp.path()), folder);
    EXPECT_EQ(mode(), 0700u);

    QTemporaryDir other;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), QDir(other.path()).filePath(QStringLiteral("QuillaneUITestRecovery"))));
    EXPECT_FALSE(TestFixture::privateRecoveryFolder(other.path()).has_value()); // a planted link

    QTemporaryDir third;
    QFile plain(QDir(third.path()).filePath(QStringLiteral("QuillaneUITestRecovery")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(TestFixture::privateRecoveryFolder(third.path()).has_value());
}

TEST(SingleInstanceTest, LaterLaunchesHandTheirFilesOver)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path(), QStringLiteral("q"));
    ASSERT_TRUE(first.claim());
    QSignalSpy launched(&first, &SingleInstance::launched);

    SingleInstance second(dir.path(), QStringLiteral("q"));
    EXPECT_FALSE(second.claim());
    ASSERT_TRUE(second.forward({QStringLiteral("/docs/a.ql.png"), QStringLiteral("relative.svg"), QStringLiteral("/x/../y.png")}));
    ASSERT_TRUE(launched.wait(3000));
    EXPECT_EQ(launched.first().first().toStringList(),
              (QStringList{"/docs/a.ql.png", QDir::current().absoluteFilePath(QStringLiteral("relative.svg")), "/y.png"}));

    // A launch without files asks the app to come forward.
    launched.clear();
    ASSERT_TRUE(second.forward({}));
    ASSERT_TRUE(launched.wait(3000));
    EXPECT_TRUE(launched.first().first().toStringList().isEmpty());

    // A sign-in page sending the browser back to the app: the address arrives as it is, and no
    // document is opened or shown for it.
    launched.clear();
    QSignalSpy addressed(&first, &SingleInstance::addressed);
    const QString callback = QStringLiteral("quillane://oauth/quillane.token?code=c%2B1&state=s");
    ASSERT_TRUE(second.forward({callback}));
    ASSERT_TRUE(addressed.wait(3000));
    EXPECT_EQ(addressed.first().first().toUrl(), QUrl(callback));
    EXPECT_FALSE(launched.wait(300));

    // A message that doesn't decode opens nothing.
    launched.clear();
    QLocalSocket raw;
    raw.connectToServer(QDir(dir.path()).filePath(QStringLiteral("q.socket")));
    ASSERT_TRUE(raw.waitForConnected(2000));
    raw.write("\x00\x00\x00\x05garbage");
    raw.waitForBytesWritten(2000);
    raw.disconnectFromServer();
    EXPECT_FALSE(launched.wait(300));

    // Another name is another instance.
    SingleInstance other(dir.path(), QStringLiteral("ui-test"));
    EXPECT_TRUE(other.claim());
}

// Connections that send nothing and stay open never pile up (they once took every descriptor and
// the app with them) nor keep a later launch out: beyond the cap the oldest makes room, and each
// is closed after its deadline.
TEST(SingleInstanceTest, IdleConnectionsNeitherPileUpNorKeepALaunchOut)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path(), QStringLiteral("q"));
    ASSERT_TRUE(first.claim());
    QSignalSpy launched(&first, &SingleInstance::launched);
    const QString socketPath = QDir(dir.path()).filePath(QStringLiteral("q.socket"));

    std::vector<std::unique_ptr<QLocalSocket>> idle;
    const auto stillOpen = [&] {
        return std::count_if(idle.begin(), idle.end(), [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; });
    };
    for (int i = 0; i < 3 * SingleInstance::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(socketPath);
        ASSERT_TRUE(idle.back()->waitForConnected(2000));
        QCoreApplication::processEvents(); // the app takes each in as it comes
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return stillOpen() <= SingleInstance::kMaxConnections; }, 10000)) << stillOpen();
    // The newest stayed: the oldest made room.
    EXPECT_EQ(idle.back()->state(), QLocalSocket::ConnectedState);

    SingleInstance second(dir.path(), QStringLiteral("q"));
    ASSERT_TRUE(second.forward({QStringLiteral("/docs/a.ql.png")}));
    ASSERT_TRUE(launched.wait(10000));
    EXPECT_EQ(launched.first().first().toStringList(), QStringList{QStringLiteral("/docs/a.ql.png")});

    // Past its deadline, a connection that sends nothing is closed.
    first.setDeadline(std::chrono::milliseconds(100));
    QLocalSocket late;
    late.connectToServer(socketPath);
    ASSERT_TRUE(late.waitForConnected(2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return late.state() == QLocalSocket::UnconnectedState; }, 10000));
}

} // namespace
