#pragma once

#include "store/DocumentStore.h"
#include "store/Shell.h"

#include <QHash>
#include <QMultiHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

namespace ql {

class ChatSession;

// The one process-wide object of the application shell: the registry of open documents (one
// store per document window), the front-document rule, and the queue of files and recovery
// snapshots waiting for a window. Pure logic: what it needs of real windows comes through
// `Windows`, which the shell fills in (and tests fake).
class AppDelegate : public QObject, public Shell {
    Q_OBJECT
public:
    struct Windows {
        // The key window, else the main window, as the object stores keep in `window`.
        std::function<QObject*()> frontWindow;
        // Brings a store's window to the front, makes it key and activates the app.
        std::function<void(DocumentStore&)> bringToFront;
        // Opens one more document window, as File > New does; it registers when shown.
        std::function<void()> newDocumentWindow;
        // The same, behind the front document: it neither comes to the front nor takes the focus.
        // Without it, newDocumentWindow.
        std::function<void()> newDocumentWindowBehind;
        std::function<void()> beep;
        std::function<QString(const QString& message)> chooseFileToOpen;
        std::function<QString(const QString& message)> chooseImageToPlace;
        // The save and export panels take the folder to open in (see Shell).
        std::function<QString(const QString& suggestedName, const QString& message, const QString& folder)>
            chooseSaveLocation;
        std::function<QString(const QString& suggestedName, const QString& message, const QString& extension,
                              const QString& folder)>
            chooseExportFile;
        std::function<QString(const QString& message, const QString& folder)> chooseFolder;
        std::function<bool(const QString& fileName)> confirmReplace;
        std::function<void(const QString& title, const QString& detail)> alert;
        // Asks a question with buttons (first is the default); the index of the chosen button, or
        // -1 when the question was dismissed. Every text is shown as plain text.
        std::function<int(const QString& message, const QString& detail, const QStringList& buttons)> ask;
        // Whether a document window is visible (shown and not minimised).
        std::function<bool()> anyDocumentWindowVisible;
    };

    // Which questions quitting may ask: all of them (the Quit command), only about work that
    // would be lost (session logout), or none (a termination signal).
    enum class QuitQuestions { all, lossOnly, none };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    static AppDelegate* shared();

    Windows windows;
    QStringList pendingURLs;
    QList<DocumentStore::Recovery> pendingRecoveries;
    bool anyWindowRegistered = false;
    bool awaitingWindow = false;
    // Launch arguments contain "--ui-test-fixture": the session list is never written.
    bool uiTestFixture = false;

    const QList<QPointer<DocumentStore>>& stores() const { return stores_; }
    // The front document: the store of the key (else main) window, newest registration first;
    // else the newest registered store; null with none.
    DocumentStore* active() const;

    // Makes this the store's shell and keeps the list of open documents in step with its file.
    void attach(DocumentStore& store);
    // A window arrived with its store and conversation (none where a test has no chat),
    // attaching the store when that has not happened yet.
    void registerStore(DocumentStore* store, ChatSession* chat = nullptr);
    // The conversation of a registered store's window; null when it has none.
    ChatSession* chatOf(const DocumentStore* store) const;
    // A document window went away.
    void unregisterStore(DocumentStore* store);
    // File > Open Recent: here when the front store is vacant, else through the queue.
    void openSomewhere(const QString& path);
    // Files from the desktop or the command line.
    void openFiles(const QStringList& paths);
    // Requests one more document window; it counts as on its way until a store registers.
    void newDocumentWindow(bool behind = false);
    // Windows requested and not yet registered.
    int windowsOnTheWay() const { return windowsOnTheWay_; }

    // What the launch had to do about the app's own files (a settings file set aside), shown on
    // the status line of the first window once it has its document.
    QString launchNote;

    // Recovery snapshots are restored one at a time; after the first, the next starts only while
    // the process holds less memory than this (a restored document can take many times its
    // file's size), and the rest are offered.
    static constexpr qint64 kRecoveryMemoryBudget = 512LL << 20;
    // The resident memory of the process, in bytes; tests replace it.
    std::function<qint64()> residentMemory;

    // Launch restore: queues the recovery snapshots worth restoring and the last session's
    // files and drains the queue, which asks for their windows one at a time.
    void restore();
    // Chooses the snapshots to restore (discarding those that a newer saved file or a newer
    // snapshot of the same file supersedes) and queues them; the set of their saved files.
    QSet<QString> restoreRecoveredDocuments();
    // Queues the files of the last session that still exist and are not already coming.
    void reopenLastSession(const QSet<QString>& skipping);
    void openWindowIfNoneRestored();

