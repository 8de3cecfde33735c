#include "app/AppDelegate.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

namespace ql {

namespace {

// A date that cannot be read counts as the distant past.
QDateTime modified(const QString& path)
{
    const QFileInfo info(path);
    const QDateTime date = info.exists() ? info.lastModified() : QDateTime();
    return date.isValid() ? date : QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2);
}

} // namespace

QSet<QString> AppDelegate::restoreRecoveredDocuments()
{
    const QList<DocumentStore::Recovery> found = DocumentStore::pendingRecoveries();
    QList<DocumentStore::Recovery> untitled;
    QList<DocumentStore::Recovery> saved;
    QHash<QString, int> savedIndex; // canonical path of the saved file -> index in `saved`
    for (const DocumentStore::Recovery& r : found) {
        if (!r.original) {
            untitled << r;
            continue;
        }
        const QDateTime snapshotDate = modified(r.snapshot);
        if (modified(*r.original) >= snapshotDate) {
            // The file was touched after the snapshot (a save, or a sync client, checkout or
            // backup): which is newer can't be told from dates. The file opens as it is and the
            // snapshot comes back beside it as an untitled copy.
            DocumentStore::Recovery copy = r;
            copy.asCopy = DocumentStore::Recovery::AsCopy::fileChanged;
            untitled << copy;
            continue;
        }
        const QString key = canonicalPath(*r.original);
        const auto existing = savedIndex.constFind(key);
        if (existing == savedIndex.constEnd()) {
            savedIndex.insert(key, int(saved.size()));
            saved << r;
        } else {
            // Two snapshots of one file (two windows or two instances on it): the newer comes
            // back as the file's unsaved work, the other beside it as an untitled copy. Neither
            // is thrown away: each may hold work the other has not.
            DocumentStore::Recovery older = r;
            if (snapshotDate > modified(saved[*existing].snapshot))
                std::swap(older, saved[*existing]);
            older.asCopy = DocumentStore::Recovery::AsCopy::newerWorkRestored;
            untitled << older;
        }
    }
    pendingRecoveries << untitled << saved;
    QSet<QString> paths;
    for (auto it = savedIndex.cbegin(); it != savedIndex.cend(); ++it)
        paths.insert(it.key());
    return paths;
}

void AppDelegate::reopenLastSession(const QSet<QString>& skipping)
{
    const QStringList session = QSettings().value(QStringLiteral("session.openDocuments")).toStringList();
    // The first file in front (unless files given at launch come first), the others behind it.
    bool front = pendingURLs.isEmpty();
    for (const QString& stored : session) {
        if (stored.isEmpty())
            continue;
        const QString path = canonicalPath(stored);
        if (skipping.contains(path) || !QFileInfo(path).isFile() || pendingURLs.contains(path))
            continue;
        if (storeShowing(path))
            continue;
        pendingURLs << path;
        if (!std::exchange(front, false))
            openBehind_.insert(path);
    }
    sessionRestoreComplete_ = true;
}

void AppDelegate::restore()
{
    prune();
    reopenLastSession(restoreRecoveredDocuments());
    // The drain asks for windows one at a time as each takes its file or snapshot (the launch
    // window, on its way, takes the first): however long the session, the app answers between.
    flushPending();
}

void AppDelegate::openWindowIfNoneRestored()
{
    if (windows.anyDocumentWindowVisible && windows.anyDocumentWindowVisible())
        return;
    newDocumentWindow();
}

} // namespace ql
