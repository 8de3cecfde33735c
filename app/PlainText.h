#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ql {

// Document and user text (file names, layer and font names, errors) shown by widgets that
// would otherwise read markup or mnemonics into it.
namespace PlainText {

// A menu item or tab title: "&" is shown, never taken as a mnemonic; tabs become spaces.
QString menuTitle(const QString& text);
// A window title: a "[*]" in the text is shown as typed.
QString windowTitle(const QString& text);
// A tooltip that shows the text as typed, line breaks kept.
QString toolTip(const QString& text);

// A modal question; every text plain. The index of the chosen button, -1 when dismissed.
int ask(QWidget* parent, const QString& message, const QString& detail, const QStringList& buttons);
void alert(QWidget* parent, const QString& title, const QString& detail);

} // namespace PlainText

} // namespace ql
