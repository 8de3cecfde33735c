#pragma once

#include "core/Page.h"
#include "core/render/Renderer.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

namespace ql {

// How a drawing agrees with the picture it redraws: rendering it like the picture, a score,
// an overlay to look at, and a written critique by area.
struct Compare {
    // The page's area `bounds` drawn on white at the picture's pixel size; none when it can't
    // be drawn. An empty page gives a blank picture.
    static std::optional<QImage> render(const Page& page, const QRectF& bounds, const QImage& matching,
                                        const Renderer::Images& images);

    // Agreement from 0 to 1 of the ink (whatever is not the picture's background) of the two,
    // compared at `resolution` pixels on the longer side: 1 for the same ink in the same
    // colours, 0 when no ink is shared. Two blank pictures agree fully.
    static double inkAgreement(const QImage& render, const QImage& source, int resolution);

    // The render laid over a faded source (ink the render misses in blue, ink it adds in red),
    // `resolution` pixels on the longer side.
    static std::optional<QImage> overlay(const QImage& render, const QImage& source, int resolution);

    // Where the render differs from the picture, on a grid of `cells` × `cells` areas of
    // `bounds`, worst first, in the drawing's units.
    static QString report(const QImage& render, const QImage& source, const QRectF& bounds, int cells);
};

} // namespace ql
