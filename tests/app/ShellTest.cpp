#include "app/AppIconTheme.h"
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/LayerOutline.h"
#include "app/LayerOutlineModel.h"
#include "app/PageListView.h"
#include "app/MenuBar.h"
#include "app/PlainText.h"
#include "app/Preferences.h"
#include "app/QuillaneApp.h"
#include "app/RecentDocuments.h"
#include "app/Toolbar.h"
#include "app/TypingWins.h"
#include "canvas/CanvasRepresentable.h"
#include "canvas/PageCanvas.h"
#include "chat/ChatArchive.h"
#include "chat/ChatPanel.h"
#include "chat/MessageRow.h"
#include "chat/ChatSession.h"
#include "core/Shortcuts.h"
#include "core/file/QuillaneFile.h"
#include "inspector/PropertiesPanel.h"
#include "tests/app/ShellFixture.h"
#include "tests/store/StoreFixture.h"

#include <QToolButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QMenuBar>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

using namespace ql;

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << list.join(QStringLiteral(", ")).toStdString();
}

namespace {

void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
}

// The real shell with real frames; questions are answered by the test.
class Shell : public test::ShellFixture {
protected:
    // A case launches the app again over the same settings: it starts with no session kept.
    void beforeLaunch() override { QSettings().remove(QStringLiteral("session.openDocuments")); }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        app->delegate().windows.ask = [this](const QString& message, const QString&, const QStringList& buttons) {
            questions << message;
            EXPECT_EQ(buttons, (QStringList{"Save", "Don't Save", "Cancel"}));
            return answer;
        };
        app->delegate().windows.chooseSaveLocation = [this](const QString&, const QString&, const QString&) { return saveChoice; };
    }

    static bool waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500 && !done(); ++i)
            QTest::qWait(10);
        return done();
    }

    // A session of `count` documents restored behind `front`'s tab, every one of them in; the
    // frame's tabs.
    QList<DocumentWindow*> restoreSessionBehind(DocumentWindow* front, int count)
    {
        QStringList session;
        for (int i = 0; i < count; ++i) {
            Document doc = test::twoPageDocument();
            doc.pages[0].name = QStringLiteral("Page %1").arg(i);
            session << files.filePath(QStringLiteral("s%1.ql.png").arg(i));
            EXPECT_TRUE(QuillaneFile::save(session.last(), doc, {}, {}).ok());
        }
        QSettings().setValue(QStringLiteral("session.openDocuments"), session);
        DocumentFrame* frame = front->frame();
        activate(frame);
        AppDelegate& delegate = app->delegate();
        delegate.restore();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return frame->documentCount() == count && delegate.pendingURLs.isEmpty() && delegate.windowsOnTheWay() == 0
                && std::none_of(delegate.stores().cbegin(), delegate.stores().cend(), [](const auto& s) { return s && s->isLoading(); });
        }, 600000));
        EXPECT_EQ(frame->currentDocument(), front);
        return frame->documents();
    }

    QTemporaryDir files;
    QStringList questions;
    int answer = 2;
    QString saveChoice;
};

TEST_F(Shell, NewWindowsJoinTheFrontFrameAsTabs)
{
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    ASSERT_EQ(app->frames().size(), 1);
    DocumentFrame* frame = app->frames().first();
    EXPECT_EQ(frame->documents(), (QList<DocumentWindow*>{a, b}));
    EXPECT_EQ(frame->currentDocument(), b);
    EXPECT_EQ(app->delegate().stores().size(), 2);
    EXPECT_EQ(app->delegate().windowsOnTheWay(), 0);
    EXPECT_TRUE(a->store().source()); // a window without a document gets a new one
    EXPECT_EQ(a->store().status(), QStringLiteral("New document"));

    // A minimised frame takes no new tabs: the next window gets a frame of its own.
    frame->showMinimized();
    QCoreApplication::processEvents();
    if (!frame->isMinimized())
        GTEST_SKIP() << "this platform does not minimise windows";
    DocumentWindow* c = open();
    EXPECT_EQ(app->frames().size(), 2);
    EXPECT_NE(c->frame(), frame);
}

