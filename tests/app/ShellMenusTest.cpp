/*
 * Drives the real shell through its menu commands and checks what reaches the store, the windows,
 * the settings and the file panels. The ShellMenus fixture swaps in a memory secret store and a
 * scripted answer to questions, opens one window and gives it two rectangles; its tests then
 * trigger actions by id or walk the menus by title. Results that come later are waited for: posted
 * events are processed, deferred deletes are sent by hand, other threads are polled with qWaitFor
 * and queued setting writes are flushed. The plain tests at the end check icon themes and the
 * migration from the former name without a running shell.
 */
#include "app/AppIconTheme.h"
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/LegacyMigration.h"
#include "app/MenuBar.h"
#include "app/Preferences.h"
#include "app/QuillaneApp.h"
#include "app/RecentDocuments.h"
#include "app/SettingsView.h"
#include "app/ShortcutsWindow.h"
#include "app/Toolbar.h"
#include "core/Shortcuts.h"
#include "core/file/QuillaneFile.h"
#include "agents/MCPSettings.h"
#include "inspector/PropertiesPanel.h"
#include "model/Credentials.h"
#include "model/ModelSettings.h"
#include "model/SecretStore.h"
#include "tests/app/ShellFixture.h"
#include "tests/store/StoreFixture.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace ql;

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the global
// namespace, where QString lives. Moved into the unnamed namespace below, it would no longer be
// found, and failed comparisons would not show the strings as plain text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

namespace {

// One page with two rectangles that do not touch: r1 ends at x = 10 and r2 starts at x = 20. Tests
// select them by the ids "r1" and "r2". Each call builds a new document, so a test can adopt it
// again to start over.
Document twoShapes()
{
    Page p(QStringLiteral("Main"));
    p.setLayers(LayerList{test::rectLayer("r1", 0, 0, 10, 10), test::rectLayer("r2", 20, 30, 10, 10)});
    return Document({p});
}

// The real shell with one document window, its settings kept apart from other test programs.
class ShellMenus : public test::ShellFixture {
protected:
    // ShellFixture::SetUp() calls this after the settings and recovery folders are redirected and
    // before QuillaneApp is built, so the app finds the memory store from its first moment. The
    // store that was there is kept for TearDown() to put back.
    void beforeLaunch() override
    {
        // The Model pane and the launch's key move never touch the user's keychain.
        previousSecrets = Credentials::store();
        Credentials::setStore(secrets);
    }

    void SetUp() override
    {
        // A failed ASSERT inside the base SetUp() returns from that function alone. The wrapper
        // stops this one too; otherwise the lines below would use an app that was never made.
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        // Stands in for the question dialog: it notes the message and returns the member `answer`,
        // read at the moment of asking, so a test can change the answer between two commands
        // without setting the hook again.
        app->delegate().windows.ask = [this](const QString& message, const QString&, const QStringList&) {
            questions << message;
            return answer;
        };
        window = open();
        store().adopt(twoShapes(), {});
    }

    void TearDown() override
    {
        // The order matters: the settings window goes first, while the app and the memory secret
        // store are still there, then the app, and the previous secret store comes back last, so
        // nothing of the tested shell runs against it. Deleting is harmless when no settings
        // window is open.
        delete SettingsWindow::window();
        ShellFixture::TearDown();
        Credentials::setStore(previousSecrets);
    }

    // These reach the window opened in SetUp(), not whichever tab is current. After the "new"
    // command the fresh document is found through frame().currentDocument(), while store() still
    // gives the first one.
    DocumentStore& store() const { return window->store(); }
    DocumentFrame& frame() const { return *window->frame(); }
    // Looks an action up by its id, not by its place in a menu. Ids of items with a parameter are
    // dotted, as in "exportSelected.png.2". The result can be null, so tests check it before use
    // when the id comes from a table.
    QAction* command(const QString& name) const { return frame().commandAction(name); }

    // Goes by the menu's object name rather than its visible title. Menu bar actions without a
    // menu are passed over, and a name that matches nothing gives null.
    QMenu* menu(const QString& name) const
    {
        for (QAction* a : frame().menuBar()->actions())
            if (a->menu() && a->menu()->objectName() == name)
                return a->menu();
        return nullptr;
    }

    // Matches the visible title, unlike menu(). The menu passed in must not be null, and the
    // result is null when no submenu has that title; titles() needs a real menu, so a missing
    // submenu has to be ruled out first where that is in doubt.
    static QMenu* submenu(QMenu* menu, const QString& title)
    {
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == title)
                return a->menu();
        return nullptr;
    }

    // A menu's items as titles; "-" for a separator, "# title" for a section heading.
    static QStringList titles(QMenu* menu)
    {
        QStringList out;
        // Qt makes a section heading as a separator that carries text, so isSeparator() alone
        // cannot tell the two apart. A separator without text becomes "-", and one with the text
        // "AI Tools" becomes "# AI Tools".
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? (a->text().isEmpty() ? QStringLiteral("-") : QStringLiteral("# ") + a->text()) : a->text());
        return out;
    }

    // Set in SetUp() and not owned here: the fixture never deletes it. It must not be used once
    // its tab has been closed.
    DocumentWindow* window = nullptr;
    // Messages of the questions asked so far, in order. Tests clear it before a command to count
    // the questions of that command alone.
    QStringList questions;
    // What the scripted question returns: 0 is Save, 1 is Don't Save, 2 is Cancel and -1 is a
    // dismissed dialog. The default is Cancel, so a question a test did not expect does not
    // discard or save a document.
    int answer = 2;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecretStore> previousSecrets;
};

