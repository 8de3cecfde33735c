// The cursor over the canvas for each tool and hover state, the drawn cursors and their cache,
// the hover rules of path points and the eraser's brush.
#include "ToolFixture.h"

#include "canvas/Cursors.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"

#include <QImage>
#include <QPixmap>

#include <cmath>

using namespace ql;
using namespace ql::test;

namespace {

// Gives each cursor kind a short word, so the cases below can state what they expect as plain text
// and a failure prints something readable.
const char* kindName(CursorKind k)
{
    switch (k) {
    case CursorKind::arrow: return "arrow";
    case CursorKind::crosshair: return "crosshair";
    case CursorKind::scissors: return "scissors";
    case CursorKind::penAdd: return "pen-add";
    case CursorKind::penClose: return "pen-close";
    case CursorKind::movePoint: return "move-point";
    case CursorKind::resize: return "resize";
    case CursorKind::rotate: return "rotate";
    }
    // Reached only by a value outside the kinds listed above. No case expects "?", so such a value
    // fails its test.
    return "?";
}

// Joins kind and angle into the one string that the cases compare, such as "resize@30". The angle
// of any other kind is left out, so the cases say nothing about it.
QString describe(const CursorChoice& c)
{
    QString s = kindName(c.kind);
    // Rounded to thousandths, so an angle that comes out of trigonometry as 29.9999999 still reads
    // "30".
    if (c.kind == CursorKind::resize || c.kind == CursorKind::rotate)
        s += QString("@%1").arg(std::round(c.angle * 1000) / 1000);
    return s;
}

// A curved path at (100, 100): anchor 0 at (100, 100) whose out handle lies exactly on
// anchor 1 at (200, 200); anchor 1's in handle at (150, 200).
Layer curve()
{
    // The path is written in the layer's own coordinates, so its (0, 0) lands at (100, 100) on the
    // page.
    Layer l = box("c", 100, 100, 100, 100);
    PathData d;
    d.moveTo({0, 0});
    // The arguments are the first control, the second control and the end. The first control
    // equals the end, so one spot carries both a handle and an anchor and the hover has to choose
    // between them.
    d.cubicTo({100, 100}, {50, 100}, {100, 100});
    // Anchor 2, at (100, 200) on the page, with no handles: the plain anchor of the hover cases.
    d.lineTo({0, 100});
    // Closing adds the straight segment from (100, 200) back to (100, 100), which the insert case
    // hits at its middle.
    d.close();
    l.path = d;
    return l;
}

// Copies of a pixmap share their cache key, while one drawn again gets a new key even if its
// pixels are the same. Equal keys therefore show that the cache was used, not just that two
// cursors look alike.
qint64 imageKey(const QCursor& c)
{
    return c.pixmap().cacheKey();
}

// Takes device pixels of the image, so callers must scale by the device pixel ratio first.
int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

class CursorTest : public ToolTest {
protected:
    // Asks for the choice itself, which still has its exact angle; the widget's cursor would only
    // offer a drawn image.
    CursorChoice at(QPointF p) { return cursorChoice(canvas, p); }
};

} // namespace

