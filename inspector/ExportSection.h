#pragma once

#include "inspector/PanelSection.h"
#include "store/DocumentStore.h"

#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;

namespace ql {

// The format and scale the export section offers: the panel's own, kept while the user
// selects other layers in the window.
struct ExportChoice {
    DocumentStore::ExportFormat format = DocumentStore::ExportFormat::svg;
    double scale = 1;
};

// EXPORT: a format (SVG, PNG, JPG), a scale for bitmap formats, and the button that exports
// the selected layer through the store.
class ExportSection : public PanelSection {
    Q_OBJECT
public:
    ExportSection(DocumentStore& store, const Layer& layer, std::shared_ptr<ExportChoice> choice);

    static QString buttonTitle(const Layer& layer);
    static QString caption(const ExportChoice& choice, const Layer& layer);

    QAbstractButton* formatButton(DocumentStore::ExportFormat format) const;
    QComboBox* scalePicker() const { return scale_; }
    QPushButton* exportButton() const { return button_; }
    QLabel* captionLabel() const { return caption_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    void showChoice();

    std::shared_ptr<ExportChoice> choice_;
    std::vector<QAbstractButton*> formats_;
    QComboBox* scale_;
    QPushButton* button_;
    QLabel* caption_;
};

} // namespace ql
