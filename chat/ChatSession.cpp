/*
 * Holds a window's conversation and carries it through model turns, confirmations, activities and
 * saving. A request is appended and sent, and its reply is worked out on a copy of the page where
 * possible, then either applied or kept pending until confirm(). Changes to messages go through
 * setMessages(), append() or update(), which bound the texts, announce the change and start a
 * delayed save. Late results find their message by id and the store through a guarded pointer,
 * since either may be gone by then. Loading runs in the background under a token that drops
 * results for a former document.
 */
#include "chat/ChatSession.h"

#include "chat/ChatArchive.h"
#include "core/commands/ModelTurn.h"
#include "core/picture/PictureFile.h"
#include "store/DocumentStore.h"
#include "store/Task.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QSettings>

namespace ql {

ChatSession::ChatSession(QObject* parent)
    : QObject(parent)
{
    // Each change restarts this timer, so a quick run of changes ends in one write after the last
    // of them.
    keepTimer_.setSingleShot(true);
    keepTimer_.setInterval(kKeepDelayMs);
    connect(&keepTimer_, &QTimer::timeout, this, &ChatSession::keep);
}

ChatSession::~ChatSession() = default;

// ---- The conversation ----------------------------------------------------------------------

void ChatSession::setMessages(const QList<ChatMessage>& messages)
{
    messages_ = messages;
    for (ChatMessage& m : messages_)
        bound(m);
    // Activities that left the conversation can no longer be stopped from it.
    const qsizetype stops = stopHandlers_.size();
    // Handlers go after the list is replaced, as the test looks each id up in the new messages.
    // Comparing the sizes then tells whether stopsChanged is due.
    stopHandlers_.removeIf([this](const auto& entry) { return !message(entry.key()); });
    emit messagesChanged();
    if (stopHandlers_.size() != stops)
        emit stopsChanged();
    scheduleKeep();
}

// The pointer leads into messages_ and holds only until that list changes; take a copy of what is
// needed beyond that.
const ChatMessage* ChatSession::message(const QUuid& id) const
{
    for (const ChatMessage& m : messages_)
        if (m.id == id)
            return &m;
    return nullptr;
}

void ChatSession::append(const ChatMessage& message)
{
    messages_.append(message);
    bound(messages_.last());
    emit messagesChanged();
    scheduleKeep();
}

// The change works on the stored message itself and must not add or remove messages, because the
// loop is still walking the list. Nothing touches the message after the signal, so slots are free
// to alter the list. False means that the id is no longer there.
bool ChatSession::update(const QUuid& id, const std::function<void(ChatMessage&)>& change)
{
    for (ChatMessage& m : messages_) {
        if (m.id != id)
            continue;
        change(m);
        bound(m);
        emit messagesChanged();
        scheduleKeep();
        return true;
    }
    return false;
}

void ChatSession::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

// ---- Model turns ---------------------------------------------------------------------------

void ChatSession::send(const QString& request, DocumentStore& store, const ModelConnector::Settings& settings)
{
    send(request, store, ModelConnector(settings));
}

void ChatSession::send(const QString& request, DocumentStore& store, const ModelConnector& connector)
{
    // The request goes to the model separately from the history, which at this point holds earlier
    // turns only. finishTurn() adds the request once a reply has come.
    ChatMessage asked;
    asked.role = ChatRole::user;
    asked.text = request;
    append(asked);
    // Set after the append, so that the panel's waiting row is placed below the question.
    setBusy(true);
    const QString document = store.describeDocument();
    // The reply is handled whenever it comes; the store is asked again only if it still exists.
    connector.converse(request, document, history, this,
                       [this, request, store = QPointer<DocumentStore>(&store)](
                           ModelConnector::Outcome<ModelConnector::Conversation> outcome) {
                           if (outcome.ok())
                               finishTurn(request, outcome.value->turn, outcome.value->raw, store.data());
                           else
                               failTurn(outcome.error);
                       });
}

namespace {
// Blank lines are dropped: "a\n\nb\n" gives two entries, and an empty report gives an empty list.
QStringList lines(const QString& report)
{
    return report.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

QStringList ChatSession::apply(const std::vector<DocumentCommand>& commands, DocumentStore& store)
{
    return lines(store.run(commands));
}

void ChatSession::finishTurn(const QString& request, const ModelTurn& turn, const QString& raw, DocumentStore* store)
{
    // The history takes the raw reply, not the text shown. A failed turn adds nothing, since
    // failTurn() leaves the history alone. The oldest entries go first when the limit is passed.
    history.append({QStringLiteral("user"), request});
    history.append({QStringLiteral("assistant"), raw});
    while (history.size() > kHistory)
        history.removeFirst();

    ChatMessage m;
    m.role = ChatRole::assistant;
    m.text = turn.say;
    m.problems = turn.problems;
    std::optional<DocumentStore::WorkedOutRun> start =
        turn.commands.empty() || !store ? std::nullopt : store->beginWorkingOut();
    // Without commands, a store or a copy to work on, the turn is settled right away, and
    // settleTurn() uses the store directly where it needs one.
    if (!start) {
        settleTurn(std::move(m), turn, store, std::nullopt);
        return;
    }
    // Counted and run on a copy off the main thread: a large batch never holds the window.
    start->commands = turn.commands;
    // The session stays busy until settleTurn() runs, so the panel sends no second request in the
    // meantime. The guarded pointer is null if the store goes away while the work is under way.
    store->workOutLater(std::move(*start), this,
                        [this, m = std::move(m), turn, store = QPointer<DocumentStore>(store)](
                            std::optional<DocumentStore::WorkedOutRun> worked) mutable {
                            settleTurn(std::move(m), turn, store.data(), std::move(worked));
                        });
}

void ChatSession::settleTurn(ChatMessage m, const ModelTurn& turn, DocumentStore* store,
                             std::optional<DocumentStore::WorkedOutRun> worked)
{
    // A reply whose store has gone takes the same branch as one without commands and is marked as
    // having changed nothing.
    if (!turn.commands.empty() && store) {
        // The result worked out on the copy already tells how much is affected; without one, the
        // store counts.
        const int affected = worked ? int(worked->result.affected.size()) : store->countAffected(turn.commands);
        if (turn.needsConfirmation(affected)) {
            // Nothing is applied on this path. The commands wait in the message with the key of
            // the page they were counted on, which confirm() uses to find that page again.
            m.pending = turn.commands;
            m.pendingPage = store->page() ? store->pageKey(store->pageIndex()) : 0;
            m.awaitingConfirmation = true;
            m.confirmPrompt = worked ? store->describeAffected(*worked) : store->describeAffected(turn.commands);
        } else {
            // A finished result is committed as it stands; otherwise the commands run now, on the
            // store itself.
            m.applied = worked ? lines(store->apply(std::move(*worked))) : apply(turn.commands, *store);
        }
    } else {
        m.nothingHappened = true;
        // The stock sentence stands in only when the model said nothing itself.
        if (m.text.isEmpty())
            m.text = QStringLiteral("I couldn't turn that into an edit.");
    }
    // The reply is in the list before the busy state ends, so the waiting row gives way to a row
    // that is already there.
    append(m);
    setBusy(false);
}

void ChatSession::failTurn(const ModelConnector::Error& error)
{
    ChatMessage m;
    m.role = ChatRole::error;
    m.text = error.description();
    // The message has to be in the list before offerCredits(), which finds it by id and would
    // otherwise change nothing.
    append(m);
    if (error.is(ModelConnector::Failure::Kind::outOfCredits))
        offerCredits(m.id);
    setBusy(false);
}

void ChatSession::confirm(const ChatMessage& given, DocumentStore& store)
{
    const ChatMessage* stored = message(given.id);
    // Settled already, or being worked out (a second press, or a press on a row drawn before the
    // first took effect): nothing runs twice.
    if (!stored || !stored->awaitingConfirmation || confirming_.contains(given.id))
        return;
    // Changes are gathered in a copy and written back once at the end, so a return on the way
    // leaves the stored message awaiting its answer.
    ChatMessage settled = *stored;
    settled.awaitingConfirmation = false;
    settled.pending.clear();
    // A message handed back without pending commands settles the question without running
    // anything; the lines it carries become the outcome.
    if (given.pending.empty()) {
        settled.applied = given.applied;
    } else {
        // The key is turned into an index now, because the page may have moved since the batch was
        // counted.
        const std::optional<int> index = store.pageIndexOf(stored->pendingPage);
        if (!index) {
            settled.problems << QStringLiteral("The page these changes were for is gone, so nothing was changed.");
        } else {
            if (store.pageIndex() != *index)
                store.setPageIndex(*index);
            // Switching pages may start a load. Returning here leaves the question open, so the
            // user can press again later.
            if (store.isPageLoading() || !store.page() || store.pageIndex() != *index) {
                store.setStatus(QStringLiteral("Wait until the page has loaded, then choose Do it again"));
                return;
            }
            std::optional<DocumentStore::WorkedOutRun> start = store.beginWorkingOut();
            if (start) {
                // Run on a copy off the main thread, then committed as one step.
                start->commands = stored->pending;
                confirming_.insert(given.id);
                store.workOutLater(std::move(*start), this,
                                   [this, given, store = QPointer<DocumentStore>(&store)](
                                       std::optional<DocumentStore::WorkedOutRun> worked) mutable {
                                       // Taken out before anything else, as the renewed confirm()
                                       // below would otherwise be turned away by its own mark.
                                       confirming_.remove(given.id);
                                       // Looked up afresh: the earlier pointer may no longer hold,
                                       // and the message may have been removed or settled while
                                       // the work ran.
                                       const ChatMessage* now = message(given.id);
                                       if (!store || !now || !now->awaitingConfirmation)
                                           return;
                                       // Another page came to the front meanwhile: back to the
                                       // page the batch was counted against.
                                       if (!worked || store->pageIndexOf(now->pendingPage) != store->pageIndex()) {
                                           confirm(given, *store);
                                           return;
                                       }
                                       const QStringList applied = lines(store->apply(std::move(*worked)));
                                       // Only these three fields are written, so whatever else
                                       // changed in the message meanwhile is kept.
                                       update(given.id, [&applied](ChatMessage& m) {
                                           m.awaitingConfirmation = false;
                                           m.pending.clear();
                                           m.applied = applied;
                                       });
                                   });
                // The callback settles the message, so the update at the end must not run yet.
                return;
            }
            settled.applied = apply(stored->pending, store);
        }
    }
    update(given.id, [&settled](ChatMessage& m) { m = settled; });
}

void ChatSession::declineOffer(const QUuid& id)
{
    update(id, [](ChatMessage& m) { m.offer.reset(); });
}

void ChatSession::offerCredits(const QUuid& on)
{
    update(on, [](ChatMessage& m) {
        m.offer = Offer{QStringLiteral("Buy credits"), QString(), [] { QDesktopServices::openUrl(creditsPage()); }};
    });
}

QUrl ChatSession::creditsPage()
{
    return QUrl(ModelConnector(ModelConnector::Settings::current()).creditsPage());
}

// ---- Activities ----------------------------------------------------------------------------

void ChatSession::revealColumn()
{
    // Only a change is written: every write rewrites the settings file and syncs it to the disk,
    // which can hold the window for a quarter of a second while the disk is busy.
    QSettings settings;
    // Comparing as text treats a stored boolean and the word "true" alike. A missing key takes the
    // default and counts as shown, so nothing is written for it; a stored "1" would be rewritten.
    if (settings.value(QStringLiteral("showChat"), true).toString() != QLatin1String("true"))
        settings.setValue(QStringLiteral("showChat"), true);
    if (settings.value(QStringLiteral("chatCollapsed"), false).toString() != QLatin1String("false"))
        settings.setValue(QStringLiteral("chatCollapsed"), false);
    emit columnRevealed();
}

QUuid ChatSession::beginActivity(const QString& title, std::function<void()> onStop)
{
    revealColumn();
    ChatMessage m;
    m.role = ChatRole::assistant;
    m.text = title;
    m.activity = true;
    m.running = true;
    // The handler is registered before the append, so it is in place when messagesChanged draws
    // the new row. An activity without one cannot be stopped through stop().
    if (onStop) {
        stopHandlers_.insert(m.id, std::move(onStop));
        emit stopsChanged();
    }
    append(m);
    return m.id;
}

void ChatSession::note(const QUuid& id, const QString& step)
{
    const ChatMessage* m = message(id);
    // Empty steps and repeats of the latest one are dropped: a, a, b, a is kept as a, b, a.
    if (!m || step.isEmpty() || (!m->steps.isEmpty() && m->steps.last() == step))
        return;
    update(id, [&step](ChatMessage& changed) { changed.steps.append(step); });
}

void ChatSession::endActivity(const QUuid& id, const QString& text, const QStringList& applied, const QString& noun,
                              bool failed)
{
    // The handler goes first, so a late press on stop finds nothing to call. If the message has
    // left the conversation, the update below changes nothing.
    if (stopHandlers_.remove(id))
        emit stopsChanged();
    update(id, [&](ChatMessage& m) {
        m.running = false;
        m.text = text;
        m.applied = applied;
        m.appliedNoun = noun;
        if (failed)
            m.role = ChatRole::error;
    });
}

QUuid ChatSession::problem(const QString& text)
{
    revealColumn();
    ChatMessage m;
    m.role = ChatRole::error;
    m.text = text;
    append(m);
    return m.id;
}

void ChatSession::offerPaidRemove(const QUuid& on, const QString& label, const QString& note, std::function<void()> run)
{
    // The action may be called after the session has gone; the guarded pointer then skips the
    // removal of the offer and the action still runs.
    QPointer<ChatSession> self(this);
    update(on, [&](ChatMessage& m) {
        // Removing the offer destroys this action while it runs: only locals are used after.
        m.offer = Offer{label, note, [self, on, run] {
                            const std::function<void()> then = run;
                            const QPointer<ChatSession> session = self;
                            if (session)
                                session->declineOffer(on);
                            if (then)
                                then();
                        }};
    });
}

void ChatSession::offerSettings(const QUuid& on)
{
    update(on, [](ChatMessage& m) {
        // The hook is tested when the button is pressed, not when the offer is made, so it may be
        // set in between.
        m.offer = Offer{QStringLiteral("Open Settings…"), QString(), [] {
                            if (showSettingsWindow)
                                showSettingsWindow();
                        }};
    });
}

std::optional<ChatMessage> ChatSession::runningActivity() const
{
    // With several running, the earliest in the conversation is returned, as a copy that later
    // changes don't touch.
    for (const ChatMessage& m : messages_)
        if (m.running)
            return m;
    return std::nullopt;
}

void ChatSession::stop(const QUuid& id)
{
    // Taking the handler out before calling it means that a second stop, or endActivity() called
    // from within the action, finds none left. The message stays marked as running until
    // endActivity() changes it.
    const std::function<void()> action = stopHandlers_.take(id);
    if (!action)
        return;
    emit stopsChanged();
    action();
}

// ---- Saving --------------------------------------------------------------------------------

void ChatSession::loadFrom(const QString& path)
{
    // Read off the main thread: the file may be anything a sync client or a full disk left.
    // Loading is no change of the conversation: nothing is written back.
    const quint64 token = ++loadToken_;
    // While this is set, keep() only records that a save was wanted, so the file being read is not
    // overwritten by a conversation that lacks its messages.
    loading_ = true;
    changedWhileLoading_ = false;
    runInBackground(
        this,
        [path] {
            // This part runs on another thread and touches no member: it has its own copy of the
            // path and hands back everything by value.
            std::pair<ChatArchive::Loaded, QString> out{ChatArchive::read(path), QString()};
            // What can't be read is moved out of the way, never deleted or written over.
            if (out.first.unreadable)
                out.second = setFileAside(ChatArchive::file(path));
            return out;
        },
        [this, path, token](const std::pair<ChatArchive::Loaded, QString>& out) {
            // Loading or changing the document raises the token. If A is being read under 1 and B
            // starts under 2, A's result is dropped here and loading_ is left to B.
            if (token != loadToken_)
                return;
            loading_ = false;
            const ChatArchive::Loaded& loaded = out.first;
            if (documentURL_ != path)
                return;
            if (!loaded.messages.isEmpty()) {
                // Messages written during the load are newer, so the saved ones go in front.
                messages_ = loaded.messages + messages_;
                emit messagesChanged();
            }
            if (loaded.unreadable) {
                const QString name = QFileInfo(ChatArchive::file(path)).fileName();
                problem(out.second.isEmpty()
                            ? QStringLiteral("This document's saved conversation (%1) can't be read: %2.").arg(name, loaded.problem)
                            : QStringLiteral("This document's saved conversation can't be read: %1. It was set aside as %2.")
                                  .arg(loaded.problem, QFileInfo(out.second).fileName()));
            } else if (changedWhileLoading_) {
                // A save held back during the load is taken up again, now with the loaded messages
                // included.
                scheduleKeep();
            }
        },
        fileReadPool());
}

void ChatSession::setDocumentURL(const QString& path)
{
    if (path == documentURL_)
        return;
    ++loadToken_; // a conversation still being read belongs to the former file
    // The dropped load returns before it would clear this flag, so it is cleared here; otherwise
    // the keep() below would be put off.
    loading_ = false;
    documentURL_ = path;
    if (path.isEmpty())
        return;
    // An empty conversation takes over what is saved for the new file. One that has begun carries
    // on and is written under the new path at once.
    if (messages_.isEmpty())
        loadFrom(path);
    else
        keep();
}

// The former conversation has to be kept before the path changes and the list is cleared, because
// ChatArchive::save() removes the file when it is given an empty list.
void ChatSession::switchDocument(const QString& path)
{
    // Also when neither document has a file: a window reset to a new untitled document starts
    // a new conversation.
    if (!documentURL_.isEmpty())
        keep();
    // keep() returns before stopping the timer when there is no path, so a save still due for the
    // former conversation is cancelled here.
    keepTimer_.stop();
    ++loadToken_; // a conversation still being read belongs to the former document
    loading_ = false;
    documentURL_ = path;
    messages_.clear();
    if (!stopHandlers_.isEmpty()) {
        // Stop actions belong to the former conversation's messages and are dropped without being
        // called.
        stopHandlers_.clear();
        emit stopsChanged();
    }
    if (path.isEmpty())
        emit messagesChanged();
    else
        loadFrom(path);
}

void ChatSession::follow(const DocumentStore& store)
{
    // Takes on the file the store has at this moment; the connections below cover later changes.
    setDocumentURL(store.url());
    // The reset comes before the new file is assigned: the conversation is kept under the former
    // file, and the assignment that follows finds the session on the new one already.
    connect(&store, &DocumentStore::documentReset, this, &ChatSession::switchDocument);
    // The plain pointer holds because Qt drops the connection when the store is destroyed.
    connect(&store, &DocumentStore::urlChanged, this, [this, s = &store] { setDocumentURL(s->url()); });
}

void ChatSession::scheduleKeep()
{
    // An untitled document has no file to save under; its messages stay in memory until
    // setDocumentURL() gives it a path.
    if (documentURL_.isEmpty())
        return;
    keepTimer_.start();
}

void ChatSession::keep()
{
    if (documentURL_.isEmpty())
        return;
    // This write covers the changes made so far, so a delayed one is no longer needed.
    keepTimer_.stop();
    if (loading_) {
        changedWhileLoading_ = true;
        return;
    }
    // Activities still under way are saved as running, which lets ChatArchive::read() show them as
    // stopped after a restart.
    ChatArchive::save(messages_, documentURL_);
}

} // namespace ql
