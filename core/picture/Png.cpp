#include "core/picture/Png.h"

#include "core/Parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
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

namespace {

// Rows of a picture in the PNG's format, converted a few at a time as they are read in order,
// so that a piece never holds all of its rows converted at once. The row above the current one
// stays readable.
class ConvertedRows {
public:
    ConvertedRows(const QImage& image, QImage::Format format, int rowBytes)
        : image_(image), format_(format), rowBytes_(size_t(rowBytes)),
          batch_(std::max(1, int(kBatchBytes / std::max<size_t>(1, rowBytes_))))
    {
    }

    // Row `y`; `y` never goes back, and the row before the last one asked for stays valid.
    const uint8_t* row(int y)
    {
        if (y < top_ || y >= top_ + rows_.height()) {
            if (y == top_ + rows_.height() && !rows_.isNull()) {
                const uint8_t* last = rows_.constScanLine(rows_.height() - 1);
                above_.assign(last, last + rowBytes_);
            } else {
                above_.clear();
            }
            top_ = y;
            const int n = std::min(batch_, image_.height() - y);
            // The rows read in place, unless their colours live in a table that a view would lack.
            const QImage rows = image_.colorCount() > 0
                ? image_.copy(0, y, image_.width(), n)
                : QImage(image_.constScanLine(y), image_.width(), n, image_.bytesPerLine(), image_.format());
            rows_ = rows.convertToFormat(format_);
        }
        return rows_.constScanLine(y - top_);
    }
    // The row above `y`, which was read last or is `y`'s neighbour in the same batch.
    const uint8_t* above(int y) const
    {
        return y > top_ ? rows_.constScanLine(y - 1 - top_) : above_.data();
    }

private:
    static constexpr size_t kBatchBytes = 32 * 1024;
    const QImage& image_;
    QImage::Format format_;
    size_t rowBytes_;
    int batch_;
    int top_ = 0;
    QImage rows_;
    std::vector<uint8_t> above_; // the last row of the batch before
};

// What deflate writes for `input`, appended to `out` (grown as needed); false on an error.
bool deflateInto(z_stream& stream, const uint8_t* input, size_t length, int flush, QByteArray& out)
{
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = uInt(length);
    while (true) {
        if (qsizetype(stream.total_out) == out.size())
            out.resize(std::max<qsizetype>(4096, out.size() * 2));
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = uInt(out.size() - qsizetype(stream.total_out));
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_END)
            return stream.avail_in == 0;
        if (status != Z_OK && status != Z_BUF_ERROR)
            return false;
        // Done when all input is taken and, for a flush, deflate left room unused.
        if (stream.avail_in == 0 && (flush == Z_NO_FLUSH || stream.avail_out > 0))
            return flush != Z_FINISH;
    }
}

// The picture filtered and packed: its IHDR data and the pieces of the deflate stream (joined
// with a zlib header and the checksum of all filtered rows, they make the IDAT data).
struct Packed {
    QByteArray ihdr;
    std::vector<QByteArray> pieces;
    std::vector<uLong> crcs; // CRC-32 of each piece
    uLong sum = 0;     // Adler-32 of all the filtered rows
    int levelClass = 0;
    qsizetype idatSize() const
    {
        qsizetype size = 2 + 4;
        for (const QByteArray& p : pieces)
            size += p.size();
        return size;
    }
};

} // namespace

struct KeptPieces::State {
    int width = 0, height = 0;
    QImage::Format format = QImage::Format_Invalid;
    int level = 0;
    bool runsOnly = false;
    bool opaque = false;
    size_t rowBytes = 0;           // bytes of a row of the picture as given
    std::unique_ptr<uchar[]> rows; // the picture's rows as given, `rowBytes` each
    std::vector<QByteArray> pieces;
    std::vector<uLong> sums;   // Adler-32 of each piece's filtered rows
};

KeptPieces::KeptPieces() = default;
KeptPieces::~KeptPieces() = default;

namespace {

std::optional<Packed> pack(const QImage& source, int level, bool runsOnly, KeptPieces* kept)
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

    Packed out;
    putU32(out.ihdr, uint32_t(w));
    putU32(out.ihdr, uint32_t(h));
    const char rest[5] = {8, char(opaque ? 2 : 6), 0, 0, 0}; // depth, colour type, deflate, filters, no interlace
    out.ihdr.append(rest, 5);

