// Gestures on the canvas of a real window bridge: each tool's result reaches the store as
// the page and the undo step the user would see.
#include "canvas/CanvasRepresentable.h"
#include "canvas/tools/PointEditTool.h"
#include "tests/canvas/CanvasFixtures.h"

#include <functional>

using namespace ql;
using namespace ql::test;

namespace {

// The frames supply the numbers used by the gestures: a1 has a corner at (400, 0), a2 at (550,
// 350) and img at (100, 350). With three layers here, a drawn path is the fourth.
Document document()
{
    Layer img(LayerKind::image);
    img.id = "img";
    img.frame = QRectF(0, 300, 100, 50);
    Page a = pageOf({box("a1", 0, 0, 400, 200), box("a2", 500, 300, 50, 50), img}, "A");
    return Document({a});
}

// Pointer steps go into the canvas and their results are read from the store. Between the two,
// settle lets pending work run, so a check made without it could see the state before the step.
class BridgeGesture : public ::testing::Test {
public:
    void SetUp() override
    {
        // The store has its document before the bridge is built over it. The tests also call this
        // again to start over, which replaces both document and bridge.
        store.adopt(document(), {});
        settle();
        bridge = std::make_unique<CanvasRepresentable>(&store);
        canvas().resize(800, 600);
        settle();
    }
    // Looked up on each call, because SetUp replaces the bridge; a reference kept across it must
    // not be used.
    PageCanvas& canvas() { return *bridge->canvas(); }
    // A pointer step at a page point.
    void press(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier) { canvas().press(canvas().viewPoint(p), m); }
    void drag(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier) { canvas().drag(canvas().viewPoint(p), m); }
    void release(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        canvas().release(canvas().viewPoint(p), m);
        settle(); // the step's pass ends, and the bridge brings the page back to the canvas
    }
    // The selection is set in the store, not on the canvas, so it must settle before a press can
    // rely on its handles.
    void select(const QSet<QString>& ids)
    {
        store.setSelection(ids);
        settle();
    }
    QRectF frameOf(const QString& id) const { return store.page()->layer(id)->frame; }

    // Declared before the bridge, so it is destroyed after it: the bridge holds a pointer to this
    // store.
    DocumentStore store;
    std::unique_ptr<CanvasRepresentable> bridge;
};

} // namespace

TEST_F(BridgeGesture, EachToolLandsAsOneNamedStep)
{
    const auto command = Qt::ControlModifier;
    struct Case {
        const char* name;
        std::function<void(BridgeGesture&)> gesture;
        QString step;
        std::function<bool(const DocumentStore&)> done;
    } cases[] = {
        {"a drag moves the layer",
         [&](BridgeGesture& t) {
             // Starts in the middle of a2 and moves by (10, 20), which takes its frame from (500,
             // 300) to (510, 320).
             t.press({525, 325});
             t.drag({535, 345}, command);
             t.release({535, 345}, command);
         },
         "Move", [](const DocumentStore& s) { return s.page()->layer("a2")->frame == QRectF(510, 320, 50, 50); }},
        {"a corner handle resizes the selection",
         [&](BridgeGesture& t) {
             // The bottom right corner follows the pointer by (50, 50) while the top left stays,
             // so 50 x 50 becomes 100 x 100.
             t.select({"a2"});
             t.press({550, 350});
             t.drag({600, 400});
             t.release({600, 400});
         },
         "Resize", [](const DocumentStore& s) { return s.page()->layer("a2")->frame == QRectF(500, 300, 100, 100); }},
        {"Command on a picture's corner warps it",
         [&](BridgeGesture& t) {
             t.select({"img"});
             t.press({100, 350}, command);
             t.drag({110, 355}, command);
             t.drag({120, 360}, command);
             t.release({120, 360}, command);
         },
         "Distort", [](const DocumentStore& s) {
             // Warp corners are fractions of the frame: (120, 360) in the frame (0, 300, 100, 50)
             // is 120/100 and 60/50. Index 2 is the bottom right corner.
             const auto& warp = s.page()->layer("img")->imageEdits->warp;
             return warp && warp->at(2) == QPointF(1.2, 1.2);
         }},
        {"the pen draws a line, finished by leaving the tool",
         [&](BridgeGesture& t) {
             t.store.setTool(Tool::pen);
             settle();
             t.press({600, 50});
             t.release({600, 50});
             t.press({700, 50});
             t.release({700, 50});
             t.store.setTool(Tool::select);
             settle();
         },
         "Draw Path", [](const DocumentStore& s) { return s.page()->layers().size() == 4 && s.page()->layers().back().name == "Line"; }},
        {"a point drag edits the path",
         [&](BridgeGesture& t) {
             // The path to edit is the selected layer's, so the selection comes first. Pulling the
             // corner at (400, 0) by 20 widens the frame to 420.
             t.select({"a1"});
             t.canvas().beginPathEditing();
             t.press({400, 0});
             t.drag({420, 0});
             t.release({420, 0});
         },
         "Move Point", [](const DocumentStore& s) { return s.page()->layer("a1")->frame.width() == 420; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the original document, with nothing carried over from the gesture
        // before; the signature below is taken from that state.
        SetUp();
        const Signature before = store.page()->contentSignature();
        c.gesture(*this);
        EXPECT_TRUE(c.done(store));
        EXPECT_EQ(store.undoManager().undoActionName(), c.step);
        // A finished gesture must leave no tool holding the pointer.
        EXPECT_FALSE(canvas().gestureOwner());
        // One step: a single undo brings the document back.
        store.undo();
        settle();
        EXPECT_EQ(store.page()->contentSignature(), before);
    }
}

// The dragged corner is point 1, the one after the top left. Its new place and its selection must
// agree between the tool and the store once the edit has gone round.
TEST_F(BridgeGesture, TheCanvasFollowsTheStoreAfterAPointEdit)
{
    select({"a1"});
    canvas().beginPathEditing();
    press({400, 0});
    drag({420, 10});
    release({420, 10});
    // The store's answer comes back as the path the tool edits, in page points.
    ASSERT_TRUE(canvas().pointTool().path());
    EXPECT_EQ(canvas().pointTool().path()->points[1].anchor, QPointF(420, 10));
    EXPECT_EQ(canvas().pointTool().selectedPoints(), QSet<int>{1});
    EXPECT_EQ(store.selectedPoints(), QSet<int>{1});
}
