// The rectangle, oval and text tools draw a box and place the tool's shape in it.
#include "ToolFixture.h"

#include "canvas/tools/BoxTool.h"

using namespace ql;
using namespace ql::test;

// Each case runs one press, drag and release, and expects a single placeShape whose corner and
// size are normalised whichever way the drag went. With Shift the longer side counts: 30 across
// and 10 down become 30 x 30.
TEST_F(ToolTest, BoxToolPlacesTheBoxItDrew)
{
    // Every case presses on this layer, so a box tool that picked layers up instead would show in
    // the log.
    show(pageOf({box("a", 0, 0, 100, 100)}));
    struct Case {
        const char* name;
        Tool tool;
        QPointF from, to;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    } cases[] = {
        {"a drag spans the box", Tool::rect, {10, 10}, {40, 20}, {}, "placeShape(10,10,30,10)"},
        {"backwards too", Tool::oval, {40, 20}, {10, 10}, {}, "placeShape(10,10,30,10)"},
        {"Shift at the release makes a square toward the pointer", Tool::rect, {10, 10}, {40, 20}, Qt::ShiftModifier,
         "placeShape(10,10,30,30)"},
        {"a click sends an empty box at the press", Tool::text, {50, 50}, {50, 50}, {}, "placeShape(50,50,0,0)"},
        {"over a layer the box tool still draws", Tool::rect, {50, 50}, {60, 70}, {}, "placeShape(50,50,10,20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.setTool(c.tool);
        actions.log.clear();
        canvas.press(c.from, Qt::NoModifier);
        canvas.drag(c.to, c.modifiers);
        // The box exists only during the gesture, even when it is empty; the release clears it.
        ASSERT_TRUE(canvas.boxTool().box());
        canvas.release(c.to, c.modifiers);
        EXPECT_EQ(actions.log, QStringList{c.expected});
        EXPECT_FALSE(canvas.boxTool().box());
    }
}
