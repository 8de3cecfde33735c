#include "app/QuillaneApp.h"

#include "agents/MCPServer.h"
#include "agents/MCPSettings.h"
#include "app/AgentHosting.h"
#include "app/AppIconTheme.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/LegacyMigration.h"
#include "app/MenuBar.h"
#include "app/PlainText.h"
#include "app/Preferences.h"
#include "app/SettingsView.h"
#include "app/ShortcutsWindow.h"
#include "app/TestFixture.h"
#include "app/TypingWins.h"
#include "model/Credentials.h"
#include "store/DocumentStore.h"
#include "store/Task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QSessionManager>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace ql {

namespace {

QuillaneApp* g_app = nullptr;
int g_signalFds[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop reads the byte and quits.
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
}

QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

// The folder of the last file or folder chosen in a panel, for panels of documents without a
// folder of their own.
QString g_lastFolder;

QDir panelFolder(const QString& documentFolder)
{
    for (const QString& folder : {documentFolder, g_lastFolder})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return QDir(folder);
    return QDir::home();
}

// Runs the panel; the first chosen path, empty when cancelled.
QString chosenFile(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString chosen = dialog.selectedFiles().first();
    const QFileInfo info(chosen);
    g_lastFolder = dialog.fileMode() == QFileDialog::Directory ? info.absoluteFilePath() : info.absolutePath();
    return chosen;
}

} // namespace

QuillaneApp::QuillaneApp()
{
    g_app = this;
    AppDelegate::Windows& w = delegate_.windows;
    w.frontWindow = [this] { return frontWindow(); };
    w.bringToFront = [this](DocumentStore& store) { bringToFront(store); };
    w.newDocumentWindow = [this] {
        if (std::exchange(firstWindowInParts_, false))
            openFirstWindowInParts();
        else
            openDocumentWindow();
    };
    w.newDocumentWindowBehind = [this] { openDocumentWindow(false); };
    w.beep = [] { QApplication::beep(); };
    w.chooseFileToOpen = [](const QString& message) {
        QFileDialog dialog(dialogParent(), message);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        return chosenFile(dialog);
    };
    w.chooseImageToPlace = [](const QString& message) {
        QFileDialog dialog(dialogParent(), message);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.heic *.heif *.gif)"));
        return chosenFile(dialog);
    };
    w.chooseSaveLocation = [](const QString& suggestedName, const QString& message, const QString& folder) {
        QFileDialog dialog(dialogParent(), message);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Save As:"));
        dialog.selectFile(panelFolder(folder).filePath(suggestedName + QStringLiteral(".ql.png")));
        return chosenFile(dialog);
    };
    w.chooseExportFile = [](const QString& suggestedName, const QString& message, const QString& extension,
                            const QString& folder) {
        QFileDialog dialog(dialogParent(), message);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (!extension.isEmpty()) {
            dialog.setNameFilter(extension.toUpper() + QStringLiteral(" (*.") + extension + QStringLiteral(")"));
            dialog.setDefaultSuffix(extension);
        }
        dialog.selectFile(panelFolder(folder).filePath(suggestedName));
        // The dialog itself asks before an existing file is replaced.
        return chosenFile(dialog);
    };
    w.chooseFolder = [](const QString& message, const QString& folder) {
        QFileDialog dialog(dialogParent(), message);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setDirectory(panelFolder(folder));
        return chosenFile(dialog);
    };
    w.confirmReplace = [](const QString& fileName) {
        return PlainText::ask(dialogParent(), QStringLiteral("“") + fileName + QStringLiteral("” already exists. Do you want to replace it?"),
                              QStringLiteral("Replacing it overwrites its contents."),
                              {QStringLiteral("Replace"), QStringLiteral("Cancel")})
            == 0;
    };
    w.alert = [](const QString& title, const QString& detail) { PlainText::alert(dialogParent(), title, detail); };
    w.ask = [](const QString& message, const QString& detail, const QStringList& buttons) {
        return PlainText::ask(dialogParent(), message, detail, buttons);
    };
    w.anyDocumentWindowVisible = [this] {
        // The launch's first window, still being made, shows once whole.
        if (launchFrame_)
            return true;
        for (DocumentFrame* f : frames())
            if (f->isVisible() && !f->isMinimized() && f->documentCount() > 0)
                return true;
        return false;
    };
    if (!openSettings)
        openSettings = [] { SettingsWindow::show(); };
    if (!showShortcuts)
        showShortcuts = [] { ShortcutsWindow::show(); };
    if (qApp) {
        QApplication::setQuitOnLastWindowClosed(false);
        connect(qApp, &QGuiApplication::commitDataRequest, this, &QuillaneApp::commitData);
    }
}

QuillaneApp::~QuillaneApp()
{
    // Windows going away now are not closed by the user: the session list stays as it is.
    delegate_.setTerminating(true);
    DocumentFrame::closingForQuit = true;
    for (const QPointer<DocumentFrame>& f : frames_)
        delete f.data();
    DocumentFrame::closingForQuit = false;
    if (g_app == this)
        g_app = nullptr;
}

