#pragma once

#include "inspector/PanelSection.h"
#include "inspector/SectionParts.h"

#include <array>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace ql {

class ColorField;
class NumberField;

// SHADOW: the layer's drop shadows in their order; add, remove, recolour, and offset, blur and
// spread, the offset also as an angle and a distance.
class ShadowSection : public PanelSection {
    Q_OBJECT
public:
    ShadowSection(DocumentStore& store, const Layer& layer);

    // The offset's direction in degrees, 0 up and 90 right, within 0…360; 180 for no offset.
    static double angle(const Shadow& shadow);
    static double distance(const Shadow& shadow);
    // The offset turned to the angle, its distance kept.
    static void setAngle(Shadow& shadow, double degrees);
    // The offset stretched to the distance in its direction (straight down for no offset).
    static void setDistance(Shadow& shadow, double distance);

    int rowCount() const { return int(rows_.size()); }
    ColorField* colorField(int row) const { return rows_[size_t(row)].color; }
    // The fields of a row in the order X, Y, Blur, Spread, Angle, Distance.
    NumberField* field(int row, int index) const { return rows_[size_t(row)].fields[size_t(index)]; }
    QLabel* emptyLabel() const { return list_->emptyLabel(); }

protected:
    void layerChanged(const Layer& layer) override;

private:
    struct Row {
        quint64 tag = 0; // of the shadow the row was made for
        QWidget* box = nullptr;
        ColorField* color = nullptr;
        std::array<NumberField*, 6> fields{};
    };
    void sync(const Layer& layer);
    Row makeRow(const Shadow& shadow);

    std::unique_ptr<parts::ItemList> list_;
    std::vector<Row> rows_;
};

} // namespace ql
