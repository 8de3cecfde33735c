#include "core/file/QuillaneFile.h"

#include "core/ImageKey.h"
#include "core/Numbers.h"
#include "core/file/LayerCodec.h"
#include "core/picture/Png.h"
#include "core/file/Wire.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <zstd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <mutex>
#include <utility>

namespace ql {

QImage coverPicture(const Page& page, const DocumentSource::Images& images, int maxSide,
                    const QuillaneFile::CoverRenderer& renderer); // CoverPicture.cpp

namespace {

using wire::Reader;
using wire::WireType;
using wire::Writer;

constexpr char kIndexType[4] = {'q', 'l', 'I', 'x'};
constexpr char kPageType[4] = {'q', 'l', 'P', 'g'};
constexpr char kImageType[4] = {'q', 'l', 'I', 'm'};
constexpr char kEndType[4] = {'I', 'E', 'N', 'D'};

// The oldest reader that understands what this version writes. Raise it (and the format
// version) only for a change old readers would misread; new fields alone need neither, as
// readers skip fields they do not know.
constexpr int kMinReaderVersion = 1;

// Caps on what a file may make the reader allocate.
constexpr qint64 kMaxIndexChunk = 64ll << 20;
constexpr qint64 kMaxIndexRaw = 256ll << 20;
constexpr qint64 kMaxPageRaw = 512ll << 20;
constexpr int kMaxChunkWalk = 1'000'000;
// Zstd's fastest regular level: on layer records it packs smaller than level 3 (by 1–15% on
// pages of thousands of shapes) in less than half the time.
constexpr int kZstdLevel = 1;

enum Codec : uint8_t { stored = 0, zstd = 1 };

enum IndexField : uint32_t { ixCover = 1, ixPage, ixImage, ixDataLength };
enum PageEntryField : uint32_t { peName = 1, peLayerCount, peOffset, peLength };
enum ImageEntryField : uint32_t { ieKey = 1, ieOffset, ieLength };

QString notADocument() { return QStringLiteral("This file isn't a Quillane document."); }
QString newerDocument()
{
    return QStringLiteral("This document was saved by a newer version of Quillane. Update Quillane to open it.");
}
QString damaged(const QString& detail) { return QStringLiteral("This document is damaged: %1.").arg(detail); }
QString tooLarge(const MemoryBudget& budget)
{
    return QStringLiteral("This document is too large to open: %1.").arg(budget.reason());
}

// What one listed page costs while the file is open: its entry here, its slot in the open
// document, and the growth of both lists (measured, rounded up).
constexpr qint64 kListedPageBytes = 320;

// Packing contexts kept between packs: a context's window and tables are memory that each
// save would otherwise take fresh, and fault in page by page. One is kept; packs at the same
// time (a save beside a recovery snapshot) make more and free them when done.
class PackingContexts {
public:
    ~PackingContexts() { ZSTD_freeCCtx(kept_); }
    struct GiveBack {
        void operator()(ZSTD_CCtx* context) const { contexts().giveBack(context); }
    };
    using Context = std::unique_ptr<ZSTD_CCtx, GiveBack>;

    // A context as new (no parameters set), or none when zstd can't make one.
    static Context take()
    {
        PackingContexts& all = contexts();
        {
            std::lock_guard lock(all.mutex_);
            if (ZSTD_CCtx* kept = std::exchange(all.kept_, nullptr)) {
                ZSTD_CCtx_reset(kept, ZSTD_reset_session_and_parameters);
                return Context(kept);
            }
        }
        return Context(ZSTD_createCCtx());
    }

private:
    static PackingContexts& contexts()
    {
        static PackingContexts all;
        return all;
    }
    void giveBack(ZSTD_CCtx* context)
    {
        {
            std::lock_guard lock(mutex_);
            if (!kept_) {
                kept_ = context;
                return;
            }
        }
        ZSTD_freeCCtx(context);
    }
    std::mutex mutex_;
    ZSTD_CCtx* kept_ = nullptr;
};

void pack(Writer& w, const QByteArray& raw)
{
    if (raw.size() >= 64) {
        // Packed straight into the writer, with room for the worst case: room never written
        // costs no memory, and what is left over is handed back at once.
        QByteArray& out = w.bytes();
        const qsizetype start = out.size();
        w.bytes().append(char(zstd));
        w.varuint(uint64_t(raw.size()));
        const qsizetype at = out.size();
        const size_t bound = ZSTD_compressBound(size_t(raw.size()));
        out.resize(at + qsizetype(bound));
        const PackingContexts::Context context = PackingContexts::take();
        const size_t n = context
            ? ZSTD_compressCCtx(context.get(), out.data() + at, bound, raw.constData(), size_t(raw.size()), kZstdLevel)
            : ZSTD_compress(out.data() + at, bound, raw.constData(), size_t(raw.size()), kZstdLevel);
        if (!ZSTD_isError(n) && qsizetype(n) < raw.size()) {
            out.resize(at + qsizetype(n));
            out.squeeze();
            return;
        }
        out.resize(start);
    }
    w.bytes().append(char(stored));
    w.varuint(uint64_t(raw.size()));
    w.raw(raw);
}

using Pieces = std::function<void(const QByteArray& piece)>;

// `pack` of `size` bytes that `make` hands to its argument a piece at a time, in order, so that
// they are never held joined. The same bytes as `pack`; false when the packed bytes would not be
// smaller, or when packing fails (then nothing was added).
Result<bool> packPieces(Writer& w, qint64 size, const std::function<Result<void>(const Pieces&)>& make)
{
    if (size < 64)
        return false;
    const PackingContexts::Context context = PackingContexts::take();
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kZstdLevel))
        || ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), uint64_t(size))))
        return false;
    QByteArray& out = w.bytes();
    const qsizetype start = out.size();
    out.append(char(zstd));
    w.varuint(uint64_t(size));
    const qsizetype data = out.size();
    bool failed = false;
    auto feed = [&](const char* bytes, size_t n, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{bytes, n, 0};
        while (!failed) {
            const qsizetype at = out.size();
            const size_t room = ZSTD_CStreamOutSize();
            out.resize(at + qsizetype(room));
            ZSTD_outBuffer o{out.data() + at, room, 0};
            const size_t left = ZSTD_compressStream2(context.get(), &o, &in, mode);
            out.resize(at + qsizetype(o.pos));
            if (ZSTD_isError(left))
                failed = true;
            else if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
                return;
        }
    };
    const Result<void> packed = make([&](const QByteArray& piece) { feed(piece.constData(), size_t(piece.size()), ZSTD_e_continue); });
    feed(nullptr, 0, ZSTD_e_end);
    if (!packed || failed || out.size() - data >= size) {
        out.resize(start);
        return false;
    }
    out.squeeze();
    return true;
}

