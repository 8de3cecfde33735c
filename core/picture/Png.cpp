#include "core/picture/Png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace ql::png {

uint32_t crcUpdate(uint32_t crc, const char* data, int64_t n)
{
    uLong c = crc;
    const auto* p = reinterpret_cast<const Bytef*>(data);
    while (n > 0) {
        const uInt step = n > (int64_t(1) << 30) ? (uInt(1) << 30) : uInt(n);
        c = ::crc32(c, p, step);
        p += step;
        n -= step;
    }
    return uint32_t(c);
}

bool chunksFit(const QByteArray& bytes)
{
    if (!bytes.startsWith(QByteArray::fromRawData(kSignature, sizeof kSignature)))
        return true;
    const qsizetype n = bytes.size();
    qsizetype i = sizeof kSignature;
    while (i + 8 <= n) {
        if (std::memcmp(bytes.constData() + i + 4, "IEND", 4) == 0)
            return true;
        const uint32_t length = getU32(bytes.constData() + i);
        // Length, type, data and CRC.
        if (length > kMaxChunkLength || qint64(length) + 12 > qint64(n - i))
            return false;
        i += 12 + qsizetype(length);
    }
    return true;
}

uint32_t chunkCrc(const char type[4], const QByteArray& data)
{
    uint32_t c = crcUpdate(0, type, 4);
    return crcUpdate(c, data.constData(), data.size());
}

void putU32(QByteArray& out, uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

uint32_t getU32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

QByteArray chunk(const char type[4], const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() + 12);
    putU32(out, uint32_t(data.size()));
    out.append(type, 4);
    out.append(data);
    putU32(out, chunkCrc(type, data));
    return out;
}

namespace {

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Filters one row with the PNG filter whose output has the smallest sum of absolute values (the
// usual heuristic, all five measured in one pass); a row equal to the one above is filtered Up
// at once. The choice depends only on the pixels. `prev` is the row above, all zeros for the
// first row.
void filterRow(const uint8_t* row, const uint8_t* prev, bool first, int length, int bpp, std::vector<uint8_t>& out)
{
    const size_t at = out.size();
    out.resize(at + 1 + size_t(length));
    uint8_t* const dst = out.data() + at + 1;
    if (!first && std::memcmp(row, prev, size_t(length)) == 0) {
        out[at] = 2;
        std::memset(dst, 0, size_t(length));
        return;
    }
    // |v| of a filtered byte read as a signed one: 0…128.
    const auto magnitude = [](int v) { return std::abs(int(int8_t(uint8_t(v)))); };
    long none = 0, sub = 0, up = 0, average = 0, paethSum = 0; // kept in registers
    const auto measure = [&](int x, int a, int b, int c) {
        none += magnitude(x);
        sub += magnitude(x - a);
        up += magnitude(x - b);
        average += magnitude(x - (a + b) / 2);
        paethSum += magnitude(x - paeth(a, b, c));
    };
    const int lead = std::min(bpp, length);
    for (int i = 0; i < lead; ++i)
        measure(row[i], 0, prev[i], 0);
    for (int i = lead; i < length; ++i)
        measure(row[i], row[i - bpp], prev[i], prev[i - bpp]);
    const long sums[5] = {none, sub, up, average, paethSum};
    int type = 0;
    for (int t = 1; t < 5; ++t)
        if (sums[t] < sums[type])
            type = t;
    out[at] = uint8_t(type);
    switch (type) {
    case 0:
        std::memcpy(dst, row, size_t(length));
        break;
    case 1:
        for (int i = 0; i < length; ++i)
            dst[i] = uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:
        for (int i = 0; i < length; ++i)
            dst[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (int i = 0; i < length; ++i)
            dst[i] = uint8_t(row[i] - ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
        break;
    default:
        for (int i = 0; i < lead; ++i)
            dst[i] = uint8_t(row[i] - paeth(0, prev[i], 0));
        for (int i = lead; i < length; ++i)
            dst[i] = uint8_t(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

} // namespace

QByteArray imageChunks(const QImage& source, int level)
{
    QImage image = source.isNull() ? QImage(1, 1, QImage::Format_RGBA8888) : source;
    if (source.isNull())
        image.fill(Qt::transparent);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    bool opaque = true;
    for (int y = 0; y < image.height() && opaque; ++y) {
        const uint8_t* p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (p[4 * x + 3] != 255) {
                opaque = false;
                break;
            }
    }
    if (opaque)
        image = image.convertToFormat(QImage::Format_RGB888);
    const int bpp = opaque ? 3 : 4;
    const int w = image.width(), h = image.height();

    QByteArray ihdr;
    putU32(ihdr, uint32_t(w));
    putU32(ihdr, uint32_t(h));
    const char rest[5] = {8, char(opaque ? 2 : 6), 0, 0, 0}; // depth, colour type, deflate, filters, no interlace
    ihdr.append(rest, 5);

    std::vector<uint8_t> raw;
    raw.reserve(size_t(h) * size_t(w * bpp + 1));
    const std::vector<uint8_t> zeros(size_t(w) * size_t(bpp), 0); // the row above the first
    for (int y = 0; y < h; ++y)
        filterRow(image.constScanLine(y), y > 0 ? image.constScanLine(y - 1) : zeros.data(), y == 0, w * bpp, bpp, raw);

    if (raw.size() > size_t(std::numeric_limits<uInt>::max()))
        return {};
    // Filtered rows pack best, and fastest, with zlib's strategy for filtered data.
    z_stream stream{};
    if (deflateInit2(&stream, std::clamp(level, 1, 9), Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
        return {};
    QByteArray idat(qsizetype(deflateBound(&stream, uLong(raw.size()))), Qt::Uninitialized);
    stream.next_in = raw.data();
    stream.avail_in = uInt(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(idat.data());
    stream.avail_out = uInt(idat.size());
    const int status = deflate(&stream, Z_FINISH);
    idat.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return {};

    return chunk("IHDR", ihdr) + chunk("IDAT", idat);
}

QByteArray file(const QImage& image)
{
    const QByteArray chunks = imageChunks(image);
    if (chunks.isEmpty())
        return {};
    QByteArray out(kSignature, 8);
    const qsizetype ihdr = 12 + 13;
    out += chunks.left(ihdr);
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        QByteArray density;
        putU32(density, uint32_t(image.dotsPerMeterX()));
        putU32(density, uint32_t(image.dotsPerMeterY()));
        density.append('\1'); // per metre
        out += chunk("pHYs", density);
    }
    out += chunks.mid(ihdr);
    out += chunk("IEND", {});
    return out;
}

} // namespace ql::png
