#pragma once

#include "core/import/ImportLimits.h"
#include "core/text/FontService.h"

namespace ql {

// What every reader is handed: its caps and the fonts to measure text and find missing fonts
// with. Readers keep no state between reads and read nothing process-wide.
struct ImportContext {
    ImportLimits limits;
    const FontService* fonts = &FontService::system();
};

} // namespace ql