// `pack` of the page's encoding, made a piece at a time twice (once to measure it, once to pack
// it), so that the unpacked page is never held whole.
Result<bool> packPageInPieces(Writer& w, const Page& page)
{
    qint64 size = 0;
    if (Result<void> measured = layercodec::encodePageInPieces(page, [&](const QByteArray& piece) { size += piece.size(); });
        !measured)
        return Failure{measured.error()};
    return packPieces(w, size, [&](const Pieces& take) { return layercodec::encodePageInPieces(page, take); });
}

// `pack` of the page's encoding, made in parts on all cores and packed part by part: the parts
// are never joined (unless they are to be stored as they are). With `kept`, the records kept of
// its top-level layers are taken where they are the same layers.
Result<void> packPageInParts(Writer& w, const Page& page, layercodec::KeptRecords* kept)
{
    const Result<std::vector<QByteArray>> parts = kept ? layercodec::encodePageKeeping(page, *kept) : layercodec::encodePageInParts(page);
    if (!parts)
        return Failure{parts.error()};
    qint64 size = 0;
    for (const QByteArray& part : *parts)
        size += part.size();
    const Result<bool> packed = packPieces(w, size, [&](const Pieces& take) {
        for (const QByteArray& part : *parts)
            take(part);
        return Result<void>{};
    });
    if (packed && *packed)
        return {};
    // Too small to pack, or not made smaller by it: `pack` decides from the bytes joined.
    QByteArray joined;
    joined.reserve(size);
    for (const QByteArray& part : *parts)
        joined.append(part);
    pack(w, joined);
    return {};
}

// Unpacks `packedSize` bytes at the reader's position; false when damaged or above the cap, or
// when the budget cannot hold the unpacked bytes (checked before they are allocated).
bool unpack(Reader& r, qint64 packedSize, qint64 cap, QByteArray& out, MemoryBudget* budget = nullptr)
{
    if (packedSize < 0)
        return false;
    const char* packed = r.take(uint64_t(packedSize));
    if (!packed)
        return false;
    Reader part(packed, packedSize);
    const uint8_t codec = part.byte();
    const uint64_t size = part.varuint();
    if (part.failed() || size > uint64_t(cap) || (budget && !budget->spend(qint64(size))))
        return false;
    const qsizetype rest = part.remaining();
    const char* data = part.take(uint64_t(rest));
    if (codec == stored) {
        if (uint64_t(rest) != size)
            return false;
        out = QByteArray(data, rest);
        return true;
    }
    // The frame states its size: check it before allocating.
    if (codec != zstd || ZSTD_getFrameContentSize(data, size_t(rest)) != size)
        return false;
    out = QByteArray(qsizetype(size), Qt::Uninitialized);
    const size_t n = ZSTD_decompress(out.data(), size_t(size), data, size_t(rest));
    return !ZSTD_isError(n) && n == size;
}

// Random access to the bytes of a file or of a buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Exactly n bytes at the offset, or false.
    virtual bool read(qint64 offset, qint64 n, QByteArray& out) const = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(const QByteArray& data) : data_(data) {}
    qint64 size() const override { return data_.size(); }
    bool read(qint64 offset, qint64 n, QByteArray& out) const override
    {
        if (offset < 0 || n < 0 || offset > data_.size() || n > data_.size() - offset)
            return false;
        out = data_.mid(offset, n);
        return true;
    }

private:
    const QByteArray& data_;
};

