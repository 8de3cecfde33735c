// The canvas's composition cache, artboard labels and gesture previews.
#include "CanvasFixtures.h"
#include "tests/support/DrawableDescription.h"

#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/ResizeRotateTool.h"

#include <cmath>

using namespace ql;
using namespace ql::test;

TEST(Composition, RebuildsOnlyWhenTheKeyIsCleared)
{
    PageCanvas c;
    load(c, pageOf({box("a", 0, 0, 10, 10)}));
    const int gen = c.composedGen;
    c.adoptPage();
    EXPECT_EQ(c.composedGen, gen); // same page, same token
    c.pageToken = 5;
    c.adoptPage();
    EXPECT_EQ(c.composedGen, gen + 1);
    EXPECT_EQ(c.boundsToken, 5);

    PageCanvas empty;
    load(empty, pageOf({}));
    const int g0 = empty.composedGen;
    empty.adoptPage(); // an empty composition is never taken as cached
    EXPECT_EQ(empty.composedGen, g0 + 1);
    empty.page.reset();
    empty.adoptPage();
    EXPECT_EQ(empty.boundsToken, -1);
}

TEST(Composition, ArtboardLabelsSkipHiddenSubtreesAndNameEmptyBoards)
{
    Layer unnamed = artboard("u", QRectF(10, 20, 100, 50), {});
    unnamed.name.clear();
    Layer hiddenBoard = artboard("h", QRectF(0, 0, 10, 10), {});
    Layer hidden = group("hg", {hiddenBoard}, QRectF(0, 0, 10, 10));
    hidden.visible = false;
    Layer nested = artboard("n", QRectF(5, 5, 20, 20), {});
    Layer outer = artboard("o", QRectF(100, 100, 200, 200), {nested});
    PageCanvas c;
    load(c, pageOf({unnamed, hidden, outer}));
    ASSERT_EQ(c.artboards.size(), 3u);
    EXPECT_EQ(c.artboards[0].name, "Artboard");
    EXPECT_EQ(c.artboards[0].frame, QRectF(10, 20, 100, 50));
    EXPECT_EQ(c.artboards[2].id, "n");
    EXPECT_EQ(c.artboards[2].frame, QRectF(105, 105, 20, 20)); // the artboard's page bounds
    EXPECT_EQ(c.artboards[2].hit, QRectF());
}

TEST(Composition, GesturePreviews)
{
    PageCanvas c;
    load(c, pageOf({box("a", 10, 0, 100, 50)}));
    c.setSelected({"a"});
    EXPECT_FALSE(c.liveGesture());
    // A resize by the east handle: no live gesture while its factors are exactly (1, 1).
    c.press(c.viewPoint({110, 25}), Qt::NoModifier);
    ASSERT_EQ(c.gestureOwner(), static_cast<CanvasTool*>(&c.resizeRotateTool()));
    EXPECT_FALSE(c.liveGesture());
    c.drag(c.viewPoint({210, 25}), Qt::NoModifier);
    EXPECT_EQ(c.previewed(QRectF(10, 0, 100, 50)), QRectF(10, 0, 200, 50));
    ASSERT_TRUE(c.liveGesture());
    EXPECT_EQ(c.liveGesture()->map(QPointF(110, 25)), QPointF(210, 25));
    c.release(c.viewPoint({210, 25}), Qt::NoModifier);
    EXPECT_FALSE(c.liveGesture());
    EXPECT_EQ(c.previewed(QRectF(0, 0, 1, 1)), QRectF(0, 0, 1, 1));

    // A negative factor flips the rectangle to the anchor's other side; zero and non-finite
    // factors keep the preview's map invertible.
    EXPECT_EQ(ResizeRotateTool::scaled(QRectF(10, 0, 20, 10), QSizeF(-2, 1), QPointF(10, 0)), QRectF(-30, 0, 40, 10));
    EXPECT_EQ(ResizeRotateTool::scaling(QSizeF(-2, 1), QPointF(10, 0)).map(QPointF(30, 5)), QPointF(-30, 5));
    EXPECT_TRUE(ResizeRotateTool::scaling(QSizeF(std::nan(""), 1), QPointF(10, 0)).isInvertible());
    EXPECT_TRUE(ResizeRotateTool::scaling(QSizeF(0, 1), QPointF(10, 0)).isInvertible());

    // A move (Command: no snapping) shows the selection moved.
    c.press(c.viewPoint({50, 25}), Qt::NoModifier);
    c.drag(c.viewPoint({53, 29}), Qt::ControlModifier);
    EXPECT_EQ(c.previewed(QRectF(0, 0, 1, 1)), QRectF(3, 4, 1, 1));
    EXPECT_EQ(c.liveGesture()->map(QPointF(0, 0)), QPointF(3, 4));
    c.release(c.viewPoint({53, 29}), Qt::ControlModifier);
}

