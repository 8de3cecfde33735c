#pragma once

#include "inspector/PanelSection.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace ql {

class ColorField;
class NumberField;

// BORDER: the layer's borders in their order; add, remove, and each border's colour, width,
// position and dash style.
class BorderSection : public PanelSection {
    Q_OBJECT
public:
    BorderSection(DocumentStore& store, const Layer& layer);

    // The dash style a border's pattern shows, read against its width.
    static DocumentStore::BorderDash dashShown(const Border& border);

    int rowCount() const { return int(rows_.size()); }
    ColorField* colorField(int row) const { return rows_[size_t(row)].color; }
    NumberField* widthField(int row) const { return rows_[size_t(row)].width; }
    QComboBox* positionPicker(int row) const { return rows_[size_t(row)].position; }
    QComboBox* dashPicker(int row) const { return rows_[size_t(row)].dash; }
    QLabel* emptyLabel() const { return list_->emptyLabel(); }

protected:
    void layerChanged(const Layer& layer) override;

private:
    struct Row {
        quint64 tag = 0; // of the border the row was made for
        QWidget* box = nullptr;
        ColorField* color = nullptr;
        NumberField* width = nullptr;
        QComboBox* position = nullptr;
        QComboBox* dash = nullptr;
    };
    void sync(const Layer& layer);
    Row makeRow(const Border& border);
    void show(Row& row, const Border& border);

    std::unique_ptr<parts::ItemList> list_;
    std::vector<Row> rows_;
};

} // namespace ql
