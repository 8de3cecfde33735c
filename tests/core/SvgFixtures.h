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

// The import of a drawing that must read; an empty result (and a failed expectation) otherwise.
inline SVGReader::Result mustRead(const QByteArray& data, const SVGReader& reader = SVGReader())
{
    const SVGReader::Outcome outcome = reader.read(data);
    EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
    return outcome.ok() ? *outcome.result : SVGReader::Result();
}

// A 200 × 200 drawing of that body, imported.
inline SVGReader::Result readSvg(const QString& body)
{
    return mustRead(svgOf(body));
}

// The drawing's layers: the artboard's children, or the page's layers without an artboard.
inline std::vector<Layer> contentOf(const SVGReader::Result& result)
{
    if (result.document.pages.empty())
        return {};
    const LayerList& top = result.document.pages.front().layers();
    if (top.size() == 1 && top.front().isArtboard)
        return top.front().children.toVector();
    return top.toVector();
}

} // namespace ql::testing
