#pragma once

#include "core/Document.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ql {

// The interface-test mode ("--ui-test-fixture", with "--ui-test-text" for a text layer): every
// new window shows the same small document, recovery goes to a private temporary folder,
// nothing is restored and the session list is never written.
namespace TestFixture {

// Read once from the process's arguments by the shell; tests may set them.
bool enabled();
bool withText();
void configure(const QStringList& arguments);

// "Page 1" with the artboard "Frame" holding "Backdrop" and "Group" ("Circle", "Photo"), and
// "Caption" beside it when text is asked for.
Document document(bool text);
inline Document document() { return document(withText()); }

// Shows the chat column unfolded in test mode; nothing otherwise.
void resetLayoutPreferences();

// The folder "QuillaneUITestRecovery" inside `tempDir`, made private to this user: created
// with mode 0700, tightened to 0700 when it is ours, refused (none) when it is a symbolic link,
// not a folder, or owned by someone else.
std::optional<QString> privateRecoveryFolder(const QString& tempDir);

} // namespace TestFixture

} // namespace ql