// The lists below are compared whole, separators and headings included, so adding, moving or
// renaming an item in one of these menus needs the same change here.
TEST_F(ShellMenus, EveryMenuListsItsItemsInOrder)
{
    struct MenuCase {
        const char* menu;
        QStringList items;
    };
    // The titles are UTF-8 literals turned into QString, so the ellipsis in "Open…" is a single
    // character; three dots would not match.
    const MenuCase cases[] = {
        {"File",
         {"New", "Open…", "Open Recent", "-", "New Page", "Duplicate Page", "-", "Close", "Close All", "-", "Save",
          "Save As…", "-", "Export Page as SVG…", "Export All Pages as SVG…", "-", "Export Selected", "Export Artboards",
          "-", "Quit"}},
        {"Edit",
         {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Paste at Selection", "Duplicate", "-", "Delete", "Select All", "-",
          "Settings…"}},
        {"View", {"Zoom In", "Zoom Out", "Actual Size", "Zoom to Fit", "Zoom to Selection"}},
        {"Path",
         {"Union", "Subtract", "Intersect", "Difference", "-", "Edit Path", "Scissors", "-", "Convert to Outlines",
          "Flatten Path", "-", "Simplify"}},
        {"Arrange",
         {"Bring Forward", "Bring to Front", "Send Backward", "Send to Back", "-", "Align", "Distribute", "-",
          "Flip Horizontal", "Flip Vertical", "-", "Group", "Ungroup", "-", "Use as Mask", "Ignore Mask", "-",
          "Hide/Show Layer", "Lock/Unlock Layer"}},
        {"Tools",
         {"Ask…", "-", "Select", "Vector", "Erase", "-", "Flatten to Image", "-", "# AI Tools", "Remove", "Extend Image",
          "Vectorize Image", "AI Draw"}},
        {"Help", {"Keyboard Shortcuts"}},
    };
    QStringList order;
    // Relies on each action of the menu bar having a menu, and compares object names, which are
    // also the names menu() searches by below.
    for (QAction* a : frame().menuBar()->actions())
        order << a->menu()->objectName();
    EXPECT_EQ(order, (QStringList{"File", "Edit", "View", "Path", "Arrange", "Tools", "Help"}));
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.menu);
        QMenu* m = menu(QString::fromLatin1(c.menu));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(titles(m), c.items);
    }

    QMenu* file = menu(QStringLiteral("File"));
    // Both export menus nest format over scale: three formats with three scales each, so nine leaf
    // items per menu and eighteen in all.
    for (const char* exportMenu : {"Export Selected", "Export Artboards"}) {
        QMenu* formats = submenu(file, QString::fromLatin1(exportMenu));
        ASSERT_NE(formats, nullptr);
        EXPECT_EQ(titles(formats), (QStringList{"SVG", "PNG", "JPG"}));
        for (const QString& format : titles(formats))
            EXPECT_EQ(titles(submenu(formats, format)), (QStringList{"1x", "2x", "3x"}));
    }
    EXPECT_EQ(titles(submenu(menu(QStringLiteral("Path")), QStringLiteral("Simplify"))), (QStringList{"Light", "Medium", "Strong"}));
    QMenu* arrange = menu(QStringLiteral("Arrange"));
    EXPECT_EQ(titles(submenu(arrange, QStringLiteral("Align"))),
              (QStringList{"Left", "Horizontal Centers", "Right", "-", "Top", "Vertical Middles", "Bottom"}));
    EXPECT_EQ(titles(submenu(arrange, QStringLiteral("Distribute"))), (QStringList{"Horizontally", "Vertically"}));
    QMenu* tools = menu(QStringLiteral("Tools"));
    // The price in credits is part of the title, so changing it changes the expected text here.
    for (const char* job : {"Remove", "Extend Image"})
        EXPECT_EQ(titles(submenu(tools, QString::fromLatin1(job))), (QStringList{"Simple", "With AI (40 credits)"}));
}

// Every binding of the table that gives a menu key reaches one action of the frame with that
// key; plain canvas keys give none; two items carry fixed keys.
TEST_F(ShellMenus, KeysComeFromTheShortcutTable)
{
    for (const Shortcut& s : Shortcuts::all()) {
        SCOPED_TRACE(s.id.toStdString());
        QAction* action = command(s.id);
        // A binding without a menu key may still have an action in the frame. Then the action must
        // carry no shortcut, and keyFor() must be empty whether or not there is an action.
        if (!s.hasKeyEquivalent()) {
            EXPECT_TRUE(MenuBar::keyFor(s.id).isEmpty());
            if (action) {
                EXPECT_TRUE(action->shortcut().isEmpty());
            }
            continue;
        }
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), QKeySequence(s.keyText()));
        // Stricter than the comparison above, which parses the text first. The table has to spell
        // keys as Qt writes them: "Shift+Ctrl+Z" would parse to the same sequence and pass above,
        // but Qt gives it back as "Ctrl+Shift+Z" and it would fail here.
        EXPECT_EQ(action->shortcut().toString(), s.keyText());
    }
    // The loop takes its expected keys from the table itself, so it cannot notice a wrong entry
    // there. These literal keys pin a few of them. The last one looks through all shortcuts of its
    // action, because an action can have more than one.
    EXPECT_EQ(command(QStringLiteral("redo"))->shortcut().toString(), QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_EQ(command(QStringLiteral("convertToOutlines"))->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O));
    EXPECT_TRUE(command(QStringLiteral("keyboardShortcuts"))->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)));
    // No two actions of a frame share a key: Qt would fire neither.
    QHash<QString, QString> seen;
    // Searches the whole widget tree of the frame, not just the menus. Actions limited to their
    // own widget are left out, since they answer only while that widget has the focus.
    for (QAction* a : frame().findChildren<QAction*>()) {
        if (a->shortcut().isEmpty() || a->shortcutContext() == Qt::WidgetShortcut)
            continue;
        const QString key = a->shortcut().toString();
        EXPECT_FALSE(seen.contains(key)) << key.toStdString() << ": " << seen.value(key).toStdString() << " and "
                                         << a->objectName().toStdString();
        seen.insert(key, a->objectName());
    }
}

TEST_F(ShellMenus, ViewAndToolsItemsActOnTheFrontDocument)
{
    struct ZoomCase {
        const char* id;
        ZoomIntent intent;
    };
    // Zoom to Selection needs something selected; with an empty selection it would leave the zoom
    // request as it is and the serial would not rise.
    store().setSelection({QStringLiteral("r1")});
    int serial = store().zoomRequest().serial;
    // Each command must raise the serial by exactly one, so six triggers starting from serial n
    // end at n + 6. Zoom In comes twice because the intent stays the same the second time, and
    // only the serial shows that a new request was made.
    for (const ZoomCase& c : {ZoomCase{"zoomIn", ZoomIntent::zoomIn}, ZoomCase{"zoomIn", ZoomIntent::zoomIn},
                              ZoomCase{"zoomOut", ZoomIntent::zoomOut}, ZoomCase{"actualSize", ZoomIntent::actualSize},
                              ZoomCase{"zoomFit", ZoomIntent::fit}, ZoomCase{"zoomSelection", ZoomIntent::toSelection}}) {
        command(QString::fromLatin1(c.id))->trigger();
        EXPECT_EQ(store().zoomRequest().serial, ++serial) << c.id;
        EXPECT_EQ(store().zoomRequest().intent, c.intent) << c.id;
    }
    struct ToolCase {
        const char* id;
        DocumentStore::Tool tool;
    };
    // Select comes last on purpose: it is the tool a document starts with, so trying it first
    // would pass even if the command did nothing. Coming after Erase, it has to switch back.
    for (const ToolCase& c : {ToolCase{"vector", DocumentStore::Tool::pen}, ToolCase{"erase", DocumentStore::Tool::erase},
                              ToolCase{"select", DocumentStore::Tool::select}}) {
        command(QString::fromLatin1(c.id))->trigger();
        EXPECT_EQ(store().tool(), c.tool) << c.id;
    }
    // Ask flips the flag whichever way it stands, so the check compares with the value before the
    // command. An unset flag counts as true in both reads.
    const bool chat = Preferences::shared().flag(Preferences::showChat, true);
    command(QStringLiteral("ask"))->trigger();
    EXPECT_EQ(Preferences::shared().flag(Preferences::showChat, true), !chat);
}

