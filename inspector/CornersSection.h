#pragma once

#include "inspector/PanelSection.h"

#include <QSet>

class QComboBox;
class QLabel;

namespace ql {

class NumberField;

// CORNERS: one rounding radius for the whole shape or for the path points selected on the
// canvas, and the corner style. Shown for a path with at least one corner that can be rounded.
class CornersSection : public PanelSection {
    Q_OBJECT
public:
    CornersSection(DocumentStore& store, const Layer& layer);
    static bool applies(const Layer& layer);

    // Whether anything is rounded, so that the style has an effect.
    static bool styleMatters(const Layer& layer);
    static QString scopeCaption(int selectedPoints);
    static QString styleCaption(CornerStyle style);
    // Empty when every anchor can be rounded.
    static QString roundableCaption(const Layer& layer);

    NumberField* radiusField() const { return radius_; }
    QComboBox* stylePicker() const { return style_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    NumberField* radius_;
    QComboBox* style_;
    QLabel* scope_;
    QLabel* mixed_;
    QLabel* styleCaption_;
    QLabel* roundable_;
};

// POLYGON or STAR: the number of sides or points and, for a star, how deep its spikes cut.
class AutoShapeSection : public PanelSection {
    Q_OBJECT
public:
    AutoShapeSection(DocumentStore& store, const Layer& layer);

    // The sides typed into the field, as the section hands them to the store: clamped to
    // 3…60 before truncation, none for a value that is not a number.
    static std::optional<int> typedSides(double value);
    // A typed inner percentage as a ratio within 0.05…0.95.
    static double typedInnerRatio(double percent);

    NumberField* sidesField() const { return sides_; }
    NumberField* innerField() const { return inner_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    NumberField* sides_;
    NumberField* inner_ = nullptr;
};

} // namespace ql
