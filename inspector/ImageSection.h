#pragma once

#include "inspector/PanelSection.h"
#include "store/Tools.h"

#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace ql {

class NumberField;

// IMAGE and ERASER, one after the other: the picture's brightness, contrast and saturation,
// crop mode and taking adjustments and crop off again; then how the eraser picks pixels, the
// brush's size and softness or the wand's range, what to do next, and restoring what was erased.
class ImageSection : public PanelSection {
    Q_OBJECT
public:
    ImageSection(DocumentStore& store, const Layer& layer);

    static QString hint(PixelPick pick);
    static QString cropTitle(bool cropping);

    QPushButton* cropButton() const { return crop_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* removeCropButton() const { return removeCrop_; }
    QAbstractButton* pickButton(PixelPick pick) const { return picks_[size_t(pick)]; }
    // The eraser's fields as shown now: Size and Soft, Range, or none.
    std::vector<NumberField*> eraserFields() const;
    QLabel* hintLabel() const { return hint_; }
    QLabel* strokeCount() const { return strokes_; }
    QWidget* restoreRow() const { return restoreRow_; }
    QPushButton* restoreButton() const { return restore_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    QWidget* makeImagePart(const Layer& layer);
    QWidget* makeEraserPart();

    QPushButton* crop_;
    QPushButton* reset_;
    QPushButton* removeCrop_;
    std::vector<QAbstractButton*> picks_;
    QWidget* brushFields_;
    NumberField* size_;
    NumberField* soft_;
    NumberField* range_;
    QLabel* hint_;
    QWidget* restoreRow_;
    QLabel* strokes_;
    QPushButton* restore_;
};

} // namespace ql