TEST_F(Shell, CloseGuard)
{
    struct Case {
        const char* name;
        bool twoTabs;
        bool dirty;
        int answer; // 0 Save, 1 Don't Save, 2 Cancel
        bool saveChosen;
        bool asked;
        bool closed;     // the tab went away
        bool reset;      // the window stayed with a new untitled document
        bool stillDirty;
    };
    const Case cases[] = {
        {"clean alone", false, false, 2, false, false, false, true, false},
        {"clean of two", true, false, 2, false, false, true, false, false},
        {"dirty alone, Don't Save", false, true, 1, false, true, false, true, false},
        {"dirty of two, Don't Save", true, true, 1, false, true, true, false, false},
        {"dirty of two, Cancel", true, true, 2, false, true, false, false, true},
        {"dirty of two, Save As cancelled", true, true, 0, false, true, false, false, true},
        {"dirty of two, Save", true, true, 0, true, true, true, false, false},
        {"dirty alone, Save", false, true, 0, true, true, false, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.reset();
        SetUp();
        DocumentWindow* w = open();
        if (c.twoTabs)
            open();
        DocumentFrame* frame = w->frame();
        const int before = frame->documentCount();
        DocumentStore& store = w->store();
        store.adopt(test::twoPageDocument(), {});
        if (c.dirty) {
            store.setIsDirty(true);
            store.autosaveNow();
            DocumentStore::flushRecoveryQueue();
        }
        answer = c.answer;
        saveChoice = c.saveChosen ? files.filePath(QStringLiteral("doc%1.ql.png").arg(n++)) : QString();
        QPointer<DocumentWindow> guard(w);
        app->requestClose(w);
        if (c.answer == 0 && c.saveChosen) {
            ASSERT_TRUE(waitFor([&] { return !guard || !guard->store().isDirty(); }));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // a closed tab is deleted later
        EXPECT_EQ(questions.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(questions.first(), QStringLiteral("Do you want to save the changes made to “Untitled”?"));
        }
        questions.clear();
        EXPECT_EQ(guard.isNull(), c.closed);
        EXPECT_EQ(frame->documentCount(), before - (c.closed ? 1 : 0));
        if (guard) {
            EXPECT_EQ(store.isDirty(), c.stillDirty);
            if (c.reset) {
                EXPECT_TRUE(store.url().isEmpty());
                EXPECT_EQ(store.status(), QStringLiteral("New document"));
                EXPECT_EQ(store.source()->pageCount(), 1);
            } else {
                EXPECT_EQ(store.source()->pageCount(), 2);
            }
        }
        if (c.answer == 1) {
            // "Don't Save" drops the recovery snapshot.
            DocumentStore::flushRecoveryQueue();
            EXPECT_TRUE(DocumentStore::pendingRecoveries().isEmpty());
        }
        EXPECT_EQ(app->delegate().stores().size(), frame->documentCount());
    }
}

TEST_F(Shell, FrontDocumentFollowsTheKeyFrameAndItsTab)
{
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    DocumentFrame* frame = a->frame();
    activate(frame);
    if (QApplication::activeWindow() != frame)
        GTEST_SKIP() << "this platform does not activate windows";
    EXPECT_EQ(app->delegate().active(), &b->store());
    frame->setCurrentDocument(a);
    EXPECT_EQ(app->delegate().active(), &a->store());

    // A window without a document (such as the settings window): the newest registration.
    QWidget settings;
    activate(&settings);
    ASSERT_EQ(QApplication::activeWindow(), &settings);
    EXPECT_EQ(app->delegate().active(), &b->store());
}

TEST_F(Shell, MenuCommandsReachTheFrontDocumentOnly)
{
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    DocumentFrame* frame = a->frame();
    activate(frame);
    if (QApplication::activeWindow() != frame)
        GTEST_SKIP() << "this platform does not activate windows";
    frame->setCurrentDocument(a);

    frame->commandAction(QStringLiteral("zoomIn"))->trigger();
    frame->commandAction(QStringLiteral("zoomIn"))->trigger();
    EXPECT_EQ(a->store().zoomRequest(), (ZoomRequest{2, ZoomIntent::zoomIn}));
    EXPECT_EQ(b->store().zoomRequest().serial, 0);
    frame->commandAction(QStringLiteral("vector"))->trigger();
    EXPECT_EQ(a->store().tool(), DocumentStore::Tool::pen);
    EXPECT_EQ(b->store().tool(), DocumentStore::Tool::select);

    frame->setCurrentDocument(b); // switching tabs moves the front document
    frame->commandAction(QStringLiteral("zoomFit"))->trigger();
    EXPECT_EQ(b->store().zoomRequest(), (ZoomRequest{1, ZoomIntent::fit}));

    // Every menu is declared, in order.
    QStringList menus;
    for (QAction* m : frame->menuBar()->actions())
        menus << m->text().remove(QLatin1Char('&'));
    EXPECT_EQ(menus, (QStringList{"File", "Edit", "View", "Path", "Arrange", "Tools", "Help"}));
}

TEST_F(Shell, MenuCommandsWithoutDocumentsDoNothing)
{
    auto frame = std::make_unique<DocumentFrame>();
    MenuBar::install(*frame);
    frame->commandAction(QStringLiteral("zoomIn"))->trigger();
    frame->commandAction(QStringLiteral("undo"))->trigger();
    frame->commandAction(QStringLiteral("save"))->trigger();
    EXPECT_EQ(app->delegate().active(), nullptr);
}

TEST_F(Shell, OneActionPerKeyInEveryFrame)
{
    DocumentWindow* a = open();
    open(); // a second tab brings a second toolbar
    DocumentFrame* frame = a->frame();
    QHash<QString, QString> owners;
    for (QAction* action : frame->findChildren<QAction*>()) {
        if (action->shortcut().isEmpty() || action->shortcutContext() == Qt::WidgetShortcut)
            continue;
        const QString key = action->shortcut().toString();
        EXPECT_FALSE(owners.contains(key)) << key.toStdString() << " is held by " << owners.value(key).toStdString()
                                            << " and " << action->objectName().toStdString();
        owners.insert(key, action->objectName());
    }
    EXPECT_EQ(owners.value(QStringLiteral("Ctrl+Z")), QStringLiteral("undo"));
    EXPECT_EQ(owners.value(QStringLiteral("Ctrl+Alt+A")), QStringLiteral("insertArtboard"));
    EXPECT_EQ(owners.value(QStringLiteral("Ctrl+Alt+O")), QStringLiteral("convertToOutlines"));
    EXPECT_EQ(owners.value(QStringLiteral("Ctrl+Q")), QStringLiteral("quit"));
    // Bare canvas keys are left to the canvas.
    EXPECT_TRUE(frame->commandAction(QStringLiteral("vector"))->shortcut().isEmpty());
}

TEST_F(Shell, UndoReachesTheDocumentWhileTypingStaysInTheField)
{
    TypingWins::start();
    TypingWins::monitor()->setDocumentKeys({MenuBar::keyFor(QStringLiteral("undo")), MenuBar::keyFor(QStringLiteral("redo"))});
    DocumentWindow* w = open();
    DocumentFrame* frame = w->frame();
    DocumentStore& store = w->store();
    store.adopt(test::twoPageDocument(), {});
    test::setFill(store, QStringLiteral("a1"), 0.25);
    ASSERT_TRUE(store.canUndo());

    // A plain-key shortcut elsewhere in the window must not take typed letters from a field.
    int plainKeyFired = 0;
    auto* plain = new QAction(frame);
    plain->setShortcut(QKeySequence(Qt::Key_V));
    QObject::connect(plain, &QAction::triggered, [&] { ++plainKeyFired; });
    frame->addAction(plain);

    auto* field = new QLineEdit(&w->content().canvasColumn());
    field->show();
    activate(frame);
    if (QApplication::activeWindow() != frame)
        GTEST_SKIP() << "this platform does not activate windows";
    field->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);

    QTest::keyClicks(field, QStringLiteral("vv"));
    EXPECT_EQ(field->text(), QStringLiteral("vv"));
    EXPECT_EQ(plainKeyFired, 0);

    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("vv")); // the field's own undo did not run
    EXPECT_FALSE(store.canUndo());
    EXPECT_EQ(test::fillOf(store, QStringLiteral("a1")).red, 1);
}

