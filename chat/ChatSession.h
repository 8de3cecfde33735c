#pragma once

#include "chat/ChatMessage.h"
#include "model/ModelConnector.h"
#include "store/DocumentStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

namespace ql {

// The conversation of one document window: the model turns that edit the document, the
// confirmation of large edits, offers, and the activity log of long jobs. Main thread only.
class ChatSession : public QObject {
    Q_OBJECT
public:
    explicit ChatSession(QObject* parent = nullptr);
    ~ChatSession() override;

    // ---- The conversation
    const QList<ChatMessage>& messages() const { return messages_; }
    // Every change of the messages schedules a save of the conversation.
    void setMessages(const QList<ChatMessage>& messages);
    // The first message with the id; null when there is none.
    const ChatMessage* message(const QUuid& id) const;
    bool busy() const { return busy_; }

    // The latest exchanges ("user", request) / ("assistant", reply), sent with each turn; at
    // most kHistory entries. Kept in memory only.
    QList<QPair<QString, QString>> history;
    static constexpr int kHistory = 8;

    // ---- Model turns
    // Starts one chat turn and returns: the request joins the conversation, the session is
    // busy until the model's reply (applied at once, or held for confirmation) or its failure
    // has been handled. Nothing stops a turn. The caller checks the text and `busy`.
    void send(const QString& request, DocumentStore& store, const ModelConnector::Settings& settings);
    // The same with a given connector (tests talk to stand-in services through it).
    void send(const QString& request, DocumentStore& store, const ModelConnector& connector);
    // Settles a message that awaits confirmation with the message the row hands in: its
    // pending commands run, or (a copy without them) it is skipped. Acts only while the stored
    // message still awaits confirmation, and runs the commands only on the page they were
    // counted against.
    void confirm(const ChatMessage& message, DocumentStore& store);
    void declineOffer(const QUuid& id);
    // "Buy credits", which opens the account service's credits page in the browser.
    void offerCredits(const QUuid& on);

    // ---- Activities: long jobs report here
    // A running assistant message titled `title`; shows and unfolds the chat column. `onStop`,
    // when given, is this activity's own Stop action (each activity keeps its own).
    QUuid beginActivity(const QString& title, std::function<void()> onStop = {});
    // Adds a working note; an empty note, or one equal to the last, is dropped.
    void note(const QUuid& id, const QString& step);
    // Ends the activity with its closing text and what it made; a failed job becomes an error
    // message. Its Stop action goes.
    void endActivity(const QUuid& id, const QString& text, const QStringList& applied = {},
                     const QString& noun = QStringLiteral("changes"), bool failed = false);
    // An error message; shows and unfolds the chat column. Its id, for an offer.
    QUuid problem(const QString& text);
    // The model version of a job as a follow-up offer on that job's own message; pressing it
    // removes the offer, then runs `run`.
    void offerPaidRemove(const QUuid& on, const QString& label, const QString& note, std::function<void()> run);
    // "Open Settings…".
    void offerSettings(const QUuid& on);
    // The oldest running activity, for the quit warning.
    std::optional<ChatMessage> runningActivity() const;

    // Whether the running activity with the id can be stopped; stop calls its action once.
    bool canStop(const QUuid& id) const { return stopHandlers_.contains(id); }
    void stop(const QUuid& id);

    // ---- Saving (one file per document file)
    // The file of the window's document; empty when it has none. An assignment of a new file
    // loads that file's conversation into an empty session, or saves a non-empty one under the
    // new file (a document saved under a new name keeps its conversation).
    const QString& documentURL() const { return documentURL_; }
    void setDocumentURL(const QString& path);
    // The window got another document (new, adopted or opened): the conversation is saved under
    // the former file, emptied, and the new file's conversation (if any) is loaded.
    void switchDocument(const QString& path);
    // Keeps the document URL in step with the window's store: its file now, every later
    // assignment of it, and every new, adopted or opened document (a switch of conversations).
    void follow(const DocumentStore& store);

    // Saves now; cancels a pending save. While the saved conversation is still being read,
    // nothing is written over it: the save follows the load.
    void keep();
    // The document's saved conversation is being read (off the main thread).
    bool isLoading() const { return loading_; }
    bool isKeepPending() const { return keepTimer_.isActive(); }
    void cancelKeep() { keepTimer_.stop(); }
    static constexpr int kKeepDelayMs = 600;

    // Set by the application: opens the settings window ("Open Settings…").
    static inline std::function<void()> showSettingsWindow;
    // The account service's credits page.
    static QUrl creditsPage();

signals:
    void messagesChanged();
    void busyChanged();
    // Which activities can be stopped changed.
    void stopsChanged();
    // An activity began or a problem was posted: "showChat" is now true and "chatCollapsed"
    // false; windows showing the column follow.
    void columnRevealed();

private:
    // The end of a turn, on the main thread: the reply applied or held, or the failure shown.
    void finishTurn(const QString& request, const ModelTurn& turn, const QString& raw, DocumentStore* store);
    // The reply's message completed with its batch, worked out ahead when `worked` is set.
    void settleTurn(ChatMessage message, const ModelTurn& turn, DocumentStore* store,
                    std::optional<DocumentStore::WorkedOutRun> worked);
    void failTurn(const ModelConnector::Error& error);
    void setBusy(bool busy);
    void scheduleKeep();
    void loadFrom(const QString& path);
    void append(const ChatMessage& message);
    // Writes a changed copy of the message with the id; false when there is none.
    bool update(const QUuid& id, const std::function<void(ChatMessage&)>& change);
    void revealColumn();
    QStringList apply(const std::vector<DocumentCommand>& commands, DocumentStore& store);

    QList<ChatMessage> messages_;
    bool busy_ = false;
    QString documentURL_;
    QTimer keepTimer_;
    quint64 loadToken_ = 0;
    bool loading_ = false;
    bool changedWhileLoading_ = false;
    QHash<QUuid, std::function<void()>> stopHandlers_;
    // Confirmed messages whose batch is being worked out.
    QSet<QUuid> confirming_;
};

} // namespace ql
