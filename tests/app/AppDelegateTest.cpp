#include "app/AppDelegate.h"
#include "app/Preferences.h"
#include "app/RecentDocuments.h"
#include "core/file/QuillaneFile.h"
#include "tests/store/StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ql;

namespace {

// A registry with fake windows: each store's "window" is a plain object; the front window is
// whatever the test says.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        delegate.windows.frontWindow = [this] { return front; };
        delegate.windows.bringToFront = [this](DocumentStore& s) { broughtToFront << &s; };
        delegate.windows.newDocumentWindow = [this] { ++windowsRequested; };
        delegate.setSessionRestoreComplete(true);
        QSettings().remove(QStringLiteral("session.openDocuments"));
    }

    DocumentStore* addStore()
    {
        auto store = std::make_unique<DocumentStore>();
        auto window = std::make_unique<QObject>();
        store->window = window.get();
        store->newDocument();
        windowObjects.push_back(std::move(window));
        stores.push_back(std::move(store));
        return stores.back().get();
    }

    QString picture(const QString& name)
    {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        const QString p = dir.filePath(name);
        image.save(p, "PNG");
        return p;
    }

    QTemporaryDir dir;
    AppDelegate delegate;
    std::vector<std::unique_ptr<QObject>> windowObjects;
    std::vector<std::unique_ptr<DocumentStore>> stores;
    QObject* front = nullptr;
    QList<DocumentStore*> broughtToFront;
    int windowsRequested = 0;
};

TEST_F(Registry, FrontDocumentRule)
{
    EXPECT_EQ(delegate.active(), nullptr);
    DocumentStore* a = addStore();
    DocumentStore* b = addStore();
    delegate.registerStore(a);
    delegate.registerStore(b);
    EXPECT_EQ(delegate.active(), b); // no key window: the newest registration
    front = a->window;
    EXPECT_EQ(delegate.active(), a);
    QObject settingsWindow;
    front = &settingsWindow; // a window without a store, such as the settings window
    EXPECT_EQ(delegate.active(), b);
    delegate.registerStore(a); // registering again moves it to the end, listed once
    EXPECT_EQ(delegate.stores().size(), 2);
    EXPECT_EQ(delegate.active(), a);
    delegate.unregisterStore(a);
    EXPECT_EQ(delegate.active(), b);
}

TEST_F(Registry, PendingFilesFillVacantWindowsOrRequestOne)
{
    const QString one = picture(QStringLiteral("one.png"));
    const QString two = picture(QStringLiteral("two.png"));
    DocumentStore* a = addStore();
    delegate.registerStore(a);
    delegate.openFiles({one, two});
    EXPECT_EQ(a->openingPath(), one);
    // a is busy opening: it is no longer vacant, so the second file asks for one window.
    EXPECT_EQ(windowsRequested, 1);
    delegate.flushPending();
    EXPECT_EQ(windowsRequested, 1); // a second drain before the window registers asks for none
    DocumentStore* b = addStore();
    delegate.registerStore(b);
    EXPECT_EQ(b->openingPath(), two);
    EXPECT_TRUE(delegate.pendingURLs.isEmpty());

    // Opening a file that a window is already opening brings that window forward.
    delegate.openFiles({one});
    EXPECT_EQ(broughtToFront.last(), a);
    EXPECT_TRUE(delegate.pendingURLs.isEmpty());
}

