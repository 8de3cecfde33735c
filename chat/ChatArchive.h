#pragma once

#include "chat/ChatMessage.h"

#include <QList>
#include <QString>
#include <optional>

namespace ql {

// Saved conversations: one JSON file per document file, in the conversations folder.
class ChatArchive {
public:
    // The conversations folder (Application Support "Quillane/Conversations", or the override).
    static QString directory();
    // Replaces the folder for the whole process (tests); empty = none.
    static void setDirectoryOverride(const QString& folder);

    // The conversation file of a document: the first 16 bytes of the SHA-256 of its
    // standardized path, in lower-case hex, + ".json".
    static QString file(const QString& documentPath);

    struct Loaded {
        QList<ChatMessage> messages;
        // True when a file exists but could not be read or decoded; `problem` says why.
        bool unreadable = false;
        QString problem;
    };
    // Reads through the one file reader: a regular file of at most kMaxFileBytes, of which the
    // last kMaxMessages messages are kept, each text bounded as in the chat.
    static Loaded read(const QString& documentPath);
    // The saved conversation; empty when there is none or it cannot be read. Never fails.
    static QList<ChatMessage> load(const QString& documentPath) { return read(documentPath).messages; }
    // Saves the last 500 messages (an empty list removes the file). Failures are logged.
    static void save(const QList<ChatMessage>& messages, const QString& documentPath);

    static constexpr int kMaxMessages = 500;
    // Far above what 500 bounded messages take: a larger file is damaged, not a conversation.
    static constexpr qint64 kMaxFileBytes = 16LL << 20;
};

} // namespace ql
