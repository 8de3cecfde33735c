#include "inspector/NumberField.h"

#include "inspector/ArrowStepping.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <charconv>
#include <cmath>

namespace ql {

NumberField::NumberField(const QString& label, std::optional<double> value, const QString& suffix, Commit onCommit,
                         QWidget* parent)
    : QWidget(parent)
    , label_(label)
    , value_(value)
    , suffix_(suffix)
    , onCommit_(std::move(onCommit))
    , caption_(new QLabel(label, this))
    , edit_(new QLineEdit(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    caption_->setTextFormat(Qt::PlainText);
    QFont small = caption_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption_->setFont(small);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    caption_->setFixedWidth(46);
    caption_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(caption_);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(edit_->font().pointSizeF() * 0.92);
    edit_->setFont(mono);
    edit_->setObjectName(QStringLiteral("field-") + label);
    edit_->setAccessibleName(QStringLiteral("field-") + label);
    // The field gives way before anything else, so two fields and the ratio lock fit the
    // narrowest properties column.
    edit_->setMinimumWidth(34);
    layout->addWidget(edit_, 1);

    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    connect(edit_, &QLineEdit::returnPressed, this, [this] { commit(); });
    setValue(value);
    showNumber(value_);
}

NumberField::~NumberField()
{
    stopStepping();
}

void NumberField::setValue(std::optional<double> value)
{
    value_ = value;
    edit_->setPlaceholderText(value ? QString() : QStringLiteral("Mixed"));
    // Only typed text waits for its commit; a focused field that nobody typed into shows the
    // new number (focus moving here by Tab arrives before the commit that left the other field).
    if (!edited_)
        showNumber(value);
}

QString NumberField::text() const
{
    return edit_->text();
}

void NumberField::showNumber(std::optional<double> number)
{
    edit_->setText(format(number));
    edited_ = false;
}

std::optional<double> NumberField::read(const QString& text, const QString& suffix)
{
    QString s = text;
    if (!suffix.isEmpty())
        s.remove(suffix);
    qsizetype from = 0, to = s.size();
    while (from < to && (s[from] == QLatin1Char(' ') || s[from] == QLatin1Char('\t')))
        ++from;
    while (to > from && (s[to - 1] == QLatin1Char(' ') || s[to - 1] == QLatin1Char('\t')))
        --to;
    const QString trimmed = s.mid(from, to - from);
    if (trimmed.isEmpty())
        return std::nullopt;
    for (QChar c : trimmed)
        if (c.unicode() > 127)
            return std::nullopt;
    const QByteArray bytes = trimmed.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // A leading plus is a sign like the minus; one sign only.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    // "nan", "inf" and numbers too large for a double are unreadable, never stored.
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

QString NumberField::format(std::optional<double> value)
{
    if (!value)
        return {};
    double v = *value;
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("∞") : QStringLiteral("-∞");
    // A percentage like 0.29 × 100 lands a hair beside 29: shown as the whole number.
    const double whole = std::round(v);
    if (std::abs(v - whole) < 1e-9)
        v = whole;
    if (v == whole) {
        if (std::abs(whole) < 9.2e18)
            return QString::number(qint64(whole));
        return QString::number(whole, 'g', 17);
    }
    QString text = QString::asprintf("%.1f", v);
    if (text == QLatin1String("-0.0"))
        text = QStringLiteral("0.0");
    return text;
}

void NumberField::commit()
{
    // Nothing typed: the number stays as it is, whatever its rounded text shows.
    if (!edited_)
        return;
    const std::optional<double> v = read(edit_->text(), suffix_);
    if (!v) {
        showNumber(value_);
        return;
    }
    const bool report = !value_ || *v != *value_;
    showNumber(*v);
    if (report && onCommit_) {
        QPointer<NumberField> self(this);
        onCommit_(*v);
        if (!self)
            return;
    }
    // What the owner stored, which may be clamped or rounded (150% opacity is kept as 100).
    showNumber(value_);
}

void NumberField::step(double by)
{
    // Typed text is the base; otherwise the stored number, never an older text.
    std::optional<double> base = edited_ ? read(edit_->text(), suffix_) : std::nullopt;
    if (!base)
        base = value_;
    const double next = base.value_or(0) + by;
    showNumber(next);
    if (onCommit_) {
        QPointer<NumberField> self(this);
        onCommit_(next);
        if (!self)
            return;
    }
    showNumber(value_);
}

void NumberField::startStepping()
{
    stepping_ = true;
}

void NumberField::stopStepping()
{
    stepping_ = false;
}

bool NumberField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        startStepping();
        break;
    case QEvent::FocusOut: {
        stopStepping();
        commit();
        break;
    }
    case QEvent::Hide:
        stopStepping();
        break;
    case QEvent::KeyPress: {
        if (!stepping_)
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            QPointer<NumberField> self(this);
            commit();
            if (self)
                edit_->clearFocus();
            return true;
        }
        if (const std::optional<double> by = arrowStep(*key)) {
            step(*by);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ql
