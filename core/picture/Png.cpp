#include "core/picture/Png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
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

// Filters one row with each of the five PNG filters and keeps the one with the smallest sum
// of absolute values (the usual heuristic); the choice depends only on the pixels.
void filterRow(const uint8_t* row, const uint8_t* prev, int length, int bpp, std::vector<uint8_t>& out,
               std::vector<uint8_t> (&scratch)[5])
{
    long best = -1;
    int bestType = 0;
    for (int type = 0; type < 5; ++type) {
        std::vector<uint8_t>& f = scratch[type];
        f.resize(size_t(length));
        long sum = 0;
        for (int i = 0; i < length; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = prev ? prev[i] : 0;
            const int c = (prev && i >= bpp) ? prev[i - bpp] : 0;
            int pred = 0;
            switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = paeth(a, b, c); break;
            default: break;
            }
            const uint8_t v = uint8_t(row[i] - pred);
            f[size_t(i)] = v;
            sum += v < 128 ? v : 256 - v;
        }
        if (best < 0 || sum < best) {
            best = sum;
            bestType = type;
        }
    }
    out.push_back(uint8_t(bestType));
    out.insert(out.end(), scratch[bestType].begin(), scratch[bestType].end());
}

} // namespace

QByteArray imageChunks(const QImage& source)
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
    std::vector<uint8_t> scratch[5];
    for (int y = 0; y < h; ++y)
        filterRow(image.constScanLine(y), y > 0 ? image.constScanLine(y - 1) : nullptr, w * bpp, bpp, raw, scratch);

    uLongf packedSize = compressBound(uLong(raw.size()));
    QByteArray idat(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(idat.data()), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK)
        return {};
    idat.resize(qsizetype(packedSize));

    return chunk("IHDR", ihdr) + chunk("IDAT", idat);
}

} // namespace ql::png
