#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

// The PNG container as the document format uses it: chunks, their CRCs, and a small
// deterministic encoder for the cover picture (same image, same bytes, whatever Qt's own PNG
// writer does in another version).
namespace ql::png {

inline constexpr char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
// The longest chunk data the PNG format allows.
inline constexpr int64_t kMaxChunkLength = 0x7fffffff;

uint32_t crcUpdate(uint32_t crc, const char* data, int64_t n);
// CRC of a chunk: over its type and data.
uint32_t chunkCrc(const char type[4], const QByteArray& data);

void putU32(QByteArray& out, uint32_t v);
uint32_t getU32(const char* p);

// Whether every chunk of PNG data lies inside the data, up to its IEND chunk (a file cut short
// between chunks passes: decoders show what is there). A damaged length sends Qt's decoder into
// seconds of work and gigabytes of allocations, so pictures are checked before it sees them.
// Data that is not PNG passes.
bool chunksFit(const QByteArray& bytes);

// A whole chunk: length, type, data, CRC.
QByteArray chunk(const char type[4], const QByteArray& data);

// What packing a picture keeps for packing the next one: the picture's rows as they were and
// its packed pieces. A piece whose rows, and the rows before it that prime it, are as they were
// packs to the same bytes, so the next packing of a picture of the same size and format takes it
// as it was. One packing uses it at a time.
struct KeptPieces {
    KeptPieces();
    ~KeptPieces();
    KeptPieces(const KeptPieces&) = delete;
    KeptPieces& operator=(const KeptPieces&) = delete;
    struct State;
    std::unique_ptr<State> state; // none until a picture was packed with it
};

// IHDR and IDAT chunks of the image (8-bit RGB when it is opaque, else 8-bit RGBA), packed at
// zlib's `level` (1 fastest, 9 smallest; 5 does an eighth less work than 6 for files about
// 2% larger). With `runsOnly` deflate finds repeats only as runs of one byte (zlib's run-length
// strategy, whatever the level): for drawn pictures about 0.6 of the time of level 2 and
// within 1% of its size, smaller where the picture is mostly blank.
// With `kept`, the pieces kept from the last packing are taken where they fit and `kept` then
// holds this picture's: the same bytes as packing without it.
QByteArray imageChunks(const QImage& image, int level = 5, bool runsOnly = false, KeptPieces* kept = nullptr);
// The same bytes in pieces that follow one another, for a writer that streams them: the picture's
// packed pieces are never copied into one buffer. None when it can't be encoded.
std::vector<QByteArray> imageChunkPieces(const QImage& image, int level = 5, bool runsOnly = false,
                                         KeptPieces* kept = nullptr);

// A whole PNG file of the image: its chunks, with its pixel density when it has one. Empty when
// it can't be encoded.
QByteArray file(const QImage& image);

} // namespace ql::png
