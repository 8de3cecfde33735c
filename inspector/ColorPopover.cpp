/*
 * Draws a colour swatch that opens a pop-over picker and reports each change made there. The pane
 * keeps hue, saturation, brightness and alpha as its only colour state; the square, rails and text
 * fields read from it and write back through the pane's methods. Those methods end in push, which
 * rewrites the hex text, refreshes the other parts and then calls the action. Typed text waits for
 * Return or focus loss, while drags and arrow steps take effect at once. The button builds a new
 * frame and pane for every opening, and both are deleted when the pop-over closes.
 */
#include "inspector/ColorPopover.h"

#include "inspector/ArrowStepping.h"
#include "inspector/PanelKit.h"
#include "inspector/ScreenSampler.h"

#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// NaN and both infinities give 0, so positive infinity lands at the low end and not at 1.
double clamp01(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// Whole numbers for display: halves away from zero, non-finite values as 0.
int wholeOf(double v, int low, int high)
{
    if (!std::isfinite(v))
        return low;
    // Rounding and clamping are done in double, so the cast only sees a number within the limits:
    // 300.4 with limits 0 and 255 gives 255.
    return int(std::clamp(std::round(v), double(low), double(high)));
}

// A non-finite alpha becomes fully opaque, whereas a non-finite red, green or blue becomes 0.
QColor qcolor(const Color& c)
{
    return QColor::fromRgbF(float(clamp01(c.red)), float(clamp01(c.green)), float(clamp01(c.blue)),
                            float(std::isfinite(c.alpha) ? std::clamp(c.alpha, 0.0, 1.0) : 1.0));
}

QString hexWithoutHash(const Color& c)
{
    QString hex = c.hex().toUpper();
    if (hex.startsWith(QLatin1Char('#')))
        hex.remove(0, 1);
    return hex;
}

void drawThumb(QPainter& p, QPointF centre, const QColor& fill)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(centre.x() - 7, centre.y() - 7, 14, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 84));
    p.drawEllipse(r.adjusted(-1, -1, 1, 1));
    p.setBrush(fill);
    p.drawEllipse(r);
    // A 2-pixel pen on an ellipse inset by 1 keeps the outer edge of the white ring on the edge of
    // the 14-pixel disc.
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
    p.restore();
}

// A whole number typed into a pill, in the user's locale or plainly; none when unreadable.
std::optional<double> readWhole(const QString& text)
{
    bool ok = false;
    // Text the user's locale rejects gets a second reading with the C locale, where the point is
    // the decimal separator. Fractions pass through, so callers do their own rounding or
    // truncation.
    const double v = QLocale().toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(v))
        return v;
    const double c = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(c))
        return c;
    return std::nullopt;
}

class SpectrumSquare : public QWidget {
public:
    SpectrumSquare(ColorPickerPane* pane) : pane_(pane)
    {
        setFixedHeight(140);
        setObjectName(QStringLiteral("spectrum-square"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 7, 7);
        p.setClipPath(clip);
        p.fillRect(rect(), QColor::fromHsvF(float(pane_->hue()), 1, 1));
        // Two gradients over the pure hue build the square: white fades out from left to right,
        // which is saturation, and black fades in from top to bottom, which is falling brightness.
        // The black layer has to come last so that the whole bottom edge is black. The thumb uses
        // the same axes, with brightness 1 at the top.
        QLinearGradient white(0, 0, width(), 0);
        white.setColorAt(0, Qt::white);
        white.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(rect(), white);
        QLinearGradient black(0, 0, 0, height());
        black.setColorAt(0, QColor(0, 0, 0, 0));
        black.setColorAt(1, Qt::black);
        p.fillRect(rect(), black);
        const QColor full = QColor::fromHsvF(float(pane_->hue()), float(pane_->saturation()), float(pane_->brightness()));
        drawThumb(p, QPointF(width() * pane_->saturation(), height() * (1 - pane_->brightness())), full);
    }
    void mousePressEvent(QMouseEvent* e) override { pane_->dragSquare(e->position()); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() & Qt::LeftButton)
            pane_->dragSquare(e->position());
    }

private:
    ColorPickerPane* pane_;
};

