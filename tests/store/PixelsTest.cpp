/*
 * Checks editing the pixels of picture layers: choosing a pick, finding a colour region, erasing,
 * trimming, cropping, copying and pasting, and flattening layers into one picture. A small picture
 * shown at ten points per pixel lets the tests follow a point in the layer's own coordinates to a
 * pixel of the rendered page. The store calls depend on shared state: the layer that owns the
 * pixel selection, the current pick, the box in the window state, and the eraser settings kept in
 * QSettings. Most results are checked twice, in the layer's frame, crop and erasures and in what
 * the renderer draws. The flatten tests use a fixture of their own without any stored picture.
 */
#include "FakeShell.h"
#include "StoreFixture.h"

#include "core/ImageKey.h"
#include "core/geom/Geometry.h"
#include "core/render/Renderer.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSettings>

#include <cmath>

using namespace ql;
using namespace ql::test;

namespace {

const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kRed = qRgb(255, 0, 0);

// 40 × 20 pixels, blue with a red block at columns 10…19, rows 5…14.
QImage photo()
{
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(kBlue);
    // The block lies left of the centre, so x tells it from the blue around it: column 15 is red
    // and column 25 is blue in row 10.
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 20; ++x)
            img.setPixel(x, y, kRed);
    return img;
}

QByteArray pngOf(const QImage& img)
{
    return Renderer::png(img).value();
}

// The frame and the picture's pixel size are independent, so tests can change the points per pixel
// by resizing the frame alone.
Layer pictureLayer(const QString& id, const QString& key, const QRectF& frame)
{
    Layer l(LayerKind::image);
    l.id = id;
    l.name = id;
    l.imageKey = key;
    l.frame = frame;
    return l;
}

// The picture "pic" in the frame (100, 100, 400, 200): ten points per pixel; a text layer "t".
class PixelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QSettings outlives the test, so values left by another test would hide the defaults.
        // They are removed here and again in TearDown, which also runs after a failed assertion.
        QSettings().remove(QStringLiteral("eraseRadius"));
        QSettings().remove(QStringLiteral("eraseSoftness"));
        Layer text(LayerKind::text);
        text.id = "t";
        text.frame = QRectF(0, 0, 50, 20);
        Page page(QStringLiteral("P"));
        page.setLayers(LayerList{pictureLayer("pic", key, QRectF(100, 100, 400, 200)), text});
        shell.attach(store);
        // The bytes are handed over under the same key the layer refers to; without that entry the
        // layer would have no picture to draw or to pick from.
        store.adopt(Document({page}), {{key, bytes}});
    }
    void TearDown() override
    {
        QSettings().remove(QStringLiteral("eraseRadius"));
        QSettings().remove(QStringLiteral("eraseSoftness"));
    }

    // Refers to the layer on the current page, so the tests call it again after an edit or undo
    // and copy the layer when they need its old state. The layer has to exist.
    const Layer& pic() const { return *store.page()->layer("pic"); }
    // What the page draws inside the page rectangle, one pixel per `perPixel` points.
    QImage drawn(const QRectF& rect, double perPixel = 10) const
    {
        // The renderer gets the length of the longer side: 400 points at 10 per pixel give an
        // image of 40 × 20, one pixel for each pixel of the untouched picture.
        const Renderer renderer(store.source()->images());
        return renderer.render(*store.page(), std::max(rect.width(), rect.height()) / perPixel, rect).value();
    }
    int alphaAt(const QImage& img, int x, int y) const { return qAlpha(img.pixel(x, y)); }
    // Lists the names newest first by really undoing each step, so afterwards the document is back
    // as it was adopted.
    QStringList undoNames()
    {
        QStringList names;
        while (store.canUndo()) {
            names << store.undoManager().undoActionName();
            store.undo();
        }
        return names;
    }

    // The order of these members matters: the key is computed from the bytes, and the store is
    // declared last, so it is destroyed before the shell it was attached to.
    QByteArray bytes = pngOf(photo());
    QString key = imageContentKey(bytes);
    FakeShell shell;
    DocumentStore store;
};

} // namespace

// ---- the pixel box and the eraser's pick ---------------------------------------------------

TEST_F(PixelsTest, EnteringPixelSelectOnlyOnPictures)
{
    store.setSelection({});
    store.setStatus(QStringLiteral("before"));
    // A text layer and an unknown id are both refused without a trace: owner, selection and status
    // stay as they were.
    store.enterPixelSelect("t");
    store.enterPixelSelect("missing");
    EXPECT_FALSE(store.pixelSelectID());
    EXPECT_TRUE(store.selection().isEmpty());
    EXPECT_EQ(store.status(), "before");

    // A box left over from earlier must not carry over to a newly entered picture, since it is
    // measured in one layer's own coordinates.
    store.windowState().pixelSelectRect = QRectF(1, 1, 5, 5);
    store.setPixelPick(PixelPick::wand);
    store.enterPixelSelect("pic");
    EXPECT_EQ(store.pixelSelectID(), std::optional<QString>("pic"));
    EXPECT_FALSE(store.windowState().pixelSelectRect);
    EXPECT_EQ(store.selection(), QSet<QString>{"pic"});
    // With the wand as pick the status is the general text about dragging a box; the oval below
    // has a text of its own.
    EXPECT_EQ(store.status(), QString::fromUtf8("Drag a box \u00b7 Ctrl+C copies those pixels \u00b7 Ctrl+V pastes over them \u00b7 Esc leaves"));
    store.setPixelPick(PixelPick::oval);
    store.enterPixelSelect("pic");
    EXPECT_TRUE(store.status().startsWith("Drag an oval \u00b7"));
}

