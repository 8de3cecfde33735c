#pragma once

#include "core/Color.h"

#include <QAbstractButton>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLineEdit;
class QToolButton;

namespace ql {

class ScreenSampler;

// A checkerboard of 5-point squares, odd rows offset by one square, cut to the rectangle:
// the backdrop of colours with an opacity.
struct Checkerboard {
    static QPainterPath path(const QRectF& rect);
};

// The colour picker: a saturation and brightness square, a hue rail, an alpha rail, red, green
// and blue fields, an eyedropper, a hex field and an alpha field. It works in hue, saturation,
// brightness and alpha and reports every change at once through the action; it never touches
// the document. Only ColorPopoverButton makes one.
class ColorPickerPane : public QWidget {
    Q_OBJECT
public:
    using Change = std::function<void(const Color&)>;
    ~ColorPickerPane() override;

    double hue() const { return hue_; }
    double saturation() const { return sat_; }
    double brightness() const { return bri_; }
    double alpha() const { return alpha_; }
    // The colour the pane shows, in sRGB.
    Color current() const;
    // Red, green and blue of the current colour as whole numbers 0…255.
    std::array<int, 3> rgb255() const;
    QString hexText() const;

    // The parts, for the pointer and the keyboard (and tests).
    QWidget* square() const { return square_; }
    QWidget* hueRail() const { return hueRail_; }
    QWidget* alphaRail() const { return alphaRail_; }
    QLineEdit* channelField(int index) const { return channels_[size_t(index)]; }
    QLineEdit* hexField() const { return hex_; }
    QLineEdit* alphaField() const { return alphaField_; }
    QToolButton* eyedropper() const { return eyedropper_; }

    // Square and rails: positions in their own coordinates.
    void dragSquare(QPointF at);
    void dragHue(double value);
    void dragAlpha(double value);
    void setChannel(int index, double value);
    void setAlphaPercent(double value);
    void commitHex();
    // Takes a colour sampled from the screen; none (cancelled) changes nothing.
    void takeSample(std::optional<QColor> color);

private:
    friend class ColorPopoverButton;
    ColorPickerPane(const Color& color, bool supportsOpacity, Change onChange, QWidget* parent = nullptr);

    void push();
    void adopt(const QColor& color);
    void refreshFields();
    void sample();

    bool supportsOpacity_;
    Change onChange_;
    double hue_ = 0;
    double sat_ = 0;
    double bri_ = 0;
    double alpha_ = 1;
    QWidget* square_;
    QWidget* hueRail_;
    QWidget* alphaRail_ = nullptr;
    std::array<QLineEdit*, 3> channels_{};
    QLineEdit* hex_;
    QLineEdit* alphaField_ = nullptr;
    QToolButton* eyedropper_;
    std::unique_ptr<ScreenSampler> sampler_;
};

// The swatch of a colour row: clicking it opens (or closes) a pop-over with a ColorPickerPane,
// which starts from the colour of that moment and reports through the action.
class ColorPopoverButton : public QAbstractButton {
    Q_OBJECT
public:
    using Change = ColorPickerPane::Change;
    ColorPopoverButton(const Color& color, bool supportsOpacity, Change onChange, QWidget* parent = nullptr);
    ~ColorPopoverButton() override;

    const Color& color() const { return color_; }
    // The shown colour; an open pane keeps its own values.
    void setColor(const Color& color);
    void setOnChange(Change onChange) { onChange_ = std::move(onChange); }
    bool isOpen() const;
    ColorPickerPane* pane() const { return pane_; }
    void setOpen(bool open);

    QSize sizeHint() const override { return {44, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void toggle();

    Color color_;
    bool supportsOpacity_;
    Change onChange_;
    QPointer<QWidget> popover_;
    QPointer<ColorPickerPane> pane_;
    qint64 closedAt_ = 0;
};

} // namespace ql
