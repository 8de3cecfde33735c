/*
 * Plays the user and the window around a DocumentStore: a test sets the answer a dialog would give
 * in a plain field beforehand, and reads what the store asked from another field afterwards. The
 * lists and counters are not reset between calls, so a test that reuses one shell for several
 * stores has to clear them or expect the sum. The clipboard methods keep no data here and go to
 * QGuiApplication's clipboard, so they need a running application.
 */
#pragma once

#include "store/DocumentStore.h"
#include "store/Shell.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>

namespace ql::test {

// A shell that records what the store asks of it. Copied layers go to the system clipboard,
// as the application's shell puts them.
class FakeShell : public Shell {
public:
    // The store is given a raw pointer to this shell, so the shell must live for as long as the
    // store may call it.
    DocumentStore& attach(DocumentStore& store)
    {
        store.setShell(this);
        return store;
    }

    QStringList pending;
    QList<DocumentStore::Recovery> recoveries;
    int flushes = 0;
    QStringList recent;
    int beeps = 0;
    QString openChoice;
    QString saveChoice;
    QString lastSuggestedName;
    bool replaceAnswer = false;
    QStringList replaceQuestions;
    // Until a test sets another answer, a save over a changed file is cancelled.
    ChangedFileChoice changedFileAnswer = ChangedFileChoice::cancel;
    QStringList changedFileQuestions;
    QStringList alerts;
    int clipboardWrites = 0;
    QString exportChoice;
    QString lastExportName;
    QString lastExportMessage;
    QString lastExportExtension;
    QString folderChoice;
    QStringList folderMessages;

    void enqueuePending(const QString& path) override { pending << path; }
    void flushPending() override { ++flushes; }
    void enqueueRecovery(const DocumentStore::Recovery& recovery) override { recoveries << recovery; }
    void noteRecentDocument(const QString& path) override { recent << path; }
    void beep() override { ++beeps; }
    QString chooseFileToOpen(const QString&) override { return openChoice; }
    QString chooseSaveLocation(const QString& suggested, const QString&, const QString&) override
    {
        lastSuggestedName = suggested;
        return saveChoice;
    }
    QString chooseExportFile(const QString& suggested, const QString& message, const QString& extension,
                             const QString&) override
    {
        lastExportName = suggested;
        lastExportMessage = message;
        lastExportExtension = extension;
        return exportChoice;
    }
    QString chooseFolder(const QString& message, const QString&) override
    {
        folderMessages << message;
        return folderChoice;
    }
    bool confirmReplace(const QString& name) override
    {
        replaceQuestions << name;
        return replaceAnswer;
    }
    ChangedFileChoice askAboutChangedFile(const QString& name) override
    {
        changedFileQuestions << name;
        return changedFileAnswer;
    }
    void alert(const QString& title, const QString& detail) override { alerts << title + QStringLiteral(": ") + detail; }
    void putOnClipboard(std::unique_ptr<QMimeData> data) override
    {
        ++clipboardWrites;
        // QClipboard takes ownership of the data it is given, so the unique_ptr has to let go of
        // it here; otherwise the data would be deleted twice.
        QGuiApplication::clipboard()->setMimeData(data.release());
    }
    const QMimeData* clipboardContents() const override { return QGuiApplication::clipboard()->mimeData(); }
    QString imageChoice;
    QStringList imageMessages;
    QString chooseImageToPlace(const QString& message) override
    {
        imageMessages << message;
        return imageChoice;
    }
};

} // namespace ql::test