    // The quit sequence: may ask about running jobs, then keeps the session list, a recovery
    // snapshot of every unsaved document and the conversations; a snapshot that could not be
    // written is asked about (when questions are allowed) instead of being lost silently.
    // True when the app may terminate now; false leaves everything running.
    bool applicationShouldTerminate(QuitQuestions questions = QuitQuestions::all);
    // Saves a store and waits for the outcome.
    static bool saveAndWait(DocumentStore& store);

    // The path used to compare files: symbolic links and "." / ".." resolved (those of its folder
    // for a file that does not exist yet).
    static QString canonicalPath(const QString& path);

    void setSessionRestoreComplete(bool done) { sessionRestoreComplete_ = done; }
    void setTerminating(bool terminating) { terminating_ = terminating; }

    // Shell
    void enqueuePending(const QString& path) override;
    void flushPending() override;
    void enqueueRecovery(const DocumentStore::Recovery& recovery) override;
    void recoveryEnded() override;
    void noteRecentDocument(const QString& path) override;
    void beep() override;
    QString chooseFileToOpen(const QString& message) override;
    QString chooseSaveLocation(const QString& suggestedName, const QString& message, const QString& folder) override;
    QString chooseExportFile(const QString& suggestedName, const QString& message, const QString& extension,
                             const QString& folder) override;
    QString chooseFolder(const QString& message, const QString& folder) override;
    bool confirmReplace(const QString& fileName) override;
    ChangedFileChoice askAboutChangedFile(const QString& fileName) override;
    void alert(const QString& title, const QString& detail) override;
    void putOnClipboard(std::unique_ptr<QMimeData> data) override;
    const QMimeData* clipboardContents() const override;
    QString chooseImageToPlace(const QString& message) override;

    // Rewrites the saved list of open documents.
    void writeSession();
    bool sessionRestoreComplete() const { return sessionRestoreComplete_; }
    bool terminating() const { return terminating_; }

private:
    // The newest registered store whose file, or file being read, is `path` (compared canonically).
    DocumentStore* storeShowing(const QString& path) const;
    // Keeps `pathsOf_` and `storesAt_` in step with the store's file and the file it reads.
    void notePaths(const DocumentStore& store);
    void forgetPaths(const DocumentStore* store);
    DocumentStore* newestVacant() const;
    void prune();
    // Waits for the recovery queue with the event loop turning, so that windows keep answering
    // while snapshots are written; true when everything queued succeeded.
    static bool drainRecoveryQueue();
    // Snapshots every document with unsaved changes, again for one edited while its snapshot
    // was written, showing progress in the status lines; the stores whose snapshot failed.
    QList<QPointer<DocumentStore>> keepUnsavedWork();
    // Asks once whether the snapshots left over by the memory budget open now or next launch.
    void offerRemainingRecoveries();
    // Drains the queue again a turn after `store` has read its file.
    void drainOnceRead(DocumentStore& store);

    QList<QPointer<DocumentStore>> stores_;
    QHash<const DocumentStore*, QPointer<ChatSession>> chats_;
    QList<QPointer<DocumentStore>> attached_;
    // The canonical paths of each attached store's file and of the file it reads, worked out when
    // they change: finding an open document costs the same however many are open.
    QHash<const DocumentStore*, QStringList> pathsOf_;
    QMultiHash<QString, DocumentStore*> storesAt_;
    // The order of registration, newest highest; a store leaves when it unregisters.
    QHash<const DocumentStore*, quint64> registeredAt_;
    quint64 registrations_ = 0;
    int windowsOnTheWay_ = 0;
    QSet<QString> openBehind_;        // pending session files that open behind the front one
    QPointer<DocumentStore> lastOpened_; // the store the queue last gave a file
    bool waitingForRead_ = false;     // the queue waits for lastOpened_ to read its file
    bool restoringRecovery_ = false;  // a snapshot is being read into a window
    int recoveriesStarted_ = 0;
    bool recoveryOffered_ = false;
    bool recoveryBudgetWaived_ = false; // the user asked for the rest
    bool sessionRestoreComplete_ = false;
    bool terminating_ = false;
    bool keepingUnsavedWork_ = false; // the quit sequence is waiting for snapshots
};

} // namespace ql
