/*
 * Holds one fixed table of commands, with their titles, keys and modifiers, and writes a key the
 * way the desktop shows it. makeGroups builds the table from bind and canvasKey; byGroup keeps it,
 * all flattens it on first use, and at searches the flat list by id. Key text is made by joining
 * Modifiers::symbols and the key into Qt's portable notation, then letting QKeySequence turn that
 * into native text.
 */
#include "core/Shortcuts.h"

#include <QKeySequence>
#include <Qt>

namespace ql {

// Gives the modifier names of QKeySequence's portable format, each with its plus sign so that a
// key can follow directly. `command` is written as Ctrl and `control` as Meta. This is input for
// the parser in keyText, not text to show.
QString Modifiers::symbols() const
{
    QString out;
    if (contains(command))
        out += QStringLiteral("Ctrl+");
    if (contains(option))
        out += QStringLiteral("Alt+");
    if (contains(control))
        out += QStringLiteral("Meta+");
    if (contains(shift))
        out += QStringLiteral("Shift+");
    return out;
}

QString Shortcut::keyText() const
{
    // Without a key there would be only modifiers to parse. Shortcuts::at relies on this too: the
    // shortcut it makes for an unknown id has no key and so gives empty text.
    if (key.isEmpty())
        return {};
    // Read back as this desktop writes keys, so texts that name a key match the menus.
    const QKeySequence sequence(modifiers.symbols() + key.toUpper(), QKeySequence::PortableText);
    return sequence.toString(QKeySequence::NativeText);
}

namespace {

using M = Modifiers;
constexpr unsigned cmd = M::command;
constexpr unsigned shift = M::shift;
constexpr unsigned opt = M::option;

Shortcut bind(const char* id, const char* title, const char* key, unsigned mods = 0)
{
    // Titles are read as UTF-8 because some hold an ellipsis, which Latin-1 lacks. The values are
    // given by position, so their order must follow the members of Shortcut.
    return {QString::fromLatin1(id), QString::fromUtf8(title), QString::fromLatin1(key), Modifiers(mods), false, {}};
}

// A plain key the canvas handles: letters are pressed by their Qt key code.
Shortcut canvasKey(const char* id, const char* title, char key)
{
    // The one-character array ends in a zero byte, as bind expects, and lives until bind has
    // copied it.
    Shortcut s = bind(id, title, QByteArray(1, key).constData());
    s.canvasKey = true;
    // Qt's codes for letter keys equal the capital letters, whatever the case typed: 'v' becomes
    // 86, which is Qt::Key_V.
    s.keyCodes = {int(QChar::fromLatin1(key).toUpper().unicode())};
    return s;
}

// Ids must stay unique, since at() returns the first match. No two entries share both key and
// modifiers: "c" with Ctrl copies, while "c" alone picks the scissors.
std::vector<std::pair<QString, std::vector<Shortcut>>> makeGroups()
{
    // Ctrl+Alt+T, L, D and Delete and every Meta (Super) combination are left alone: Linux
    // desktops take them before any application sees them.
    return {
        {QStringLiteral("File"),
         {bind("new", "New", "n", cmd), bind("open", "Open…", "o", cmd), bind("newPage", "New Page", "n", cmd | shift),
          bind("close", "Close", "w", cmd), bind("closeAll", "Close All", "w", cmd | opt), bind("save", "Save", "s", cmd),
          bind("saveAs", "Save As…", "s", cmd | shift), bind("exportPage", "Export Page as SVG…", "e", cmd),
          bind("exportAll", "Export All Pages as SVG…", "e", cmd | shift)}},
        {QStringLiteral("Edit"),
         {bind("undo", "Undo", "z", cmd), bind("redo", "Redo", "z", cmd | shift), bind("cut", "Cut", "x", cmd),
          bind("copy", "Copy", "c", cmd), bind("paste", "Paste", "v", cmd),
          bind("pasteAtSelection", "Paste at Selection", "v", cmd | shift), bind("duplicate", "Duplicate", "d", cmd),
          bind("selectAll", "Select All", "a", cmd)}},
        {QStringLiteral("View"),
         {bind("zoomIn", "Zoom In", "=", cmd), bind("zoomOut", "Zoom Out", "-", cmd),
          bind("actualSize", "Actual Size", "0", cmd), bind("zoomFit", "Zoom to Fit", "1", cmd),
          bind("zoomSelection", "Zoom to Selection", "2", cmd)}},
        {QStringLiteral("Tools"),
         {canvasKey("select", "Select", 'v'), canvasKey("vector", "Vector", 'p'), canvasKey("erase", "Erase", 'e'),
          canvasKey("scissors", "Scissors", 'c'), bind("ask", "Ask", "k", cmd)}},
        {QStringLiteral("Insert"),
         {bind("insertArtboard", "Artboard", "a", cmd | opt), canvasKey("insertRect", "Rectangle", 'r'),
          canvasKey("insertOval", "Oval", 'o'), canvasKey("insertText", "Text", 't')}},
        {QStringLiteral("Path"),
         {bind("union", "Union", "u", cmd | opt), bind("subtract", "Subtract", "s", cmd | opt),
          bind("intersect", "Intersect", "i", cmd | opt), bind("difference", "Difference", "x", cmd | opt),
          bind("flatten", "Flatten Path", "f", cmd | opt)}},
        {QStringLiteral("Arrange"),
         {bind("bringForward", "Bring Forward", "]", cmd), bind("bringToFront", "Bring to Front", "]", cmd | shift),
          bind("sendBackward", "Send Backward", "[", cmd), bind("sendToBack", "Send to Back", "[", cmd | shift),
          bind("group", "Group", "g", cmd), bind("ungroup", "Ungroup", "g", cmd | shift),
          bind("mask", "Use as Mask", "m", cmd | opt), bind("ignoreMask", "Ignore Mask", "m", cmd | opt | shift),
          bind("hide", "Hide/Show Layer", "h", cmd | shift), bind("lock", "Lock/Unlock Layer", "l", cmd | shift)}},
    };
}

} // namespace

const std::vector<std::pair<QString, std::vector<Shortcut>>>& Shortcuts::byGroup()
{
    // Built on the first call, which C++ makes safe to race, and kept until the program exits, so
    // callers may hold on to the reference.
    static const auto groups = makeGroups();
    return groups;
}

const std::vector<Shortcut>& Shortcuts::all()
{
    // Holds copies of the entries in table order, group after group; the group titles are left
    // out.
    static const std::vector<Shortcut> flat = [] {
        std::vector<Shortcut> out;
        for (const auto& [title, list] : byGroup())
            out.insert(out.end(), list.begin(), list.end());
        return out;
    }();
    return flat;
}

Shortcut Shortcuts::at(const QString& id)
{
    for (const Shortcut& s : all())
        if (s.id == id)
            return s;
    // An unknown id is no error: the caller gets a shortcut that carries only the id.
    Shortcut unknown;
    unknown.id = id;
    return unknown;
}

} // namespace ql
