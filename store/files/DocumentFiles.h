#pragma once

#include "core/DocumentSource.h"
#include "core/import/ImportResult.h"
#include "store/files/Recovery.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ql {

class DocumentSession;
class Shell;
class WindowState;
struct IsolatedLayer;

// What tells a file on disk changed: its size and modification time, which another program
// may keep as they were (a sync client or `cp -p` that restores dates), and its inode, which
// changes whenever the file is replaced by another, as most programs and sync clients save.
// The status-change time is left out: it also changes when only extended attributes do, as a
// sync client sets them, and the question would come for nothing.
struct FileStamp {
    QString path;
    qint64 size = -1;
    qint64 modified = 0; // ns since the epoch
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
    static std::optional<FileStamp> of(const QString& path);
};

// The files of a window's document: opening, saving, recovery snapshots and export. Works on
// the window's session and reports in its window state; asks the shell (when it has one) for
// file choices, the pending-file queue, recent documents and the alert sound.
class DocumentFiles : public QObject {
    Q_OBJECT
public:
    enum class ExportFormat { svg, png, jpg };
    static constexpr ExportFormat kExportFormats[] = {ExportFormat::svg, ExportFormat::png, ExportFormat::jpg};
    // The raw value is also the file extension ("svg", "png", "jpg").
    static QString rawValue(ExportFormat format);
    static std::optional<ExportFormat> exportFormatFromRaw(const QString& raw);
    // The format's word in panel messages and status texts ("SVG", "PNG", "JPG").
    static QString formatWord(ExportFormat format);
    // The file-name slug of a name: lower case, letters and numbers kept, every run of other
    // characters one hyphen, none at the ends; "page" when nothing is left.
    static QString slugify(const QString& name);

    // Recovery snapshots: the delay after the first unsaved change of a burst.
    static constexpr int kAutosaveDelayMs = 3000;

    DocumentFiles(DocumentSession& session, WindowState& window, QObject* parent = nullptr);
    ~DocumentFiles() override;

    // The shell asked for file choices and queues; none: those asks do nothing.
    Shell* shell() const { return shell_; }
    void setShell(Shell* shell) { shell_ = shell; }

    // The file being read into this window, empty when none.
    const QString& openingPath() const { return openingPath_; }
    // A window that may receive a file: no file, no unsaved work, and nothing being opened.
    bool isVacant() const;

    // Reads a file in the background and installs it here; a window with unsaved changes hands
    // it to the shell's queue instead. The later of two opens wins.
    void open(const QString& path);
    // Asks for a file and opens it here when this window is vacant, else queues it.
    void openPanel();
    // Writes the document to its file (Save As when it has none). The completion gets whether
    // the file was written; it is called exactly once.
    void save(std::function<void(bool)> completion = {});
    void saveAs(std::function<void(bool)> completion = {});
    // Whether this window is still to make, or making, ahead of the first save of the document
    // it opened what that save would otherwise make itself (see `prepareFirstSave`).
    bool isPreparingSave() const { return prepareTimer_.isActive() || preparing_ != nullptr; }
    // How long the window makes no edit, after its page is in, before that begins.
    static constexpr int kPrepareSaveDelayMs = 1000;
    // The window drew its page sharp: when the document is as it was opened, that begins now
    // rather than after the delay (the page's first frame no longer needs the processors).
    void pageDrawn();

