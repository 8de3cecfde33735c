#pragma once

#include "core/Layer.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace ql {

// Pictures as image layers show them. Decoded and processed pictures are kept in process-wide
// caches bounded by their memory, so the canvas does not decode a picture on every frame.
struct Pictures {
    // The largest picture decoded (pixels); bigger ones are decoded scaled down to it. Layers
    // show their pictures stretched over their frames, so only the proportions count.
    static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

    // The picture decoded from its bytes (orientation applied, scaled down to kMaxPixels), or
    // none when the bytes are no readable picture or it is too large to place.
    static std::optional<QImage> decoded(const QString& key, const QByteArray& bytes);

    // The picture as the layer shows it: cropped, adjusted and with its erasures taken out.
    static std::optional<QImage> shown(const QString& key, const QByteArray& bytes, const Layer& layer);

    // Brightness (added), contrast (about the middle grey) and saturation (about the luminance).
    static QImage adjusted(const QImage& image, const ImageAdjustments& adjustments);
    // Takes the erasures (in layer coordinates of a frame of `frameSize`) out of the picture.
    static void erase(QImage& image, const std::vector<EraseStroke>& erasures, const QSizeF& frameSize);

    static void clearCache();
};

// A Gaussian-looking blur (three box passes) of a premultiplied picture, in place.
void blurImage(QImage& image, double sigma);

} // namespace ql
