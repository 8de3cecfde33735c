#pragma once

#include <QRect>
#include <QRegion>

#include <cstddef>
#include <vector>

namespace ql {

// The region of rectangles within `frame`. Up to `exact` of them are joined exactly; more (the
// places of thousands of moving layers, the dashes of thousands of outlines) are taken as the
// cells of a grid of `cell` pixels from the frame's corner that any of them meets, joined in
// runs along each row: a region of thousands of pieces costs more to build and to paint through
// than the pixels it saves.
QRegion regionOfRects(const std::vector<QRect>& rects, const QRect& frame, size_t exact, int cell);

} // namespace ql
