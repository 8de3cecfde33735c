#pragma once

#include "store/DocumentStore.h"
#include "store/Shell.h"

#include <QStringList>

namespace ql::test {

// A shell that records what the store asks of it.
class FakeShell : public Shell {
public:
    FakeShell() { install(this); }
    ~FakeShell() override { uninstall(this); }

    QStringList pending;
    QList<DocumentStore::Recovery> recoveries;
    int flushes = 0;
    int sessionWrites = 0;
    QStringList recent;
    int beeps = 0;
    QString openChoice;
    QString saveChoice;
    QString lastSuggestedName;
    bool replaceAnswer = false;
    QStringList replaceQuestions;
    QStringList alerts;
    bool restoreComplete = true;
    QString exportChoice;
    QString lastExportName;
    QString lastExportMessage;
    QString lastExportExtension;
    QString folderChoice;
    QStringList folderMessages;

    void enqueuePending(const QString& path) override { pending << path; }
    void flushPending() override { ++flushes; }
    void enqueueRecovery(const DocumentStore::Recovery& recovery) override { recoveries << recovery; }
    void writeSession() override { ++sessionWrites; }
    bool sessionRestoreComplete() const override { return restoreComplete; }
    bool terminating() const override { return false; }
    void noteRecentDocument(const QString& path) override { recent << path; }
    void beep() override { ++beeps; }
    QString chooseFileToOpen(const QString&) override { return openChoice; }
    QString chooseSaveLocation(const QString& suggested, const QString&) override
    {
        lastSuggestedName = suggested;
        return saveChoice;
    }
    QString chooseExportFile(const QString& suggested, const QString& message, const QString& extension) override
    {
        lastExportName = suggested;
        lastExportMessage = message;
        lastExportExtension = extension;
        return exportChoice;
    }
    QString chooseFolder(const QString& message) override
    {
        folderMessages << message;
        return folderChoice;
    }
    bool confirmReplace(const QString& name) override
    {
        replaceQuestions << name;
        return replaceAnswer;
    }
    void alert(const QString& title, const QString& detail) override { alerts << title + QStringLiteral(": ") + detail; }
};

} // namespace ql::test
