#pragma once

#include <QString>

namespace ql {

// The chat's instructions to the language model: what it is, what each request carries, the
// command vocabulary and the one reply shape the chat reads (a JSON object with "say" and
// "commands", decoded by ModelTurn).
namespace ModelPrompt {

// Sent as the first ("system") message of every chat turn.
QString system();
// The last ("user") message of a chat turn: the document as it is now, then the request.
QString user(const QString& document, const QString& request);

// Sent first when a picture is traced as a drawing of `width` × `height` units.
QString trace(double width, double height, bool lineArt);
// The feedback on a kept drawing: the critique, which pass it was, the plan the model gave and
// whether a line drawing was drawn with filled shapes instead of strokes.
QString traceAgain(const QString& report, int pass, const QString& plan, bool filledLineArt);

} // namespace ModelPrompt

} // namespace ql
