#pragma once

#include "store/DocumentStore.h"

#include <QComboBox>
#include <QString>
#include <QWheelEvent>

#include <functional>
#include <optional>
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

// Where the item tagged `tag` now is in that list of the layer `id` on the store's page; none
// when the layer or the item is gone. The rows of a list section edit their item through it.
template<class Item>
std::optional<int> placeOf(const DocumentStore* store, const QString& id, std::vector<Item> Layer::*list, quint64 tag)
{
    if (!store || !store->page())
        return std::nullopt;
    const Layer* layer = store->page()->layer(id);
    if (!layer)
        return std::nullopt;
    const std::vector<Item>& items = layer->*list;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].tag.value() == tag)
            return int(i);
    return std::nullopt;
}

// The list part of a section of like items (fills, borders, shadows): the title with its add
// button, the caption shown while there are none, and the rows, with a divider between each two
// when `dividers` is set. Built into the section's stack.
class ItemList {
public:
    ItemList(QVBoxLayout* stack, const QString& title, const QString& addHelp, const QString& emptyText,
             std::function<void()> add, bool dividers);

    QLabel* emptyLabel() const { return empty_; }

    // Brings the rows up to the items: `make(item)` builds the row of an item, a struct whose
    // `box` is its widget and whose `tag` is the item's. A row stays with its item (by tag)
    // wherever the item moves, while `fits(row, item)` holds, and keeps what is typed into it;
    // the rows of items that are gone go at the next turn (one of their fields may be the one
    // whose commit led here).
    template<class Row, class Item, class Make, class Fits>
    void sync(std::vector<Row>& rows, const std::vector<Item>& items, Make make, Fits fits)
    {
        const auto same = [&fits](const Row& row, const Item& item) { return row.tag == item.tag.value() && fits(row, item); };
        showEmpty(items.empty());
        bool unchanged = rows.size() == items.size();
        for (size_t i = 0; unchanged && i < items.size(); ++i)
            unchanged = same(rows[i], items[i]);
        if (unchanged)
            return;
        std::vector<Row> old;
        old.swap(rows);
        std::vector<bool> kept(old.size(), false);
        for (const Item& item : items) {
            size_t j = 0;
            while (j < old.size() && (kept[j] || !same(old[j], item)))
                ++j;
            if (j < old.size()) {
                kept[j] = true;
                rows.push_back(old[j]);
            } else {
                rows.push_back(make(item));
            }
        }
        clearLayout();
        for (size_t i = 0; i < rows.size(); ++i)
            addRow(rows[i].box, i > 0);
        for (size_t j = 0; j < old.size(); ++j)
            if (!kept[j])
                dispose(old[j].box);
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