TEST_F(Shell, AskTogglesTheChatInEveryWindowOnce)
{
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    Preferences::shared().setFlag(Preferences::showChat, true);
    EXPECT_TRUE(a->content().showsChat());
    a->frame()->commandAction(QStringLiteral("ask"))->trigger();
    EXPECT_FALSE(a->content().showsChat());
    EXPECT_FALSE(b->content().showsChat());
    b->content().toolbar().action(QStringLiteral("Ask"))->trigger();
    EXPECT_TRUE(a->content().showsChat());
    EXPECT_TRUE(b->content().showsChat());
}

// The chat header's fold hides the panel in every window, leaving the header's height; its
// Clear empties the window's own conversation and is off while there is nothing to clear.
TEST_F(Shell, TheChatHeaderFoldsAndClears)
{
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    Preferences::shared().setFlag(Preferences::showChat, true);
    Preferences::shared().setFlag(Preferences::chatCollapsed, false);
    QWidget* section = a->content().chatSlot()->parentWidget();
    ASSERT_NE(section, nullptr);
    EXPECT_GE(section->minimumHeight(), 200);
    EXPECT_EQ(a->content().chatFoldButton().toolTip(), PlainText::toolTip(QStringLiteral("Fold it away")));

    a->content().chatFoldButton().click();
    EXPECT_TRUE(Preferences::shared().flag(Preferences::chatCollapsed, false));
    for (DocumentWindow* w : {a, b}) {
        QWidget* s = w->content().chatSlot()->parentWidget();
        EXPECT_EQ(s->maximumHeight(), ContentView::kFoldedChatHeight);
        EXPECT_TRUE(w->content().chatSlot()->isHidden());
        EXPECT_EQ(w->content().chatFoldButton().toolTip(), PlainText::toolTip(QStringLiteral("Show the conversation")));
    }
    // Hidden and shown again with Ask, the section is still folded.
    a->frame()->commandAction(QStringLiteral("ask"))->trigger();
    a->frame()->commandAction(QStringLiteral("ask"))->trigger();
    EXPECT_EQ(section->maximumHeight(), ContentView::kFoldedChatHeight);
    b->content().chatFoldButton().click();
    EXPECT_GE(section->minimumHeight(), 200);
    EXPECT_FALSE(a->content().chatSlot()->isHidden());

    QToolButton& clear = a->content().chatClearButton();
    EXPECT_EQ(clear.toolTip(), PlainText::toolTip(QStringLiteral("Clear conversation")));
    EXPECT_FALSE(clear.isEnabled());
    ChatMessage said;
    said.text = QStringLiteral("Make the title red");
    a->chat().setMessages({said});
    b->chat().setMessages({said});
    EXPECT_TRUE(clear.isEnabled());
    clear.click();
    EXPECT_TRUE(a->chat().messages().isEmpty());
    EXPECT_EQ(b->chat().messages().size(), 1);
    EXPECT_FALSE(clear.isEnabled());
}

