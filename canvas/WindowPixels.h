#pragma once

#include <QPainter>
#include <QRegion>
#include <QRgb>

#include <algorithm>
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

// Sets `painter` to copy opaque pictures drawn at `factor` device pixels per view point. True
// when they land on the device's own pixels: then they are plain copies, placed in device pixels.
bool beginTileCopy(QPainter& painter, double factor);

// Fills rectangles (the view's device pixels) with one opaque colour where they meet the
// target's clip: what the painter would draw for them with antialiasing off. One rectangle at a
// time, so that thousands of small ones (the dashes of thousands of outlines) are written as
// they are found rather than gathered first.
class OpaqueFill {
public:
    OpaqueFill(const DirectTarget& target, QRgb color);

    // The clip's bounds: nothing outside them is written.
    const QRect& bounds() const { return bounds_; }
    void fill(const QRect& r)
    {
        if (!r.intersects(bounds_))
            return;
        if (single_)
            fillPart(r & bounds_);
        else
            fillBands(r);
    }

private:
    void fillBands(const QRect& r);
    void fillPart(const QRect& part)
    {
        for (int y = part.top(); y <= part.bottom(); ++y)
            std::fill_n(pixels_.row(y) + part.left(), part.width(), color_);
    }

    Pixels pixels_;
    const QRect* first_;
    const QRect* last_;
    QRect bounds_;
    bool single_;
    QRgb color_;
};

} // namespace ql