TEST_F(ShellMenus, FileItemsReachTheFrontDocument)
{
    QStringList panels;
    // Both file panels are replaced by functions that note the call and return an empty path,
    // which means cancelled. Nothing gets a file that way, so Save As, coming after Save, still
    // proposes "Untitled".
    AppDelegate::Windows& w = app->delegate().windows;
    w.chooseFileToOpen = [&](const QString& message) {
        panels << QStringLiteral("open:") + message;
        return QString();
    };
    w.chooseSaveLocation = [&](const QString& name, const QString&, const QString&) {
        panels << QStringLiteral("save:") + name;
        return QString();
    };
    command(QStringLiteral("open"))->trigger();
    command(QStringLiteral("save"))->trigger(); // never saved: asks where
    command(QStringLiteral("saveAs"))->trigger();
    ASSERT_EQ(panels.size(), 3);
    EXPECT_TRUE(panels[0].startsWith(QStringLiteral("open:")));
    EXPECT_EQ(panels[1], QStringLiteral("save:Untitled"));
    EXPECT_EQ(panels[2], QStringLiteral("save:Untitled"));

    command(QStringLiteral("new"))->trigger();
    QCoreApplication::processEvents();
    // The front window already holds a document with content, so New adds a second tab, and the
    // delegate gains a store to go with it.
    EXPECT_EQ(frame().documentCount(), 2);
    EXPECT_EQ(app->delegate().stores().size(), 2);

    // Close asks the key window; here that is the frame, which closes its current tab.
    frame().activateWindow();
    // activateWindow() is only a request to the window system. This sets the active window within
    // Qt, and where even that has no effect the rest of the test cannot tell which window Close
    // would reach, so it is skipped.
    QApplication::setActiveWindow(&frame());
    if (QApplication::activeWindow() != &frame())
        GTEST_SKIP() << "this platform does not activate windows";
    command(QStringLiteral("close"))->trigger();
    // No event loop runs in a test, so objects waiting for deletion after deleteLater() are
    // deleted here by hand before the tabs are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame().documentCount(), 1);
}

// A command with nothing to act on says so in the status line and changes nothing.
TEST_F(ShellMenus, CommandsWithNothingToActOnSaySo)
{
    struct Case {
        const char* id;
        QStringList selection;
        const char* status;
    };
    const char* nothing = "Nothing selected.";
    // Besides empty selections, some rows have the wrong number of layers: Difference gets one
    // where it needs two, and Edit Path and Scissors get two where they need one. These must name
    // what is needed instead of saying that nothing is selected.
    const Case cases[] = {
        {"exportSelected.png.2", {}, nothing},
        {"cut", {}, nothing},
        {"copy", {}, nothing},
        {"Delete", {}, nothing},
        {"union", {}, nothing},
        {"difference", {"r1"}, "Select two or more layers to combine"},
        {"Edit Path", {}, nothing},
        {"Edit Path", {"r1", "r2"}, "Select one path first"},
        {"Scissors", {"r1", "r2"}, "Select one path first"},
        {"flatten", {}, nothing},
        {"simplify.medium", {}, nothing},
        {"bringForward", {}, nothing},
        {"sendToBack", {}, nothing},
        {"align.Left", {}, nothing},
        {"distribute.vertically", {}, nothing},
        {"Flip Horizontal", {}, nothing},
        {"group", {}, nothing},
        {"ungroup", {}, nothing},
        {"mask", {}, nothing},
        {"ignoreMask", {}, nothing},
        {"hide", {}, nothing},
        {"lock", {}, nothing},
        {"zoomSelection", {}, nothing},
        {"undo", {}, "Nothing to undo"},
        {"redo", {}, "Nothing to redo"},
        {"paste", {}, "Nothing to paste"},
        {"pasteAtSelection", {"r1"}, "Nothing to paste"},
    };
    // The clipboard belongs to the whole desktop and may hold something from before. It has to be
    // empty for the two paste rows, and the earlier Cut and Copy rows must leave it so.
    QGuiApplication::clipboard()->clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh document for each row clears the undo history and the changed mark, so the
        // checks below speak of this command alone. The selection is set after adopting, which
        // leaves none, and the status is blanked because many rows in a row expect the same
        // message, and a leftover one would pass.
        store().adopt(twoShapes(), {});
        store().setSelection(QSet<QString>(c.selection.begin(), c.selection.end()));
        store().setStatus(QString());
        const int serial = store().zoomRequest().serial;
        QAction* action = command(QString::fromLatin1(c.id));
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_EQ(store().status(), QString::fromUtf8(c.status));
        EXPECT_FALSE(store().canUndo());
        EXPECT_FALSE(store().isDirty());
        // Zoom to Selection would raise the serial, Edit Path the token and Scissors the tool if
        // they acted in spite of the wrong selection. All three stay at their starting values.
        EXPECT_EQ(store().zoomRequest().serial, serial);
        EXPECT_EQ(store().editPathToken(), 0);
        EXPECT_EQ(store().tool(), DocumentStore::Tool::select);
    }
}

