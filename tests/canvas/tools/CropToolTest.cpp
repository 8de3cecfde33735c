// The crop box: resized by its handles down to 8 view points, moved inside the picture,
// committed as a unit rectangle of the picture's frame.
#include "ToolFixture.h"

#include "canvas/tools/CropTool.h"

using namespace ql;
using namespace ql::test;

TEST_F(ToolTest, CropBoxStaysInsideThePicture)
{
    show(pageOf({picture("img", QRectF(0, 0, 200, 100))}));
    struct Case {
        const char* name;
        QPointF from, to;
        QRectF draft;
    } cases[] = {
        {"a corner drags inward", {200, 100}, {150, 80}, {0, 0, 150, 80}},
        {"no smaller than 8 view points, the opposite edges fixed", {0, 0}, {300, 300}, {192, 92, 8, 8}},
        {"an edge moves one side", {100, 0}, {100, 30}, {0, 30, 200, 70}},
        {"the box never leaves the picture", {200, 100}, {400, 400}, {0, 0, 200, 100}},
        {"a press inside moves the box, sliding along the edge", {10, 10}, {20, -50}, {0, 0, 200, 100}},
        {"a press outside the box does nothing", {500, 500}, {0, 0}, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.setCroppingID(std::nullopt);
        canvas.setCroppingID(QStringLiteral("img"));
        EXPECT_EQ(canvas.cropTool().draft(), QRectF(0, 0, 200, 100));
        gesture(c.from, c.to);
        EXPECT_EQ(canvas.cropTool().draft(), c.draft);
        EXPECT_TRUE(actions.log.isEmpty()); // the crop is the keyboard's to commit
    }
    // A smaller box moved against the picture's edge keeps its size.
    canvas.setCroppingID(std::nullopt);
    canvas.setCroppingID(QStringLiteral("img"));
    gesture({200, 100}, {100, 50});
    gesture({50, 25}, {-100, 25});
    EXPECT_EQ(canvas.cropTool().draft(), QRectF(0, 0, 100, 50));
    canvas.cropTool().commit(actions);
    EXPECT_EQ(actions.log, QStringList{"commitCrop(img,0,0,0.5,0.5)"});
    // At scale 4 a handle is hit within 8 view points, 2 page points, in x and y apart.
    canvas.setScale(4);
    EXPECT_EQ(canvas.cropTool().handleHit({2, 2}), std::optional<PageCanvas::Handle>(PageCanvas::Handle::nw));
    EXPECT_FALSE(canvas.cropTool().handleHit({2.1, 0}));
}