    const size_t total = size_t(h) * line;
    if (total > size_t(std::numeric_limits<uInt>::max()) || rowBytes > size_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    const int rowsPerPiece = int(std::clamp<size_t>(kPieceBytes / line, 1, size_t(h)));
    const int pieces = (h + rowsPerPiece - 1) / rowsPerPiece;

    // Each piece filtered and packed on its own thread, a row at a time. It is primed with the
    // 32 KB of filtered rows before it, which it filters again itself, so the whole picture is
    // never held filtered; all but the last end on a byte boundary (a sync flush), so the pieces
    // join into one stream. Runs look back one byte only: the row before is primer enough.
    const int primeRows = runsOnly ? 1 : int((kWindow + line - 1) / line);
    out.pieces.resize(size_t(pieces));
    out.crcs.resize(size_t(pieces));
    std::vector<uLong> sums(static_cast<size_t>(pieces));
    // The chunk's checksum over each piece, on the piece's thread.
    auto checked = [&](int piece) {
        const QByteArray& packed = out.pieces[size_t(piece)];
        out.crcs[size_t(piece)] = crcUpdate(0, packed.constData(), packed.size());
    };

    // The rows that are as the kept picture's were: a piece that reads only those is taken as it
    // was packed. Pictures whose colours live in a table are packed whole.
    const size_t givenRowBytes = (size_t(w) * size_t(image.depth()) + 7) / 8;
    KeptPieces::State* before = kept ? kept->state.get() : nullptr;
    if (before
        && (before->width != w || before->height != h || before->format != image.format() || before->level != level
            || before->runsOnly != runsOnly || before->opaque != opaque || before->rowBytes != givenRowBytes
            || int(before->pieces.size()) != pieces))
        before = nullptr;
    const bool keeps = kept && image.colorCount() == 0;
    std::vector<char> sameRow(before && keeps ? size_t(h) : 0, 0);
    if (!sameRow.empty())
        parallelFor(pieces, [&](int piece) {
            for (int y = piece * rowsPerPiece, end = std::min(h, y + rowsPerPiece); y < end; ++y)
                sameRow[size_t(y)] = std::memcmp(image.constScanLine(y), before->rows.get() + size_t(y) * givenRowBytes, givenRowBytes) == 0;
        });
    // Where this picture's rows are kept for the next packing: each piece keeps the rows that
    // changed of its own once packed, so the picture is copied on all cores (memory of a first
    // packing is touched there for the first time, at a cost per page).
    std::unique_ptr<KeptPieces::State> fresh;
    KeptPieces::State* into = keeps ? before : nullptr;
    if (keeps && !before) {
        fresh = std::make_unique<KeptPieces::State>();
        fresh->width = w;
        fresh->height = h;
        fresh->format = image.format();
        fresh->level = level;
        fresh->runsOnly = runsOnly;
        fresh->opaque = opaque;
        fresh->rowBytes = givenRowBytes;
        fresh->rows = std::make_unique_for_overwrite<uchar[]>(size_t(h) * givenRowBytes);
        into = fresh.get();
    }

    std::atomic<bool> failed{false};
    parallelFor(pieces, [&](int piece) {
        const int top = piece * rowsPerPiece, rows = std::min(rowsPerPiece, h - top);
        const int first = std::max(0, top - primeRows); // the first row filtered
        if (into)
            for (int y = top; y < top + rows; ++y)
                if (sameRow.empty() || !sameRow[size_t(y)])
                    std::memcpy(into->rows.get() + size_t(y) * givenRowBytes, image.constScanLine(y), givenRowBytes);
        if (!sameRow.empty() && std::all_of(sameRow.begin() + first, sameRow.begin() + top + rows, [](char same) { return same != 0; })) {
            out.pieces[size_t(piece)] = before->pieces[size_t(piece)];
            sums[size_t(piece)] = before->sums[size_t(piece)];
            checked(piece);
            return;
        }
        ConvertedRows converted(image, format, int(rowBytes));
        const std::vector<uint8_t> zeros(first == 0 ? rowBytes : 0, 0); // the row above the first
        if (first > 0)
            converted.row(first - 1);
        std::vector<uint8_t> filtered;
        filtered.reserve(size_t(top - first) * line + line);
        auto filter = [&](int y) {
            const uint8_t* row = converted.row(y);
            filterRow(row, y == 0 ? zeros.data() : converted.above(y), y == 0, int(rowBytes), bpp, filtered);
        };
        for (int y = first; y < top; ++y)
            filter(y);
        // Filtered rows pack best, and fastest, with zlib's strategy for filtered data.
        z_stream stream{};
        if (deflateInit2(&stream, std::clamp(level, 1, 9), Z_DEFLATED, -15, 8, runsOnly ? Z_RLE : Z_FILTERED) != Z_OK) {
            failed = true;
            return;
        }
        const size_t primed = std::min(filtered.size(), kWindow);
        bool ok = primed == 0
            || deflateSetDictionary(&stream, filtered.data() + filtered.size() - primed, uInt(primed)) == Z_OK;
        QByteArray& packed = out.pieces[size_t(piece)];
        uLong sum = adler32(0, nullptr, 0);
        for (int y = top; ok && y < top + rows; ++y) {
            filtered.clear();
            filter(y);
            sum = adler32(sum, filtered.data(), uInt(filtered.size()));
            ok = deflateInto(stream, filtered.data(), filtered.size(), Z_NO_FLUSH, packed);
        }
        const bool last = piece == pieces - 1;
        ok = ok && deflateInto(stream, nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH, packed);
        packed.resize(qsizetype(stream.total_out));
        packed.squeeze(); // in place: the room grown for it is let go of
        deflateEnd(&stream);
        if (!ok)
            failed = true;
        sums[size_t(piece)] = sum;
        checked(piece);
    });
    if (failed) {
        // The rows kept may be this picture's and the pieces the last one's.
        if (kept)
            kept->state.reset();
        return std::nullopt;
    }

    if (keeps) {
        // Kept for the next packing: the rows (kept above) and every piece.
        into->pieces = out.pieces;
        into->sums = sums;
        if (fresh)
            kept->state = std::move(fresh);
    } else if (kept) {
        kept->state.reset();
    }

    out.sum = adler32(0, nullptr, 0);
    for (int piece = 0; piece < pieces; ++piece) {
        const size_t begin = size_t(piece) * size_t(rowsPerPiece) * line;
        const size_t end = std::min(total, begin + size_t(rowsPerPiece) * line);
        out.sum = adler32_combine(out.sum, sums[size_t(piece)], z_off_t(end - begin));
    }
    // Deflate with a 32 KB window; the header's second byte names the level's class (the
    // fastest for runs, as zlib names it).
    out.levelClass = runsOnly || level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    return out;
}

void putChunk(QByteArray& out, const char type[4], const QByteArray& data)
{
    putU32(out, uint32_t(data.size()));
    out.append(type, 4);
    out.append(data);
    putU32(out, chunkCrc(type, data));
}

// The IDAT chunk in pieces: its head, the packed pieces as they are, and its tail (the checksum
// of all the filtered rows and the chunk's CRC, found from the pieces' own).
std::vector<QByteArray> idatPieces(Packed& packed)
{
    std::vector<QByteArray> out;
    out.reserve(packed.pieces.size() + 2);
    QByteArray& head = out.emplace_back();
    putU32(head, uint32_t(packed.idatSize()));
    head.append("IDAT", 4);
    const int flags = packed.levelClass << 6;
    head.append('\x78').append(char(flags + (31 - (0x78 * 256 + flags) % 31)));
    uLong crc = crcUpdate(0, head.constData() + 4, head.size() - 4);
    for (size_t i = 0; i < packed.pieces.size(); ++i) {
        crc = crc32_combine(crc, packed.crcs[i], z_off_t(packed.pieces[i].size()));
        out.push_back(std::move(packed.pieces[i]));
    }
    QByteArray& tail = out.emplace_back();
    putU32(tail, uint32_t(packed.sum));
    crc = crcUpdate(uint32_t(crc), tail.constData(), tail.size());
    putU32(tail, uint32_t(crc));
    return out;
}

QByteArray joined(const std::vector<QByteArray>& pieces)
{
    qsizetype size = 0;
    for (const QByteArray& piece : pieces)
        size += piece.size();
    QByteArray out;
    out.reserve(size);
    for (const QByteArray& piece : pieces)
        out.append(piece);
    return out;
}

} // namespace

