#pragma once

#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"

#include <QString>

namespace ql {

// Reads any document, drawing or picture file for a window: an own document by its content
// whatever its name, the other formats by the file's extension, and anything else as a picture.
// Runs off the main thread, on `fileReadPool()`; a pipe or a device is refused, never waited on.
ImportResult readDocumentFile(const QString& path, const ImportContext& context);

} // namespace ql
