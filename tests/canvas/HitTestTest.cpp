// What lies under a point: handles, rings, layers front to back, selection targets.
#include "CanvasFixtures.h"

#include "canvas/tools/PenTool.h"
#include "core/geom/Geometry.h"
#include "core/render/Compose.h"

using namespace ql;
using namespace ql::test;
using H = PageCanvas::Handle;

namespace {

class HitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Back to front: a big box, group H { group G { path p } }, a locked group L { box q },
        // a masked group M { mask, box m }, artboard A { box in }, and a picture.
        Layer p = box("p", 0, 0, 20, 20);
        Layer g = group("G", {p}, QRectF(10, 10, 20, 20));
        Layer h = group("H", {g}, QRectF(100, 100, 40, 40));
        Layer q = box("q", 0, 0, 30, 30);
        Layer l = group("L", {q}, QRectF(200, 0, 30, 30));
        l.locked = true;
        Layer mask = box("mask", 0, 0, 10, 10);
        mask.isMask = true;
        Layer m = box("m", 0, 0, 40, 40);
        Layer masked = group("M", {mask, m}, QRectF(300, 0, 40, 40));
        Layer in = box("in", 10, 10, 20, 20);
        Layer board = artboard("A", QRectF(0, 300, 100, 100), {in});
        board.name = QStringLiteral("Board");
        Layer pic(LayerKind::image);
        pic.id = "img";
        pic.frame = QRectF(400, 0, 40, 40);
        pic.rotation = 45;
        pic.imageKey = "images/none.png";
        page = pageOf({box("back", 0, 0, 1000, 1000), h, l, masked, board, pic});
        load(canvas, page, QSize(800, 600));
    }
    Page page;
    PageCanvas canvas;
};

QString hitID(const PageCanvas& c, QPointF p)
{
    const auto l = c.layerHit(p);
    return l ? l->id : QStringLiteral("-");
}

} // namespace

