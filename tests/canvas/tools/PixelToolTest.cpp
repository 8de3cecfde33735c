// Pictures' pixels: eraser strokes and boxes, Remove and Extend boxes, the pixel box and the
// colour wand, and erasing the pick; everything in the picture's own coordinates.
#include "ToolFixture.h"

#include "canvas/tools/CropTool.h"
#include "canvas/tools/PixelTool.h"

#include <functional>

using namespace ql;
using namespace ql::test;

namespace {

// A picture of 200 by 100 at (100, 100) over a shape: page point (100 + x, 100 + y) is the
// picture's point (x, y).
class PixelToolTest : public ToolTest {
protected:
    void SetUp() override
    {
        Layer img = picture("img", QRectF(100, 100, 200, 100));
        show(pageOf({box("back", 0, 0, 600, 600), img}));
    }
};

} // namespace

TEST_F(PixelToolTest, EraserAndRegionBoxes)
{
    struct Case {
        const char* name;
        Tool tool;
        QPointF from, to;
        Qt::KeyboardModifiers modifiers;
        QStringList expected;
    } cases[] = {
        {"a stroke sends its points", Tool::erase, {150, 150}, {170, 150}, {}, {"erase(img,2 points)"}},
        {"Option drags an erase box", Tool::erase, {150, 150}, {190, 170}, Qt::AltModifier, {"eraseRect(img,50,50,40,20)"}},
        {"Remove acts on its box", Tool::remove, {150, 150}, {190, 170}, {}, {"removeRegion(img,50,50,40,20)"}},
        {"Extend acts on its box", Tool::extend, {190, 170}, {150, 150}, {}, {"extendRegion(img,50,50,40,20)"}},
        {"a box of 1 unit is dropped", Tool::remove, {150, 150}, {151, 190}, {}, {}},
        {"away from any picture nothing happens", Tool::remove, {20, 20}, {60, 60}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.setTool(c.tool);
        actions.log.clear();
        gesture(c.from, c.to, c.modifiers);
        EXPECT_EQ(actions.log, c.expected);
        EXPECT_FALSE(canvas.pixelTool().isActive());
    }
}

TEST_F(PixelToolTest, AStrokeIsPreviewedAndStraightWithShift)
{
    canvas.setTool(Tool::erase);
    canvas.press({150, 150}, Qt::NoModifier);
    canvas.drag({190, 160}, Qt::ShiftModifier);
    ASSERT_TRUE(canvas.pixelTool().stroke());
    const auto& points = canvas.pixelTool().stroke()->points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], QPointF(50, 50));
    EXPECT_NEAR(points[1].y(), 50, 1e-9); // the wandering pointer stays on the horizontal
    canvas.release({190, 160}, Qt::ShiftModifier);
    EXPECT_EQ(actions.log, QStringList{"erase(img,2 points)"});
}

TEST_F(PixelToolTest, PixelBoxWandAndErasingThePick)
{
    canvas.setPixelSelectID(QStringLiteral("img"));
    gesture({120, 120}, {160, 140});
    EXPECT_EQ(actions.log, QStringList{"pixelRect(20,20,40,20)"});
    EXPECT_EQ(canvas.pixelTool().pixelDraft(), std::optional<QRectF>(QRectF(120, 120, 40, 20)));
    // Shift makes it square toward the pointer.
    actions.log.clear();
    gesture({160, 140}, {140, 170}, Qt::ShiftModifier);
    EXPECT_EQ(actions.log, QStringList{"pixelRect(30,40,30,30)"}); // page (130, 140, 30, 30)
    // A box of 1 page unit clears the last one and reports nothing.
    actions.log.clear();
    gesture({120, 120}, {121, 160});
    EXPECT_TRUE(actions.log.isEmpty());
    EXPECT_FALSE(canvas.pixelTool().pixelDraft());
    EXPECT_FALSE(canvas.pixelTool().eraseSelectedPixels(actions)); // nothing to erase: Delete goes on

    gesture({120, 120}, {160, 140});
    actions.log.clear();
    EXPECT_TRUE(canvas.pixelTool().eraseSelectedPixels(actions));
    EXPECT_EQ(actions.log, QStringList{"eraseRect(img,20,20,40,20)"});
    EXPECT_FALSE(canvas.pixelTool().pixelDraft());

    // The wand asks at the press point; its outline comes back in page points.
    canvas.wandMode = true;
    actions.log.clear();
    actions.wandAnswer = std::vector<QPointF>{{0, 0}, {10, 0}, {10, 10}};
    gesture({120, 120}, {300, 300});
    EXPECT_EQ(actions.log, QStringList{"wand(img,20,20)"});
    ASSERT_TRUE(canvas.pixelTool().pixelPolygon());
    EXPECT_EQ(canvas.pixelTool().pixelPolygon()->points[2], QPointF(110, 110));
    actions.log.clear();
    EXPECT_TRUE(canvas.pixelTool().eraseSelectedPixels(actions));
    EXPECT_EQ(actions.log, QStringList{"erasePolygon(img,3 points)"});
    // Leaving pixel selection drops every pick.
    actions.wandAnswer = std::vector<QPointF>{{0, 0}, {10, 0}, {10, 10}};
    gesture({120, 120}, {120, 120});
    canvas.setPixelSelectID(std::nullopt);
    EXPECT_FALSE(canvas.pixelTool().pixelPolygon());
}

