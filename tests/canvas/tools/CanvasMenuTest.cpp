// The canvas's context menu: what it lists for a place and a selection, and what its items
// ask of the document.
#include "ToolFixture.h"

#include "canvas/CanvasMenu.h"

#include <QMenu>

#include <cmath>

using namespace ql;
using namespace ql::test;

namespace {

// "#" a header, "  " an indented item, "*" a check mark, "-" a separator; entries joined by "|".
QString describe(const std::vector<CanvasMenu::Entry>& entries)
{
    QStringList out;
    for (const CanvasMenu::Entry& e : entries) {
        switch (e.kind) {
        case CanvasMenu::Entry::Kind::header: out << "#" + e.title; break;
        case CanvasMenu::Entry::Kind::separator: out << "-"; break;
        case CanvasMenu::Entry::Kind::item:
            // Two spaces for each level of indent, so a layer under its header can be told from an
            // action such as Lock.
            out << QString(e.indent * 2, ' ') + e.title + (e.checked ? "*" : "");
            break;
        }
    }
    return out.join("|");
}

// Works on its own copy and hands that back, as the helpers below do, so calls can be nested
// around a box or a group.
Layer locked(Layer l)
{
    l.locked = true;
    return l;
}

Layer named(Layer l, const QString& name)
{
    l.name = name;
    return l;
}

Layer skewed(Layer l, double x)
{
    l.skewX = x;
    return l;
}

Layer warped(Layer l)
{
    // Corners run top left, top right, bottom right, bottom left, as fractions of the frame. Only
    // the first is off its place, by a tenth of the width, which is enough to count as a
    // distortion.
    l.imageEdits.edit().warp = std::array<QPointF, 4>{QPointF(0.1, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)};
    return l;
}

// A shape with a wide border: its stroke, not its fill, reaches x = 205.
Layer bordered(const QString& id)
{
    // The fill ends at x = 200. The cases probe 205, on the stroke alone, and 195, inside the
    // fill.
    Layer l = box(id, 100, 100, 100, 100);
    l.borders.push_back(Border{});
    l.borders.back().thickness = 20;
    return l;
}

// A mask keeping (100, 100, 50, 50) of the shapes above it in its group.
Layer masked()
{
    // The mask comes first in the group and clips what follows it. Point (125, 125) is inside both
    // shapes, while (175, 175) is inside under-mask's frame but outside the clip.
    Layer mask = box("mask", 100, 100, 50, 50);
    mask.isMask = true;
    return group("mg", {mask, box("under-mask", 100, 100, 100, 100)});
}

// The leading space is part of the text, as the padlock follows straight after the layer's name.
const QString kLock = QStringLiteral(" \U0001F512");

class CanvasMenuTest : public ToolTest {
protected:
    // Every call builds a new menu, and with that the tags of the one before stop working.
    QString menuAt(QPointF p) { return describe(canvas.contextMenu().build(p)); }
};

} // namespace

