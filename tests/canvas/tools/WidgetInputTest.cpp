// The canvas widget's own mouse, wheel, gesture and key events, hosted by a window bridge over
// a real store: what each gesture leaves on the page and in the undo history.
#include "WidgetHarness.h"

#include <QLineEdit>

using namespace ql;
using namespace ql::test;

// Each row holds a name, an optional preparation, the inputs, the undo name expected afterwards
// ("" where nothing may be recorded) and a check on the resulting state. The expected frames are
// worked from a2 at (300, 0, 50, 50) in every row, so a row must not build on what an earlier one
// did to the page.
TEST_F(WidgetInput, SelectionGestures)
{
    // The numbers come from a2's frame. The move goes from (325, 25) to (335, 45), a step of (10,
    // 20), so the frame lands on (310, 20). The corner drag adds 50 both ways. The edge drag also
    // travels 35 down, and the height must stay 50. The rotation starts 10 points outside the
    // corner: about the centre (325, 25) the pointer goes from (35, 35) to (-35, 35), a quarter
    // turn. The check takes the absolute value, so it doesn't fix the sign.
    runCases(*this, {
        {"a click selects the layer and records nothing", nullptr, click({325, 25}), "",
         [](WidgetInput& t) { return t.store->selection() == Ids{"a2"}; }},
        {"a drag moves the layer it starts on (Command: no snapping)", nullptr, drag({325, 25}, {335, 45}, command), "Move",
         [](WidgetInput& t) { return t.frameOf("a2") == QRectF(310, 20, 50, 50); }},
        {"Shift-click adds to the selection", [](WidgetInput& t) { t.select({"a1"}); }, click({325, 25}, shift), "",
         [](WidgetInput& t) { return t.store->selection() == Ids{"a1", "a2"}; }},
        {"a click on empty canvas clears the selection", [](WidgetInput& t) { t.select({"a1"}); }, click({250, 150}), "",
         [](WidgetInput& t) { return t.store->selection().isEmpty(); }},
        {"a rubber band selects what it catches", nullptr, drag({290, -10}, {360, 60}), "",
         [](WidgetInput& t) { return t.store->selection() == Ids{"a2"}; }},
        {"a corner handle resizes", [](WidgetInput& t) { t.select({"a2"}); }, drag({350, 50}, {400, 100}), "Resize",
         [](WidgetInput& t) { return t.frameOf("a2") == QRectF(300, 0, 100, 100); }},
        {"an edge handle scales its own axis only", [](WidgetInput& t) { t.select({"a2"}); }, drag({350, 25}, {400, 60}),
         "Resize", [](WidgetInput& t) { return t.frameOf("a2") == QRectF(300, 0, 100, 50); }},
        {"the ring outside a corner rotates", [](WidgetInput& t) { t.select({"a2"}); }, drag({360, 60}, {290, 60}),
         "Rotate", [](WidgetInput& t) { return std::abs(t.store->page()->layer("a2")->rotation) == 90; }},
        {"Command-Shift picks the layer under the group's child", nullptr, click({40, 240}, command | shift), "",
         [](WidgetInput& t) { return t.store->selection() == Ids{"g1"}; }},
    });
}

