#pragma once

#include "core/commands/DocumentCommand.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace ql {

enum class ChatRole { user, assistant, error };

QString rawValue(ChatRole role);

// A labelled action attached to a message.
struct Offer {
    QString label;
    QString note;
    std::function<void()> run;
};

// One entry of a window's conversation: a plain value, changed by writing a changed copy back.
struct ChatMessage {
    QUuid id = QUuid::createUuid();
    ChatRole role = ChatRole::assistant;
    QString text;
    QStringList applied;
    QString appliedNoun = QStringLiteral("changes");
    std::vector<DocumentCommand> pending;
    // The page (DocumentStore::pageKey) that `pending` was counted against; it runs only there.
    quint64 pendingPage = 0;
    QStringList problems;
    bool nothingHappened = false;
    QString confirmPrompt;
    bool awaitingConfirmation = false;
    std::optional<Offer> offer;
    bool activity = false;
    bool running = false;
    QStringList steps;
};

// The most characters of one text of a message (its text, a note, a line) that the conversation
// keeps, shows and saves: more than any real reply says, and few enough to lay out at once.
inline constexpr qsizetype kMessageTextLimit = 4000;

// The text, or as much of its start as fits kMessageTextLimit with a note that the rest was cut.
QString boundedText(const QString& text);
// Every text of the message bounded so.
void bound(ChatMessage& message);

} // namespace ql