TEST_F(ShellMenus, OpenRecentListsAtMostTenExistingFilesAndClears)
{
    QTemporaryDir dir;
    RecentDocuments& recent = RecentDocuments::shared();
    // The list is shared by the whole program, so entries noted by other tests may still be in it.
    recent.clear();
    QMenu* openRecent = submenu(menu(QStringLiteral("File")), QStringLiteral("Open Recent"));
    ASSERT_NE(openRecent, nullptr);
    EXPECT_FALSE(openRecent->isEnabled());
    EXPECT_TRUE(openRecent->actions().isEmpty());

    // The temporary folder may itself lie behind a link. The list holds resolved paths, so the
    // expected ones are built from the resolved folder; otherwise equal files could differ as
    // text.
    const QDir root(QDir(dir.path()).canonicalPath());
    QStringList paths;
    // Files alternate between two folders: i = 6 gives f0/doc3 and i = 7 gives f1/doc3. They are
    // really saved, because the menu leaves out files it cannot find. Prepending keeps `paths`
    // newest first, so paths[0] is the file of i = 11.
    for (int i = 0; i < 12; ++i) {
        // Two files share a name in different folders.
        const QString folder = root.filePath(QStringLiteral("f%1").arg(i % 2));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("doc%1.ql.png").arg(i / 2));
        ASSERT_TRUE(QuillaneFile::save(path, twoShapes(), {}, {}).ok());
        recent.note(path);
        paths.prepend(path);
    }
    // The same file by a link and by a roundabout path is still one entry, moved to the top.
    ASSERT_TRUE(QFile::link(paths[5], root.filePath(QStringLiteral("link.ql.png"))));
    recent.note(root.filePath(QStringLiteral("link.ql.png")));
    const QFileInfo third(paths[3]);
    // For f0/doc4 this spells the path as f0/../f0/doc4.ql.png: out of the folder and back into
    // it, a different text for the same file.
    recent.note(third.absolutePath() + QStringLiteral("/../") + third.dir().dirName() + QStringLiteral("/") + third.fileName());
    // Twelve files less the two oldest leaves ten. Moving paths[5] and then paths[3] to the front
    // gives the order 3, 5, 0, 1, 2, 4, 6, 7, 8, 9, still ten entries because both were in the
    // list already.
    QStringList expected = paths.mid(0, 10);
    for (const QString& moved : {paths[5], paths[3]}) {
        expected.removeAll(moved);
        expected.prepend(moved);
    }
    // Files are checked on another thread, so the list has settled only when no check is pending.
    // The ASSERT inside returns from the lambda alone; the test goes on after a timeout and fails
    // at the end.
    const auto answered = [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return !recent.isChecking(); }, 10000)); };
    answered();
    EXPECT_EQ(recent.urls(), expected);
    // The list is stored by a queued write, which has to be finished before the settings are read.
    flushSettingWrites();
    EXPECT_EQ(QSettings().value(QStringLiteral("recentDocuments")).toStringList().size(), 10);

    const auto shown = [&] {
        QStringList out;
        for (QAction* a : openRecent->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    QStringList names;
    for (const QString& p : expected)
        names << QFileInfo(p).fileName();
    EXPECT_TRUE(openRecent->isEnabled());
    EXPECT_EQ(shown(), names + QStringList({"-", "Clear Menu"}));

    // A deleted file drops out of the menu but stays stored, and comes back with its file.
    const QString gone = expected[2];
    QFile::rename(gone, gone + QStringLiteral(".away"));
    recent.refresh();
    answered();
    // Nine files that can still be found, the separator and Clear Menu make eleven actions.
    EXPECT_EQ(openRecent->actions().size(), 9 + 2);
    EXPECT_FALSE(recent.urls().contains(gone));
    QFile::rename(gone + QStringLiteral(".away"), gone);
    recent.refresh();
    answered();
    EXPECT_EQ(recent.urls(), expected);

    // An entry opens its own file in the vacant front window.
    store().newDocument();
    // Entry 1 is f0/doc3, and f1/doc3 shows the same title in the menu, so this also proves that
    // an entry opens by its path and not by its name. The new document just before leaves the
    // window vacant, which is why the file arrives in the same store.
    openRecent->actions().at(1)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().url() == expected[1]; }, 10000));

    openRecent->actions().last()->trigger();
    EXPECT_TRUE(recent.urls().isEmpty());
    flushSettingWrites();
    // Clearing removes the key altogether; it does not store an empty list.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("recentDocuments")));
    EXPECT_FALSE(openRecent->isEnabled());
    EXPECT_TRUE(openRecent->actions().isEmpty());
}

// Each recent file is looked for off the main thread, one at a time: the menu lists the stored
// entries at once, drops a missing file and shows a link as its file when their answers come,
// and keeps an entry whose answer does not come (a hung network volume) until it does.
TEST_F(ShellMenus, OpenRecentNeverWaitsForAFileToBeFound)
{
    QTemporaryDir dir;
    RecentDocuments& recent = RecentDocuments::shared();
    recent.clear();
    QMenu* openRecent = submenu(menu(QStringLiteral("File")), QStringLiteral("Open Recent"));
    ASSERT_NE(openRecent, nullptr);
    const QDir root(QDir(dir.path()).canonicalPath());
    const QString missing = root.filePath(QStringLiteral("missing.ql.png"));
    const QString kept = root.filePath(QStringLiteral("kept.ql.png"));
    const QString link = root.filePath(QStringLiteral("link.ql.png"));
    const QString hung = root.filePath(QStringLiteral("hung.ql.png"));
    ASSERT_TRUE(QuillaneFile::save(kept, twoShapes(), {}, {}).ok());
    ASSERT_TRUE(QFile::link(kept, link));

    // Starts without permits, so the thread that asks about the hung file blocks in acquire()
    // until the test releases it. That imitates a volume that does not respond.
    QSemaphore answerHung;
    // Both flags are atomic because they can be written on the checking thread while the test
    // reads them on the main one.
    std::atomic<bool> hungAsked{false};
    std::atomic<bool> askedOnMainThread{false};
    RecentDocuments::check = [&](const QString& path) -> std::optional<QString> {
        const QFileInfo info(path);
        // Found before any blocking: a missing file gives no value, and a link gives the path of
        // the file it points to. The hung file is never created, so its late answer is also "not
        // found".
        const std::optional<QString> answer = info.exists() ? std::optional(info.canonicalFilePath()) : std::nullopt;
        // A check on the main thread is only noted and answered at once. Blocking there would hang
        // the test itself, since the release comes from the same thread.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            askedOnMainThread = true;
            return answer;
        }
        if (path == hung) {
            hungAsked = true;
            answerHung.acquire();
        }
        return answer;
    };
    // Runs on early exits too. It frees a thread still blocked, waits until no check can be
    // running and only then removes the function, which refers to local variables. Being declared
    // after those variables, the guard is destroyed before them. When the test has already
    // released the semaphore, the second release just leaves a spare permit.
    const auto done = qScopeGuard([&] {
        answerHung.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !recent.isChecking(); }, 10000));
        RecentDocuments::check = {};
        recent.clear();
    });
    const auto shown = [&] {
        QStringList out;
        for (QAction* a : openRecent->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };

    // The clear above is written off the main thread: written after this, it would empty the list.
    flushSettingWrites();
    QSettings().setValue(QStringLiteral("recentDocuments"), QStringList{missing, link, hung});
    // The check on the next lines comes without any waiting, so it sees the list as stored, with
    // the missing file still in it and the link under its own name.
    recent.refresh();
    EXPECT_TRUE(openRecent->isEnabled());
    EXPECT_EQ(shown(), QStringList({"missing.ql.png", "link.ql.png", "hung.ql.png", "-", "Clear Menu"}));

    // The hung file is asked about only once the answers before it are in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hungAsked.load(); }, 10000));
    // Two answers are in: the missing file is dropped and the link has become the kept file. The
    // hung one has no answer yet and stays listed.
    EXPECT_EQ(recent.urls(), QStringList({kept, hung}));
    EXPECT_EQ(shown(), QStringList({"kept.ql.png", "hung.ql.png", "-", "Clear Menu"}));
    EXPECT_FALSE(askedOnMainThread.load());

    answerHung.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recent.isChecking(); }, 10000));
    EXPECT_EQ(shown(), QStringList({"kept.ql.png", "-", "Clear Menu"}));
}

