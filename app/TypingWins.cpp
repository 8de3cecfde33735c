#include "app/TypingWins.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ql {

namespace {
TypingWins* g_monitor = nullptr;
}

TypingWins::TypingWins(QObject* parent)
    : QObject(parent)
{
}

void TypingWins::start()
{
    if (g_monitor || !qApp)
        return;
    g_monitor = new TypingWins(qApp);
    qApp->installEventFilter(g_monitor);
}

TypingWins* TypingWins::monitor()
{
    return g_monitor;
}

bool TypingWins::isEditableText(const QWidget* widget)
{
    if (!widget || !widget->isEnabled())
        return false;
    if (auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget))
        return !spin->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return false;
}

bool TypingWins::eventFilter(QObject* watched, QEvent* event)
{
    // A key first asks whether a shortcut may have it (ShortcutOverride, sent to the focused
    // widget); accepting it keeps the key for the widget, ignoring it lets the shortcut fire.
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != QApplication::focusWidget() || !isEditableText(widget))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    for (const QKeySequence& documentKey : documentKeys_) {
        if (!documentKey.isEmpty() && documentKey.matches(pressed) == QKeySequence::ExactMatch) {
            event->ignore();
            return true; // the field never sees it: the menu's action runs
        }
    }
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Escape:
        return false;
    default:
        event->accept();
        return true; // typed into the field, before any plain-key shortcut
    }
}

} // namespace ql