// Gestures that change geometry rather than the selection. Command turns a handle drag into a warp
// on a picture's corner and into a skew on an edge, and the drawing tools must hand back to select
// once their layer is in the page.
TEST_F(WidgetInput, DistortBoxPenAndPointGestures)
{
    // The starting page has seven layers, so a finished pen path makes eight. Return is put in
    // front of the anchor gestures because it opens a2's points; without it the press at (350, 0)
    // would not reach an anchor. Dragging that top right anchor 20 to the right widens the frame
    // from 50 to 70. In the last row the first click selects the anchor and the Shift-press then
    // acts on it without moving it, which must leave the undo history alone.
    runCases(*this, {
        {"Command on a picture's corner warps it", [](WidgetInput& t) { t.select({"img"}); },
         drag({550, 50}, {560, 60}, command), "Distort",
         [](WidgetInput& t) {
             // The warp keeps its corners as fractions of the picture's frame, and index 2 is the
             // bottom right one, at rest on (1, 1). The drag of (10, 10) gives (1.1, 1.2) because
             // the frame is 100 wide and 50 high: 10/100 is 0.1 and 10/50 is 0.2.
             const auto& warp = t.store->page()->layer("img")->imageEdits->warp;
             return warp && warp->at(2) == QPointF(1.1, 1.2);
         }},
        {"Command on an edge skews", [](WidgetInput& t) { t.select({"a2"}); }, drag({350, 25}, {350, 45}, command), "Skew",
         [](WidgetInput& t) { return t.store->page()->layer("a2")->skewY != 0 || t.store->page()->layer("a2")->skewX != 0; }},
        {"the rectangle tool draws its box", [](WidgetInput& t) { t.setTool(Tool::rect); }, drag({600, 300}, {650, 340}),
         "Insert Rectangle",
         [](WidgetInput& t) {
             // A new layer goes to the end of the list, so back() is the drawn one. Its frame runs
             // from the press to the release: 650 - 600 by 340 - 300.
             return t.store->page()->layers().back().frame == QRectF(600, 300, 50, 40) && t.store->tool() == Tool::select;
         }},
        {"the pen's clicks make a path that Return finishes", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({700, 300}) + std::vector<Input>{key(Qt::Key_Return)}, "Draw Path",
         [](WidgetInput& t) { return t.store->page()->layers().size() == 8 && t.store->tool() == Tool::select; }},
        {"a dragged anchor edits the path", [](WidgetInput& t) { t.select({"a2"}); },
         std::vector<Input>{key(Qt::Key_Return)} + drag({350, 0}, {370, 0}), "Move Point",
         [](WidgetInput& t) { return t.frameOf("a2").width() == 70; }},
        {"a Shift-press on a selected anchor that moves nothing records nothing",
         [](WidgetInput& t) { t.select({"a2"}); },
         std::vector<Input>{key(Qt::Key_Return)} + click({350, 0}) + click({350, 0}, shift), "",
         [](WidgetInput& t) { return t.frameOf("a2") == QRectF(300, 0, 50, 50); }},
    });
}

// What a double-click opens depends on what lies under it and on what is already selected or
// entered. No row may record an undo step, since opening an editor changes nothing on the page.
TEST_F(WidgetInput, DoubleClicks)
{
    // The first click of a pair does what a single click does; the platform then sends the
    // second press as a double-click event.
    auto twice = [](QPointF p) { return click(p) + std::vector<Input>{doubleClick(p)}; };
    // The click at the front of each pair matters: it selects the layer, and the double-click
    // event then finds a selected path or text layer. The row with three events sends one click
    // and two double-clicks, so the first double-click enters the group and the second opens the
    // points of g1. The scissors row reuses the text layer's position (350, 220), where the select
    // tool would open the text editor.
    runCases(*this, {
        {"on an artboard's title: its name editor", nullptr, twice({5, 340}), "",
         [](WidgetInput& t) { return t.canvas().textTool().editingID() == std::optional<QString>("ab"); }},
        {"on a selected path: its points, the selection kept", nullptr, twice({100, 50}), "",
         [](WidgetInput& t) {
             // Both are checked: the layer whose points are shown, and that editing is really on.
             // The selection must survive, because leaving point editing falls back to it.
             return t.canvas().pointTool().editingLayerID() == std::optional<QString>("a1") && t.canvas().pointTool().isEditing()
                 && t.store->selection() == Ids{"a1"};
         }},
        {"on a path in a group: into the group, the path selected", nullptr, twice({40, 240}), "",
         [](WidgetInput& t) {
             // A plain group takes one double-click per level: this one enters it and selects the
             // child, and the child's points must still be closed.
             return t.canvas().enteredGroup() == std::optional<QString>("g") && t.store->selection() == Ids{"g1"}
                 && !t.canvas().pointTool().isEditing();
         }},
        {"twice more on that path: its points", nullptr, twice({40, 240}) + std::vector<Input>{doubleClick({40, 240})}, "",
         [](WidgetInput& t) { return t.canvas().pointTool().editingLayerID() == std::optional<QString>("g1"); }},
        {"on a selected text layer: the text editor", nullptr, twice({350, 220}), "",
         [](WidgetInput& t) { return t.canvas().textTool().editsText() && t.canvas().textTool().editingID() == std::optional<QString>("t"); }},
        {"on a member of a combined shape: into the shape, editing the member", nullptr, twice({550, 230}), "",
         [](WidgetInput& t) {
             // A combined shape differs from a plain group: the same double-click enters it,
             // selects the member and opens the member's points at once.
             return t.canvas().enteredGroup() == std::optional<QString>("cs") && t.store->selection() == Ids{"m2"}
                 && t.canvas().pointTool().isEditing();
         }},
        {"on empty canvas: like a single click", [](WidgetInput& t) { t.select({"a1"}); }, twice({700, 500}), "",
         [](WidgetInput& t) { return t.store->selection().isEmpty() && !t.canvas().enteredGroup(); }},
        {"with another tool: no double-click case", [](WidgetInput& t) { t.setTool(Tool::scissors); }, twice({350, 220}), "",
         [](WidgetInput& t) { return !t.canvas().textTool().editingID(); }},
    });
}