// Each window's conversation follows its own store's document, even before the launch restore
// is complete, and is what the shell reads of that window at quit.
TEST_F(Shell, EachWindowsChatFollowsItsOwnDocument)
{
    QTemporaryDir conversations;
    ASSERT_TRUE(conversations.isValid());
    ChatArchive::setDirectoryOverride(conversations.path());
    app->delegate().setSessionRestoreComplete(false);
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    EXPECT_EQ(app->delegate().chatOf(&a->store()), &a->chat());
    EXPECT_EQ(app->delegate().chatOf(&b->store()), &b->chat());
    const QString path = conversations.filePath(QStringLiteral("a.ql.png"));
    a->store().setUrl(path);
    EXPECT_EQ(a->chat().documentURL(), path);
    EXPECT_TRUE(b->chat().documentURL().isEmpty());
    a->store().newDocument();
    EXPECT_TRUE(a->chat().documentURL().isEmpty());
    ChatArchive::setDirectoryOverride(QString());
}

// A job that reports in one window brings the chat column back, unfolded, in every window; the
// panel sits in the column while it is unfolded.
TEST_F(Shell, ChatActivitiesShowTheColumnEverywhere)
{
    DocumentWindow* a = open();
    DocumentWindow* b = open();
    Preferences::shared().setFlag(Preferences::showChat, false);
    Preferences::shared().setFlag(Preferences::chatCollapsed, true);
    EXPECT_FALSE(a->content().showsChat());
    EXPECT_EQ(a->chatPanel(), nullptr);

    a->chat().beginActivity(QStringLiteral("Vectorize"));
    for (DocumentWindow* w : {a, b}) {
        EXPECT_TRUE(w->content().showsChat());
        ASSERT_NE(w->chatPanel(), nullptr);
        EXPECT_TRUE(w->content().chatSlot()->isAncestorOf(w->chatPanel()));
    }
    EXPECT_EQ(a->chatPanel()->rows().size(), 1);
    EXPECT_TRUE(b->chatPanel()->rows().isEmpty());

    // A finished job's avatar is the app icon of the chosen theme.
    a->chat().endActivity(a->chat().messages().first().id, QStringLiteral("Done."));
    QLabel* avatar = a->chatPanel()->rows().first()->findChild<QLabel*>(QStringLiteral("avatar"));
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->property("sparkles").toBool(), AppIconTheme::current().thumbnail(20).isNull());

    Preferences::shared().setFlag(Preferences::chatCollapsed, true);
    EXPECT_EQ(a->chatPanel(), nullptr);
    Preferences::shared().setFlag(Preferences::chatCollapsed, false);
    EXPECT_NE(a->chatPanel(), nullptr);
    Preferences::shared().setFlag(Preferences::showChat, false);
    EXPECT_EQ(a->chatPanel(), nullptr);
    b->chat().problem(QStringLiteral("Remove needs your Quillane account. Connect it in Settings."));
    EXPECT_NE(a->chatPanel(), nullptr);
}

TEST_F(Shell, WindowLayoutFollowsTheStore)
{
    DocumentWindow* w = open();
    DocumentStore& store = w->store();
    ContentView& content = w->content();
    DocumentToolbar& toolbar = content.toolbar();
    EXPECT_FALSE(content.showsEmptyState());
    EXPECT_EQ(w->frame()->windowTitle(), QStringLiteral("Untitled — Quillane"));

    store.adopt(test::twoPageDocument(), {});
    EXPECT_FALSE(toolbar.action(QStringLiteral("Undo"))->isEnabled());
    EXPECT_FALSE(toolbar.action(QStringLiteral("Save"))->isEnabled());
    test::setFill(store, QStringLiteral("a1"), 0.5);
    EXPECT_TRUE(toolbar.action(QStringLiteral("Undo"))->isEnabled());
    EXPECT_TRUE(toolbar.action(QStringLiteral("Save"))->isEnabled());
    EXPECT_EQ(w->frame()->windowTitle(), QStringLiteral("Untitled — Edited — Quillane"));

    // The badge and the Scissors button follow the tool and the selection.
    EXPECT_TRUE(!toolbar.showsBadge());
    store.setTool(DocumentStore::Tool::rect);
    EXPECT_FALSE(!toolbar.showsBadge());
    EXPECT_EQ(toolbar.badge()->text(), QStringLiteral("Rectangle"));
    EXPECT_EQ(toolbar.action(QStringLiteral("Select"))->toolTip(), QStringLiteral("Back to the cursor (Esc)"));
    EXPECT_FALSE(toolbar.action(QStringLiteral("Scissors"))->isVisible());
    store.setSelection({QStringLiteral("a1")});
    EXPECT_TRUE(toolbar.action(QStringLiteral("Scissors"))->isVisible());
    store.setSelection({QStringLiteral("a1"), QStringLiteral("a2")});
    EXPECT_FALSE(toolbar.action(QStringLiteral("Scissors"))->isVisible());

    // A file name is shown as typed in the title and the tab.
    store.setUrl(files.filePath(QStringLiteral("R&D [*] <b>x<b>.ql.png")));
    ASSERT_NE(w->frame()->windowHandle(), nullptr);
    EXPECT_EQ(w->frame()->windowHandle()->title(), QStringLiteral("R&D [*] <b>x<b>.ql.png — Edited — Quillane"));
    EXPECT_EQ(w->frame()->tabs().tabText(0), QStringLiteral("R&&D [*] <b>x<b>.ql.png •"));

    CanvasColumn& column = content.canvasColumn();
    EXPECT_EQ(column.statusText(), store.status());
    // The content's size follows at the next turn, once the canvas has composed the page.
    QCoreApplication::processEvents();
    EXPECT_FALSE(column.sizeText().isEmpty());
    EXPECT_TRUE(column.warningText().isEmpty());
    store.setFontWarnings({{QStringLiteral("<i>Font</i>"), QStringLiteral("Helvetica")}});
    EXPECT_EQ(column.warningText(), QStringLiteral("1 font substituted"));
    EXPECT_TRUE(column.warningToolTip().contains(QStringLiteral("&lt;i&gt;Font&lt;/i&gt; → Helvetica")));
    store.setIsLoading(true);
    EXPECT_TRUE(column.showsProgress());
    store.setIsLoading(false);
    EXPECT_FALSE(column.showsProgress());

    store.setAlarm(DocumentStore::Alarm{QUuid::createUuid(), QStringLiteral("AI Draw couldn't finish"), QStringLiteral("<b>no</b>"), true});
    ASSERT_NE(column.alarmBox(), nullptr);
    EXPECT_EQ(column.alarmBox()->textFormat(), Qt::PlainText);
    column.alarmBox()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.alarm().has_value()); // dismissing clears the alarm
}

