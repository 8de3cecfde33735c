/*
 * Shows one colour as a swatch, editable hex text and an optional percentage, and hands edits to
 * the owner's action. Typing only marks the field as edited; Return, loss of focus or destruction
 * then runs the commit, which parses the text and reports a changed colour. The owner answers
 * through setColor, whose resync refreshes the labels but leaves text that is still being typed.
 * The swatch holds the same action itself, so picker changes reach the owner without passing
 * through the hex text.
 */
#include "inspector/ColorField.h"

#include "inspector/ColorPopover.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ql {

ColorField::ColorField(const Color& color, bool supportsOpacity, Change onChange, QWidget* parent)
    : QWidget(parent)
    , color_(color)
    , supportsOpacity_(supportsOpacity)
    , onChange_(std::move(onChange))
    , swatch_(new ColorPopoverButton(color, supportsOpacity, onChange_, this))
    , hex_(new QLineEdit(this))
    , mixedLabel_(new QLabel(QStringLiteral("Mixed"), this))
    , percent_(new QLabel(this))
{
    setObjectName(QStringLiteral("color-field"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(swatch_);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    hex_->setFont(mono);
    hex_->setFixedWidth(74);
    hex_->setObjectName(QStringLiteral("color-hex"));
    layout->addWidget(hex_);
    mixedLabel_->setFont(mono);
    mixedLabel_->setForegroundRole(QPalette::PlaceholderText);
    mixedLabel_->hide();
    layout->addWidget(mixedLabel_);
    layout->addStretch(1);
    QFont small = percent_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    percent_->setFont(small);
    percent_->setForegroundRole(QPalette::PlaceholderText);
    percent_->setVisible(supportsOpacity_);
    layout->addWidget(percent_);

    hex_->installEventFilter(this);
    // Only user input emits textEdited, so the setText calls in resync and commit never mark the
    // field as edited.
    connect(hex_, &QLineEdit::textEdited, this, [this] { editing_ = true; });
    connect(hex_, &QLineEdit::returnPressed, this, [this] { commit(); });
    resync();
}

ColorField::~ColorField()
{
    // Typed text still counts when the field goes with its section.
    if (editing_)
        commit();
}

namespace {

// A whole number for display, clamped while still a double so no conversion overflows.
QString whole(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("–");
    return QString::number(qint64(std::clamp(v, -1e15, 1e15)));
}

} // namespace

QString ColorField::signature(const Color& color)
{
    // An alpha of 0.5 appends 500; a change smaller than a thousandth can leave the signature as
    // it was.
    return color.hex() + whole(std::trunc(color.alpha * 1000));
}

QString ColorField::percentText() const
{
    return percent_->text();
}

void ColorField::setColor(const Color& color)
{
    color_ = color;
    swatch_->setColor(color);
    resync();
}

void ColorField::setOnChange(Change onChange)
{
    onChange_ = std::move(onChange);
    swatch_->setOnChange(onChange_);
}

void ColorField::setMixed(bool mixed)
{
    mixed_ = mixed;
    hex_->setVisible(!mixed);
    mixedLabel_->setVisible(mixed);
    percent_->setVisible(supportsOpacity_ && !mixed);
}

void ColorField::resync()
{
    percent_->setText(whole(std::round(color_.alpha * 100)) + QLatin1Char('%'));
    const QString sig = signature(color_);
    // With an unchanged signature the text is not rewritten, so the cursor and selection survive a
    // repeated setColor.
    if (sig == shownSignature_)
        return;
    shownSignature_ = sig;
    if (!editing_)
        hex_->setText(color_.hex().toUpper());
}

void ColorField::commit()
{
    if (!editing_)
        return;
    // Cleared before the action runs, so a setColor made from inside it can refresh the text, and
    // the focus loss that follows Return finds nothing left to commit.
    editing_ = false;
    const std::optional<Color> c = Color::fromHex(hex_->text(), color_.alpha);
    // Unreadable text gives way to the held colour, and nothing is reported.
    if (!c) {
        hex_->setText(color_.hex().toUpper());
        return;
    }
    // The text sets red, green and blue; the shown alpha is carried over.
    Color typed = *c;
    typed.alpha = color_.alpha;
    hex_->setText(typed.hex().toUpper());
    if (!typed.matches(color_) && onChange_)
        onChange_(typed);
}

bool ColorField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == hex_ && event->type() == QEvent::FocusOut)
        commit();
    return QWidget::eventFilter(watched, event);
}

} // namespace ql
