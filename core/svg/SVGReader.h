#pragma once

#include "core/Document.h"
#include "core/DocumentSource.h"
#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ql {

// Turns an SVG drawing into a one-page document of editable layers.
//
// Mapping: the root <svg> becomes one artboard at (0, 0) sized to the drawing's viewport
// (its width and height, or its viewBox when those are missing or relative), named after the
// root's id, its <title>, the file, or "SVG", in that order; the viewBox is applied to the
// content, and the artboard clips like the SVG's viewport. A root without any usable size has
// no viewport to keep: its layers go straight onto the page. Every shape becomes a path layer
// whose outline has its transforms baked in (so rotation, skew and scale are drawn exactly);
// groups stay groups, text and pictures keep their box and take rotation as the layer's own.
// Nothing outside the given bytes is ever fetched: references to other files or the web are
// listed in the notes instead.
class SVGReader {
public:
    using Limits = SvgLimits;

    // What the conversion of one drawing gives.
    struct Drawing {
        Document document;
        DocumentSource::Images images; // embedded pictures by content key
        QStringList notes;             // what could not be carried over, for the user
    };

    static ImportResult read(const QUrl& url, const ImportContext& context = {});
    static ImportResult read(const QString& path, const ImportContext& context = {});
    static ImportResult read(const QByteArray& data, const ImportContext& context = {});

private:
    static ImportResult readBytes(const QByteArray& data, const QString& fallbackName, const ImportContext& context);
};

} // namespace ql
