#include "store/commands/PixelsPicture.h"

#include "core/ImageKey.h"
#include "core/picture/BitmapImage.h"
#include "core/render/Renderer.h"
#include "store/Shell.h"

#include <QMimeData>

#include <cmath>

namespace ql {

namespace {

const QString kPngType = QStringLiteral("image/png");
const QString kTiffType = QStringLiteral("image/tiff");

// The pixels of the box's owner inside the box, cut from the picture as the layer shows it at
// the picture's own pixel size: the box is widened to whole pixels.
std::optional<QImage> pixelRegionImage(const DocumentStore& store)
{
    const auto& owner = store.pixelSelectID();
    const auto& box = store.windowState().pixelSelectRect;
    if (!owner || !box)
        return std::nullopt;
    const auto picture = pixels::pictureLayer(store, *owner);
    if (!picture)
        return std::nullopt;
    const auto shown = pixels::visiblePicture(*picture);
    if (!shown)
        return std::nullopt;
    const QRectF f = picture->layer.frame;
    const double sx = shown->width() / f.width(), sy = shown->height() / f.height();
    const double x0 = std::floor(box->left() * sx), y0 = std::floor(box->top() * sy);
    const double x1 = std::ceil(box->right() * sx), y1 = std::ceil(box->bottom() * sy);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return std::nullopt;
    // Clamped before any conversion to int: a box far off the picture keeps nothing.
    const double cx0 = std::max(x0, 0.0), cy0 = std::max(y0, 0.0);
    const double cx1 = std::min(x1, double(shown->width())), cy1 = std::min(y1, double(shown->height()));
    if (!(cx1 > cx0) || !(cy1 > cy0))
        return std::nullopt;
    return shown->copy(QRect(int(cx0), int(cy0), int(cx1 - cx0), int(cy1 - cy0)));
}

} // namespace

bool DocumentStore::applyCrop(const QString& id, const QRectF& unit)
{
    return edit({id}, QStringLiteral("Crop Image"), std::nullopt, [&](Layer& l) {
        const QRectF c = l.imageEdits->crop.value_or(QRectF(0, 0, 1, 1));
        l.imageEdits.edit().crop = QRectF(c.x() + c.width() * unit.x(), c.y() + c.height() * unit.y(),
                        std::max(c.width() * unit.width(), 0.01), std::max(c.height() * unit.height(), 0.01));
        const QSizeF f = l.frame.size();
        const QRectF local(f.width() * unit.x(), f.height() * unit.y(), std::max(f.width() * unit.width(), 1.0),
                           std::max(f.height() * unit.height(), 1.0));
        l.frame = pixels::frameShowing(l, local);
        // Erasures are in the layer's own coordinates, which now start at the crop's corner:
        // moved with it, they stay on the pixels they erased.
        for (EraseStroke& stroke : l.imageEdits.edit().erasures)
            stroke = stroke.moved(-local.x(), -local.y());
    });
}

bool DocumentStore::copyPixelSelection()
{
    if (!pixelSelectID())
        return false;
    const auto image = pixelRegionImage(*this);
    const auto png = image ? Renderer::png(*image) : std::nullopt;
    if (!png) {
        setStatus(QStringLiteral("Drag a box over the pixels first"));
        return true;
    }
    if (Shell* clipboard = shell()) {
        auto data = std::make_unique<QMimeData>();
        data->setData(kPngType, *png);
        clipboard->putOnClipboard(std::move(data));
    }
    setStatus(QStringLiteral("Copied ") + QString::number(image->width()) + QChar(0x00D7)
              + QString::number(image->height()) + QStringLiteral(" pixels"));
    return true;
}

bool DocumentStore::pastePixelSelection()
{
    const auto owner = pixelSelectID();
    const auto box = windowState_.pixelSelectRect;
    if (!owner || !box || !shell())
        return false;
    // Read before anything writes the clipboard again.
    const QMimeData* clipboard = shell()->clipboardContents();
    if (!clipboard)
        return false;
    QByteArray bytes = clipboard->data(kPngType);
    if (bytes.isEmpty())
        bytes = clipboard->data(kTiffType);
    if (bytes.isEmpty() || !BitmapImage::load(bytes))
        return false;
    if (!source() || !page())
        return false;
    const Layer* ownerLayer = page()->layer(*owner);
    if (!ownerLayer)
        return false;
    const QString key = imageContentKey(bytes);
    replaceSource(source()->adding(bytes, key));

    Layer pasted(LayerKind::image);
    pasted.imageKey = key;
    pasted.name = QStringLiteral("Pasted pixels");
    // Turned, skewed or flipped like its owner, so it lies exactly over the box.
    pasted.rotation = ownerLayer->rotation;
    pasted.skewX = ownerLayer->skewX;
    pasted.skewY = ownerLayer->skewY;
    pasted.flippedH = ownerLayer->flippedH;
    pasted.flippedV = ownerLayer->flippedV;
    pasted.frame = pixels::frameShowing(*ownerLayer, *box);
    const QString id = pasted.id;
    const QString ownerID = *owner;
    mutatePage(QStringLiteral("Paste Pixels"), [&](Page& p) {
        const std::optional<QString> parent = p.parent(ownerID);
        const int index = p.indexInParent(ownerID);
        if (index >= 0)
            p.insertLayer(std::move(pasted), parent, index + 1);
    });
    if (!page() || !page()->contains(id))
        return false;
    setSelection({id});
    setStatus(QStringLiteral("Pasted over the box"));
    return true;
}

} // namespace ql