TEST_F(PixelsTest, ChoosingThePick)
{
    struct Case {
        PixelPick pick;
        const char* status;
    };
    for (const Case& c : {Case{PixelPick::box, "Drag a box, then Delete."},
                          Case{PixelPick::oval, "Drag an oval, then Delete. Shift keeps it round."},
                          Case{PixelPick::wand, "Click a color to select it, then Delete."}}) {
        // Each round starts with the eraser, no owner and another layer selected, so the
        // expectations below can only be met by the call itself.
        store.setTool(Tool::erase);
        store.setPixelSelectID(std::nullopt);
        store.setSelection({"t"});
        store.choosePixelPick(c.pick, "pic");
        EXPECT_EQ(store.pixelPick(), c.pick);
        EXPECT_EQ(store.tool(), Tool::select);
        EXPECT_EQ(store.pixelSelectID(), std::optional<QString>("pic"));
        EXPECT_EQ(store.selection(), QSet<QString>{"pic"});
        EXPECT_EQ(store.status(), c.status);
    }
    // The owner keeps its box when the pick changes.
    store.windowState().pixelSelectRect = QRectF(1, 1, 5, 5);
    store.choosePixelPick(PixelPick::box, "pic");
    EXPECT_EQ(store.windowState().pixelSelectRect, QRectF(1, 1, 5, 5));

    // The brush belongs to the erase tool and not to the pixel selection, so choosing it gives up
    // both the owner and the box and clears the status.
    store.choosePixelPick(PixelPick::brush, "pic");
    EXPECT_EQ(store.pixelPick(), PixelPick::brush);
    EXPECT_EQ(store.tool(), Tool::erase);
    EXPECT_FALSE(store.pixelSelectID());
    EXPECT_FALSE(store.windowState().pixelSelectRect);
    EXPECT_EQ(store.status(), "");
}

TEST_F(PixelsTest, EraserSettingsFromTheUserDefaults)
{
    EXPECT_EQ(DocumentStore::eraseRadius(), 24);
    EXPECT_EQ(DocumentStore::eraseSoftness(), 0.5);
    // A number below the range is raised to 1, and text that is no number falls back to the
    // default 0.5. A number stored as text with spaces around it, as further below, still reads as
    // 30.
    QSettings().setValue(QStringLiteral("eraseRadius"), 0.2);
    QSettings().setValue(QStringLiteral("eraseSoftness"), QStringLiteral("soft"));
    // Read back as the eraser section writes it: a size of at least 1.
    EXPECT_EQ(DocumentStore::eraseRadius(), 1);
    EXPECT_EQ(DocumentStore::eraseSoftness(), 0.5);
    QSettings().setValue(QStringLiteral("eraseRadius"), QStringLiteral(" 30 "));
    EXPECT_EQ(DocumentStore::eraseRadius(), 30);
}

// ---- the wand ------------------------------------------------------------------------------

TEST_F(PixelsTest, WandOutlineInTheLayersOwnCoordinates)
{
    store.setStatus(QStringLiteral("before"));
    // At ten points per pixel, (150, 75) falls in column 15, row 7, inside the red block. Columns
    // 10 to 19 and rows 5 to 14 give an outline from (100, 50) to (200, 150), with the far edges
    // one pixel past the last column and row.
    const auto outline = store.wandOutline("pic", QPointF(150, 75));
    ASSERT_TRUE(outline);
    EXPECT_EQ(*outline, (std::vector<QPointF>{{100, 50}, {200, 50}, {200, 150}, {100, 150}}));
    EXPECT_EQ(store.status(), "before");

    // Missing bytes and layers that are no pictures give nothing silently.
    store.edit({"pic"}, "Point Elsewhere", std::nullopt, [](Layer& l) { l.imageKey = "images/1-1.png"; });
    EXPECT_FALSE(store.wandOutline("pic", QPointF(150, 75)));
    EXPECT_FALSE(store.wandOutline("t", QPointF(5, 5)));
    EXPECT_EQ(store.status(), "before");
    store.undo();
    // Off the picture: nothing to select.
    EXPECT_FALSE(store.wandOutline("pic", QPointF(-5, 75)));
    EXPECT_EQ(store.status(), "Nothing to select there");
}

TEST_F(PixelsTest, WandOnAPictureOfTwiceTheFramesPixels)
{
    // 40 × 20 pixels now fill 20 × 10 points, half a point each. The click at (7, 5) hits pixel
    // (14, 10), and the block's columns 10 to 19 become x 5 to 10.
    store.edit({"pic"}, "Resize", std::nullopt, [](Layer& l) { l.frame.setSize(QSizeF(20, 10)); });
    const auto outline = store.wandOutline("pic", QPointF(7, 5));
    ASSERT_TRUE(outline);
    EXPECT_EQ(*outline, (std::vector<QPointF>{{5, 2.5}, {10, 2.5}, {10, 7.5}, {5, 7.5}}));
}

