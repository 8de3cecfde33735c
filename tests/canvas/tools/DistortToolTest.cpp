// Command on a selection handle distorts the one selected layer: warp corners of pictures,
// perspective on other layers, skew by an edge; anything else resizes.
#include "ToolFixture.h"

#include "canvas/tools/DistortTool.h"

using namespace ql;
using namespace ql::test;

namespace {

// A picture, a shape and an artboard side by side with gaps of 100 points, so a press on one
// layer's handle can't hit another's.
class DistortToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        show(pageOf({picture("img", QRectF(0, 0, 100, 50)), box("r", 200, 0, 100, 100),
                     artboard("AB", QRectF(400, 0, 100, 100), {})}));
    }
};

} // namespace

TEST_F(DistortToolTest, GesturesAndWhatTheyAsk)
{
    // Qt reports the Command key as ControlModifier on macOS.
    const auto command = Qt::ControlModifier;
    struct Case {
        const char* name;
        QSet<QString> selected;
        QPointF from, to;
        // Corner positions are fractions of the layer's frame: (110, 60) on the 100 by 50 picture
        // is 1.1, 1.2. The skew is the arc tangent of 30 over 50, half the width, so 30.9638
        // degrees.
        QStringList expected;
    } cases[] = {
        {"a picture's corner moves its warp corner, in unit coordinates", {"img"}, {100, 50}, {110, 60},
         {"warpCorner(img,2,1.1,1.2)", "endDistort()"}},
        {"a shape's corner puts a perspective on it", {"r"}, {300, 0}, {320, -10},
         {"perspective(r,200,0,100,100,0,0,1.2,-0.1,1,1,0,1)", "endDistort()"}},
        {"a shape's edge skews it", {"r"}, {300, 50}, {300, 80}, {"skew(r,0,30.9638)", "endDistort()"}},
        {"a release without moving only ends the distort", {"img"}, {0, 0}, {0, 0}, {"endDistort()"}},
        {"a picture's edge resizes", {"img"}, {100, 25}, {150, 25}, {"beginResize()", "endResize(1.5,1@0,0)"}},
        {"an artboard's corner resizes", {"AB"}, {500, 100}, {550, 100}, {"beginResize()", "endResize(1.5,1@400,0)"}},
        {"two layers selected resize", {"img", "r"}, {300, 100}, {300, 150}, {"beginResize()", "endResize(1,1.5@0,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.setSelected(c.selected);
        // Cleared after selecting, so only the gesture's own calls are compared.
        actions.log.clear();
        gesture(c.from, c.to, command);
        for (QString& line : actions.log) // skew angles come out of trigonometry
            if (line.startsWith("skew("))
                line = "skew(r,0," + FakeActions::n(std::round(line.section(',', 2).chopped(1).toDouble() * 1e4) / 1e4) + ")";
        EXPECT_EQ(actions.log, c.expected);
        // Checked after the resizing cases too, which must not leave a distort open.
        EXPECT_FALSE(canvas.distortTool().isActive());
    }
}

TEST_F(DistortToolTest, EveryDragEventReachesTheDocument)
{
    canvas.setSelected({"img"});
    // Both drags are measured from the picture's frame and not from each other: (20, 10) gives
    // 0.2, 0.2, not a further 0.1.
    run({{Step::press, {0, 0}, Qt::ControlModifier},
         {Step::drag, {10, 5}, Qt::ControlModifier},
         {Step::drag, {20, 10}, Qt::ControlModifier},
         {Step::release, {20, 10}, Qt::ControlModifier}});
    // The release repeats the last position, so it adds no corner move, only the end.
    EXPECT_EQ(actions.log, (QStringList{"warpCorner(img,0,0.1,0.1)", "warpCorner(img,0,0.2,0.2)", "endDistort()"}));
}