// Follows the pointer with no button down. The pen's preview and the hover point are separate
// state: when the pointer leaves the widget the hover point is dropped, but the preview keeps its
// last position.
TEST_F(WidgetInput, PointerTracking)
{
    // The rubber band runs from the last anchor, so one has to be placed at (100, 300) before any
    // hover can show it.
    setTool(Tool::pen);
    run(click({100, 300}));
    {
        // The modifier is held for this block alone. The hover after it repeats the same position
        // and must give the free point (200, 320), so Shift may not still count by then.
        HeldModifiers held(shift);
        run({hover({200, 320})});
        // Asserted, not just expected, because the next line dereferences the optional.
        ASSERT_TRUE(canvas().penTool().rubberBand());
        EXPECT_EQ(*canvas().penTool().rubberBand(), QPointF(200, 300)); // held to the horizontal
    }
    run({hover({200, 320})});
    EXPECT_EQ(*canvas().penTool().rubberBand(), QPointF(200, 320));
    EXPECT_EQ(canvas().hoverPoint(), std::optional<QPointF>(QPointF(200, 320)));
    // Sent by hand, as the test's hovers move no real pointer out of the widget.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&canvas(), &leave);
    EXPECT_FALSE(canvas().hoverPoint());
    EXPECT_EQ(*canvas().penTool().rubberBand(), QPointF(200, 320)); // the rubber band stays

    // The scissors highlight the segment within reach of the pointer.
    run({key(Qt::Key_Escape)});
    // The Escape above drops the pen's single anchor and returns to select. The path has to be
    // selected before the scissors are armed, because they open the points of the selected path,
    // which the assertion below relies on.
    select({"a1"});
    setTool(Tool::scissors);
    ASSERT_TRUE(canvas().pointTool().isEditing());
    // a1 is 200 by 100 at the page's origin. This point lies 5 below its top edge and is within
    // reach; the next one, (100, 50), is its centre, 50 from the nearest edge, and must clear the
    // highlight again.
    run({hover({100, 5})});
    EXPECT_TRUE(canvas().pointTool().hoveredSegment());
    run({hover({100, 50})});
    EXPECT_FALSE(canvas().pointTool().hoveredSegment());
}

