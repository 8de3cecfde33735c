/*
 * Supplies the small widgets that sections are built from: captions, tinted buttons and symbols,
 * horizontal rows and a titled list. A symbol is either drawn here with lines or, when its name is
 * not in the local list, passed on to `panel::symbolIcon`. `ItemList` adds its title, empty text
 * and row box to the caller's stack. To rearrange rows, the caller empties the layout with
 * `clearLayout`, which leaves the row widgets alive, and adds them again with `addRow`.
 */
#include "inspector/SectionParts.h"

#include "inspector/PanelKit.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace ql::parts {

namespace {

// The tint is worked out from the palette at the time of the call, so what was coloured with it
// does not follow a later palette change.
QColor inked(const QWidget* widget, Ink ink)
{
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(ink == Ink::secondary ? 0.62 : 0.42);
    return c;
}

// Coordinates lie in a square of 14 units; the caller has already scaled the painter and set the
// pen. An unknown name draws nothing.
void drawSymbol(QPainter& p, const QString& s)
{
    const QPen pen = p.pen();
    if (s == QLatin1String("plus")) {
        p.drawLine(QLineF(7, 2.5, 7, 11.5));
        p.drawLine(QLineF(2.5, 7, 11.5, 7));
    } else if (s == QLatin1String("minus")) {
        p.drawLine(QLineF(2.5, 7, 11.5, 7));
    } else if (s == QLatin1String("trash")) {
        p.drawLine(QLineF(2, 3.5, 12, 3.5));
        p.drawLine(QLineF(5.5, 3.5, 5.5, 1.5));
        p.drawLine(QLineF(5.5, 1.5, 8.5, 1.5));
        p.drawLine(QLineF(8.5, 1.5, 8.5, 3.5));
        QPainterPath can;
        can.moveTo(3.5, 3.5);
        can.lineTo(4.3, 12.5);
        can.lineTo(9.7, 12.5);
        can.lineTo(10.5, 3.5);
        p.drawPath(can);
        p.drawLine(QLineF(6, 6, 6, 10.5));
        p.drawLine(QLineF(8, 6, 8, 10.5));
    } else if (s == QLatin1String("eraser")) {
        QPainterPath body;
        body.moveTo(2, 9);
        body.lineTo(7.5, 3.5);
        body.lineTo(12, 8);
        body.lineTo(8, 12);
        body.lineTo(5, 12);
        body.closeSubpath();
        p.drawPath(body);
        p.drawLine(QLineF(4.8, 6.3, 9.7, 11.2));
        p.drawLine(QLineF(8, 12, 13, 12));
    } else if (s == QLatin1String("square.dashed") || s == QLatin1String("circle.dashed")) {
        QPen dashed = pen;
        // Dash lengths count in pen widths: with the 1.3 pen set by `symbol`, 2 is a dash of 2.6
        // units and 1.6 a gap of 2.08.
        dashed.setDashPattern({2, 1.6});
        p.setPen(dashed);
        if (s.startsWith(QLatin1String("square")))
            p.drawRoundedRect(QRectF(2, 2, 10, 10), 1.5, 1.5);
        else
            p.drawEllipse(QRectF(2, 2, 10, 10));
        p.setPen(pen);
    } else if (s == QLatin1String("wand.and.stars")) {
        p.drawLine(QLineF(2.5, 12, 9, 5.5));
        p.drawLine(QLineF(10.5, 1.5, 10.5, 4.5));
        p.drawLine(QLineF(9, 3, 12, 3));
        p.drawLine(QLineF(4, 2.5, 4, 4.5));
        p.drawLine(QLineF(3, 3.5, 5, 3.5));
        p.drawLine(QLineF(12, 8, 12, 10));
        p.drawLine(QLineF(11, 9, 13, 9));
    } else if (s.startsWith(QLatin1String("text."))) {
        // Four lines, the second and fourth shorter, placed by the alignment.
        const bool justify = s.endsWith(QLatin1String("justify"));
        for (int i = 0; i < 4; ++i) {
            const qreal y = 2.5 + i * 3;
            // A short line is 6 units wide: it runs from 2 to 8 when left-aligned, 4 to 10 when
            // centred and 6 to 12 when right-aligned. Justified lines all run from 2 to 12.
            const qreal w = justify || i % 2 == 0 ? 10 : 6;
            qreal x = 2;
            if (s.endsWith(QLatin1String("center")))
                x = 7 - w / 2;
            else if (s.endsWith(QLatin1String("right")))
                x = 12 - w;
            p.drawLine(QLineF(x, y, x + w, y));
        }
    }
}

} // namespace

