#include "core/picture/Png.h"

#include "core/Parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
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
    long none = 0, sub = 0, up = 0, average = 0, paethSum = 0;
    const int lead = std::min(bpp, length);
    for (int i = 0; i < lead; ++i) {
        const int x = row[i], b = prev[i];
        none += magnitude(x);
        sub += magnitude(x);
        up += magnitude(x - b);
        average += magnitude(x - b / 2);
        paethSum += magnitude(x - paeth(0, b, 0));
    }
    // The rest in blocks whose sums fit in 32 bits, written without branches so that the
    // compiler measures many bytes at once.
    for (int from = lead; from < length;) {
        const int to = std::min(length, from + (1 << 16));
        int n0 = 0, n1 = 0, n2 = 0, n3 = 0, n4 = 0;
        for (int i = from; i < to; ++i) {
            const int x = row[i], a = row[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predicted = ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
            n0 += magnitude(x);
            n1 += magnitude(x - a);
            n2 += magnitude(x - b);
            n3 += magnitude(x - ((a + b) >> 1));
            n4 += magnitude(x - predicted);
        }
        none += n0;
        sub += n1;
        up += n2;
        average += n3;
        paethSum += n4;
        from = to;
    }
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
        std::memcpy(dst, row, size_t(lead));
        for (int i = lead; i < length; ++i)
            dst[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case 2:
        for (int i = 0; i < length; ++i)
            dst[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (int i = 0; i < lead; ++i)
            dst[i] = uint8_t(row[i] - prev[i] / 2);
        for (int i = lead; i < length; ++i)
            dst[i] = uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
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

namespace {

// Whether every pixel is opaque, read from the image as it is where its format allows.
bool isOpaque(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return true;
    const int w = image.width(), h = image.height();
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        for (int y = 0; y < h; ++y) {
            const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (qAlpha(p[x]) != 255)
                    return false;
        }
        return true;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = image.constScanLine(y);
            for (int x = 0; x < w; ++x)
                if (p[4 * x + 3] != 255)
                    return false;
        }
        return true;
    default:
        return isOpaque(image.convertToFormat(QImage::Format_RGBA8888));
    }
}

// Rows of the picture filtered and packed as one piece: a fixed number of them whatever the
// number of threads, so the same picture always gives the same bytes.
constexpr size_t kPieceBytes = 128 * 1024;
// What deflate looks back over: each piece is primed with the end of the one before.
constexpr size_t kWindow = 32 * 1024;

} // namespace

QByteArray imageChunks(const QImage& source, int level)
{
    QImage image = source;
    if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
    }
    const bool opaque = isOpaque(image);
    const QImage::Format format = opaque ? QImage::Format_RGB888 : QImage::Format_RGBA8888;
    const int bpp = opaque ? 3 : 4;
    const int w = image.width(), h = image.height();
    const size_t rowBytes = size_t(w) * size_t(bpp);
    const size_t line = rowBytes + 1; // the filter type, then the row

    QByteArray ihdr;
    putU32(ihdr, uint32_t(w));
    putU32(ihdr, uint32_t(h));
    const char rest[5] = {8, char(opaque ? 2 : 6), 0, 0, 0}; // depth, colour type, deflate, filters, no interlace
    ihdr.append(rest, 5);

    const size_t total = size_t(h) * line;
    if (total > size_t(std::numeric_limits<uInt>::max()) || rowBytes > size_t(std::numeric_limits<int>::max()))
        return {};
    const int rowsPerPiece = int(std::clamp<size_t>(kPieceBytes / line, 1, size_t(h)));
    const int pieces = (h + rowsPerPiece - 1) / rowsPerPiece;

    // Each piece filtered and packed on its own thread. It is primed with the 32 KB of filtered
    // rows before it, which it filters again itself, so the whole picture is never held filtered;
    // all but the last end on a byte boundary (a sync flush), so the pieces join into one stream.
    const int primeRows = int((kWindow + line - 1) / line);
    std::vector<QByteArray> packed(static_cast<size_t>(pieces));
    std::vector<uLong> sums(static_cast<size_t>(pieces));
    std::atomic<bool> failed{false};
    parallelFor(pieces, [&](int piece) {
        const int top = piece * rowsPerPiece, rows = std::min(rowsPerPiece, h - top);
        const int first = std::max(0, top - primeRows); // the first row filtered
        const int from = std::max(0, first - 1);         // and the row above it
        // The rows read in place, unless their colours live in a table that a view would lack.
        const QImage rowsOf = image.colorCount() > 0
            ? image.copy(0, from, w, top + rows - from)
            : QImage(image.constScanLine(from), w, top + rows - from, image.bytesPerLine(), image.format());
        const QImage part = rowsOf.convertToFormat(format);
        const std::vector<uint8_t> zeros(first == 0 ? rowBytes : 0, 0); // the row above the first
        std::vector<uint8_t> raw;
        raw.reserve(size_t(top + rows - first) * line);
        for (int y = first; y < top + rows; ++y) {
            const uint8_t* prev = y == 0 ? zeros.data() : part.constScanLine(y - 1 - from);
            filterRow(part.constScanLine(y - from), prev, y == 0, int(rowBytes), bpp, raw);
        }
        const size_t begin = size_t(top - first) * line, length = size_t(rows) * line;
        // Filtered rows pack best, and fastest, with zlib's strategy for filtered data.
        z_stream stream{};
        if (deflateInit2(&stream, std::clamp(level, 1, 9), Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
            failed = true;
            return;
        }
        const size_t primed = std::min(begin, kWindow);
        if (primed > 0 && deflateSetDictionary(&stream, raw.data() + begin - primed, uInt(primed)) != Z_OK) {
            deflateEnd(&stream);
            failed = true;
            return;
        }
        QByteArray& out = packed[size_t(piece)];
        out.resize(qsizetype(deflateBound(&stream, uLong(length)) + 16));
        stream.next_in = raw.data() + begin;
        stream.avail_in = uInt(length);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        const bool last = piece == pieces - 1;
        const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.resize(qsizetype(stream.total_out)); // joined at once: its room is not handed back
        deflateEnd(&stream);
        if (status != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
            failed = true;
        sums[size_t(piece)] = adler32(adler32(0, nullptr, 0), raw.data() + begin, uInt(length));
    });
    if (failed)
        return {};

    // The IDAT chunk written in place after the IHDR chunk: the zlib stream (its header, the
    // pieces, and the checksum of all the filtered rows) is never copied into a chunk of its own.
    qsizetype size = 6;
    for (const QByteArray& p : packed)
        size += p.size();
    QByteArray out = chunk("IHDR", ihdr);
    const qsizetype at = out.size();
    out.reserve(at + 12 + size);
    putU32(out, uint32_t(size));
    out.append("IDAT", 4);
    // Deflate with a 32 KB window; the second byte names the level's class, with its check bits.
    const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const int flags = levelClass << 6;
    out.append('\x78').append(char(flags + (31 - (0x78 * 256 + flags) % 31)));
    uLong sum = adler32(0, nullptr, 0);
    for (int piece = 0; piece < pieces; ++piece) {
        out.append(packed[size_t(piece)]);
        packed[size_t(piece)] = QByteArray();
        const size_t begin = size_t(piece) * size_t(rowsPerPiece) * line;
        const size_t end = std::min(total, begin + size_t(rowsPerPiece) * line);
        sum = adler32_combine(sum, sums[size_t(piece)], z_off_t(end - begin));
    }
    putU32(out, uint32_t(sum));
    putU32(out, crcUpdate(0, out.constData() + at + 4, size + 4));
    return out;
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
