#pragma once

#include "core/import/ImportLimits.h"
#include "core/text/FontService.h"

#include <QString>

namespace ql {

// What every reader is handed: its caps, the fonts to measure text and find missing fonts
// with, and the folder the file lies in. Readers keep no state between reads and read nothing
// process-wide.
struct ImportContext {
    ImportLimits limits;
    const FontService* fonts = &FontService::system();
    // Pictures the file names by a relative file name are read from this folder or below it
    // (after resolving symbolic links), and from nowhere else. Empty: no file beside the one read
    // is opened. Whoever opens a file for the user names the file's own folder here.
    QString folder;
};

} // namespace ql
