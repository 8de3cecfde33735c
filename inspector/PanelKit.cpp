/*
 * Makes the small parts that inspector panels are put together from: titles, label and value rows,
 * dividers, grids, icon buttons and their icons. Each widget or layout comes back new and without
 * a parent, so the caller must place it in a layout or under a parent that will own it. Icons are
 * painted in code on a square of 14 units and kept in a cache shared by all callers. That cache
 * has no lock and pixmaps belong to the GUI thread, so icons are to be asked for there.
 */
#include "inspector/PanelKit.h"

#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace ql {

namespace panel {

QLabel* sectionTitle(const QString& title)
{
    // The text itself is changed to capitals, so reading the label back gives the capitals and not
    // the title passed in.
    auto* label = new QLabel(title.toUpper());
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.8);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(0, 0, 0, 1);
    return label;
}

QWidget* row(const QString& label, const QString& value)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label);
    name->setTextFormat(Qt::PlainText);
    name->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(name);
    // The stretch takes up the spare width, keeping the name at the left and the value at the
    // right.
    layout->addStretch(1);
    auto* text = new QLabel(value);
    text->setTextFormat(Qt::PlainText);
    // Every row gives its value label this same name, so a search for it has to start from one
    // row.
    text->setObjectName(QStringLiteral("row-value"));
    layout->addWidget(text);
    return box;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the foreground colour, so this role sets its tint.
    line->setForegroundRole(QPalette::Mid);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

// Sets spacing only; column stretch is left to the caller, as the columns differ from one use to
// another.
QGridLayout* grid()
{
    auto* g = new QGridLayout;
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(12);
    g->setVerticalSpacing(7);
    return g;
}

