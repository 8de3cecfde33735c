#include "core/picture/Heal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace ql {

namespace {

using Pixel = std::array<double, 4>; // premultiplied A, R, G, B

Pixel pixelAt(const QImage& image, int x, int y)
{
    const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    return {double(qAlpha(p)), double(qRed(p)), double(qGreen(p)), double(qBlue(p))};
}

void setPixel(QImage& image, int x, int y, const Pixel& p)
{
    auto channel = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    const int a = channel(p[0]);
    reinterpret_cast<QRgb*>(image.scanLine(y))[x] =
        qRgba(std::min(channel(p[1]), a), std::min(channel(p[2]), a), std::min(channel(p[3]), a), a);
}

// Each pixel of `hole` is continued from the nearest pixels outside it on its row and on its
// column (those inside `within`): along each line an inverse-distance blend, and of the two
// lines the one whose ends agree counts more, so an edge running across the box stays an edge.
// Constant colours and straight ramps come out exact. False when some pixel has no neighbour
// to take from.
bool fillHole(QImage& image, const QRect& hole, const QRect& within)
{
    struct Line {
        Pixel sum{};
        double weights = 0;
        std::optional<Pixel> first, second;

        void take(const QImage& image, const QRect& within, int x, int y, int distance)
        {
            if (!within.contains(x, y))
                return;
            const Pixel p = pixelAt(image, x, y);
            for (int c = 0; c < 4; ++c)
                sum[c] += p[c] / distance;
            weights += 1.0 / distance;
            (first ? second : first) = p;
        }
        // How much the two ends disagree (0 with one end).
        double spread() const
        {
            if (!first || !second)
                return 0;
            double d = 0;
            for (int c = 0; c < 4; ++c)
                d += std::abs((*first)[c] - (*second)[c]);
            return d / 4;
        }
    };
    for (int y = hole.top(); y <= hole.bottom(); ++y) {
        for (int x = hole.left(); x <= hole.right(); ++x) {
            Line row, column;
            row.take(image, within, hole.left() - 1, y, x - hole.left() + 1);
            row.take(image, within, hole.right() + 1, y, hole.right() + 1 - x);
            column.take(image, within, x, hole.top() - 1, y - hole.top() + 1);
            column.take(image, within, x, hole.bottom() + 1, hole.bottom() + 1 - y);
            Pixel out{};
            double total = 0;
            for (const Line* line : {&row, &column}) {
                if (line->weights == 0)
                    continue;
                const double w = line->weights / (1.0 + line->spread());
                for (int c = 0; c < 4; ++c)
                    out[c] += line->sum[c] / line->weights * w;
                total += w;
            }
            if (total == 0)
                return false;
            for (double& c : out)
                c /= total;
            setPixel(image, x, y, out);
        }
    }
    return true;
}

} // namespace

std::optional<Heal::Attempt> Heal::fill(const QImage& picture, const QRectF& box)
{
    if (picture.isNull())
        return std::nullopt;
    const QRect whole = picture.rect();
    const QRect hole = box.toAlignedRect() & whole;
    if (hole.isEmpty() || hole == whole)
        return std::nullopt;

    QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage original = image;

    // The colour right around the hole: the one-pixel ring outside it.
    std::vector<Pixel> ring;
    const QRect around = hole.adjusted(-1, -1, 1, 1);
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (!hole.contains(x, y) && whole.contains(x, y))
                ring.push_back(pixelAt(image, x, y));
    if (ring.empty())
        return std::nullopt;
    Pixel mean{};
    for (const Pixel& p : ring)
        for (int c = 0; c < 4; ++c)
            mean[c] += p[c] / double(ring.size());
    double variance = 0;
    for (const Pixel& p : ring)
        for (int c = 1; c < 4; ++c)
            variance += (p[c] - mean[c]) * (p[c] - mean[c]);
    const double movement = std::sqrt(variance / (3.0 * double(ring.size())));

    if (!fillHole(image, hole, whole))
        return std::nullopt;

    // Check the continuation where the answer is known: fill a hole two pixels larger from
    // what lies beyond it, and compare its outer band with the real pixels.
    const QRect wider = hole.adjusted(-2, -2, 2, 2) & whole;
    double offBy = 0;
    if (wider != whole && wider != hole) {
        QImage trial = original;
        if (fillHole(trial, wider, whole)) {
            double total = 0;
            qint64 count = 0;
            for (int y = wider.top(); y <= wider.bottom(); ++y)
                for (int x = wider.left(); x <= wider.right(); ++x) {
                    if (hole.contains(x, y))
                        continue;
                    const Pixel real = pixelAt(original, x, y);
                    const Pixel guess = pixelAt(trial, x, y);
                    for (int c = 1; c < 4; ++c)
                        total += std::abs(real[c] - guess[c]);
                    count += 3;
                }
            offBy = count ? total / double(count) : 0;
        }
    }

    return Attempt{image.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32), offBy, movement};
}

} // namespace ql
