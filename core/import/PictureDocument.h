#pragma once

#include "core/import/ImportResult.h"

#include <QByteArray>
#include <QString>

namespace ql {

// A picture file as a document: one page "Page 1" holding one picture layer named `name`, at
// (0, 0) in the picture's size (orientation applied), its bytes stored as read under their
// content key. Fails with the decoder's reason when the bytes are not a readable picture.
ImportResult readPictureDocument(const QByteArray& bytes, const QString& name);

} // namespace ql
