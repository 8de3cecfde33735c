#pragma once

#include "core/DocumentSource.h"
#include "core/import/ImportResult.h"
#include "core/file/Zip.h"
#include "core/fig/Kiwi.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ql {

// Reads a Figma file: a zip holding canvas.fig (or canvas.fig itself) in the "fig-kiwi"
// encoding — a header, then length-prefixed chunks compressed with deflate or zstd, the first a
// Kiwi schema and the second a message of node changes described by it — plus the pictures
// under images/. Canvases become pages, top-level frames artboards, and the node tree the
// layer tree. What cannot be carried over is listed in the notes.
class FigReader {
public:
    struct Limits {
        Zip::Limits zip;
        qint64 maxFileSize = 1024LL << 20;
        qint64 maxChunkSize = 256LL << 20; // decompressed bytes of one chunk
        kiwi::Limits kiwi;
        int maxNodes = 200000;   // node changes in the message
        int maxLayers = 300000;  // layers made, symbol copies included
        int maxDepth = 100;      // nesting of the node tree and of symbol instances
        int maxPathItems = 200000; // vertices, segments and commands of one outline
        int maxTextLength = 1 << 20;
        qint64 maxPictureBytes = 64LL << 20;
        qint64 maxPicturePixels = 400LL * 1000 * 1000;
    };

    FigReader() = default;
    explicit FigReader(Limits limits) : limits_(limits) {}

    ImportResult read(const QString& path);
    ImportResult readData(const QByteArray& bytes);

    // Filled by the last read: the pictures by content key, and what could not be carried over.
    const DocumentSource::Images& images() const { return images_; }
    const QStringList& notes() const { return notes_; }

private:
    ImportResult readCanvas(const QByteArray& canvas, Zip* zip);

    Limits limits_;
    DocumentSource::Images images_;
    QStringList notes_;
};

} // namespace ql
