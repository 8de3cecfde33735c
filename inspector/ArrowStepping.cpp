/*
 * Turns key presses in a line edit into numeric steps for a callback. An event filter, owned by
 * the field, follows its focus and handles keys only while active; returning true keeps a handled
 * key from the field itself.
 */
#include "inspector/ArrowStepping.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace ql {

std::optional<double> arrowStep(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Up && event.key() != Qt::Key_Down)
        return std::nullopt;
    // The keypad flag that arrow keys may carry does not count.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return std::nullopt;
    // Shift+Down, for example, gives -10.
    const double step = (event.modifiers() & Qt::ShiftModifier) ? 10 : 1;
    return event.key() == Qt::Key_Up ? step : -step;
}

ArrowStepping* ArrowStepping::attach(QLineEdit* field, std::function<void(double)> apply)
{
    return new ArrowStepping(field, std::move(apply));
}

ArrowStepping::ArrowStepping(QLineEdit* field, std::function<void(double)> apply)
    : QObject(field)
    , field_(field)
    , apply_(std::move(apply))
{
    field->installEventFilter(this);
    // A field that already has focus sends no new FocusIn, so the starting state is read directly.
    active_ = field->hasFocus();
}

bool ArrowStepping::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != field_)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: active_ = true; break;
    case QEvent::FocusOut:
    case QEvent::Hide: active_ = false; break;
    case QEvent::KeyPress: {
        if (!active_)
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            field_->clearFocus();
            return true;
        }
        // Keys without a step fall through to the field, so ordinary typing still works.
        if (const std::optional<double> step = arrowStep(*key)) {
            apply_(*step);
            return true;
        }
        break;
    }
    default: break;
    }
    return false;
}

} // namespace ql