// Angles are in degrees with y down. From the centre of "a" at (150, 150), the point (212, 212)
// lies at 45 and (94, 94) at 225. The latter is 6 points from the corner in x and in y, so within
// the handle's 7, and yet the ring is expected to win.
TEST_F(CursorTest, ChoiceByToolAndPlace)
{
    Layer turned = box("r", 400, 100, 100, 100);
    // No case selects this layer, so its rotation must not show in any expected angle.
    turned.rotation = 30;
    const Page page = pageOf({box("a", 100, 100, 100, 100), turned, box("far", 700, 500, 50, 50)});
    // Handles of "a" alone: nw (100,100), n (150,100), e (200,150); the handle tolerance is 7.
    struct Case {
        const char* name;
        Tool tool;
        QSet<QString> selected;
        QPointF p;
        // In the format of describe(). For the two selected layers the common bounds run from
        // (100, 100) to (750, 550), which puts the east handle at (750, 325).
        QString expected;
    } cases[] = {
        {"nothing selected, on a layer", Tool::select, {}, {150, 150}, "arrow"},
        {"east handle", Tool::select, {"a"}, {200, 150}, "resize@0"},
        {"north handle", Tool::select, {"a"}, {151, 96}, "resize@90"},
        {"north-west handle's centre", Tool::select, {"a"}, {100, 100}, "resize@45"},
        {"north-east handle", Tool::select, {"a"}, {200, 100}, "resize@-45"},
        {"ring wins inside the handle square", Tool::select, {"a"}, {94, 94}, "rotate@225"},
        {"ring outside the south-east corner", Tool::select, {"a"}, {212, 212}, "rotate@45"},
        {"beyond the ring", Tool::select, {"a"}, {80, 80}, "arrow"},
        {"inside the selection", Tool::select, {"a"}, {150, 150}, "arrow"},
        {"two layers selected: handles upright", Tool::select, {"a", "far"}, {750, 325}, "resize@0"},
        {"rectangle tool over a handle", Tool::rect, {"a"}, {200, 150}, "crosshair"},
        {"oval tool", Tool::oval, {}, {10, 10}, "crosshair"},
        {"text tool", Tool::text, {}, {10, 10}, "crosshair"},
        {"eraser", Tool::erase, {}, {10, 10}, "crosshair"},
        {"remove", Tool::remove, {"a"}, {200, 150}, "crosshair"},
        {"extend", Tool::extend, {}, {10, 10}, "crosshair"},
        {"scissors", Tool::scissors, {}, {10, 10}, "scissors"},
        {"pen without anchors", Tool::pen, {"a"}, {200, 150}, "pen-add"},
    };
    for (const Case& c : cases) {
        // The page is shown anew for each case, before the tool and the selection are set on it.
        show(page);
        canvas.setTool(c.tool);
        canvas.setSelected(c.selected);
        EXPECT_EQ(describe(at(c.p)), c.expected) << c.name;
        // All cases share one canvas, so the tool is put back before the next page is shown.
        canvas.setTool(Tool::select);
    }
}

TEST_F(CursorTest, HandleCursorsTurnWithASingleRotatedLayer)
{
    Layer turned = box("r", 400, 100, 100, 100);
    turned.rotation = 30;
    show(pageOf({turned, box("b", 700, 500, 50, 50)}));
    canvas.setSelected({"r"});
    // The handle positions are derived from the bounds the canvas reports, so the test doesn't
    // repeat how a rotated layer's bounds are worked out.
    const QRectF bounds = *canvas.selectionBounds();
    const QPointF east = PageCanvas::handlePoint(PageCanvas::Handle::e, bounds);
    // The east handle's own 0 degrees plus the layer's 30.
    EXPECT_EQ(describe(at(east)), "resize@30");
    // Ten points out from the corner in x and y is past the handle's tolerance of 7 and inside the
    // ring. The angle is the corner's 45 plus the layer's 30.
    const QPointF se = PageCanvas::handlePoint(PageCanvas::Handle::se, bounds) + QPointF(10, 10);
    EXPECT_EQ(describe(at(se)), "rotate@75");

    // The widget shows the drawn cursor of that step.
    canvas.updateCursor(east);
    EXPECT_EQ(canvas.cursor().shape(), Qt::BitmapCursor);
    // 30 is a multiple of five, so it is its own step and both sides must come from the same
    // cached drawing.
    EXPECT_EQ(imageKey(canvas.cursor()), imageKey(HandleCursors::resize(30)));

    // With two layers the bounds are upright again, so the rotation of "r" no longer counts.
    canvas.setSelected({"r", "b"});
    const QPointF east2 = PageCanvas::handlePoint(PageCanvas::Handle::e, *canvas.selectionBounds());
    EXPECT_EQ(describe(at(east2)), "resize@0");
}

TEST_F(CursorTest, PenBadgeClosesOnlyWithTwoAnchorsNearTheFirst)
{
    show(pageOf({}));
    canvas.setTool(Tool::pen);
    canvas.press({100, 100}, Qt::NoModifier);
    EXPECT_EQ(describe(at({102, 100})), "pen-add") << "one anchor never closes";
    // The second anchor lies far from the first, so only the distance to the first can decide the
    // cases below.
    canvas.press({300, 100}, Qt::NoModifier);
    EXPECT_EQ(describe(at({106, 103})), "pen-close");
    // Exactly 7 points away still closes; the limit itself belongs to the hit area.
    EXPECT_EQ(describe(at({107, 100})), "pen-close");
    EXPECT_EQ(describe(at({108, 100})), "pen-add");
    canvas.setScale(2); // 7 view points are 3.5 page points now
    EXPECT_EQ(describe(at({104, 100})), "pen-add");
    // The limit is inclusive at this scale too, while 4 page points, which would have closed at
    // scale 1, are now 8 view points and too far.
    EXPECT_EQ(describe(at({103.5, 100})), "pen-close");
}

