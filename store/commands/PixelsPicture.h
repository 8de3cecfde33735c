#pragma once

#include "store/DocumentStore.h"

#include <QImage>

#include <optional>

namespace ql::pixels {

// A picture layer of the shown page with its bytes: what every pixel operation starts from.
struct PictureLayer {
    Layer layer;
    QByteArray bytes;
};

// The image layer with that id on the shown page and its picture's bytes; none when there is
// no page, no such layer, the layer is no picture or its bytes are missing.
std::optional<PictureLayer> pictureLayer(const DocumentStore& store, const QString& id);

// The picture as the layer shows it (cropped, adjusted, erased), at its own pixel size; none
// when it is unreadable or the frame has no positive size.
std::optional<QImage> visiblePicture(const PictureLayer& picture);

// The frame (in the layer's parent's coordinates) that shows the part `local` of the layer's
// own coordinates at the same place on the page, with the layer's rotation, skew and flips.
QRectF frameShowing(const Layer& layer, const QRectF& local);

} // namespace ql::pixels
