/*
 * Draws a page to match a picture and measures how far two pictures agree. inkAgreement, overlay
 * and report share one path: the background colour is taken from the source, aligned brings both
 * pictures to the same size on white, and each pixel is ink or not by its distance from that
 * background. They differ in what they make of it: a single score, a coloured picture, or text by
 * grid cell. render stands apart and produces a picture that can be passed to them.
 */
#include "core/render/Compare.h"

#include "core/picture/ImageStats.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// Lays a straight colour over white and drops the alpha: black at alpha 100 becomes 155.
QRgb onWhite(QRgb c)
{
    const int a = qAlpha(c);
    auto mix = [a](int v) { return (v * a + 255 * (255 - a)) / 255; };
    return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
}

// The mean difference of the three channels, 0 to 255, with alpha ignored: red against white is (0
// + 255 + 255) / 3 = 170.
double distance(QRgb a, QRgb b)
{
    return (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
}

// Grey 220 on white is 35 away and still counts as background; a distance of exactly 40 does too.
constexpr double kInk = 40; // how far from the background a colour must be to count as ink

// Both pictures at the source's aspect, `resolution` pixels on the longer side, on white.
std::pair<QImage, QImage> aligned(const QImage& render, const QImage& source, int resolution)
{
    // Both pictures get the source's proportions, so a render of another shape is stretched, not
    // padded. A very thin source would scale to a side of 0, which expandedTo lifts to 1.
    const QSize size = source.size().scaled(resolution, resolution, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    auto prepare = [&](const QImage& image) {
        QImage out(size, QImage::Format_ARGB32);
        out.fill(Qt::white);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), image);
        return out;
    };
    return {prepare(render), prepare(source)};
}

// Both pictures are held against the source's background, so a render on a different ground counts
// as ink all over.
QRgb backgroundOf(const QImage& source)
{
    return ImageStats::measure(source, 16).background.rgb();
}

} // namespace

std::optional<QImage> Compare::render(const Page& page, const QRectF& bounds, const QImage& matching,
                                      const Renderer::Images& images)
{
    // Written as a negated comparison so that NaN sizes are refused as well.
    if (matching.isNull() || !(bounds.width() > 0) || !(bounds.height() > 0))
        return std::nullopt;
    QImage out(matching.size(), QImage::Format_ARGB32);
    out.fill(Qt::white);
    if (page.layers().empty())
        return out;
    const Renderer renderer(images, Color{1, 1, 1, 1});
    const Result<QImage> drawn = renderer.render(page, std::max(matching.width(), matching.height()), bounds);
    if (!drawn)
        return out; // nothing in the area: a blank page there
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The renderer is told only the longer side, so its result is fitted to the exact size here.
    p.drawImage(QRect(QPoint(0, 0), matching.size()), *drawn);
    return out;
}

double Compare::inkAgreement(const QImage& render, const QImage& source, int resolution)
{
    if (render.isNull() || source.isNull())
        return 0;
    const QRgb background = backgroundOf(source);
    const auto [r, s] = aligned(render, source, resolution);
    double agree = 0;
    qint64 either = 0;
    for (int y = 0; y < s.height(); ++y) {
        const QRgb* rl = reinterpret_cast<const QRgb*>(r.constScanLine(y));
        const QRgb* sl = reinterpret_cast<const QRgb*>(s.constScanLine(y));
        for (int x = 0; x < s.width(); ++x) {
            const QRgb rc = onWhite(rl[x]), sc = onWhite(sl[x]);
            const bool rInk = distance(rc, background) > kInk, sInk = distance(sc, background) > kInk;
            // Pixels blank in both are left out, or a large empty ground would raise the score.
            if (!rInk && !sInk)
                continue;
            ++either;
            // Shared ink counts less the further its colours are apart: a distance of 32 adds
            // 0.75, and 128 or more adds nothing though the pixel still counts in `either`.
            if (rInk && sInk)
                agree += 1.0 - std::min(1.0, distance(rc, sc) / 128.0);
        }
    }
    return either ? agree / double(either) : 1.0;
}

