/*
 * Adds room around a picture and puts redrawn parts back into it. grow makes the larger picture
 * and rates its own edge carrying by running the same carryEdges on the real pixels;
 * canvasForModel and merge handle the way out to a model and back. All three give none for an
 * empty picture and work on 32-bit ARGB copies, so rows can be handled as QRgb arrays and the
 * caller's pictures stay as they were.
 */
#include "core/picture/Extend.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// Mean absolute difference per colour channel between two same-size pictures.
double meanDifference(const QImage& a, const QImage& b)
{
    double total = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // Alpha is left out, so two pixels that differ only in transparency count as equal.
            total += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x]))
                     + std::abs(qBlue(pa[x]) - qBlue(pb[x]));
            count += 3;
        }
    }
    return count ? total / double(count) : 0;
}

// Every pixel outside `kept` takes the colour of the nearest pixel inside it.
void carryEdges(QImage& image, const QRect& kept)
{
    for (int y = 0; y < image.height(); ++y) {
        // Clamping both coordinates finds the nearest kept pixel, which for a corner area is the
        // corner pixel of `kept`. Pixels inside `kept` are only read, never written, so working in
        // place can't spoil a later row's source.
        const int sy = std::clamp(y, kept.top(), kept.bottom());
        const QRgb* source = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (!kept.contains(x, y))
                line[x] = source[std::clamp(x, kept.left(), kept.right())];
    }
}

} // namespace

std::optional<Extend::Result> Extend::grow(const QImage& picture, const QRectF& toCover)
{
    if (picture.isNull() || !toCover.isValid())
        return std::nullopt;
    const QRect own = picture.rect();
    const QRect box = toCover.toAlignedRect();
    const QRect all = own | box;
    if (all == own)
        return std::nullopt;
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    // The union contains (0, 0), so its top-left is never positive. A 100×80 picture with a box
    // from (-20, 10), 60×30 in size, gives a 120×80 result and offset (20, 0).
    const QPoint offset = -all.topLeft();
    QImage grown(all.size(), QImage::Format_ARGB32);
    grown.fill(Qt::transparent);
    const QRect placed = own.translated(offset);
    for (int y = 0; y < source.height(); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(source.constScanLine(y)), source.width(),
                    reinterpret_cast<QRgb*>(grown.scanLine(y + offset.y())) + offset.x());
    carryEdges(grown, placed);

    // The same carrying tried inside the picture: keep all but a strip of the grown amount on
    // each grown side, carry the rest outward and compare with what was really there.
    const int left = std::min(offset.x(), own.width() - 1), top = std::min(offset.y(), own.height() - 1);
    // The limits leave at least one row and one column of the picture to carry from, even when it
    // grows by more than its own size.
    const int right = std::min(all.width() - placed.right() - 1, own.width() - 1 - left);
    const int bottom = std::min(all.height() - placed.bottom() - 1, own.height() - 1 - top);
    const QRect inner = own.adjusted(left, top, -right, -bottom);
    double offBy = 0;
    if (inner.isValid() && inner != own) {
        QImage trial = source;
        carryEdges(trial, inner);
        // meanDifference averages over the whole picture, but only the strip can differ, so the
        // mean is scaled up to the strip alone. With 20 of 100 columns carried, a mean of 2
        // becomes 10.
        offBy = meanDifference(trial, source) * double(own.width() * own.height())
                / double(own.width() * own.height() - inner.width() * inner.height());
    }
    return Result{grown, offset, offBy};
}

std::optional<QImage> Extend::canvasForModel(const QImage& original, QSize size, QPoint offset)
{
    if (original.isNull() || size.isEmpty())
        return std::nullopt;
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Source mode replaces the canvas pixels, alpha included, instead of blending over them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(offset, original);
    painter.end();
    return canvas;
}

std::optional<QImage> Extend::merge(const QImage& model, const QImage& into, const QRectF& region)
{
    if (model.isNull() || into.isNull())
        return std::nullopt;
    // Clipping to `into` keeps the row copies below within both pictures, which have the same size
    // by then.
    const QRect target = region.toAlignedRect() & into.rect();
    if (target.isEmpty())
        return std::nullopt;
    // The proportions are ignored so that each pixel of the model's picture lines up with the same
    // coordinates in `into`.
    const QImage drawn = (model.size() == into.size() ? model : model.scaled(into.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                             .convertToFormat(QImage::Format_ARGB32);
    QImage merged = into.convertToFormat(QImage::Format_ARGB32);
    for (int y = target.top(); y <= target.bottom(); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(drawn.constScanLine(y)) + target.left(), target.width(),
                    reinterpret_cast<QRgb*>(merged.scanLine(y)) + target.left());
    return merged;
}

} // namespace ql
