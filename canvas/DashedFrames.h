#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <vector>

namespace ql::overlay {

// Strokes the outlines of axis-aligned rectangles (in the painter's coordinates) with flat-capped
// dashes of `dash` on and `gap` off, `width` wide, all in the painter's units: each outline
// starts with a dash at its top-left corner and runs clockwise. The dashes are filled as
// rectangles on whole device pixels, so thousands of outlines (a marquee over a crowded page)
// cost little more than the pixels they cover; a painter that rotates or shears falls back to a
// dashed pen.
void drawDashedFrames(QPainter& painter, const std::vector<QRectF>& frames, const QColor& color, double width,
                      double dash, double gap);

} // namespace ql::overlay
