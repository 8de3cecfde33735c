#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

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
