#include "app/AppDelegate.h"

#include "chat/ChatArchive.h"
#include "chat/ChatSession.h"

#include <QEventLoop>
#include <QPointer>

#include <memory>

namespace ql {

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

bool AppDelegate::applicationShouldTerminate(QuitQuestions questions)
{
    prune();
    if (questions == QuitQuestions::all) {
        QStringList running;
        for (const auto& s : stores_) {
            if (!s)
                continue;
            for (const ChatMessage& m : s->chat().messages())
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

    // Work queued earlier is waited for first, so that each result below belongs to one
    // document's snapshot.
    DocumentStore::flushRecoveryQueue();
    QList<QPointer<DocumentStore>> lost;
    const QList<QPointer<DocumentStore>> snapshot = stores_;
    for (const auto& s : snapshot) {
        if (!s || !s->isDirty())
            continue;
        s->autosaveNow();
        if (!DocumentStore::flushRecoveryQueue())
            lost << s;
    }

    for (const auto& s : snapshot) {
        if (!s || s->chat().documentURL().isEmpty())
            continue;
        s->chat().cancelKeep();
        ChatArchive::save(s->chat().messages(), s->chat().documentURL());
    }
    DocumentStore::flushRecoveryQueue();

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