// ---- erasing and trimming ------------------------------------------------------------------

TEST_F(PixelsTest, ErasingTheLeftQuarterTrimsWithoutMovingThePixels)
{
    const QRectF page(100, 100, 400, 200);
    ASSERT_TRUE(store.eraseRect("pic", QRectF(0, 0, 100, 200)));
    // The first 100 of 400 points are gone, so the frame starts 100 further right and is 300 wide,
    // and the crop drops the same quarter as a fraction of the picture.
    EXPECT_EQ(pic().frame, QRectF(200, 100, 300, 200));
    EXPECT_EQ(pic().imageEdits->crop, QRectF(0.25, 0, 0.75, 1));
    ASSERT_EQ(pic().imageEdits->erasures.size(), 1u);
    // Erasures are kept in the layer's own coordinates. The trim moved their origin 100 points to
    // the right, so the erased box now starts at -100 to cover the same pixels as before.
    EXPECT_EQ(pic().imageEdits->erasures[0], EraseStroke(QRectF(-100, 0, 100, 200)));
    const QImage trimmed = drawn(page);
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(alphaAt(trimmed, x, 10), x < 10 ? 0 : 255) << x;
    EXPECT_EQ(trimmed.pixel(15, 10), kRed);
    EXPECT_EQ(trimmed.pixel(25, 10), kBlue);

    // Called directly, with no event loop running, the trim is a step of its own after the
    // erasure (in the app both are one user action, one step), and draws the same pixels.
    EXPECT_EQ(store.undoManager().undoActionName(), "Erase Area");
    // Takes back the trim alone: the full frame returns while the erasure stays, and the drawing
    // has to be identical because the trimmed strip was already transparent.
    store.undo();
    EXPECT_EQ(pic().frame, page);
    EXPECT_EQ(pic().imageEdits->erasures.size(), 1u);
    EXPECT_EQ(drawn(page), trimmed);
    store.undo();
    EXPECT_TRUE(pic().imageEdits->erasures.empty());
    EXPECT_EQ(alphaAt(drawn(page), 5, 10), 255);
}

TEST_F(PixelsTest, WhenTrimmingHappens)
{
    struct Case {
        const char* name;
        QRectF box;
        int steps;
    };
    // A box in the middle frees no edge, and erasing everything leaves nothing to trim to, so both
    // take one step. The box 1 point high is refused and takes none. The left edge takes two, the
    // erasure and its trim.
    for (const Case& c : {Case{"middle box", QRectF(150, 50, 100, 100), 1},
                          Case{"everything", QRectF(-10, -10, 500, 300), 1},
                          Case{"a box 1 point high", QRectF(0, 0, 400, 1), 0},
                          Case{"left edge", QRectF(0, 0, 10, 200), 2}}) {
        const QRectF before = pic().frame;
        store.eraseRect("pic", c.box);
        int steps = 0;
        // Counts the steps and at the same time restores the picture for the next case.
        while (store.canUndo()) {
            store.undo();
            ++steps;
        }
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_EQ(pic().frame, before) << c.name;
    }
    // What would be left is half a point wide: no trim.
    store.edit({"pic"}, "Resize", std::nullopt, [](Layer& l) { l.frame.setSize(QSizeF(20, 10)); });
    // Erasing 19.5 of 20 points leaves 0.5. A trim would have been a second step, so finding
    // "Resize" right after one undo proves that there was none.
    store.eraseRect("pic", QRectF(0, 0, 19.5, 10));
    EXPECT_EQ(store.undoManager().undoActionName(), "Erase Area");
    store.undo();
    EXPECT_EQ(store.undoManager().undoActionName(), "Resize");
}

TEST_F(PixelsTest, OvalAndPolygonErasePixelsInside)
{
    const QRectF page(100, 100, 400, 200);
    ASSERT_TRUE(store.eraseOval("pic", QRectF(100, 50, 200, 100)));
    EXPECT_EQ(store.undoManager().undoActionName(), "Erase Oval");
    // The oval is stored as a polygon of 72 points. Its box runs from 100 to 300 across and stays
    // clear of the sides, so the frame keeps its size.
    EXPECT_EQ(pic().imageEdits->erasures.at(0).points.size(), 72u);
    QImage img = drawn(page);
    EXPECT_EQ(alphaAt(img, 20, 10), 0);  // the oval's centre
    EXPECT_EQ(alphaAt(img, 10, 5), 255); // its box's corner, outside the oval
    EXPECT_EQ(alphaAt(img, 5, 10), 255);

    store.setStatus(QStringLiteral("before"));
    // Two points enclose no area; the call is refused and the status left alone.
    EXPECT_FALSE(store.erasePolygon("pic", {{0, 0}, {100, 0}}));
    EXPECT_EQ(store.status(), "before");
    ASSERT_TRUE(store.erasePolygon("pic", {{300, 0}, {400, 0}, {400, 200}, {300, 200}}));
    EXPECT_EQ(store.status(), "Erased that color");
    // The right quarter is gone and trimmed away; what is left stays in place.
    EXPECT_EQ(pic().frame, QRectF(100, 100, 300, 200));
    img = drawn(page);
    EXPECT_EQ(alphaAt(img, 35, 10), 0);
    EXPECT_EQ(alphaAt(img, 25, 1), 255);
    // The oval's hole has to survive the trim, which shifts or rescales what the layer stores but
    // not what is drawn.
    EXPECT_EQ(alphaAt(img, 20, 10), 0);
}

