#pragma once

#include <QComboBox>
#include <QString>
#include <QWheelEvent>

#include <functional>
#include <vector>

class QIcon;
class QColor;
class QLabel;
class QToolButton;
class QVBoxLayout;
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

// The list part of a section of like items (fills, borders, shadows): the title with its add
// button, the caption shown while there are none, and the rows, with a divider between each two
// when `dividers` is set. Built into the section's stack.
class ItemList {
public:
    ItemList(QVBoxLayout* stack, const QString& title, const QString& addHelp, const QString& emptyText,
             std::function<void()> add, bool dividers);

    QLabel* emptyLabel() const { return empty_; }

    // Replaces the rows: `make(i, item)` builds the row of each item, a struct whose `box` is its
    // widget. The old rows go at the next turn: one of their fields may be the one whose commit
    // led here.
    template<class Row, class Item, class Make>
    void rebuild(std::vector<Row>& rows, const std::vector<Item>& items, Make make)
    {
        for (Row& r : rows)
            dispose(r.box);
        rows.clear();
        clearLayout();
        for (size_t i = 0; i < items.size(); ++i) {
            rows.push_back(make(int(i), items[i]));
            addRow(rows.back().box, i > 0);
        }
        showEmpty(items.empty());
    }

private:
    void clearLayout();
    void addRow(QWidget* box, bool afterAnother);
    void showEmpty(bool empty);

    QLabel* empty_;
    QVBoxLayout* rows_;
    bool dividers_;
};

} // namespace ql::parts
