/*
 * Stands in for the interactive shell so that copy and paste can run unattended, passing data
 * through Qt's clipboard, which needs a QGuiApplication to exist first.
 */
#pragma once

#include "store/Shell.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace ql::bench {

// The application shell's part in copying and pasting: the system clipboard. It asks nothing
// and answers every question with no.
class ClipboardShell final : public Shell {
public:
    // The argument is dropped, not stored, which is why flushPending can be empty too.
    void enqueuePending(const QString&) override {}
    void flushPending() override {}
    void enqueueRecovery(const Recovery&) override {}
    void noteRecentDocument(const QString&) override {}
    void beep() override {}
    QString chooseFileToOpen(const QString&) override { return {}; }
    QString chooseSaveLocation(const QString&, const QString&, const QString&) override { return {}; }
    QString chooseExportFile(const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    bool confirmReplace(const QString&) override { return false; }
    ChangedFileChoice askAboutChangedFile(const QString&) override { return ChangedFileChoice::cancel; }
    void alert(const QString&, const QString&) override {}
    // QClipboard takes ownership of the object, so the unique_ptr must let go of it or the data
    // would be deleted twice.
    void putOnClipboard(std::unique_ptr<QMimeData> data) override { QGuiApplication::clipboard()->setMimeData(data.release()); }
    // Still owned by the clipboard: callers must not delete it, or keep the pointer once the
    // clipboard's contents change, as after putOnClipboard.
    const QMimeData* clipboardContents() const override { return QGuiApplication::clipboard()->mimeData(); }
};

} // namespace ql::bench
