#pragma once

#include "inspector/PanelSection.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QWidget;

namespace ql {

class AlignRow;
class ColorField;
class RatioLock;

// The layer's kind as the panel names it ("Artboard", "Group", "Combined Shape", "Path",
// "Open Path", "Text", "Image") and the symbol that goes with it.
QString kindName(const Layer& layer);
QString kindSymbol(const Layer& layer);

// The panel's first entry: the kind's symbol, the layer's name over its kind, and a hidden
// layer's mark.
class HeaderSection : public PanelSection {
    Q_OBJECT
public:
    HeaderSection(DocumentStore& store, const Layer& layer);

protected:
    void layerChanged(const Layer& layer) override;

private:
    QLabel* icon_;
    QLabel* name_;
    QLabel* kind_;
    QLabel* hidden_;
};

// "Position & Size": the alignment row, position, size with the ratio lock, opacity, angle and
// skew, visibility, the flip note, the boolean operation, the mask note and an artboard's
// background.
class GeometrySection : public PanelSection {
    Q_OBJECT
public:
    GeometrySection(DocumentStore& store, const Layer& layer);

    // What X, Y, W and H show: what a clipping mask lets through, the frame of a combined
    // shape's outline, else the frame.
    static QRectF shownRect(const Layer& layer);
    // Whether a container of the layer is a combined shape.
    static bool isInsideCombinedShape(const DocumentStore& store, const QString& layerID);

    AlignRow* alignRow() const { return align_; }
    RatioLock* ratioLock() const { return lock_; }
    QCheckBox* visibleBox() const { return visible_; }
    QComboBox* booleanPicker() const { return boolean_; }
    ColorField* artboardColor() const { return artboardColor_; }
    QCheckBox* includeFillBox() const { return includeFill_; }
    QLabel* flipNote() const { return flipNote_; }

protected:
    void layerChanged(const Layer& layer) override;

private:
    std::shared_ptr<QRectF> shown_;
    AlignRow* align_;
    RatioLock* lock_;
    QList<QWidget*> skewRow_;
    QCheckBox* visible_;
    QLabel* flipNote_;
    QWidget* booleanRow_;
    QComboBox* boolean_;
    QWidget* maskRow_;
    QWidget* artboard_;
    ColorField* artboardColor_;
    QCheckBox* includeFill_;
};

} // namespace ql
