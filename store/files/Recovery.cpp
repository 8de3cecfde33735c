#include "store/files/DocumentFiles.h"

#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"
#include "store/Task.h"

#include "core/AppPaths.h"
#include "core/file/QuillaneFile.h"
#include "core/render/CoverRenderer.h"
#include "store/Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>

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
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.quillane.autosave"));
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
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

bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(bytes) != bytes.size())
        return false;
    return out.commit();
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

// Runs on a worker thread: a launch may restore dozens of snapshots.
SnapshotRead readSnapshot(const QString& path)
{
    SnapshotRead out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    Result<QuillaneFile::Decoded> read = QuillaneFile::read(file.readAll());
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
    runInBackground(recoveryQueue(), [dir, id] {
        QFile::remove(QDir(dir).filePath(id + QStringLiteral(".ql.png")));
        QFile::remove(QDir(dir).filePath(id + QStringLiteral(".json")));
    });
}

void DocumentFiles::autosaveNow()
{
    if (!session_.isDirty() || !session_.source())
        return;
    const DocumentSource::Snapshot snapshot = session_.source()->snapshot();
    const QString id = autosaveID;
    const QString original = session_.url();
    const QString dir = recoveryDir();
    runInBackground(recoveryQueue(), [snapshot, id, original, dir] {
        auto fail = [] { queueFailed().store(true); };
        if (!makePrivateFolder(dir))
            return fail();
        const Result<Document> document = snapshot.document();
        if (!document)
            return fail();
        QuillaneFile::WriteOptions options;
        options.coverPage = snapshot.coverPage();
        options.cover = renderCover;
        const Result<QByteArray> written = QuillaneFile::write(*document, snapshot.images(), options);
        if (!written)
            return fail();
        if (!writeAtomically(QDir(dir).filePath(id + QStringLiteral(".ql.png")), *written))
            return fail();
        if (!writeAtomically(QDir(dir).filePath(id + QStringLiteral(".json")), sidecarJson(original)))
            return fail();
    });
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
        Recovery r;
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
    openingPath_ = recovery.snapshot;
    window_.setIsLoading(true);
    window_.setStatus(QStringLiteral("Restoring unsaved work") + QChar(0x2026));
    const QString path = recovery.snapshot;
    runInBackground(this, [path] { return readSnapshot(path); }, [this, recovery, token](const SnapshotRead& read) {
        if (token != openToken_) {
            // A file opened here since wins; the snapshot goes to another window.
            if (Shell* shell = shell_)
                shell->enqueueRecovery(recovery);
            return;
        }
        openingPath_.clear();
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
        session_.adopt(read.decoded->document, read.decoded->images);
        session_.setUrl(recovery.original.value_or(QString()));
        session_.setIsDirty(true);
        autosaveNow();
        QString status = QStringLiteral("Restored unsaved work");
        if (recovery.original)
            status += QStringLiteral(" on ") + QFileInfo(*recovery.original).fileName();
        window_.setStatus(status);
        discardRecovery(recovery);
    });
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
    runInBackground(recoveryQueue(), [snapshot, sidecar] {
        QFile::remove(snapshot);
        QFile::remove(sidecar);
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