TEST_F(PixelsTest, WandOutlineErased)
{
    store.choosePixelPick(PixelPick::wand, "pic");
    // The outline comes back in the layer's own coordinates, the ones erasePolygon expects, so it
    // can be passed on unchanged.
    const auto outline = store.wandOutline("pic", QPointF(150, 100));
    ASSERT_TRUE(outline);
    ASSERT_TRUE(store.erasePolygon("pic", *outline));
    const QImage img = drawn(QRectF(100, 100, 400, 200));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            // Every pixel is compared, so an outline off by one column or row fails here, as does
            // a soft edge that leaves partial alpha.
            const bool block = x >= 10 && x < 20 && y >= 5 && y < 15;
            ASSERT_EQ(alphaAt(img, x, y), block ? 0 : 255) << x << "," << y;
        }
}

TEST_F(PixelsTest, BrushStrokesClampTheSettingsAndNeverTrim)
{
    QSettings().setValue(QStringLiteral("eraseRadius"), 0.2);
    QSettings().setValue(QStringLiteral("eraseSoftness"), 1.7);
    // A stroke without points is refused.
    EXPECT_FALSE(store.erase("pic", {}));
    ASSERT_TRUE(store.erase("pic", {{0, 0}, {0, 200}}));
    EXPECT_EQ(pic().imageEdits->erasures.back().shape, EraseStroke::Shape::brush);
    // The stroke stores the limited values, not the settings: 0.2 is raised to 1 and 1.7 is
    // lowered to 1. Below, -0.3 becomes 0, a hard edge.
    EXPECT_EQ(pic().imageEdits->erasures.back().radius, 1);
    EXPECT_EQ(pic().imageEdits->erasures.back().softness, 1);
    QSettings().setValue(QStringLiteral("eraseSoftness"), -0.3);
    QSettings().setValue(QStringLiteral("eraseRadius"), 30);
    // A hard stroke down the whole left edge: the frame stays.
    ASSERT_TRUE(store.erase("pic", {{0, 0}, {0, 200}}));
    EXPECT_EQ(pic().imageEdits->erasures.back().softness, 0);
    EXPECT_EQ(pic().imageEdits->erasures.back().radius, 30);
    EXPECT_EQ(pic().frame, QRectF(100, 100, 400, 200));
    EXPECT_EQ(store.undoManager().undoActionName(), "Erase");
    const QImage img = drawn(QRectF(100, 100, 400, 200));
    // A radius of 30 points reaches 3 pixels in from the edge. The centres of columns 0 and 1 lie
    // at 5 and 15 points, well inside; column 5 at 55 is well outside. Column 2, near the rim, is
    // left unchecked.
    EXPECT_EQ(alphaAt(img, 0, 10), 0);
    EXPECT_EQ(alphaAt(img, 1, 10), 0);
    EXPECT_EQ(alphaAt(img, 5, 10), 255);
}

TEST_F(PixelsTest, TrimOnATurnedPictureKeepsItsPixelsInPlace)
{
    // Turning and flipping make the test strict: when the frame shrinks, the centre of the
    // rotation moves too, so shifting the frame by the erased width alone would displace the
    // picture.
    store.edit({"pic"}, "Rotate", std::nullopt, [](Layer& l) {
        l.rotation = 30;
        l.flippedH = true;
    });
    const QRectF around(0, -50, 600, 400);
    const QImage before = [&] {
        // The erasure alone, without its trim: the reference drawing.
        store.eraseRect("pic", QRectF(0, 0, 100, 200));
        // Undoes only the trim, which is the newer of the two steps; the erasure stays for the
        // reference drawing, and the redo after the lambda brings the trim back.
        store.undo();
        return drawn(around, 5);
    }();
    store.redo();
    // Makes sure that a trim really took place; otherwise the two drawings would match for no
    // reason.
    EXPECT_NE(pic().frame.width(), 400);
    const QImage after = drawn(around, 5);
    int differing = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            differing += std::abs(qAlpha(before.pixel(x, y)) - qAlpha(after.pixel(x, y))) > 40;
    // Fewer than one pixel in 200 may differ: 600 × 400 points at 5 per pixel make 120 × 80, or
    // 9600 pixels, so the limit is 48.
    EXPECT_LT(differing, before.width() * before.height() / 200);
}

