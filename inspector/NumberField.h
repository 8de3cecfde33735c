#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace ql {

// The labelled number entry of the properties panel. It shows a value, or the placeholder
// "Mixed" when there is none, takes a typed number on Return, Escape or focus loss, and steps
// the number with Up and Down (Shift: by 10) while it has focus. It knows nothing of layers:
// its owner's commit action receives each accepted number.
class NumberField : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<void(double)>;

    NumberField(const QString& label, std::optional<double> value, const QString& suffix, Commit onCommit,
                QWidget* parent = nullptr);
    ~NumberField() override;

    const QString& label() const { return label_; }
    std::optional<double> value() const { return value_; }
    // A new value from the owner. The text follows it unless the user has typed into the field
    // since, so what the user is typing is never overwritten.
    void setValue(std::optional<double> value);
    QString text() const;
    QLineEdit* lineEdit() const { return edit_; }
    // Whether the arrow keys step the number now (exactly while the field has focus).
    bool isStepping() const { return stepping_; }

    // Reads what the user typed: the suffix removed, spaces and tabs trimmed, then one finite
    // number with a point as the decimal separator; none for anything else.
    static std::optional<double> read(const QString& text, const QString& suffix);
    // Whole numbers without a point, others with one decimal; empty for none.
    static QString format(std::optional<double> value);

    // Takes the typed text as the new number (Return, Escape and focus loss run this). The owner
    // stores it and hands back what it stored (setValue), which the field then shows.
    void commit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startStepping();
    void stopStepping();
    void step(double by);
    void showNumber(std::optional<double> number);

    QString label_;
    std::optional<double> value_;
    QString suffix_;
    Commit onCommit_;
    QLabel* caption_;
    QLineEdit* edit_;
    // The user changed the text since it was last set: only then does a commit read it, so
    // leaving an untouched field never rewrites the value with its rounded display.
    bool edited_ = false;
    bool stepping_ = false;
};

} // namespace ql
