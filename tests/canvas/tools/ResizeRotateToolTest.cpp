// Resizing by the selection's handles and rotating by the rings outside its corners.
#include "ToolFixture.h"

#include "canvas/tools/ResizeRotateTool.h"

#include <cmath>

using namespace ql;
using namespace ql::test;

namespace {

// Drives the resize and rotate gestures by pressing, dragging and releasing on a fixture canvas,
// then compares the calls logged by the fake actions with expected strings. Two layers are shown
// before each test, and a test selects one of them before its gesture, since the handles and rings
// belong to the selection. The table tests share one canvas across their cases, so they clear the
// log before each gesture.
class ResizeRotateToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        // Lies clear of a, so its south-east corner at 400,50 is grabbed without touching the
        // other layer.
        Layer locked = box("locked", 300, 0, 100, 50);
        locked.aspectLocked = true;
        show(pageOf({box("a", 0, 0, 100, 100), locked}));
    }
    // A point at a distance and angle (degrees, y downward) from the centre of a.
    static QPointF around(double radius, double degrees)
    {
        // With y downward, 45 degrees points to the south-east corner of a and 135 to the
        // south-west.
        const double r = degrees * M_PI / 180;
        return QPointF(50 + radius * std::cos(r), 50 + radius * std::sin(r));
    }
};

} // namespace

// Each expected factor is the pointer's distance from the anchor after the drag over that before
// it. For the north-west corner, anchored at 100,100, x gives -150 / -100 = 1.5 and y gives -50 /
// -100 = 0.5.
TEST_F(ResizeRotateToolTest, ResizesByHandle)
{
    const auto shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        QString layer;
        QPointF from, to;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    } cases[] = {
        {"a corner scales both axes from the opposite corner", "a", {100, 100}, {150, 200}, {}, "endResize(1.5,2@0,0)"},
        {"Shift keeps the aspect, the larger factor wins", "a", {100, 100}, {150, 120}, shift, "endResize(1.5,1.5@0,0)"},
        {"an edge scales its own axis only", "a", {100, 50}, {150, 90}, {}, "endResize(1.5,1@0,0)"},
        {"the north-west corner is anchored south-east", "a", {0, 0}, {-50, 50}, {}, "endResize(1.5,0.5@100,100)"},
        {"past the anchor the factors stop at 0.01", "a", {100, 100}, {-50, -50}, {}, "endResize(0.01,0.01@0,0)"},
        {"aspect-locked layers resize in proportion", "locked", {400, 50}, {450, 50}, {}, "endResize(1.5,1.5@300,0)"},
        {"Shift frees aspect-locked layers", "locked", {400, 50}, {450, 50}, shift, "endResize(1.5,1@300,0)"},
        {"a click on a handle still ends the resize", "a", {100, 100}, {100, 100}, {}, "endResize(1,1@0,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.setSelected({c.layer});
        // Cleared after selecting, so the log holds just what the gesture sends.
        actions.log.clear();
        gesture(c.from, c.to, c.modifiers);
        EXPECT_EQ(actions.log, (QStringList{"beginResize()", c.expected}));
        EXPECT_FALSE(canvas.resizeRotateTool().isActive());
    }
}

// The expected angle is start minus end: 135 to 115 is 20, which Shift rounds to 15, and 135 to
// 143 is -8, past half a step, so -15.
TEST_F(ResizeRotateToolTest, RotatesByTheRing)
{
    const double ring = std::hypot(50, 50) + 10; // 10 beyond a corner: on its ring
    struct Case {
        const char* name;
        double from, to; // angles about the centre
        Qt::KeyboardModifiers modifiers;
        QStringList expected;
    } cases[] = {
        {"counter-clockwise on screen is positive", 135, 45, {}, {"beginRotate()", "endRotate(90@50,50)"}},
        {"Shift steps by 15 degrees", 135, 115, Qt::ShiftModifier, {"beginRotate()", "endRotate(15@50,50)"}},
        {"past half a step it rounds to the step", 135, 143, Qt::ShiftModifier, {"beginRotate()", "endRotate(-15@50,50)"}},
        {"the end goes the short way round", 135, 200, {}, {"beginRotate()", "endRotate(-65@50,50)"}},
        {"no rotation sends no end", -45, -45, {}, {"beginRotate()"}},
    };
    canvas.setSelected({"a"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions.log.clear();
        canvas.press(around(ring, c.from), c.modifiers);
        // Through the left of the centre, where the angle jumps from 180 to -180 degrees.
        if (c.to > 180)
            canvas.drag(around(ring, 179), c.modifiers);
        canvas.drag(around(ring, c.to), c.modifiers);
        canvas.release(around(ring, c.to), c.modifiers);
        for (int i = 0; i < actions.log.size(); ++i) {
            // Angles come out of trigonometry: compare them rounded.
            const QString line = actions.log[i];
            if (line.startsWith("endRotate(")) {
                // The prefix "endRotate(" is 10 characters long, so the number runs from there to
                // the @.
                const double v = line.mid(10, line.indexOf('@') - 10).toDouble();
                actions.log[i] = "endRotate(" + FakeActions::n(std::round(v * 1e6) / 1e6) + line.mid(line.indexOf('@'));
            }
        }
        EXPECT_EQ(actions.log, c.expected);
    }
}

TEST_F(ResizeRotateToolTest, HandlesFollowTheResizeAndHideDuringAMove)
{
    canvas.setSelected({"a"});
    canvas.press({100, 100}, Qt::NoModifier);
    canvas.drag({200, 200}, Qt::NoModifier);
    // Checked before the release: the drag doubles both distances from the anchor at 0,0.
    EXPECT_EQ(canvas.previewed(QRectF(0, 0, 100, 100)), QRectF(0, 0, 200, 200));
    canvas.release({200, 200}, Qt::NoModifier);
    // Without a selection a press near where a ring would be reaches the layers.
    canvas.setSelected({});
    actions.log.clear();
    // Just outside the corner of a and on no layer, so the press selects nothing instead of
    // starting a resize or rotation.
    click({-5, -5});
    EXPECT_EQ(actions.log, QStringList{"select(-,0)"});
}