// A document file kept open for the life of its document: when the file is replaced (saved
// over through a rename), the pages and pictures not read yet still come from the file that
// was opened.
class FileSource : public ByteSource {
public:
    Result<void> open(const QString& path)
    {
        file_.setFileName(path);
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return Failure{QStringLiteral("Couldn't read the file: %1").arg(file_.errorString())};
        size_ = file_.size();
        return {};
    }
    qint64 size() const override { return size_; }
    bool read(qint64 offset, qint64 n, QByteArray& out) const override
    {
        if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset)
            return false;
        out = QByteArray(qsizetype(n), Qt::Uninitialized);
        std::lock_guard lock(mutex_);
        QuillaneFile::readCounters().chunks.fetch_add(1, std::memory_order_relaxed);
        QuillaneFile::readCounters().bytes.fetch_add(n, std::memory_order_relaxed);
        if (!file_.seek(offset))
            return false;
        qint64 done = 0;
        while (done < n) {
            const qint64 got = file_.read(out.data() + done, n - done);
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    mutable QFile file_;
    qint64 size_ = 0;
};

// Reads a whole chunk at the offset and checks its length, type and CRC.
bool readChunk(const ByteSource& src, qint64 offset, const char type[4], qint64 length, QByteArray& data)
{
    if (length < 0 || length > png::kMaxChunkLength)
        return false;
    QByteArray all;
    if (!src.read(offset, length + 12, all))
        return false;
    if (png::getU32(all.constData()) != uint32_t(length) || memcmp(all.constData() + 4, type, 4) != 0)
        return false;
    const uint32_t crc = png::crcUpdate(0, all.constData() + 4, length + 4);
    if (png::getU32(all.constData() + 8 + length) != crc)
        return false;
    data = all.mid(8, length);
    return true;
}

struct PageEntry {
    QString name;
    int layerCount = 0;
    qint64 offset = 0; // absolute position of the chunk
    qint64 length = 0; // chunk data length
};
struct ImageEntry {
    QString key;
    qint64 offset = 0;
    qint64 length = 0;
};
struct Layout {
    int coverPage = 0;
    std::vector<PageEntry> pages;
    std::vector<ImageEntry> images;
    QHash<QString, int> imageByKey;
};

// Finds and checks the index chunk and the file's end, and where everything lies.
Result<Layout> readLayout(const ByteSource& src, MemoryBudget& budget)
{
    Layout layout;
    QByteArray head;
    if (src.size() < 8 + 25 || !src.read(0, 8, head) || memcmp(head.constData(), png::kSignature, 8) != 0)
        return Failure{notADocument()};
    // Walk the chunk headers up to the index (right after the cover picture).
    qint64 at = 8;
    QByteArray indexData;
    qint64 indexEnd = -1;
    // Until the index is found the file may be any PNG: a short one is only "incomplete".
    const QString cutShort = QStringLiteral("This file is incomplete.");
    for (int step = 0; step < kMaxChunkWalk; ++step) {
        if (!src.read(at, 8, head))
            return Failure{step == 0 ? notADocument() : cutShort};
        const qint64 length = png::getU32(head.constData());
        const char* type = head.constData() + 4;
        if (length > png::kMaxChunkLength || (step == 0 && memcmp(type, "IHDR", 4) != 0))
            return Failure{notADocument()};
        if (at + 12 + length > src.size())
            return Failure{cutShort};
        if (memcmp(type, kIndexType, 4) == 0) {
            if (length > kMaxIndexChunk)
                return Failure{damaged(QStringLiteral("its page list is too large"))};
            if (!readChunk(src, at, kIndexType, length, indexData))
                return Failure{damaged(QStringLiteral("its page list can't be read"))};
            indexEnd = at + 12 + length;
            break;
        }
        if (memcmp(type, kEndType, 4) == 0)
            return Failure{notADocument()};
        at += 12 + length;
    }
    if (indexEnd < 0)
        return Failure{notADocument()};

    Reader r(indexData);
    const uint64_t version = r.varuint();
    const uint64_t minReader = r.varuint();
    if (r.failed() || version == 0)
        return Failure{damaged(QStringLiteral("its page list can't be read"))};
    if (minReader > uint64_t(QuillaneFile::kFormatVersion))
        return Failure{newerDocument()};
    QByteArray index;
    if (!unpack(r, r.remaining(), kMaxIndexRaw, index, &budget))
        return Failure{budget.exhausted() ? tooLarge(budget) : damaged(QStringLiteral("its page list can't be read"))};

    const QString unreadable = damaged(QStringLiteral("its page list can't be read"));
    uint64_t cover = 0;
    int64_t dataLength = -1;
    Reader ir(index);
    Reader::Field f;
    auto entryFields = [&](const Reader::Field& e, auto&& onField) {
        if (e.type != WireType::bytes)
            return false;
        Reader er = e.sub();
        Reader::Field g;
        while (er.next(g))
            if (!onField(g))
                return false;
        return !er.failed();
    };
    // Positions and lengths; far below overflow, and checked against the file below.
    auto length = [](const Reader::Field& g, qint64& out) {
        if (g.type != WireType::varint || g.u > (1ull << 50))
            return false;
        out = qint64(g.u);
        return true;
    };
    while (ir.next(f)) {
        switch (f.number) {
        case ixCover:
            if (f.type != WireType::varint)
                return Failure{unreadable};
            cover = f.u;
            break;
        case ixDataLength:
            if (f.type != WireType::varint || f.u > (1ull << 50))
                return Failure{unreadable};
            dataLength = int64_t(f.u);
            break;
        case ixPage: {
            PageEntry e;
            const bool ok = entryFields(f, [&](const Reader::Field& g) {
                switch (g.number) {
                case peName:
                    if (g.type != WireType::bytes)
                        return false;
                    e.name = g.toString();
                    return true;
                case peLayerCount:
                    if (g.type != WireType::varint || g.u > uint64_t(std::numeric_limits<int>::max()))
                        return false;
                    e.layerCount = int(g.u);
                    return true;
                case peOffset: return length(g, e.offset);
                case peLength: return length(g, e.length);
                default: return true;
                }
            });
            if (!ok)
                return Failure{unreadable};
            if (!budget.spend(kListedPageBytes + e.name.size() * qint64(sizeof(QChar)) * 2))
                return Failure{tooLarge(budget)};
            layout.pages.push_back(e);
            break;
        }
        case ixImage: {
            ImageEntry e;
            const bool ok = entryFields(f, [&](const Reader::Field& g) {
                switch (g.number) {
                case ieKey:
                    if (g.type != WireType::bytes)
                        return false;
                    e.key = g.toString();
                    return true;
                case ieOffset: return length(g, e.offset);
                case ieLength: return length(g, e.length);
                default: return true;
                }
            });
            if (!ok || e.key.isEmpty() || layout.imageByKey.contains(e.key))
                return Failure{unreadable};
            if (!budget.spend(qint64(sizeof(ImageEntry)) * 4 + e.key.size() * qint64(sizeof(QChar)) * 3))
                return Failure{tooLarge(budget)};
            layout.imageByKey.insert(e.key, int(layout.images.size()));
            layout.images.push_back(e);
            break;
        }
        default:
            break;
        }
    }
    if (ir.failed() || dataLength < 0)
        return Failure{unreadable};
    if (layout.pages.empty())
        return Failure{damaged(QStringLiteral("it has no pages"))};

    // Every chunk must lie within the data, and the file must end where the index says.
    const QString incomplete = damaged(QStringLiteral("the file is incomplete"));
    if (indexEnd + dataLength + 12 > src.size())
        return Failure{incomplete};
    auto place = [&](qint64& offset, qint64 len) {
        if (len > png::kMaxChunkLength || offset + 12 + len > dataLength)
            return false;
        offset += indexEnd;
        return true;
    };
    for (PageEntry& e : layout.pages)
        if (!place(e.offset, e.length))
            return Failure{unreadable};
    for (ImageEntry& e : layout.images)
        if (!place(e.offset, e.length))
            return Failure{unreadable};
    QByteArray end;
    if (!readChunk(src, indexEnd + dataLength, kEndType, 0, end))
        return Failure{incomplete};
    layout.coverPage = int(std::min<uint64_t>(cover, layout.pages.size() - 1));
    return layout;
}

// Reads one page, counting what it holds against the budget.
Result<Page> readPage(const ByteSource& src, const Layout& layout, int index, MemoryBudget& budget)
{
    const PageEntry& e = layout.pages[size_t(index)];
    const QString where = QStringLiteral("page %1 (“%2”) can't be read").arg(index + 1).arg(e.name);
    auto tooLargePage = [&] {
        return Failure{QStringLiteral("The page “%1” is too large to open: %2.").arg(e.name, budget.reason())};
    };
    QByteArray data;
    if (!readChunk(src, e.offset, kPageType, e.length, data))
        return Failure{damaged(where)};
    Reader r(data);
    const uint64_t ordinal = r.varuint();
    QByteArray raw;
    if (r.failed() || ordinal != uint64_t(index) || !unpack(r, r.remaining(), kMaxPageRaw, raw, &budget))
        return budget.exhausted() ? tooLargePage() : Failure{damaged(where)};
    data.clear();
    Result<Page> page = layercodec::decodePage(raw, budget);
    budget.release(raw.size());
    if (!page && budget.exhausted())
        return tooLargePage();
    if (!page)
        return Failure{damaged(where + QStringLiteral(": ") + page.error())};
    page->name = e.name;
    return page;
}

Result<QByteArray> readImage(const ByteSource& src, const ImageEntry& e)
{
    QByteArray data;
    if (readChunk(src, e.offset, kImageType, e.length, data)) {
        Reader r(data);
        const uint64_t keyLength = r.varuint();
        const char* key = r.take(keyLength);
        if (!r.failed() && QString::fromUtf8(key, qsizetype(keyLength)) == e.key)
            return QByteArray(r.position(), r.remaining());
    }
    return Failure{damaged(QStringLiteral("the picture “%1” can't be read").arg(e.key))};
}

class FileLoader : public PageLoader {
public:
    FileLoader(std::unique_ptr<FileSource> file, Layout layout, const OwnLimits& limits)
        : file_(std::move(file))
        , layout_(std::move(layout))
        , limits_(limits)
    {
        for (const ImageEntry& e : layout_.images)
            keys_.append(e.key);
        keys_.sort();
    }
    Result<Page> load(int stored) const override
    {
        if (stored < 0 || size_t(stored) >= layout_.pages.size())
            return Failure{damaged(QStringLiteral("a page is missing"))};
        MemoryBudget budget(limits_.maxPageMemory);
        return readPage(*file_, layout_, stored, budget);
    }
    QByteArray image(const QString& key) const override
    {
        auto it = layout_.imageByKey.constFind(key);
        if (it == layout_.imageByKey.constEnd())
            return {};
        Result<QByteArray> image = readImage(*file_, layout_.images[size_t(*it)]);
        return image ? std::move(*image) : QByteArray();
    }
    QStringList imageKeys() const override { return keys_; }
    bool hasImage(const QString& key) const override { return layout_.imageByKey.contains(key); }

private:
    std::unique_ptr<FileSource> file_;
    Layout layout_;
    OwnLimits limits_;
    QStringList keys_;
};

constexpr char kClipMagic[6] = {'Q', 'L', 'C', 'L', 'I', 'P'};

} // namespace

