#include "core/picture/BitmapImage.h"

#include "core/ImageKey.h"
#include "core/picture/Png.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ql {

namespace {

// HEIF containers (HEIC photos, AVIF): an ISO media "ftyp" box with one of their brands.
bool isHeif(const QByteArray& bytes)
{
    if (bytes.size() < 12 || bytes.mid(4, 4) != "ftyp")
        return false;
    static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
    const QByteArray brand = bytes.mid(8, 4);
    for (const char* b : brands)
        if (brand == b)
            return true;
    return false;
}

Failure fail(const QString& why)
{
    return Failure{why};
}

// `size` shrunk, its proportions kept, to at most `pixels` pixels.
QSize fitted(QSize size, qint64 pixels)
{
    const double area = double(size.width()) * double(size.height());
    if (area <= double(pixels))
        return size;
    const double f = std::sqrt(double(pixels) / area);
    QSize out(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
    while (qint64(out.width()) * qint64(out.height()) > pixels)
        out = QSize(std::max(1, out.width() - 1), std::max(1, out.height() - 1));
    return out;
}

// `image` made `size` (no larger on either side) with each of its pixels the average of the
// pixels it covers. The picture is taken a band of rows at a time as premultiplied 32-bit pixels,
// so a picture of any format keeps its colours and only a band is ever held twice. Empty when
// the result can't be allocated.
QImage averagedDown(const QImage& image, QSize size)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    // A pixel of the source spans `d` units of which a pixel of the result spans `s`: it falls on
    // the result's pixel `first` for the part `a` of that pixel, on the next for the part `b`.
    struct Share {
        int first;
        float a, b;
    };
    const auto shares = [](int s, int d) {
        std::vector<Share> out(static_cast<size_t>(s));
        for (int t = 0; t < s; ++t) {
            const qint64 from = qint64(t) * d;
            const int first = int(from / s);
            const qint64 inFirst = std::min<qint64>(from + d, qint64(first + 1) * s) - from;
            out[size_t(t)] = {first, float(inFirst) / float(s), float(d - inFirst) / float(s)};
        }
        return out;
    };
    const int sw = image.width(), sh = image.height(), dw = size.width(), dh = size.height();
    const std::vector<Share> columns = shares(sw, dw), rows = shares(sh, dh);
    // The result's row being summed and the next, four channels a pixel.
    std::vector<float> row(size_t(dw) * 4), current(row.size()), next(row.size());
    int filled = 0;
    const auto flush = [&] {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(filled++));
        for (int x = 0; x < dw; ++x) {
            const float* p = &current[size_t(x) * 4];
            const auto channel = [](float v) { return std::clamp(int(v + 0.5f), 0, 255); };
            line[x] = qRgba(channel(p[0]), channel(p[1]), channel(p[2]), channel(p[3]));
        }
        std::swap(current, next);
        std::fill(next.begin(), next.end(), 0.f);
    };
    constexpr int kBand = 64;
    for (int top = 0; top < sh; top += kBand) {
        const QImage band = image.copy(0, top, sw, std::min(kBand, sh - top)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (band.isNull())
            return {};
        for (int y = 0; y < band.height(); ++y) {
            std::fill(row.begin(), row.end(), 0.f);
            const auto* in = reinterpret_cast<const QRgb*>(band.constScanLine(y));
            for (int x = 0; x < sw; ++x) {
                const Share c = columns[size_t(x)];
                const float v[4] = {float(qRed(in[x])), float(qGreen(in[x])), float(qBlue(in[x])), float(qAlpha(in[x]))};
                float* to = &row[size_t(c.first) * 4];
                for (int i = 0; i < 4; ++i)
                    to[i] += v[i] * c.a;
                if (c.b > 0 && c.first + 1 < dw)
                    for (int i = 0; i < 4; ++i)
                        to[4 + i] += v[i] * c.b;
            }
            const Share r = rows[size_t(top + y)];
            while (filled < r.first)
                flush();
            for (size_t i = 0; i < row.size(); ++i) {
                current[i] += row[i] * r.a;
                next[i] += row[i] * r.b;
            }
        }
    }
    while (filled < dh)
        flush();
    return out;
}

// Whether Qt's readers scale a picture of this format well as they read it: those of 32 and more
// bits a pixel. Fewer (palette, grey, 1-bit) are read whole, which is small, and averaged here:
// Qt scales a 1-bit picture by picking pixels, losing its colours.
bool readerScales(QImage::Format format)
{
    return format != QImage::Format_Invalid && QImage::toPixelFormat(format).bitsPerPixel() >= 32;
}

} // namespace

Result<BitmapImage> BitmapImage::load(const QByteArray& bytes, qint64 maxPixels)
{
    return read(bytes, maxPixels, maxPixels);
}

Result<BitmapImage> BitmapImage::loadFitting(const QByteArray& bytes, qint64 fitPixels)
{
    return read(bytes, kMaxPixels, std::min(fitPixels, kMaxPixels));
}

Result<BitmapImage> BitmapImage::read(const QByteArray& bytes, qint64 maxPixels, qint64 fitPixels)
{
    static std::once_flag limit;
    std::call_once(limit, [] { QImageReader::setAllocationLimit(kAllocationLimitMB); });

    if (!png::chunksFit(bytes))
        return fail(QStringLiteral("The picture is damaged and can't be read."));
    QByteArray data = bytes; // shared, not copied: the buffer only reads
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        if (isHeif(bytes))
            return fail(QStringLiteral("HEIC and HEIF pictures can't be read. Convert it to JPEG or PNG first."));
        return fail(QStringLiteral("That file isn't a readable image."));
    }
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * qint64(declared.height()) > maxPixels)
        return fail(QStringLiteral("The picture is too large to open (%1 × %2 pixels; at most %3 million).")
                               .arg(declared.width())
                               .arg(declared.height())
                               .arg(maxPixels / 1'000'000));
    // The reader scales before it turns the picture, so the size set is the stored one.
    if (declared.isValid() && !declared.isEmpty() && qint64(declared.width()) * qint64(declared.height()) > fitPixels
        && readerScales(reader.imageFormat()))
        reader.setScaledSize(fitted(declared, fitPixels));
    BitmapImage result;
    result.image = reader.read();
    if (result.image.isNull())
        return fail(QStringLiteral("The picture can't be read: %1").arg(reader.errorString()));
    if (qint64(result.image.width()) * qint64(result.image.height()) > fitPixels)
        result.image = averagedDown(result.image, fitted(result.image.size(), fitPixels));
    if (result.image.isNull() || qint64(result.image.width()) * qint64(result.image.height()) > fitPixels)
        return fail(QStringLiteral("The picture is too large to open."));
    return result;
}

Result<BitmapImage> BitmapImage::loadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Couldn't read the file: %1").arg(file.errorString()));
    return load(file.readAll());
}

QSize BitmapImage::declaredSize(const QByteArray& bytes, qint64 maxPixels)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return {};
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * qint64(size.height()) > maxPixels)
        return {};
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

std::optional<ReadyPicture> ReadyPicture::make(QByteArray bytes)
{
    QSize size;
    if (const Result<BitmapImage> picture = BitmapImage::load(bytes))
        size = picture->size();
    if (size.isEmpty())
        return std::nullopt;
    QString key = imageContentKey(bytes);
    return ReadyPicture{std::move(bytes), std::move(key), size};
}

} // namespace ql
