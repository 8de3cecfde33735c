#include "canvas/WindowPixels.h"

#include <QImage>
#include <QPaintEngine>

#include <algorithm>
#include <cmath>

namespace ql {

std::optional<DirectTarget> directTarget(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.opacity() < 1)
        return std::nullopt;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        || !image->isDetached() || image->isNull())
        return std::nullopt;
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy())
        || std::abs(t.dx()) > 65536 || std::abs(t.dy()) > 65536)
        return std::nullopt;
    // The painter's own clip is set in view points; at a fractional ratio its edges fall inside
    // device pixels, which the painter covers by its own rule.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (painter.hasClipping() && ratio != std::round(ratio))
        return std::nullopt;
    DirectTarget target;
    target.pixels.offset = QPoint(int(t.dx()), int(t.dy()));
    // Only now: on a shared image bits() would make a copy the painter does not draw into.
    target.pixels.bits = image->bits();
    target.pixels.bytesPerLine = image->bytesPerLine();
    QRegion clip(QRect(-target.pixels.offset, image->size()));
    if (painter.hasClipping())
        clip &= painter.clipRegion();
    const QRegion system = engine->systemClip();
    if (!system.isEmpty())
        clip &= system.translated(-target.pixels.offset);
    target.clip = clip;
    return target;
}

bool beginTileCopy(QPainter& painter, double factor)
{
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool devicePixels = ratio == factor && painter.worldTransform().isIdentity();
    if (devicePixels)
        painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    return devicePixels;
}

OpaqueFill::OpaqueFill(const DirectTarget& target, QRgb color)
    : pixels_(target.pixels)
    , first_(target.clip.begin())
    , last_(target.clip.end())
    , bounds_(target.clip.boundingRect())
    , single_(target.clip.rectCount() == 1)
    , color_(color)
{
}

void OpaqueFill::fillBands(const QRect& r)
{
    // The clip's rectangles come in bands of rows, each band's from left to right: a rectangle
    // meets only the bands its rows cross, found by their bottoms, which only grow.
    const QRect* at = std::lower_bound(first_, last_, r.top(), [](const QRect& c, int top) { return c.bottom() < top; });
    for (; at != last_ && at->top() <= r.bottom(); ++at) {
        const QRect part = r.intersected(*at);
        if (!part.isEmpty())
            fillPart(part);
    }
}

} // namespace ql
