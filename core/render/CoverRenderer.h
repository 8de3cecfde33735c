#pragma once

#include "core/DocumentSource.h"
#include "core/Page.h"

#include <QImage>

namespace ql {

// The cover picture of saved document files: the page as the renderer draws it, at most
// `maxSide` pixels on its longer side, on opaque white (image viewers show the file on any
// background). Null when there is nothing to draw; the file format then draws its stand-in.
// Whoever saves passes it to QuillaneFile's write options. Drawn on all cores, for a save that
// someone waits for.
QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide);
// The same picture drawn on the calling thread alone (it may differ by a step of antialiasing
// where the other's bands meet), for files written in the background while the window is in
// use: no other thread's memory or time is taken.
QImage renderCoverOnOneThread(const Page& page, const DocumentSource::Images& images, int maxSide);

} // namespace ql