TEST_F(CursorTest, PixelSelectionShowsTheCrosshairWhateverTheTool)
{
    show(pageOf({picture("img", QRectF(0, 0, 100, 100))}));
    canvas.setPixelSelectID(QString("img"));
    // Without a pixel selection these tools would show an arrow, a pen and scissors. The id is set
    // once, so the crosshair has to outlast each change of tool.
    for (Tool t : {Tool::select, Tool::pen, Tool::scissors}) {
        canvas.setTool(t);
        EXPECT_EQ(describe(at({50, 50})), "crosshair");
    }
}

TEST_F(CursorTest, PathEditingHoverAndCursor)
{
    show(pageOf({curve()}));
    canvas.setSelected({"c"});
    canvas.beginPathEditing();
    PointEditTool& points = canvas.pointTool();
    // Everything below reads the editing state, so the test stops here if the path was not loaded.
    ASSERT_TRUE(points.isEditing());
    struct Case {
        const char* name;
        QPointF p;
        // Index of the hovered anchor, or empty. No case expects an anchor and a handle together.
        std::optional<int> point;
        // Anchor index, then true for its out handle and false for its in handle. At (200, 200)
        // the out handle of anchor 0 is expected, not anchor 1 beneath it.
        std::optional<std::pair<int, bool>> handle;
        QString cursor;
    } cases[] = {
        {"a handle on another anchor is the handle", {200, 200}, {}, std::make_pair(0, true), "move-point"},
        {"an in handle", {152, 201}, {}, std::make_pair(1, false), "move-point"},
        {"a plain anchor", {100, 200}, 2, {}, "move-point"},
        {"on a straight segment: a click inserts", {100, 150}, {}, {}, "pen-add"},
        {"off the path", {400, 400}, {}, {}, "arrow"},
    };
    for (const Case& c : cases) {
        // The pointer's place is stored first and then the cursor refreshed; the hover state read
        // below has to follow from these two calls.
        canvas.setHoverPoint(c.p);
        canvas.refreshCursor();
        EXPECT_EQ(points.hoveredPoint(), c.point) << c.name;
        EXPECT_EQ(points.hoveredHandle(), c.handle) << c.name;
        EXPECT_EQ(describe(at(c.p)), c.cursor) << c.name;
    }
    // The pointer left: nothing is hovered.
    canvas.setHoverPoint(std::nullopt);
    // An empty position stands for a pointer that is not over the canvas.
    points.hover(std::nullopt, false);
    EXPECT_FALSE(points.hoveredPoint());
    EXPECT_FALSE(points.hoveredHandle());
}

TEST_F(CursorTest, DraggedPointStaysHoveredAndScissorsHoverNothing)
{
    show(pageOf({curve()}));
    canvas.setSelected({"c"});
    canvas.beginPathEditing();
    PointEditTool& points = canvas.pointTool();
    canvas.press({100, 200}, Qt::NoModifier);
    canvas.drag({300, 400}, Qt::NoModifier);
    // The drag is still going on and (600, 600) is far from the path, so anchor 2 can only stay
    // hovered because it is being dragged.
    points.hover(QPointF(600, 600), false);
    EXPECT_EQ(points.hoveredPoint(), std::optional<int>(2));
    EXPECT_EQ(describe(at({600, 600})), "move-point");
    // Ends the drag before the tool changes, so the checks below don't see a held anchor.
    canvas.release({300, 400}, Qt::NoModifier);

    canvas.setTool(Tool::scissors);
    // This is the place of anchor 0, which point editing could hover; with the scissors it must
    // not count.
    points.hover(QPointF(100, 100), false);
    EXPECT_FALSE(points.hoveredPoint());
    EXPECT_FALSE(points.hoveredHandle());
    EXPECT_EQ(describe(at({100, 100})), "scissors");
}

