/*
 * Matches files and recovery snapshots waiting to be opened with vacant document windows, and
 * keeps the registry of stores that this rests on. Work enters through the enqueue methods;
 * flushPending hands out what it can, requests a window when none is vacant, and returns, and
 * registerStore runs it again when that window arrives. Attaching a store connects its signals, so
 * the path index that finds an already open file follows its changes. Registry and path changes
 * rewrite the session list only once restoring is complete and before termination begins. Whatever
 * needs real windows goes through the `windows` callbacks, with a fallback where one is unset.
 */
#include "app/AppDelegate.h"

#include "app/Preferences.h"
#include "app/RecentDocuments.h"
#include "chat/ChatSession.h"

#include <QClipboard>
#include <QFile>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

#include <unistd.h>

namespace ql {

namespace {
// The delegate constructed last; it is null before the first and after that one is destroyed.
AppDelegate* g_delegate = nullptr;

// The second field of statm counts resident pages, so 25600 pages of 4096 bytes give 100 MiB. An
// unreadable file gives 0, which flushPending takes as being within the memory budget.
qint64 processResidentMemory()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readLine().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}
} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , residentMemory(processResidentMemory)
{
    g_delegate = this;
}

AppDelegate::~AppDelegate()
{
    // Walks `attached_` and not `stores_`, because a store can be attached without ever being
    // registered. A store that has since been given another shell is left alone.
    for (const QPointer<DocumentStore>& store : std::as_const(attached_))
        if (store && store->shell() == this)
            store->setShell(nullptr);
    if (g_delegate == this)
        g_delegate = nullptr;
}

AppDelegate* AppDelegate::shared()
{
    return g_delegate;
}

void AppDelegate::prune()
{
    // A destroyed store leaves a null QPointer here, while `chats_` still holds its raw address as
    // a key. Chats are therefore matched against the surviving stores, and only when something was
    // removed.
    if (stores_.removeIf([](const QPointer<DocumentStore>& s) { return s.isNull(); }) == 0)
        return;
    chats_.removeIf([this](const auto& entry) {
        return std::none_of(stores_.cbegin(), stores_.cend(), [&](const auto& s) { return s.data() == entry.key(); });
    });
}

