#include "chat/ChatMessage.h"

namespace ql {

QString boundedText(const QString& text)
{
    if (text.size() <= kMessageTextLimit)
        return text;
    // The note counts towards the limit, so that a bounded text stays as it is.
    const QString note = QStringLiteral("… (the rest is cut: the whole text is %1 characters long)").arg(text.size());
    qsizetype keep = kMessageTextLimit - note.size();
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + note;
}

void bound(ChatMessage& message)
{
    const auto boundAll = [](QStringList& lines) {
        for (QString& line : lines)
            if (line.size() > kMessageTextLimit)
                line = boundedText(line);
    };
    message.text = boundedText(message.text);
    message.confirmPrompt = boundedText(message.confirmPrompt);
    boundAll(message.applied);
    boundAll(message.problems);
    boundAll(message.steps);
}

} // namespace ql
