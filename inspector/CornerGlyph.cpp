/*
 * Strokes a two-segment corner, rounded by the geometry code's own roundedCorners, into a cached
 * icon.
 */
#include "inspector/CornerGlyph.h"

#include "core/geom/Outline.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <map>

namespace ql {

const QIcon& CornerGlyph::image(CornerStyle style)
{
    static std::map<CornerStyle, QIcon> cache;
    if (auto found = cache.find(style); found != cache.end())
        return found->second;
    // Up the left edge and along the top: the corner sits at the top left.
    PathData corner;
    corner.moveTo(QPointF(1.5, 13.5));
    corner.lineTo(QPointF(1.5, 1.5));
    corner.lineTo(QPointF(13.5, 1.5));
    const QPainterPath rounded = roundedCorners(corner, 12, style).toQPainterPath();

    // The pixmap is 30 × 30 pixels for 15 × 15 points; its ratio lets the painter work in points.
    const qreal scale = 2;
    QPixmap picture(QSize(15, 15) * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QApplication::palette().color(QPalette::WindowText), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPath(rounded);
    // Ends painting before the pixmap is copied into the icon.
    p.end();
    // Later insertions don't move std::map entries, so references handed out earlier stay valid.
    return cache.emplace(style, QIcon(picture)).first->second;
}

} // namespace ql
