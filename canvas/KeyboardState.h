#pragma once

#include <Qt>

#include <functional>

namespace ql {

// The modifier keys held right now, for the reads that come with no event of their own (the
// pen's rubber band and the insertion preview while the pointer moves). Every such read goes
// through here, so a test can hold Shift without a keyboard.
Qt::KeyboardModifiers currentModifiers();

// Replaces where currentModifiers() reads from; an empty function restores the application's
// own state. Returns the source that was installed before.
using ModifierSource = std::function<Qt::KeyboardModifiers()>;
ModifierSource setModifierSource(ModifierSource source);

} // namespace ql