// -----------------------------------------------------------------------------------------------
// Writing

struct QuillaneFile::Keeper::Kept {
    struct KeptPage {
        layercodec::KeptRecords records; // none for a small page
        QString name;
        QByteArray chunk; // the page's chunk data as written; empty when none is kept
    };
    std::vector<KeptPage> pages; // by position in the document
    png::KeptPieces cover;
};

QuillaneFile::Keeper::Keeper() = default;
QuillaneFile::Keeper::~Keeper() = default;

namespace {

// The chunk data of the page at position `i` (the position, then the page's encoding packed),
// taking what `before` holds of it where it is as it was then, and leaving `before` holding this
// one's for the next write.
Result<QByteArray> packKeeping(int i, const Page& page, QuillaneFile::Keeper::Kept::KeptPage& before)
{
    // A large page whose top level is the very one written last time is as it was then.
    if (!before.chunk.isEmpty() && before.name == page.name && before.records.layers.sharesStorageWith(page.layers()))
        return before.chunk;
    before.chunk = QByteArray();
    Writer w;
    w.varuint(uint64_t(i));
    if (const Result<void> inParts = packPageInParts(w, page, &before.records); !inParts)
        return Failure{inParts.error()};
    if (!before.records.records.empty()) {
        before.name = page.name;
        before.chunk = w.bytes();
    }
    return w.take();
}

// The cover's IHDR and IDAT chunks, in pieces that follow one another (streamed as they are), the
// picture drawn by the writer's renderer (the stand-in when it has none or it fails). Packed
// quickly, as runs: looking for repeats further back makes the file hardly smaller (well under 1%,
// and larger where the page is mostly blank) and costs twice the time.
std::vector<QByteArray> coverChunks(const Page& page, const DocumentSource::Images& images, int maxSide,
                                    const QuillaneFile::WriteOptions& options, QuillaneFile::Keeper::Kept* kept)
{
    return png::imageChunkPieces(options.drawCover ? coverPicture(page, images, maxSide, options.cover) : QImage(), 1,
                                 true, kept ? &kept->cover : nullptr);
}

} // namespace

