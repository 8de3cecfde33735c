/*
 * Runs pixel picking inside an image layer: entering the mode, switching between box, oval, wand
 * and brush, and tracing a wand outline. The pick is held in window state as an owner layer id
 * plus a rectangle or an outline, and entering the mode on an image layer clears both shapes. The
 * helpers turn a layer id into image bytes and then into the picture as shown, giving nullopt when
 * either step fails.
 */
#include "store/commands/PixelsPicture.h"

#include "core/Shortcuts.h"
#include "core/geom/Geometry.h"
#include "core/picture/Wand.h"
#include "core/render/Pictures.h"
#include "store/window/EraserSettings.h"

#include <cmath>

namespace ql {

namespace pixels {

std::optional<PictureLayer> pictureLayer(const DocumentStore& store, const QString& id)
{
    if (!store.page() || !store.source())
        return std::nullopt;
    const Layer* l = store.page()->layer(id);
    if (!l || l->kind != LayerKind::image)
        return std::nullopt;
    QByteArray bytes = store.source()->image(l->imageKey);
    if (bytes.isEmpty())
        return std::nullopt;
    return PictureLayer{*l, std::move(bytes)};
}

std::optional<QImage> visiblePicture(const PictureLayer& p)
{
    // The negated comparisons also reject NaN sizes. wandOutline depends on this check, since it
    // later divides by the frame's width and height.
    if (!(p.layer.frame.width() > 0) || !(p.layer.frame.height() > 0))
        return std::nullopt;
    auto img = Pictures::shown(p.layer.imageKey, p.bytes, p.layer);
    if (!img || img->isNull())
        return std::nullopt;
    return img;
}

// Here local is relative to the frame's top left: with a frame at (100, 50), a 30 by 40 box at
// (10, 20) gives a 30 by 40 frame at (110, 70).
QRectF frameShowing(const Layer& layer, const QRectF& local)
{
    // An upright picture gets the plain sum, exact for the frames users type.
    if (layerTransform(layer).type() <= QTransform::TxTranslate)
        return QRectF(layer.frame.topLeft() + local.topLeft(), local.size());
    return reframed(layer, local);
}

} // namespace pixels

double DocumentStore::eraseRadius()
{
    return EraserSettings::radius();
}

double DocumentStore::eraseSoftness()
{
    return EraserSettings::softness();
}

void DocumentStore::enterPixelSelect(const QString& id)
{
    if (!page())
        return;
    const Layer* l = page()->layer(id);
    if (!l || l->kind != LayerKind::image)
        return;
    setPixelSelectID(id);
    windowState_.pixelSelectRect.reset();
    windowState_.pixelSelectOutline.clear();
    setSelection({id});
    const QString dot = QStringLiteral(" \u00b7 ");
    setStatus((pixelPick() == PixelPick::oval ? QStringLiteral("Drag an oval") : QStringLiteral("Drag a box")) + dot
              + Shortcuts::at(QStringLiteral("copy")).keyText() + QStringLiteral(" copies those pixels") + dot
              + Shortcuts::at(QStringLiteral("paste")).keyText() + QStringLiteral(" pastes over them") + dot
              + QStringLiteral("Esc leaves"));
}

void DocumentStore::choosePixelPick(PixelPick pick, const QString& id)
{
    setPixelPick(pick);
    // The brush works through the erase tool, so the pixel selection is dropped and the function
    // returns before it could be entered again.
    if (pick == PixelPick::brush) {
        setPixelSelectID(std::nullopt);
        windowState_.pixelSelectRect.reset();
        windowState_.pixelSelectOutline.clear();
        setStatus(QString());
        setTool(Tool::erase);
        return;
    }
    if (tool() == Tool::erase)
        setTool(Tool::select);
    // Entering again would clear the shapes, so changing the pick on the same layer keeps them.
    if (pixelSelectID() != std::optional<QString>(id))
        enterPixelSelect(id);
    switch (pick) {
    case PixelPick::box: setStatus(QStringLiteral("Drag a box, then Delete.")); break;
    case PixelPick::oval: setStatus(QStringLiteral("Drag an oval, then Delete. Shift keeps it round.")); break;
    case PixelPick::wand: setStatus(QStringLiteral("Click a color to select it, then Delete.")); break;
    case PixelPick::brush: break;
    }
}

std::optional<std::vector<QPointF>> DocumentStore::wandOutline(const QString& id, QPointF at)
{
    // On the pixel selection's owner this is a new pick: whatever was picked before goes, found
    // or not.
    const bool picks = pixelSelectID() == std::optional<QString>(id);
    if (picks) {
        windowState_.pixelSelectRect.reset();
        windowState_.pixelSelectOutline.clear();
    }
    const auto picture = pixels::pictureLayer(*this, id);
    if (!picture)
        return std::nullopt;
    const auto shown = pixels::visiblePicture(*picture);
    if (!shown)
        return std::nullopt;
    const QRectF f = picture->layer.frame;
    // Picture pixels per layer unit: a 400 pixel wide picture in a 200 wide frame gives sx = 2, so
    // a click at x = 50 samples pixel 100, and an outline point at pixel 120 comes back as 60.
    const double sx = shown->width() / f.width(), sy = shown->height() / f.height();
    const auto outline = Wand::outline(*shown, QPointF(at.x() * sx, at.y() * sy), wandTolerance());
    if (!outline) {
        setStatus(QStringLiteral("Nothing to select there"));
        return std::nullopt;
    }
    std::vector<QPointF> points;
    points.reserve(outline->size());
    for (const QPointF& p : *outline)
        points.emplace_back(p.x() / sx, p.y() / sy);
    // Stored in layer units; for a layer that does not own the selection, the points are only
    // returned.
    if (picks)
        windowState_.pixelSelectOutline = points;
    return points;
}

} // namespace ql
