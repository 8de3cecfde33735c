#pragma once

#include <QList>
#include <QString>

#include <utility>
#include <vector>

namespace ql {

// The modifier keys of a binding, named as the table names them: command is the primary
// modifier (Ctrl on Linux), option the alternate one (Alt), control the extra one (Meta).
struct Modifiers {
    enum Flag : unsigned { command = 1, shift = 2, option = 4, control = 8 };
    unsigned bits = 0;

    constexpr Modifiers() = default;
    constexpr Modifiers(unsigned b) : bits(b) {}
    constexpr bool contains(Flag f) const { return (bits & f) != 0; }
    constexpr bool isEmpty() const { return bits == 0; }
    // The modifiers as the key text shows them, in the desktop's order: "Ctrl+Alt+Meta+Shift+".
    QString symbols() const;
    friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// One key binding of the shortcut table.
struct Shortcut {
    QString id;
    QString title;
    QString key; // one character, lower case for letters; empty for an id the table does not bind
    Modifiers modifiers;
    // A plain key that the canvas handles itself; such a binding gives menus no key equivalent.
    bool canvasKey = false;
    // For canvas keys: the key codes (Qt::Key values) that press it.
    QList<int> keyCodes;

    // The text of the key as menus, the shortcuts list and hints show it on this desktop, e.g.
    // "Ctrl+Shift+Z"; empty when the binding has no key.
    QString keyText() const;
    // A key equivalent for a menu item: the binding is not a bare canvas key and has a key.
    bool hasKeyEquivalent() const { return !key.isEmpty() && !(canvasKey && modifiers.isEmpty()); }
};

// The one table of key bindings: the menus' key equivalents, the canvas's plain keys and the
// shortcuts list all read it.
class Shortcuts {
public:
    // Every binding, in table order.
    static const std::vector<Shortcut>& all();
    // The binding of an id; an unknown id gives a binding with that id and no key.
    static Shortcut at(const QString& id);
    // (group title, bindings) in display order.
    static const std::vector<std::pair<QString, std::vector<Shortcut>>>& byGroup();
};

} // namespace ql
