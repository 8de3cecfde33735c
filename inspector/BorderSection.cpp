/*
 * Shows a layer's borders as rows of colour, width, position and dash controls, and turns each
 * change into a store edit. Rows are tied to borders by tag, and a control looks up the border's
 * current index at the moment it is used. In the other direction, layerChanged first matches the
 * rows to the layer's borders and then writes the values into the controls.
 */
#include "inspector/BorderSection.h"

#include "inspector/ColorField.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ql {

namespace {

const BorderPosition kPositions[] = {BorderPosition::center, BorderPosition::inside, BorderPosition::outside};

QString positionTitle(BorderPosition p)
{
    switch (p) {
    case BorderPosition::center: return QStringLiteral("Center");
    case BorderPosition::inside: return QStringLiteral("Inside");
    case BorderPosition::outside: return QStringLiteral("Outside");
    }
    return {};
}

// 86 points wide, giving a little where the column is narrow.
void fitPicker(QComboBox* picker)
{
    // Narrow enough that the width field and both pickers share the narrowest column.
    picker->setMinimumWidth(58);
    picker->setMaximumWidth(86);
    picker->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Needs a non-empty raw value, since the first character is accessed directly. The capitalised
// form is for display only; the picker stores the unchanged raw value as item data.
QString dashTitle(DocumentStore::BorderDash dash)
{
    QString raw = dash.rawValue();
    raw[0] = raw[0].toUpper();
    return raw;
}

} // namespace

// The list must exist before sync uses it. The add action captures a copy of the ID because it
// outlives the `layer` reference.
BorderSection::BorderSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    QPointer<DocumentStore> guard(&store);
    const QString id = layer.id;
    list_ = std::make_unique<parts::ItemList>(stack(), QStringLiteral("Border"), QStringLiteral("Add a border"),
                                              QStringLiteral("No border"),
                                              [guard, id] {
                                                  if (guard)
                                                      guard->addBorder(id);
                                              },
                                              true);
    sync(layer);
}

// Sorts a border by its first dash length against its thickness. At thickness 4 the limit is 6, so
// a first dash of 4 counts as dotted and one of 12 as dashed. Below thickness 0.5 the limit stays
// at 0.75, which equals 1.5 times 0.5, so it doesn't shrink towards zero for hairlines. An empty
// pattern is solid and has to be ruled out before `front()` is read.
DocumentStore::BorderDash BorderSection::dashShown(const Border& border)
{
    using Dash = DocumentStore::BorderDash;
    if (border.dash.empty())
        return Dash::solid;
    const double d = border.dash.front();
    const double t = border.thickness;
    const bool dotted = t >= 0.5 ? d <= 1.5 * t : d <= 0.75;
    return dotted ? Dash::dotted : Dash::dashed;
}

// Builds the controls for one border and wires them to the store. The handlers use `guard` only
// after `place()` has returned an index, so `placeOf` must return none for a null store. When it
// finds no index, the action is dropped.
BorderSection::Row BorderSection::makeRow(const Border& border)
{
    QPointer<DocumentStore> guard(store());
    const QString id = layerID();
    const quint64 tag = border.tag.value();
    Row row;
    row.tag = tag;
    // Each control edits the border it was made for, wherever that border now is.
    const auto place = [guard, id, tag] { return parts::placeOf(guard.data(), id, &Layer::borders, tag); };
    row.box = new QWidget;
    auto* box = new QVBoxLayout(row.box);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    row.color = new ColorField(border.color, true, [guard, id, place](const Color& c) {
        if (const std::optional<int> i = place())
            guard->setBorderColor(id, *i, c);
    });
    box->addWidget(parts::hstack({row.color, parts::removeButton(QStringLiteral("Remove border"), [guard, id, place] {
                                      if (const std::optional<int> i = place())
                                          guard->removeBorder(id, *i);
                                  })}));
    row.width = new NumberField(QStringLiteral("Width"), border.thickness, QString(), [guard, id, place](double v) {
        if (const std::optional<int> i = place())
            guard->setBorderThickness(id, *i, v);
    });
    // The width field asks for no more than its label and a few digits, so in a narrow row
    // the pickers keep their titles; wider, the field takes what is left.
    QLineEdit* widthText = row.width->lineEdit();
    widthText->setSizePolicy(QSizePolicy::Ignored, widthText->sizePolicy().verticalPolicy());
    row.position = new parts::Picker;
    row.position->setObjectName(QStringLiteral("border-position"));
    fitPicker(row.position);
    for (BorderPosition p : kPositions)
        row.position->addItem(positionTitle(p), int(p));
    // The handler captures the picker's pointer, not `row`, which is a local returned by value.
    QComboBox* position = row.position;
    // `activated` fires for a user's choice but not for `setCurrentIndex`, so show can update the
    // picker without writing back to the store.
    connect(row.position, &QComboBox::activated, this, [guard, id, place, position](int chosen) {
        if (const std::optional<int> i = place())
            guard->setBorderPosition(id, *i, BorderPosition(position->itemData(chosen).toInt()));
    });
    row.dash = new parts::Picker;
    row.dash->setObjectName(QStringLiteral("border-dash"));
    fitPicker(row.dash);
    for (DocumentStore::BorderDash d : DocumentStore::BorderDash::allCases())
        row.dash->addItem(dashTitle(d), d.rawValue());
    QComboBox* dash = row.dash;
    connect(row.dash, &QComboBox::activated, this, [guard, id, place, dash](int chosen) {
        const std::optional<int> i = place();
        // The edit needs both a border that can still be found and item data that converts back to
        // a dash style.
        if (auto style = DocumentStore::BorderDash::fromRaw(dash->itemData(chosen).toString()); i && style)
            guard->setBorderDash(id, *i, *style);
    });
    box->addWidget(parts::hstack({row.width, row.position, row.dash}));
    // Has to come after both pickers are filled, because show finds the current entries by their
    // item data.
    show(row, border);
    return row;
}

// Position is looked up by its enum number and dash by its raw value, matching the item data set
// in makeRow. A value without an entry gives index -1, which leaves the picker with nothing
// selected.
void BorderSection::show(Row& row, const Border& border)
{
    row.color->setColor(border.color);
    row.width->setValue(border.thickness);
    row.position->setCurrentIndex(row.position->findData(int(border.position)));
    row.dash->setCurrentIndex(row.dash->findData(dashShown(border).rawValue()));
}

// New rows get their values in makeRow. Rows that are already there are given theirs by
// layerChanged.
void BorderSection::sync(const Layer& layer)
{
    list_->sync(rows_, layer.borders, [this](const Border& border) { return makeRow(border); },
                [](const Row&, const Border&) { return true; });
}

// The order is essential: the loop reads `layer.borders` by row index, so sync must first leave
// one row per border, in the same order. Otherwise a row would show another border's values or
// read past the end.
void BorderSection::layerChanged(const Layer& layer)
{
    sync(layer);
    for (size_t i = 0; i < rows_.size(); ++i)
        show(rows_[i], layer.borders[i]);
}

} // namespace ql
