#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace ql::UtilityWindow {

// A window of its own for a panel such as Settings: titled and closable, never minimised, with no
// menu bar (the usual close key still closes it), and closing it never quits the app. The panel
// goes into `layout`, edge to edge.
QWidget* make(const QString& objectName, const QString& title, QVBoxLayout*& layout);

// Shows the window, no longer minimised, in front of the others.
void bringToFront(QWidget* window);

} // namespace ql::UtilityWindow