// An open document is found by any spelling of its path (a link to it or to its folder, "..")
// while its file is read and once it is in, and by its new name after Save As: it comes to the
// front instead of opening twice.
TEST_F(Registry, AnOpenDocumentIsFoundByAnySpellingOfItsPath)
{
    const QString real = dir.filePath(QStringLiteral("real.ql.png"));
    ASSERT_TRUE(QuillaneFile::save(real, test::twoPageDocument(), {}, {}).ok());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(real, dir.filePath(QStringLiteral("link.ql.png"))));
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("folder"))));
    const auto spellings = [&](const QString& name) {
        return QStringList{dir.filePath(name), dir.filePath(QStringLiteral("folder/") + name),
                           dir.filePath(QStringLiteral("sub/../") + name)};
    };
    const auto broughtForward = [&](DocumentStore* store, const QStringList& paths) {
        for (const QString& path : paths) {
            broughtToFront.clear();
            delegate.openFiles({path});
            EXPECT_EQ(broughtToFront, QList<DocumentStore*>{store}) << path.toStdString();
        }
        EXPECT_EQ(windowsRequested, 0); // the same file: brought forward, not opened twice
        EXPECT_TRUE(delegate.pendingURLs.isEmpty());
    };
    const auto loaded = [](DocumentStore* store) {
        return QTest::qWaitFor([store] { return !store->isLoading() && !store->url().isEmpty(); }, 20000);
    };

    // Opened through the queue, by a link.
    DocumentStore* a = addStore();
    delegate.registerStore(a);
    delegate.openFiles({dir.filePath(QStringLiteral("link.ql.png"))});
    ASSERT_TRUE(a->isLoading());
    broughtForward(a, spellings(QStringLiteral("real.ql.png")) << dir.filePath(QStringLiteral("link.ql.png")));
    ASSERT_TRUE(loaded(a));
    broughtForward(a, spellings(QStringLiteral("real.ql.png")) << dir.filePath(QStringLiteral("link.ql.png")));

    // Saved under a new name: found by that name; the old file is another document now.
    delegate.windows.chooseSaveLocation = [&](const QString&, const QString&, const QString&) {
        return dir.filePath(QStringLiteral("folder/renamed.ql.png"));
    };
    bool saved = false;
    a->saveAs([&](bool ok) { saved = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved; }, 20000));
    broughtForward(a, spellings(QStringLiteral("renamed.ql.png")));
    delegate.openFiles({real});
    EXPECT_EQ(windowsRequested, 1);

    // Opened in a vacant window by a spelling of its own (as the Open panel does).
    DocumentStore* b = addStore();
    delegate.registerStore(b);
    ASSERT_EQ(b->openingPath(), real);
    ASSERT_TRUE(loaded(b));
    DocumentStore* c = addStore();
    delegate.registerStore(c);
    c->open(dir.filePath(QStringLiteral("sub/../folder/link.ql.png")));
    // Both hold the file now; the newest registration comes forward.
    windowsRequested = 0;
    broughtForward(c, spellings(QStringLiteral("real.ql.png")));
    ASSERT_TRUE(loaded(c));
    broughtForward(c, spellings(QStringLiteral("real.ql.png")));
    delegate.unregisterStore(c);
    broughtForward(b, spellings(QStringLiteral("real.ql.png")));
}

TEST_F(Registry, SessionListKeepsFilesInRegistrationOrder)
{
    DocumentStore* a = addStore();
    DocumentStore* b = addStore();
    DocumentStore* c = addStore();
    delegate.registerStore(a);
    delegate.registerStore(b);
    delegate.registerStore(c);
    b->setUrl(QStringLiteral("/docs/b.ql.png"));
    a->setUrl(QStringLiteral("/docs/a.ql.png"));
    flushSettingWrites();
    EXPECT_EQ(QSettings().value(QStringLiteral("session.openDocuments")).toStringList(),
              (QStringList{"/docs/a.ql.png", "/docs/b.ql.png"}));
    delegate.uiTestFixture = true;
    c->setUrl(QStringLiteral("/docs/c.ql.png"));
    flushSettingWrites();
    EXPECT_EQ(QSettings().value(QStringLiteral("session.openDocuments")).toStringList().size(), 2);
}

// The list is written off the main thread: a settings file that can't be written now (another
// process holds its lock, a slow disk) never holds the window, and the list is written once it can.
TEST_F(Registry, SessionListIsWrittenWithoutHoldingTheWindow)
{
    DocumentStore* a = addStore();
    delegate.registerStore(a);
    flushSettingWrites();
    const QString file = QSettings().fileName();
    const auto written = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("held.ql.png");
    };
    QLockFile busy(file + QStringLiteral(".lock"));
    ASSERT_TRUE(busy.tryLock());
    a->setUrl(QStringLiteral("/docs/held.ql.png"));
    EXPECT_FALSE(written());
    busy.unlock();
    flushSettingWrites();
    EXPECT_TRUE(written());
    delegate.unregisterStore(a);
}

TEST_F(Registry, SessionListFollowsAFileChangeOnlyOnceRestoredAndNotQuitting)
{
    struct Case {
        const char* name;
        bool restoreComplete;
        bool terminating;
        bool written;
    };
    const Case cases[] = {
        {"restored", true, false, true},
        {"still restoring", false, false, false},
        {"quitting", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flushSettingWrites(); // the last case's window leaving wrote the list
        QSettings().remove(QStringLiteral("session.openDocuments"));
        DocumentStore* s = addStore();
        delegate.setSessionRestoreComplete(false);
        delegate.registerStore(s);
        EXPECT_EQ(s->shell(), &delegate);
        delegate.setSessionRestoreComplete(c.restoreComplete);
        delegate.setTerminating(c.terminating);
        s->setUrl(dir.filePath(QStringLiteral("%1.ql.png").arg(c.name)));
        flushSettingWrites();
        EXPECT_EQ(QSettings().contains(QStringLiteral("session.openDocuments")), c.written);
        delegate.setTerminating(false);
        delegate.unregisterStore(s);
    }
}

TEST(RecentDocuments, ListRule)
{
    QStringList list;
    for (int i = 0; i < 11; ++i)
        list = RecentDocuments::adding(QStringLiteral("/f%1").arg(i), list);
    EXPECT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), QStringLiteral("/f10"));
    EXPECT_FALSE(list.contains(QStringLiteral("/f0")));
    list = RecentDocuments::adding(QStringLiteral("/f5"), list);
    EXPECT_EQ(list.first(), QStringLiteral("/f5"));
    EXPECT_EQ(list.count(QStringLiteral("/f5")), 1);
}