// The page view's pixel at a page point.
static QColor shownAt(PageCanvas& canvas, QPointF pagePoint)
{
    const QImage image = canvas.grab().toImage();
    const QPointF v = canvas.viewPoint(pagePoint) * image.devicePixelRatio();
    return image.pixelColor(v.toPoint());
}

TEST_F(Shell, TheCanvasShowsTheDocumentAndFollowsTheStore)
{
    DocumentWindow* w = open();
    DocumentStore& store = w->store();
    store.adopt(test::twoPageDocument(), {});
    activate(w->frame());
    PageCanvas& canvas = w->content().canvasColumn().canvas();
    ASSERT_TRUE(waitFor([&] { return canvas.isVisible() && canvas.width() > 1 && canvas.scale() > 1; }));
    EXPECT_EQ(canvas.parentWidget(), &w->content().canvasColumn());
    ASSERT_TRUE(canvas.page);
    EXPECT_EQ(canvas.page->name, QStringLiteral("A"));
    EXPECT_EQ(canvas.accessibilityValue().isEmpty(), false);

    const QPointF a2Centre(25, 5);
    EXPECT_EQ(shownAt(canvas, a2Centre), QColor(255, 0, 0));
    test::setFill(store, QStringLiteral("a2"), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownAt(canvas, a2Centre), QColor(0, 0, 0));

    // Handles show around a selection, at the corners of its bounds.
    const QPointF corner(20, 0);
    EXPECT_NE(shownAt(canvas, corner), QColor(Qt::white));
    store.setSelection({QStringLiteral("a2")});
    QCoreApplication::processEvents();
    ASSERT_EQ(canvas.selectionBounds(), std::optional<QRectF>(QRectF(20, 0, 10, 10)));
    EXPECT_EQ(shownAt(canvas, corner), QColor(Qt::white));
    EXPECT_EQ(canvas.handleUnder(corner), std::optional<PageCanvas::Handle>(PageCanvas::Handle::nw));
}

// A document that arrives in a tab behind the front one is fitted to the canvas when its tab
// first shows, not to the size its canvas had while hidden.
TEST_F(Shell, ADocumentOpenedBehindIsFittedWhenItsTabShows)
{
    DocumentWindow* front = open();
    activate(front->frame());
    DocumentWindow* behind = app->openDocumentWindow(false);
    QCoreApplication::processEvents();
    ASSERT_EQ(behind->frame(), front->frame());
    ASSERT_EQ(front->frame()->currentDocument(), front);
    behind->store().adopt(test::twoPageDocument(), {});
    PageCanvas& canvas = behind->content().canvasColumn().canvas();
    ASSERT_TRUE(waitFor([&] { return canvas.page.has_value(); }));
    QTest::qWait(50);
    front->frame()->setCurrentDocument(behind);
    ASSERT_TRUE(waitFor([&] { return canvas.isVisible() && canvas.width() > 1; }));
    QCoreApplication::processEvents();
    // The page's content (0,0 to 30,15) spans the canvas along one side, less the fit's margin.
    const QPointF topLeft = canvas.viewPoint(QPointF(0, 0));
    const QPointF bottomRight = canvas.viewPoint(QPointF(30, 15));
    const double across = std::max((bottomRight.x() - topLeft.x()) / canvas.width(),
                                   (bottomRight.y() - topLeft.y()) / canvas.height());
    EXPECT_NEAR(across, 0.94, 0.01);
    EXPECT_EQ(shownAt(canvas, QPointF(25, 5)), QColor(255, 0, 0));
}

