#pragma once

#include "core/Layer.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <array>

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

    // What the section shows of a set of layers: worked out in one pass over them, on any thread.
    struct Summary {
        static constexpr int kValues = 7; // x, y, w, h, opacity, angle, border width
        qsizetype count = 0;
        std::array<double, kValues> first{};
        std::array<bool, kValues> shared{};
        bool allSolid = true;
        bool allBordered = true;
        std::optional<Color> firstFill;
        bool fillShared = false;
        std::optional<Color> firstBorder;
        bool borderShared = false;
    };
    static Summary summarize(const std::vector<const Layer*>& layers);

    // The selected layers found on the page, as they are now (read during the call only).
    void refresh(const std::vector<const Layer*>& layers, const std::optional<QString>& pageName);
    void showSummary(const Summary& summary, const std::optional<QString>& pageName);
    // Before the summary of a large selection is worked out: its count and page only.
    void showCount(qsizetype count, const std::optional<QString>& pageName);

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