// A horizontal slider for a value from 0 to 1 that stores no value of its own. Painting asks the
// callbacks for the current value, gradient and thumb colour, and the pointer only calls the
// setter, so the owner must request a repaint after changing the value.
class Rail : public QWidget {
public:
    using Gradient = std::function<QLinearGradient(double width)>;
    Rail(Gradient gradient, std::function<double()> value, std::function<QColor()> thumb, bool checkered,
         std::function<void(double)> set)
        : gradient_(std::move(gradient)), value_(std::move(value)), thumb_(std::move(thumb)), checkered_(checkered),
          set_(std::move(set))
    {
        setFixedHeight(14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 7, 7);
        p.setClipPath(clip);
        if (checkered_) {
            p.fillRect(rect(), Qt::white);
            p.fillPath(Checkerboard::path(QRectF(rect())), QColor(0, 0, 0, 40));
        }
        p.fillRect(rect(), gradient_(width()));
        p.setClipping(false);
        // The thumb's centre runs from 7 to width - 7, so the disc stays inside the rail at both
        // ends. On a rail 208 wide the span is 194, and a value of 0.5 puts the centre at 104.
        drawThumb(p, QPointF(7 + value_() * (width() - 14), 7), thumb_());
    }
    void mousePressEvent(QMouseEvent* e) override { track(e->position().x()); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (e->buttons() & Qt::LeftButton)
            track(e->position().x());
    }

private:
    void track(double x)
    {
        // The inverse of the thumb position in paintEvent: on a rail 208 wide, x = 104 gives 97 /
        // 194 = 0.5. A rail of 14 pixels or less has no span and yields 0, which avoids a division
        // by zero.
        const double span = width() - 14;
        set_(span > 0 ? clamp01((x - 7) / span) : 0);
    }
    Gradient gradient_;
    std::function<double()> value_;
    std::function<QColor()> thumb_;
    bool checkered_;
    std::function<void(double)> set_;
};

QWidget* pill(QWidget* content)
{
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("pill"));
    // The rule names the box because QLabel is a QFrame too; a plain QFrame rule would also give
    // the labels inside a pill their own background.
    box->setStyleSheet(QStringLiteral("QFrame#pill { background: rgba(128,128,128,40); border-radius: 5px; }"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(3);
    layout->addWidget(content);
    return box;
}

QLineEdit* plainField()
{
    auto* field = new QLineEdit;
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

// Runs the action on Return and on focus loss, but only when the user typed since the text
// was last set: an untouched field never reports.
class TypedCommit : public QObject {
public:
    // The helper is a child of the field and is deleted with it, so callers create it and keep no
    // pointer. The edited state lives in the field's "typed" property, where setUntyped and
    // refreshFields can reach it.
    TypedCommit(QLineEdit* field, std::function<void()> commit) : QObject(field), field_(field), commit_(std::move(commit))
    {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this] { field_->setProperty("typed", true); });
        connect(field, &QLineEdit::returnPressed, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            run();
        return false;
    }

private:
    void run()
    {
        if (!field_->property("typed").toBool())
            return;
        // Cleared before the action so that refreshFields may overwrite the field even while it
        // has focus: 300 typed as a channel turns into 255 on Return. It also stops the later
        // focus loss from committing the same text again.
        field_->setProperty("typed", false);
        commit_();
    }
    QLineEdit* field_;
    std::function<void()> commit_;
};

void setUntyped(QLineEdit* field, const QString& text)
{
    // QLineEdit::setText moves the cursor and drops the selection and undo history, so equal text
    // is left alone.
    if (field->text() != text)
        field->setText(text);
    field->setProperty("typed", false);
}

} // namespace

