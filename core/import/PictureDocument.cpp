/*
 * Wraps one picture in a single-page document. Decoding proves the bytes readable and gives the
 * layer its size; the document stores the original bytes, and the layer finds them through the
 * shared content key.
 */
#include "core/import/PictureDocument.h"

#include "core/ImageKey.h"
#include "core/picture/BitmapImage.h"

namespace ql {

ImportResult readPictureDocument(const QByteArray& bytes, const QString& name)
{
    const Result<BitmapImage> picture = BitmapImage::load(bytes);
    if (!picture)
        return Failure{picture.error()};
    const QString key = imageContentKey(bytes);
    Layer layer(LayerKind::image);
    layer.imageKey = key;
    layer.name = name;
    layer.frame = QRectF(QPointF(0, 0), QSizeF(picture->size()));
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList{layer});
    Imported out;
    out.source = DocumentSource::eager(Document({page}), {{key, bytes}});
    out.format = DocumentFormat::picture;
    return out;
}

} // namespace ql
