#pragma once

#include "inspector/PanelSection.h"

#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace ql {

// POINT TYPE: the curve mode of the path point the canvas is editing. A choice is a request to
// the canvas, which converts the point and records the step.
class PointTypeSection : public PanelSection {
    Q_OBJECT
public:
    PointTypeSection(DocumentStore& store, const Layer& layer);

    static QString modeName(CurveMode mode);
    static QString modeDescription(CurveMode mode);

    QAbstractButton* modeButton(CurveMode mode) const { return modes_[size_t(mode)]; }
    QLabel* description() const { return description_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    std::vector<QAbstractButton*> modes_;
    QLabel* description_;
};

// COMBINED SHAPE: how many shapes it holds, its winding rule, and flattening it into one path.
class CombinedSection : public PanelSection {
    Q_OBJECT
public:
    CombinedSection(DocumentStore& store, const Layer& layer);

    static QString windingName(WindingRule rule);
    QPushButton* flattenButton() const { return flatten_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    QLabel* shapes_;
    QLabel* winding_;
    QPushButton* flatten_;
};

} // namespace ql
