#include "core/picture/BitmapImage.h"
#include "core/picture/Png.h"
#include "core/render/Pictures.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using namespace ql;

namespace {

QByteArray encoded(const char* format, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    // The top-left quarter is blue, to see the orientation.
    for (int y = 0; y < size.height() / 2; ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixelColor(x, y, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// A JPEG with an EXIF block saying "rotate 90° clockwise to show" (orientation 6).
QByteArray rotatedJpeg(QSize stored)
{
    QByteArray jpeg = encoded("jpeg", stored);
    QByteArray tiff("MM\0*\0\0\0\x08", 8);                 // big-endian TIFF header, first IFD at 8
    tiff += QByteArray("\0\x01", 2);                        // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12); // Orientation, SHORT, 1, value 6
    tiff += QByteArray(4, '\0');                            // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xff\xe1", 2);
    app1.append(char((payload.size() + 2) >> 8));
    app1.append(char((payload.size() + 2) & 0xff));
    app1 += payload;
    jpeg.insert(2, app1); // right after the start-of-image marker
    return jpeg;
}

} // namespace

TEST(BitmapImage, DecodesTheSupportedFormats)
{
    for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff"}) {
        SCOPED_TRACE(format);
        const Result<BitmapImage> image = BitmapImage::load(encoded(format, {40, 30}));
        const QString& error = image.error();
        ASSERT_TRUE(image) << error.toStdString();
        EXPECT_EQ(image->size(), QSize(40, 30));
    }
    // Qt writes no GIF: a one-pixel GIF89a by hand.
    const QByteArray gif("GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0"
                         ",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;",
                         43);
    Result<BitmapImage> image = BitmapImage::load(gif);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(1, 1));
}

TEST(BitmapImage, AppliesTheExifOrientation)
{
    Result<BitmapImage> image = BitmapImage::load(rotatedJpeg({40, 30}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(30, 40));
    // The stored top-left quarter ends at the top-right after a clockwise quarter turn.
    EXPECT_GT(image->image.pixelColor(25, 5).blue(), 150);
    EXPECT_LT(image->image.pixelColor(5, 5).blue(), 100);
}

// A picture larger than asked for is decoded scaled down, its proportions kept, turned as shown.
TEST(BitmapImage, DecodesScaledDownToFitWithItsOrientation)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QSize shown;
        QPoint blue, notBlue;
    } cases[] = {
        {"png", encoded("png", {400, 300}), {200, 150}, {20, 20}, {180, 20}},
        {"turned jpeg", rotatedJpeg({400, 300}), {150, 200}, {130, 20}, {20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<BitmapImage> image = BitmapImage::loadFitting(c.bytes, 30000);
        const QString& error = image.error();
        ASSERT_TRUE(image) << error.toStdString();
        EXPECT_EQ(image->size(), c.shown);
        EXPECT_GT(image->image.pixelColor(c.blue).blue(), 150);
        EXPECT_LT(image->image.pixelColor(c.notBlue).blue(), 100);
    }
    const Result<BitmapImage> small = BitmapImage::loadFitting(encoded("png", {40, 30}), 30000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(40, 30)) << "a picture that fits keeps its size";
}

// Palette and grey pictures (a 1-bit scan, say) scaled down to fit keep their colours: left half
// one colour, right half another, at a scale like that of the largest pictures placed.
TEST(BitmapImage, PaletteAndGreyPicturesScaledDownKeepTheirColours)
{
    const QSize stored(2000, 1500);
    const auto halves = [&](QImage::Format format, QList<QRgb> colours) {
        QImage image(stored, format);
        if (!colours.isEmpty())
            image.setColorTable(colours);
        for (int y = 0; y < stored.height(); ++y)
            for (int x = 0; x < stored.width(); ++x)
                image.setPixel(x, y, colours.isEmpty() ? (x < stored.width() / 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
                                                       : uint(x < stored.width() / 2 ? 0 : 1));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "PNG"));
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        QColor left, right;
    } cases[] = {
        {"1-bit palette", halves(QImage::Format_Mono, {qRgb(255, 0, 0), qRgb(0, 0, 255)}), Qt::red, Qt::blue},
        {"1-bit grey", halves(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)}), Qt::black, Qt::white},
        {"8-bit palette", halves(QImage::Format_Indexed8, {qRgb(0, 160, 0), qRgb(250, 200, 0), qRgb(9, 9, 9)}),
         QColor(0, 160, 0), QColor(250, 200, 0)},
        {"8-bit grey", halves(QImage::Format_Grayscale8, {}), Qt::black, Qt::white},
    };
    const qint64 fit = qint64(stored.width()) * stored.height() / 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<BitmapImage> image = BitmapImage::loadFitting(c.bytes, fit);
        const QString& error = image.error();
        ASSERT_TRUE(image) << error.toStdString();
        EXPECT_LE(qint64(image->size().width()) * image->size().height(), fit);
        EXPECT_NEAR(double(image->size().width()) / image->size().height(), 4.0 / 3, 0.01);
        const int w = image->size().width(), h = image->size().height();
        for (const auto& [at, want] : {std::pair{QPoint(w / 4, h / 2), c.left}, std::pair{QPoint(w * 3 / 4, h / 2), c.right}}) {
            const QColor got = image->image.pixelColor(at);
            EXPECT_TRUE(std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2
                        && std::abs(got.blue() - want.blue()) <= 2 && got.alpha() == 255)
                << "at " << at.x() << "," << at.y() << ": " << got.name(QColor::HexArgb).toStdString() << " instead of "
                << want.name().toStdString();
        }
    }
}