QLabel* caption(const QString& text, Ink ink)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, inked(label, ink));
    label->setPalette(pal);
    return label;
}

QString counted(int count, const QString& noun)
{
    // Only an "s" is added, so the noun must have a regular plural: "fill" gives "1 fill" but "0
    // fills" and "3 fills".
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

QIcon symbol(const QString& name, const QColor& ink, int size)
{
    // Each name listed here needs a branch in `drawSymbol`; without one the icon would come out
    // blank.
    static const QStringList own{"plus", "minus", "trash", "eraser", "square.dashed", "circle.dashed", "wand.and.stars",
                                 "text.alignleft", "text.aligncenter", "text.alignright", "text.justify"};
    if (!own.contains(name))
        return panel::symbolIcon(name, ink, size);
    // Two pixels per point: size 14 makes a picture of 28 × 28 pixels that still measures 14 for
    // the painter, because the ratio is set before painting begins.
    const qreal dpr = 2;
    QPixmap picture(QSize(size, size) * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 14.0, size / 14.0);
    QPen pen(ink, 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    drawSymbol(p, name);
    p.end();
    return QIcon(picture);
}

namespace {

QToolButton* listButton(const QString& name, const QString& help, std::function<void()> action, Ink ink)
{
    QToolButton* button = panel::iconButton(name, help, std::move(action));
    // Replaces the icon that `panel::iconButton` set, since the tint is taken from the button's
    // own palette and so needs the button to exist.
    button->setIcon(symbol(name, inked(button, ink)));
    return button;
}

} // namespace

QToolButton* addButton(const QString& help, std::function<void()> action)
{
    return listButton(QStringLiteral("plus"), help, std::move(action), Ink::secondary);
}

QToolButton* removeButton(const QString& help, std::function<void()> action)
{
    return listButton(QStringLiteral("minus"), help, std::move(action), Ink::tertiary);
}

// The widget leaves its parent at once but is deleted only when control returns to the event loop,
// so a button's handler may dispose of the row that holds the button.
void dispose(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QWidget* hstack(std::initializer_list<QWidget*> widgets, int spacing)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets) {
        // A null entry stands for a flexible space: {title, null, button} pushes the button to the
        // far end.
        if (w)
            layout->addWidget(w, 0, Qt::AlignVCenter);
        else
            layout->addStretch(1);
    }
    return box;
}

ItemList::ItemList(QVBoxLayout* stack, const QString& title, const QString& addHelp, const QString& emptyText,
                   std::function<void()> add, bool dividers)
    : dividers_(dividers)
{
    stack->addWidget(hstack({panel::sectionTitle(title), nullptr, addButton(addHelp, std::move(add))}, 6));
    empty_ = caption(emptyText, Ink::tertiary);
    stack->addWidget(empty_);
    // Rows get a box of their own, so they keep their place in the stack whatever the section adds
    // below.
    auto* box = new QWidget;
    rows_ = new QVBoxLayout(box);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    stack->addWidget(box);
}

void ItemList::clearLayout()
{
    // Only dividers are disposed of, since `addRow` makes new ones. They are told apart by object
    // name, so this relies on `panel::divider` setting "divider".
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget(); w && w->objectName() == QLatin1String("divider"))
            dispose(w);
        // Frees the layout's item only; a row widget still belongs to its parent.
        delete item;
    }
}

void ItemList::addRow(QWidget* box, bool afterAnother)
{
    // The caller passes false for the first row, so that no rule stands above it.
    if (afterAnother && dividers_)
        rows_->addWidget(panel::divider());
    rows_->addWidget(box);
}

void ItemList::showEmpty(bool empty)
{
    empty_->setVisible(empty);
}

} // namespace ql::parts