TEST_F(ShellMenus, CloseAllStopsAtCancel)
{
    // With the window from SetUp() this makes three, and all of them get unsaved changes below so
    // that each has a question to ask.
    open();
    open();
    DocumentFrame& tabs = frame();
    QAction* closeAll = command(QStringLiteral("closeAll"));
    const QList<DocumentWindow*> windows = tabs.documents();
    ASSERT_EQ(windows.size(), 3);
    for (DocumentWindow* w : windows) {
        w->store().adopt(twoShapes(), {});
        w->store().setIsDirty(true);
    }
    struct Case {
        const char* name;
        int answer;
    };
    // Cancel, or Save with its panel cancelled, ends the whole Close All at the first question.
    app->delegate().windows.chooseSaveLocation = [](const QString&, const QString&, const QString&) { return QString(); };
    // Each answer must stop at one question and close nothing, so all three cases can use the same
    // three windows. Answer 0 chooses Save, and since the documents have no file yet, that leads
    // to the panel, which returns an empty path.
    for (const Case& c : {Case{"Cancel", 2}, Case{"Save, panel cancelled", 0}, Case{"dismissed", -1}}) {
        SCOPED_TRACE(c.name);
        questions.clear();
        answer = c.answer;
        closeAll->trigger();
        EXPECT_EQ(questions.size(), 1);
        EXPECT_EQ(tabs.documentCount(), 3);
    }

    questions.clear();
    answer = 1; // Don't Save
    closeAll->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(questions.size(), 3);
    EXPECT_EQ(tabs.documentCount(), 1); // the last window stays, with a new document
    EXPECT_FALSE(tabs.currentDocument()->store().isDirty());
}

TEST_F(ShellMenus, ShortcutsWindowListsEveryBindingByGroup)
{
    command(QStringLiteral("keyboardShortcuts"))->trigger();
    // A QPointer turns null when its widget is deleted, so later checks can tell a hidden window
    // from a deleted one.
    QPointer<QWidget> shown = ShortcutsWindow::window();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
    EXPECT_EQ(shown->size(), QSize(420, 560));
    EXPECT_EQ(shown->minimumSize(), shown->maximumSize()); // not resizable
    EXPECT_FALSE(shown->windowFlags() & Qt::WindowMinimizeButtonHint);

    const auto* view = shown->findChild<ShortcutsView*>();
    ASSERT_NE(view, nullptr);
    for (const auto& [group, bindings] : Shortcuts::byGroup()) {
        SCOPED_TRACE(group.toStdString());
        // The heading is the way into its group: the rows are direct children of the heading's
        // parent widget and are named by binding id.
        const auto* heading = view->findChild<QLabel*>(QStringLiteral("group-") + group);
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text(), group.toUpper());
        QStringList rows;
        // mid(9) cuts off the nine characters of "shortcut-" and leaves the id. The ids are
        // gathered in child order, so comparing the two lists below checks the order of the rows
        // and that none is extra, besides their presence.
        for (const QWidget* row : heading->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (row->objectName().startsWith(QStringLiteral("shortcut-")))
                rows << row->objectName().mid(9);
        QStringList ids;
        for (const Shortcut& s : bindings) {
            ids << s.id;
            const QWidget* row = heading->parentWidget()->findChild<QWidget*>(QStringLiteral("shortcut-") + s.id);
            ASSERT_NE(row, nullptr);
            // The labels come in the order they were added to the row: the title first, then the
            // key.
            const QList<QLabel*> labels = row->findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 2);
            EXPECT_EQ(labels[0]->text(), s.title);
            EXPECT_EQ(labels[1]->text(), s.modifiers.symbols() + s.key.toUpper());
        }
        EXPECT_EQ(rows, ids);
    }
    // The content is taller than the window: it scrolls.
    EXPECT_GT(view->widget()->sizeHint().height(), 560);

    // One window: the item brings it back, also after closing, where it was.
    shown->move(shown->pos() + QPoint(30, 20));
    const QPoint place = shown->pos();
    command(QStringLiteral("keyboardShortcuts"))->trigger();
    EXPECT_EQ(ShortcutsWindow::window(), shown.data());
    shown->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing only hides this window. Even after deferred deletes have run the pointer is alive,
    // which is how the window can come back in the same place.
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->isVisible());
    command(QStringLiteral("keyboardShortcuts"))->trigger();
    EXPECT_EQ(ShortcutsWindow::window(), shown.data());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->pos(), place);
    shown->close();
}

TEST_F(ShellMenus, SettingsWindowPanesAndIconThemes)
{
    command(QStringLiteral("settings"))->trigger();
    QPointer<QWidget> shown = SettingsWindow::window();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    auto* view = shown->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(460, 400));
    QStringList tabs;
    for (int i = 0; i < view->tabs().count(); ++i)
        tabs << view->tabs().tabText(i);
    // The order is more than looks here: the lines below fetch the panes by index.
    EXPECT_EQ(tabs, (QStringList{"Icon", "Model", "Agents"}));
    EXPECT_NE(view->tabs().widget(1)->findChild<ModelSettings*>(), nullptr);
    EXPECT_NE(view->tabs().widget(2)->findChild<MCPSettings*>(), nullptr);

    auto* icons = qobject_cast<IconSettings*>(view->tabs().widget(0));
    ASSERT_NE(icons, nullptr);
    EXPECT_EQ(icons->raw(), QStringLiteral("gradient"));
    QStringList names;
    // Tiles are looked up by raw value, while their text is a separate display name. "gray" and
    // "gradient" are valid raw values, yet neither appears among the names expected below.
    for (AppIconTheme theme : AppIconTheme::allCases()) {
        QAbstractButton* tile = icons->tile(theme.rawValue());
        ASSERT_NE(tile, nullptr);
        names << tile->text();
        EXPECT_EQ(tile->isChecked(), theme == AppIconTheme::gradient);
    }
    EXPECT_EQ(names, (QStringList{"Iridescent", "Rainbow", "Blue", "Purple", "Pink", "Red", "Green", "Gold", "Camo",
                                  "Black", "Silver", "White"}));

    // Choosing a tile stores the theme and shows it at once: the app's icon, the outline, the
    // toolbar's icon.
    const qint64 iconBefore = QApplication::windowIcon().cacheKey();
    icons->tile(QStringLiteral("gray"))->click();
    EXPECT_EQ(QSettings().value(QStringLiteral("appIconTheme")).toString(), QStringLiteral("gray"));
    EXPECT_EQ(AppIconTheme::current(), AppIconTheme::gray);
    EXPECT_TRUE(icons->tile(QStringLiteral("gray"))->isChecked());
    EXPECT_FALSE(icons->tile(QStringLiteral("gradient"))->isChecked());
    EXPECT_NE(QApplication::windowIcon().cacheKey(), iconBefore);
    const QLabel* toolbarIcon = window->content().toolbar().appIcon();
    // Thumbnails are cached by theme and size, so asking again gives the pixmap the toolbar holds
    // if it took the same theme at 22 points. Equal keys prove that.
    EXPECT_EQ(toolbarIcon->pixmap().cacheKey(), AppIconTheme(AppIconTheme::gray).thumbnail(22).cacheKey());

    // One window; closing it ends it, and the next one makes its panes anew.
    command(QStringLiteral("settings"))->trigger();
    EXPECT_EQ(SettingsWindow::window(), shown.data());
    shown->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Unlike the shortcuts window, this one is deleted on closing. The next window has to read the
    // chosen theme back from the settings, as the check on "gray" shows.
    EXPECT_FALSE(shown);
    command(QStringLiteral("settings"))->trigger();
    ASSERT_NE(SettingsWindow::window(), nullptr);
    EXPECT_EQ(SettingsWindow::window()->findChild<IconSettings*>()->raw(), QStringLiteral("gray"));

    // File > Close with the settings window key closes it, not a document.
    shown = SettingsWindow::window();
    QApplication::setActiveWindow(shown);
    if (QApplication::activeWindow() != shown)
        GTEST_SKIP() << "this platform does not activate windows";
    // The action belongs to the frame, but it goes by the active window. The document count at the
    // end shows that the frame's tab was left alone.
    command(QStringLiteral("close"))->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown);
    EXPECT_EQ(frame().documentCount(), 1);
}

