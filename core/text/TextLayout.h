#pragma once

#include "core/Style.h"

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <vector>

namespace ql {

// Text laid out the way the renderer and the SVG writer both draw it, in the text layer's own
// coordinates (origin at its frame's top-left, one unit = one point).
struct TextLayout {
    struct Line {
        QString text; // from the line's first character; the spaces a wrapped line broke at left out
        QPointF baseline; // left end of the baseline
        double width = 0;
    };
    // Glyph on an arc: its character(s), the point on the circle under its middle and the
    // rotation (degrees, clockwise) of its baseline there.
    struct ArcGlyph {
        QString text;
        QPointF at;
        double rotation = 0;
        double advance = 0;
    };
    // One cluster of a run's single line (a character, or characters drawn as one): where the
    // pen stands when it begins, how far it moves the pen (kerning with the next included) and
    // its outline with the pen at the origin and the baseline at y = 0.
    struct Cluster {
        qsizetype start = 0;
        qsizetype length = 0;
        double x = 0;
        double advance = 0;
        QPainterPath outline;
    };
    // Distances of a run's font from its baseline, in points; up is positive except for the
    // descent and the underline, which count downwards.
    struct Metrics {
        double ascent = 0;
        double descent = 0;
        double xHeight = 0;
        double underline = 0;
        double strikeOut = 0;
        double lineWidth = 0;
        double subscript = 0;   // how far subscripts drop
        double superscript = 0; // how far superscripts rise
    };
    QFont font;            // at the run's size, for 72 dpi (1 point = 1 pixel)
    std::vector<Line> lines;
    std::vector<ArcGlyph> arcGlyphs; // set on an arc instead of lines
    QPainterPath glyphs;   // every glyph's outline
    QRectF bounds;         // of the glyph outlines; null when nothing shows

    // The layout of a run in a frame of that size; cached (bounded) by content.
    static std::shared_ptr<const TextLayout> of(const TextRun& run, const QSizeF& frameSize);
    // The bounds of that layout, kept apart from the layouts (and far longer: they are small),
    // so that composing a page with more text than the layouts' cache holds lays nothing out.
    static QRectF boundsOf(const TextRun& run, const QSizeF& frameSize);
    // How far a run's single line moves the pen, trailing spaces included.
    static double advance(const TextRun& run);
    // The run's text as one unbroken line, cluster by cluster, for readers that place letters
    // one by one (text on a path, rotated letters, vertical writing).
    // Outlines only when asked for.
    static std::vector<Cluster> clusters(const TextRun& run, bool withOutlines);
    static Metrics metrics(const TextRun& run);
    // The distance between baselines of the run's single-spaced lines.
    static double lineSpacing(const TextRun& run);
    // The font a run asks for (family and style from names such as "Helvetica-BoldOblique").
    static QFont fontFor(const TextRun& run);
    // Whether a family name is a generic one ("serif", "sans-serif", "monospace", "cursive",
    // "fantasy"), which the platform's font matching turns into one of its faces.
    static bool isGenericFamily(const QString& family);
};

} // namespace ql