TEST_F(PixelsTest, DeleteWithAPixelBoxErasesAndNeverDeletesLayers)
{
    store.enterPixelSelect("pic");
    // Too small a box, or none: nothing is erased and nothing deleted.
    for (const std::optional<QRectF>& box : {std::optional<QRectF>(), std::optional<QRectF>(QRectF(0, 0, 1, 50))}) {
        store.windowState().pixelSelectRect = box;
        EXPECT_FALSE(store.deleteSelection());
        EXPECT_TRUE(store.page()->contains("pic"));
        EXPECT_FALSE(store.canUndo());
    }
    store.windowState().pixelSelectRect = QRectF(0, 0, 100, 200);
    ASSERT_TRUE(store.deleteSelection());
    EXPECT_EQ(store.pixelSelectID(), std::optional<QString>("pic"));
    // The box is used up by the erasure, but the picture remains the owner, so the next box can be
    // drawn at once.
    EXPECT_FALSE(store.windowState().pixelSelectRect);
    EXPECT_EQ(pic().frame, QRectF(200, 100, 300, 200));
    // The erasure and its trim carry the same name. Listing them also undoes them, so the oval
    // below starts from the whole picture.
    EXPECT_EQ(undoNames(), (QStringList{"Erase Area", "Erase Area"}));

    store.setPixelPick(PixelPick::oval);
    store.windowState().pixelSelectRect = QRectF(100, 50, 200, 100);
    ASSERT_TRUE(store.deleteSelection());
    EXPECT_EQ(store.undoManager().undoActionName(), "Erase Oval");
}

// Delete (the Edit menu's as the key's) erases the colour region the wand picked, also where a
// box was drawn before the click; the region is used up.
TEST_F(PixelsTest, DeleteErasesTheWandsRegion)
{
    for (const std::optional<QRectF>& boxBefore : {std::optional<QRectF>(), std::optional<QRectF>(QRectF(0, 0, 50, 50))}) {
        SCOPED_TRACE(boxBefore ? "a box before" : "no box");
        store.choosePixelPick(PixelPick::wand, "pic");
        store.windowState().pixelSelectRect = boxBefore;
        // The outline itself is not needed here: the call also makes the store remember the
        // region, and the delete that follows uses it.
        ASSERT_TRUE(store.wandOutline("pic", QPointF(150, 100)));
        ASSERT_TRUE(store.deleteSelection());
        EXPECT_EQ(store.undoManager().undoActionName(), "Erase Colour");
        EXPECT_EQ(store.status(), "Erased that color");
        const QImage img = drawn(QRectF(100, 100, 400, 200));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool block = x >= 10 && x < 20 && y >= 5 && y < 15;
                // With a box drawn before the click, the pixels under (0, 0, 50, 50) have to stay
                // opaque, which shows that the region took precedence over the box.
                ASSERT_EQ(alphaAt(img, x, y), block ? 0 : 255) << x << "," << y;
            }
        // Used up: the next Delete erases nothing and deletes nothing.
        EXPECT_FALSE(store.deleteSelection());
        EXPECT_TRUE(store.page()->contains("pic"));
        // The block touches no side of the picture, so there is no trim and one step in all;
        // undoing it prepares the second round.
        EXPECT_EQ(undoNames(), (QStringList{"Erase Colour"}));
    }
}

TEST(PixelsOval, PointsRunFromTheRightEdgeClockwise)
{
    // Centre (50, 25), half axes 50 and 25, a quarter turn between points. Since y grows
    // downwards, going from the right edge to the bottom is clockwise on the screen. A count of 0
    // gives no points.
    const auto points = DocumentStore::ovalPoints(QRectF(0, 0, 100, 50), 4);
    const std::vector<QPointF> expected{{100, 25}, {50, 50}, {0, 25}, {50, 0}};
    ASSERT_EQ(points.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[i].x(), expected[i].x(), 1e-9);
        EXPECT_NEAR(points[i].y(), expected[i].y(), 1e-9);
    }
    EXPECT_TRUE(DocumentStore::ovalPoints(QRectF(0, 0, 1, 1), 0).empty());
}

// ---- crop ----------------------------------------------------------------------------------

TEST_F(PixelsTest, CropNarrowsCropAndFrameTogether)
{
    store.edit({"pic"}, "Place", std::nullopt, [](Layer& l) { l.frame = QRectF(0, 0, 400, 300); });
    // The rectangle is given in fractions of the visible part: 0.25 of 400 moves the frame to x
    // 100, and 0.5 makes it 200 wide.
    ASSERT_TRUE(store.applyCrop("pic", QRectF(0.25, 0, 0.5, 1)));
    EXPECT_EQ(pic().imageEdits->crop, QRectF(0.25, 0, 0.5, 1));
    EXPECT_EQ(pic().frame, QRectF(100, 0, 200, 300));
    EXPECT_EQ(store.undoManager().undoActionName(), "Crop Image");
    store.applyCrop("pic", QRectF(0, 0, 0.5, 1));
    // The second crop counts within the first: half of the remaining 0.5 is 0.25 of the whole
    // picture, and the frame goes from 200 to 100.
    EXPECT_EQ(pic().imageEdits->crop, QRectF(0.25, 0, 0.25, 1));
    EXPECT_EQ(pic().frame, QRectF(100, 0, 100, 300));
    store.applyCrop("pic", QRectF(0.5, 0, 0.001, 1));
    // 0.001 of 0.25 would be a crop of 0.00025 and a frame 0.1 wide. Both are held at a minimum,
    // 0.01 of the picture and 1 point.
    EXPECT_EQ(pic().imageEdits->crop->width(), 0.01);
    EXPECT_EQ(pic().frame.width(), 1);
}