DocumentStore* AppDelegate::active() const
{
    QObject* front = windows.frontWindow ? windows.frontWindow() : nullptr;
    // A front window that belongs to no registered store falls through to the newest store below.
    if (front) {
        for (auto it = stores_.crbegin(); it != stores_.crend(); ++it)
            if (*it && (*it)->window == front)
                return *it;
    }
    for (auto it = stores_.crbegin(); it != stores_.crend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

void AppDelegate::attach(DocumentStore& store)
{
    // Returning early keeps the signals below from being connected twice, as registerStore
    // attaches a store again that may already be attached.
    if (store.shell() == this)
        return;
    store.setShell(this);
    attached_.removeIf([](const QPointer<DocumentStore>& s) { return s.isNull(); });
    attached_.append(&store);
    connect(&store, &DocumentStore::urlChanged, this, [this, &store] {
        notePaths(store);
        if (sessionRestoreComplete_ && !terminating_)
            writeSession();
    });
    connect(&store, &DocumentStore::openingPathChanged, this, [this, &store] { notePaths(store); });
    // When `destroyed` is emitted the DocumentStore part is already gone, so `gone` serves only as
    // a lookup key and must not be dereferenced.
    connect(&store, &QObject::destroyed, this, [this, gone = &store] { forgetPaths(gone); });
    notePaths(store);
}

void AppDelegate::notePaths(const DocumentStore& store)
{
    QStringList paths;
    for (const QString& path : {store.url(), store.openingPath()})
        if (!path.isEmpty())
            paths << canonicalPath(path);
    // Creates an empty list for a store seen for the first time. Since this is a reference, the
    // old paths must leave `storesAt_` before the new list is assigned at the end.
    QStringList& noted = pathsOf_[&store];
    if (noted == paths)
        return;
    auto* key = const_cast<DocumentStore*>(&store);
    for (const QString& path : std::as_const(noted))
        storesAt_.remove(path, key);
    // The store's file and the file it reads can resolve to the same path; the check then keeps a
    // single index entry for the store.
    for (const QString& path : std::as_const(paths))
        if (!storesAt_.contains(path, key))
            storesAt_.insert(path, key);
    noted = paths;
}

// Also runs for a store under destruction, so it works with the pointer's value alone. `take`
// hands over the noted paths and drops the entry in one step.
void AppDelegate::forgetPaths(const DocumentStore* store)
{
    for (const QString& path : pathsOf_.take(store))
        storesAt_.remove(path, const_cast<DocumentStore*>(store));
    registeredAt_.remove(store);
}

void AppDelegate::registerStore(DocumentStore* store, ChatSession* chat)
{
    attach(*store);
    // Must come before the chat is inserted: the store may not be in `stores_` yet, and prune
    // drops chats whose store is not listed there.
    prune();
    chats_.insert(store, chat);
    // A store seen for the first time is a window that arrived: one fewer on its way.
    if (!stores_.contains(store) && windowsOnTheWay_ > 0)
        --windowsOnTheWay_;
    // Numbers start at 1, which leaves 0 to mean "not registered" in storeShowing.
    registeredAt_.insert(store, ++registrations_);
    awaitingWindow = windowsOnTheWay_ > 0;
    // Removing before appending moves a store that registers again to the newest end without a
    // duplicate. This has to precede flushPending, which looks for vacant windows in `stores_`.
    stores_.removeAll(store);
    stores_.append(store);
    anyWindowRegistered = true;
    flushPending();
    if (!launchNote.isEmpty()) {
        // After the store's own status for the file it opens, so the note is not written over.
        const QPointer<DocumentStore> first(store);
        // The exchange empties `launchNote`, so windows registered later do not show it again.
        auto show = [first, note = std::exchange(launchNote, QString())] {
            if (first)
                first->setStatus(note);
        };
        if (!store->isLoading()) {
            show();
        } else {
            // The helper object is the connection's context: deleting it ends the connection after
            // the note is shown.
            auto* once = new QObject(this);
            connect(store, &DocumentStore::isLoadingChanged, once, [once, first, show] {
                if (first && first->isLoading())
                    return;
                show();
                once->deleteLater();
            });
        }
    }
}

ChatSession* AppDelegate::chatOf(const DocumentStore* store) const
{
    return chats_.value(store);
}

void AppDelegate::unregisterStore(DocumentStore* store)
{
    stores_.removeAll(store);
    chats_.remove(store);
    // The store may stay attached and indexed by path, but without a number storeShowing passes
    // over it.
    registeredAt_.remove(store);
    prune();
    // Windows that close during termination leave the saved list as it was, so their files are not
    // dropped from it.
    if (sessionRestoreComplete_ && !terminating_)
        writeSession();
}

QString AppDelegate::canonicalPath(const QString& path)
{
    // Tries three forms in turn. If /docs links to /data/docs, the unwritten /docs/new.svg has no
    // canonical path of its own and becomes /data/docs/new.svg through its folder. When the folder
    // is missing too, the path is only made absolute and tidied, with links left unresolved.
    const QFileInfo info(path);
    if (QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    // A file not written yet (Save As names it first) is named through its folder.
    if (const QString folder = info.absoluteDir().canonicalPath(); !folder.isEmpty())
        return QDir(folder).filePath(info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

DocumentStore* AppDelegate::storeShowing(const QString& path) const
{
    const QString wanted = canonicalPath(path);
    DocumentStore* newest = nullptr;
    quint64 newestAt = 0;
    // Entries with equal keys lie next to each other in a QMultiHash, so the walk can stop at the
    // first different key.
    for (auto it = storesAt_.constFind(wanted); it != storesAt_.cend() && it.key() == wanted; ++it) {
        const quint64 at = registeredAt_.value(it.value());
        // With stores numbered 3 and 7 on the same path, 7 wins. A store attached but not
        // registered reads as 0 and can never be chosen.
        if (at > newestAt) {
            newestAt = at;
            newest = it.value();
        }
    }
    return newest;
}

DocumentStore* AppDelegate::newestVacant() const
{
    for (auto it = stores_.crbegin(); it != stores_.crend(); ++it)
        if (*it && (*it)->isVacant())
            return *it;
    return nullptr;
}

void AppDelegate::enqueuePending(const QString& path)
{
    // Duplicates are not filtered here; flushPending checks for a store already showing the path
    // before it uses a window.
    pendingURLs.append(canonicalPath(path));
}

void AppDelegate::flushPending()
{
    // Files are served first, then at most one snapshot per call. Each early return relies on a
    // later event to call this again: a window registering, a file finishing its reading, or a
    // snapshot ending.
    prune();
    while (!pendingURLs.isEmpty()) {
        const QString path = pendingURLs.first();
        // A session's later files open behind the front one and leave it in front.
        const bool behind = openBehind_.contains(path);
        if (DocumentStore* open = storeShowing(path)) {
            pendingURLs.removeFirst();
            openBehind_.remove(path);
            if (windows.bringToFront && !behind)
                windows.bringToFront(*open);
            continue;
        }
        if (DocumentStore* vacant = newestVacant()) {
            // The path leaves the queue before any call out of this class, so a nested
            // flushPending cannot hand the same file to a second window.
            pendingURLs.removeFirst();
            openBehind_.remove(path);
            vacant->open(path);
            if (windows.bringToFront && !behind)
                windows.bringToFront(*vacant);
            lastOpened_ = vacant;
            continue;
        }
        // A session's next window waits until the file before it is in: making a window and
        // taking in a document are each a turn of their own, never one on top of the other.
        if (behind && windowsOnTheWay_ == 0 && lastOpened_ && lastOpened_->isLoading()) {
            drainOnceRead(*lastOpened_);
            return;
        }
        // One window at a time: each requested window takes one file when it registers, and
        // its registration drains again, so input is answered between windows.
        if (windowsOnTheWay_ == 0)
            newDocumentWindow(behind);
        return;
    }
    // Recovery snapshots one at a time: each may take a lot of memory while it is read, and the
    // next is restored only while memory is left; each asks for its window when its turn comes.
    if (pendingRecoveries.isEmpty() || restoringRecovery_)
        return;
    // The first snapshot is exempt, so one is tried however much memory is in use. After that, a
    // process holding 600 MiB exceeds the 512 MiB budget and the rest are offered instead. An
    // unset `residentMemory` switches the limit off.
    if (recoveriesStarted_ > 0 && !recoveryBudgetWaived_ && residentMemory && residentMemory() > kRecoveryMemoryBudget) {
        offerRemainingRecoveries();
        return;
    }
    DocumentStore* vacant = newestVacant();
    if (!vacant) {
        if (windowsOnTheWay_ == 0)
            newDocumentWindow();
        return;
    }
    // Set before the call, because recoveryEnded may arrive while restoreFromRecovery is still
    // running. Setting it afterwards would leave the flag on and block the remaining snapshots.
    restoringRecovery_ = true;
    ++recoveriesStarted_;
    vacant->restoreFromRecovery(pendingRecoveries.takeFirst());
}

void AppDelegate::drainOnceRead(DocumentStore& store)
{
    // One waiter is enough, since its drain serves the whole queue.
    if (waitingForRead_)
        return;
    waitingForRead_ = true;
    auto* once = new QObject(this);
    // Each connection holds its own copy of this lambda, so `fired` is shared between them to let
    // only one drain go ahead.
    const auto drain = [this, once, fired = std::make_shared<bool>(false)] {
        if (std::exchange(*fired, true))
            return;
        once->deleteLater();
        waitingForRead_ = false;
        // A turn later: the document is still being taken in when its reading ends.
        QTimer::singleShot(0, this, [this] { flushPending(); });
    };
    connect(&store, &DocumentStore::isLoadingChanged, once, [&store, drain] {
        if (!store.isLoading())
            drain();
    });
    // A store destroyed while reading must release the wait as well; otherwise `waitingForRead_`
    // would stay set and later calls would return at once.
    connect(&store, &QObject::destroyed, once, drain);
}

void AppDelegate::recoveryEnded()
{
    // Cleared first, because flushPending starts no snapshot while the flag is set.
    restoringRecovery_ = false;
    flushPending();
}

void AppDelegate::offerRemainingRecoveries()
{
    if (recoveryOffered_)
        return;
    recoveryOffered_ = true;
    // Asked after this turn: the drain that found the budget spent may run inside a window's code.
    QTimer::singleShot(0, this, [this] {
        // Counted when the question is asked, not when it was scheduled: the queue may have
        // changed in between, and an empty one needs no question.
        const qsizetype count = pendingRecoveries.size();
        if (count == 0)
            return;
        const int answer = windows.ask
            ? windows.ask(count == 1 ? QStringLiteral("One more document has unsaved work.")
                                     : QStringLiteral("%1 more documents have unsaved work.").arg(count),
                          QStringLiteral("Not restored yet, to keep memory free for what is open. Restore Now opens the "
                                         "rest one after another; Later keeps them on disk for the next launch."),
                          {QStringLiteral("Restore Now"), QStringLiteral("Later")})
            : -1;
        // Only the first button restores. Later, a dismissed question and an unset `ask` callback
        // all end in the branch that empties the queue.
        if (answer == 0) {
            recoveryBudgetWaived_ = true;
            flushPending();
            return;
        }
        // Their claims go with them: the files stay where they are for the next launch.
        pendingRecoveries.clear();
        if (DocumentStore* front = active())
            front->setStatus(count == 1 ? QStringLiteral("Unsaved work of one more document is kept for the next launch")
                                        : QStringLiteral("Unsaved work of %1 more documents is kept for the next launch").arg(count));
    });
}

void AppDelegate::enqueueRecovery(const DocumentStore::Recovery& recovery)
{
    pendingRecoveries.append(recovery);
    prune();
    // Unlike files, snapshots never ask for windows in the drain: this one brings its own.
    const qsizetype vacant = std::count_if(stores_.cbegin(), stores_.cend(),
                                           [](const QPointer<DocumentStore>& s) { return s && s->isVacant(); });
    // Compares waiting work with places for it: two files and one snapshot against one vacant
    // window and one on its way is 3 > 2, so another window is requested.
    if (pendingURLs.size() + pendingRecoveries.size() > vacant + windowsOnTheWay_)
        newDocumentWindow();
    flushPending();
}

void AppDelegate::openSomewhere(const QString& path)
{
    DocumentStore* front = active();
    // A vacant front window takes the file itself; the queue would give it to the newest vacant
    // window, which may be a different one.
    if (front && front->isVacant()) {
        front->open(canonicalPath(path));
        return;
    }
    enqueuePending(path);
    flushPending();
}

void AppDelegate::openFiles(const QStringList& paths)
{
    // All paths are queued before the first drain, so a session list written meanwhile already
    // includes the ones still waiting.
    for (const QString& p : paths)
        enqueuePending(p);
    flushPending();
}

void AppDelegate::newDocumentWindow(bool behind)
{
    const std::function<void()>& make = behind && windows.newDocumentWindowBehind ? windows.newDocumentWindowBehind
                                                                                   : windows.newDocumentWindow;
    // Leaves before counting: a window that can never arrive would keep `windowsOnTheWay_` above
    // zero and stop flushPending from requesting others.
    if (!make)
        return;
    // Counted before `make()`, because the window may register during that call and registerStore
    // lowers the count only when it is above zero.
    ++windowsOnTheWay_;
    awaitingWindow = true;
    make();
}

void AppDelegate::writeSession()
{
    if (uiTestFixture)
        return;
    QStringList paths;
    // Lists stores from oldest to newest registration. A store with both a file and a file being
    // read contributes only the former, and one with neither adds nothing.
    for (const auto& s : stores_)
        if (s && !s->url().isEmpty())
            paths << s->url();
        else if (s && !s->openingPath().isEmpty())
            paths << s->openingPath();
    // Files still on their way to a window (a long session being restored) are kept too: a quit
    // meanwhile must not drop them from the next launch.
    for (const QString& path : pendingURLs)
        if (!paths.contains(path))
            paths << path;
    writeSettingLater(QStringLiteral("session.openDocuments"), paths);
}

void AppDelegate::noteRecentDocument(const QString& path)
{
    RecentDocuments::shared().note(path);
}

// The clipboard takes ownership of the released data; on the other path the unique_ptr frees it on
// return.
void AppDelegate::putOnClipboard(std::unique_ptr<QMimeData> data)
{
    // Without a GUI application (a command-line tool) there is no clipboard to write to.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setMimeData(data.release());
}

// The clipboard keeps ownership of the returned data, so callers must not delete it.
const QMimeData* AppDelegate::clipboardContents() const
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::clipboard()->mimeData();
    return nullptr;
}

QString AppDelegate::chooseImageToPlace(const QString& message)
{
    return windows.chooseImageToPlace ? windows.chooseImageToPlace(message) : QString();
}

void AppDelegate::beep()
{
    if (windows.beep)
        windows.beep();
}

QString AppDelegate::chooseFileToOpen(const QString& message)
{
    return windows.chooseFileToOpen ? windows.chooseFileToOpen(message) : QString();
}

QString AppDelegate::chooseSaveLocation(const QString& suggestedName, const QString& message, const QString& folder)
{
    return windows.chooseSaveLocation ? windows.chooseSaveLocation(suggestedName, message, folder) : QString();
}

QString AppDelegate::chooseExportFile(const QString& suggestedName, const QString& message, const QString& extension,
                                      const QString& folder)
{
    return windows.chooseExportFile ? windows.chooseExportFile(suggestedName, message, extension, folder) : QString();
}

QString AppDelegate::chooseFolder(const QString& message, const QString& folder)
{
    return windows.chooseFolder ? windows.chooseFolder(message, folder) : QString();
}

bool AppDelegate::confirmReplace(const QString& fileName)
{
    // With no callback the answer is no, so nothing is replaced without consent.
    return windows.confirmReplace && windows.confirmReplace(fileName);
}

Shell::ChangedFileChoice AppDelegate::askAboutChangedFile(const QString& fileName)
{
    if (!windows.ask)
        return ChangedFileChoice::cancel;
    const int answer = windows.ask(
        QStringLiteral("“") + fileName + QStringLiteral("” was changed on disk since you opened or saved it."),
        QStringLiteral("Another program or window may have saved it. Keep Both saves your version as a copy beside "
                       "it; Replace overwrites the changes on disk."),
        {QStringLiteral("Keep Both"), QStringLiteral("Replace"), QStringLiteral("Cancel")});
    // The cases follow the order of the button texts above and must change with them. A dismissed
    // question returns -1 and counts as Cancel.
    switch (answer) {
    case 0:
        return ChangedFileChoice::keepBoth;
    case 1:
        return ChangedFileChoice::overwrite;
    default:
        return ChangedFileChoice::cancel;
    }
}

void AppDelegate::alert(const QString& title, const QString& detail)
{
    if (windows.alert)
        windows.alert(title, detail);
}

} // namespace ql
