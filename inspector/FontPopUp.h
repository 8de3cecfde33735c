#pragma once

#include "inspector/Faces.h"

#include <QComboBox>

#include <vector>

namespace ql {

// The pop-up of the text section's font and face lists: each title drawn in its own font, the
// picked choice's value reported. It takes whatever width the layout offers instead of growing
// to its longest title.
class FontPopUp : public QComboBox {
    Q_OBJECT
public:
    explicit FontPopUp(Faces& faces = Faces::shared(), QWidget* parent = nullptr);

    // Shows the choices with `current` selected; the menu is rebuilt only when the list
    // differs (anywhere, not only in its length or first entry).
    void setChoices(const std::vector<Faces::Choice>& choices, const QString& current);
    const std::vector<Faces::Choice>& choices() const { return choices_; }
    // How often the menu was built, for checking that unchanged lists keep theirs.
    int builds() const { return builds_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The wheel scrolls the panel; it never changes the font.
    void wheelEvent(QWheelEvent* event) override;

signals:
    // The user chose an item: its value.
    void picked(const QString& value);

private:
    void rebuild(const std::vector<Faces::Choice>& choices);
    void select(const QString& current);

    Faces& faces_;
    std::vector<Faces::Choice> choices_;
    int builds_ = 0;
};

} // namespace ql
