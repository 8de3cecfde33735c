/*
 * Keeps one process-wide replaceable function that modifier reads call, falling back to Qt while
 * it is empty.
 */
#include "canvas/KeyboardState.h"

#include <QGuiApplication>

#include <utility>

namespace ql {

namespace {

ModifierSource& source()
{
    static ModifierSource installed;
    return installed;
}

} // namespace

Qt::KeyboardModifiers currentModifiers()
{
    if (const ModifierSource& s = source())
        return s();
    // Asks the window system directly, since keyboardModifiers() only reflects events already
    // delivered.
    return QGuiApplication::queryKeyboardModifiers();
}

ModifierSource setModifierSource(ModifierSource replacement)
{
    return std::exchange(source(), std::move(replacement));
}

} // namespace ql
