// Editing a path's points: dragging anchors and handles, bending and inserting on segments,
// curve modes, the point marquee, leaving the mode and cutting with the scissors. Every
// finished change reaches the document as the whole path in the layer's own coordinates.
#include "ToolFixture.h"

#include "canvas/tools/PointEditTool.h"

using namespace ql;
using namespace ql::test;

namespace {

// A square path at (100, 100) on the page, inside group G at (100, 100): its anchors lie at
// (100, 100), (200, 100), (200, 200), (100, 200) on the page and at (0, 0) … in the layer.
class PointEditToolTest : public ToolTest {
protected:
    // Tests also call this in the middle of their bodies to start again, so it must undo earlier
    // editing itself. It does not empty actions.paths; tests that reuse the list clear it.
    void SetUp() override
    {
        canvas.setSelected({}); // a fresh start: editing and its point selection end
        show(pageOf({group("G", {box("p", 0, 0, 100, 100)}, QRectF(100, 100, 100, 100))}));
        canvas.setSelected({"p"});
        // Works on the selected layer, so the selection has to be set first.
        canvas.beginPathEditing();
        // Drops whatever was logged while editing began, so that tests see only their own
        // gestures.
        actions.log.clear();
    }
    PointEditTool& tool() { return canvas.pointTool(); }
    // Keeps only the lines that send a path, leaving out reports of selected points and the like.
    // Splits are placed after edits whatever the call order, so the result cannot show how the two
    // were interleaved.
    QStringList edits() const { return actions.log.filter("editPath(") + actions.log.filter("splitPath("); }
};

} // namespace

TEST_F(PointEditToolTest, EditingStartsOnTheSelectedPathInsideItsGroup)
{
    EXPECT_EQ(tool().editingLayerID(), std::optional<QString>("p"));
    // The group was never entered by the test; starting to edit a path inside it does that.
    EXPECT_EQ(canvas.enteredGroup(), std::optional<QString>("G"));
    ASSERT_TRUE(tool().path());
    // The tool holds the path in page coordinates: the anchor at (100,100) in the layer plus the
    // group's origin (100,100) gives (200,200).
    EXPECT_EQ(tool().path()->points[2].anchor, QPointF(200, 200));
}

TEST_F(PointEditToolTest, GesturesAndTheStepsTheyName)
{
    const auto shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        // Some cases need several presses. In the Shift case the first click selects anchor 0 and
        // the Shift-press takes it out again, so the drag that follows has nothing to move.
        std::vector<Step> steps;
        QStringList edits;
        // Ignored, like the first anchor, when no edit is expected.
        int anchors;             // in the path sent, when one is sent
        // Dragging from (100,100) to (90,80) on the page moves the layer's (0,0) to (-10,-20), so
        // a path sent in page coordinates would fail here.
        QPointF firstAnchor;     // of the path sent, in the layer's coordinates
        // Indexes run along the path from the top left corner. The marquee from (80,80) to
        // (250,150) catches the two anchors at y = 100 and misses those at y = 200, giving {0,1};
        // after an insertion the new point alone is selected.
        QSet<int> selected;      // afterwards
    } cases[] = {
        {"dragging an anchor moves it", {{Step::press, {100, 100}}, {Step::drag, {90, 80}}, {Step::release, {90, 80}}},
         {"editPath(p,Move Point)"}, 4, {-10, -20}, {0}},
        {"a press on an anchor without moving selects only it",
         {{Step::press, {200, 100}}, {Step::release, {200, 100}}}, {}, 0, {}, {1}},
        {"a Shift-press that takes the anchor out moves nothing",
         {{Step::press, {100, 100}}, {Step::release, {100, 100}}, {Step::press, {100, 100}, shift},
          {Step::drag, {50, 50}, shift}, {Step::release, {50, 50}, shift}},
         {}, 0, {}, {}},
        {"two selected anchors move together",
         {{Step::press, {100, 100}}, {Step::release, {100, 100}}, {Step::press, {200, 100}, shift},
          {Step::release, {200, 100}, shift}, {Step::press, {200, 100}}, {Step::drag, {210, 100}}, {Step::release, {210, 100}}},
         {"editPath(p,Move Points)"}, 4, {10, 0}, {0, 1}},
        {"a click on a segment inserts a point there", {{Step::press, {130, 105}}, {Step::release, {130, 105}}},
         {"editPath(p,Add Point)"}, 5, {0, 0}, {1}},
        {"with Shift the point goes to the segment's middle", {{Step::press, {130, 105}, shift}, {Step::release, {130, 105}, shift}},
         {"editPath(p,Add Point)"}, 5, {0, 0}, {1}},
        {"a drag on a segment bends it",
         {{Step::press, {150, 100}}, {Step::drag, {150, 102}}, {Step::drag, {150, 80}}, {Step::release, {150, 80}}},
         {"editPath(p,Bend Curve)"}, 4, {0, 0}, {}},
        {"a double-click on a corner makes it mirrored", {{Step::press, {200, 200}, {}, 2}, {Step::release, {200, 200}}},
         {"editPath(p,Change Point Type)"}, 4, {0, 0}, {2}},
        {"a point marquee selects the anchors inside",
         {{Step::press, {80, 80}}, {Step::drag, {250, 150}}, {Step::release, {250, 150}}}, {}, 0, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases change the path and the point selection, so each one starts from a freshly shown
        // square.
        SetUp();
        actions.paths.clear();
        run(c.steps);
        EXPECT_EQ(edits(), c.edits);
        if (!c.edits.isEmpty()) {
            // Guards the back() calls below, which are undefined on an empty vector.
            ASSERT_FALSE(actions.paths.empty());
            EXPECT_EQ(actions.paths.back().count(), c.anchors);
            EXPECT_EQ(actions.paths.back().points[0].anchor, c.firstAnchor);
        }
        EXPECT_EQ(tool().selectedPoints(), c.selected);
        EXPECT_TRUE(tool().path()); // still editing
        EXPECT_FALSE(tool().isActive());
    }
}

