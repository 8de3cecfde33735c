#pragma once

#include "core/Layer.h"
#include "store/LayerLookup.h"

#include <QString>

#include <functional>

class QFrame;
class QGridLayout;
class QIcon;
class QLabel;
class QToolButton;
class QWidget;

namespace ql {

// The shared look of the properties panel's sections.
namespace panel {

// A section's title: upper case, small and semibold, in a quiet colour.
QLabel* sectionTitle(const QString& title);
// A read-only fact: the label in a quiet colour, a flexible space, the value on one line.
QWidget* row(const QString& label, const QString& value);
// A thin horizontal rule between sections.
QFrame* divider();
// The grid that lays out labelled fields in columns: 12 points between columns, 7 between rows.
QGridLayout* grid();
// A borderless 24 × 20 button showing the named symbol, with the help text as its tooltip.
QToolButton* iconButton(const QString& symbol, const QString& help, std::function<void()> action);
// The picture of a symbol name ("align.horizontal.left", "lock.fill", "eye.slash" …) in the ink.
QIcon symbolIcon(const QString& symbol, const QColor& ink, int size = 14);

} // namespace panel

} // namespace ql
