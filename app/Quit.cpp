#include "app/AppDelegate.h"

#include "app/Preferences.h"
#include "chat/ChatSession.h"

#include <QEventLoop>
#include <QHash>
#include <QPointer>

#include <memory>

namespace ql {

namespace {
const QString kKeepingProgress = QStringLiteral("Keeping unsaved work for the next launch");
}

bool AppDelegate::saveAndWait(DocumentStore& store)
{
    // The outcome is shared with the completion, which may run after this frame has returned
    // if the store is destroyed in the nested loop.
    struct Outcome {
        bool done = false;
        bool ok = false;
        QEventLoop loop;
    };
    auto outcome = std::make_shared<Outcome>();
    QPointer<DocumentStore> guard(&store);
    store.save([outcome](bool ok) {
        outcome->done = true;
        outcome->ok = ok;
        outcome->loop.quit();
    });
    while (!outcome->done && guard)
        outcome->loop.exec();
    return outcome->ok;
}

bool AppDelegate::drainRecoveryQueue()
{
    struct Wait {
        bool done = false;
        bool ok = true;
        QEventLoop loop;
    };
    auto wait = std::make_shared<Wait>();
    DocumentStore::whenRecoveryQueueIdle([wait](bool ok) {
        wait->ok = ok;
        wait->done = true;
        wait->loop.quit();
    });
    while (!wait->done)
        wait->loop.exec();
    return wait->ok;
}

QList<QPointer<DocumentStore>> AppDelegate::keepUnsavedWork()
{
    // Work queued earlier is waited for first, so that each result below belongs to one
    // document's snapshot.
    drainRecoveryQueue();
    QList<QPointer<DocumentStore>> lost;
    QHash<DocumentStore*, quint64> keptAt; // the edit generation each snapshot holds
    // The windows answer input while snapshots are written: a document edited meanwhile is
    // snapshotted again, until a round finds nothing new.
    for (;;) {
        prune();
        QList<QPointer<DocumentStore>> due;
        for (const QPointer<DocumentStore>& s : stores_) {
            const auto kept = keptAt.constFind(s.data());
            if (s->isDirty() && !lost.contains(s) && (kept == keptAt.constEnd() || *kept != s->editGeneration()))
                due << s;
        }
        if (due.isEmpty())
            return lost;
        for (qsizetype i = 0; i < due.size(); ++i) {
            const QPointer<DocumentStore>& s = due[i];
            if (!s)
                continue;
            const QString progress = kKeepingProgress + QStringLiteral(" (%1 of %2)").arg(i + 1).arg(due.size())
                                     + QChar(0x2026);
            for (const QPointer<DocumentStore>& each : stores_)
                if (each)
                    each->setStatus(progress);
            keptAt.insert(s.data(), s->editGeneration());
            s->autosaveNow();
            // Other documents' autosaves may run in this wait: only this one's own result counts.
            drainRecoveryQueue();
            if (s && s->files().lastSnapshotFailed())
                lost << s;
        }
    }
}

bool AppDelegate::applicationShouldTerminate(QuitQuestions questions)
{
    // Asked again while snapshots are being written (a second Quit, a signal): the first
    // quit goes on and ends the app.
    if (keepingUnsavedWork_)
        return false;
    prune();
    if (questions == QuitQuestions::all) {
        QStringList running;
        for (const auto& s : stores_) {
            const ChatSession* chat = chatOf(s);
            if (!s || !chat)
                continue;
            for (const ChatMessage& m : chat->messages())
                if (m.running) {
                    running << m.text;
                    break;
                }
        }
        if (!running.isEmpty()) {
            const int answer = windows.ask ? windows.ask(running.first() + QStringLiteral(" is still running"),
                                                         QStringLiteral("Quitting now loses it. The credits are spent either way."),
                                                         {QStringLiteral("Wait"), QStringLiteral("Quit Anyway")})
                                           : -1;
            if (answer != 1)
                return false;
        }
    }

    terminating_ = true;
    writeSession();
    // What is written off the main thread (this list, the recent documents) is on disk before
    // the app may end.
    flushSettingWrites();

    QHash<DocumentStore*, QString> statuses;
    for (const QPointer<DocumentStore>& s : stores_)
        if (s)
            statuses.insert(s.data(), s->status());
    keepingUnsavedWork_ = true;
    const QList<QPointer<DocumentStore>> lost = keepUnsavedWork();
    prune();
    const QList<QPointer<DocumentStore>> snapshot = stores_;
    for (const auto& s : snapshot) {
        ChatSession* chat = s ? chatOf(s) : nullptr;
        if (!chat || chat->documentURL().isEmpty())
            continue;
        // Saves now, unless the saved conversation is still being read: then it stays as it is.
        chat->keep();
    }
    // keepUnsavedWork left the queue idle with every document snapshotted as it is now. No event
    // loop runs between here and the answer, so no edit or autosave can slip in after the last
    // snapshot and still be running, or lost, when the app ends.
    keepingUnsavedWork_ = false;
    // Should the quit be cancelled below, each window shows what it showed before.
    for (const QPointer<DocumentStore>& s : snapshot)
        if (s && statuses.contains(s.data()) && s->status().startsWith(kKeepingProgress))
            s->setStatus(statuses.value(s.data()));

    if (questions == QuitQuestions::none)
        return true; // nobody can be asked: what could be kept is kept

    for (const auto& s : lost) {
        if (!s)
            continue;
        const int answer = windows.ask
            ? windows.ask(QStringLiteral("The changes to “") + s->displayName()
                              + QStringLiteral("” couldn't be kept for the next launch."),
                          QStringLiteral("Save them now, or quit and lose them."),
                          {QStringLiteral("Save"), QStringLiteral("Quit Anyway"), QStringLiteral("Cancel")})
            : -1;
        if (answer == 1)
            continue;
        if (answer == 0) {
            if (windows.bringToFront)
                windows.bringToFront(*s);
            if (s && saveAndWait(*s))
                continue;
        }
        terminating_ = false;
        return false;
    }
    return true;
}

} // namespace ql
