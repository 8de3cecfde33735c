#include "store/files/DocumentFiles.h"

#include "core/Parallel.h"
#include "store/Task.h"
#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"

#include "core/AppPaths.h"
#include "core/file/QuillaneFile.h"
#include "core/picture/PictureFile.h"
#include "core/render/CoverRenderer.h"
#include "store/Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace ql {

namespace {

QString& overrideDir()
{
    static QString dir;
    return dir;
}

// The serial queue ("com.quillane.autosave") that performs every write and deletion of
// recovery files, in the order they were asked for.
QThreadPool& recoveryQueue()
{
    static QThreadPool* const pool = [] {
        QThreadPool* p = newPool(1, "com.quillane.autosave");
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// The lock that marks the pair of `id` as belonging to a live window. Held by a process, it is
// never taken away (however old); left by a process that is gone, it is taken over.
std::shared_ptr<QLockFile> pairLock(const QString& dir, const QString& id)
{
    auto lock = std::make_shared<QLockFile>(QDir(dir).filePath(id + QStringLiteral(".lock")));
    lock->setStaleLockTime(0);
    return lock;
}

std::atomic<bool>& queueFailed()
{
    static std::atomic<bool> failed{false};
    return failed;
}

// The folder is private to the user: snapshots hold whole documents.
bool makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Why the file could not be written, or nothing. `write` puts the contents into the file
// (streamed: a whole document is never held encoded) and says why it could not.
QString writeAtomically(const QString& path, const std::function<QString(QIODevice&)>& write)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (QString error = write(out); !error.isEmpty()) {
        out.cancelWriting();
        return error;
    }
    if (!out.commit())
        return out.errorString();
    return {};
}

QString writeAtomically(const QString& path, const QByteArray& bytes)
{
    return writeAtomically(path, [&bytes](QIODevice& out) {
        return out.write(bytes) == bytes.size() ? QString() : out.errorString();
    });
}

QByteArray sidecarJson(const QString& original)
{
    QJsonObject o;
    o.insert(QStringLiteral("original"), original.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(original));
    QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // Written like the platform's JSON writer: slashes escaped.
    json.replace("/", "\\/");
    return json;
}

// The saved file a snapshot belongs to, only when the sidecar names a plausible document: an
// absolute, clean path of an own-format file. Anything else restores as an untitled document,
// so a tampered sidecar can never choose where Save writes.
std::optional<QString> acceptedOriginal(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString path = value.toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path || path.contains(QChar(0))
        || !QuillaneFile::isOwnDocumentName(QFileInfo(path).fileName()))
        return std::nullopt;
    return path;
}

struct SnapshotRead {
    std::optional<QuillaneFile::Decoded> decoded;
    QString error; // why it could not be read
};

// Runs on a file-reading thread, through the one reader: a snapshot that is a link to a device,
// or larger than any document this app writes and can hold, is refused before it is read.
SnapshotRead readSnapshot(const QString& path)
{
    SnapshotRead out;
    const PictureFileRead bytes = readPictureFile(path, kMaxSnapshotBytes);
    if (!bytes) {
        out.error = describeFileFault(bytes.fault, kMaxSnapshotBytes);
        return out;
    }
    Result<QuillaneFile::Decoded> read = QuillaneFile::read(bytes.bytes);
    if (read)
        out.decoded = std::move(*read);
    else
        out.error = read.error();
    return out;
}

} // namespace

QString DocumentFiles::recoveryDir()
{
    return overrideDir().isEmpty() ? appDataFolder(QStringLiteral("Recovery")) : overrideDir();
}

void DocumentFiles::setRecoveryDirOverride(const QString& folder)
{
    overrideDir() = folder;
}

void DocumentFiles::scheduleAutosave()
{
    if (!autosaveTimer_.isActive())
        autosaveTimer_.start();
}

void DocumentFiles::clearRecovery()
{
    autosaveTimer_.stop();
    const QString dir = recoveryDir();
    const QString id = autosaveID;
    std::shared_ptr<QLockFile> lock = std::exchange(recoveryLock_, nullptr);
    recoveryLockPath_.clear();
    runInBackground(recoveryQueue(), [dir, id, lock] {
        QFile::remove(QDir(dir).filePath(id + QStringLiteral(".ql.png")));
        QFile::remove(QDir(dir).filePath(id + QStringLiteral(".json")));
        if (lock)
            lock->unlock();
    });
}

