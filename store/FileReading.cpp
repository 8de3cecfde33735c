/*
 * Turns a path into a document source by trying readers in a fixed order: SVG by suffix, then the
 * own format whatever the suffix, then Sketch and Fig by suffix, and last a plain picture. The
 * first reader that applies decides the outcome, and a failed read leaves `source` null. Each exit
 * passes through `finish`, so missing fonts are reported for failures too.
 */
#include "store/FileReading.h"

#include "core/ImageKey.h"
#include "core/text/MissingFonts.h"
#include "core/fig/FigReader.h"
#include "core/sketch/SketchReader.h"
#include "core/svg/SVGReader.h"
#include "core/picture/BitmapImage.h"
#include "core/file/QuillaneFile.h"

#include <QFile>
#include <QFileInfo>

namespace ql {

std::shared_ptr<DocumentSource> pictureDocument(const QByteArray& bytes, QSizeF size, const QString& fileName)
{
    // The layer and the image table must use the same key, or the layer would not find its bytes.
    const QString key = imageContentKey(bytes);
    Layer picture(LayerKind::image);
    picture.imageKey = key;
    picture.name = QuillaneFile::baseName(fileName);
    picture.frame = QRectF(QPointF(0, 0), size);
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList{picture});
    return DocumentSource::eager(Document({page}), {{key, bytes}});
}

FileReadOutcome readDocumentFile(const QString& path)
{
    FileReadOutcome out;
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    // Fonts found missing while reading, as (missing, substitute) pairs.
    auto finish = [&out]() -> FileReadOutcome& {
        // Collected only at the exit, because the readers add to this list while they run.
        for (const auto& pair : MissingFonts::all())
            out.missingFonts.append({pair.first, pair.second});
        return out;
    };

    // A broken SVG ends here with its reader's error; it is not tried as another format.
    if (extension == QLatin1String("svg")) {
        const SVGReader::Outcome outcome = SVGReader().read(path);
        if (!outcome) {
            out.error = outcome.error;
            return finish();
        }
        out.source = DocumentSource::eager(outcome.result->document, outcome.result->images);
        out.notes = outcome.result->notes;
        return finish();
    }

    // Kept until the end: it becomes the error when no other reader takes the file, or a note when
    // the file opens as a picture.
    QString ownError;
    if (auto source = DocumentSource::ql(path, &ownError)) {
        out.source = source;
        return finish();
    }

    if (extension == QLatin1String("sketch")) {
        SketchReader reader;
        ImportResult result = reader.read(path);
        if (!result.ok()) {
            out.error = result.error;
            return finish();
        }
        // The images come from the reader, not from the result, so the reader has to outlive the
        // read.
        out.source = DocumentSource::eager(*result.document, reader.images());
        return finish();
    }
    if (extension == QLatin1String("fig")) {
        FigReader reader;
        ImportResult result = reader.read(path);
        if (!result.ok()) {
            out.error = result.error;
            return finish();
        }
        out.source = DocumentSource::eager(*result.document, reader.images());
        out.notes = reader.notes();
        return finish();
    }

    // Anything else that is a picture opens as a one-picture document.
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // A file that can't be opened and an empty one both arrive here with no bytes and count as no
    // picture.
    std::optional<BitmapImage> picture = bytes.isEmpty() ? std::nullopt : BitmapImage::load(bytes);
    if (!picture) {
        out.error = ownError;
        return finish();
    }
    out.source = pictureDocument(bytes, picture->size(), info.fileName());
    out.isPicture = true;
    // An own document that fails to read opens as its picture, with the reason as a note.
    if (QuillaneFile::isOwnDocumentName(info.fileName()))
        out.notes << ownError;
    return finish();
}

} // namespace ql
