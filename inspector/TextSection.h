#pragma once

#include "inspector/PanelSection.h"

#include <vector>

class QAbstractButton;
class QCheckBox;

namespace ql {

class Faces;
class FontPopUp;
class NumberField;

// TEXT: font family and face, size, kern, alignment and line height of a text layer, and its
// curve: text set on an arc, with the arc's radius, angle and flip.
class TextSection : public PanelSection {
    Q_OBJECT
public:
    TextSection(DocumentStore& store, const Layer& layer, Faces& faces);
    TextSection(DocumentStore& store, const Layer& layer);

    // The alignment picker's segments, in order, with the alignment each stands for.
    static constexpr TextAlignment kAlignments[] = {TextAlignment::left, TextAlignment::center, TextAlignment::right,
                                                    TextAlignment::justified};
    // The segment a run's alignment shows: natural shows as left.
    static TextAlignment shownAlignment(TextAlignment alignment);
    // The arc that curving a layer's text gives it: half the frame's smaller side, at least 1.
    static TextArc arcFor(const Layer& layer);

    // The step bodies, as the section runs them.
    static void curve(Layer& layer, bool on);
    static void setArcRadius(Layer& layer, double radius);
    static void setArcAngle(Layer& layer, double angle);

    FontPopUp* fontPicker() const { return font_; }
    FontPopUp* facePicker() const { return face_; }
    NumberField* field(const QString& label) const;
    QAbstractButton* alignmentButton(TextAlignment alignment) const;
    QCheckBox* curveSwitch() const { return curve_; }
    QCheckBox* flipSwitch() const { return flip_; }
    QWidget* curveFields() const { return arcBox_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    NumberField* textField(const QString& label, double value, std::function<void(TextRun&, double)> apply);
    void pickFamily(const QString& family);

    Faces& faces_;
    FontPopUp* font_;
    FontPopUp* face_;
    NumberField* size_;
    NumberField* kern_;
    NumberField* line_;
    std::vector<QAbstractButton*> alignments_;
    QCheckBox* curve_;
    QWidget* arcBox_;
    NumberField* radius_;
    NumberField* angle_;
    QCheckBox* flip_;
};

} // namespace ql
