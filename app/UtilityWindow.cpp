/*
 * Builds bare top-level windows for panels and brings them forward. It keeps no state and gives
 * the windows no parent, so the caller owns them.
 */
#include "app/UtilityWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QVBoxLayout>
#include <QWidget>

namespace ql::UtilityWindow {

QWidget* make(const QString& objectName, const QString& title, QVBoxLayout*& layout)
{
    auto* w = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                       | Qt::WindowCloseButtonHint);
    w->setObjectName(objectName);
    w->setWindowTitle(title);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    auto* close = new QAction(w);
    // The shortcut works only while a widget carries the action, hence addAction below.
    close->setShortcuts(QKeySequence::Close);
    QObject::connect(close, &QAction::triggered, w, &QWidget::close);
    w->addAction(close);
    layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    return w;
}

void bringToFront(QWidget* window)
{
    window->show();
    // Clears just the minimised bit, so a maximised window stays maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

} // namespace ql::UtilityWindow