void QuillaneFile::prepare(const std::vector<std::optional<Page>>& pages, const DocumentSource::Images& images,
                           const WriteOptions& options, const std::atomic<bool>* stop)
{
    const int pageCount = int(pages.size());
    if (!options.keeper || pageCount == 0 || options.pagesInPieces)
        return;
    auto stopped = [stop] { return stop && stop->load(); };
    const int cover = std::clamp(options.coverPage, 0, pageCount - 1);
    const int maxSide = toIntClamped(options.coverSize, 16, 8192, 1024);
    // Held until the cover's thread is done with it (declared before the future that waits).
    const std::unique_lock keeping(options.keeper->mutex_);
    // A write that began first has kept what it wrote, from a newer state of the document.
    if (stopped())
        return;
    if (!options.keeper->kept_)
        options.keeper->kept_ = std::make_unique<Keeper::Kept>();
    Keeper::Kept* kept = options.keeper->kept_.get();
    kept->pages.resize(size_t(pageCount));
    // The large pages' records first, each page's runs of layers on all cores: a write that
    // begins meanwhile stops it once the runs under way are done, and encodes only the others.
    for (int i = 0; i < pageCount; ++i) {
        if (stopped())
            return;
        if (!pages[size_t(i)] || pages[size_t(i)]->layerCount() < layercodec::kLayersToShare)
            continue;
        Keeper::Kept::KeptPage& page = kept->pages[size_t(i)];
        page.chunk = QByteArray();
        (void)layercodec::encodePageKeeping(*pages[size_t(i)], page.records, stop); // a page that fails keeps what it did
    }
    if (stopped())
        return;
    // Then the cover on a thread of its own while the pages are packed (their records are all
    // there now), as a write does it.
    const bool drawCover = options.drawCover && pages[size_t(cover)];
    auto draw = [&] { (void)coverChunks(*pages[size_t(cover)], images, maxSide, options, kept); };
    std::future<void> drawn;
    if (drawCover) {
        try {
            drawn = std::async(std::launch::async, draw);
        } catch (const std::system_error&) {
            // No thread to spare: it is drawn after the pages instead.
        }
    }
    for (int i = 0; i < pageCount && !stopped(); ++i)
        if (pages[size_t(i)] && pages[size_t(i)]->layerCount() >= layercodec::kLayersToShare)
            (void)packKeeping(i, *pages[size_t(i)], kept->pages[size_t(i)]); // a page that fails keeps nothing
    if (drawCover && !drawn.valid() && !stopped())
        draw();
}

