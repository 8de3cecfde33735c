#pragma once

#include "core/Color.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace ql {

class ColorPopoverButton;

// The one-line colour editor of the panel: the swatch that opens the picker, the hex text
// and, for colours with an opacity, the opacity as a percentage. Every new colour leaves
// through the action; the owner makes it a store edit. A mixed row (the colours of several
// layers differ) shows "Mixed" in place of the text and keeps the same swatch, so a picker
// opened from it stays open when the colours become equal.
class ColorField : public QWidget {
    Q_OBJECT
public:
    using Change = std::function<void(const Color&)>;
    ColorField(const Color& color, bool supportsOpacity, Change onChange, QWidget* parent = nullptr);
    ~ColorField() override;

    const Color& color() const { return color_; }
    // The colour the owner now holds. The hex text follows it unless the user is typing.
    void setColor(const Color& color);
    void setOnChange(Change onChange);
    bool isMixed() const { return mixed_; }
    void setMixed(bool mixed);

    ColorPopoverButton* swatch() const { return swatch_; }
    QLineEdit* hexField() const { return hex_; }
    QString percentText() const;
    bool isEditing() const { return editing_; }

    // Ends an edit of the hex text: a valid colour that differs from the shown one is reported.
    void commit();

    // The hex text and the thousandths of alpha: the text resynchronises when this changes.
    static QString signature(const Color& color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resync();

    Color color_;
    bool supportsOpacity_;
    Change onChange_;
    bool mixed_ = false;
    bool editing_ = false;
    QString shownSignature_;
    ColorPopoverButton* swatch_;
    QLineEdit* hex_;
    QLabel* mixedLabel_;
    QLabel* percent_;
};

} // namespace ql
