#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace ql {

// What a picture is like, from a grid of samples: its colours, its background, how much of it
// is ink, and whether it is worth tracing as a drawing.
struct ImageStats {
    // Line art (a few flat colours on a background), flat colour, detailed, photograph.
    enum class Verdict { lineArt, flat, detailed, photograph };

    QSize pixels;
    QColor background;            // the commonest colour along the edge
    std::vector<QColor> palette;  // the commonest colours, most common first (at most 6)
    double inkShare = 0;          // share of samples that differ clearly from the background
    int distinctColors = 0;       // distinct colours among the samples (coarsely binned)
    double smoothShare = 0;       // share of neighbouring samples that differ only slightly
    Verdict verdict = Verdict::detailed;

    // The samples are taken on a square grid of about `samples` points.
    static ImageStats measure(const QImage& picture, int samples);

    // A short description for the model.
    QString summary() const;
    // For line art, the usual stroke width in a drawing of `size`; none for other pictures.
    std::optional<QString> strokeWidthHint(QSizeF size) const;

    double strokePixels = 0; // the typical run of ink across a row of line art, in pixels
};

} // namespace ql
