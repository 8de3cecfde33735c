#pragma once

#include "core/Layer.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

namespace ql {

// Blend modes as the renderer applies them: the formulas of the common compositing model
// (W3C Compositing and Blending) on premultiplied colours.
struct Blending {
    // A colour with straight (not premultiplied) channels and alpha, each 0…1.
    struct Pixel {
        double r = 0, g = 0, b = 0, a = 0;
    };

    // QPainter's composition mode for a blend mode, when Qt's result matches the formulas
    // (within rounding); none when the renderer blends the pixels itself.
    static std::optional<QPainter::CompositionMode> painterMode(BlendMode mode);

    // Whether any layer of the mode needs the backdrop's pixels (no painter mode does it).
    static bool needsPixels(BlendMode mode) { return mode != BlendMode::normal && !painterMode(mode); }

    // The source drawn over the backdrop with the mode: B(Cb, Cs) where both are opaque,
    // source-over where either is transparent.
    static Pixel blend(const Pixel& backdrop, const Pixel& source, BlendMode mode);

    // Blends `source` (premultiplied ARGB32), faded by `opacity`, onto `backdrop` (premultiplied
    // ARGB32 or RGB32) with its top-left corner at `at`, inside `limit` (backdrop pixels).
    static void blendImage(QImage& backdrop, const QImage& source, QPoint at, BlendMode mode, double opacity,
                           const QRect& limit);
};

} // namespace ql