TEST_F(CursorTest, EraserBrushFollowsThePointerOnlyOverAPicture)
{
    show(pageOf({picture("img", QRectF(0, 0, 100, 100)), box("a", 300, 300, 50, 50)}));
    const PixelTool& pixel = canvas.pixelTool();
    canvas.setTool(Tool::erase);
    canvas.updateCursor({50, 50});
    EXPECT_EQ(pixel.brushAt(), std::optional<QPointF>(QPointF(50, 50)));
    // Outside both layers: the picture ends at 100 and the box at 350.
    canvas.updateCursor({500, 500});
    EXPECT_FALSE(pixel.brushAt()) << "no picture under the pointer and none selected";

    // One unlocked picture selected: the brush follows everywhere.
    canvas.setSelected({"img"});
    canvas.updateCursor({500, 500});
    EXPECT_EQ(pixel.brushAt(), std::optional<QPointF>(QPointF(500, 500)));
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);

    // Another tool: the first move hides the brush.
    canvas.setTool(Tool::select);
    // The point is over the selected picture, where the eraser would show its brush, so only the
    // change of tool can explain its absence.
    canvas.updateCursor({20, 20});
    EXPECT_FALSE(pixel.brushAt());
}

TEST_F(CursorTest, ShiftSnapsThePenRubberBandWithoutAMove)
{
    show(pageOf({}));
    canvas.setTool(Tool::pen);
    canvas.press({100, 100}, Qt::NoModifier);
    // The line from (100, 100) to (200, 110) rises by about 6 degrees, so the horizontal is the
    // nearest direction to snap to.
    canvas.setHoverPoint(QPointF(200, 110));
    // Only the modifiers change and no move follows, so the rubber band must be worked out again
    // from the stored hover point.
    canvas.modifiersChanged(Qt::ShiftModifier);
    ASSERT_TRUE(canvas.penTool().rubberBand());
    EXPECT_NEAR(canvas.penTool().rubberBand()->y(), 100, 1e-9) << "onto the horizontal from the last anchor";
    // Only the side is checked; how long the snapped line is stays open here.
    EXPECT_GT(canvas.penTool().rubberBand()->x(), 100);
    canvas.modifiersChanged(Qt::NoModifier);
    // The raw point comes back, so snapping must not overwrite the stored hover point.
    EXPECT_EQ(canvas.penTool().rubberBand(), std::optional<QPointF>(QPointF(200, 110)));
}

TEST(HandleCursorKeys, FiveDegreeStepsRoundHalfAwayFromZero)
{
    struct Case {
        double angle;
        const char* key;
    } cases[] = {{47, "r45"}, {48, "r50"}, {47.5, "r50"}, {-2.5, "r-5"}, {-2, "r0"}, {-30, "r-30"}, {360, "r360"}};
    for (const Case& c : cases)
        EXPECT_EQ(HandleCursors::key('r', c.angle), std::optional<QString>(c.key)) << c.angle;
    EXPECT_EQ(HandleCursors::key('t', 15), std::optional<QString>("t15"));
    // An angle that is not finite has no step, so there is no key to store a drawing under.
    EXPECT_FALSE(HandleCursors::key('r', std::nan("")));
    EXPECT_FALSE(HandleCursors::key('t', INFINITY));
    // Without a key the caller still gets a usable cursor, the plain arrow.
    EXPECT_EQ(HandleCursors::resize(std::nan("")).shape(), Qt::ArrowCursor);
}

TEST(HandleCursorKeys, AStepIsDrawnOnceAtItsFirstAngle)
{
    const QCursor first = HandleCursors::resize(47);
    // 43 and 47 both round to 45 and share one drawing; 48 rounds to 50 and has its own.
    EXPECT_EQ(imageKey(HandleCursors::resize(43)), imageKey(first));
    EXPECT_NE(imageKey(HandleCursors::resize(48)), imageKey(first));
    EXPECT_NE(imageKey(HandleCursors::rotate(45)), imageKey(first)) << "rotate and resize keep apart";
}