QPainterPath Checkerboard::path(const QRectF& r)
{
    QPainterPath path;
    for (int n = 0;; ++n) {
        const double y = r.top() + 5.0 * n;
        if (y >= r.bottom())
            break;
        // Even rows start at the left edge and odd rows 5 further in; a step of 10 leaves every
        // second square empty. Intersecting trims the last squares: a height of 14 gives rows at
        // 0, 5 and 10, the last one 4 high.
        for (double x = r.left() + (n % 2 ? 5 : 0); x < r.right(); x += 10)
            path.addRect(QRectF(x, y, 5, 5).intersected(r));
    }
    return path;
}

// ---- Pane -----------------------------------------------------------------------------------

ColorPickerPane::ColorPickerPane(const Color& color, bool supportsOpacity, Change onChange, QWidget* parent)
    : QWidget(parent)
    , supportsOpacity_(supportsOpacity)
    , onChange_(std::move(onChange))
{
    setObjectName(QStringLiteral("color-picker"));
    QColor start = qcolor(color).toHsv();
    if (!start.isValid())
        start = QColor(Qt::black).toHsv();
    // QColor reports a hue of -1 for greys, which is raised to 0 because the rails and the square
    // need a value from 0 to 1.
    hue_ = std::max(0.0, double(start.hsvHueF()));
    sat_ = start.hsvSaturationF();
    bri_ = start.valueF();
    alpha_ = std::isfinite(color.alpha) ? std::clamp(color.alpha, 0.0, 1.0) : 1.0;

    setFixedWidth(232);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    square_ = new SpectrumSquare(this);
    layout->addWidget(square_);

    hueRail_ = new Rail(
        [](double w) {
            QLinearGradient g(0, 0, w, 0);
            for (int i = 0; i <= 6; ++i)
                g.setColorAt(i / 6.0, QColor::fromHsvF(i == 6 ? 0 : float(i / 6.0), 1, 1));
            return g;
        },
        [this] { return hue_; }, [this] { return QColor::fromHsvF(float(hue_), 1, 1); }, false,
        [this](double v) { dragHue(v); });
    hueRail_->setObjectName(QStringLiteral("hue-rail"));
    layout->addWidget(hueRail_);

    if (supportsOpacity_) {
        alphaRail_ = new Rail(
            [this](double w) {
                QLinearGradient g(0, 0, w, 0);
                QColor c = QColor::fromHsvF(float(hue_), float(sat_), float(bri_));
                QColor clear = c;
                clear.setAlphaF(0);
                g.setColorAt(0, clear);
                g.setColorAt(1, c);
                return g;
            },
            [this] { return alpha_; },
            [this] { return QColor::fromHsvF(float(hue_), float(sat_), float(bri_), float(alpha_)); }, true,
            [this](double v) { dragAlpha(v); });
        alphaRail_->setObjectName(QStringLiteral("alpha-rail"));
        layout->addWidget(alphaRail_);
    }

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* channelRow = new QHBoxLayout;
    channelRow->setSpacing(6);
    const char* names[] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        auto* label = new QLabel(QString::fromLatin1(names[i]));
        label->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(label);
        QLineEdit* field = plainField();
        field->setObjectName(QStringLiteral("channel-") + QString::fromLatin1(names[i]));
        field->setAlignment(Qt::AlignRight);
        field->setFont(mono);
        row->addWidget(field, 1);
        channels_[size_t(i)] = field;
        new TypedCommit(field, [this, i, field] {
            if (const std::optional<double> v = readWhole(field->text()))
                setChannel(i, *v);
            else
                refreshFields();
        });
        // Steps start from the current colour, not from text still being typed; a step of 10 from
        // 250 is clamped to 255 in setChannel.
        ArrowStepping::attach(field, [this, i](double step) { setChannel(i, rgb255()[size_t(i)] + step); });
        channelRow->addWidget(pill(box), 1);
    }
    layout->addLayout(channelRow);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    eyedropper_ = new QToolButton;
    eyedropper_->setObjectName(QStringLiteral("eyedropper"));
    eyedropper_->setAutoRaise(true);
    eyedropper_->setIcon(panel::symbolIcon(QStringLiteral("eyedropper"), palette().color(QPalette::PlaceholderText)));
    eyedropper_->setToolTip(QStringLiteral("Pick a color from the screen"));
    sampler_ = ScreenSampler::make();
    // Without a sampler the button stays visible but disabled.
    eyedropper_->setEnabled(sampler_ != nullptr);
    connect(eyedropper_, &QToolButton::clicked, this, [this] { sample(); });
    tools->addWidget(eyedropper_);

    auto* hexBox = new QWidget;
    auto* hexRow = new QHBoxLayout(hexBox);
    hexRow->setContentsMargins(0, 0, 0, 0);
    hexRow->setSpacing(3);
    auto* hash = new QLabel(QStringLiteral("#"));
    hash->setForegroundRole(QPalette::PlaceholderText);
    hexRow->addWidget(hash);
    hex_ = plainField();
    hex_->setObjectName(QStringLiteral("picker-hex"));
    hex_->setFont(mono);
    hexRow->addWidget(hex_, 1);
    new TypedCommit(hex_, [this] { commitHex(); });
    tools->addWidget(pill(hexBox), 1);

    if (supportsOpacity_) {
        auto* alphaBox = new QWidget;
        auto* alphaRow = new QHBoxLayout(alphaBox);
        alphaRow->setContentsMargins(0, 0, 0, 0);
        alphaRow->setSpacing(2);
        alphaField_ = plainField();
        alphaField_->setObjectName(QStringLiteral("picker-alpha"));
        alphaField_->setAlignment(Qt::AlignRight);
        alphaField_->setFont(mono);
        alphaField_->setFixedWidth(30);
        alphaRow->addWidget(alphaField_);
        auto* percent = new QLabel(QStringLiteral("%"));
        percent->setForegroundRole(QPalette::PlaceholderText);
        alphaRow->addWidget(percent);
        new TypedCommit(alphaField_, [this] {
            if (const std::optional<double> v = readWhole(alphaField_->text()))
                setAlphaPercent(*v);
            else
                refreshFields();
        });
        ArrowStepping::attach(alphaField_, [this](double step) {
            // The step is added to the rounded percentage, so 0.504 counts as 50 and a step of 1
            // gives exactly 51.
            setAlphaPercent(wholeOf(alpha_ * 100, 0, 100) + step);
        });
        QWidget* alphaPill = pill(alphaBox);
        alphaPill->setFixedWidth(62);
        tools->addWidget(alphaPill);
    }
    layout->addLayout(tools);
    // The first hex text comes from the colour passed in, not from the pane's HSV values, and
    // refreshFields leaves the hex field alone. Building the pane never calls push, so opening the
    // picker reports no change.
    setUntyped(hex_, hexWithoutHash(color));
    refreshFields();
}