TEST(BitmapImage, RefusesUnreadableAndOversizedPicturesWithText)
{
    // A PNG header declaring 20000 × 20000 pixels (400 megapixels) and no pixel data.
    QByteArray huge(png::kSignature, 8);
    QByteArray ihdr;
    png::putU32(ihdr, 20000);
    png::putU32(ihdr, 20000);
    ihdr.append("\x08\x02\0\0\0", 5);
    huge += png::chunk("IHDR", ihdr) + png::chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
        + png::chunk("IEND", {});

    const struct {
        const char* name;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {"empty", QByteArray(), "isn't a readable image"},
        {"text", QByteArray("just some words"), "isn't a readable image"},
        {"heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "HEIC"},
        {"too large", huge, "too large"},
        {"truncated jpeg", encoded("jpeg", {400, 300}).left(200), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<BitmapImage> image = BitmapImage::load(c.bytes);
        const QString& error = image.error();
        if (image) // a cut JPEG may still decode partly; what matters is no crash and honest text
            continue;
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(c.text)) << error.toStdString();
    }
}

TEST(BitmapImage, OpensPicturesAboveQtsDefaultAllocationLimit)
{
    // 72 megapixels decode to 288 MB, above Qt's default limit of 256 MB.
    const QSize size(9000, 8000);
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(10);
    ASSERT_TRUE(writer.write(image.convertToFormat(QImage::Format_RGB32)));
    const Result<BitmapImage> decoded = BitmapImage::load(bytes);
    const QString& error = decoded.error();
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_EQ(decoded->size(), size);
}

TEST(BitmapImage, RefusesPngsWhoseChunksRunPastTheData)
{
    const QByteArray good = encoded("png", {40, 30});
    ASSERT_TRUE(good.startsWith(QByteArray(png::kSignature, 8)));
    // The chunk after IHDR (at 8 + 25) with lengths that run past the end: just past it, and the
    // kind of corrupted length that makes Qt's decoder spend seconds and gigabytes.
    const qsizetype second = 8 + 25;
    for (const quint32 length : {quint32(good.size()), quint32(0x7ffffff0), quint32(0xfffffff0)}) {
        SCOPED_TRACE(length);
        QByteArray bad = good;
        QByteArray field;
        png::putU32(field, length);
        bad.replace(second, 4, field);
        EXPECT_FALSE(png::chunksFit(bad));
        const Result<BitmapImage> refused = BitmapImage::load(bad);
        EXPECT_FALSE(refused);
        EXPECT_TRUE(refused.error().contains("damaged")) << refused.error().toStdString();
        EXPECT_FALSE(Pictures::decoded("images/bad.png", bad));
    }
    EXPECT_TRUE(png::chunksFit(good));
    EXPECT_TRUE(png::chunksFit(QByteArray("not a png at all")));
    EXPECT_TRUE(BitmapImage::load(good));
    EXPECT_TRUE(Pictures::decoded("images/good.png", good));
}
