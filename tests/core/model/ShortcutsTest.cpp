/*
 * Checks the table of keyboard shortcuts: that ids used by menus and toolbars have a key and a
 * title, that no two menu shortcuts share a key combination, and that combinations are written out
 * as expected. Bindings are looked up by id with Shortcuts::at or walked group by group with
 * byGroup, whose total must agree with all().
 */
#include "core/Shortcuts.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace ql;

namespace {

TEST(Shortcuts, EveryMenuAndToolbarIdHasABinding)
{
    // Each id must be known to the table, since an unknown one comes back without a key and fails
    // the size check.
    const char* ids[] = {"new", "open", "newPage", "close", "closeAll", "save", "saveAs", "exportPage", "exportAll",
                         "undo", "redo", "cut", "copy", "paste", "pasteAtSelection", "duplicate", "selectAll",
                         "zoomIn", "zoomOut", "actualSize", "zoomFit", "zoomSelection", "union", "subtract",
                         "intersect", "difference", "flatten", "bringForward", "bringToFront", "sendBackward",
                         "sendToBack", "group", "ungroup", "mask", "ignoreMask", "hide", "lock", "ask", "select",
                         "vector", "erase", "scissors", "insertArtboard", "insertRect", "insertOval", "insertText"};
    for (const char* id : ids) {
        const Shortcut s = Shortcuts::at(QString::fromLatin1(id));
        EXPECT_EQ(s.key.size(), 1) << id;
        EXPECT_FALSE(s.title.isEmpty()) << id;
    }
    // An id the table does not know gives a binding without a key.
    EXPECT_TRUE(Shortcuts::at(QStringLiteral("nothing")).key.isEmpty());
    EXPECT_FALSE(Shortcuts::at(QStringLiteral("nothing")).hasKeyEquivalent());
}

TEST(Shortcuts, KeysAreUniqueAndCanvasKeysStayOffMenus)
{
    // The keys the menus fix themselves (Quit, Settings, Keyboard Shortcuts, Convert to Outlines).
    QSet<QString> seen{QStringLiteral("Ctrl+Q"), QStringLiteral("Ctrl+,"), QStringLiteral("Ctrl+Shift+/"),
                       QStringLiteral("Ctrl+Alt+O")};
    QSet<QString> ids;
    // Counted over the groups and compared with all() at the end, so a binding that is in no group
    // shows up.
    size_t total = 0;
    for (const auto& [group, list] : Shortcuts::byGroup()) {
        EXPECT_FALSE(group.isEmpty());
        for (const Shortcut& s : list) {
            ++total;
            EXPECT_FALSE(ids.contains(s.id)) << s.id.toStdString();
            ids.insert(s.id);
            if (s.canvasKey) {
                EXPECT_FALSE(s.hasKeyEquivalent()) << s.id.toStdString();
                // The code is that of the upper-case letter: a key of v or V gives the single code
                // 86.
                EXPECT_EQ(s.keyCodes, QList<int>{int(s.key.toUpper().at(0).unicode())}) << s.id.toStdString();
                continue;
            }
            const QString text = s.keyText();
            EXPECT_FALSE(seen.contains(text)) << text.toStdString() << " twice (" << s.id.toStdString() << ")";
            seen.insert(text);
            // Meta (Super) combinations belong to the desktop.
            EXPECT_FALSE(s.modifiers.contains(Modifiers::control)) << s.id.toStdString();
        }
    }
    EXPECT_EQ(Shortcuts::all().size(), total);
}

TEST(Shortcuts, KeyText)
{
    const Shortcut redo = Shortcuts::at(QStringLiteral("redo"));
    EXPECT_EQ(redo.modifiers.symbols(), QStringLiteral("Ctrl+Shift+"));
    EXPECT_EQ(redo.keyText(), QStringLiteral("Ctrl+Shift+Z"));
    // On this platform command is written as Ctrl, option as Alt and control as Meta.
    EXPECT_EQ(Modifiers(Modifiers::command | Modifiers::option | Modifiers::control).symbols(), QStringLiteral("Ctrl+Alt+Meta+"));
    EXPECT_EQ(Shortcuts::at(QStringLiteral("select")).keyText(), QStringLiteral("V"));
}

} // namespace
