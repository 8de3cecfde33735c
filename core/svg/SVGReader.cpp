#include "core/svg/SVGReader.h"
#include "core/svg/SvgConverter.h"

#include <QFile>
#include <QFileInfo>

namespace ql {

using svgimport::Converter;
using namespace svg;

SVGReader::Outcome SVGReader::read(const QUrl& url) const
{
    if (!url.isLocalFile() && !url.scheme().isEmpty())
        return {std::nullopt, QStringLiteral("Only SVG files on this computer can be opened")};
    return read(url.isLocalFile() ? url.toLocalFile() : url.path());
}

SVGReader::Outcome SVGReader::read(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("The SVG file couldn't be read: %1").arg(file.errorString())};
    if (file.size() > limits.maxFileBytes)
        return {std::nullopt, QStringLiteral("The SVG file is too large to open (over %1 MB)").arg(limits.maxFileBytes >> 20)};
    // Read in pieces: a device that reports no size (a pipe) must still stop at the cap.
    QByteArray data;
    while (true) {
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty())
            break;
        data += piece;
        if (data.size() > limits.maxFileBytes)
            return {std::nullopt,
                    QStringLiteral("The SVG file is too large to open (over %1 MB)").arg(limits.maxFileBytes >> 20)};
    }
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("The SVG file couldn't be read: %1").arg(file.errorString())};
    return readBytes(data, QFileInfo(path).completeBaseName());
}

SVGReader::Outcome SVGReader::read(const QByteArray& data) const
{
    return readBytes(data, QString());
}

SVGReader::Outcome SVGReader::readBytes(const QByteArray& data, const QString& fallbackName) const
{
    if (data.size() > limits.maxFileBytes)
        return {std::nullopt, QStringLiteral("The SVG file is too large to open (over %1 MB)").arg(limits.maxFileBytes >> 20)};
    if (data.startsWith("\x1f\x8b"))
        return {std::nullopt, QStringLiteral("This is a compressed SVG file; unpack it first")};
    TreeLimits treeLimits;
    treeLimits.maxDepth = limits.maxDepth;
    treeLimits.maxElements = limits.maxElements;
    const Tree tree = parseTree(data, treeLimits);
    if (!tree.error.isEmpty() || !tree.root)
        return {std::nullopt, tree.error.isEmpty() ? QStringLiteral("This isn't an SVG file") : tree.error};
    Converter converter(limits, tree);
    return {converter.run(fallbackName), QString()};
}

} // namespace ql