Result<QByteArray> QuillaneFile::write(const Document& document, const DocumentSource::Images& images,
                                       const WriteOptions& options)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (Result<void> written = write(buffer, document, images, options); !written)
        return Failure{written.error()};
    buffer.close();
    return bytes;
}

Result<void> QuillaneFile::write(QIODevice& device, const Document& document, const DocumentSource::Images& images,
                                 const WriteOptions& options)
{
    const int pageCount = int(document.pages.size());
    if (pageCount == 0)
        return Failure{QStringLiteral("The document has no pages.")};
    const int cover = std::clamp(options.coverPage, 0, pageCount - 1);
    const int maxSide = toIntClamped(options.coverSize, 16, 8192, 1024);
    // Held until the cover's thread is done with it (declared before the future that waits).
    std::unique_lock<std::mutex> keeping;
    Keeper::Kept* kept = nullptr;
    if (options.keeper) {
        keeping = std::unique_lock(options.keeper->mutex_);
        if (!options.keeper->kept_)
            options.keeper->kept_ = std::make_unique<Keeper::Kept>();
        kept = options.keeper->kept_.get();
        kept->pages.resize(size_t(pageCount));
    }

    // The cover is drawn on a thread of its own while the pages are encoded (the future waits
    // for it on every way out, so it never outlives what it reads).
    auto drawCover = [&] { return coverChunks(document.pages[size_t(cover)], images, maxSide, options, kept); };
    std::future<std::vector<QByteArray>> coverChunks;
    if (options.drawCover) {
        try {
            coverChunks = std::async(std::launch::async, drawCover);
        } catch (const std::system_error&) {
            // No thread to spare: it is drawn after the pages instead.
        }
    }
    // Pages, each one chunk.
    std::vector<QByteArray> pages(static_cast<size_t>(pageCount));
    for (int i = 0; i < pageCount; ++i) {
        const Page& page = document.pages[size_t(i)];
        auto cannotSave = [&](const QString& why) { return Failure{QStringLiteral("The page “%1” can't be saved: %2").arg(page.name, why)}; };
        if (kept && !options.pagesInPieces) {
            Result<QByteArray> packedKeeping = packKeeping(i, page, kept->pages[size_t(i)]);
            if (!packedKeeping)
                return cannotSave(packedKeeping.error());
            pages[size_t(i)] = std::move(*packedKeeping);
        } else {
            Writer w;
            w.varuint(uint64_t(i));
            if (options.pagesInPieces) {
                const Result<bool> inPieces = packPageInPieces(w, page);
                if (!inPieces)
                    return cannotSave(inPieces.error());
                if (!*inPieces) {
                    const Result<QByteArray> encoded = layercodec::encodePage(page);
                    if (!encoded)
                        return cannotSave(encoded.error());
                    pack(w, *encoded);
                }
            } else if (const Result<void> inParts = packPageInParts(w, page, nullptr); !inParts) {
                return cannotSave(inParts.error());
            }
            pages[size_t(i)] = w.take();
        }
        if (pages[size_t(i)].size() > png::kMaxChunkLength)
            return Failure{QStringLiteral("The page “%1” is too large to save.").arg(document.pages[size_t(i)].name)};
    }

    // Pictures in key order, each one chunk: its key, then its bytes as placed.
    QStringList keys = images.keys();
    keys.sort();
    std::vector<QByteArray> prefixes;
    prefixes.reserve(size_t(keys.size()));
    for (const QString& key : keys) {
        Writer w;
        const QByteArray k = key.toUtf8();
        w.varuint(uint64_t(k.size()));
        w.raw(k);
        prefixes.push_back(w.take());
        if (prefixes.back().size() + images.value(key).size() > png::kMaxChunkLength)
            return Failure{QStringLiteral("The picture “%1” is too large to save (over 2 GB).").arg(key)};
    }

    // The index, with chunk positions counted from its end.
    Writer ix;
    ix.fieldVarint(ixCover, uint64_t(cover));
    qint64 at = 0;
    for (int i = 0; i < pageCount; ++i) {
        const qsizetype s = ix.begin(ixPage);
        ix.fieldString(peName, document.pages[size_t(i)].name);
        ix.fieldVarint(peLayerCount, uint64_t(document.pages[size_t(i)].layerCount()));
        ix.fieldVarint(peOffset, uint64_t(at));
        ix.fieldVarint(peLength, uint64_t(pages[size_t(i)].size()));
        ix.end(s);
        at += 12 + pages[size_t(i)].size();
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const qint64 length = prefixes[size_t(i)].size() + images.value(keys[i]).size();
        const qsizetype s = ix.begin(ixImage);
        ix.fieldString(ieKey, keys[i]);
        ix.fieldVarint(ieOffset, uint64_t(at));
        ix.fieldVarint(ieLength, uint64_t(length));
        ix.end(s);
        at += 12 + length;
    }
    ix.fieldVarint(ixDataLength, uint64_t(at));
    Writer index;
    index.varuint(kFormatVersion);
    index.varuint(kMinReaderVersion);
    pack(index, ix.bytes());

    const std::vector<QByteArray> coverBytes = coverChunks.valid() ? coverChunks.get() : drawCover();
    if (coverBytes.empty())
        return Failure{QStringLiteral("Couldn't draw the cover picture.")};

    auto put = [&](const char* data, qint64 n) {
        while (n > 0) {
            const qint64 done = device.write(data, n);
            if (done <= 0)
                return false;
            data += done;
            n -= done;
        }
        return true;
    };
    auto putBytes = [&](const QByteArray& b) { return put(b.constData(), b.size()); };
    const QString failed = QStringLiteral("Couldn't write the file: %1");

    if (!put(png::kSignature, 8) || !std::all_of(coverBytes.begin(), coverBytes.end(), putBytes)
        || !putBytes(png::chunk(kIndexType, index.bytes())))
        return Failure{failed.arg(device.errorString())};
    // A chunk streamed: its bytes are never copied into a buffer of their own.
    auto putChunk = [&](const char type[4], const QByteArray& data) {
        QByteArray head;
        png::putU32(head, uint32_t(data.size()));
        head.append(type, 4);
        QByteArray tail;
        png::putU32(tail, png::chunkCrc(type, data));
        return putBytes(head) && putBytes(data) && putBytes(tail);
    };
    for (QByteArray& p : pages) {
        if (!putChunk(kPageType, p))
            return Failure{failed.arg(device.errorString())};
        p = QByteArray(); // written: not held while the rest is
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Streamed: a large picture is never copied into a chunk buffer.
        const QByteArray& prefix = prefixes[size_t(i)];
        const QByteArray bytes = images.value(keys[i]);
        QByteArray head;
        png::putU32(head, uint32_t(prefix.size() + bytes.size()));
        head.append(kImageType, 4);
        uint32_t crc = png::crcUpdate(0, kImageType, 4);
        crc = png::crcUpdate(crc, prefix.constData(), prefix.size());
        crc = png::crcUpdate(crc, bytes.constData(), bytes.size());
        QByteArray tail;
        png::putU32(tail, crc);
        if (!putBytes(head) || !putBytes(prefix) || !putBytes(bytes) || !putBytes(tail))
            return Failure{failed.arg(device.errorString())};
    }
    if (!putBytes(png::chunk(kEndType, QByteArray())))
        return Failure{failed.arg(device.errorString())};
    return {};
}

