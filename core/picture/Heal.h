#pragma once

#include <QImage>
#include <QRect>

#include <optional>

namespace ql {

// Fills a box of a picture by continuing what surrounds it, for taking a thing out of a photo
// without sending it anywhere.
struct Heal {
    struct Attempt {
        QImage picture;
        // How far the same continuation misses real pixels next to the box (mean per colour
        // channel, 0 to 255): a measure of how much to trust the fill.
        double offBy = 0;
        // How much the colour right around the box varies (standard deviation per channel, 0 to 255).
        double colorMovement = 0;
    };

    // The picture with the box (pixels, clipped to the picture) filled from its surroundings;
    // none when the box misses the picture or leaves no pixel around it to fill from.
    static std::optional<Attempt> fill(const QImage& picture, const QRectF& box);
};

} // namespace ql