void DocumentFiles::autosaveNow()
{
    // The snapshot taken now holds what the scheduled one would: it is not written twice, and
    // none is left to start later (after a quit has waited for the queue).
    autosaveTimer_.stop();
    if (!session_.isDirty() || !session_.source())
        return;
    const DocumentSource::Snapshot snapshot = session_.source()->snapshot();
    const QString id = autosaveID;
    const QString original = session_.url();
    const QString dir = recoveryDir();
    const QString lockPath = QDir(dir).filePath(id + QStringLiteral(".lock"));
    if (!recoveryLock_ || recoveryLockPath_ != lockPath) {
        recoveryLock_ = pairLock(dir, id);
        recoveryLockPath_ = lockPath;
    }
    auto write = [snapshot, id, original, dir, lock = recoveryLock_]() -> QString {
        if (!makePrivateFolder(dir))
            return QStringLiteral("the folder %1 can't be created").arg(dir);
        if (!lock->isLocked() && !lock->tryLock(0))
            return QStringLiteral("the recovery file %1 is in use by another process").arg(id);
        const Result<Document> document = snapshot.document();
        if (!document)
            return document.error();
        QuillaneFile::WriteOptions options;
        options.coverPage = snapshot.coverPage();
        // Written while the window is in use: memory counts for more than time here.
        options.cover = renderCoverOnOneThread;
        options.pagesInPieces = true;
        const DocumentSource::Images images = snapshot.images();
        const QString file = QDir(dir).filePath(id + QStringLiteral(".ql.png"));
        if (QString error = writeAtomically(file, [&](QIODevice& out) {
                const Result<void> written = QuillaneFile::write(out, *document, images, options);
                return written ? QString() : written.error();
            });
            !error.isEmpty())
            return error;
        return writeAtomically(QDir(dir).filePath(id + QStringLiteral(".json")), sidecarJson(original));
    };
    // A snapshot that can't be written leaves the work unprotected: the window says so.
    runInBackground(
        this,
        [write, failed = snapshotFailed_] {
            QString error = write();
            failed->store(!error.isEmpty());
            if (!error.isEmpty())
                queueFailed().store(true);
            return error;
        },
        [this](const QString& error) {
            if (!error.isEmpty())
                window_.setStatus(QStringLiteral("Autosave failed: ") + error);
        },
        recoveryQueue());
}

QList<Recovery> DocumentFiles::pendingRecoveries()
{
    QList<Recovery> out;
    const QDir dir(recoveryDir());
    if (!dir.exists())
        return out;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted)) {
        if (!QuillaneFile::isOwnDocumentName(entry.fileName()))
            continue;
        auto claim = pairLock(dir.path(), QuillaneFile::baseName(entry.fileName()));
        if (!claim->tryLock(0))
            continue; // its window is still open, here or in another instance
        Recovery r;
        r.claim = std::move(claim);
        r.snapshot = entry.absoluteFilePath();
        r.sidecar = dir.filePath(QuillaneFile::baseName(entry.fileName()) + QStringLiteral(".json"));
        QFile sidecar(r.sidecar);
        if (sidecar.open(QIODevice::ReadOnly) && sidecar.size() < (1 << 20)) {
            const QJsonDocument json = QJsonDocument::fromJson(sidecar.readAll());
            if (json.isObject())
                r.original = acceptedOriginal(json.object().value(QStringLiteral("original")));
        }
        out << r;
    }
    return out;
}

