#include "store/files/FileReading.h"

#include "core/fig/FigReader.h"
#include "core/file/QuillaneFile.h"
#include "core/import/PictureDocument.h"
#include "core/sketch/SketchReader.h"
#include "core/svg/SVGReader.h"

#include <QFile>
#include <QFileInfo>

namespace ql {

ImportResult readDocumentFile(const QString& path, const ImportContext& context)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();

    ImportResult own = DocumentSource::ql(path, context);
    if (own)
        return own;
    if (extension == QLatin1String("svg")) {
        // Pictures beside the drawing, or in folders below it, are part of what the user opened.
        ImportContext besideTheFile = context;
        if (besideTheFile.folder.isEmpty())
            besideTheFile.folder = info.absolutePath();
        return SVGReader::read(path, besideTheFile);
    }
    if (extension == QLatin1String("sketch"))
        return SketchReader::read(path, context);
    if (extension == QLatin1String("fig"))
        return FigReader::read(path, context);

    // Anything else that is a picture opens as a one-picture document.
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    ImportResult picture = bytes.isEmpty() ? ImportResult(Failure{}) : readPictureDocument(bytes, QuillaneFile::baseName(info.fileName()));
    if (!picture)
        return Failure{own.error()};
    // An own document that fails to read opens as its picture, with the reason as a note.
    if (QuillaneFile::isOwnDocumentName(info.fileName()))
        picture->notes << own.error();
    return picture;
}

} // namespace ql
