#pragma once

#include "core/Layer.h"

#include <QPointer>
#include <QSet>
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

    // Whether every layer's colour has the first one's key (a layer without one counts as
    // none); false for no layers. The fill colour is the first fill's when it is solid, the
    // border colour the first border's.
    static bool sharesColor(const std::vector<const Layer*>& layers, const Color* (*colorOf)(const Layer&));
    static const Color* fillColor(const Layer& layer);
    static const Color* borderColor(const Layer& layer);
    // "RRGGBB/alpha" of a colour: colours with one key show as one.
    static QString colorKey(const Color& color);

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
    QSet<QString> ids_;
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