QuillaneApp* QuillaneApp::shared()
{
    return g_app;
}

bool QuillaneApp::agentServerEnabled()
{
    return MCPSettings::storedEnabled();
}

void QuillaneApp::launch(const QStringList& files)
{
    // Before anything reads a setting: QSettings would read the whole file on this thread.
    delegate_.launchNote = setAsideUnreadableSettings(settingsFilePath());
    LegacyMigration::migrateDefaults();
    LegacyMigration::migrateApplicationSupport();
    LegacyMigration::moveOpenRouterKeyToKeychain([](const QString& secret, std::function<void(bool)> done) {
        // A key already in the keychain stays; the plain-text one goes either way.
        done(Credentials::get(Credentials::Slot::openRouterKey) || Credentials::set(Credentials::Slot::openRouterKey, secret));
    });
    // The icon is drawn off the main thread while the first window is made (drawn here, it held
    // that window's first frame back by tens of ms); a theme chosen meanwhile is left as it is.
    const AppIconTheme theme = AppIconTheme::current();
    runInBackground(this, [theme] { return theme.image(); }, [theme](const QImage& icon) {
        if (!icon.isNull() && AppIconTheme::current() == theme)
            QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    });
    TypingWins::start();
    TypingWins::monitor()->setDocumentKeys({MenuBar::keyFor(QStringLiteral("undo")), MenuBar::keyFor(QStringLiteral("redo"))});
    // The host is there even when the server starts later from the Agents pane.
    MCPServer::shared().setToolHost(&frontDocumentToolHost());
    if (agentServerEnabled())
        MCPServer::shared().start(MCPServer::kDefaultPort, 0);

    if (TestFixture::enabled()) {
        std::optional<QString> folder = TestFixture::privateRecoveryFolder(QDir::tempPath());
        if (!folder) {
            // Someone else's folder (or a link) sits at the usual place: use a fresh private one.
            QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("QuillaneUITestRecovery-XXXXXX")));
            if (::mkdtemp(pattern.data()))
                folder = QFile::decodeName(pattern);
            qWarning("Quillane: the test recovery folder in the temporary folder is not private; using another one");
        }
        if (folder)
            DocumentStore::setRecoveryDirOverride(*folder);
        delegate_.uiTestFixture = true;
        delegate_.setSessionRestoreComplete(true);
        delegate_.newDocumentWindow();
        if (!files.isEmpty())
            delegate_.openFiles(files);
        return;
    }

    firstWindowInParts_ = true;
    delegate_.newDocumentWindow(); // the first window, shown by itself
    for (const QString& f : files)
        delegate_.enqueuePending(f);
    QTimer::singleShot(0, this, [this] {
        delegate_.restore();
        QTimer::singleShot(0, this, [this] { delegate_.openWindowIfNoneRestored(); });
    });
}

void QuillaneApp::openLaunched(const QStringList& paths)
{
    if (!paths.isEmpty()) {
        delegate_.openFiles(paths);
        return;
    }
    if (!delegate_.windows.anyDocumentWindowVisible()) {
        delegate_.newDocumentWindow();
        return;
    }
    if (DocumentFrame* f = frontFrame()) {
        f->raise();
        f->activateWindow();
    }
}

DocumentFrame* QuillaneApp::makeFrame()
{
    auto* frame = new DocumentFrame;
    MenuBar::install(*frame);
    connect(frame, &DocumentFrame::activated, this, &QuillaneApp::frameActivated);
    frames_.prepend(frame);
    return frame;
}

void QuillaneApp::frameActivated(DocumentFrame* frame)
{
    frames_.removeAll(frame);
    frames_.prepend(frame);
}

QList<DocumentFrame*> QuillaneApp::frames() const
{
    QList<DocumentFrame*> out;
    for (const QPointer<DocumentFrame>& f : frames_)
        if (f)
            out << f;
    return out;
}

DocumentFrame* QuillaneApp::frontFrame() const
{
    const QList<DocumentFrame*> all = frames();
    return all.isEmpty() ? nullptr : all.first();
}

DocumentWindow* QuillaneApp::openDocumentWindow(bool inFront)
{
    DocumentFrame* frame = nullptr;
    for (DocumentFrame* f : frames())
        if ((f->isVisible() && !f->isMinimized()) || f == launchFrame_) {
            frame = f;
            break;
        }
    if (!frame)
        frame = makeFrame();
    auto* window = new DocumentWindow;
    frame->addDocument(window, inFront);
    showDocumentWindow(frame, window, inFront);
    return window;
}

void QuillaneApp::openFirstWindowInParts()
{
    // Frame and menu bar, the document's tab, then each of its panels: each a turn of its own,
    // so the app answers between them (all in one turn held it well past 100 ms). Hidden until
    // whole, the window never shows an empty or half-laid-out frame.
    QTimer::singleShot(0, this, [this] {
        DocumentFrame* frame = makeFrame();
        launchFrame_ = frame;
        QTimer::singleShot(0, frame, [this, frame] {
            auto* window = new DocumentWindow;
            frame->addDocument(window, true);
            window->makeContentInParts([this, frame, window] {
                launchFrame_ = nullptr;
                showDocumentWindow(frame, window, frame->currentDocument() == window);
            });
        });
    });
}