// Boxes go into the picture's own coordinates exactly: on a flipped or quarter-turned picture
// they cover the pixels they show; on a picture at another angle or skewed they are refused
// with a note, never widened to a bounding box.
TEST_F(ToolTest, BoxesOnTurnedPictures)
{
    const QString refused = "status(Boxes of pixels need an upright picture: reset its rotation and skew first)";
    const QString cropRefused = "status(Cropping needs an upright picture: reset its rotation and skew first)";
    struct Case {
        const char* name;
        std::function<void(Layer&)> turn;
        QPointF from, to;   // the box drawn on the page, over the picture
        QStringList pick;   // as the pixel box
        QStringList eraser; // as the eraser's Option box
        QStringList crop;   // entering crop mode and committing the whole box
    } cases[] = {
        {"upright", [](Layer&) {}, {120, 120}, {160, 140}, {"pixelRect(20,20,40,20)"}, {"eraseRect(img,20,20,40,20)"}, {"commitCrop(img,0,0,1,1)"}},
        {"flipped: the mirrored pixels", [](Layer& l) { l.flippedH = true; }, {120, 120}, {160, 140}, {"pixelRect(140,20,40,20)"},
         {"eraseRect(img,140,20,40,20)"}, {"commitCrop(img,0,0,1,1)"}},
        {"a quarter turn", [](Layer& l) { l.rotation = 90; }, {200, 120}, {240, 140}, {"pixelRect(70,10,20,40)"}, {"eraseRect(img,70,10,20,40)"},
         {"commitCrop(img,0,0,1,1)"}},
        {"30 degrees: refused", [](Layer& l) { l.rotation = 30; }, {190, 140}, {210, 160}, {refused}, {refused}, {cropRefused, "cancelCrop()"}},
        {"skewed: refused", [](Layer& l) { l.skewX = 20; }, {190, 140}, {210, 160}, {refused}, {refused}, {cropRefused, "cancelCrop()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer img = picture("img", QRectF(100, 100, 200, 100));
        c.turn(img);
        show(pageOf({box("back", 0, 0, 600, 600), img}));
        canvas.setPixelSelectID(std::nullopt);
        canvas.setCroppingID(std::nullopt);
        canvas.setTool(Tool::select);

        canvas.setPixelSelectID(QStringLiteral("img"));
        actions.log.clear();
        gesture(c.from, c.to);
        EXPECT_EQ(actions.log, c.pick);
        canvas.setPixelSelectID(std::nullopt);

        canvas.setTool(Tool::erase);
        actions.log.clear();
        gesture(c.from, c.to, Qt::AltModifier);
        EXPECT_EQ(actions.log, c.eraser);
        canvas.setTool(Tool::select);

        actions.log.clear();
        canvas.setCroppingID(QStringLiteral("img"));
        if (c.crop.size() == 1)
            canvas.cropTool().commit(actions);
        EXPECT_EQ(actions.log, c.crop);
    }
}
