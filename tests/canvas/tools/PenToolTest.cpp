// The pen places corner anchors click by click; the path reaches the document only when it
// is finished.
#include "ToolFixture.h"

#include "canvas/tools/PenTool.h"

using namespace ql;
using namespace ql::test;

namespace {

class PenToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        // The box lies under most of the pen's clicks, so an empty log also shows that the pen
        // does not select what it is clicked on.
        show(pageOf({box("a", 0, 0, 100, 100)}));
        canvas.setTool(Tool::pen);
    }
};

} // namespace

TEST_F(PenToolTest, ClicksCloseOnTheFirstAnchor)
{
    for (QPointF p : {QPointF(0, 0), QPointF(100, 0), QPointF(100, 100)})
        click(p);
    EXPECT_TRUE(actions.log.isEmpty()); // nothing until the path is finished
    canvas.drag({300, 300}, Qt::NoModifier); // the pen has no drag
    // This point is 5 units from the first anchor at (0,0), close enough to close the path. It
    // adds no anchor of its own, so the count stays 3.
    click({3, -4});
    EXPECT_EQ(actions.log, (QStringList{"drawPath(3,closed)", "exitTool()"}));
    ASSERT_EQ(actions.paths.size(), 1u);
    EXPECT_EQ(actions.paths[0].points[2].anchor, QPointF(100, 100));
    // Placed by a plain click, the anchor is a corner and has no outgoing handle.
    EXPECT_FALSE(actions.paths[0].points[0].hasOut);
    EXPECT_TRUE(canvas.penTool().points().empty());
}

TEST_F(PenToolTest, WaysOfFinishing)
{
    struct Case {
        const char* name;
        std::vector<QPointF> clicks;
        Qt::KeyboardModifiers modifiers; // of the last click
        bool leaveThePen;                // finish by choosing another tool
        QStringList expected;
        // With Shift the point is projected onto the nearest 45-degree line from the previous
        // anchor: (10,6) goes to ((10+6)/2, (10+6)/2) = (8,8). Not compared when no path is sent.
        QPointF lastAnchor;
    } cases[] = {
        {"one anchor clicked again adds a second there", {{0, 0}, {0, 0}}, {}, true, {"drawPath(2,open)"}, {0, 0}},
        {"leaving the pen keeps the path open", {{0, 0}, {50, 0}, {50, 50}}, {}, true, {"drawPath(3,open)"}, {50, 50}},
        {"a single anchor leaves nothing", {{0, 0}}, {}, true, {}, {}},
        {"Shift places at 45-degree steps, by projection", {{0, 0}, {10, 6}}, Qt::ShiftModifier, true, {"drawPath(2,open)"},
         {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round ends in the select tool, so the pen has to be chosen again.
        canvas.setTool(Tool::pen);
        actions.log.clear();
        // A path left from an earlier case would otherwise be checked for the single anchor, which
        // sends none.
        actions.paths.clear();
        for (size_t i = 0; i < c.clicks.size(); ++i)
            click(c.clicks[i], i + 1 == c.clicks.size() ? c.modifiers : Qt::NoModifier);
        // Changing the tool is what finishes the path here, so the log is compared only after it.
        canvas.setTool(Tool::select);
        EXPECT_EQ(actions.log, c.expected);
        if (!actions.paths.empty()) {
            const QPointF last = actions.paths.back().points.back().anchor;
            EXPECT_NEAR(last.x(), c.lastAnchor.x(), 1e-9);
            EXPECT_NEAR(last.y(), c.lastAnchor.y(), 1e-9);
        }
    }
}

TEST_F(PenToolTest, TheRubberBandFollowsThePointer)
{
    PenTool& pen = canvas.penTool();
    pen.follow({5, 5}, false);
    EXPECT_FALSE(pen.rubberBand()); // nothing placed yet
    click({0, 0});
    pen.follow({10, 4}, true);
    ASSERT_TRUE(pen.rubberBand());
    // From (0,0) the pointer at (10,4) lies about 22 degrees up, just nearer to 0 than to 45
    // degrees, so the band's end is held to the horizontal.
    EXPECT_NEAR(pen.rubberBand()->y(), 0, 1e-9);
    pen.finish(false, actions);
    EXPECT_FALSE(pen.rubberBand());
}
