/*
 * Samples a picture and sorts it into one of four kinds. measure first settles the background from
 * the edges, since both the ink share and the stroke runs are judged by their distance from it; a
 * square grid then gives the colour counts and smoothness that the verdict rests on. summary and
 * strokeWidthHint only put the measured fields into words. Colours are flattened onto white before
 * they are compared.
 */
#include "core/picture/ImageStats.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// Keeps the top three bits of each channel, giving 512 bins: (200, 100, 30) becomes 6, 3, 0 and so
// bin 408.
int binOf(QRgb c) { return (qRed(c) >> 5) << 6 | (qGreen(c) >> 5) << 3 | (qBlue(c) >> 5); }

double distance(QRgb a, QRgb b)
{
    return (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
}

// Transparent parts count as white, as the drawing is compared on a page.
QRgb onWhite(QRgb c)
{
    const int a = qAlpha(c);
    // Needs straight, not premultiplied, colour values, which the ARGB32 conversion in measure
    // provides. Black at alpha 128 comes out as 127.
    auto mix = [a](int v) { return (v * a + 255 * (255 - a)) / 255; };
    return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
}

} // namespace

ImageStats ImageStats::measure(const QImage& picture, int samples)
{
    ImageStats stats;
    if (picture.isNull())
        return stats;
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    stats.pixels = image.size();
    // At least a 2×2 grid, so there are always neighbours to compare. 1000 samples round to a side
    // of 32, which makes 1024.
    const int side = std::max(2, int(std::lround(std::sqrt(double(std::max(samples, 4))))));
    auto sample = [&](int i, int j) {
        // Takes the middle of each grid cell. A picture smaller than the grid has some pixels
        // sampled more than once.
        const int x = std::min(image.width() - 1, int((i + 0.5) * image.width() / side));
        const int y = std::min(image.height() - 1, int((j + 0.5) * image.height() / side));
        return onWhite(image.pixel(x, y));
    };

    // Background: the commonest bin along the edge rows and columns.
    QHash<int, int> edgeBins;
    QHash<int, QRgb> edgeColor;
    for (int x = 0; x < image.width(); x += std::max(1, image.width() / 64))
        for (int y : {0, image.height() - 1}) {
            const QRgb c = onWhite(image.pixel(x, y));
            ++edgeBins[binOf(c)];
            // A later colour replaces an earlier one, so a bin is represented by the last colour
            // seen in it, not by an average.
            edgeColor.insert(binOf(c), c);
        }
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 64))
        for (int x : {0, image.width() - 1}) {
            const QRgb c = onWhite(image.pixel(x, y));
            ++edgeBins[binOf(c)];
            edgeColor.insert(binOf(c), c);
        }
    int best = -1, bestCount = -1;
    for (auto it = edgeBins.cbegin(); it != edgeBins.cend(); ++it)
        if (it.value() > bestCount || (it.value() == bestCount && it.key() < best))
            best = it.key(), bestCount = it.value();
    const QRgb background = edgeColor.value(best, qRgb(255, 255, 255));
    stats.background = QColor(background);

    QHash<int, int> bins;
    QHash<int, QRgb> binColor;
    int ink = 0, smooth = 0, pairs = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const QRgb c = sample(i, j);
            ++bins[binOf(c)];
            binColor.insert(binOf(c), c);
            if (distance(c, background) > 40)
                ++ink;
            if (i > 0) {
                const double d = distance(c, sample(i - 1, j));
                ++pairs;
                // Equal or nearly equal neighbours don't count as smooth: flat areas would
                // otherwise look like the gentle shading of a photograph.
                if (d > 2 && d < 24)
                    ++smooth;
            }
        }
    const int total = side * side;
    stats.inkShare = double(ink) / total;
    stats.distinctColors = int(bins.size());
    stats.smoothShare = pairs ? double(smooth) / pairs : 0;
    QList<int> order = bins.keys();
    // Ties go by bin number, again to keep the palette the same from run to run.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return bins[a] != bins[b] ? bins[a] > bins[b] : a < b; });
    for (int k = 0; k < std::min<qsizetype>(6, order.size()); ++k)
        stats.palette.push_back(QColor(binColor[order[k]]));

    // Line art: ink runs across the middle rows, measured in pixels.
    std::vector<int> runs;
    for (int row = 1; row < 8; ++row) {
        const int y = row * image.height() / 8;
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            // A stricter limit than the 40 used for ink, so faint pixels at the edge of a stroke
            // don't widen its run.
            if (distance(onWhite(image.pixel(x, y)), background) > 60)
                ++run;
            else if (run > 0)
                runs.push_back(run), run = 0;
        }
    }
    if (!runs.empty()) {
        // The middle run is taken rather than the mean, so a row that follows a horizontal line
        // adds one long run without shifting the result much: 2, 3, 3, 40 gives 3.
        std::nth_element(runs.begin(), runs.begin() + qsizetype(runs.size() / 2), runs.end());
        stats.strokePixels = runs[runs.size() / 2];
    }

    // The first matching case wins, so the order matters. The share depends on the sample count as
    // well as the picture: with 1024 samples, more than 358 bins must be filled to pass 0.35.
    const double distinctShare = double(stats.distinctColors) / total;
    if (stats.distinctColors <= 4 && stats.inkShare < 0.5)
        stats.verdict = Verdict::lineArt;
    else if (stats.distinctColors <= 12 && stats.smoothShare < 0.2)
        stats.verdict = Verdict::flat;
    else if (distinctShare > 0.35 && stats.smoothShare > 0.3)
        stats.verdict = Verdict::photograph;
    else
        stats.verdict = Verdict::detailed;
    return stats;
}

QString ImageStats::summary() const
{
    // Indexed by the verdict's number, so the order must match the Verdict enum.
    static const char* const kinds[] = {"line art", "flat colour", "a detailed picture", "a photograph"};
    QStringList colors;
    for (const QColor& c : palette)
        colors << c.name();
    return QStringLiteral("The picture is %1×%2 pixels, %3. Background %4; about %5% of it is ink. Main colours: %6.")
        .arg(pixels.width())
        .arg(pixels.height())
        .arg(QLatin1String(kinds[int(verdict)]))
        .arg(background.name())
        .arg(std::lround(inkShare * 100))
        .arg(colors.join(QStringLiteral(", ")));
}

std::optional<QString> ImageStats::strokeWidthHint(QSizeF size) const
{
    if (verdict != Verdict::lineArt || strokePixels <= 0 || pixels.width() <= 0)
        return std::nullopt;
    // Only the width is used for scaling, as the runs were measured along rows. A run of 4 pixels
    // in a picture 1000 wide, drawn 200 units wide, is 0.8, which rounds to the nearest half as 1.
    const double width = strokePixels * size.width() / pixels.width();
    return QStringLiteral("Lines are about %1 units wide.").arg(std::max(0.5, std::round(width * 2) / 2));
}

} // namespace ql