// A gesture dragged back through where it began stays live: giving the live picture up there
// would recompose the page and rebuild the picture on the next step.
TEST(Composition, AGestureBackThroughItsStartStaysLive)
{
    struct Case {
        const char* what;
        QPointF press, away;
    };
    for (const Case& k : {Case{"move", {50, 25}, {80, 40}}, Case{"resize", {110, 25}, {160, 25}}}) {
        PageCanvas c;
        load(c, pageOf({box("a", 10, 0, 100, 50), box("b", 300, 0, 10, 10)}));
        c.setSelected({"a"});
        c.press(c.viewPoint(k.press), Qt::NoModifier);
        EXPECT_FALSE(c.liveGesture()) << k.what;
        c.drag(c.viewPoint(k.away), Qt::ControlModifier);
        ASSERT_TRUE(c.liveGesture()) << k.what;
        c.drag(c.viewPoint(k.press), Qt::ControlModifier);
        ASSERT_TRUE(c.liveGesture()) << k.what << ": the gesture ended at its start";
        EXPECT_TRUE(c.liveGesture()->isIdentity()) << k.what;
        c.release(c.viewPoint(k.press), Qt::ControlModifier);
        EXPECT_FALSE(c.liveGesture()) << k.what;
    }
}

TEST(Composition, SelectionDrivesWhatAMoveCarriesAndPathEditing)
{
    Layer p = box("p", 0, 0, 10, 10);
    PageCanvas c;
    load(c, pageOf({group("g", {p, box("q", 20, 0, 5, 5)}), box("r", 40, 0, 5, 5)}));
    c.setSelected({"g"});
    for (const QString id : {"g", "p", "q"})
        EXPECT_TRUE(c.moveTool().carries(id)) << qPrintable(id);
    EXPECT_FALSE(c.moveTool().carries("r"));
    EXPECT_FALSE(c.moveTool().carries("absent"));
    c.setSelected({"p"});
    c.beginPathEditing();
    EXPECT_EQ(c.pointTool().editingLayerID(), std::optional<QString>("p"));
    EXPECT_EQ(c.enteredGroup(), std::optional<QString>("g"));
    ASSERT_TRUE(c.pointTool().path());
    EXPECT_EQ(c.pointTool().path()->count(), 4);
    c.setSelected({"q"}); // another layer: editing ends
    EXPECT_FALSE(c.pointTool().editingLayerID());
    EXPECT_FALSE(c.pointTool().path());
}