// A session's tabs behind the front one make their panels only when first shown, which keeps
// each step of a long restore small; a tab shown late then shows its own document and takes
// edits as the others do.
TEST_F(Shell, ATabRestoredBehindIsMadeWhenFirstShownAndWorksAsTheOthers)
{
    DocumentWindow* front = open();
    DocumentFrame* frame = front->frame();
    const QList<DocumentWindow*> tabs = restoreSessionBehind(front, 4);
    ASSERT_EQ(tabs.size(), 4);
    for (DocumentWindow* behind : tabs.mid(1))
        EXPECT_EQ(behind->findChild<ContentView*>(), nullptr) << behind->title().toStdString();

    // An alarm shows at once on a tab behind, as on the front one.
    DocumentWindow* middle = tabs[1];
    middle->store().setAlarm(DocumentStore::Alarm{QUuid::createUuid(), QStringLiteral("AI Draw couldn't finish"), {}, false});
    auto* middleContent = middle->findChild<ContentView*>();
    ASSERT_NE(middleContent, nullptr);
    ASSERT_NE(middleContent->canvasColumn().alarmBox(), nullptr);
    EXPECT_TRUE(middleContent->canvasColumn().alarmBox()->isVisible());
    middleContent->canvasColumn().alarmBox()->reject();

    DocumentWindow* late = tabs.last();
    frame->setCurrentDocument(late);
    QCoreApplication::processEvents();
    auto* content = late->findChild<ContentView*>();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(content->pageList().model().names(), (QStringList{QStringLiteral("Page 3"), QStringLiteral("B")}));
    EXPECT_EQ(content->layerList().model().roots().size(), 3u);
    PageCanvas& canvas = content->canvasColumn().canvas();
    ASSERT_TRUE(waitFor([&] { return canvas.isVisible() && canvas.width() > 1 && canvas.page && canvas.scale() > 1; }))
        << canvas.isVisible() << " " << canvas.width() << " " << canvas.page.has_value() << " " << canvas.scale();
    EXPECT_EQ(canvas.page->name, QStringLiteral("Page 3"));
    const QPointF a2Centre(25, 5);
    EXPECT_EQ(shownAt(canvas, a2Centre), QColor(255, 0, 0));

    // A click on a layer's row selects it; Delete deletes it, as the canvas then shows.
    DeletableOutlineView& rows = content->layerList().view();
    LayerOutlineModel& model = content->layerList().model();
    const QRect row = rows.visualRect(model.indexOf(model.itemFor(QStringLiteral("a2"))));
    ASSERT_FALSE(row.isEmpty());
    QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(late->store().selection(), QSet<QString>{QStringLiteral("a2")});
    QTest::keyClick(&rows, Qt::Key_Delete);
    EXPECT_FALSE(late->store().page()->contains(QStringLiteral("a2")));
    QCoreApplication::processEvents();
    EXPECT_NE(shownAt(canvas, a2Centre), QColor(255, 0, 0));
    EXPECT_TRUE(content->toolbar().action(QStringLiteral("Undo"))->isEnabled());
    EXPECT_EQ(frame->tabs().tabText(3), QStringLiteral("s3.ql.png •"));
}

// Closing the tab in front shows the next one, which makes its panels before it is painted;
// Close All brings each next tab in front only to close it in turn, and none of those makes
// its panels: only the one left, with its new document.
TEST_F(Shell, ATabNeverShownMakesNoPanelsWhenClosed)
{
    DocumentWindow* front = open();
    DocumentFrame* frame = front->frame();
    const QList<DocumentWindow*> tabs = restoreSessionBehind(front, 5);
    ASSERT_EQ(tabs.size(), 5);
    const auto made = [](DocumentWindow* w) { return w->findChild<ContentView*>() != nullptr; };

    app->requestClose(front); // as Close (Ctrl+W) does
    ASSERT_EQ(frame->currentDocument(), tabs[1]);
    QCoreApplication::processEvents();
    ASSERT_TRUE(made(tabs[1]));
    EXPECT_TRUE(tabs[1]->content().canvasColumn().canvas().isVisible());

    QList<DocumentWindow*> inFrontOnTheWay;
    QObject::connect(&frame->tabs(), &QTabWidget::currentChanged, frame, [&] { inFrontOnTheWay << frame->currentDocument(); });
    QList<QPointer<DocumentWindow>> closed;
    for (DocumentWindow* w : tabs.mid(1, 3))
        closed << w;
    app->closeAll();
    ASSERT_EQ(frame->documents(), QList<DocumentWindow*>{tabs[4]});
    EXPECT_EQ(inFrontOnTheWay, (QList<DocumentWindow*>{tabs[2], tabs[3], tabs[4]}));
    for (int i = 0; i < 2; ++i) {
        for (const QPointer<DocumentWindow>& w : closed)
            EXPECT_TRUE(!w || w == tabs[1] || !made(w)) << w->title().toStdString();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] { return made(tabs[4]) && tabs[4]->content().isVisible(); }));
    EXPECT_EQ(tabs[4]->title(), QStringLiteral("Untitled"));
}

TEST_F(Shell, CanvasGesturesReachTheStore)
{
    DocumentWindow* w = open();
    DocumentStore& store = w->store();
    store.adopt(test::twoPageDocument(), {});
    PageCanvas& canvas = w->content().canvasColumn().canvas();
    QCoreApplication::processEvents();

    // A drag moves the dragged layer as one "Move" step.
    store.setSelection({QStringLiteral("a2")});
    CanvasActions& actions = w->content().canvasColumn().bridge();
    actions.beginDrag(QStringLiteral("a2"));
    actions.endDrag(QPointF(5, 7));
    EXPECT_EQ(store.page()->layer(QStringLiteral("a2"))->frame, QRectF(25, 7, 10, 10));
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Move"));
    store.undo();
    EXPECT_EQ(store.page()->layer(QStringLiteral("a2"))->frame, QRectF(20, 0, 10, 10));

    actions.nudge(1, -2);
    EXPECT_EQ(store.page()->layer(QStringLiteral("a2"))->frame.topLeft(), QPointF(21, -2));

    actions.deleteSelection();
    EXPECT_FALSE(store.page()->contains(QStringLiteral("a2")));
    EXPECT_TRUE(store.selection().isEmpty());
    // The canvas follows: the deleted layer is gone from its page too.
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvas.page->contains(QStringLiteral("a2")));
}

