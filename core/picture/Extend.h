#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

namespace ql {

// Growing a picture past its edge: locally, by carrying the edge outward, and the pieces a
// model's redrawing of the new part needs.
struct Extend {
    struct Result {
        QImage grown;
        // Where the picture's top-left corner sits in the grown picture (pixels, both >= 0).
        QPoint offset;
        // How far carrying the edge outward misses when tried on a strip of the real picture
        // of the same size (mean per colour channel, 0 to 255).
        double offBy = 0;
    };

    // The picture grown to cover the box (pixels; may reach past every edge), the old pixels
    // unchanged at the offset; none when the box does not reach past the picture.
    static std::optional<Result> grow(const QImage& picture, const QRectF& toCover);

    // A transparent picture of `size` with `original` drawn at `offset`: what the model fills in.
    static std::optional<QImage> canvasForModel(const QImage& original, QSize size, QPoint offset);

    // The grown picture with the model's picture (scaled to the grown size when it differs)
    // put into `region` (pixels); none when either picture is empty or the region misses it.
    static std::optional<QImage> merge(const QImage& model, const QImage& into, const QRectF& region);
};

} // namespace ql
