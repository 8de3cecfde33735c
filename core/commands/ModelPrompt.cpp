#include "core/commands/ModelPrompt.h"

#include "core/commands/CommandVocabulary.h"

namespace ql::ModelPrompt {

QString system()
{
    return QStringLiteral(
               "You are the design assistant inside Quillane, a vector design editor. The user "
               "describes a change to the open document; you answer with the edit commands that "
               "make it, or with a short question when the request is unclear. Change only what "
               "the user asked for.\n\n")
        + commandVocabulary();
}

QString user(const QString& document, const QString& request)
{
    return QStringLiteral("The document:\n") + document + QStringLiteral("\n\nThe request:\n") + request;
}

} // namespace ql::ModelPrompt
