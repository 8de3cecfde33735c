/*
 * Fills a combo box with font choices and keeps the right one selected. Each refresh enters
 * through setChoices, which refills the menu if the list differs and then selects the current
 * value with signals blocked. A user's pick travels the other way, out through picked.
 */
#include "inspector/FontPopUp.h"

#include <QWheelEvent>

#include <algorithm>

namespace ql {

FontPopUp::FontPopUp(Faces& faces, QWidget* parent) : QComboBox(parent), faces_(faces)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QVariant value = itemData(index);
        if (value.typeId() == QMetaType::QString)
            emit picked(value.toString());
    });
}

void FontPopUp::setChoices(const std::vector<Faces::Choice>& choices, const QString& current)
{
    // Selection still runs after an unchanged list, since the current value may differ.
    if (choices != choices_)
        rebuild(choices);
    select(current);
}

// A 13-point font gives 14-point previews; one sized in pixels reports -1 and gives 10.
void FontPopUp::rebuild(const std::vector<Faces::Choice>& choices)
{
    ++builds_;
    choices_ = choices;
    // Titles a little larger than the pop-up's own, so each face can be told apart.
    const int previewSize = std::max(font().pointSize(), 9) + 1;
    const QSignalBlocker quiet(this);
    clear();
    for (const Faces::Choice& c : choices_) {
        addItem(c.label, c.value);
        if (c.preview)
            if (auto face = faces_.previewFont(*c.preview, previewSize))
                setItemData(count() - 1, *face, Qt::FontRole);
    }
}

void FontPopUp::select(const QString& current)
{
    const QSignalBlocker quiet(this);
    for (int i = 0; i < count(); ++i) {
        const QVariant value = itemData(i);
        if (value.typeId() == QMetaType::QString && value.toString() == current) {
            setCurrentIndex(i);
            return;
        }
    }
    // No item holds the value, so the first choice is selected, or nothing in an empty list.
    setCurrentIndex(choices_.empty() ? -1 : findText(choices_.front().label, Qt::MatchExactly));
}

void FontPopUp::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

QSize FontPopUp::sizeHint() const
{
    return {0, QComboBox::sizeHint().height()};
}

QSize FontPopUp::minimumSizeHint() const
{
    return {0, QComboBox::minimumSizeHint().height()};
}

} // namespace ql