// Every widget moved out of a frame walks the focus chain of all the frame's widgets, every
// tab's included: a teardown that moves a few widgets per tab made quitting with hundreds of
// tabs take seconds. The tabs go with their widgets, none moved out first.
TEST_F(Shell, QuittingMovesNoWidgetOutOfItsFrame)
{
    for (int i = 0; i < 3; ++i)
        open();
    ASSERT_EQ(app->frames().size(), 1);
    activate(app->frames().first());
    struct Moves : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            count += event->type() == QEvent::ParentChange && watched->isWidgetType();
            return false;
        }
    } moves;
    qApp->installEventFilter(&moves);
    ASSERT_TRUE(app->quit(AppDelegate::QuitQuestions::none));
    app.reset();
    qApp->removeEventFilter(&moves);
    EXPECT_EQ(moves.count, 0);
}

namespace {

// Whether the first frame to show had its document's panels all there when it did.
class FirstShow : public QObject {
public:
    FirstShow() { qApp->installEventFilter(this); }
    ~FirstShow() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* frame = qobject_cast<DocumentFrame*>(watched);
        if (event->type() != QEvent::Show || !frame || shown)
            return false;
        shown = true;
        const DocumentWindow* front = frame->currentDocument();
        whole = front && front->findChild<DocumentToolbar*>() && front->findChild<PageListView*>()
            && front->findChild<LayerOutline*>() && front->findChild<CanvasColumn*>()
            && front->findChild<PropertiesPanel*>() && front->chatPanel();
        return false;
    }
    bool shown = false;
    bool whole = false;
};

// The settings as the next launch reads them from the disk (this process keeps its own copy).
std::unique_ptr<QSettings> settingsOnDisk(const QTemporaryDir& dir)
{
    const QString copy = dir.filePath(QStringLiteral("on-disk.conf"));
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(QSettings().fileName(), copy));
    return std::make_unique<QSettings>(copy, QSettings::IniFormat);
}

QStringList canonical(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        out << QFileInfo(p).canonicalFilePath();
    return out;
}

} // namespace

// The launch's first window shows only once its panels are all there; once the launch has
// settled, the last session's documents are in, in that one frame, the first in front, and the
// panels answer. Quitting as soon as the session is read ends the app with the session kept.
TEST_F(Shell, TheFirstWindowShowsWholeAndTheLaunchKeepsItsSession)
{
    struct Case {
        const char* what;
        int sessionFiles;
        bool quitAtOnce;
    };
    for (const Case& c : {Case{"an empty home", 0, false}, Case{"a session of three documents", 3, false},
                          Case{"a quit as soon as the session is read", 3, true}}) {
        SCOPED_TRACE(c.what);
        app.reset();
        QStringList session;
        for (int i = 0; i < c.sessionFiles; ++i) {
            session << files.filePath(QStringLiteral("launch%1.ql.png").arg(i));
            ASSERT_TRUE(QuillaneFile::save(session.last(), test::twoPageDocument(), {}, {}).ok());
        }
        QSettings().setValue(QStringLiteral("session.openDocuments"), session);
        QSettings().setValue(QStringLiteral("mcp.enabled"), false);
        app = std::make_unique<QuillaneApp>();
        AppDelegate& delegate = app->delegate();
        FirstShow firstShow;
        app->launch({});
        if (c.quitAtOnce) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.sessionRestoreComplete(); }, 600000));
            ASSERT_TRUE(app->quit(AppDelegate::QuitQuestions::none));
            app.reset();
            EXPECT_EQ(settingsOnDisk(files)->value(QStringLiteral("session.openDocuments")).toStringList(), canonical(session));
            continue;
        }
        const qsizetype documents = std::max(1, c.sessionFiles);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return delegate.sessionRestoreComplete() && delegate.pendingURLs.isEmpty() && delegate.windowsOnTheWay() == 0
                && delegate.stores().size() >= documents
                && std::none_of(delegate.stores().cbegin(), delegate.stores().cend(), [](const auto& s) { return s && s->isLoading(); });
        }, 600000));
        QTest::qWait(50); // nothing more comes: no window is asked for after the restore
        EXPECT_TRUE(firstShow.shown);
        EXPECT_TRUE(firstShow.whole);
        ASSERT_EQ(app->frames().size(), 1);
        DocumentFrame* frame = app->frames().first();
        EXPECT_TRUE(frame->isVisible());
        ASSERT_EQ(frame->documentCount(), documents);
        DocumentWindow* front = frame->currentDocument();
        if (c.sessionFiles > 0)
            EXPECT_EQ(front->store().url(), canonical(session).first());
        else
            EXPECT_EQ(front->title(), QStringLiteral("Untitled"));
        ContentView& content = *front->findChild<ContentView*>();
        EXPECT_TRUE(content.isVisible());
        EXPECT_NE(front->chatPanel(), nullptr);
        const qsizetype pages = content.pageList().model().names().size();
        content.addPageButton().click();
        EXPECT_EQ(content.pageList().model().names().size(), pages + 1);
    }
}

