/*
 * Paints the chat's symbols into pixmaps from lines, polygons and curves. The caller gives a size
 * in points, a colour and the screen's scale; shapes are placed by fractions of the size, so they
 * keep their proportions at 8 points as at 20. One round-ended pen serves the outlined symbols,
 * while the filled ones switch it off and use a brush. Nothing is cached: each call paints a new
 * pixmap.
 */
#include "chat/Glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ql {

namespace {

// One four-pointed star of the sparkles symbol, centred at c with radius r.
QPainterPath sparkle(QPointF c, qreal r)
{
    QPainterPath p;
    // The control points sit 0.28 * 0.35 = 0.098 of the radius off the centre on both axes, which
    // pulls the four sides inwards. Moved further out, they would swell the star towards a disc.
    const qreal w = r * 0.28;
    p.moveTo(c.x(), c.y() - r);
    p.quadTo(c.x() + w * 0.35, c.y() - w * 0.35, c.x() + r, c.y());
    p.quadTo(c.x() + w * 0.35, c.y() + w * 0.35, c.x(), c.y() + r);
    p.quadTo(c.x() - w * 0.35, c.y() + w * 0.35, c.x() - r, c.y());
    p.quadTo(c.x() - w * 0.35, c.y() - w * 0.35, c.x(), c.y() - r);
    p.closeSubpath();
    return p;
}

} // namespace

QPixmap glyphPixmap(Glyph glyph, qreal points, const QColor& color, qreal dpr)
{
    // Rounded up to whole device pixels: 13.6 points at a scale of 2 give 28. At least 1, because
    // a pixmap of size 0 is null and can't be painted on.
    const int px = std::max(1, int(std::ceil(points * dpr)));
    QPixmap pm(px, px);
    // Set before the painter opens, so that all drawing below is in points.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap starts with undefined content.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = points;
    // Below about 9 points the line stays 1 point wide: at 8 points, 0.11 would give only 0.88.
    const qreal stroke = std::max<qreal>(1.0, s * 0.11);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::chevronDown:
        p.drawPolyline(QPolygonF({QPointF(s * 0.2, s * 0.36), QPointF(s * 0.5, s * 0.66), QPointF(s * 0.8, s * 0.36)}));
        break;
    case Glyph::chevronRight:
        p.drawPolyline(QPolygonF({QPointF(s * 0.36, s * 0.2), QPointF(s * 0.66, s * 0.5), QPointF(s * 0.36, s * 0.8)}));
        break;
    case Glyph::checkmark:
        p.drawPolyline(QPolygonF({QPointF(s * 0.18, s * 0.54), QPointF(s * 0.4, s * 0.76), QPointF(s * 0.84, s * 0.26)}));
        break;
    case Glyph::exclamationCircle: {
        // The inset includes half the stroke, so the ring's outer edge runs from 0.04 to 0.96 of
        // the size at any stroke width.
        p.drawEllipse(QRectF(stroke / 2 + s * 0.04, stroke / 2 + s * 0.04, s * 0.92 - stroke, s * 0.92 - stroke));
        p.drawLine(QPointF(s * 0.5, s * 0.27), QPointF(s * 0.5, s * 0.55));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.5, s * 0.71), stroke * 0.7, stroke * 0.7);
        break;
    }
    case Glyph::exclamationTriangle: {
        QPainterPath t;
        t.moveTo(s * 0.5, s * 0.1);
        t.lineTo(s * 0.94, s * 0.88);
        t.lineTo(s * 0.06, s * 0.88);
        t.closeSubpath();
        p.drawPath(t);
        p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.6));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.5, s * 0.74), stroke * 0.7, stroke * 0.7);
        break;
    }
    case Glyph::circleSlash:
        p.drawEllipse(QRectF(stroke / 2 + s * 0.04, stroke / 2 + s * 0.04, s * 0.92 - stroke, s * 0.92 - stroke));
        p.drawLine(QPointF(s * 0.22, s * 0.78), QPointF(s * 0.78, s * 0.22));
        break;
    case Glyph::sparkles:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(sparkle(QPointF(s * 0.42, s * 0.56), s * 0.38));
        p.drawPath(sparkle(QPointF(s * 0.8, s * 0.2), s * 0.17));
        p.drawPath(sparkle(QPointF(s * 0.82, s * 0.82), s * 0.12));
        break;
    case Glyph::arrowUpCircleFill: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, s, s));
        // The arrow is cut out of the disc.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // The pen's colour has no effect in Clear mode; only the shape of the stroke counts.
        QPen arrow(Qt::black, std::max<qreal>(1.5, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(arrow);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.74));
        p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.47), QPointF(s * 0.5, s * 0.27), QPointF(s * 0.7, s * 0.47)}));
        break;
    }
    }
    return pm;
}

} // namespace ql
