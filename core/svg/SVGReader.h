#pragma once

#include "core/Document.h"
#include "core/DocumentSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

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
    struct Result {
        Document document;
        DocumentSource::Images images; // embedded pictures by content key
        QStringList notes;             // what could not be carried over, for the user
    };

    // A result, or why there is none, written for the status line.
    struct Outcome {
        std::optional<Result> result;
        QString error;

        bool ok() const { return result.has_value(); }
        explicit operator bool() const { return ok(); }
        const Result& operator*() const { return *result; }
        const Result* operator->() const { return &*result; }
    };

    // Caps that keep hostile files from exhausting time or memory. A file over a cap either
    // fails (file size, XML errors) or is imported in part with a note.
    struct Limits {
        qint64 maxFileBytes = 64ll << 20;
        int maxDepth = 256;              // element nesting
        int maxElements = 200000;        // elements read from the file
        int maxInstances = 400000;       // elements visited, counting every copy made by <use>
        int maxLayers = 100000;          // layers produced
        int maxUseDepth = 24;            // <use> inside <use> inside …
        qsizetype maxPathChars = 8 << 20;     // one path's data
        qint64 maxPathElements = 4000000;     // path elements across the drawing
        qint64 maxImageBytes = 128ll << 20;   // decoded embedded pictures, all together
        qsizetype maxTextChars = 100000;      // one text element
        qint64 maxTotalTextChars = 2000000;   // text across the drawing, every copy counted
    };

    Limits limits;

    Outcome read(const QUrl& url) const;
    Outcome read(const QString& path) const;
    Outcome read(const QByteArray& data) const;

private:
    Outcome readBytes(const QByteArray& data, const QString& fallbackName) const;
};

} // namespace ql