std::vector<QByteArray> imageChunkPieces(const QImage& source, int level, bool runsOnly, KeptPieces* kept)
{
    std::optional<Packed> packed = pack(source, level, runsOnly, kept);
    if (!packed)
        return {};
    QByteArray ihdr;
    putChunk(ihdr, "IHDR", packed->ihdr);
    std::vector<QByteArray> out = idatPieces(*packed);
    out.insert(out.begin(), std::move(ihdr));
    return out;
}

QByteArray imageChunks(const QImage& source, int level, bool runsOnly, KeptPieces* kept)
{
    return joined(imageChunkPieces(source, level, runsOnly, kept));
}

QByteArray file(const QImage& image)
{
    std::optional<Packed> packed = pack(image, 5, false, nullptr);
    if (!packed)
        return {};
    QByteArray density;
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        putU32(density, uint32_t(image.dotsPerMeterX()));
        putU32(density, uint32_t(image.dotsPerMeterY()));
        density.append('\1'); // per metre
    }
    QByteArray head(kSignature, 8);
    putChunk(head, "IHDR", packed->ihdr);
    if (!density.isEmpty())
        putChunk(head, "pHYs", density);
    std::vector<QByteArray> pieces = idatPieces(*packed);
    pieces.insert(pieces.begin(), std::move(head));
    putChunk(pieces.emplace_back(), "IEND", {});
    return joined(pieces);
}

} // namespace ql::png