// Launch carries the former settings over, moves a plain-text key into the keychain and shows
// the chosen icon.
TEST_F(ShellMenus, LaunchMigratesAndSetsTheIcon)
{
    // Settings under the former name, placed in the same temporary folder as the others because
    // the fixture has redirected the user scope.
    QSettings former(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marrowby"), QStringLiteral("Marrowby"));
    former.setValue(QStringLiteral("appIconTheme"), QStringLiteral("pink"));
    former.setValue(QStringLiteral("ai.openRouterKey"), QStringLiteral("sk-or-former"));
    // Puts the values into the file before the launch reads them. The second sync() further down
    // does the reverse and picks up what the launch removed.
    former.sync();
    QSettings().setValue(QStringLiteral("mcp.enabled"), false);
    // The app was already built in SetUp() and an icon may be set. Emptied here, it can become
    // non-null only through what the launch does.
    QApplication::setWindowIcon(QIcon());

    app->launch({});
    QCoreApplication::processEvents();
    EXPECT_EQ(AppIconTheme::current(), AppIconTheme::pink);
    // Drawn off the main thread: it comes a moment after the launch.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::windowIcon().isNull(); }, 10000));
    // Reads from the memory store installed in beforeLaunch(). The key must then be gone from both
    // the current and the former settings.
    EXPECT_EQ(Credentials::get(Credentials::Slot::openRouterKey), QStringLiteral("sk-or-former"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ai.openRouterKey")));
    former.sync();
    EXPECT_FALSE(former.contains(QStringLiteral("ai.openRouterKey")));
}

// Answers the next file panel: notes the folder it opened in, then chooses `path` (cancels
// when it is empty).
void answerPanel(QStringList& openedIn, const QString& path)
{
    // A file panel runs its own event loop and holds up the command that opened it, so the answer
    // has to be queued before the command is triggered; the timer then fires inside the panel's
    // loop. `openedIn` is held by reference and must live until then.
    QTimer::singleShot(0, [&openedIn, path] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        openedIn << panel->directory().absolutePath();
        if (path.isEmpty()) {
            panel->reject();
        } else {
            panel->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog, so the cast makes it
            // callable. It is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(panel)->accept(); // as the panel's own button does
        }
    });
}

// Save and export panels open in the document's folder; for a document without a file, in
// the folder last chosen in a panel.
TEST_F(ShellMenus, SaveAndExportPanelsOpenInTheDocumentsFolder)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("designs")) && QDir(files.path()).mkpath(QStringLiteral("exports")));
    const QString designs = QDir(files.filePath(QStringLiteral("designs"))).absolutePath();
    const QString exports = QDir(files.filePath(QStringLiteral("exports"))).absolutePath();

    QStringList openedIn;
    // The document has no file yet. Choosing main.svg in `exports` makes that the folder last
    // chosen in a panel, which the last two panels of the test depend on.
    answerPanel(openedIn, exports + QStringLiteral("/main.svg"));
    command(QStringLiteral("exportPage"))->trigger();
    ASSERT_TRUE(QFileInfo::exists(exports + QStringLiteral("/main.svg")));
    openedIn.clear(); // where the very first panel opens is the desktop's choice

    // Only the folder of this path counts; no such file is ever written.
    store().setUrl(designs + QStringLiteral("/poster.ql.png"));
    for (const char* name : {"saveAs", "exportPage", "exportAll"}) {
        // An empty path cancels the panel. These three are shown in `designs`, and since nothing
        // is chosen there, they must not replace `exports` as the last chosen folder.
        answerPanel(openedIn, {});
        command(QString::fromLatin1(name))->trigger();
    }
    command(QStringLiteral("new"))->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(frame().currentDocument()->store().url().isEmpty());
    for (const char* name : {"saveAs", "exportPage"}) {
        answerPanel(openedIn, {});
        command(QString::fromLatin1(name))->trigger();
    }
    // Three panels for the document with a path open in its folder, then two for the new document
    // in the last chosen one, in the order they were triggered.
    EXPECT_EQ(openedIn, (QStringList{designs, designs, designs, exports, exports}));
}

