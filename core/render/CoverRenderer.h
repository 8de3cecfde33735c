#pragma once

#include "core/DocumentSource.h"
#include "core/Page.h"

#include <QImage>

#include <memory>
#include <mutex>

namespace ql {

// The cover picture of saved document files: the page as the renderer draws it, at most
// `maxSide` pixels on its longer side, on opaque white (image viewers show the file on any
// background). Null when there is nothing to draw; the file format then draws its stand-in.
// Whoever saves passes it to QuillaneFile's write options. Drawn on all cores, for a save that
// someone waits for.
QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide);

// What the saves of one document keep of the last cover they drew: the picture, the page's
// top level it was drawn from and what each run of it drew where. The next cover of a large
// page with the same number of top-level layers composes again only the runs whose layers
// changed and those that reach the bands of rows the changes reach, and draws only those bands;
// the rest of the picture stays as it was. The picture is the one `renderCover` draws. It holds
// the page's layers (mostly shared with the open document) and the picture until the next save.
class CoverKeeper {
public:
    CoverKeeper();
    ~CoverKeeper();
    CoverKeeper(const CoverKeeper&) = delete;
    CoverKeeper& operator=(const CoverKeeper&) = delete;

    // The cover as `renderCover` draws it, brought up to date from the one kept.
    QImage render(const Page& page, const DocumentSource::Images& images, int maxSide);

    struct Kept;

private:
    std::mutex mutex_;
    std::unique_ptr<Kept> kept_;
};
// The same picture drawn on the calling thread alone (it may differ by a step of antialiasing
// where the other's bands meet), for files written in the background while the window is in
// use: no other thread's memory or time is taken.
QImage renderCoverOnOneThread(const Page& page, const DocumentSource::Images& images, int maxSide);

} // namespace ql
