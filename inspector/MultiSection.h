#pragma once

#include "core/Layer.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace ql {

class AlignRow;
class ColorField;
class DocumentStore;
class NumberField;

// The panel for two or more selected layers: their count, the alignment row, position, size,
// opacity and angle of all of them, the colour of their first fills and the colour and width
// of their first borders. A field shows the value the layers share, or "Mixed".
class MultiSection : public QWidget {
    Q_OBJECT
public:
    explicit MultiSection(DocumentStore& store, QWidget* parent = nullptr);

    // The selected layers found on the page, as they are now (read during the call only).
    void refresh(const std::vector<const Layer*>& layers, const std::optional<QString>& pageName);

    // The value every layer shares; none when they differ or there are none.
    static std::optional<double> common(const std::vector<double>& values);
    // The key that every layer shares (an absent key counts); none when they differ.
    using Key = std::function<std::optional<QString>(const Layer&)>;
    static std::optional<std::optional<QString>> common(const std::vector<const Layer*>& layers, const Key& key);
    // "RRGGBB/alpha" of a colour; the fill key of the first solid fill, the border key of the
    // first border.
    static QString colorKey(const Color& color);
    static std::optional<QString> fillKey(const Layer& layer);
    static std::optional<QString> borderKey(const Layer& layer);

    NumberField* field(const QString& label) const;
    ColorField* fillRow() const { return fill_; }
    ColorField* borderRow() const { return border_; }
    QWidget* fillBlock() const { return fillBlock_; }
    QWidget* borderBlock() const { return borderBlock_; }
    AlignRow* alignRow() const { return align_; }
    QString countText() const;

private:
    NumberField* multiEditable(const QString& label, const QString& suffix, std::function<void(Layer&, double)> apply);

    QPointer<DocumentStore> store_;
    // The ids the number fields commit to: those selected when the section was made.
    QStringList ids_;
    QLabel* count_;
    QLabel* page_;
    AlignRow* align_;
    std::vector<NumberField*> fields_;
    QWidget* fillBlock_;
    ColorField* fill_;
    QWidget* borderBlock_;
    ColorField* border_;
};

} // namespace ql