TEST(DrawnCursors, GlyphsPointTheRightWay)
{
    // The image centre is the hot spot; a positive angle turns the glyph clockwise on screen.
    struct Case {
        double angle;
        // The two offsets are at right angles and equally far from the centre, so a glyph turned
        // the wrong way fails both checks.
        QPoint onShaft, offShaft; // offsets from the centre, screen y down
    } cases[] = {
        {0, {7, 0}, {0, 7}},
        {90, {0, 7}, {7, 0}},
        {45, {5, 5}, {5, -5}},
        {-45, {5, -5}, {5, 5}},
    };
    for (const Case& c : cases) {
        const QCursor cursor = HandleCursors::resize(c.angle);
        const QImage image = cursor.pixmap().toImage();
        // The image is measured in device pixels and the hot spot in logical ones; at a ratio of 2
        // the 28 points are 56 pixels.
        const double ratio = cursor.pixmap().devicePixelRatio();
        EXPECT_EQ(cursor.hotSpot(), QPoint(14, 14));
        EXPECT_EQ(image.width(), qRound(28 * ratio));
        // Goes from an offset in points to a device pixel: at a ratio of 2, {7, 0} is read at (42,
        // 28).
        auto alpha = [&](QPoint d) { return alphaAt(image, qRound((14 + d.x()) * ratio), qRound((14 + d.y()) * ratio)); };
        // Below full opacity on purpose, since smoothed edges may soften the pixel that is hit.
        EXPECT_GT(alpha(c.onShaft), 200) << c.angle;
        EXPECT_EQ(alpha(c.offShaft), 0) << c.angle;
        // The same distance on the other side, because the shaft runs through the centre both
        // ways.
        EXPECT_GT(alpha(-c.onShaft), 200) << c.angle;
    }
}

TEST(DrawnCursors, BlackGlyphsWithAWhiteRim)
{
    const struct {
        const char* name;
        QCursor cursor;
        QPoint hotSpot;
    } cursors[] = {
        {"scissors", VectorCursors::scissors(), {17, 17}},
        {"pen-add", VectorCursors::pen(VectorCursors::Badge::add), {17, 17}},
        {"pen-close", VectorCursors::pen(VectorCursors::Badge::close), {17, 17}},
        {"move-point", VectorCursors::movePoint(), {17, 17}},
        {"rotate", HandleCursors::rotate(0), {14, 14}},
    };
    for (const auto& c : cursors) {
        EXPECT_EQ(c.cursor.hotSpot(), c.hotSpot) << c.name;
        // One known format for all cursors, so the alpha and gray tests below read every image
        // alike.
        const QImage image = c.cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        int black = 0, white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                // Only opaque pixels count, so half-covered pixels at smoothed edges are neither
                // black nor white.
                if (qAlpha(px) == 255 && qGray(px) < 30)
                    ++black;
                if (qAlpha(px) == 255 && qGray(px) > 225)
                    ++white;
            }
        // A low bar that asks only for the colour to be there, whatever the pixel ratio.
        EXPECT_GT(black, 10) << c.name;
        EXPECT_GT(white, 10) << c.name;
    }
    EXPECT_NE(imageKey(VectorCursors::pen(VectorCursors::Badge::add)), imageKey(VectorCursors::pen(VectorCursors::Badge::close)));
    // Cached for the life of the process.
    EXPECT_EQ(imageKey(VectorCursors::scissors()), imageKey(VectorCursors::scissors()));
}

TEST_F(CursorTest, WithoutAPointerTheToolPicksTheCursor)
{
    show(pageOf({box("a", 0, 0, 100, 100)}));
    // With no pointer position there is no place to judge by, so setTool alone has to set the
    // cursor.
    canvas.setHoverPoint(std::nullopt);
    canvas.setTool(Tool::pen);
    EXPECT_EQ(imageKey(canvas.cursor()), imageKey(VectorCursors::pen(VectorCursors::Badge::add)));
    canvas.setTool(Tool::scissors);
    EXPECT_EQ(imageKey(canvas.cursor()), imageKey(VectorCursors::scissors()));
    canvas.setTool(Tool::oval);
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);
    canvas.setTool(Tool::select);
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);

    // With a known pointer the place decides: over the handle of the selection.
    canvas.setSelected({"a"});
    canvas.setHoverPoint(QPointF(100, 50));
    // The tool is already select, so the way through rect makes the next call a real change of
    // tool, with the pointer on the east handle at (100, 50).
    canvas.setTool(Tool::rect);
    canvas.setTool(Tool::select);
    EXPECT_EQ(imageKey(canvas.cursor()), imageKey(HandleCursors::resize(0)));
}