// One table for the whole keyboard: tool letters, zoom chords, deleting, nudging, point editing
// and Escape. Several keys mean different things while a path's points are open, so those rows
// start from editA1 and also check that the layer itself was left in place.
TEST_F(WidgetInput, Keys)
{
    // The wanted tool is captured by value in the inner lambda, as the parameter is gone by the
    // time the row is checked.
    auto tool = [](Tool want) { return [want](WidgetInput& t) { return t.store->tool() == want; }; };
    // The key reaches the store as a zoom request instead of changing the scale here. Comparing
    // the serial with 1 as well as the intent makes a key that asks twice fail.
    auto zoomed = [](ZoomIntent want) {
        return [want](WidgetInput& t) { return t.store->zoomRequest().serial == 1 && t.store->zoomRequest().intent == want; };
    };
    auto selectA2 = [](WidgetInput& t) { t.select({"a2"}); };
    // Opens a1's four points as preparation, so the Return isn't among the inputs of the row. The
    // row with no inputs checks this step itself.
    auto editA1 = [](WidgetInput& t) {
        t.select({"a1"});
        t.run({key(Qt::Key_Return)});
    };
    // Page y grows downward, so Up takes a2 from 0 to -1. With points open, Right moves the
    // clicked corner (200, 0) to 201 and the frame grows to 201 wide while its origin stays. a1
    // starts with four points, hence 3 after a removal and 5 after an addition. That clicked
    // corner is point 1, which is why curveModes[1] is read, after a size check. The hovers come
    // first in the + and - rows because those keys act at the pointer. Escape with one pen anchor
    // keeps seven layers; with three it adds the open path as the eighth.
    runCases(*this, {
        {"R arms the rectangle", nullptr, {key(Qt::Key_R)}, "", tool(Tool::rect)},
        {"Shift still reaches the tool keys", nullptr, {key(Qt::Key_T, shift)}, "", tool(Tool::text)},
        {"V returns to select", [](WidgetInput& t) { t.setTool(Tool::oval); }, {key(Qt::Key_V)}, "", tool(Tool::select)},
        {"P arms the pen", nullptr, {key(Qt::Key_P)}, "", tool(Tool::pen)},
        {"Ctrl with a tool key is no tool key", nullptr, {key(Qt::Key_R, command)}, "", tool(Tool::select)},
        {"Ctrl+= zooms in", nullptr, {key(Qt::Key_Equal, command)}, "", zoomed(ZoomIntent::zoomIn)},
        {"Ctrl+Shift+= (Key_Plus) zooms in", nullptr, {key(Qt::Key_Plus, command | shift)}, "", zoomed(ZoomIntent::zoomIn)},
        {"Ctrl+- zooms out", nullptr, {key(Qt::Key_Minus, command)}, "", zoomed(ZoomIntent::zoomOut)},
        {"Backspace deletes the selection", selectA2, {key(Qt::Key_Backspace)}, "Delete a2",
         [](WidgetInput& t) { return !t.store->page()->layer("a2"); }},
        {"Delete deletes the selection", selectA2, {key(Qt::Key_Delete)}, "Delete a2",
         [](WidgetInput& t) { return !t.store->page()->layer("a2"); }},
        {"Right nudges by 1", selectA2, {key(Qt::Key_Right)}, "Nudge",
         [](WidgetInput& t) { return t.frameOf("a2").topLeft() == QPointF(301, 0); }},
        {"Shift+Down nudges by 10", selectA2, {key(Qt::Key_Down, shift)}, "Nudge",
         [](WidgetInput& t) { return t.frameOf("a2").topLeft() == QPointF(300, 10); }},
        {"Alt+Up nudges by 1 toward the top", selectA2, {key(Qt::Key_Up, option)}, "Nudge",
         [](WidgetInput& t) { return t.frameOf("a2").topLeft() == QPointF(300, -1); }},
        {"keypad arrows nudge too", selectA2, {key(Qt::Key_Left, Qt::KeypadModifier)}, "Nudge",
         [](WidgetInput& t) { return t.frameOf("a2").topLeft() == QPointF(299, 0); }},
        {"Return with two layers selected does nothing", [](WidgetInput& t) { t.select({"a1", "a2"}); },
         {key(Qt::Key_Return)}, "", [](WidgetInput& t) { return !t.canvas().pointTool().isEditing(); }},
        {"Return edits the points of the one selected path", editA1, {}, "",
         [](WidgetInput& t) { return t.canvas().pointTool().isEditing(); }},
        {"Right nudges selected points, not the layer", editA1, click({200, 0}) + std::vector<Input>{key(Qt::Key_Right)},
         "Nudge Point", [](WidgetInput& t) { return t.frameOf("a1") == QRectF(0, 0, 201, 100); }},
        {"Backspace removes selected points and keeps the layer", editA1,
         click({200, 0}) + std::vector<Input>{key(Qt::Key_Backspace)}, "Delete Point",
         [](WidgetInput& t) { return t.store->page()->layer("a1") && t.canvas().pointTool().path()->count() == 3; }},
        {"3 before a point is touched passes the key on", editA1, {key(Qt::Key_3)}, "",
         [](WidgetInput& t) { return t.canvas().pointTool().isEditing(); }},
        {"3 after touching a point applies the third curve mode", editA1,
         click({200, 0}) + std::vector<Input>{key(Qt::Key_3)}, "Change Point Type",
         [](WidgetInput& t) { return t.store->page()->layer("a1")->curveModes.size() > 1 && t.store->page()->layer("a1")->curveModes[1] == CurveMode::aligned; }},
        {"Shift+= (Key_Plus) adds a point at the preview", editA1,
         std::vector<Input>{hover({100, 1}), key(Qt::Key_Plus, shift)}, "Add Point",
         [](WidgetInput& t) { return t.canvas().pointTool().path()->count() == 5; }},
        {"keypad + adds a point at the preview", editA1,
         std::vector<Input>{hover({100, 1}), key(Qt::Key_Plus, Qt::KeypadModifier)}, "Add Point",
         [](WidgetInput& t) { return t.canvas().pointTool().path()->count() == 5; }},
        {"keypad - removes the point under the pointer", editA1,
         std::vector<Input>{hover({200, 100}), key(Qt::Key_Minus, Qt::KeypadModifier)}, "Delete Point",
         [](WidgetInput& t) { return t.canvas().pointTool().path()->count() == 3; }},
        {"Escape leaves a drawing tool", [](WidgetInput& t) { t.setTool(Tool::rect); }, {key(Qt::Key_Escape)}, "",
         tool(Tool::select)},
        {"Escape with one pen anchor drops it", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + std::vector<Input>{key(Qt::Key_Escape)}, "",
         [](WidgetInput& t) { return t.store->page()->layers().size() == 7 && t.store->tool() == Tool::select; }},
        {"Escape with three pen anchors keeps the open path", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({700, 300}) + click({700, 400}) + std::vector<Input>{key(Qt::Key_Escape)}, "Draw Path",
         [](WidgetInput& t) { return t.store->page()->layers().size() == 8 && t.store->tool() == Tool::select; }},
    });
}

