/*
 * Shows the key bindings as a scrolling list in a window of its own. ShortcutsWindow::show makes
 * and places the window if g_window is null, then brings it to the front. The ShortcutsView
 * constructor walks Shortcuts::byGroup and lets groupBlock turn each group into a heading with one
 * row per binding. The rows are filled at construction and not updated afterwards, so a later
 * change to the table would not show in a window already made.
 */
#include "app/ShortcutsWindow.h"

#include "app/PlainText.h"
#include "app/UtilityWindow.h"
#include "core/Shortcuts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ql {

namespace {

QPointer<QWidget> g_window;

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* groupBlock(const QString& title, const std::vector<Shortcut>& bindings)
{
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    QLabel* heading = plainLabel(title.toUpper(), block);
    // The name keeps the title as the table spells it, while the label shows it in capitals.
    heading->setObjectName(QStringLiteral("group-") + title);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 0.8);
    headingFont.setWeight(QFont::DemiBold);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    heading->setFont(headingFont);
    heading->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(heading);

    QFont keyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font may come with another size; this matches the keys to the titles
    // beside them.
    keyFont.setPointSizeF(block->font().pointSizeF());
    for (const Shortcut& s : bindings) {
        auto* row = new QWidget(block);
        row->setObjectName(QStringLiteral("shortcut-") + s.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(plainLabel(s.title, row));
        line->addStretch(1);
        QLabel* keys = plainLabel(s.keyText(), row);
        keys->setObjectName(QStringLiteral("keys"));
        keys->setFont(keyFont);
        keys->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(keys);
        column->addWidget(row);
    }
    return block;
}

} // namespace

ShortcutsView::ShortcutsView(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("shortcuts"));
    setFixedSize(kWidth, kHeight);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always visible keeps the width left for the rows constant.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(18);
    for (const auto& [title, bindings] : Shortcuts::byGroup())
        stack->addWidget(groupBlock(title, bindings));
    stack->addStretch(1);
    setWidget(content);
}

namespace ShortcutsWindow {

QWidget* window()
{
    return g_window;
}

void show()
{
    if (!g_window) {
        QVBoxLayout* layout = nullptr;
        QWidget* w = UtilityWindow::make(QStringLiteral("keyboard-shortcuts"), QStringLiteral("Keyboard Shortcuts"), layout);
        layout->addWidget(new ShortcutsView(w));
        w->setFixedSize(ShortcutsView::kWidth, ShortcutsView::kHeight);
        g_window = w;
        // Centres the window only when it is made, so a later move by the user is kept. The size
        // is already fixed: 420 by 560 has its centre at (209, 279), so an available area centred
        // on (959, 519) gives (750, 240).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            w->move(screen->availableGeometry().center() - w->rect().center());
    }
    UtilityWindow::bringToFront(g_window);
}

} // namespace ShortcutsWindow

} // namespace ql