std::optional<QImage> Compare::overlay(const QImage& render, const QImage& source, int resolution)
{
    if (render.isNull() || source.isNull())
        return std::nullopt;
    const QRgb background = backgroundOf(source);
    auto [r, s] = aligned(render, source, resolution);
    QImage out(s.size(), QImage::Format_ARGB32);
    for (int y = 0; y < s.height(); ++y) {
        const QRgb* rl = reinterpret_cast<const QRgb*>(r.constScanLine(y));
        const QRgb* sl = reinterpret_cast<const QRgb*>(s.constScanLine(y));
        QRgb* ol = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < s.width(); ++x) {
            const bool rInk = distance(rl[x], background) > kInk, sInk = distance(sl[x], background) > kInk;
            // A quarter of the source's colour and three quarters white: 0 becomes 191, 255 stays
            // 255.
            const QRgb faded = qRgb((qRed(sl[x]) + 3 * 255) / 4, (qGreen(sl[x]) + 3 * 255) / 4, (qBlue(sl[x]) + 3 * 255) / 4);
            // Once the one-sided cases are gone, rInk alone means ink in both, shown in the
            // render's own colour.
            if (rInk && !sInk)
                ol[x] = qRgb(230, 40, 40);
            else if (sInk && !rInk)
                ol[x] = qRgb(40, 90, 230);
            else if (rInk)
                ol[x] = rl[x];
            else
                ol[x] = faded;
        }
    }
    return out;
}

QString Compare::report(const QImage& render, const QImage& source, const QRectF& bounds, int cells)
{
    if (render.isNull() || source.isNull() || cells < 1)
        return QStringLiteral("The drawing could not be compared.");
    const QRgb background = backgroundOf(source);
    // At least 8 pixels per cell along the longer side; up to 12 cells the floor of 96 decides.
    const auto [r, s] = aligned(render, source, std::max(cells * 8, 96));
    struct Cell {
        int row, column;
        double missing, extra, colour;
    };
    std::vector<Cell> found;
    for (int row = 0; row < cells; ++row)
        for (int column = 0; column < cells; ++column) {
            // Neighbouring cells share their computed edge, so each pixel falls in exactly one
            // cell even when the division is uneven: 96 pixels in 5 cells split at 19, 38, 57 and
            // 76.
            const int x0 = column * s.width() / cells, x1 = (column + 1) * s.width() / cells;
            const int y0 = row * s.height() / cells, y1 = (row + 1) * s.height() / cells;
            // A short side with fewer pixels than cells leaves some cells empty; the minimum of 1
            // keeps their shares from dividing by zero.
            double missing = 0, extra = 0, colour = 0, area = std::max(1, (x1 - x0) * (y1 - y0));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const QRgb rc = r.pixel(x, y), sc = s.pixel(x, y);
                    const bool rInk = distance(rc, background) > kInk, sInk = distance(sc, background) > kInk;
                    // The three conditions exclude each other, so a pixel is counted once at most
                    // and the sum compared below never exceeds the cell.
                    missing += sInk && !rInk;
                    extra += rInk && !sInk;
                    colour += rInk && sInk && distance(rc, sc) > 48;
                }
            // In a cell of 64 pixels the limit is 5.12, so six differing pixels are enough to list
            // it.
            if (missing + extra + colour > area * 0.08)
                found.push_back({row, column, missing / area, extra / area, colour / area});
        }
    if (found.empty())
        return QStringLiteral("The drawing matches the picture closely everywhere.");
    // Stable, so equally bad cells stay in reading order.
    std::stable_sort(found.begin(), found.end(), [](const Cell& a, const Cell& b) {
        return a.missing + a.extra + a.colour > b.missing + b.extra + b.colour;
    });
    QStringList lines;
    const double cw = bounds.width() / cells, ch = bounds.height() / cells;
    // Only the 12 worst cells are looked at. One whose total passed but whose parts are each 4% or
    // less, such as 3% three times, gets no line and still uses up a place.
    for (size_t k = 0; k < std::min<size_t>(found.size(), 12); ++k) {
        const Cell& c = found[k];
        QStringList what;
        if (c.missing > 0.04)
            what << QStringLiteral("%1% of the picture's ink is missing").arg(std::lround(c.missing * 100));
        if (c.extra > 0.04)
            what << QStringLiteral("%1% is drawn where the picture is empty").arg(std::lround(c.extra * 100));
        if (c.colour > 0.04)
            what << QStringLiteral("%1% has the wrong colour").arg(std::lround(c.colour * 100));
        if (what.isEmpty())
            continue;
        // Cells are turned back into the drawing's units: with bounds from x 100, 400 wide, and 8
        // cells, column 2 reads 200–250.
        lines << QStringLiteral("x %1–%2, y %3–%4: %5")
                     .arg(std::lround(bounds.x() + c.column * cw))
                     .arg(std::lround(bounds.x() + (c.column + 1) * cw))
                     .arg(std::lround(bounds.y() + c.row * ch))
                     .arg(std::lround(bounds.y() + (c.row + 1) * ch))
                     .arg(what.join(QStringLiteral("; ")));
    }
    return QStringLiteral("Where the drawing differs from the picture, worst first:\n") + lines.join(QChar('\n'));
}

} // namespace ql
