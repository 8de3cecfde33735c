#pragma once

#include "core/Page.h"
#include "core/file/Zip.h"

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <optional>

// Finding the third-party corpora and walking imported pages, for the reader tests.
namespace ql::testing {

// The shared corpora folder, or none when this checkout has none.
inline std::optional<QString> corporaDir(const QString& sub)
{
    const QByteArray root = qgetenv("QUILLANE_SOURCE_DIR");
    if (root.isEmpty())
        return std::nullopt;
    const QString dir = QDir(QString::fromLocal8Bit(root)).absoluteFilePath(QStringLiteral("../shared/corpora/") + sub);
    if (!QDir(dir).exists())
        return std::nullopt;
    return dir;
}

// A zip of every file below a folder, named relative to it.
inline QByteArray zipFolder(const QString& dir)
{
    std::vector<std::pair<QString, QByteArray>> entries;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            entries.emplace_back(QDir(dir).relativeFilePath(path), f.readAll());
    }
    return Zip::writeToBytes(entries).value_or(QByteArray());
}

// The layer reached from the top level by a path of names ("Artboard/Group/Text"), or null.
inline const Layer* layerAt(const Page& page, const QString& namePath)
{
    const Layer* found = nullptr;
    LayerList level = page.layers();
    for (const QString& name : namePath.split(QLatin1Char('/'))) {
        found = nullptr;
        for (const Layer& l : level)
            if (l.name == name) {
                found = &l;
                break;
            }
        if (!found)
            return nullptr;
        level = found->children;
    }
    return found;
}

} // namespace ql::testing