TEST_F(PixelsTest, CroppingKeepsErasedPixelsErased)
{
    // A hole at picture columns 30…34; the crop keeps the right half.
    store.eraseRect("pic", QRectF(300, 50, 50, 100));
    store.applyCrop("pic", QRectF(0.5, 0, 0.5, 1));
    EXPECT_EQ(pic().frame, QRectF(300, 100, 200, 200));
    const QImage img = drawn(QRectF(300, 100, 200, 200));
    // The crop starts at picture column 20, so the hole at columns 30 to 34 now shows at 10 to 14.
    // An erasure left in the old coordinates would miss it.
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(alphaAt(img, x, 10), x >= 10 && x < 15 ? 0 : 255) << x;
}

TEST_F(PixelsTest, CropOfAQuarterTurnedPictureKeepsTheRestInPlace)
{
    store.edit({"pic"}, "Rotate", std::nullopt, [](Layer& l) { l.rotation = 90; });
    // Maps the layer's own coordinates to those around it. The two transforms are compared rather
    // than the frames, because at a quarter turn a crop along the layer's x moves it along the
    // page's y.
    const QTransform before = layerTransform(pic());
    store.applyCrop("pic", QRectF(0.5, 0, 0.5, 1));
    const QTransform after = layerTransform(pic());
    // A point of the remaining part lands where it did: own (q) now is own (q + (200, 0)) before.
    for (const QPointF q : {QPointF(0, 0), QPointF(200, 200), QPointF(50, 120)}) {
        const QPointF a = after.map(q), b = before.map(q + QPointF(200, 0));
        EXPECT_NEAR(a.x(), b.x(), 1e-9);
        EXPECT_NEAR(a.y(), b.y(), 1e-9);
    }
}

TEST_F(PixelsTest, RemovingTheCropOfATurnedPictureKeepsItInPlace)
{
    store.edit({"pic"}, "Rotate", std::nullopt, [](Layer& l) {
        l.rotation = 30;
        l.skewX = 10;
    });
    // A copy, because the crop and its removal replace the state that pic() refers to.
    const Layer whole = pic();
    store.applyCrop("pic", QRectF(0.25, 0.1, 0.5, 0.6));
    // The original frame has to be worked back from the cropped frame and the crop's fractions,
    // through rotation and skew; the tolerance is for rounding alone.
    ASSERT_TRUE(store.removeCrop("pic"));
    EXPECT_FALSE(pic().imageEdits->crop);
    EXPECT_NEAR(pic().frame.x(), whole.frame.x(), 1e-9);
    EXPECT_NEAR(pic().frame.y(), whole.frame.y(), 1e-9);
    EXPECT_NEAR(pic().frame.width(), whole.frame.width(), 1e-9);
    EXPECT_NEAR(pic().frame.height(), whole.frame.height(), 1e-9);
}

// ---- pixel copy and paste ------------------------------------------------------------------

TEST_F(PixelsTest, CopyingTheBoxedPixels)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    store.setSelection({"t"});
    store.copySelection(); // no owner: layers are copied
    // Counts the writes made through the shell; the text put on the clipboard above goes straight
    // to Qt and is not counted.
    EXPECT_EQ(shell.clipboardWrites, 1);

    store.enterPixelSelect("pic");
    // True means that the request was dealt with, not that pixels were copied: the picture is the
    // owner but has no box, so the user gets a hint and the clipboard stays as it is.
    EXPECT_TRUE(store.copyPixelSelection());
    EXPECT_EQ(store.status(), "Drag a box over the pixels first");
    store.copySelection();
    EXPECT_EQ(shell.clipboardWrites, 1);

    // Twice the frame's pixels: the box widened to whole pixels.
    store.edit({"pic"}, "Resize", std::nullopt, [](Layer& l) { l.frame.setSize(QSizeF(20, 10)); });
    // At two pixels per point the box covers x 8.4 to 19.4 and y 4.4 to 15.4. Rounding outwards
    // gives columns 8 to 19 and rows 4 to 15, 12 each way.
    store.windowState().pixelSelectRect = QRectF(4.2, 2.2, 5.5, 5.5);
    store.copySelection();
    EXPECT_EQ(shell.clipboardWrites, 2);
    EXPECT_EQ(store.status(), QString::fromUtf8("Copied 12\u00d712 pixels"));
    QImage copied;
    ASSERT_TRUE(copied.loadFromData(QGuiApplication::clipboard()->mimeData()->data("image/png"), "PNG"));
    ASSERT_EQ(copied.size(), QSize(12, 12));
    // Pixels 8…19 across and 4…15 down of the picture: the block starts at its third column.
    EXPECT_EQ(copied.pixel(1, 5), kBlue);
    EXPECT_EQ(copied.pixel(2, 5), kRed);
    EXPECT_EQ(copied.pixel(11, 0), kBlue);
    // Copied (11, 1) is picture pixel (19, 5), the block's top right corner; the rows just above
    // and just below the block, checked beside it, are blue.
    EXPECT_EQ(copied.pixel(11, 1), kRed);
    EXPECT_EQ(copied.pixel(11, 11), kBlue);

    // This box lies outside the 20 × 10 frame, so it is treated like a missing one.
    store.windowState().pixelSelectRect = QRectF(30, 30, 5, 5);
    EXPECT_TRUE(store.copyPixelSelection());
    EXPECT_EQ(store.status(), "Drag a box over the pixels first");
}

