#pragma once

#include "inspector/PanelSection.h"
#include "inspector/SectionParts.h"

#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace ql {

class ColorField;

// A 44 × 20 strip through a gradient's stop colours, evenly spaced, left to right.
class GradientPreview : public QWidget {
    Q_OBJECT
public:
    explicit GradientPreview(QWidget* parent = nullptr);
    void setStops(const std::vector<GradientStop>& stops);
    const std::vector<Color>& colors() const { return colors_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<Color> colors_;
};

// FILL: the layer's fills in their order; add, remove, recolour a solid fill and each stop of a
// gradient fill.
class FillSection : public PanelSection {
    Q_OBJECT
public:
    FillSection(DocumentStore& store, const Layer& layer);

    // A stop's position as a whole percentage, truncated: 0.555 shows 55%, 0.29 shows 29%.
    static QString stopPercent(double position);
    static QString kindName(GradientKind kind);

    int rowCount() const { return int(rows_.size()); }
    // The colour field of a solid fill, or of stop `stop` of a gradient fill.
    ColorField* colorField(int fill, int stop = -1) const;
    GradientPreview* preview(int fill) const { return rows_[size_t(fill)].preview; }
    QLabel* percentLabel(int fill, int stop) const { return rows_[size_t(fill)].percents[size_t(stop)]; }
    QLabel* emptyLabel() const { return list_->emptyLabel(); }

protected:
    void layerChanged(const Layer& layer) override;

private:
    struct Row {
        quint64 tag = 0; // of the fill the row was made for
        QWidget* box = nullptr;
        ColorField* solid = nullptr;
        GradientPreview* preview = nullptr;
        QLabel* kind = nullptr;
        std::vector<ColorField*> stops;
        std::vector<QLabel*> percents;
    };
    // Whether the row shows a fill of that kind (solid, or a gradient with that many stops).
    static bool fits(const Row& row, const Fill& fill);
    void sync(const Layer& layer);
    Row makeRow(const Fill& fill);

    std::unique_ptr<parts::ItemList> list_;
    std::vector<Row> rows_;
};

} // namespace ql