// Defined here, where ScreenSampler is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ColorPickerPane::~ColorPickerPane() = default;

Color ColorPickerPane::current() const
{
    const QColor c = QColor::fromHsvF(float(clamp01(hue_)), float(clamp01(sat_)), float(clamp01(bri_)),
                                      float(clamp01(alpha_)))
                         .toRgb();
    if (!c.isValid())
        return Color{0, 0, 0, alpha_};
    return Color{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

std::array<int, 3> ColorPickerPane::rgb255() const
{
    const Color c = current();
    return {wholeOf(c.red * 255, 0, 255), wholeOf(c.green * 255, 0, 255), wholeOf(c.blue * 255, 0, 255)};
}

QString ColorPickerPane::hexText() const
{
    return hex_->text();
}

void ColorPickerPane::refreshFields()
{
    const std::array<int, 3> rgb = rgb255();
    // A field that has focus and holds typed text is skipped, so a change made elsewhere does not
    // wipe out a half-typed number.
    for (int i = 0; i < 3; ++i)
        if (!channels_[size_t(i)]->hasFocus() || !channels_[size_t(i)]->property("typed").toBool())
            setUntyped(channels_[size_t(i)], QString::number(rgb[size_t(i)]));
    if (alphaField_ && (!alphaField_->hasFocus() || !alphaField_->property("typed").toBool()))
        setUntyped(alphaField_, QString::number(wholeOf(alpha_ * 100, 0, 100)));
    update();
    // The square and rails paint from the pane's values and keep no copy, so each needs its own
    // repaint request.
    square_->update();
    hueRail_->update();
    if (alphaRail_)
        alphaRail_->update();
}

void ColorPickerPane::push()
{
    // Unlike the number fields, the hex text is replaced on every change, even while it is being
    // typed.
    setUntyped(hex_, hexWithoutHash(current()));
    refreshFields();
    // The action runs last, when the state and the fields already agree on the new colour.
    if (onChange_)
        onChange_(current());
}

// Takes over hue, saturation and brightness only; the pane's alpha stays, whatever alpha the given
// colour has. With the hue at 0.667, typing 808080 sets saturation to 0 and brightness to about
// 0.5 but keeps 0.667, so raising the saturation afterwards brings blue back.
void ColorPickerPane::adopt(const QColor& color)
{
    QColor c = color.toRgb();
    if (!c.isValid())
        c = QColor(Qt::black);
    const QColor hsv = c.toHsv();
    const double s = hsv.hsvSaturationF();
    // Greys have no hue of their own: the pane keeps the one it had.
    if (s > 0)
        hue_ = std::max(0.0, double(hsv.hsvHueF()));
    sat_ = s;
    bri_ = hsv.valueF();
    push();
}

void ColorPickerPane::dragSquare(QPointF at)
{
    // A width or height of 0 counts as 1 to avoid dividing by zero. In a square of 208 by 140, the
    // point (104, 35) gives saturation 0.5 and brightness 0.75; points outside are clamped to the
    // edge.
    const double w = std::max(1, square_->width());
    const double h = std::max(1, square_->height());
    sat_ = std::clamp(at.x() / w, 0.0, 1.0);
    bri_ = std::clamp(1 - at.y() / h, 0.0, 1.0);
    push();
}

void ColorPickerPane::dragHue(double value)
{
    hue_ = clamp01(value);
    push();
}

void ColorPickerPane::dragAlpha(double value)
{
    alpha_ = clamp01(value);
    push();
}

void ColorPickerPane::setChannel(int index, double value)
{
    // Clamped as a double first: a huge or non-finite number never reaches an integer.
    if (std::isnan(value) || index < 0 || index > 2)
        return;
    std::array<int, 3> rgb = rgb255();
    // The cast drops fractions, so 127.9 becomes 127. The other two channels are taken over as the
    // whole numbers the fields show.
    rgb[size_t(index)] = int(std::clamp(value, 0.0, 255.0));
    adopt(QColor::fromRgbF(rgb[0] / 255.f, rgb[1] / 255.f, rgb[2] / 255.f, float(alpha_)));
}

void ColorPickerPane::setAlphaPercent(double value)
{
    if (std::isnan(value))
        return;
    // 150 becomes 1.0, and 37.5 is kept as 0.375 although the field then shows 38.
    alpha_ = std::clamp(value, 0.0, 100.0) / 100;
    push();
}

void ColorPickerPane::commitHex()
{
    const std::optional<Color> c = Color::fromHex(hex_->text(), alpha_);
    // Unreadable text falls back to the current colour, without a call to the action.
    if (!c) {
        setUntyped(hex_, hexWithoutHash(current()));
        return;
    }
    adopt(QColor::fromRgbF(float(clamp01(c->red)), float(clamp01(c->green)), float(clamp01(c->blue)), float(alpha_)));
}

void ColorPickerPane::takeSample(std::optional<QColor> color)
{
    // The hue, saturation and brightness of a valid sample replace the pane's own; its alpha is
    // ignored and the pane's opacity stays.
    if (!color || !color->isValid())
        return;
    const QColor hsv = color->toRgb().toHsv();
    if (!hsv.isValid())
        return;
    // Unlike a typed grey, a picked grey moves the hue to red.
    hue_ = std::max(0.0, double(hsv.hsvHueF()));
    sat_ = hsv.hsvSaturationF();
    bri_ = hsv.valueF();
    push();
}

void ColorPickerPane::sample()
{
    if (!sampler_)
        return;
    // Closing the pop-over deletes the pane, so the callback checks a guarded pointer in case the
    // result arrives after that.
    QPointer<ColorPickerPane> self(this);
    sampler_->pick(this, [self](std::optional<QColor> color) {
        if (self)
            self->takeSample(color);
    });
}

// ---- Swatch button --------------------------------------------------------------------------

ColorPopoverButton::ColorPopoverButton(const Color& color, bool supportsOpacity, Change onChange, QWidget* parent)
    : QAbstractButton(parent)
    , color_(color)
    , supportsOpacity_(supportsOpacity)
    , onChange_(std::move(onChange))
{
    setObjectName(QStringLiteral("color-swatch"));
    setFixedSize(44, 20);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &ColorPopoverButton::toggle);
}

ColorPopoverButton::~ColorPopoverButton()
{
    // The frame must go while this object's members are still alive, because its destroyed signal
    // writes closedAt_. Left to the QWidget destructor, the child would be deleted after those
    // members had ended.
    if (popover_)
        delete popover_.data();
}

void ColorPopoverButton::setColor(const Color& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

bool ColorPopoverButton::isOpen() const
{
    // The guarded pointer turns null once the frame is deleted; the visibility test covers the
    // time between closing and deletion.
    return popover_ && popover_->isVisible();
}

void ColorPopoverButton::toggle()
{
    // The press that closed the pop-over by clicking outside it lands here too.
    if (!isOpen() && QDateTime::currentMSecsSinceEpoch() - closedAt_ < 250)
        return;
    setOpen(!isOpen());
}

void ColorPopoverButton::setOpen(bool open)
{
    if (open == isOpen())
        return;
    if (!open) {
        // WA_DeleteOnClose makes closing also delete the frame and the pane in it, after which
        // popover_ and pane_ become null on their own.
        popover_->close();
        return;
    }
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pane reports through the button's action of the moment, so a row rebuilt with a new
    // action keeps the open pane.
    QPointer<ColorPopoverButton> self(this);
    pane_ = new ColorPickerPane(color_, supportsOpacity_, [self](const Color& c) {
        if (self && self->onChange_)
            self->onChange_(c);
    });
    layout->addWidget(pane_);
    popover_ = frame;
    connect(frame, &QObject::destroyed, this, [this] { closedAt_ = QDateTime::currentMSecsSinceEpoch(); });
    // Sized before it is placed, since both candidate positions are worked out from the frame's
    // width and height.
    frame->adjustSize();
    // Above the swatch, pointing down at it; below when the screen has no room above.
    const QPoint above = mapToGlobal(QPoint(width() / 2 - frame->width() / 2, -frame->height() - 4));
    QPoint at = above;
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        const QPoint below = mapToGlobal(QPoint(width() / 2 - frame->width() / 2, height() + 4));
        // Below is chosen only if above does not fit and below does; when neither fits, the frame
        // stays above.
        if (above.y() < avail.top() && below.y() + frame->height() <= avail.bottom())
            at = below;
        // On a screen spanning 0 to 1919, a frame 232 wide can start at 1687 at most. The inner
        // max keeps the upper limit from dropping under the lower one when the frame is wider than
        // the screen, which std::clamp does not allow.
        at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() - frame->width())));
    }
    frame->move(at);
    frame->show();
}

void ColorPopoverButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel outline on whole pixels, so it stays sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(r, 5, 5);
    p.setClipPath(clip);
    if (supportsOpacity_) {
        p.fillRect(r, Qt::white);
        p.fillPath(Checkerboard::path(r), QColor(0, 0, 0, 40));
    }
    p.fillRect(r, qcolor(color_));
    // Clipping ends before the outline is drawn, as the clip follows the same path and would cut
    // off the outer half of the line.
    p.setClipping(false);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawPath(clip);
}

} // namespace ql