// PNG bytes of a small blue picture.
QByteArray bluePicture()
{
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    // The buffer writes into `png` directly, so the array holds the finished file once save()
    // returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// Texts shown to the user name this desktop's keys and places: no Mac key glyphs, no Finder.
TEST_F(ShellMenus, TextsNameThisDesktopsKeysAndPlaces)
{
    ASSERT_TRUE(store().placeImage(bluePicture(), QStringLiteral("Photo")));
    // Placing an image selects it, and its id is not known beforehand, so it is taken from the
    // selection. Selecting pixels is what brings the copy and paste hints into the status text.
    store().enterPixelSelect(*store().selection().begin());
    // Both windows are opened so that their texts are among those gathered from the top-level
    // widgets below.
    command(QStringLiteral("settings"))->trigger();
    command(QStringLiteral("keyboardShortcuts"))->trigger();

    const QString status = window->content().canvasColumn().statusText();
    EXPECT_TRUE(status.contains(QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)
                                + QStringLiteral(" copies those pixels")))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText)
                                + QStringLiteral(" pastes over them")))
        << status.toStdString();

    QStringList shown{status};
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        // findChildren() does not include the widget it starts from, so the window is added
        // itself; otherwise its title and its own actions would be missed.
        widgets << top;
        for (QWidget* w : widgets) {
            shown << w->toolTip() << w->windowTitle();
            if (auto* label = qobject_cast<QLabel*>(w))
                shown << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                shown << button->text();
            if (auto* field = qobject_cast<QLineEdit*>(w))
                shown << field->placeholderText();
            if (auto* tabs = qobject_cast<QTabWidget*>(w))
                for (int i = 0; i < tabs->count(); ++i)
                    shown << tabs->tabText(i);
            for (QAction* a : w->actions())
                shown << a->text() << a->toolTip() << a->shortcut().toString(QKeySequence::NativeText);
        }
    }
    for (const QString& text : shown)
        for (const QString& mac : {QStringLiteral("\u2318"), QStringLiteral("\u2325"), QStringLiteral("\u21e7"),
                                   QStringLiteral("\u2303"), QStringLiteral("Finder"), QStringLiteral("Dock"),
                                   QStringLiteral("Command-")})
            EXPECT_FALSE(text.contains(mac)) << text.toStdString();
    // This window would outlive the test, hidden or not, because closing does not delete it. The
    // settings window needs no such line: TearDown() deletes it.
    delete ShortcutsWindow::window();
}

// At 1024 × 700 the right column is at its narrowest, and the properties panel, which cannot
// scroll sideways, fits it: with a shape (a fill, a border and a shadow, so every list shows
// its add and remove buttons), a text, a picture or two layers selected, every control lies
// inside the column at no less than its least width, none covering another.
TEST_F(ShellMenus, ThePanelFitsItsColumnAtTheSmallestWindow)
{
    Layer shape = test::rectLayer(QStringLiteral("shape"), 40, 40, 60, 40);
    shape.borders.push_back(Border{});
    shape.shadows.push_back(Shadow{});
    Layer words;
    words.id = words.name = QStringLiteral("words");
    words.kind = LayerKind::text;
    words.frame = QRectF(40, 120, 120, 30);
    words.text.edit().text = QStringLiteral("Hello");
    Page page(QStringLiteral("Main"));
    page.setLayers(LayerList{shape, words});
    store().adopt(Document({page}), {});
    // Placed after adopting, because adopting replaces the whole document. As above, the new
    // layer's id comes from the selection.
    ASSERT_TRUE(store().placeImage(bluePicture(), QStringLiteral("Photo")));
    const QString photo = *store().selection().begin();

    frame().resize(1024, 700);
    frame().show();
    QCoreApplication::processEvents();
    auto* panel = window->content().propertiesSlot()->findChild<PropertiesPanel*>();
    ASSERT_NE(panel, nullptr);
    const QStringList mustShow{QStringLiteral("Flip Vertical"), QStringLiteral("Add a fill"), QStringLiteral("Remove fill"),
                               QStringLiteral("Add a border"), QStringLiteral("Remove border"),
                               QStringLiteral("Add a shadow"), QStringLiteral("Remove shadow")};
    const QSet<QString> selections[] = {{QStringLiteral("shape")}, {QStringLiteral("words")}, {photo},
                                        {QStringLiteral("shape"), QStringLiteral("words")}};
    for (const QSet<QString>& selection : selections) {
        const QString id = selection.size() == 1 ? *selection.begin() : QStringLiteral("several");
        SCOPED_TRACE(id.toStdString());
        store().setSelection(selection);
        QCoreApplication::processEvents();
        ASSERT_NE(panel->state(), PropertiesPanel::State::empty);
        // Index 2 is the right column. value() gives 0 if the splitter has fewer columns, so a
        // changed layout fails here instead of reading past the list.
        EXPECT_EQ(window->content().columns().sizes().value(2), 260);
        const QRect column = panel->viewport()->rect();
        QStringList seen;
        QList<QPair<QRect, QWidget*>> placed;
        int controls = 0;
        for (QWidget* w : panel->widget()->findChildren<QWidget*>()) {
            // isVisibleTo() ignores scrolling, so controls further down the panel are tested too,
            // while those hidden for this kind of layer are not. Labels and plain containers are
            // left out, since they may rightly enclose or lie beneath a control.
            if (!w->isVisibleTo(panel) || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
                                            || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w)))
                continue;
            ++controls;
            seen << w->toolTip();
            // Controls have different parents, so their places are mapped to the viewport to
            // compare them with one another and with the column.
            const QRect where(w->mapTo(panel->viewport(), QPoint(0, 0)), w->size());
            EXPECT_GE(w->width(), w->minimumWidth()) << w->metaObject()->className() << " " << w->objectName().toStdString();
            // Comparing with the controls placed before this one covers each pair once.
            for (const auto& [other, widget] : placed)
                EXPECT_FALSE(where.intersects(other)) << w->objectName().toStdString() << " covers "
                                                      << widget->objectName().toStdString();
            placed.append({where, w});
            EXPECT_GE(where.left(), column.left()) << w->metaObject()->className() << " " << w->toolTip().toStdString();
            // right() is the last pixel inside a rectangle: one that starts at 0 and is 260 wide
            // ends at 259. Both sides count that way, so a control may touch the edge.
            EXPECT_LE(where.right(), column.right()) << w->metaObject()->className() << " " << w->toolTip().toStdString()
                                                     << " ends at " << where.right() << " of " << column.right();
        }
        // Without this the loop would pass if the panel showed no controls at all.
        EXPECT_GT(controls, 10);
        if (id == QStringLiteral("shape")) {
            for (const QString& help : mustShow)
                EXPECT_TRUE(seen.contains(help)) << help.toStdString();
            // The tooltip names what a click would do next, so either text is right depending on
            // the current state.
            EXPECT_TRUE(seen.contains(QStringLiteral("Lock aspect ratio")) || seen.contains(QStringLiteral("Unlock aspect ratio")))
                << seen.join(QStringLiteral(", ")).toStdString();
        }
    }
}