TEST_F(PixelsTest, PastingOverTheBox)
{
    QImage green(4, 4, QImage::Format_ARGB32);
    green.fill(Qt::green);
    auto put = [](const char* type, const QByteArray& data) {
        // The clipboard takes ownership of the mime data, so it is neither deleted here nor used
        // again.
        auto* mime = new QMimeData;
        mime->setData(type, data);
        QGuiApplication::clipboard()->setMimeData(mime);
    };
    put("image/png", pngOf(green));
    // The refusals come one at a time: no owner, then no box, then a clipboard holding only text.
    // False leaves the paste to be handled some other way.
    EXPECT_FALSE(store.pastePixelSelection()); // no owner
    store.enterPixelSelect("pic");
    EXPECT_FALSE(store.pastePixelSelection()); // no box
    store.windowState().pixelSelectRect = QRectF(10, 20, 30, 40);
    QGuiApplication::clipboard()->setText(QStringLiteral("words"));
    EXPECT_FALSE(store.pastePixelSelection());

    put("image/png", pngOf(green));
    ASSERT_TRUE(store.pastePixelSelection());
    ASSERT_EQ(store.selection().size(), 1);
    const QString id = *store.selection().begin();
    const Layer* pasted = store.page()->layer(id);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->name, "Pasted pixels");
    // The box is in the picture's own coordinates, so its corner (10, 20) is added to the
    // picture's origin (100, 100).
    EXPECT_EQ(pasted->frame, QRectF(110, 120, 30, 40));
    // Directly above the picture, so the pasted pixels cover it without hiding layers that lay
    // higher.
    EXPECT_EQ(store.page()->indexInParent(id), store.page()->indexInParent("pic") + 1);
    EXPECT_EQ(store.status(), "Pasted over the box");
    EXPECT_EQ(store.pixelSelectID(), std::optional<QString>("pic"));
    EXPECT_EQ(store.windowState().pixelSelectRect, QRectF(10, 20, 30, 40));
    // What the page draws there now is the pasted picture.
    EXPECT_EQ(drawn(QRectF(110, 120, 30, 40), 10).pixel(1, 2), qRgb(0, 255, 0));
    EXPECT_EQ(store.undoManager().undoActionName(), "Paste Pixels");
    store.undo();
    EXPECT_FALSE(store.page()->contains(id));

    // TIFF bytes are kept as they are, under a key ending in ".png".
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(green.save(&buffer, "TIFF"));
    put("image/tiff", tiff);
    // The owner and the box are still set from before, so the general paste ends up in the pixel
    // paste.
    ASSERT_TRUE(store.paste()); // the store's paste tries the pixel box first
    EXPECT_EQ(store.undoManager().undoActionName(), "Paste Pixels");
    const Layer* fromTiff = store.page()->layer(*store.selection().begin());
    EXPECT_TRUE(fromTiff->imageKey.endsWith(".png"));
    EXPECT_EQ(store.source()->image(fromTiff->imageKey), tiff);
}

// ---- flatten to image ----------------------------------------------------------------------

class FlattenTest : public ::testing::Test {
protected:
    // Replaces the whole document, so a test may call it once per case. No pictures are handed
    // over; the ones found later come from flattening.
    void adoptLayers(std::vector<Layer> layers)
    {
        Page page(QStringLiteral("P"));
        page.setLayers(LayerList(std::move(layers)));
        store.adopt(Document({page}), {});
    }
    // Gives the names from the bottom up, for the top level of the page when the parent is
    // nullopt.
    QStringList namesIn(const std::optional<QString>& parent) const
    {
        QStringList names;
        for (const Layer& l : store.page()->children(parent))
            names << l.name;
        return names;
    }
    DocumentStore store;
};

TEST_F(FlattenTest, RefusalsAndNames)
{
    adoptLayers({rectLayer("Logo", 0, 0, 10, 10), rectLayer("b", 20, 0), rectLayer("c", 40, 0)});
    store.setSelection({});
    store.flattenToImage();
    // An empty selection and one whose ids are not on the page get different messages, and neither
    // leaves an undo step.
    EXPECT_EQ(store.status(), "Select what should become one picture");
    store.setSelection({"gone"});
    store.flattenToImage();
    EXPECT_EQ(store.status(), "Nothing there to flatten");
    EXPECT_FALSE(store.canUndo());

    store.setSelection({"Logo"});
    store.flattenToImage();
    EXPECT_EQ(store.status(), "Flattened it into one picture");
    // A single layer hands its name and its place on to the picture; several layers give the name
    // "Flattened", as below.
    EXPECT_EQ(namesIn(std::nullopt), (QStringList{"Logo", "b", "c"}));
    const Layer* made = store.page()->layer(*store.selection().begin());
    EXPECT_EQ(made->kind, LayerKind::image);
    EXPECT_EQ(made->frame, QRectF(0, 0, 10, 10));
    EXPECT_EQ(store.undoManager().undoActionName(), "Flatten to Image");
    store.undo();
    store.setSelection({"Logo", "b", "c"});
    store.flattenToImage();
    EXPECT_EQ(store.status(), "Flattened 3 layers into one picture");
    EXPECT_EQ(namesIn(std::nullopt), (QStringList{"Flattened"}));
}

