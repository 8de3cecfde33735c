#include "app/LayerSymbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ql {

namespace {

void draw(QPainter& p, const QString& name)
{
    // Drawn on a 14 × 14 grid.
    if (name == QLatin1String("rectangle.dashed")) {
        QPen pen = p.pen();
        pen.setDashPattern({2, 1.5});
        p.setPen(pen);
        p.drawRoundedRect(QRectF(1.5, 2.5, 11, 9), 1.5, 1.5);
    } else if (name == QLatin1String("folder")) {
        QPainterPath path;
        path.moveTo(1.5, 3);
        path.lineTo(5.5, 3);
        path.lineTo(6.8, 4.5);
        path.lineTo(12.5, 4.5);
        path.lineTo(12.5, 11.5);
        path.lineTo(1.5, 11.5);
        path.closeSubpath();
        p.drawPath(path);
    } else if (name == QLatin1String("square.on.circle")) {
        p.drawEllipse(QRectF(5, 5, 7.5, 7.5));
        p.drawRect(QRectF(1.5, 1.5, 7, 7));
    } else if (name == QLatin1String("scribble")) {
        QPainterPath path;
        path.moveTo(1.5, 9);
        path.cubicTo(3, 2, 6, 2, 6.5, 7);
        path.cubicTo(7, 12, 10.5, 11, 12.5, 4);
        p.drawPath(path);
    } else if (name == QLatin1String("textformat")) {
        QFont f = p.font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 14, 14), Qt::AlignCenter, QStringLiteral("T"));
    } else if (name == QLatin1String("photo")) {
        p.drawRoundedRect(QRectF(1.5, 2.5, 11, 9), 1.5, 1.5);
        QPainterPath hill;
        hill.moveTo(2, 11);
        hill.lineTo(6, 6.5);
        hill.lineTo(9, 9.5);
        hill.lineTo(10.5, 8);
        hill.lineTo(12.5, 10.5);
        p.drawPath(hill);
        p.drawEllipse(QPointF(9.5, 5.5), 1, 1);
    } else if (name == QLatin1String("lock.fill")) {
        p.drawArc(QRectF(4, 1.5, 6, 7), 0, 180 * 16);
        p.drawLine(QPointF(4, 5), QPointF(4, 6.5));
        p.drawLine(QPointF(10, 5), QPointF(10, 6.5));
        p.setBrush(p.pen().color());
        p.drawRoundedRect(QRectF(2.5, 6.5, 9, 6), 1, 1);
    } else if (name == QLatin1String("plus")) {
        p.drawLine(QPointF(7, 2), QPointF(7, 12));
        p.drawLine(QPointF(2, 7), QPointF(12, 7));
    } else if (name == QLatin1String("minus")) {
        p.drawLine(QPointF(2, 7), QPointF(12, 7));
    } else if (name == QLatin1String("trash")) {
        p.drawLine(QPointF(2, 3.5), QPointF(12, 3.5));
        p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 1.5));
        p.drawLine(QPointF(5.5, 1.5), QPointF(8.5, 1.5));
        p.drawLine(QPointF(8.5, 1.5), QPointF(8.5, 3.5));
        QPainterPath can;
        can.moveTo(3.5, 3.5);
        can.lineTo(4.3, 12.5);
        can.lineTo(9.7, 12.5);
        can.lineTo(10.5, 3.5);
        p.drawPath(can);
        p.drawLine(QPointF(6, 6), QPointF(6, 10.5));
        p.drawLine(QPointF(8, 6), QPointF(8, 10.5));
    }
}

} // namespace

QIcon LayerSymbols::icon(const QString& name, const QColor& tint)
{
    static QHash<QString, QIcon> cache;
    const QString key = name + QLatin1Char('/') + tint.name(QColor::HexArgb);
    auto it = cache.constFind(key);
    if (it != cache.cend())
        return it.value();
    const qreal dpr = 2;
    QPixmap pm(int(14 * dpr), int(14 * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tint, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        draw(p, name);
    }
    QIcon icon(pm);
    cache.insert(key, icon);
    return icon;
}

} // namespace ql