TEST(AppIconThemes, NamesChoiceAndThumbnails)
{
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // The invalid QVariant writes nothing and has to come first, while the key is still unset. The
    // others are an unknown name, a known name in the wrong case and a number; all must fall back
    // to gradient.
    for (const QVariant& stored : {QVariant(), QVariant(QStringLiteral("nope")), QVariant(QStringLiteral("Gray")), QVariant(3)}) {
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("appIconTheme"), stored);
        EXPECT_EQ(AppIconTheme::current(), AppIconTheme::gradient) << stored.toString().toStdString();
    }
    QSettings().setValue(QStringLiteral("appIconTheme"), QStringLiteral("camo"));
    EXPECT_EQ(AppIconTheme::current(), AppIconTheme::camo);
    EXPECT_FALSE(AppIconTheme::fromRaw(QStringLiteral("Camo")));

    const QPixmap first = AppIconTheme(AppIconTheme::gradient).thumbnail(60);
    ASSERT_FALSE(first.isNull());
    // Thumbnails are drawn at three pixels per point: 60 points give 180 pixels that still lay out
    // as 60. The cache key uses the pixel size, hence "gradient@180", and 22 points give 66.
    EXPECT_EQ(first.size(), QSize(180, 180));
    EXPECT_EQ(first.deviceIndependentSize(), QSizeF(60, 60));
    ASSERT_TRUE(AppIconTheme::thumbnailCache().contains(QStringLiteral("gradient@180")));
    EXPECT_EQ(AppIconTheme(AppIconTheme::gradient).thumbnail(60).cacheKey(), first.cacheKey());
    EXPECT_EQ(AppIconTheme(AppIconTheme::gradient).thumbnail(22).size(), QSize(66, 66));

    // Twelve different pictures, each a square with see-through corners.
    QList<QImage> images;
    for (AppIconTheme theme : AppIconTheme::allCases()) {
        SCOPED_TRACE(theme.rawValue().toStdString());
        const QImage image = theme.image();
        ASSERT_EQ(image.size(), QSize(AppIconTheme::kImagePixels, AppIconTheme::kImagePixels));
        // A point near the corner must be fully transparent and one further in fully opaque, which
        // shows that the picture is neither a full square nor empty.
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
        EXPECT_EQ(qAlpha(image.pixel(256, 256)), 255);
        // Each picture is compared with the ones before it, so all pairs are covered, and two
        // themes drawn alike would fail.
        for (const QImage& other : images)
            EXPECT_NE(image, other);
        images << image;
    }
}

TEST(FormerName, CarriesTheFormerNameOver)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    QSettings former(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marrowby"), QStringLiteral("Marrowby"));
    former.setValue(QStringLiteral("appIconTheme"), QStringLiteral("gold"));
    former.setValue(QStringLiteral("showChat"), false);
    former.setValue(QStringLiteral("ai.openRouterKey"), QStringLiteral("sk-or-secret"));
    former.sync();
    QSettings().setValue(QStringLiteral("showChat"), true); // already set under the new name

    LegacyMigration::migrateDefaults();
    QSettings settings;
    EXPECT_TRUE(settings.contains(QStringLiteral("migratedFromMarrowby")));
    EXPECT_EQ(settings.value(QStringLiteral("appIconTheme")).toString(), QStringLiteral("gold"));
    // Compared as text, because a stored boolean may be read back from the file as the string
    // "true".
    EXPECT_EQ(settings.value(QStringLiteral("showChat")).toString(), QStringLiteral("true"));
    EXPECT_FALSE(settings.contains(QStringLiteral("ai.openRouterKey"))); // a secret is never copied in clear

    // Only once, even when the former settings change later.
    former.setValue(QStringLiteral("eraseRadius"), 40);
    former.sync();
    LegacyMigration::migrateDefaults();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("eraseRadius")));

    // The plain-text key goes into the keychain and out of both settings; one the keychain
    // refuses stays for the next launch.
    QStringList kept;
    // The function stands for the keychain: it gets the secret and reports through `done` whether
    // it was stored. Here it refuses, and the former settings must keep the key. The secret is
    // found there, as the current settings have none.
    LegacyMigration::moveOpenRouterKeyToKeychain([&](const QString& secret, std::function<void(bool)> done) {
        kept << secret;
        done(false);
    });
    EXPECT_EQ(kept, QStringList{"sk-or-secret"});
    EXPECT_TRUE(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marrowby"), QStringLiteral("Marrowby"))
                    .contains(QStringLiteral("ai.openRouterKey")));
    // Now both settings hold a key. The current one is handed over, and after `done(true)` both
    // entries are gone, so the older key cannot turn up at a later launch.
    QSettings().setValue(QStringLiteral("ai.openRouterKey"), QStringLiteral("sk-or-newer"));
    LegacyMigration::moveOpenRouterKeyToKeychain([&](const QString& secret, std::function<void(bool)> done) {
        kept << secret;
        done(true);
    });
    EXPECT_EQ(kept.last(), QStringLiteral("sk-or-newer"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ai.openRouterKey")));
    EXPECT_FALSE(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marrowby"), QStringLiteral("Marrowby"))
                     .contains(QStringLiteral("ai.openRouterKey")));
    // Without a keychain nothing moves and nothing is lost.
    QSettings().setValue(QStringLiteral("ai.openRouterKey"), QStringLiteral("sk-or-later"));
    // An empty function means that there is no keychain. The key must stay where it is, or it
    // would be lost.
    LegacyMigration::moveOpenRouterKeyToKeychain({});
    EXPECT_EQ(QSettings().value(QStringLiteral("ai.openRouterKey")).toString(), QStringLiteral("sk-or-later"));
}

TEST(FormerName, MovesTheFormerFolderOnlyWhenTheNewOneIsMissing)
{
    struct Case {
        const char* name;
        bool former;
        bool current;
        bool moved;
    };
    // All four combinations of the two folders. The move happens in one of them: the former folder
    // exists and the current one does not.
    for (const Case& c : {Case{"former only", true, false, true}, Case{"both", true, true, false},
                          Case{"neither", false, false, false}, Case{"current only", false, true, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString former = root.filePath(QStringLiteral("Marrowby/Marrowby"));
        const QString current = root.filePath(QStringLiteral("Quillane/Quillane"));
        if (c.former) {
            QDir().mkpath(former + QStringLiteral("/Recovery"));
            // This file is the witness of the move. It is closed at the end of the block, so its
            // content is written before the folder is moved.
            QFile f(former + QStringLiteral("/Recovery/a.json"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("former");
        }
        if (c.current)
            QDir().mkpath(current + QStringLiteral("/Conversations"));
        // The base folder is passed in, so the migration works inside this case's temporary
        // folder.
        LegacyMigration::migrateApplicationSupport(root.path());
        // With both folders present, nothing is merged: the witness does not appear under the
        // current name, the former folder stays, and the current one keeps its own content, as
        // checked below.
        EXPECT_EQ(QFileInfo::exists(current + QStringLiteral("/Recovery/a.json")), c.moved);
        EXPECT_EQ(QFileInfo::exists(former), c.former && !c.moved);
        if (c.current) {
            EXPECT_TRUE(QFileInfo::exists(current + QStringLiteral("/Conversations")));
        }
    }
}

} // namespace
