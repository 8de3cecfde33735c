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

} // namespace ql
