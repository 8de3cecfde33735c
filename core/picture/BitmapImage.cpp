#include "core/picture/BitmapImage.h"

#include "core/ImageKey.h"
#include "core/picture/Png.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <mutex>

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
    if (declared.isValid() && !declared.isEmpty() && qint64(declared.width()) * qint64(declared.height()) > fitPixels)
        reader.setScaledSize(fitted(declared, fitPixels));
    BitmapImage result;
    result.image = reader.read();
    if (result.image.isNull())
        return fail(QStringLiteral("The picture can't be read: %1").arg(reader.errorString()));
    if (qint64(result.image.width()) * qint64(result.image.height()) > fitPixels)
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