void DocumentFiles::restoreFromRecovery(const Recovery& recovery)
{
    const quint64 token = ++openToken_;
    setOpeningPath(recovery.snapshot);
    window_.setIsLoading(true);
    window_.setStatus(QStringLiteral("Restoring unsaved work") + QChar(0x2026));
    const QString path = recovery.snapshot;
    runInBackground(this, [path] { return readSnapshot(path); }, [this, recovery, token](const SnapshotRead& read) {
        // Snapshots are restored one at a time: whatever came of this one, the next may start.
        const auto ended = qScopeGuard([this] {
            if (Shell* shell = shell_)
                shell->recoveryEnded();
        });
        if (token != openToken_) {
            // A file opened here since wins; the snapshot goes to another window.
            if (Shell* shell = shell_)
                shell->enqueueRecovery(recovery);
            return;
        }
        setOpeningPath({});
        window_.setIsLoading(false);
        if (!read.decoded) {
            keepDamagedRecovery(recovery, read.error);
            return;
        }
        if (session_.isDirty()) {
            // Work was done here while the snapshot was read: keep it, and restore elsewhere.
            if (Shell* shell = shell_)
                shell->enqueueRecovery(recovery);
            return;
        }
        const bool asCopy = recovery.asCopy != Recovery::AsCopy::no && recovery.original;
        const QString fileName = recovery.original ? QFileInfo(*recovery.original).fileName() : QString();
        session_.adopt(read.decoded->document, read.decoded->images,
                       asCopy ? QuillaneFile::baseName(fileName) + QStringLiteral(" (unsaved copy)") : QString());
        session_.setUrl(asCopy ? QString() : recovery.original.value_or(QString()));
        // The file is older than this work: saving it over the file is what the user expects.
        fileStamp_ = asCopy || !recovery.original ? std::nullopt : FileStamp::of(*recovery.original);
        session_.setIsDirty(true);
        autosaveNow();
        QString status = QStringLiteral("Restored unsaved work");
        if (asCopy)
            status += QStringLiteral(" on ") + fileName + QStringLiteral(" as an unsaved copy: ")
                + (recovery.asCopy == Recovery::AsCopy::fileChanged
                       ? QStringLiteral("the file has changed since")
                       : QStringLiteral("newer unsaved work on the file was restored too"));
        else if (recovery.original)
            status += QStringLiteral(" on ") + fileName;
        window_.setStatus(status);
        discardRecovery(recovery);
    }, fileReadPool());
}

void DocumentFiles::keepDamagedRecovery(const Recovery& recovery, const QString& error)
{
    // Never delete what may be the only copy of someone's work.
    const QString damaged = QDir(recoveryDir()).filePath(QStringLiteral("Damaged"));
    const Recovery pair = recovery;
    runInBackground(recoveryQueue(), [pair, damaged] {
        if (!makePrivateFolder(damaged))
            return;
        for (const QString& path : {pair.snapshot, pair.sidecar})
            if (QFileInfo::exists(path))
                QFile::rename(path, QDir(damaged).filePath(QFileInfo(path).fileName()));
    });
    if (session_.source())
        window_.setStatus(QStringLiteral("Unsaved work couldn't be restored"));
    else
    {
        session_.newDocument();
        window_.setStatus(QStringLiteral("New document"));
    }
    Shell* shell = shell_;
    if (!shell)
        return;
    shell->alert(QStringLiteral("Unsaved work couldn't be restored"),
                 QStringLiteral("The recovery file %1 can't be read (%2). It was kept in %3.")
                     .arg(QFileInfo(recovery.snapshot).fileName(), error, damaged));
    // This window is free again for the next snapshot or file.
    shell->flushPending();
}

void DocumentFiles::discardRecovery(const Recovery& recovery)
{
    const QString snapshot = recovery.snapshot;
    const QString sidecar = recovery.sidecar;
    // The claim goes with the files, not before them.
    runInBackground(recoveryQueue(), [snapshot, sidecar, claim = recovery.claim]() mutable {
        QFile::remove(snapshot);
        QFile::remove(sidecar);
        claim.reset();
    });
}

bool DocumentFiles::flushRecoveryQueue()
{
    recoveryQueue().waitForDone();
    return !queueFailed().exchange(false);
}

void DocumentFiles::whenRecoveryQueueIdle(std::function<void(bool)> done)
{
    // The application object lives as long as the process: the answer always arrives.
    runInBackground(QCoreApplication::instance(), [] { return !queueFailed().exchange(false); },
                    std::move(done), recoveryQueue());
}

} // namespace ql
