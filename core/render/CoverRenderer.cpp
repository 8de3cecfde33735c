#include "core/render/CoverRenderer.h"

#include "core/render/Compose.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ql {

QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide)
{
    // The renderer's picture of the whole page (`Renderer::render`), with the page composed
    // once: its area is what is drawn and every artboard.
    const std::vector<Drawable> items = Compose::flatten(page);
    const QRectF area = contentBounds(page, items);
    const double longest = std::max(area.width(), area.height());
    if (!std::isfinite(area.x()) || !std::isfinite(area.y()) || !std::isfinite(longest) || !(longest > 0) || maxSide < 1)
        return {};
    const double scale = maxSide / longest;
    const double pw = std::max(1.0, std::ceil(area.width() * scale - 1e-6));
    const double ph = std::max(1.0, std::ceil(area.height() * scale - 1e-6));
    if (!std::isfinite(pw) || !std::isfinite(ph) || pw > Renderer::kMaxSide || ph > Renderer::kMaxSide
        || pw * ph > double(Renderer::kMaxPixels))
        return {};
    QImage image(int(pw), int(ph), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.translate(-area.left(), -area.top());
    Renderer(images, Color::white(), false).draw(items, painter, area);
    painter.end();
    return image;
}

} // namespace ql