// Quitting waits for the settings asked for before it, however long the disk takes: with the
// settings file held by another writer while the recent documents are noted again, the session
// list and the recent documents the next launch finds are the newest ones.
TEST_F(Shell, QuittingLeavesTheNewestSettingsOnDisk)
{
    open();
    QStringList opened;
    AppDelegate& delegate = app->delegate();
    for (int i = 0; i < 5; ++i) {
        opened << files.filePath(QStringLiteral("recent%1.ql.png").arg(i));
        ASSERT_TRUE(QuillaneFile::save(opened.last(), test::twoPageDocument(), {}, {}).ok());
        delegate.openFiles({opened.last()});
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return delegate.pendingURLs.isEmpty() && delegate.windowsOnTheWay() == 0
                && std::none_of(delegate.stores().cbegin(), delegate.stores().cend(), [](const auto& s) { return s && s->isLoading(); });
        }, 600000));
    }
    flushSettingWrites();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QSettings().fileName()).absolutePath()));
    QLockFile otherWriter(QSettings().fileName() + QStringLiteral(".lock"));
    ASSERT_TRUE(otherWriter.tryLock(0)) << otherWriter.error();
    // Oldest first now: the list written at each open had the newest first.
    for (auto it = opened.crbegin(); it != opened.crend(); ++it)
        RecentDocuments::shared().note(*it);
    std::thread release([&] {
        QThread::msleep(100); // the quit meanwhile waits for the writes held up
        otherWriter.unlock();
    });
    ASSERT_TRUE(app->quit(AppDelegate::QuitQuestions::none));
    release.join();
    app.reset();
    const std::unique_ptr<QSettings> onDisk = settingsOnDisk(files);
    EXPECT_EQ(onDisk->value(QStringLiteral("session.openDocuments")).toStringList(), canonical(opened));
    EXPECT_EQ(onDisk->value(QStringLiteral("recentDocuments")).toStringList().mid(0, 5), canonical(opened));
}

TEST(CanvasColumnLabels, WarningsAndSizes)
{
    using W = QList<QPair<QString, QString>>;
    EXPECT_EQ(CanvasColumn::warningLabel({}), QString());
    EXPECT_EQ(CanvasColumn::warningLabel(W{{"A", "B"}, {"C", "D"}, {"E", "F"}}), QStringLiteral("3 font substituted"));
    // Notes of an import are no substituted fonts.
    EXPECT_EQ(CanvasColumn::warningLabel(W{{"Import", "a note"}}), QStringLiteral("1 import note"));
    EXPECT_EQ(CanvasColumn::warningLabel(W{{"A", "B"}, {"Import", "x"}, {"Import", "y"}}),
              QStringLiteral("1 font substituted · 2 import notes"));

    EXPECT_EQ(CanvasColumn::sizeLabel(QRectF(0, 0, 120.9, 80.2)), QStringLiteral("120 × 80"));
    // Edges whose difference falls a rounding error short of the whole number.
    EXPECT_EQ(CanvasColumn::sizeLabel(QRectF(QPointF(170.2, 102.1), QPointF(170.2 + 1920, 102.1 + 1080))),
              QStringLiteral("1920 × 1080"));
    EXPECT_EQ(CanvasColumn::sizeLabel(QRectF(0, 0, qQNaN(), 10)), QString());
    EXPECT_EQ(CanvasColumn::sizeLabel(QRectF(0, 0, qInf(), 10)), QString());
    EXPECT_EQ(CanvasColumn::sizeLabel(QRectF(0, 0, 1e300, 10)), QString());
}

TEST(PlainTextHelpers, ShowTextAsTyped)
{
    EXPECT_EQ(PlainText::menuTitle(QStringLiteral("R&D\tplan")), QStringLiteral("R&&D plan"));
    EXPECT_EQ(PlainText::windowTitle(QStringLiteral("a[*]b")), QStringLiteral("a[*][*]b"));
    const QString tip = PlainText::toolTip(QStringLiteral("<b>bold</b>\nnext"));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;<br>next")));
    EXPECT_TRUE(PlainText::toolTip({}).isEmpty());
}

TEST(AgentServerSwitch, OnlyAStoredFalseKeepsItOff)
{
    QSettings settings;
    struct Case {
        QVariant value;
        bool starts;
    };
    for (const Case& c : {Case{QVariant(), true}, Case{true, true}, Case{false, false}, Case{QStringLiteral("false"), false},
                          Case{QStringLiteral("no"), true}, Case{42, true}}) {
        if (c.value.isValid())
            settings.setValue(QStringLiteral("mcp.enabled"), c.value);
        else
            settings.remove(QStringLiteral("mcp.enabled"));
        EXPECT_EQ(QuillaneApp::agentServerEnabled(), c.starts) << c.value.toString().toStdString();
    }
    settings.remove(QStringLiteral("mcp.enabled"));
}

} // namespace
