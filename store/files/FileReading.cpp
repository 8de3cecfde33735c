#include "store/files/FileReading.h"

#include "core/fig/FigReader.h"
#include "core/file/QuillaneFile.h"
#include "core/import/PictureDocument.h"
#include "core/picture/PictureFile.h"
#include "core/sketch/SketchReader.h"
#include "core/svg/SVGReader.h"

#include <QFileInfo>

#include <limits>

namespace ql {

ImportResult readDocumentFile(const QString& path, const ImportContext& context)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();

    // A pipe or a device would make the readers below wait in their open or read for ever: it is
    // refused before any of them opens it. The readers keep their own limits on what they read.
    using Fault = PictureFileRead::Fault;
    if (const Fault fault = checkPictureFile(path, std::numeric_limits<qint64>::max()); fault == Fault::notRegular)
        return Failure{describeFileFault(fault, 0)};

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
    const PictureFileRead read = readPictureFile(path, kMaxPictureFileBytes);
    if (read.fault == Fault::tooLarge || read.fault == Fault::changed)
        return Failure{describeFileFault(read.fault, kMaxPictureFileBytes)};
    ImportResult picture = read.bytes.isEmpty() ? ImportResult(Failure{}) : readPictureDocument(read.bytes, QuillaneFile::baseName(info.fileName()));
    if (!picture)
        return Failure{own.error()};
    // An own document that fails to read opens as its picture, with the reason as a note.
    if (QuillaneFile::isOwnDocumentName(info.fileName()))
        picture->notes << own.error();
    return picture;
}

} // namespace ql