// A menu has up to two blocks: the layers under the point, front first, and the actions for the
// selection, which do not depend on the point. With neither, it is empty. Lock turns into Unlock
// only when every selected id is a locked layer, so one unlocked layer or an id the page lacks
// keeps it at Lock. Remove Skew and Flatten Distort need a single selected layer.
TEST_F(CanvasMenuTest, EntriesForPlaceAndSelection)
{
    // Point (150, 150) lies on back and front, and (450, 50) on all three members of g, so one
    // place can show both the order of layers and how members fold into their group.
    const Page stack = pageOf({box("back", 0, 0, 300, 300), box("front", 100, 100, 100, 100),
                               group("g", {box("g1", 400, 0, 100, 100), box("g2", 420, 20, 60, 60), box("g3", 430, 30, 40, 40)}),
                               box("far", 700, 700, 50, 50)});
    struct Case {
        const char* name;
        Page page;
        Tool tool;
        QSet<QString> selected;
        // The group the user has gone into; without one, its members are listed as the group
        // itself.
        std::optional<QString> entered;
        QPointF p;
        QString expected;
    } cases[] = {
        {"another tool shows no menu", stack, Tool::rect, {"front"}, {}, {150, 150}, ""},
        {"empty canvas, nothing selected", stack, Tool::select, {}, {}, {900, 50}, ""},
        {"empty canvas with a selection", stack, Tool::select, {"front"}, {}, {900, 50}, "Lock|Hide|-|Delete"},
        {"layers front to back", stack, Tool::select, {}, {}, {150, 150}, "#Layers Here|  front|  back|-"},
        {"the selected one carries the check mark", stack, Tool::select, {"back"}, {}, {150, 150},
         "#Layers Here|  front|  back*|-|Lock|Hide|-|Delete"},
        {"a group's members give the group once", stack, Tool::select, {}, {}, {450, 50}, "#Layers Here|  g|-"},
        {"inside the entered group, each member", stack, Tool::select, {}, QString("g"), {450, 50},
         "#Layers Here|  g3|  g2|  g1|-"},
        {"a locked layer is listed with its padlock", pageOf({locked(box("lk", 0, 0, 100, 100))}), Tool::select, {}, {},
         {50, 50}, "#Layers Here|  lk" + kLock + "|-"},
        {"a member of a locked group is listed as the group", pageOf({locked(group("lg", {box("m", 0, 0, 100, 100)}))}),
         Tool::select, {}, {}, {50, 50}, "#Layers Here|  lg" + kLock + "|-"},
        {"an unnamed layer", pageOf({named(box("u", 0, 0, 100, 100), "")}), Tool::select, {}, {}, {50, 50},
         "#Layers Here|  Layer|-"},
        {"a border is not the outline", pageOf({bordered("b")}), Tool::select, {}, {}, {205, 150}, ""},
        {"inside the fill of the bordered shape", pageOf({bordered("b")}), Tool::select, {}, {}, {195, 150},
         "#Layers Here|  b|-"},
        {"outside its mask's clip", pageOf({masked()}), Tool::select, {}, QString("mg"), {175, 175}, ""},
        {"inside its mask's clip", pageOf({masked()}), Tool::select, {}, QString("mg"), {125, 125},
         "#Layers Here|  under-mask|  mask|-"},
        {"an artboard's background is not listed",
         pageOf({artboard("ab", QRectF(0, 0, 400, 400), {box("in", 10, 10, 50, 50)})}), Tool::select, {}, {}, {200, 200}, ""},
        {"a picture with a distortion and a skew", pageOf({skewed(warped(picture("pic", QRectF(0, 0, 100, 100))), 10)}),
         Tool::select, {"pic"}, {}, {900, 900}, "Lock|Hide|Flatten Distort|-|Delete"},
        {"a skewed rectangle", pageOf({skewed(box("s", 0, 0, 100, 100), 10)}), Tool::select, {"s"}, {}, {900, 900},
         "Lock|Hide|Remove Skew|-|Delete"},
        {"a skew that is not a number", pageOf({skewed(box("s", 0, 0, 100, 100), std::nan(""))}), Tool::select, {"s"}, {},
         {900, 900}, "Lock|Hide|Remove Skew|-|Delete"},
        {"a warp on a shape is no picture distortion", pageOf({warped(box("w", 0, 0, 100, 100))}), Tool::select, {"w"}, {},
         {900, 900}, "Lock|Hide|-|Delete"},
        {"two skewed layers: neither", pageOf({skewed(box("s", 0, 0, 10, 10), 10), skewed(box("t", 20, 0, 10, 10), 5)}),
         Tool::select, {"s", "t"}, {}, {900, 900}, "Lock|Hide|-|Delete"},
        {"one of two locked", pageOf({locked(box("s", 0, 0, 10, 10)), box("t", 20, 0, 10, 10)}), Tool::select, {"s", "t"}, {},
         {900, 900}, "Lock|Hide|-|Delete"},
        {"both locked", pageOf({locked(box("s", 0, 0, 10, 10)), locked(box("t", 20, 0, 10, 10))}), Tool::select, {"s", "t"},
         {}, {900, 900}, "Unlock|Hide|-|Delete"},
        {"a selected id the page lacks", pageOf({locked(box("s", 0, 0, 10, 10))}), Tool::select, {"s", "gone"}, {},
         {900, 900}, "Lock|Hide|-|Delete"},
    };
    for (const Case& c : cases) {
        // Selection and entered group are emptied before the next page is shown, so that ids from
        // the last case never meet a page without them.
        canvas.setSelected({});
        canvas.setEnteredGroup(std::nullopt);
        show(c.page);
        canvas.setTool(c.tool);
        canvas.setSelected(c.selected);
        canvas.setEnteredGroup(c.entered);
        EXPECT_EQ(menuAt(c.p), c.expected) << c.name;
        // The first case leaves the rectangle tool on; going back to select gives the next page
        // the same start.
        canvas.setTool(Tool::select);
    }
}

