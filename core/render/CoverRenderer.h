#pragma once

#include "core/DocumentSource.h"
#include "core/Page.h"

#include <QImage>

namespace ql {

// The cover picture of saved document files: the page as the renderer draws it, at most
// `maxSide` pixels on its longer side, on opaque white (image viewers show the file on any
// background). Null when there is nothing to draw; the file format then draws its stand-in.
// Whoever saves passes it to QuillaneFile's write options.
QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide);

} // namespace ql
