#pragma once

#include <QImage>
#include <QRectF>

#include <optional>

namespace ql {

// Finding what is left of a picture after erasing.
struct Trim {
    // The unit rectangle (0…1 of the picture's width and height) of the pixels whose alpha is
    // above `alphaAbove`; none when no pixel is.
    static std::optional<QRectF> contentBounds(const QImage& picture, int alphaAbove);
};

} // namespace ql
