#pragma once

#include <QString>

namespace ql {

// The instructions and the request text of a chat turn with a language model.
namespace ModelPrompt {

// The system message of every chat turn: who the model is working for and the command
// vocabulary its reply is written in.
QString system();

// The last message of a chat turn: the document as described for the model, then the request.
QString user(const QString& document, const QString& request);

} // namespace ModelPrompt

} // namespace ql