TEST(RecentDocuments, ShowsOnlyExistingFilesAndKeepsOthersInTheDesktopList)
{
    QTemporaryDir dir;
    QFile::remove(DesktopRecentFiles::storePath());
    // Another program's entry must survive our writes untouched.
    QDir().mkpath(QFileInfo(DesktopRecentFiles::storePath()).absolutePath());
    QFile store(DesktopRecentFiles::storePath());
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
<bookmark href="file:///other/thing.txt" added="2020-01-01T00:00:00Z" modified="2020-01-01T00:00:00Z" visited="2020-01-01T00:00:00Z"><info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/><bookmark:applications><bookmark:application name="gedit" exec="'gedit %u'" modified="2020-01-01T00:00:00Z" count="3"/></bookmark:applications></metadata></info></bookmark>
</xbel>)");
    store.close();

    RecentDocuments& recent = RecentDocuments::shared();
    recent.clear();
    const QString kept = dir.filePath(QStringLiteral("kept.ql.png"));
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    recent.note(dir.filePath(QStringLiteral("gone.ql.png")));
    recent.note(kept);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recent.isChecking(); }, 10000));
    EXPECT_EQ(recent.urls(), QStringList{kept});

    DesktopRecentFiles::flush();
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray xbel = store.readAll();
    store.close();
    EXPECT_TRUE(xbel.contains("exec=\"'gedit %u'\""));
    EXPECT_TRUE(xbel.contains("kept.ql.png"));

    recent.clear();
    EXPECT_TRUE(recent.urls().isEmpty());
    DesktopRecentFiles::flush();
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray after = store.readAll();
    EXPECT_FALSE(after.contains("kept.ql.png"));
    EXPECT_TRUE(after.contains("file:///other/thing.txt"));
}

// A stored list longer than the menu shows (another program's doing) is not looked through
// file by file: the menu shows the first ten.
TEST(RecentDocuments, ALongStoredListIsCutToWhatTheMenuShows)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 2000; ++i) {
        paths << dir.filePath(QStringLiteral("r%1.ql.png").arg(i));
        QFile f(paths.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A list written off the main thread by an earlier test would land after this one.
    flushSettingWrites();
    QSettings().setValue(QStringLiteral("recentDocuments"), paths);
    RecentDocuments& recent = RecentDocuments::shared();
    recent.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recent.isChecking(); }, 10000));
    EXPECT_EQ(recent.urls(), paths.mid(0, RecentDocuments::kLimit));
    recent.clear();
}

// The desktop's list is read through the one reader: one that is too large or no regular file
// is set aside (never deleted) and a fresh one is started.
TEST(RecentDocuments, ADesktopListThatCantBeReadIsSetAside)
{
    const QString list = DesktopRecentFiles::storePath();
    QDir().mkpath(QFileInfo(list).absolutePath());
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), list)); }},
        {"over 8 MB",
         [&] {
             QFile f(list);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray((8 << 20) + 1, ' '));
         }},
    };
    QTemporaryDir dir;
    const QString noted = dir.filePath(QStringLiteral("noted.ql.png"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopRecentFiles::flush();
        QFile::remove(list);
        QFile::remove(list + QStringLiteral(".set-aside"));
        c.make();
        DesktopRecentFiles::add(noted);
        DesktopRecentFiles::flush();
        const QFileInfo aside(list + QStringLiteral(".set-aside"));
        EXPECT_TRUE(aside.isSymLink() || aside.size() > (8 << 20));
        QFile fresh(list);
        ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
        EXPECT_TRUE(fresh.readAll().contains("noted.ql.png"));
    }
    QFile::remove(list + QStringLiteral(".set-aside"));
    QFile::remove(list);
}

// A settings file QSettings would read whole (a link to a device, a huge one) is set aside
// before anything reads a setting, and the app says so.
TEST(Settings, AFileThatCantBeReadIsSetAsideBeforeItIsRead)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Quillane.conf"));
    const struct {
        const char* name;
        std::function<void()> make;
        QString note; // empty: kept as it is
    } cases[] = {
        {"link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file)); },
         QStringLiteral("The settings file can't be read (not a regular file); it was set aside as Quillane.conf.set-aside "
                        "and settings start afresh")},
        {"one huge value",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[General]\nnote=" + QByteArray(kMaxSettingsFileBytes, 'v') + "\n");
         },
         QStringLiteral("The settings file can't be read (larger than 8 MB); it was set aside as Quillane.conf.set-aside "
                        "and settings start afresh")},
        {"fine",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[General]\nshowChat=true\n");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".set-aside"));
        c.make();
        EXPECT_EQ(setAsideUnreadableSettings(file), c.note);
        const QFileInfo aside(file + QStringLiteral(".set-aside"));
        EXPECT_EQ(aside.exists() || aside.isSymLink(), !c.note.isEmpty());
        EXPECT_EQ(QFileInfo(file).exists(), c.note.isEmpty());
    }
}

} // namespace
