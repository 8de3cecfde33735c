#pragma once

#include "core/Layer.h"
#include "core/Page.h"
#include "core/Result.h"
#include "core/import/MemoryBudget.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// The binary encoding of layers and pages shared by the document file and the clipboard flavour.
// Every field of a layer is kept; numbers are stored exactly (so encoding what was decoded gives
// the same bytes). Decoding takes untrusted bytes: every length is bounds-checked, nesting is
// capped, unknown fields are skipped, unknown enum values and malformed records fail, and
// non-finite numbers are replaced by the field's default.
namespace ql::layercodec {

// Deepest nesting of containers the format accepts, on writing and on reading.
inline constexpr int kMaxDepth = 256;
// A page of this many layers or more is encoded on all cores, and encoding it keeps what it
// encoded for the next time (`encodePageKeeping`); a smaller one encodes quickly whole.
inline constexpr int kLayersToShare = 4096;

// Encoded page: its name and its layer tree. Fails only for a tree nested deeper than kMaxDepth.
Result<QByteArray> encodePage(const Page& page);
// The bytes of `encodePage` in parts that follow one another (a large page's runs of top-level
// layers are encoded on all cores), for a writer that packs them as they are, never joined.
Result<std::vector<QByteArray>> encodePageInParts(const Page& page);
// The same bytes as `encodePage`, handed to `take` a piece at a time (the name, then each
// top-level layer's record; a piece is valid only during the call), so that a large page need
// never be held encoded whole.
Result<void> encodePageInPieces(const Page& page, const std::function<void(const QByteArray& piece)>& take);
// What encoding a page keeps for encoding it again after an edit: the top level it encoded and
// each top-level layer's record, in order (an empty one for a layer not encoded yet).
struct KeptRecords {
    LayerList layers;
    std::vector<QByteArray> records;
};
// The parts of `encodePageInParts` (the page's name, then the records of its top level), taking
// the record of every top-level layer that is the very one `kept` holds (unchanged in the list's
// shared storage) as it was and encoding only the others: the same bytes. `kept` is brought up
// to date with the page, or emptied when it fails. Once `stop` is set, no further run of layers
// is begun: it fails, and `kept` holds the page with the records encoded so far, which a later
// encoding takes as it would take those of a whole one.
Result<std::vector<QByteArray>> encodePageKeeping(const Page& page, KeptRecords& kept,
                                                  const std::atomic<bool>* stop = nullptr);
// Encoded layers as one record list, as the clipboard carries them.
Result<QByteArray> encodeLayers(const std::vector<Layer>& layers);

// Decoded page with impossible geometry repaired, or why the bytes can't be one. What the
// decoded layers hold is counted against the budget (the default one of a page when none is
// given); when it runs out, decoding stops and the budget says so.
Result<Page> decodePage(const QByteArray& bytes, MemoryBudget& budget);
Result<Page> decodePage(const QByteArray& bytes);
Result<std::vector<Layer>> decodeLayers(const QByteArray& bytes);

// Image keys referenced anywhere in these layers, sorted.
QStringList imageKeys(const std::vector<Layer>& layers);

} // namespace ql::layercodec
