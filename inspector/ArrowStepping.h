#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;
class QLineEdit;

namespace ql {

// The step an arrow key asks for in a focused number field: +1 for Up, -1 for Down, ten times
// that with Shift; none for other keys and when Control, Option or Command is held.
std::optional<double> arrowStep(const QKeyEvent& event);

// Arrow-key stepping for a text field of the colour picker: while the field has focus, Up and
// Down (without Control, Option or Command) call the action with +1/-1, with Shift +10/-10;
// Escape only takes the focus away. Lives as long as the field.
class ArrowStepping : public QObject {
    Q_OBJECT
public:
    static ArrowStepping* attach(QLineEdit* field, std::function<void(double)> apply);
    bool isActive() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ArrowStepping(QLineEdit* field, std::function<void(double)> apply);
    QLineEdit* field_;
    std::function<void(double)> apply_;
    bool active_ = false;
};

} // namespace ql