// Runs every item of a built menu and pairs its title with what it asked for. Lock, Hide and the
// rest ask for their own action alone, with no select before it.
TEST_F(CanvasMenuTest, ItemsRunTheirActionsAndNeverSelectByThemselves)
{
    show(pageOf({box("back", 0, 0, 300, 300), skewed(box("front", 100, 100, 100, 100), 10)}));
    canvas.setSelected({"front"});
    const auto entries = canvas.contextMenu().build({150, 150});
    EXPECT_TRUE(actions.log.isEmpty()) << "building the menu asks nothing";
    QStringList ran;
    for (const CanvasMenu::Entry& e : entries) {
        // Headers and separators carry a negative tag, as there is nothing to run.
        if (e.tag < 0)
            continue;
        // Emptied for each item, so that its entry in the result holds its own requests and not
        // those of the items before.
        actions.log.clear();
        canvas.contextMenu().run(e.tag);
        ran << e.title.trimmed() + "=" + actions.log.join(",");
    }
    EXPECT_EQ(ran.join(" "), "front=select(front,0) back=select(back,0) Lock=toggleLock() Hide=toggleHide() "
                             "Remove Skew=unskew() Delete=delete()");

    // Flatten Distort needs a warped picture, so it gets a page of its own; (900, 900) is off the
    // picture and leaves just the selection's actions.
    show(pageOf({warped(picture("pic", QRectF(0, 0, 100, 100)))}));
    canvas.setSelected({"pic"});
    for (const CanvasMenu::Entry& e : canvas.contextMenu().build({900, 900}))
        if (e.title == "Flatten Distort") {
            actions.log.clear();
            canvas.contextMenu().run(e.tag);
            EXPECT_EQ(actions.log, QStringList{"flattenDistort()"});
        }
}

TEST_F(CanvasMenuTest, OnlyTheLatestMenuRunsItsItems)
{
    show(pageOf({box("a", 0, 0, 100, 100)}));
    canvas.setSelected({"a"});
    const auto entries = canvas.contextMenu().build({50, 50});
    // Delete closes the selection block and so is the last entry.
    const int deleteTag = entries.back().tag;
    ASSERT_GT(deleteTag, 0);
    canvas.setSelected({});
    // This build lists nothing, yet it still replaces the menu before it: the tag kept above is
    // now stale, and running it must not delete anything.
    EXPECT_EQ(menuAt({500, 500}), "");
    canvas.contextMenu().run(deleteTag);
    // A negative tag, as headers have, is ignored too.
    canvas.contextMenu().run(-1);
    EXPECT_TRUE(actions.log.isEmpty());
}

TEST_F(CanvasMenuTest, TheWidgetMenuEscapesAmpersandsAndTriggersItems)
{
    show(pageOf({named(box("a", 0, 0, 100, 100), "Salt & Pepper")}));
    canvas.setSelected({"a"});
    // The canvas is the menu's parent, but this pointer goes first, at the end of the test, and a
    // deleted child takes itself off its parent's list.
    const std::unique_ptr<QMenu> menu = canvas.contextMenu().menu({50, 50}, &canvas);
    ASSERT_TRUE(menu);
    QStringList texts;
    QAction* hide = nullptr;
    QAction* layer = nullptr;
    for (QAction* a : menu->actions()) {
        // A Qt section header is also a separator, but one with text, so only those without text
        // are written as "-".
        texts << (a->isSeparator() && a->text().isEmpty() ? "-" : a->text());
        if (a->text() == "Hide")
            hide = a;
        // Layer items alone are checkable, and this page has one layer.
        if (a->isCheckable())
            layer = a;
    }
    // Qt reads a single & in a menu text as the mark of a shortcut key, so the name's & is doubled
    // to be shown as it is.
    EXPECT_EQ(texts.join("|"), "Layers Here|Salt && Pepper|-|Lock|Hide|-|Delete");
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->isChecked());
    ASSERT_TRUE(hide);
    // Triggering the action takes the same path as a click, without the menu having to be opened.
    hide->trigger();
    EXPECT_EQ(actions.log, QStringList{"toggleHide()"});

    EXPECT_FALSE(canvas.contextMenu().menu({500, 500}, &canvas) == nullptr) << "the selection block stays";
    canvas.setSelected({});
    // With no layer under the point and nothing selected there is no menu at all, rather than an
    // empty one, so callers must check for null.
    EXPECT_EQ(canvas.contextMenu().menu({500, 500}, &canvas), nullptr);
}