// Escape undoes one level of depth at a time, from the inside out: the point selection, point
// editing, the entered group, then the layer selection. One press must never skip a level.
TEST_F(WidgetInput, EscapePeelsOneLevelPerPress)
{
    // Into the group, editing its child's points with one point selected.
    run(click({40, 240}) + std::vector<Input>{doubleClick({40, 240}), doubleClick({40, 240})} + click({80, 200}));
    // Guards the starting depth: if the click at (80, 200) had missed g1's corner, every later
    // step would be checked one level off.
    ASSERT_EQ(canvas().pointTool().selectedPoints().size(), 1);
    run({key(Qt::Key_Escape)});
    EXPECT_TRUE(canvas().pointTool().selectedPoints().isEmpty());
    EXPECT_TRUE(canvas().pointTool().isEditing());
    run({key(Qt::Key_Escape)});
    EXPECT_FALSE(canvas().pointTool().isEditing());
    // Leaving the points must not also leave the group.
    EXPECT_EQ(canvas().enteredGroup(), std::optional<QString>("g"));
    run({key(Qt::Key_Escape)});
    EXPECT_FALSE(canvas().enteredGroup());
    // Leaving the group keeps the child selected and doesn't move the selection up to g, so one
    // more press is needed to clear it.
    EXPECT_EQ(store->selection(), Ids{"g1"});
    run({key(Qt::Key_Escape)});
    EXPECT_TRUE(store->selection().isEmpty());
}

// An event that stays accepted stops at the canvas and the window's own shortcuts never see it.
// The canvas therefore has to ignore each key it has no use for.
TEST_F(WidgetInput, UnknownKeysGoOnToTheWindow)
{
    // A key event starts out accepted in Qt, so a false result here can only come from the handler
    // ignoring it.
    QKeyEvent k(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas(), &k);
    EXPECT_FALSE(k.isAccepted());
    // The counterpart: Escape is a key the canvas uses, so it stays accepted and goes no further.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas(), &enter);
    EXPECT_TRUE(enter.isAccepted());
}

