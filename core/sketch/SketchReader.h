#pragma once

#include "core/DocumentSource.h"
#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"
#include "core/file/Zip.h"

#include <QByteArray>
#include <QString>

namespace ql {

// Reads a Sketch document (a zip of JSON: document.json, meta.json, pages/*.json, images/)
// into the document model. Pages keep their order; artboards and symbol masters become artboard
// groups, symbol instances become groups holding a copy of their master. Pictures are kept as
// read, under their content keys. The file is untrusted: sizes, counts and depths are capped,
// and what cannot be carried over is listed in the notes.
class SketchReader {
public:
    using Limits = SketchLimits;

    static ImportResult read(const QString& path, const ImportContext& context = {});
    static ImportResult readData(const QByteArray& bytes, const ImportContext& context = {});

private:
    static ImportResult readZip(Zip& zip, const ImportContext& context);
};

} // namespace ql