void QuillaneApp::showDocumentWindow(DocumentFrame* frame, DocumentWindow* window, bool inFront)
{
    frame->show();
    if (inFront) {
        frame->raise();
        frame->activateWindow();
        frameActivated(frame);
    }
    QTimer::singleShot(0, window, [window] { window->appear(); });
}

QObject* QuillaneApp::frontWindow() const
{
    QWidget* key = QApplication::activeWindow();
    if (auto* f = qobject_cast<DocumentFrame*>(key))
        return f->currentDocument();
    if (key)
        return key;
    DocumentFrame* main = frontFrame();
    return main ? main->currentDocument() : nullptr;
}

void QuillaneApp::bringToFront(DocumentStore& store)
{
    auto* window = qobject_cast<DocumentWindow*>(store.window.data());
    DocumentFrame* frame = window ? window->frame() : nullptr;
    if (!frame)
        return;
    frame->setCurrentDocument(window);
    if (frame->isMinimized())
        frame->showNormal();
    else
        frame->show();
    frame->raise();
    frame->activateWindow();
    frameActivated(frame);
}

bool QuillaneApp::requestClose(DocumentWindow* window)
{
    DocumentFrame* frame = window ? window->frame() : nullptr;
    if (!frame)
        return true;
    const bool alone = frame->documentCount() < 2;
    QPointer<DocumentWindow> guard(window);
    // Closes the window, or, when it is (or has become) alone in its frame, gives it a new
    // untitled document so that the last document window always stays.
    const auto finish = [guard, alone] {
        if (!guard)
            return;
        DocumentFrame* f = guard->frame();
        if (!f)
            return;
        if (alone || f->documentCount() < 2)
            guard->store().newDocument();
        else
            f->removeDocument(guard);
    };
    DocumentStore& store = window->store();
    if (!store.isDirty()) {
        finish();
        return true;
    }
    frame->setCurrentDocument(window);
    const int answer = delegate_.windows.ask
        ? delegate_.windows.ask(QStringLiteral("Do you want to save the changes made to “") + store.displayName()
                                    + QStringLiteral("”?"),
                                QStringLiteral("Your changes will be lost if you don't save them."),
                                {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")})
        : -1;
    if (!guard)
        return true;
    if (answer == 0) {
        // A save panel cancelled (or a save refused at once) counts as Cancel.
        auto pending = std::make_shared<bool>(true);
        auto failedAtOnce = std::make_shared<bool>(false);
        store.save([finish, pending, failedAtOnce](bool ok) {
            if (ok)
                finish();
            else if (*pending)
                *failedAtOnce = true;
        });
        *pending = false;
        return !*failedAtOnce;
    }
    if (answer == 1) {
        store.setIsDirty(false); // drops the pending recovery snapshot
        finish();
        return true;
    }
    return false;
}

void QuillaneApp::closeKeyWindow()
{
    QWidget* key = QApplication::activeWindow();
    if (auto* f = qobject_cast<DocumentFrame*>(key)) {
        requestClose(f->currentDocument());
        return;
    }
    if (key)
        key->close();
}

void QuillaneApp::closeAll()
{
    for (DocumentFrame* f : frames()) {
        if (!f->isVisible())
            continue;
        QList<QPointer<DocumentWindow>> windows;
        for (DocumentWindow* w : f->documents())
            windows << w;
        for (const QPointer<DocumentWindow>& w : windows)
            if (w && !requestClose(w))
                return;
    }
}

bool QuillaneApp::quit(AppDelegate::QuitQuestions questions)
{
    if (quitting_)
        return true;
    if (!delegate_.applicationShouldTerminate(questions))
        return false;
    quitting_ = true;
    MCPServer::shared().stop();
    DocumentFrame::closingForQuit = true;
    for (DocumentFrame* f : frames())
        f->close();
    QCoreApplication::quit();
    return true;
}

void QuillaneApp::showCommandBar()
{
    Preferences::shared().toggle(Preferences::showChat, true);
}

void QuillaneApp::commitData(QSessionManager& manager)
{
    // Logging out: no question about running jobs; only work that would be lost is asked about,
    // and only when the session lets the app ask.
    const bool mayAsk = manager.allowsInteraction();
    const bool quitting = quit(mayAsk ? AppDelegate::QuitQuestions::lossOnly : AppDelegate::QuitQuestions::none);
    if (mayAsk)
        manager.release();
    if (!quitting)
        manager.cancel();
}

void QuillaneApp::installTerminationHandler()
{
    if (signalNotifier_ || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
        return;
    signalNotifier_ = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalFds[1], &byte, 1);
        quit(AppDelegate::QuitQuestions::none);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace ql