TEST_F(HitTest, LayersFrontToBackWithLocksMasksAndPictures)
{
    struct Case {
        QPointF p;
        const char* expected;
    } cases[] = {
        {{115, 115}, "p"},    // the path inside two groups
        {{210, 10}, "back"},  // inside the locked group: passes through
        {{305, 5}, "m"},      // inside the mask
        {{335, 35}, "back"},  // on the masked shape but outside the clip
        {{20, 320}, "in"},
        {{50, 350}, "A"},     // the artboard's background
        {{2000, 2000}, "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitID(canvas, c.p), QString::fromLatin1(c.expected)) << c.p.x() << "," << c.p.y();
    // A picture rotated 45 degrees is hit in the corners of its upright box.
    const QRectF upright = layerTransform(*page.layer("img")).mapRect(QRectF(0, 0, 40, 40));
    EXPECT_EQ(hitID(canvas, upright.topLeft() + QPointF(1, 1)), "img");
    EXPECT_EQ(canvas.bitmapHit(upright.topLeft() + QPointF(1, 1))->id, "img");
    EXPECT_FALSE(canvas.bitmapHit(QPointF(115, 115)));
}

TEST_F(HitTest, TheIndexAnswersLikeALinearPass)
{
    // The same queries with the index dropped (a stale index is never used).
    PageCanvas linear;
    load(linear, page, QSize(800, 600));
    linear.composed.push_back(Drawable{}); // draws nothing; the index no longer matches
    for (double x = -10; x < 460; x += 7)
        for (double y = -10; y < 420; y += 7)
            ASSERT_EQ(hitID(canvas, {x, y}), hitID(linear, {x, y})) << x << "," << y;
}

TEST_F(HitTest, SlopFollowsTheZoom)
{
    // Two units right of box "in"'s edge (x 30 in the artboard is page x 30).
    Page p = pageOf({box("thin", 0, 0, 10, 10)});
    PageCanvas c;
    load(c, p);
    c.setScale(2); // slop 2 page points
    EXPECT_EQ(hitID(c, {11.9, 5}), "thin");
    EXPECT_EQ(hitID(c, {12.5, 5}), "-");
    c.setScale(0.005); // counts as 0.01: slop 400
    EXPECT_EQ(hitID(c, {300, 5}), "thin");
}

TEST_F(HitTest, ArtboardTitlesComeFirstUnlessLocked)
{
    ASSERT_EQ(canvas.artboards.size(), 1u);
    EXPECT_EQ(canvas.artboards[0].frame, QRectF(0, 300, 100, 100));
    canvas.artboards[0].hit = QRectF(0, 280, 60, 15);
    EXPECT_EQ(hitID(canvas, {10, 285}), "A"); // "back" is drawn there, the title wins
    EXPECT_TRUE(canvas.isOverArtboardTitle({0, 280}));
    EXPECT_FALSE(canvas.isOverArtboardTitle({60, 285})); // far edge is outside
    canvas.page->updateLayer("A", [](Layer& l) { l.locked = true; });
    EXPECT_EQ(hitID(canvas, {10, 285}), "back");
}

TEST_F(HitTest, SelectionTargetsFollowEnteredGroupsAndArtboards)
{
    const Layer p = *page.layer("p");
    EXPECT_EQ(canvas.selectionTarget(p, false).id, "H");
    EXPECT_EQ(canvas.selectionTarget(p, true).id, "p");
    canvas.setEnteredGroup("H");
    EXPECT_EQ(canvas.selectionTarget(p, false).id, "G");
    canvas.setEnteredGroup("G");
    EXPECT_EQ(canvas.selectionTarget(p, false).id, "p");
    canvas.setEnteredGroup("G");
    EXPECT_EQ(canvas.selectionTarget(*page.layer("m"), false).id, "M"); // outside G: top-level rule
    canvas.setEnteredGroup(std::nullopt);
    EXPECT_EQ(canvas.selectionTarget(*page.layer("in"), false).id, "in"); // only artboards above
}

TEST_F(HitTest, MemberPathsLocksAndEraseTargets)
{
    EXPECT_EQ(canvas.memberPathHit(*page.layer("H"), {115, 115}), std::optional<QString>("p"));
    EXPECT_FALSE(canvas.memberPathHit(*page.layer("H"), {105, 105}));
    EXPECT_TRUE(canvas.lockedDeep("q"));
    EXPECT_FALSE(canvas.lockedDeep("p"));
    EXPECT_FALSE(canvas.lockedDeep("missing"));

    canvas.setSelected({"img"});
    EXPECT_EQ(canvas.eraseTarget({900, 900})->id, "img"); // wherever the brush is
    canvas.page->updateLayer("img", [](Layer& l) { l.locked = true; });
    EXPECT_FALSE(canvas.eraseTarget({900, 900}));
}

TEST_F(HitTest, HandlesAndRotationRingsUseSevenViewPoints)
{
    canvas.setSelected({"back"}); // bounds (0, 0, 1000, 1000)
    EXPECT_EQ(canvas.handleUnder({7, 7}), H::nw);
    EXPECT_FALSE(canvas.handleUnder({7.01, 0}));
    EXPECT_EQ(canvas.handleUnder({500, 1006}), H::s);
    canvas.setScale(2);
    EXPECT_EQ(canvas.handleUnder({3.5, 3.5}), H::nw);
    EXPECT_FALSE(canvas.handleUnder({3.6, 0}));
    canvas.setScale(1);

    EXPECT_FALSE(canvas.rotateCornerUnder({1007, 0}));
    EXPECT_EQ(canvas.rotateCornerUnder({1007.01, 0}), H::ne);
    EXPECT_EQ(canvas.rotateCornerUnder({1021, 0}), H::ne);
    EXPECT_FALSE(canvas.rotateCornerUnder({1021.01, 0}));
    EXPECT_EQ(canvas.rotateCornerUnder({6, 6}), H::nw); // also on the nw handle: the ring is asked first
    canvas.setTool(PageCanvas::Tool::rect);
    EXPECT_FALSE(canvas.rotateCornerUnder({1010, 0}));
}

TEST_F(HitTest, CursorAnglesFollowASingleRotatedLayer)
{
    canvas.page->updateLayer("back", [](Layer& l) { l.rotation = 30; });
    canvas.setSelected({"back", "H"});
    EXPECT_EQ(canvas.handleAngle(H::e), 0);
    canvas.setSelected({"back"});
    EXPECT_EQ(canvas.handleAngle(H::e), 30);
    EXPECT_EQ(canvas.rotateAngle(H::se), 75);
}

TEST(PenQueries, ClosingNeedsTwoAnchors)
{
    PageCanvas c;
    PenTool& pen = c.penTool();
    pen.press(Pointer{{0, 0}}, c.actions());
    EXPECT_FALSE(pen.wouldClose({0, 0}));
    pen.press(Pointer{{50, 0}}, c.actions());
    EXPECT_TRUE(pen.wouldClose({5, 4}));
    EXPECT_FALSE(pen.wouldClose({7, 1}));
}
