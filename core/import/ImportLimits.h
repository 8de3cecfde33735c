#pragma once

#include <QtGlobal>

namespace ql {

// Caps that keep hostile files from exhausting time or memory. A file over a cap either fails or
// is imported in part with a note, as each reader says.

// What one reading may hold in memory for what it decodes (core/import/MemoryBudget.h); the
// process stays well under a gigabyte with it.
inline constexpr qint64 kReaderMemory = 512LL << 20;

struct ZipLimits {
    int maxEntries = 20000;
    qint64 maxEntrySize = 256LL << 20;  // decompressed bytes of one entry
    qint64 maxTotalSize = 1024LL << 20; // decompressed bytes read from the whole archive
    double maxRatio = 200;              // decompressed / compressed, for entries over 1 MB
};

struct KiwiLimits {
    int maxDepth = 64;            // nesting of structs, messages and arrays
    qint64 maxValues = 4'000'000; // decoded values in all
};

struct SvgLimits {
    qint64 maxFileBytes = 64ll << 20;
    int maxDepth = 256;              // element nesting
    int maxElements = 200000;        // elements read from the file
    int maxInstances = 400000;       // elements visited, counting every copy made by <use>
    int maxLayers = 100000;          // layers produced
    int maxUseDepth = 24;            // <use> inside <use> inside …
    qsizetype maxPathChars = 8 << 20;     // one path's data
    // Path elements across the drawing. Each costs the open document some 400 bytes and the
    // canvas microseconds per frame once drawn, so a few long paths can freeze the window.
    qint64 maxPathElements = 1000000;
    qint64 maxImageBytes = 128ll << 20;   // decoded embedded pictures, all together
    qsizetype maxTextChars = 100000;      // one text element
    qint64 maxTotalTextChars = 2000000;   // text across the drawing, every copy counted
    qint64 maxMemory = kReaderMemory;
};

struct SketchLimits {
    ZipLimits zip;
    int maxDepth = 100;          // nesting of groups and symbol instances
    int maxLayers = 200000;      // layers in the whole document
    int maxPoints = 100000;      // curve points of one path
    qint64 maxPictureBytes = 64LL << 20;
    qint64 maxPicturePixels = 400LL * 1000 * 1000;
    int maxTextLength = 1 << 20; // characters of one text layer
    qint64 maxMemory = kReaderMemory; // parsed pages, overrides and pictures held at once
};

struct FigLimits {
    ZipLimits zip;
    qint64 maxFileSize = 1024LL << 20;
    qint64 maxChunkSize = 256LL << 20; // decompressed bytes of one chunk
    KiwiLimits kiwi;
    int maxNodes = 200000;     // node changes in the message
    int maxLayers = 300000;    // layers made, symbol copies included
    int maxDepth = 100;        // nesting of the node tree and of symbol instances
    int maxPathItems = 200000; // vertices, segments and commands of one outline
    int maxTextLength = 1 << 20;
    qint64 maxPictureBytes = 64LL << 20;
    qint64 maxPicturePixels = 400LL * 1000 * 1000;
    qint64 maxMemory = kReaderMemory; // unpacked chunks, the schema, decoded values and pictures
};

// The own format. A page gets more than an import: every page this version saved must open
// again, and imports alone may make pages of 300,000 layers.
struct OwnLimits {
    qint64 maxListMemory = kReaderMemory;  // the page list, on opening
    qint64 maxPageMemory = 1024LL << 20;   // one page, as it loads
};

struct ImportLimits {
    OwnLimits own;
    SvgLimits svg;
    SketchLimits sketch;
    FigLimits fig;
};

} // namespace ql