TEST_F(FlattenTest, TheNewPictureStandsWhereTheTopmostStood)
{
    struct Case {
        QStringList children;
        QStringList expected;
    };
    // A and C are flattened, and the picture takes C's place above B. Removing A and C shifts the
    // indices: C stood at 3, but the picture belongs at 2. In the second case C was on top, so its
    // old index would lie past the end of what remains.
    for (const Case& c : {Case{{"Z", "A", "B", "C", "D"}, {"Z", "B", "Flattened", "D"}},
                          Case{{"Z", "A", "B", "C"}, {"Z", "B", "Flattened"}}}) {
        std::vector<Layer> kids;
        for (const QString& n : c.children)
            kids.push_back(rectLayer(n, 10 * kids.size(), 0));
        adoptLayers({groupLayer("P", kids)});
        store.setSelection({"A", "C"});
        store.flattenToImage();
        EXPECT_EQ(namesIn(QStringLiteral("P")), c.expected);
    }
}

TEST_F(FlattenTest, LayersFromDifferentContainersKeepTheirPlaces)
{
    // A red square on an artboard at (100, 0), a green one inside a group at (0, 200), and the
    // group's half-transparent blue child selected with its group: drawn once, not twice.
    Layer board = groupLayer("board", {rectLayer("red", 10, 10, 20, 20)});
    board.isArtboard = true;
    board.frame = QRectF(100, 0, 100, 100);
    // Half transparent on purpose: drawn twice, its alpha would rise from 0.5 to 0.75, far beyond
    // the tolerance of the comparison below.
    Layer blue = rectLayer("blue", 40, 0, 20, 20);
    blue.fills[0].paint = Paint(Color{0, 0, 1, 0.5});
    Layer green = rectLayer("green", 0, 0, 20, 20);
    green.fills[0].paint = Paint(Color{0, 1, 0, 1});
    Layer group = groupLayer("group", {green, blue});
    group.frame = QRectF(0, 200, 60, 20);
    adoptLayers({board, group});
    // 220 for the longer side of a 200 × 220 rectangle is one pixel per point, so the sample
    // points below are page coordinates.
    const QImage before = Renderer({}).render(*store.page(), 220, QRectF(0, 0, 200, 220)).value();
    store.setSelection({"red", "group", "blue"});
    store.flattenToImage();
    const Layer* made = store.page()->layer(*store.selection().begin());
    ASSERT_TRUE(made);
    // The bounds are asked for on the page because the picture's frame is relative to whatever
    // contains it. Red covers (110, 10) to (130, 30) and the group (0, 200) to (60, 220), which
    // together give (0, 10, 130, 210).
    const QRectF placed = PageGeometry(*store.page()).bounds(made->id).value();
    EXPECT_EQ(placed, QRectF(0, 10, 130, 210));
    const QImage after = Renderer(store.source()->images()).render(*store.page(), 220, QRectF(0, 0, 200, 220)).value();
    ASSERT_EQ(before.size(), after.size());
    // One point each in red, green and blue, one outside the new picture, and one inside its
    // bounds where nothing was drawn, which must not have been filled.
    for (const QPoint p : {QPoint(120, 20), QPoint(10, 210), QPoint(50, 210), QPoint(5, 5), QPoint(80, 150)}) {
        const QColor b = QColor::fromRgba(before.pixel(p)), a = QColor::fromRgba(after.pixel(p));
        EXPECT_NEAR(a.alpha(), b.alpha(), 3) << p.x() << "," << p.y();
        EXPECT_NEAR(a.red(), b.red(), 3) << p.x() << "," << p.y();
        EXPECT_NEAR(a.green(), b.green(), 3) << p.x() << "," << p.y();
        EXPECT_NEAR(a.blue(), b.blue(), 3) << p.x() << "," << p.y();
    }
    // Counts the three selected ids, although the blue layer is drawn as part of its group.
    EXPECT_EQ(store.status(), "Flattened 3 layers into one picture");
}

TEST_F(FlattenTest, HugeSelectionsAreDrawnAtTheLargestSize)
{
    // Together the layers span 100000 × 30 points, far more than the longest side a flattened
    // picture may have.
    adoptLayers({rectLayer("a", 0, 0, 100000, 10), rectLayer("b", 0, 20, 10, 10)});
    store.setSelection({"a", "b"});
    store.flattenToImage();
    EXPECT_TRUE(store.status().startsWith("Flattened 2 layers into one picture (drawn at 16384"));
    const Layer* made = store.page()->layer(*store.selection().begin());
    ASSERT_TRUE(made);
    // Decodes the stored bytes to measure the picture itself, since the layer's frame tells
    // nothing about its size in pixels.
    const QImage picture = QImage::fromData(store.source()->image(made->imageKey));
    EXPECT_LE(picture.width(), DocumentStore::kMaxFlattenSide);
}
