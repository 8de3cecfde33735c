#pragma once

#include "store/DocumentStore.h"
#include "store/Shell.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace ql {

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
        std::function<void()> beep;
        std::function<QString(const QString& message)> chooseFileToOpen;
        std::function<QString(const QString& suggestedName, const QString& message)> chooseSaveLocation;
        std::function<QString(const QString& suggestedName, const QString& message, const QString& extension)>
            chooseExportFile;
        std::function<QString(const QString& message)> chooseFolder;
        std::function<bool(const QString& fileName)> confirmReplace;
        std::function<void(const QString& title, const QString& detail)> alert;
    };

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

    void registerStore(DocumentStore* store);
    // A document window went away.
    void unregisterStore(DocumentStore* store);
    // File > Open Recent: here when the front store is vacant, else through the queue.
    void openSomewhere(const QString& path);
    // Files from the desktop or the command line.
    void openFiles(const QStringList& paths);
    void newDocumentWindow();

    // A window that may receive a file: no file, no unsaved work, and nothing being opened.
    static bool isVacant(const DocumentStore& store);
    // The path used to compare files: symbolic links and "." / ".." resolved.
    static QString canonicalPath(const QString& path);

    void setSessionRestoreComplete(bool done) { sessionRestoreComplete_ = done; }
    void setTerminating(bool terminating) { terminating_ = terminating; }

    // Shell
    void enqueuePending(const QString& path) override;
    void flushPending() override;
    void writeSession() override;
    bool sessionRestoreComplete() const override { return sessionRestoreComplete_; }
    bool terminating() const override { return terminating_; }
    void noteRecentDocument(const QString& path) override;
    void beep() override;
    QString chooseFileToOpen(const QString& message) override;
    QString chooseSaveLocation(const QString& suggestedName, const QString& message) override;
    QString chooseExportFile(const QString& suggestedName, const QString& message, const QString& extension) override;
    QString chooseFolder(const QString& message) override;
    bool confirmReplace(const QString& fileName) override;
    void alert(const QString& title, const QString& detail) override;

private:
    DocumentStore* storeShowing(const QString& path) const;
    DocumentStore* newestVacant() const;
    void prune();

    QList<QPointer<DocumentStore>> stores_;
    bool sessionRestoreComplete_ = false;
    bool terminating_ = false;
};

} // namespace ql
