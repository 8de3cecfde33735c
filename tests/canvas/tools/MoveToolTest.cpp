// Selecting and moving: click, Shift and Command-Shift clicks, the marquee, moves with and
// without snapping; what each asks of the document.
#include "ToolFixture.h"

#include "canvas/tools/MoveTool.h"

using namespace ql;
using namespace ql::test;

namespace {

// Children are placed relative to their parent: c covers (0,300) to (40,340) on the page, and the
// artboard's child covers (610,10) to (630,30). The click points in the tests depend on these
// places.
class MoveToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        // a and b side by side, c inside group G, an artboard with a child far right.
        Layer g = group("G", {box("c", 0, 0, 40, 40)}, QRectF(0, 300, 40, 40));
        Layer board = artboard("AB", QRectF(600, 0, 200, 200), {box("in", 10, 10, 20, 20)});
        show(pageOf({box("a", 0, 0, 100, 100), box("b", 200, 0, 50, 50), g, board}));
    }
};

} // namespace

TEST_F(MoveToolTest, GesturesAndWhatTheyAsk)
{
    // Qt reports the Command key as ControlModifier on macOS, hence the name.
    const auto shift = Qt::ShiftModifier, command = Qt::ControlModifier;
    struct Case {
        const char* name;
        QSet<QString> selected;
        // The snapping case moves the pointer by (97,2). That would put a's right edge at 197, 3
        // short of b's left edge at 200, so x becomes 100; y falls back to 0, where the tops of a
        // and b line up. With Command held the same gesture keeps (97,2).
        QPointF from, to;
        Qt::KeyboardModifiers modifiers;
        // The whole log in order, so an extra call fails the case as well. A band drawn up and to
        // the left is reported normalised: (400,400) to (150,150) becomes 150,150,250,250.
        QStringList expected;
    } cases[] = {
        {"a click selects and ends a zero move", {}, {50, 50}, {50, 50}, {}, {"select(a,0)", "beginDrag(a)", "endDrag(0,0)"}},
        {"a click on the selection moves it all", {"a", "b"}, {50, 50}, {50, 50}, {}, {"beginDrag(a)", "endDrag(0,0)"}},
        {"Shift extends and starts no move", {"b"}, {50, 50}, {80, 80}, shift, {"select(a,1)"}},
        {"Command moves without snapping", {}, {50, 50}, {147, 52}, command, {"select(a,0)", "beginDrag(a)", "endDrag(97,2)"}},
        {"a move snaps to a neighbour's edge", {}, {50, 50}, {147, 52}, {}, {"select(a,0)", "beginDrag(a)", "endDrag(100,0)"}},
        {"a click inside a group selects the group", {}, {20, 320}, {20, 320}, {}, {"select(G,0)", "beginDrag(G)", "endDrag(0,0)"}},
        {"empty canvas clears, a small band selects nothing", {"a"}, {400, 400}, {402, 450}, {}, {"select(-,0)"}},
        {"a band selects what it catches", {}, {400, 400}, {150, 150}, {}, {"select(-,0)", "marquee(150,150,250,250,0)"}},
        {"Shift keeps the selection and extends by the band", {"a"}, {400, 400}, {150, 150}, shift,
         {"marquee(150,150,250,250,1)"}},
        {"an artboard's empty area is empty canvas", {}, {700, 150}, {700, 150}, {}, {"select(-,0)"}},
        {"a child of an artboard is selected itself", {}, {615, 15}, {615, 15}, {}, {"select(in,0)", "beginDrag(in)", "endDrag(0,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is shared by all cases, so each one sets its own selection. The log is emptied
        // after that, leaving only what the gesture itself asks for.
        canvas.setSelected(c.selected);
        actions.log.clear();
        gesture(c.from, c.to, c.modifiers);
        EXPECT_EQ(actions.log, c.expected);
        // Holds for the cases that start no move too: after release neither the tool nor the
        // canvas may keep a gesture going.
        EXPECT_FALSE(canvas.moveTool().isActive());
        EXPECT_FALSE(canvas.liveGesture());
    }
}

TEST_F(MoveToolTest, TheMoveShowsLiveWithItsGuidesAndTheSelectionFollowsAtOnce)
{
    canvas.press({50, 50}, Qt::NoModifier);
    EXPECT_EQ(canvas.selected(), QSet<QString>{"a"}); // before the document answers
    canvas.drag({147, 52}, Qt::NoModifier);
    EXPECT_EQ(canvas.moveTool().offset(), QPointF(100, 0));
    EXPECT_FALSE(canvas.moveTool().guides().empty());
    // The live gesture is a transform, so mapping the origin through it gives the snapped offset,
    // not the raw pointer distance of (97,2).
    EXPECT_EQ(canvas.liveGesture()->map(QPointF(0, 0)), QPointF(100, 0));
    // The pointer stays where it was and only the modifier changes, which shows that snapping is
    // decided at every drag step and not once at the press.
    canvas.drag({147, 52}, Qt::ControlModifier);
    EXPECT_TRUE(canvas.moveTool().guides().empty());
    canvas.release({147, 52}, Qt::ControlModifier);
    EXPECT_TRUE(canvas.moveTool().guides().empty());
    EXPECT_EQ(canvas.moveTool().offset(), QPointF());
}

TEST_F(MoveToolTest, CommandShiftClicksCycleThroughTheStackSkippingLocks)
{
    Layer locked = box("locked", 0, 0, 30, 30);
    locked.locked = true;
    // Layers are listed from bottom to top: the last one is hit first, and the locked one lies
    // between two that can be picked.
    show(pageOf({box("bottom", 0, 0, 30, 30), box("middle", 0, 0, 30, 30), locked, box("top", 0, 0, 30, 30)}));
    const auto deep = Qt::ControlModifier | Qt::ShiftModifier;
    QStringList picked;
    // Three layers can be picked, so the fourth click shows the cycle wrapping round to the top.
    // The selection is deliberately not reset between clicks.
    for (int i = 0; i < 4; ++i) {
        actions.log.clear();
        click({15, 15}, deep); // the middle: no handle or rotation ring of the selection
        // Has to stop the test, because front() on an empty list is undefined.
        ASSERT_FALSE(actions.log.isEmpty());
        picked << actions.log.front();
    }
    EXPECT_EQ(picked, (QStringList{"select(top,0)", "select(middle,0)", "select(bottom,0)", "select(top,0)"}));
}

TEST_F(MoveToolTest, AClickOutsideTheEnteredGroupLeavesIt)
{
    canvas.setEnteredGroup(QStringLiteral("G"));
    click({20, 320});
    EXPECT_EQ(actions.log.front(), "select(c,0)"); // inside the entered group: its child
    EXPECT_EQ(canvas.enteredGroup(), std::optional<QString>("G"));
    click({50, 50});
    EXPECT_FALSE(canvas.enteredGroup());
    // The click on a has already left the group, so it is entered again to check that a click on
    // empty canvas leaves it too.
    canvas.setEnteredGroup(QStringLiteral("G"));
    click({450, 450});
    EXPECT_FALSE(canvas.enteredGroup());
}