// Covers the input that moves the view instead of the page: wheel, trackpad, pinch and a press in
// the minimap. The view is an origin, the page point at the top left, and a scale, so a view point
// v shows origin + v / scale.
TEST_F(WidgetInput, WheelPinchAndMinimap)
{
    // The pointer is fixed at the view point (400, 300). With the origin (-20, -40) and scale 1 it
    // shows the page point (380, 260), which the zoom rows must keep in place. A mouse notch fills
    // in angle only and a trackpad fills in pixels, and the rows use one or the other.
    auto wheel = [&](QPoint pixels, QPoint angle, Qt::KeyboardModifiers m) {
        const QPointF v(400, 300);
        QWheelEvent e(v, canvas().mapToGlobal(v), pixels, angle, Qt::NoButton, m, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&canvas(), &e);
    };
    // For zooms the expected origin is (380, 260) - (400, 300) / scale. With e^0.6, about 1.822,
    // that is roughly (160.5, 95.4). For pans the scroll is subtracted: pixels (30, -20) take
    // (-20, -40) to (-50, -20). A notch pans like 10 pixels but zooms like 60, since 0.01 × 60 is
    // 0.6.
    struct ViewCase {
        const char* name;
        std::function<void()> event;
        QPointF origin;
        double scale;
    } cases[] = {
        {"a wheel notch pans by 10 points", [&] { wheel({}, {0, 120}, {}); }, {-20, -50}, 1},
        {"trackpad pixels pan by as much", [&] { wheel({30, -20}, {}, {}); }, {-50, -20}, 1},
        {"Ctrl and a notch zoom by e^0.6 about the pointer", [&] { wheel({}, {0, 120}, command); },
         QPointF(380, 260) - QPointF(400, 300) / std::exp(0.6), std::exp(0.6)},
        {"Ctrl and trackpad pixels zoom by e^(0.01 dy)", [&] { wheel({0, 10}, {}, command); },
         QPointF(380, 260) - QPointF(400, 300) / std::exp(0.1), std::exp(0.1)},
        {"Ctrl with a sideways scroll does nothing", [&] { wheel({}, {120, 0}, command); }, {-20, -40}, 1},
        {"a pinch of -0.5 halves the scale about the pointer",
         [&] {
             // The gesture's value is a relative change: 1 + (-0.5) is 0.5. The origin follows
             // from the fixed point: 380 - 400/0.5 is -420 and 260 - 300/0.5 is -340.
             QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {400, 300}, {400, 300},
                                   canvas().mapToGlobal(QPointF(400, 300)), -0.5, {});
             QCoreApplication::sendEvent(&canvas(), &e);
         },
         {-420, -340}, 0.5},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same view; otherwise the zooms would multiply and the pans
        // add up.
        canvas().setScale(1);
        canvas().setOrigin({-20, -40});
        c.event();
        EXPECT_NEAR(canvas().origin().x(), c.origin.x(), 1e-9);
        EXPECT_NEAR(canvas().origin().y(), c.origin.y(), 1e-9);
        EXPECT_NEAR(canvas().scale(), c.scale, 1e-12);
    }

    // With part of the page out of view the minimap takes a press in its box and centres the
    // view on the point it shows there; nothing is selected.
    canvas().setScale(4);
    // At scale 4 the 800 by 600 widget shows just 200 by 150 points of the page, so there is
    // something out of view for the minimap to offer.
    canvas().setOrigin({0, 0});
    const QPointF before = canvas().origin();
    QTest::mousePress(&canvas(), Qt::LeftButton, {}, QPoint(96, 600 - 100));
    QTest::mouseRelease(&canvas(), Qt::LeftButton, {}, QPoint(96, 600 - 100));
    settle();
    EXPECT_NE(canvas().origin(), before);
    EXPECT_EQ(canvas().scale(), 4);
    // The press was used up by the minimap, so no tool may be left holding a gesture after the
    // release.
    EXPECT_FALSE(canvas().gestureOwner());
    // (400, 300) is the middle of the widget. The exact spot depends on the minimap's layout, so
    // the test asks only that the view's centre now falls within the page area.
    const QPointF centre = canvas().pagePoint(QPointF(400, 300));
    EXPECT_TRUE(QRectF(0, 0, 600, 450).contains(centre)) << centre.x() << "," << centre.y();
    // While path points are edited the minimap takes no press.
    select({"a1"});
    run({key(Qt::Key_Return)});
    ASSERT_TRUE(canvas().pointTool().isEditing());
    // Back to the starting origin, so that any move made by the press below shows as a difference
    // from (0, 0).
    canvas().setOrigin({0, 0});
    QTest::mousePress(&canvas(), Qt::LeftButton, {}, QPoint(96, 600 - 100));
    QTest::mouseRelease(&canvas(), Qt::LeftButton, {}, QPoint(96, 600 - 100));
    EXPECT_EQ(canvas().origin(), QPointF(0, 0));
    // One Escape leaves point editing and the other clears the selection, so the last part starts
    // with neither.
    run({key(Qt::Key_Escape), key(Qt::Key_Escape)});
    // With everything in view there is no minimap: the same press goes on to the layers.
    canvas().setScale(1);
    canvas().setOrigin({-20, -40});
    // click takes page points, so the view position is converted first: (96, 500) is the page
    // point (76, 460) here. The unchanged origin shows that no minimap caught it.
    run(click(canvas().pagePoint(QPointF(96, 500))));
    EXPECT_EQ(canvas().origin(), QPointF(-20, -40));
}

