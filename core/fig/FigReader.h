#pragma once

#include "core/DocumentSource.h"
#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"
#include "core/file/Zip.h"
#include "core/fig/Kiwi.h"

#include <QByteArray>
#include <QString>

namespace ql {

// Reads a Figma file: a zip holding canvas.fig (or canvas.fig itself) in the "fig-kiwi"
// encoding — a header, then length-prefixed chunks compressed with deflate or zstd, the first a
// Kiwi schema and the second a message of node changes described by it — plus the pictures
// under images/. Canvases become pages, top-level frames artboards, and the node tree the
// layer tree. What cannot be carried over is listed in the notes.
class FigReader {
public:
    using Limits = FigLimits;

    static ImportResult read(const QString& path, const ImportContext& context = {});
    static ImportResult readData(const QByteArray& bytes, const ImportContext& context = {});

private:
    static ImportResult readCanvas(const QByteArray& canvas, Zip* zip, const ImportContext& context);
};

} // namespace ql
