#pragma once

#include <QComboBox>
#include <QString>
#include <QWheelEvent>

#include <functional>

class QIcon;
class QColor;
class QLabel;
class QToolButton;
class QWidget;

// Pieces the style, text, image and export sections share.
namespace ql::parts {

// A menu pop-up of the panel. The mouse wheel scrolls the panel: a wheel turn that passes over
// the pop-up never changes its choice.
class Picker : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

enum class Ink { secondary, tertiary };

// A caption line in the small font: plain text, wrapped.
QLabel* caption(const QString& text, Ink ink = Ink::secondary);
// "1 stroke", "3 strokes".
QString counted(int count, const QString& noun);
// The "plus" button of a list section's header.
QToolButton* addButton(const QString& help, std::function<void()> action);
// The "minus" button of a row of a list section, in the quietest colour.
QToolButton* removeButton(const QString& help, std::function<void()> action);
// The pictures of the section's own symbols ("plus", "minus", "eraser", "square.dashed",
// "circle.dashed", "wand.and.stars", "text.alignleft" …); others as the panel draws them.
QIcon symbol(const QString& name, const QColor& ink, int size = 14);
// Takes a widget out of its section now and deletes it at the next turn of the event loop.
void dispose(QWidget* widget);
// A horizontal row with the widgets, centred vertically, `spacing` apart.
QWidget* hstack(std::initializer_list<QWidget*> widgets, int spacing = 8);

} // namespace ql::parts
