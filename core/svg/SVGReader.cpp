#include "core/svg/SVGReader.h"
#include "core/svg/SvgConverter.h"
#include "core/import/ImportSupport.h"

#include <QFile>
#include <QFileInfo>

namespace ql {

using svgimport::Converter;
using namespace svg;

namespace {

// Files from this size on give their parse's memory back once it is done.
constexpr qsizetype kLargeFileBytes = 64 << 10;

// No layer at all, or only the drawing's empty artboard.
bool isBlank(const Document& document)
{
    for (const Page& page : document.pages)
        for (const Layer& layer : page.layers())
            if (!layer.isArtboard || !layer.children.empty())
                return false;
    return true;
}

} // namespace

ImportResult SVGReader::read(const QUrl& url, const ImportContext& context)
{
    if (!url.isLocalFile() && !url.scheme().isEmpty())
        return Failure{QStringLiteral("Only SVG files on this computer can be opened")};
    return read(url.isLocalFile() ? url.toLocalFile() : url.path(), context);
}

ImportResult SVGReader::read(const QString& path, const ImportContext& context)
{
    const Limits& limits = context.limits.svg;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("The SVG file couldn't be read: %1").arg(file.errorString())};
    if (file.size() > limits.maxFileBytes)
        return Failure{QStringLiteral("The SVG file is too large to open (over %1 MB)").arg(limits.maxFileBytes >> 20)};
    // Read in pieces: a device that reports no size (a pipe) must still stop at the cap.
    QByteArray data;
    while (true) {
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty())
            break;
        data += piece;
        if (data.size() > limits.maxFileBytes)
            return Failure{QStringLiteral("The SVG file is too large to open (over %1 MB)").arg(limits.maxFileBytes >> 20)};
    }
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("The SVG file couldn't be read: %1").arg(file.errorString())};
    return readBytes(data, QFileInfo(path).completeBaseName(), context);
}

ImportResult SVGReader::read(const QByteArray& data, const ImportContext& context)
{
    return readBytes(data, QString(), context);
}

ImportResult SVGReader::readBytes(const QByteArray& data, const QString& fallbackName, const ImportContext& context)
{
    const Limits& limits = context.limits.svg;
    if (data.size() > limits.maxFileBytes)
        return Failure{QStringLiteral("The SVG file is too large to open (over %1 MB)").arg(limits.maxFileBytes >> 20)};
    if (data.startsWith("\x1f\x8b"))
        return Failure{QStringLiteral("This is a compressed SVG file; unpack it first")};
    TreeLimits treeLimits;
    treeLimits.maxDepth = limits.maxDepth;
    treeLimits.maxElements = limits.maxElements;
    SVGReader::Drawing drawing;
    {
        const Tree tree = parseTree(data, treeLimits);
        if (!tree.error.isEmpty() || !tree.root)
            return Failure{tree.error.isEmpty() ? QStringLiteral("This isn't an SVG file") : tree.error};
        Converter converter(limits, *context.fonts, tree, context.folder);
        drawing = converter.run(fallbackName);
        // A file cut off before any of its drawing gives nothing to edit: that is a failure, not
        // an empty document.
        if (tree.endedEarly && isBlank(drawing.document))
            return Failure{QStringLiteral("The SVG file ends before any of its drawing")};
    }
    // The element tree is gone: a large drawing's is tens of megabytes.
    if (data.size() >= kLargeFileBytes)
        import::returnFreedMemory();
    return Imported::inMemory(DocumentFormat::svg, drawing.document, std::move(drawing.images), std::move(drawing.notes),
                              QStringLiteral("SVG"), *context.fonts);
}

} // namespace ql