Result<void> QuillaneFile::save(const QString& path, const Document& document, const DocumentSource::Images& images,
                                const WriteOptions& options)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure{QStringLiteral("Couldn't write the file: %1").arg(file.errorString())};
    Result<void> written = write(file, document, images, options);
    if (!written) {
        file.cancelWriting();
        return written;
    }
    if (!file.commit())
        return Failure{QStringLiteral("Couldn't write the file: %1").arg(file.errorString())};
    return {};
}

// -----------------------------------------------------------------------------------------------
// Reading

Result<QuillaneFile::Decoded> QuillaneFile::read(const QByteArray& bytes)
{
    MemorySource src(bytes);
    const OwnLimits limits;
    MemoryBudget budget(limits.maxListMemory);
    const Result<Layout> read = readLayout(src, budget);
    if (!read)
        return Failure{read.error()};
    const Layout& layout = *read;
    // The whole document is held at once: its pages share one budget.
    budget = MemoryBudget(limits.maxPageMemory);
    Decoded decoded;
    decoded.document.coverPage = layout.coverPage;
    decoded.document.pages.reserve(layout.pages.size());
    for (int i = 0; i < int(layout.pages.size()); ++i) {
        Result<Page> page = readPage(src, layout, i, budget);
        if (!page)
            return Failure{page.error()};
        decoded.document.pages.push_back(std::move(*page));
    }
    for (const ImageEntry& e : layout.images) {
        Result<QByteArray> image = readImage(src, e);
        if (!image)
            return Failure{image.error()};
        decoded.images.insert(e.key, *image);
    }
    return decoded;
}

Result<Imported> DocumentSource::ql(const QString& path, const ImportContext& context)
{
    auto file = std::make_unique<FileSource>();
    if (Result<void> opened = file->open(path); !opened)
        return Failure{opened.error()};
    MemoryBudget budget(context.limits.own.maxListMemory);
    Result<Layout> read = readLayout(*file, budget);
    if (!read)
        return Failure{read.error()};
    Layout layout = std::move(*read);
    std::vector<PageRef> refs;
    refs.reserve(layout.pages.size());
    for (const PageEntry& e : layout.pages)
        refs.push_back({e.name, e.layerCount});
    const int cover = layout.coverPage;
    // Pages stay in the file until shown; their missing fonts are found as each one loads.
    Imported out;
    out.source = lazy(std::move(refs), std::make_shared<FileLoader>(std::move(file), std::move(layout), context.limits.own), {}, cover);
    out.format = DocumentFormat::own;
    return out;
}

QuillaneFile::ReadCounters& QuillaneFile::readCounters()
{
    static ReadCounters counters;
    return counters;
}

// -----------------------------------------------------------------------------------------------
// Names

namespace {
const QString kOwnSuffix = QStringLiteral(".ql.png");

QString lastComponent(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? name.mid(slash + 1) : name;
}
} // namespace

