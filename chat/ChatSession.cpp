#include "chat/ChatSession.h"

#include "chat/ChatArchive.h"
#include "store/DocumentStore.h"

namespace ql {

ChatSession::ChatSession(QObject* parent)
    : QObject(parent)
{
    keepTimer_.setSingleShot(true);
    keepTimer_.setInterval(kKeepDelayMs);
    connect(&keepTimer_, &QTimer::timeout, this, &ChatSession::keep);
}

ChatSession::~ChatSession() = default;

void ChatSession::setMessages(const QList<ChatMessage>& messages)
{
    messages_ = messages;
    emit messagesChanged();
    scheduleKeep();
}

void ChatSession::setBusy(bool busy)
{
    busy_ = busy;
    emit busyChanged();
}

void ChatSession::loadFrom(const QString& path)
{
    const ChatArchive::Loaded loaded = ChatArchive::read(path);
    messages_ = loaded.messages;
    emit messagesChanged();
    // An unreadable file stays where it is: saving the empty result would delete it.
    if (!loaded.unreadable)
        scheduleKeep();
}

void ChatSession::setDocumentURL(const QString& path)
{
    if (path == documentURL_)
        return;
    documentURL_ = path;
    if (path.isEmpty())
        return;
    if (messages_.isEmpty())
        loadFrom(path);
    else
        keep();
}

void ChatSession::switchDocument(const QString& path)
{
    if (path == documentURL_)
        return;
    if (!documentURL_.isEmpty())
        keep();
    keepTimer_.stop();
    documentURL_ = path;
    messages_.clear();
    if (path.isEmpty())
        emit messagesChanged();
    else
        loadFrom(path);
}

void ChatSession::follow(const DocumentStore& store)
{
    setDocumentURL(store.url());
    // The reset comes before the new file is assigned: the conversation is kept under the former
    // file, and the assignment that follows finds the session on the new one already.
    connect(&store, &DocumentStore::documentReset, this, &ChatSession::switchDocument);
    connect(&store, &DocumentStore::urlChanged, this, [this, s = &store] { setDocumentURL(s->url()); });
}

void ChatSession::scheduleKeep()
{
    if (documentURL_.isEmpty())
        return;
    keepTimer_.start();
}

void ChatSession::keep()
{
    if (documentURL_.isEmpty())
        return;
    keepTimer_.stop();
    ChatArchive::save(messages_, documentURL_);
}

} // namespace ql