    // Recovery snapshots.
    const QString autosaveID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    static QString recoveryDir();
    static void setRecoveryDirOverride(const QString& folder);
    // Queues the snapshot of this document (when it has unsaved changes) on the recovery queue.
    void autosaveNow();
    bool isAutosavePending() const { return autosaveTimer_.isActive(); }
    // Whether this document's latest snapshot written on the recovery queue failed (read once
    // the queue is idle). Another document's failure says nothing of this one.
    bool lastSnapshotFailed() const { return snapshotFailed_->load(); }
    // The pairs left behind by windows that are gone (a pair whose window still runs, in this
    // instance or another sharing the folder, is not listed). Each comes claimed: no other
    // instance lists it while this one holds it.
    static QList<Recovery> pendingRecoveries();
    // Reads a snapshot into this window, unsaved, in the background (the window is loading
    // meanwhile, so it is not vacant); a pair that can't be read is kept aside in the "Damaged"
    // folder and reported, never deleted. The pair is removed once the document is in place. A
    // window that got unsaved work or another file meanwhile hands the snapshot back to the
    // shell.
    void restoreFromRecovery(const Recovery& recovery);
    static void discardRecovery(const Recovery& recovery);
    // Waits until every queued snapshot write and deletion has finished; true when all that
    // were queued since the last drain succeeded.
    static bool flushRecoveryQueue();
    // The same without blocking: `done` runs on the main thread once the work queued so far has
    // finished.
    static void whenRecoveryQueueIdle(std::function<void(bool)> done);

    // The shown page as one SVG file, at a place the user chooses.
    void exportCurrentPage();
    // Every page as an SVG file into a folder the user chooses; written in the background.
    void exportAllPages();
    // Each selected layer (in document order), or each artboard of the shown page, as its own
    // file: one file through a save panel, several into a chosen folder. Names that would repeat
    // get "-2", "-3" … so no file of the same export replaces another.
    void exportSelected(ExportFormat format, double scale);
    void exportArtboards(ExportFormat format, double scale);

signals:
    void openingPathChanged();

private:
    void setOpeningPath(const QString& path);
    // The folder of the document's file, where its save and export panels open; empty without a file.
    QString panelFolder() const;
    void install(const QString& path, quint64 token, const ImportResult& outcome);
    void writeToDisk(std::function<void(bool)> completion);
    void drainQueuedSaves();
    // Ahead of the first save of a document opened from its file that has large pages: once the
    // window has drawn its page sharp with no edit since it was opened, or else has made no edit
    // for a moment after its page is in, what that save would keep of the large pages it holds and
    // of the cover is made on a background thread, from the document as it is then, into the keeper
    // the saves use (`lastSave_`); the first save then encodes and draws only what the edits since
    // changed. A save begun meanwhile stops it and takes over what it finished (the page's records
    // first, then the cover), encoding the rest itself; another document in the window or its
    // closing stops it and drops what it made. Nothing of it is reported: what it could not make,
    // the save makes.
    void prepareFirstSave();
    void stopPreparingSave();
    void scheduleAutosave();
    void clearRecovery();
    void keepDamagedRecovery(const Recovery& recovery, const QString& error);
    void exportIsolated(const std::vector<IsolatedLayer>& items, ExportFormat format, double scale, const QString& what);

    DocumentSession& session_;
    WindowState& window_;
    Shell* shell_ = nullptr;
    QString openingPath_;
    quint64 openToken_ = 0;
    bool saveRunning_ = false;
    std::vector<std::function<void(bool)>> queuedSaves_;
    QTimer autosaveTimer_;
    // The document's file as this window last read or wrote it: a save first checks that no one
    // else wrote it since.
    std::optional<FileStamp> fileStamp_;
    // What the last save keeps: its cover, which the next save draws again only where its edits
    // reach, and the file's pages and cover packed, which it packs again only where they changed.
    struct LastSave;
    std::shared_ptr<LastSave> lastSave_;
    QTimer prepareTimer_;
    std::shared_ptr<std::atomic<bool>> preparing_; // tells the running preparation to stop
    // Whether the save may go on to `url` (asking when the file changed on disk); may move the
    // save to a copy beside the file.
    bool mayWriteOverFile();
    // Held from this window's first snapshot until its pair is deleted: a pair whose lock is
    // held belongs to a live window, of this instance or another, and is never listed.
    std::shared_ptr<QLockFile> recoveryLock_;
    QString recoveryLockPath_;
    std::shared_ptr<std::atomic<bool>> snapshotFailed_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace ql
