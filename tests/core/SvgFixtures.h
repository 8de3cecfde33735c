#pragma once

// Small SVG drawings read by the importer, for the SVG reader's tests.

#include "core/svg/SVGReader.h"

#include <QString>
#include <gtest/gtest.h>
#include <vector>

namespace ql::testing {

// A drawing with the SVG and XLink namespaces declared and that root attributes.
inline QByteArray svgOf(const QString& body, const QString& rootAttributes = QStringLiteral("width=\"200\" height=\"200\""))
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" %1>%2</svg>")
        .arg(rootAttributes, body)
        .toUtf8();
}

// An imported drawing as plain values.
struct Drawing {
    Document document;
    DocumentSource::Images images;
    QStringList notes;
};
inline Drawing drawn(const Imported& imported)
{
    return {imported.document(), imported.images(), imported.notes};
}

// The import of a drawing that must read; an empty result (and a failed expectation) otherwise.
inline Drawing mustRead(const QByteArray& data, const ImportContext& context = {})
{
    const ImportResult outcome = SVGReader::read(data, context);
    EXPECT_TRUE(outcome.ok()) << outcome.error().toStdString();
    return outcome.ok() ? drawn(*outcome) : Drawing();
}

// A 200 × 200 drawing of that body, imported.
inline Drawing readSvg(const QString& body)
{
    return mustRead(svgOf(body));
}

// The drawing's layers: the artboard's children, or the page's layers without an artboard.
inline std::vector<Layer> contentOf(const Drawing& result)
{
    if (result.document.pages.empty())
        return {};
    const LayerList& top = result.document.pages.front().layers();
    if (top.size() == 1 && top.front().isArtboard)
        return top.front().children.toVector();
    return top.toVector();
}

} // namespace ql::testing
