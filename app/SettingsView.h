#pragma once

#include <QWidget>

class QAbstractButton;
class QTabWidget;

namespace ql {

// The Icon pane: the twelve app icon themes as tiles; choosing one stores it and sets the
// app's icon at once.
class IconSettings : public QWidget {
    Q_OBJECT
public:
    explicit IconSettings(QWidget* parent = nullptr);

    // The tile of a theme, by its raw value.
    QAbstractButton* tile(const QString& raw) const;
    // The stored choice as the pane shows it.
    QString raw() const { return raw_; }

private:
    void choose(const QString& raw);
    void refresh();

    QString raw_;
};

// The settings window's content: the panes "Icon", "Model" and "Agents" as tabs, each made
// anew whenever the window is.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

    QTabWidget& tabs() const { return *tabs_; }

    static constexpr int kWidth = 460;
    static constexpr int kHeight = 400;

private:
    QTabWidget* tabs_;
};

// The one settings window of the app: made when first shown, closed and made anew later.
namespace SettingsWindow {
void show();
// The window while it exists; null otherwise.
QWidget* window();
} // namespace SettingsWindow

} // namespace ql
