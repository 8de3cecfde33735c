#pragma once

#include "chat/ChatMessage.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace ql {

class DocumentStore;

// The conversation and activity log of one document window. Main thread only.
class ChatSession : public QObject {
    Q_OBJECT
public:
    explicit ChatSession(QObject* parent = nullptr);
    ~ChatSession() override;

    const QList<ChatMessage>& messages() const { return messages_; }
    // Every change of the messages schedules a save of the conversation.
    void setMessages(const QList<ChatMessage>& messages);
    bool busy() const { return busy_; }
    void setBusy(bool busy);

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

    // Saves now; cancels a pending save.
    void keep();
    bool isKeepPending() const { return keepTimer_.isActive(); }
    void cancelKeep() { keepTimer_.stop(); }
    static constexpr int kKeepDelayMs = 600;

    QList<QPair<QString, QString>> history;
    std::function<void()> stopHandler;

signals:
    void messagesChanged();
    void busyChanged();

private:
    void scheduleKeep();
    void loadFrom(const QString& path);

    QList<ChatMessage> messages_;
    bool busy_ = false;
    QString documentURL_;
    QTimer keepTimer_;
};

} // namespace ql
