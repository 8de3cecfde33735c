#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;
class QMenu;

namespace ql {

class DocumentFrame;
class DocumentStore;

// The menu bar of every frame. No item holds a document: each finds the front document
// (`AppDelegate::active()`) when it is chosen and does nothing without one. Key equivalents come
// from the shortcut table, one action per shortcut id per frame.
namespace MenuBar {

using StoreOp = std::function<void(DocumentStore&)>;

void install(DocumentFrame& frame);

// Runs an operation on the front document; nothing without one.
void route(const StoreOp& op);

// The key sequence of a shortcut id for a menu item; empty for a bare canvas key or an id
// without a key.
QKeySequence keyFor(const QString& shortcutId);

// The text action of the key window's focused text widget, when there is one: true when the
// text widget took it (Cut, Copy, Paste and Select All go to text first).
bool sendToText(const char* action);

} // namespace MenuBar

} // namespace ql