QToolButton* iconButton(const QString& symbol, const QString& help, std::function<void()> action)
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setFixedSize(24, 20);
    button->setIconSize(QSize(14, 14));
    // The ink is read from the palette once, when the button is made; nothing here redraws the
    // icon if the palette changes later.
    button->setIcon(symbolIcon(symbol, button->palette().color(QPalette::WindowText)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setObjectName(symbol);
    // The lambda owns the action, and with the button as context the connection ends with the
    // button. An empty action makes a click do nothing.
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

namespace {

// Horizontal means that the bars line up along x, so the guide itself stands upright. The bars
// take the pen's colour, so the pen must be set beforehand.
void alignGlyph(QPainter& p, bool horizontal, int where)
{
    // A guide line at the edge (0), middle (1) or far edge (2), and two bars lined up on it.
    const qreal g = where == 0 ? 2 : where == 1 ? 7 : 12;
    if (horizontal) {
        p.drawLine(QLineF(g, 1, g, 13));
        // The bars are 8 and 5 long. In the middle case g is 7, so they span 3 to 11 and 4.5 to
        // 9.5, both centred on 7; at the far edge g is 12 and they start at 4 and 7, both ending
        // at 12.
        const qreal a = where == 0 ? g : where == 1 ? g - 4 : g - 8;
        const qreal b = where == 0 ? g : where == 1 ? g - 2.5 : g - 5;
        p.fillRect(QRectF(a, 3, 8, 3), p.pen().color());
        p.fillRect(QRectF(b, 8, 5, 3), p.pen().color());
    } else {
        p.drawLine(QLineF(1, g, 13, g));
        const qreal a = where == 0 ? g : where == 1 ? g - 4 : g - 8;
        const qreal b = where == 0 ? g : where == 1 ? g - 2.5 : g - 5;
        p.fillRect(QRectF(3, a, 3, 8), p.pen().color());
        p.fillRect(QRectF(8, b, 3, 5), p.pen().color());
    }
}

QIcon drawSymbolIcon(const QString& symbol, const QColor& ink, int size)
{
    // Drawn at two pixels per unit of size, so a 16 icon has a 32 × 32 pixmap and stays sharp on
    // dense screens.
    const qreal dpr = 2;
    QPixmap pm(int(size * dpr), int(size * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All shapes below use coordinates from 0 to 14 whatever the size. At size 16 the factor is
    // about 1.14, and it widens the pen as well.
    p.scale(size / 14.0, size / 14.0);
    p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QString s = symbol;
    if (s == QLatin1String("align.horizontal.left")) alignGlyph(p, true, 0);
    else if (s == QLatin1String("align.horizontal.center")) alignGlyph(p, true, 1);
    else if (s == QLatin1String("align.horizontal.right")) alignGlyph(p, true, 2);
    else if (s == QLatin1String("align.vertical.top")) alignGlyph(p, false, 0);
    else if (s == QLatin1String("align.vertical.center")) alignGlyph(p, false, 1);
    else if (s == QLatin1String("align.vertical.bottom")) alignGlyph(p, false, 2);
    else if (s.startsWith(QLatin1String("arrow.left.and.right"))) {
        // The name is matched by its beginning, so variants with a longer name get the same
        // picture. The brush is set between the two triangles: the first stays an outline and the
        // second is filled.
        p.drawLine(QLineF(7, 1, 7, 13));
        p.drawPolygon(QPolygonF({QPointF(5.5, 3), QPointF(5.5, 11), QPointF(1, 11)}));
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(8.5, 3), QPointF(8.5, 11), QPointF(13, 11)}));
    } else if (s.startsWith(QLatin1String("arrow.up.and.down"))) {
        p.drawLine(QLineF(1, 7, 13, 7));
        p.drawPolygon(QPolygonF({QPointF(3, 5.5), QPointF(11, 5.5), QPointF(11, 1)}));
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(3, 8.5), QPointF(11, 8.5), QPointF(11, 13)}));
    } else if (s == QLatin1String("lock.fill") || s == QLatin1String("lock.open")) {
        const bool open = s == QLatin1String("lock.open");
        QPainterPath shackle;
        shackle.moveTo(4, 6.5);
        shackle.lineTo(4, 4.5);
        // Starts at the arc's left end and sweeps clockwise over the top, from (4, 4.5) to (10,
        // 4.5).
        shackle.arcTo(QRectF(4, 1.5, 6, 6), 180, -180);
        // The closed right leg reaches the body's top at 6.5. The open one ends at 3.5, and the
        // shift below takes that end to (12, 3), clear of the body.
        shackle.lineTo(10, open ? 3.5 : 6.5);
        if (open)
            shackle.translate(2, -0.5);
        // Drawn before the brush is set, or the shackle's inside would be filled too.
        p.drawPath(shackle);
        if (!open)
            p.setBrush(ink);
        p.drawRoundedRect(QRectF(2.5, 6.5, 9, 6.5), 1.5, 1.5);
    } else if (s == QLatin1String("eye.slash")) {
        QPainterPath eye;
        eye.moveTo(1, 7);
        // A quadratic curve passes halfway to its control point: with 0.5 as control the lid peaks
        // at 3.75, and the lower one dips to 10.25.
        eye.quadTo(7, 0.5, 13, 7);
        eye.quadTo(7, 13.5, 1, 7);
        p.drawPath(eye);
        p.drawEllipse(QPointF(7, 7), 2, 2);
        p.drawLine(QLineF(2, 12, 12, 2));
    } else if (s == QLatin1String("eyedropper")) {
        p.drawLine(QLineF(2, 12, 9, 5));
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(8, 1.5, 4.5, 4.5), 2, 2);
    } else if (s == QLatin1String("sidebar.right")) {
        p.drawRoundedRect(QRectF(1, 2.5, 12, 9), 1.5, 1.5);
        p.drawLine(QLineF(9, 2.5, 9, 11.5));
    } else if (s == QLatin1String("rectangle.dashed")) {
        p.setPen(QPen(ink, 1.2, Qt::DashLine));
        p.drawRect(QRectF(1.5, 2.5, 11, 9));
    } else if (s == QLatin1String("folder")) {
        QPainterPath f;
        f.moveTo(1, 3);
        f.lineTo(5, 3);
        f.lineTo(6.5, 4.5);
        f.lineTo(13, 4.5);
        f.lineTo(13, 12);
        f.lineTo(1, 12);
        f.closeSubpath();
        p.drawPath(f);
    } else if (s == QLatin1String("square.on.circle") || s == QLatin1String("square.on.square")) {
        if (s == QLatin1String("square.on.circle"))
            p.drawEllipse(QRectF(5, 5, 8, 8));
        else
            p.drawRoundedRect(QRectF(5, 5, 8, 8), 1, 1);
        // The filled front square covers the back shape where they overlap, from 5 to 9, so it has
        // to be drawn last.
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(1, 1, 8, 8), 1, 1);
    } else if (s == QLatin1String("scribble")) {
        QPainterPath w;
        w.moveTo(1, 10);
        // The control points (6, 2) and (8, 12) lie on one line through the joint at (7, 7), so
        // the two curves meet without a corner.
        w.cubicTo(3, 2, 6, 2, 7, 7);
        w.cubicTo(8, 12, 11, 12, 13, 4);
        p.drawPath(w);
    } else if (s == QLatin1String("textformat")) {
        QFont f;
        // A pixel size ties the letters to the 14-unit square, so they scale with the painter and
        // not with the screen's point size.
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 14, 14), Qt::AlignCenter, QStringLiteral("Aa"));
    } else if (s == QLatin1String("photo")) {
        p.drawRoundedRect(QRectF(1, 2.5, 12, 9), 1.5, 1.5);
        p.drawPolyline(QPolygonF({QPointF(2, 10.5), QPointF(6, 6.5), QPointF(8.5, 9), QPointF(10, 7.5), QPointF(12, 9.5)}));
        p.drawEllipse(QPointF(10, 5), 1, 1);
    } else {
        // An unknown name falls back to its first letter in capitals, "star" giving "S"; an empty
        // name leaves the icon blank.
        QFont f;
        f.setPixelSize(10);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 14, 14), Qt::AlignCenter, s.left(1).toUpper());
    }
    // Painting must end before the pixmap is handed to the icon, as the painter would otherwise
    // still be active on it.
    p.end();
    return QIcon(pm);
}

} // namespace

QIcon symbolIcon(const QString& symbol, const QColor& ink, int size)
{
    // Drawn once per symbol, ink and size: every window's panels ask for the same few, and
    // drawing them again made each new window slower to come. Kept to the end: no pixmap is let
    // go after the application.
    static auto* const drawn = new QHash<QString, QIcon>;
    // Opaque black at size 16 gives "folder/ff000000/16". The hex includes alpha, so a fainter ink
    // gets its own entry.
    const QString key = symbol + QLatin1Char('/') + QString::number(ink.rgba(), 16) + QLatin1Char('/') + QString::number(size);
    if (const auto found = drawn->constFind(key); found != drawn->cend())
        return *found;
    const QIcon icon = drawSymbolIcon(symbol, ink, size);
    // Entries are never dropped, so each new ink or size adds one for good.
    drawn->insert(key, icon);
    return icon;
}

} // namespace panel

} // namespace ql