bool QuillaneFile::isOwnDocumentName(const QString& fileName)
{
    return fileName.size() > kOwnSuffix.size() && fileName.endsWith(kOwnSuffix, Qt::CaseInsensitive);
}

QString QuillaneFile::baseName(const QString& fileName)
{
    const QString name = lastComponent(fileName);
    if (isOwnDocumentName(name))
        return name.left(name.size() - kOwnSuffix.size());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString QuillaneFile::normalisedName(const QString& fileName)
{
    QString name = fileName.trimmed();
    if (isOwnDocumentName(name))
        name.chop(kOwnSuffix.size());
    else if (name.endsWith(QLatin1String(".ql"), Qt::CaseInsensitive))
        name.chop(3);
    else if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.isEmpty() || name.compare(QLatin1String(".ql"), Qt::CaseInsensitive) == 0)
        name = QStringLiteral("Untitled");
    return name + kOwnSuffix;
}

bool QuillaneFile::isImportedFormat(const QString& fileNameOrPath)
{
    const QString name = lastComponent(fileNameOrPath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot + 1).toLower();
    return ext == QLatin1String("svg") || ext == QLatin1String("sketch") || ext == QLatin1String("fig");
}

// -----------------------------------------------------------------------------------------------
// Clipboard: magic, version, minimum reader version, packed layer records, then the pictures.

Result<QByteArray> QuillaneFile::encodeClipboard(const std::vector<Layer>& layers, const DocumentSource::Images& images)
{
    const Result<QByteArray> records = layercodec::encodeLayers(layers);
    if (!records)
        return Failure{records.error()};
    Writer w;
    w.raw(kClipMagic, 6);
    w.varuint(kFormatVersion);
    w.varuint(kMinReaderVersion);
    Writer packed;
    pack(packed, *records);
    w.varuint(uint64_t(packed.bytes().size()));
    w.raw(packed.bytes());
    // Only the pictures the layers show travel with them.
    QStringList keys = layercodec::imageKeys(layers);
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const QString& k) { return !images.contains(k); }), keys.end());
    w.varuint(uint64_t(keys.size()));
    for (const QString& key : keys) {
        w.fieldString(1, key);
        w.fieldBytes(2, images.value(key));
    }
    return w.take();
}

Result<QuillaneFile::Clip> QuillaneFile::decodeClipboard(const QByteArray& bytes)
{
    auto fail = [](const QString& why) { return Failure{why}; };
    const QString unreadable = QStringLiteral("The copied layers can't be read.");
    if (bytes.size() < 6 || memcmp(bytes.constData(), kClipMagic, 6) != 0)
        return fail(QStringLiteral("The clipboard holds no Quillane layers."));
    Reader r(bytes.constData() + 6, bytes.size() - 6);
    const uint64_t version = r.varuint();
    const uint64_t minReader = r.varuint();
    if (r.failed() || version == 0)
        return fail(unreadable);
    if (minReader > uint64_t(kFormatVersion))
        return fail(QStringLiteral("The copied layers come from a newer version of Quillane."));
    const uint64_t packedSize = r.varuint();
    QByteArray records;
    if (r.failed() || packedSize > uint64_t(r.remaining()) || !unpack(r, qint64(packedSize), kMaxPageRaw, records))
        return fail(unreadable);
    Result<std::vector<Layer>> layers = layercodec::decodeLayers(records);
    if (!layers)
        return fail(unreadable);
    Clip clip;
    clip.layers = std::move(*layers);
    const uint64_t count = r.varuint();
    if (r.failed() || count > uint64_t(r.remaining()))
        return fail(unreadable);
    for (uint64_t i = 0; i < count; ++i) {
        Reader::Field key, data;
        if (!r.next(key) || key.number != 1 || key.type != WireType::bytes || !r.next(data) || data.number != 2
            || data.type != WireType::bytes)
            return fail(unreadable);
        const QString k = key.toString();
        if (k.isEmpty() || clip.images.contains(k))
            return fail(unreadable);
        clip.images.insert(k, data.toBytes());
    }
    if (!r.atEnd())
        return fail(unreadable);
    // The clipboard is anyone's: a picture is filed under the key its bytes give, never under
    // the one the clip claims, or a hostile clip could put its bytes under the key of a picture
    // the document already has, or will get later.
    QHash<QString, QString> rekeyed;
    DocumentSource::Images checked;
    for (auto it = clip.images.cbegin(); it != clip.images.cend(); ++it) {
        const QString real = imageContentKey(it.value());
        if (real != it.key())
            rekeyed.insert(it.key(), real);
        checked.insert(real, it.value());
    }
    if (!rekeyed.isEmpty()) {
        const std::function<void(Layer&)> rekey = [&](Layer& l) {
            if (const auto it = rekeyed.constFind(l.imageKey); it != rekeyed.constEnd())
                l.imageKey = *it;
            if (!l.children.empty()) {
                std::vector<Layer> children = l.children.toVector();
                for (Layer& c : children)
                    rekey(c);
                l.children = LayerList(std::move(children));
            }
        };
        for (Layer& l : clip.layers)
            rekey(l);
        clip.images = std::move(checked);
    }
    return clip;
}

} // namespace ql
