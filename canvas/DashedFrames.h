#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <vector>

namespace ql::overlay {

// The dashes of outlines as last drawn, for the next frame to draw again. With `pixels`, with
// room for those of a device of that many device pixels, its memory written: made ahead, on any
// thread, for a view that may show thousands of outlines.
class KeptDashes;
std::shared_ptr<KeptDashes> keepDashes(QSize pixels = QSize());
// Whether `kept` has room for the dashes of a device of `pixels` device pixels.
bool hasRoomFor(const KeptDashes& kept, QSize pixels);

// Strokes the outlines of axis-aligned rectangles (in the painter's coordinates) with flat-capped
// dashes of `dash` on and `gap` off, `width` wide, all in the painter's units: each outline
// starts with a dash at its top-left corner and runs clockwise. The dashes are filled as
// rectangles on whole device pixels, so thousands of outlines (a marquee over a crowded page)
// cost little more than the pixels they cover; a painter that rotates or shears falls back to a
// dashed pen.
//
// `offset` moves every outline (a move carrying them all). With `kept`, the dashes of many
// outlines written into a window's pixels are kept there for the next frame: while the same
// outlines are drawn again moved by whole device pixels, their pixels are moved with them, and
// only what comes into the repainted area from outside the kept one is dashed anew. `version`
// names the outlines (a digest of them serves): outlines given with the version of the dashes
// kept are taken to be theirs.
void drawDashedFrames(QPainter& painter, const std::vector<QRectF>& frames, const QColor& color, double width,
                      double dash, double gap, QPointF offset = QPointF(), KeptDashes* kept = nullptr,
                      std::uint64_t version = 0);

// The pixels drawDashedFrames sets for `frames` on a device of `pixels` device pixels whose
// painter maps them through `toDevice` (a scale and a move), one bit a device pixel: dashes that
// stay where they are, set again over pictures written beneath them.
struct DashBits {
    QRgb color = 0;
    int words = 0; // a row's
    std::vector<std::uint64_t> bits;

    bool isEmpty() const { return bits.empty(); }
    // Sets the pixels of row `y` from `left` to `right` (device pixels, the row indexed by them)
    // whose bits are set.
    void write(QRgb* row, int y, int left, int right) const;
};
DashBits dashBits(const std::vector<QRectF>& frames, const QTransform& toDevice, QSize pixels, const QColor& color, double width,
                  double dash, double gap);

} // namespace ql::overlay
