#pragma once

#include <QPointer>
#include <QScrollArea>

namespace ql {

// The list of every key binding of the shortcut table, grouped as the table groups them: each
// command's title and its keys. Built from the table each time it is made.
class ShortcutsView : public QScrollArea {
    Q_OBJECT
public:
    explicit ShortcutsView(QWidget* parent = nullptr);

    static constexpr int kWidth = 420;
    static constexpr int kHeight = 560;
};

// Help > Keyboard Shortcuts: one window for the whole app, made on first use; closing it only
// hides it, so it comes back where it was.
namespace ShortcutsWindow {
void show();
// The window; null before the first show.
QWidget* window();
} // namespace ShortcutsWindow

} // namespace ql