// Option-drags also work with Ctrl, which desktops leave to the application.
TEST(WidgetInputChord, CtrlDragIsTheErasersOptionDrag)
{
    // A new canvas and a new log per modifier, so the log holds the one call of that round and the
    // two rounds can't mix.
    for (const auto modifier : {Qt::AltModifier, Qt::ControlModifier}) {
        PageCanvas canvas;
        FakeActions actions;
        Layer img = pictureLayer("img", QRectF(0, 0, 200, 100));
        img.imageKey = "images/none.png";
        load(canvas, pageOf({img}), QSize(800, 600));
        canvas.setActions(&actions);
        canvas.setTool(Tool::erase);
        QTest::mousePress(&canvas, Qt::LeftButton, modifier, QPoint(10, 10));
        // Built by hand because QTest's mouse move can't carry a held button and a modifier
        // together, and this drag needs both all the way through.
        QMouseEvent moved(QEvent::MouseMove, QPointF(60, 40), canvas.mapToGlobal(QPointF(60, 40)), Qt::NoButton, Qt::LeftButton,
                          modifier);
        QCoreApplication::sendEvent(&canvas, &moved);
        QTest::mouseRelease(&canvas, Qt::LeftButton, modifier, QPoint(60, 40));
        // The rectangle is the press point and the distance dragged: 60 - 10 by 40 - 10. Page and
        // view coordinates are the same in this setup.
        EXPECT_EQ(actions.log, QStringList{"eraseRect(img,10,10,50,30)"}) << int(modifier);
    }
}

// The picture is selected beforehand, as the double-click acts on a selected picture. Only the
// newest log entry is compared, so calls made earlier in the gesture don't matter.
TEST(WidgetInputPicture, DoubleClickOnASelectedPictureEntersPixelSelection)
{
    PageCanvas canvas;
    FakeActions actions;
    load(canvas, pageOf({pictureLayer("img", QRectF(0, 0, 200, 100))}), QSize(800, 600));
    canvas.setActions(&actions);
    canvas.setSelected({"img"});
    QTest::mouseDClick(&canvas, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(actions.log.last(), "enterPixelSelect(img)");
}

// Whatever the tool, the keys after a press on the canvas (Escape, Delete, a tool key) are
// the canvas's.
TEST_F(WidgetInput, APressWithAnyToolTakesTheKeyboard)
{
    // The canvas needs a window with a second focusable widget, or there would be nothing to take
    // the keyboard from. The window is shown and activated because focusWidget() reports focus
    // within the active window.
    QWidget window;
    QLineEdit field(&window);
    canvas().setParent(&window);
    window.show();
    window.activateWindow();
    for (const Tool tool : {Tool::rect, Tool::oval, Tool::text, Tool::erase, Tool::remove, Tool::extend, Tool::select,
                            Tool::pen, Tool::scissors}) {
        SCOPED_TRACE(int(tool));
        setTool(tool);
        // Focus goes back to the field before each press, so a tool that doesn't take it can't
        // pass on the focus left by the tool before it.
        field.setFocus();
        QTest::mousePress(&canvas(), Qt::LeftButton, {}, at({700, 500}));
        QTest::mouseRelease(&canvas(), Qt::LeftButton, {}, at({700, 500}));
        EXPECT_EQ(QApplication::focusWidget(), &canvas());
        // Ends whatever the press started with this tool before the next one is armed.
        setTool(Tool::select);
    }
    // A QWidget deletes its children, so the canvas must be detached before the window goes out of
    // scope; the fixture still uses it.
    canvas().setParent(nullptr);
}

// Screen readers and UI automation find the canvas by this name and read the state of the view
// from the description, so both strings are a contract. Qt keeps the interface in its own cache
// and the test must not delete it.
TEST_F(WidgetInput, AssistiveToolsSeeAGroupWithTheViewport)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&canvas());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Grouping);
    EXPECT_EQ(a->text(QAccessible::Name), "canvas-viewport");
    EXPECT_EQ(a->text(QAccessible::Description), canvas().accessibilityValue());
}
