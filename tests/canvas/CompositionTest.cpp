// The canvas's composition cache, artboard labels and gesture previews.
#include "CanvasFixtures.h"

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
    EXPECT_FALSE(c.liveGesture());
    c.activeHandle = PageCanvas::Handle::e;
    EXPECT_FALSE(c.liveGesture()); // factors exactly (1, 1)
    c.resizeScale = QSizeF(-2, 1);
    c.resizeAnchor = QPointF(10, 0);
    EXPECT_EQ(c.previewed(QRectF(10, 0, 20, 10)), QRectF(-30, 0, 40, 10));
    ASSERT_TRUE(c.liveGesture());
    EXPECT_EQ(c.liveGesture()->map(QPointF(30, 5)), QPointF(-30, 5));
    c.rotating = PageCanvas::Rotating{{0, 0}, 0};
    c.rotationDelta = 0; // no rotation: the resize still shows
    EXPECT_EQ(c.liveGesture()->map(QPointF(30, 5)), QPointF(-30, 5));
    c.activeHandle.reset();
    c.dragging = true;
    c.dragOffset = QPointF(3, 4);
    EXPECT_EQ(c.previewed(QRectF(0, 0, 1, 1)), QRectF(3, 4, 1, 1));
    c.resizeScale = QSizeF(std::nan(""), 1);
    c.dragging = false;
    c.activeHandle = PageCanvas::Handle::e;
    EXPECT_TRUE(c.liveGesture()->isInvertible());
}

TEST(Composition, SelectionDrivesTheDragSetAndPathEditing)
{
    Layer p = box("p", 0, 0, 10, 10);
    PageCanvas c;
    load(c, pageOf({group("g", {p, box("q", 20, 0, 5, 5)})}));
    c.setSelected({"g"});
    EXPECT_EQ(c.dragSet, (QSet<QString>{"g", "p", "q"}));
    c.setSelected({"p"});
    c.beginPathEditing();
    EXPECT_EQ(c.editingLayerID, std::optional<QString>("p"));
    EXPECT_EQ(c.enteredGroup, std::optional<QString>("g"));
    ASSERT_TRUE(c.editPath);
    EXPECT_EQ(c.editPath->count(), 4);
    c.setSelected({"q"}); // another layer: editing ends
    EXPECT_FALSE(c.editingLayerID);
    EXPECT_FALSE(c.editPath);
}
