#pragma once

#include "core/DocumentSource.h"
#include "core/import/ImportResult.h"
#include "core/file/Zip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ql {

// Reads a Sketch document (a zip of JSON: document.json, meta.json, pages/*.json, images/)
// into the document model. Pages keep their order; artboards and symbol masters become artboard
// groups, symbol instances become groups holding a copy of their master. Pictures are kept as
// read, under their content keys. The file is untrusted: sizes, counts and depths are capped,
// and what cannot be carried over is listed in the notes.
class SketchReader {
public:
    struct Limits {
        Zip::Limits zip;
        int maxDepth = 100;          // nesting of groups and symbol instances
        int maxLayers = 200000;      // layers in the whole document
        int maxPoints = 100000;      // curve points of one path
        qint64 maxPictureBytes = 64LL << 20;
        qint64 maxPicturePixels = 400LL * 1000 * 1000;
        int maxTextLength = 1 << 20; // characters of one text layer
    };

    SketchReader() = default;
    explicit SketchReader(Limits limits) : limits_(limits) {}

    ImportResult read(const QString& path);
    ImportResult readData(const QByteArray& bytes);

    // Filled by the last read: the pictures by content key, and what could not be carried over.
    const DocumentSource::Images& images() const { return images_; }
    const QStringList& notes() const { return notes_; }

private:
    ImportResult readZip(Zip& zip);

    Limits limits_;
    DocumentSource::Images images_;
    QStringList notes_;
};

} // namespace ql
