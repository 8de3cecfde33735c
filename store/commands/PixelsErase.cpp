#include "store/commands/PixelsPicture.h"

#include "core/Numbers.h"
#include "core/picture/Trim.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ql {

namespace {

// Appends the stroke to a picture's erasures as one layer edit; other kinds stay as they are.
bool appendStroke(DocumentStore& store, const QString& id, const QString& actionName, const EraseStroke& stroke)
{
    return store.edit({id}, actionName, std::nullopt, [&](Layer& l) {
        if (l.kind == LayerKind::image)
            l.imageEdits.edit().erasures.push_back(stroke);
    });
}

} // namespace

std::vector<QPointF> DocumentStore::ovalPoints(const QRectF& rect, int segments)
{
    std::vector<QPointF> points;
    if (segments <= 0)
        return points;
    points.reserve(size_t(segments));
    const QPointF c = rect.center();
    for (int i = 0; i < segments; ++i) {
        const double a = i * 2 * std::numbers::pi / segments;
        points.emplace_back(c.x() + rect.width() / 2 * std::cos(a), c.y() + rect.height() / 2 * std::sin(a));
    }
    return points;
}

bool DocumentStore::eraseRect(const QString& id, const QRectF& rect)
{
    if (!(rect.width() > 1) || !(rect.height() > 1))
        return false;
    if (!appendStroke(*this, id, QStringLiteral("Erase Area"), EraseStroke(rect)))
        return false;
    // The picked pixels are used up; a refused erasure leaves them for another try.
    windowState_.pixelSelectRect.reset();
    windowState_.pixelSelectOutline.clear();
    shrinkToWhatIsLeft(id);
    return true;
}

bool DocumentStore::eraseOval(const QString& id, const QRectF& rect)
{
    if (!(rect.width() > 1) || !(rect.height() > 1))
        return false;
    if (!appendStroke(*this, id, QStringLiteral("Erase Oval"), EraseStroke(ovalPoints(rect, 72))))
        return false;
    // The picked pixels are used up; a refused erasure leaves them for another try.
    windowState_.pixelSelectRect.reset();
    windowState_.pixelSelectOutline.clear();
    shrinkToWhatIsLeft(id);
    return true;
}

bool DocumentStore::erasePolygon(const QString& id, const std::vector<QPointF>& polygon)
{
    if (polygon.size() < 3)
        return false;
    if (!appendStroke(*this, id, QStringLiteral("Erase Colour"), EraseStroke(polygon)))
        return false;
    // The picked pixels are used up; a refused erasure leaves them for another try.
    windowState_.pixelSelectRect.reset();
    windowState_.pixelSelectOutline.clear();
    shrinkToWhatIsLeft(id);
    setStatus(QStringLiteral("Erased that color"));
    return true;
}

bool DocumentStore::erase(const QString& id, const std::vector<QPointF>& points)
{
    if (points.empty())
        return false;
    const double radius = eraseRadius();
    const double softness = eraseSoftness();
    const EraseStroke stroke = EraseStroke::brush(points, radius >= 0.5 ? radius : 0.5,
                                                  std::isnan(softness) ? 0 : std::clamp(softness, 0.0, 1.0));
    return appendStroke(*this, id, QStringLiteral("Erase"), stroke);
}

void DocumentStore::shrinkToWhatIsLeft(const QString& id)
{
    const auto picture = pixels::pictureLayer(*this, id);
    if (!picture)
        return;
    const Layer& layer = picture->layer;
    const QRectF f = layer.frame;
    const auto shown = pixels::visiblePicture(*picture);
    if (!shown)
        return;
    const auto found = Trim::contentBounds(*shown, 8);
    if (!found)
        return;
    const QRectF t = *found;
    if (!(t.left() > 0.002 || t.top() > 0.002 || t.right() < 0.998 || t.bottom() < 0.998))
        return;
    const QSizeF size(f.width() * t.width(), f.height() * t.height());
    if (!(size.width() > 1) || !(size.height() > 1))
        return;
    const QRectF c = layer.imageEdits->crop.value_or(QRectF(0, 0, 1, 1));
    const QRectF crop(c.x() + c.width() * t.x(), c.y() + c.height() * t.y(), c.width() * t.width(),
                      c.height() * t.height());
    const QPointF offset(f.width() * t.x(), f.height() * t.y());
    // The same pixels at the same place on the page: on a turned, skewed or flipped picture the
    // smaller frame's centre, about which it turns, lies elsewhere.
    const QRectF frame = pixels::frameShowing(layer, QRectF(offset, size));
    edit({id}, QStringLiteral("Erase Area"), std::nullopt, [&](Layer& l) {
        l.frame = frame;
        l.imageEdits.edit().crop = crop;
        for (EraseStroke& s : l.imageEdits.edit().erasures)
            s = s.moved(-offset.x(), -offset.y());
    });
}

} // namespace ql
