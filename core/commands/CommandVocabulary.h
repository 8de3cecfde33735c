#pragma once

#include <QString>

namespace ql {

// The fixed text that tells a language model or an agent how to edit a document: the reply
// shape, the selector keys, the operations with their fields, and worked examples.
QString commandVocabulary();

} // namespace ql
