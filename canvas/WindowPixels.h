#pragma once

#include <QPainter>
#include <QRegion>
#include <QRgb>

#include <optional>
#include <vector>

namespace ql {

// The 32-bit pixels of an image that the frame threads write: `offset` is where the view's
// device pixel (0, 0) lies in it.
struct Pixels {
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    QPoint offset;

    // Row `y` of the view, indexed by the view's device pixels.
    QRgb* row(int y) const
    {
        return reinterpret_cast<QRgb*>(bits + qsizetype(y + offset.y()) * bytesPerLine) + offset.x();
    }
};

// The painter's own pixels, when a frame may write them without it: a raster image of 32-bit
// pixels (opaque ones are the same in RGB32 and premultiplied ARGB32) reached at a
// whole-pixel offset, no opacity, its transform set to device pixels. `clip` holds
// what the painter may touch, in the view's device pixels. A window's backing store is such
// an image; a frame that writes it itself writes each pixel once, on several threads.
struct DirectTarget {
    Pixels pixels;
    QRegion clip;
};

std::optional<DirectTarget> directTarget(QPainter& painter);

// Fills `rects` (the view's device pixels) with the opaque `color` where they meet the
// target's clip: what the painter would draw for them with antialiasing off.
void fillOpaqueRects(const DirectTarget& target, const std::vector<QRect>& rects, QRgb color);

} // namespace ql
