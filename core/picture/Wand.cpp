#include "core/picture/Wand.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ql {

namespace {

inline bool similar(QRgb a, QRgb b, int tolerance)
{
    return std::abs(int(qAlpha(a)) - int(qAlpha(b))) <= tolerance && std::abs(int(qRed(a)) - int(qRed(b))) <= tolerance
           && std::abs(int(qGreen(a)) - int(qGreen(b))) <= tolerance
           && std::abs(int(qBlue(a)) - int(qBlue(b))) <= tolerance;
}

enum Heading { east, south, west, north };

} // namespace

std::optional<std::vector<QPointF>> Wand::outline(const QImage& source, QPointF at, int tolerance)
{
    if (source.isNull() || !std::isfinite(at.x()) || !std::isfinite(at.y()))
        return std::nullopt;
    const int w = source.width(), h = source.height();
    const double fx = std::floor(at.x()), fy = std::floor(at.y());
    if (fx < 0 || fy < 0 || fx >= w || fy >= h)
        return std::nullopt;
    // Premultiplied, so every fully transparent pixel is one colour whatever it held before.
    const QImage picture = source.format() == QImage::Format_ARGB32_Premultiplied
                               ? source
                               : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto row = [&](int y) { return reinterpret_cast<const QRgb*>(picture.constScanLine(y)); };
    const QRgb seed = row(int(fy))[int(fx)];
    if (qAlpha(seed) == 0)
        return std::nullopt;

    // Scanline fill: each popped point grows into its whole run on its row, and the rows above
    // and below are scanned once along that run for the runs they continue into.
    std::vector<uint8_t> region(size_t(w) * size_t(h), 0);
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && region[size_t(y) * w + x]; };
    struct Seed {
        int x, y;
    };
    std::vector<Seed> stack{{int(fx), int(fy)}};
    int topY = h, topX = w;
    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        uint8_t* mark = region.data() + size_t(s.y) * w;
        if (mark[s.x])
            continue;
        const QRgb* r = row(s.y);
        int x0 = s.x, x1 = s.x;
        while (x0 > 0 && !mark[x0 - 1] && similar(r[x0 - 1], seed, tolerance))
            --x0;
        while (x1 + 1 < w && !mark[x1 + 1] && similar(r[x1 + 1], seed, tolerance))
            ++x1;
        std::fill(mark + x0, mark + x1 + 1, uint8_t(1));
        if (s.y < topY || (s.y == topY && x0 < topX))
            topY = s.y, topX = x0;
        for (const int ny : {s.y - 1, s.y + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            const QRgb* nr = row(ny);
            const uint8_t* nm = region.data() + size_t(ny) * w;
            bool inRun = false;
            for (int x = x0; x <= x1; ++x) {
                const bool fits = !nm[x] && similar(nr[x], seed, tolerance);
                if (fits && !inRun)
                    stack.push_back({x, ny});
                inRun = fits;
            }
        }
    }

    // The outer edge, walked along pixel edges with the region on the right, from the top-left
    // corner of its first pixel in reading order. Turning right before going straight keeps to
    // edge-joined pixels, like the fill; only corners are kept.
    auto rightOf = [&](int x, int y, Heading d) {
        switch (d) {
        case east: return inside(x, y);
        case south: return inside(x - 1, y);
        case west: return inside(x - 1, y - 1);
        case north: return inside(x, y - 1);
        }
        return false;
    };
    auto leftOf = [&](int x, int y, Heading d) {
        switch (d) {
        case east: return inside(x, y - 1);
        case south: return inside(x, y);
        case west: return inside(x - 1, y);
        case north: return inside(x - 1, y - 1);
        }
        return false;
    };
    std::vector<QPointF> points;
    int x = topX, y = topY;
    Heading d = east;
    points.emplace_back(x, y);
    const size_t limit = 4 * (size_t(w) + 1) * (size_t(h) + 1);
    for (size_t steps = 0; steps < limit; ++steps) {
        switch (d) {
        case east: ++x; break;
        case south: ++y; break;
        case west: --x; break;
        case north: --y; break;
        }
        Heading next = d;
        for (const int turn : {1, 0, 3, 2}) {
            const auto h2 = Heading((int(d) + turn) % 4);
            if (rightOf(x, y, h2) && !leftOf(x, y, h2)) {
                next = h2;
                break;
            }
        }
        if (x == topX && y == topY && next == east)
            break;
        if (next != d)
            points.emplace_back(x, y);
        d = next;
    }
    return points;
}

} // namespace ql