// A rotation or resize of thousands of layers composes them in pieces on several threads, into
// rooms kept from step to step: every step's composition is the page composed whole with the
// gesture applied to the selection, item for item and in the same order, whether the layers all
// lie at the top level of the page or are spread through groups, an artboard, what a mask clips
// and a group composited as one picture.
TEST(Composition, AGestureOfThousandsOfLayersComposesThemAsTheWholePageDoes)
{
    auto crowd = [](const QString& prefix, int count, QPointF at) {
        std::vector<Layer> layers;
        for (int i = 0; i < count; ++i) {
            Layer l = box(prefix + QString::number(i), at.x() + (i * 37) % 300, at.y() + (i * 53) % 200, 6 + i % 9, 5 + i % 7);
            if (i % 3 == 0)
                l.path = PathData::ellipse(QRectF(0, 0, l.frame.width(), l.frame.height()));
            if (i % 4 == 1)
                l.borders = {Border{Color::black(), 1, BorderPosition::center, {}}};
            if (i % 11 == 5)
                l.rotation = 30;
            layers.push_back(l);
        }
        return layers;
    };
    auto everyOther = [](const std::vector<Layer>& layers, QSet<QString>& ids) {
        for (size_t i = 0; i < layers.size(); i += 2)
            ids.insert(layers[i].id);
    };

    QSet<QString> plainIDs;
    const std::vector<Layer> plain = crowd("p", 2600, {0, 0});
    everyOther(plain, plainIDs);

    QSet<QString> spreadIDs;
    std::vector<Layer> spread = crowd("s", 1800, {0, 0});
    everyOther(spread, spreadIDs);
    Layer mask = box("mask", 40, 30, 200, 150);
    mask.path = PathData::ellipse(QRectF(0, 0, 200, 150));
    mask.isMask = true;
    spread.insert(spread.begin() + 900, mask);
    const std::vector<Layer> turned = crowd("t", 300, {0, 0}), boarded = crowd("b", 300, {0, 0});
    everyOther(turned, spreadIDs);
    everyOther(boarded, spreadIDs);
    Layer rotatedGroup = group("rotated", turned, QRectF(20, 20, 300, 200));
    rotatedGroup.rotation = 12;
    spread.insert(spread.begin() + 300, rotatedGroup);
    spread.push_back(artboard("board", QRectF(50, 40, 250, 180), boarded));
    Layer faded = group("faded", crowd("f", 40, {0, 0}), QRectF(60, 60, 100, 100));
    faded.opacity = 0.5;
    spread.insert(spread.begin() + 1200, faded);
    spreadIDs.insert("faded");

    const struct {
        const char* what;
        Page page;
        QSet<QString> ids;
    } cases[] = {
        {"at the top level", pageOf(plain), plainIDs},
        {"spread through the page", pageOf(spread), spreadIDs},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.ids.size(), 1100); // more than a piece of roots
        for (const bool rotate : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (rotate ? ", a rotation" : ", a resize"));
            PageCanvas canvas;
            load(canvas, c.page, QSize(400, 300));
            canvas.setSelected(c.ids);
            const std::optional<QRectF> bounds = canvas.selectionBounds();
            ASSERT_TRUE(bounds);
            const QPointF corner = PageCanvas::handlePoint(PageCanvas::Handle::se, *bounds);
            const QPointF at = canvas.viewPoint(rotate ? corner + QPointF(2 * canvas.handleTolerance(), 0) : corner);
            canvas.press(at, Qt::NoModifier);
            for (const QPointF by : {QPointF(-3, 5), QPointF(-20, 30), QPointF(4, -6)}) {
                SCOPED_TRACE(by.x());
                canvas.drag(at + by, Qt::NoModifier);
                const std::optional<QTransform> live = canvas.liveGesture();
                ASSERT_TRUE(live);
                EXPECT_EQ(rotate, live->type() > QTransform::TxScale);
                canvas.recompose(); // as the step's frame does
                const std::vector<Drawable> whole = Compose::flatten(canvas.page->layers(), {}, c.ids, *live);
                ASSERT_EQ(canvas.composed.size(), whole.size());
                int differing = 0;
                for (size_t i = 0; i < whole.size(); ++i)
                    if (describedDrawable(canvas.composed[i]) != describedDrawable(whole[i]) && differing++ < 3)
                        ADD_FAILURE() << i << ": " << describedDrawable(canvas.composed[i]) << " against "
                                      << describedDrawable(whole[i]);
                EXPECT_EQ(differing, 0);
            }
            canvas.release(at, Qt::NoModifier);
        }
    }
}