TEST_F(PointEditToolTest, InsertedPointsLandWhereAsked)
{
    click({130, 105});
    ASSERT_EQ(actions.paths.size(), 1u);
    // The click lies 5 units off the top segment and is brought onto it: (130,105) becomes
    // (130,100) on the page, which is (30,0) in the layer. The new point takes index 1, between
    // the segment's two ends.
    EXPECT_EQ(actions.paths[0].points[1].anchor, QPointF(30, 0));
    SetUp();
    actions.paths.clear();
    click({130, 105}, Qt::ShiftModifier);
    ASSERT_EQ(actions.paths.size(), 1u);
    // With Shift the place along the segment is ignored and its middle is used, halfway between
    // (0,0) and (100,0).
    EXPECT_EQ(actions.paths[0].points[1].anchor, QPointF(50, 0));
    EXPECT_EQ(tool().lastTouchedPoint(), std::optional<int>(1));
}

TEST_F(PointEditToolTest, CurveModesAndRadiiSurviveTheWayBack)
{
    // One entry for each of the four anchors, in path order. They are written straight to the
    // page's layer, behind the tool's back.
    canvas.page->updateLayer("p", [](Layer& l) {
        l.curveModes = {CurveMode::straight, CurveMode::free, CurveMode::straight, CurveMode::aligned};
        l.pointRadii = {-1, 4, -1, -1};
    });
    canvas.setSelected({"p"});
    // Makes the tool take its path from the layer again, so that the modes and radii just written
    // are part of what it edits.
    tool().rebuild();
    click({100, 100});
    // Cleared after the selecting click, so the size check below counts only the path sent by the
    // drag.
    actions.paths.clear();
    gesture({100, 100}, {110, 100});
    ASSERT_EQ(actions.paths.size(), 1u);
    // Only anchor 0 was dragged; the modes and radius of the others must come through the change
    // from page to layer coordinates untouched.
    EXPECT_EQ(actions.paths[0].points[1].mode, CurveMode::free);
    EXPECT_EQ(actions.paths[0].points[1].radius, 4);
    EXPECT_EQ(actions.paths[0].points[3].mode, CurveMode::aligned);
}

TEST_F(PointEditToolTest, ClicksOffThePathLeaveEditingUnlessShifted)
{
    click({500, 500}, Qt::ShiftModifier);
    EXPECT_TRUE(tool().path());
    click({500, 500});
    EXPECT_FALSE(tool().path());
    EXPECT_FALSE(tool().editingLayerID());
    // Leaving sends no path, because each finished change has already been sent.
    EXPECT_TRUE(edits().isEmpty());
}

TEST_F(PointEditToolTest, ScissorsCutASegment)
{
    canvas.setTool(Tool::scissors);
    ASSERT_TRUE(tool().path());
    // 3 units off the top segment, which is near enough to cut it.
    click({150, 103});
    // Removing one segment of a closed path leaves a single open one, so this arrives as an edit
    // and not as a split.
    EXPECT_EQ(edits(), QStringList{"editPath(p,Cut Segment)"}); // a closed path opens
    ASSERT_EQ(actions.paths.size(), 1u);
    EXPECT_FALSE(actions.paths[0].closed);
    actions.log.clear();
    click({500, 500}); // nowhere near a segment
    EXPECT_TRUE(edits().isEmpty());
}

TEST_F(PointEditToolTest, KeyOperationsAndRequests)
{
    // The first click selects its anchor alone and the shifted ones add to it, so all four are
    // selected before the keys are tried.
    click({100, 100});
    click({200, 100}, Qt::ShiftModifier);
    click({200, 200}, Qt::ShiftModifier);
    click({100, 200}, Qt::ShiftModifier);
    actions.log.clear();
    // Comes before the deletion, which leaves no point selected for a nudge to move.
    EXPECT_TRUE(tool().nudgePoints(1, 0, actions));
    EXPECT_TRUE(tool().removeSelectedPoints(actions)); // two anchors always stay
    EXPECT_EQ(edits(), (QStringList{"editPath(p,Nudge Points)", "editPath(p,Delete Points)"}));
    // The last path sent is the one from the deletion: all four anchors were selected, yet two
    // remain.
    EXPECT_EQ(actions.paths.back().count(), 2);
    EXPECT_TRUE(tool().selectedPoints().isEmpty());
    actions.log.clear();
    canvas.alignSelectedPoints(AlignEdge::left); // fewer than two selected: nothing
    canvas.applyPointMode(CurveMode::mirrored);  // nothing touched now: nothing
    EXPECT_TRUE(edits().isEmpty());
}
