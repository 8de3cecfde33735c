#include "canvas/Regions.h"

#include <algorithm>

namespace ql {

QRegion regionOfRects(const std::vector<QRect>& rects, const QRect& frame, size_t exact, int cell)
{
    QRegion region;
    if (rects.size() <= exact) {
        for (const QRect& r : rects)
            region += r.intersected(frame);
        return region;
    }
    if (cell <= 0)
        return QRegion(frame);
    const int columns = (frame.width() + cell - 1) / cell, rows = (frame.height() + cell - 1) / cell;
    if (columns <= 0 || rows <= 0)
        return region;
    std::vector<char> met(size_t(columns) * size_t(rows), 0);
    for (const QRect& r : rects) {
        const QRect c = r.intersected(frame).translated(-frame.topLeft());
        if (c.isEmpty())
            continue;
        for (int y = c.top() / cell; y <= c.bottom() / cell; ++y)
            std::fill_n(met.begin() + long(size_t(y) * size_t(columns)) + c.left() / cell, c.right() / cell - c.left() / cell + 1,
                        char(1));
    }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns;) {
            if (!met[size_t(y) * size_t(columns) + size_t(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < columns && met[size_t(y) * size_t(columns) + size_t(end)])
                ++end;
            region += QRect(frame.left() + x * cell, frame.top() + y * cell, (end - x) * cell, cell).intersected(frame);
            x = end;
        }
    return region;
}

} // namespace ql
