#pragma once

#include "core/Document.h"
#include "core/DocumentSource.h"
#include "core/Layer.h"
#include "core/Result.h"
#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QIODevice;

namespace ql {

// The own document format, ".ql.png": a valid PNG whose picture is the cover page (so every
// image viewer and file manager shows the document), with the document itself in private
// ancillary chunks that picture tools ignore:
//
//   signature, IHDR, IDAT (the cover), qlIx (index), qlPg × pages, qlIm × pictures, IEND
//
// The index holds the format version, the cover page index, each page's name, layer count and
// chunk position, and each picture's key and chunk position, so opening reads the index only
// and every page and picture is read on its own when needed. Pages are encoded layer records
// (core/file/LayerCodec.h), compressed with zstd; pictures are stored byte-exact as placed.
// Chunk positions are counted from the end of the index, so a tool that re-encodes the cover
// picture does not break them. Saving is deterministic: the same document and pictures always
// give the same bytes.
class QuillaneFile {
public:
    // The format this version writes, and the newest it reads.
    static constexpr int kFormatVersion = 1;

    // Draws the cover picture of a page, at most `maxSide` pixels on its longer side; a null
    // picture when it cannot. The format knows nothing of rendering: whoever saves passes the
    // renderer's drawing in (core/render/CoverRenderer.h).
    using CoverRenderer = std::function<QImage(const Page& page, const DocumentSource::Images& images, int maxSide)>;
    // The layers' outlines and flat colours: the cover when no renderer is given or it fails.
    static QImage standInCover(const Page& page, int maxSide);

    // What the saves of one document keep of the last file they wrote, for the next one: the
    // records of each large page's top-level layers with the page packed, and the cover
    // picture's rows with its packed pieces. A write with it encodes and packs again only what
    // changed, and writes the same bytes as one without it. Writes with one keeper take turns.
    class Keeper {
    public:
        Keeper();
        ~Keeper();
        Keeper(const Keeper&) = delete;
        Keeper& operator=(const Keeper&) = delete;
        struct Kept;

    private:
        friend class QuillaneFile;
        std::mutex mutex_;
        std::unique_ptr<Kept> kept_;
    };

    struct WriteOptions {
        int coverPage = 0;       // the page whose picture the file shows
        bool drawCover = true;   // false: a blank one-pixel picture instead (quicker)
        double coverSize = 1024; // longest side of the cover picture, in pixels
        CoverRenderer cover;     // none: the stand-in
        // Each page encoded twice a piece at a time (once to measure, once to pack) and never
        // held unpacked whole: the same bytes in more time and much less memory, for writes
        // where memory counts for more than time (recovery snapshots written while the window
        // is in use).
        bool pagesInPieces = false;
        // What the last write of the same document kept: what is as it was then is not encoded
        // or packed again.
        std::shared_ptr<Keeper> keeper = nullptr;
    };

    // The encoded file, or why it can't be written (a picture or page too large for the format,
    // layers nested too deeply, a device that fails to write).
    static Result<QByteArray> write(const Document& document, const DocumentSource::Images& images,
                                    const WriteOptions& options);
    // Streams the file into an open device.
    static Result<void> write(QIODevice& device, const Document& document, const DocumentSource::Images& images,
                              const WriteOptions& options);
    // Writes the file atomically (temporary file, flush, rename): a failed or interrupted save
    // leaves the previous file intact.
    static Result<void> save(const QString& path, const Document& document, const DocumentSource::Images& images,
                             const WriteOptions& options);
    // Does ahead of a write what it would keep, without writing anything: the options' keeper
    // (which it needs) is left as a write of the document with these options would leave it, as
    // far as the given pages and the cover go, so that the write encodes and packs only what
    // changed since (the same bytes, as the keeper takes only what is as it was). `pages` are
    // the document's pages by position, none for one left as the keeper holds it; the cover is
    // drawn when its page is given. The large pages' records are encoded first, then the cover
    // is drawn while the pages are packed. Once `stop` is set it stops after the runs of layers
    // under way (what they encoded is kept), or before packing the next page, and does nothing
    // when it is set by the time the keeper is free (a write began first). What fails is left
    // to the write: it is not reported.
    static void prepare(const std::vector<std::optional<Page>>& pages, const DocumentSource::Images& images,
                        const WriteOptions& options, const std::atomic<bool>* stop = nullptr);

    // A whole document decoded from the bytes of a file, every page and picture read; none
    // with a reason when the bytes are not a readable document (never a partial document).
    // For opening files, `DocumentSource::ql` reads pages on demand instead.
    struct Decoded {
        Document document;
        DocumentSource::Images images;
    };
    static Result<Decoded> read(const QByteArray& bytes);

    // File names. `baseName`: the name without the own ".ql.png" suffix, or else without its
    // last extension ("Poster.ql.png" and "Poster.png" give "Poster"). `normalisedName`: the
    // name as a document file name, always ending in ".ql.png". `isOwnDocumentName`: whether a
    // name carries the own suffix (any case). `isImportedFormat`: whether a file name or path is
    // of a format that is only imported (SVG, Sketch, Figma), never saved back.
    static QString baseName(const QString& fileName);
    static QString normalisedName(const QString& fileName);
    static bool isOwnDocumentName(const QString& fileName);
    static bool isImportedFormat(const QString& fileNameOrPath);

    // The clipboard flavour of copied layers: the layers (with their ids and page-absolute
    // origins as given) and the pictures they use. Versioned like the file; decoding foreign or
    // damaged bytes gives none, never a partial clip.
    struct Clip {
        std::vector<Layer> layers;
        DocumentSource::Images images;
    };
    static Result<QByteArray> encodeClipboard(const std::vector<Layer>& layers, const DocumentSource::Images& images);
    static Result<Clip> decodeClipboard(const QByteArray& bytes);

    // Bytes and chunks read from document files by this process (tests and benchmarks use it to
    // show that opening reads the index and the shown page only).
    struct ReadCounters {
        std::atomic<qint64> bytes{0};
        std::atomic<qint64> chunks{0};
    };
    static ReadCounters& readCounters();
};

} // namespace ql
