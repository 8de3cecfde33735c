/*
 * Builds small layer trees in memory, composes them with Compose::flatten and compares the
 * resulting drawables with positions worked out by hand or from layerTransform and resolvedPath.
 * Frames and outlines are in the parent's and the layer's own coordinates, so an expected page
 * position comes from mapping through the layer first and its groups after it. The later tests
 * compose the same lists again after edits, because composition keeps measurements between calls;
 * there the order of the calls is part of what is checked. Others compare bounds, pieces composed
 * separately and room made on another thread with the result of one plain composition.
 */
#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"
#include "core/geom/PathBoolean.h"
#include "core/render/Compose.h"
#include "core/render/ComposeMeasures.h"
#include "core/render/PageGeometry.h"
#include "core/text/TextLayout.h"
#include "tests/support/DrawableDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <thread>

using namespace ql;

namespace {

// The outline starts at (0, 0) whatever the frame's position, since layerTransform adds that
// position. A frame of (10, 20, 100, 50) gets the path (0, 0, 100, 50); a path built from the
// frame itself would be shifted twice.
Layer rectLayer(const QString& name, QRectF frame, Color color = Color{1, 0, 0, 1})
{
    Layer l(LayerKind::path);
    l.name = name;
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    l.fills = {Fill{Paint(color), 1, true}};
    return l;
}

// The children's frames are read relative to this group's top-left corner. The copies keep their
// ids, so a test can still look up a child by the id of the variable it was built from.
Layer groupOf(const QString& name, QRectF frame, std::vector<Layer> children)
{
    Layer g(LayerKind::group);
    g.name = name;
    g.frame = frame;
    g.children = LayerList(children);
    return g;
}

// Both coordinates are checked without stopping, so a failure reports x and y together. A NaN on
// either side fails as well, because no difference to it lies within the tolerance.
void expectNear(QPointF actual, QPointF expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
}

// Counting elements tells how a path was made, which its bounds can't: a rectangle with four
// rounded corners has four cubics and the same bounds as the sharp one.
int countOf(const PathData& p, PathElement::Type type)
{
    return int(std::count_if(p.elements().begin(), p.elements().end(), [type](const PathElement& e) { return e.type == type; }));
}

} // namespace

// Each case maps one local point of the same frame, so the expected values can be checked by hand
// from the centre (60, 45). Rotation, skew and flips all keep that centre where it is.
TEST(Compose, TransformPlacesRotatesSkewsAndFlipsAboutTheFrameCentre)
{
    struct Case {
        const char* what;
        double rotation, skewX, skewY;
        bool flipH, flipV;
        QPointF local, expected; // frame (10, 20, 100, 50): centre (60, 45)
    };
    // With y pointing down, a clockwise quarter turn takes an offset (x, y) from the centre to
    // (-y, x): the top-left corner at (-50, -25) goes to (25, -50), which is (85, -5) on the page.
    // A skew x of 45° shifts a point by its height from the centre, so the top middle, 25 above
    // it, moves from x 60 to 35, and the bottom middle moves to 85.
    const Case cases[] = {
        {"plain: origin", 0, 0, 0, false, false, {0, 0}, {10, 20}},
        {"plain: far corner", 0, 0, 0, false, false, {100, 50}, {110, 70}},
        {"rotated 90 clockwise: top-left", 90, 0, 0, false, false, {0, 0}, {85, -5}},
        {"rotated 90: centre stays", 90, 0, 0, false, false, {50, 25}, {60, 45}},
        {"rotated 180: top-left to bottom-right", 180, 0, 0, false, false, {0, 0}, {110, 70}},
        {"flipped horizontally", 0, 0, 0, true, false, {0, 0}, {110, 20}},
        {"flipped vertically", 0, 0, 0, false, true, {0, 0}, {10, 70}},
        {"skew x 45: top edge moves left", 0, 45, 0, false, false, {50, 0}, {35, 20}},
        {"skew x 45: bottom edge moves right", 0, 45, 0, false, false, {50, 50}, {85, 70}},
        {"skew y 45: right edge moves down", 0, 0, 45, false, false, {100, 25}, {110, 95}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer l = rectLayer("r", {10, 20, 100, 50});
        l.rotation = c.rotation;
        l.skewX = c.skewX;
        l.skewY = c.skewY;
        l.flippedH = c.flipH;
        l.flippedV = c.flipV;
        expectNear(layerTransform(l).map(c.local), c.expected);
    }
}

// One NaN in a matrix spreads to whatever is multiplied by it, so bad values in a layer have to be
// caught where its transform is made. The frame's x, the rotation and one skew are all non-finite
// here, while y stays an ordinary 5.
TEST(Compose, NonFiniteGeometryGivesAUsableTransform)
{
    Layer l = rectLayer("r", {std::nan(""), 5, 10, 10});
    l.rotation = INFINITY;
    l.skewX = std::nan("");
    const QTransform t = layerTransform(l);
    // m11 depends on the rotation and skew, dx and dy on the frame's position too, so these three
    // entries between them show each of the bad inputs if it got through.
    EXPECT_TRUE(std::isfinite(t.m11()) && std::isfinite(t.dx()) && std::isfinite(t.dy()));
}

TEST(Compose, FlattenNestsParentTransformsAndKeepsDrawingOrder)
{
    Layer inner = rectLayer("inner", {10, 0, 20, 20});
    Layer back = rectLayer("back", {0, 0, 5, 5});
    Layer g = groupOf("g", {100, 100, 40, 20}, {back, inner});
    g.rotation = 90; // about (120, 110)
    Page page("p");
    // The list runs from back to front. The group gives no item of its own, so four layers make
    // three drawables, and its children come before the sibling that follows the group.
    page.setLayers(LayerList{g, rectLayer("front", {0, 0, 1, 1})});
    const auto items = Compose::flatten(page);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].layer->name, "back");
    EXPECT_EQ(items[1].layer->name, "inner");
    EXPECT_EQ(items[2].layer->name, "front");
    // The child's origin (10, 0) in the group is (110, 100) unrotated, then turned about (120, 110).
    expectNear(items[1].transform.map(QPointF(0, 0)), {130, 100});
    // The outline is already in page coordinates. The quarter turn keeps the 20 by 20 square's box
    // 20 wide, where any other angle but a multiple of 90° would widen it.
    ASSERT_TRUE(items[1].outline());
    const QRectF b = items[1].outline()->boundingRect();
    EXPECT_NEAR(b.width(), 20, 1e-6);
    // The lookup goes by id, and must agree with the transform that flatten gave the same layer.
    // An id that isn't on the page gives an empty optional rather than a point at the origin.
    expectNear(PageGeometry(page).absoluteOrigin(inner.id).value(), {130, 100});
    EXPECT_FALSE(PageGeometry(page).absoluteOrigin("missing"));
}

TEST(Compose, PageBoundsAreWhereTheOutlinesAreDrawn)
{
    Layer inner = rectLayer("inner", {10, 0, 20, 20});
    Layer back = rectLayer("back", {0, 0, 5, 5});
    Layer g = groupOf("g", {100, 100, 40, 20}, {back, inner});
    // At 30° the box of a turned square is larger than the square: a side of 5 gives 5 × (cos 30°
    // + sin 30°), about 6.83. Turning only the layer's origin and keeping its size would therefore
    // fail.
    g.rotation = 30;
    Layer front = rectLayer("front", {3, 4, 1, 1});
    Page page("p");
    page.setLayers(LayerList{g, front});
    const auto items = Compose::flatten(page);
    ASSERT_EQ(items.size(), 3u);
    // One at a time, and many together in the order asked (absent and repeated ids included).
    const QStringList ids{front.id, "missing", inner.id, back.id, inner.id};
    // The result has one entry for each id asked for, in the same places, so callers can pair them
    // by index. The missing id keeps its place as an empty entry and the repeated one is answered
    // twice.
    const std::vector<std::optional<QRectF>> together = PageGeometry(page).boundsOf(ids);
    ASSERT_EQ(together.size(), size_t(ids.size()));
    EXPECT_FALSE(together[1]);
    EXPECT_FALSE(PageGeometry(page).bounds("missing"));
    // flatten gives back, inner, front as items 0, 1, 2. Place 0 in ids is front, hence item 2;
    // places 2 and 4 are both inner, hence item 1.
    const std::pair<size_t, size_t> drawnAt[] = {{0, 2}, {2, 1}, {3, 0}, {4, 1}}; // place in ids, item
    for (const auto& [place, item] : drawnAt) {
        const QRectF drawn = items[item].outline()->boundingRect();
        const auto one = PageGeometry(page).bounds(ids[qsizetype(place)]);
        ASSERT_TRUE(one && together[place]) << place;
        expectNear(one->topLeft(), drawn.topLeft());
        expectNear(one->bottomRight(), drawn.bottomRight());
        EXPECT_EQ(*together[place], *one) << place;
    }
}

// A selection of thousands of layers (a Select All) is measured in pieces on several threads:
// each still where its outline is drawn, inside turned groups too, in the order asked.
TEST(Compose, BoundsOfManyLayersAreWhereTheirOutlinesAreDrawn)
{
    std::vector<Layer> top;
    // 60 groups of 80 children and 60 single layers make 4860 drawables. The single layers
    // alternate with the groups, so layers at the top level and layers inside groups are mixed
    // throughout the list.
    for (int g = 0; g < 60; ++g) {
        std::vector<Layer> kids;
        for (int k = 0; k < 80; ++k)
            kids.push_back(rectLayer(QStringLiteral("r%1-%2").arg(g).arg(k), {double(k % 9) * 7, double(k / 9) * 5, 4.0 + k % 5, 3.0 + k % 4}));
        Layer group = groupOf(QStringLiteral("g%1").arg(g), {double(g % 10) * 90, double(g / 10) * 70, 80, 60}, kids);
        // The angle grows from 0° to 413°, so the groups include an unturned one, many at odd
        // angles and some past a full turn.
        group.rotation = g * 7;
        top.push_back(group);
        top.push_back(rectLayer(QStringLiteral("t%1").arg(g), {double(g) * 3, 500, 2, 2}));
    }
    Page page("p");
    page.setLayers(LayerList(std::move(top)));
    const std::vector<Drawable> items = Compose::flatten(page);
    QStringList ids;
    // The reference boxes are keyed by id because the ids are reordered below, after which an
    // item's index no longer tells which box belongs to it.
    QHash<QString, QRectF> drawn;
    for (const Drawable& d : items) {
        ids << d.layer->id;
        drawn.insert(d.layer->id, d.outline()->boundingRect());
    }
    // Asking in reverse makes the requested order differ from the drawing order, so an answer
    // given in the order of the page's layers would be noticed.
    std::reverse(ids.begin(), ids.end());
    ids.insert(2500, QStringLiteral("missing"));
    // With the missing id and this repeated one the list has 4862 entries, which the check on the
    // next line guards should the page above be made smaller.
    ids << ids[10];
    ASSERT_GE(ids.size(), 4096);
    const std::vector<std::optional<QRectF>> together = PageGeometry(page).boundsOf(ids);
    ASSERT_EQ(together.size(), size_t(ids.size()));
    for (qsizetype k = 0; k < ids.size(); ++k) {
        if (ids[k] == QStringLiteral("missing")) {
            EXPECT_FALSE(together[size_t(k)]);
            continue;
        }
        ASSERT_TRUE(together[size_t(k)]) << ids[k].toStdString();
        expectNear(together[size_t(k)]->topLeft(), drawn[ids[k]].topLeft());
        expectNear(together[size_t(k)]->bottomRight(), drawn[ids[k]].bottomRight());
    }
    // A selection asked for as it is kept, a set: the bounds and the layers in its order.
    const QSet<QString> selected(ids.begin(), ids.end());
    // The set drops the repeated id, leaving 4861. Its iteration order is arbitrary but stays the
    // same while the set is unchanged, so both results can be matched to it by counting along.
    const std::vector<std::optional<QRectF>> ofSet = PageGeometry(page).boundsOf(selected);
    const std::vector<const Layer*> layers = page.layersOf(selected);
    ASSERT_EQ(ofSet.size(), size_t(selected.size()));
    ASSERT_EQ(layers.size(), size_t(selected.size()));
    // k must advance for the missing id as well, since that id holds a place in both results: an
    // empty optional in one and a null pointer in the other.
    size_t k = 0;
    for (const QString& id : selected) {
        if (id == QStringLiteral("missing")) {
            EXPECT_FALSE(ofSet[k]);
            EXPECT_FALSE(layers[k]);
        } else {
            ASSERT_TRUE(ofSet[k] && layers[k]) << id.toStdString();
            EXPECT_EQ(layers[k]->id, id);
            expectNear(ofSet[k]->topLeft(), drawn[id].topLeft());
            expectNear(ofSet[k]->bottomRight(), drawn[id].bottomRight());
        }
        ++k;
    }
    // Only the bounds there are, over whatever the list held before (its room kept), as the
    // canvas keeps a selection's frames: of a few layers looked up, of most of the page's
    // layers found walking it.
    auto byPlace = [](std::vector<QRectF> boxes) {
        // Sorting both lists the same way leaves the order of the boxes out of the comparison,
        // which checks just the boxes and how many there are. All four numbers take part, so boxes
        // that share a corner still sort the same in both lists.
        std::sort(boxes.begin(), boxes.end(), [](const QRectF& a, const QRectF& b) {
            return std::tuple(a.x(), a.y(), a.width(), a.height()) < std::tuple(b.x(), b.y(), b.width(), b.height());
        });
        return boxes;
    };
    // The two sizes are meant to take the two ways of finding layers: 40 is a small part of the
    // page, the whole set is all of it. For the whole set the break below is never reached.
    for (const qsizetype count : {qsizetype(40), selected.size()}) {
        QSet<QString> some;
        std::vector<QRectF> expected;
        size_t k = 0;
        for (const QString& id : selected) {
            if (some.size() == count)
                break;
            some.insert(id);
            // The index moves on even when the entry is empty, keeping it in step with the set's
            // iteration. The missing id adds no box, so the full selection of 4861 ids expects
            // 4860 boxes.
            if (const std::optional<QRectF>& b = ofSet[k++])
                expected.push_back(*b);
        }
        // 9000 old boxes are more than either selection yields, so the call has to shrink the
        // list. Any old box left at the end or among the new ones makes the comparison fail.
        std::vector<QRectF> finite(9000, QRectF(1, 2, 3, 4));
        PageGeometry(page).finiteBoundsOf(some, finite);
        EXPECT_EQ(byPlace(finite), byPlace(expected)) << count;
    }
}

TEST(Compose, LiveTransformMovesOnlyTheAdjustedLayers)
{
    Layer a = rectLayer("a", {0, 0, 10, 10});
    Layer b = rectLayer("b", {20, 0, 10, 10});
    Page page("p");
    page.setLayers(LayerList{groupOf("g", {0, 0, 30, 10}, {a}), b});
    const QString gid = page.layers()[0].id;
    // The adjustment names the group's id alone, and the child is expected to follow it: its
    // origin goes from (0, 0) to (5, 7). Layer b isn't named and stays at (20, 0).
    const auto items = Compose::flatten(page, {}, {gid}, QTransform::fromTranslate(5, 7));
    ASSERT_EQ(items.size(), 2u);
    expectNear(items[0].transform.map(QPointF(0, 0)), {5, 7});
    expectNear(items[1].transform.map(QPointF(0, 0)), {20, 0});
}

TEST(Compose, HiddenLayersAreNotComposedAndMasksClipTheLaterSiblings)
{
    Layer mask(LayerKind::path);
    mask.name = "mask";
    mask.frame = {0, 0, 50, 50};
    mask.path = PathData::ellipse({0, 0, 50, 50});
    mask.isMask = true;
    Layer hidden = rectLayer("hidden", {0, 0, 10, 10});
    hidden.visible = false;
    Layer below = rectLayer("below", {0, 0, 10, 10});
    Layer above = rectLayer("above", {0, 0, 100, 100});
    Page page("p");
    // Position in the list decides what is clipped: below comes before the mask and is left whole,
    // above comes after it. The hidden layer leaves no item, so above is item 2 and the mask's own
    // drawable is item 1.
    page.setLayers(LayerList{groupOf("g", {0, 0, 100, 100}, {below, mask, hidden, above})});
    const auto items = Compose::flatten(page);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].clip()) << "layers below the mask are not clipped";
    EXPECT_FALSE(items[1].clip());
    // The clip follows the ellipse rather than the mask's frame. The point (2, 2) lies inside the
    // 50 by 50 frame, but about 32.5 from the centre (25, 25), beyond the radius of 25.
    ASSERT_TRUE(items[2].clip());
    EXPECT_TRUE(items[2].clip()->contains(QPointF(25, 25)));
    EXPECT_FALSE(items[2].clip()->contains(QPointF(2, 2)));
    // The mask clips the visible bounds of the group.
    const QRectF vis = Compose::visibleBounds(page.layers()[0]);
    EXPECT_NEAR(vis.width(), 50, 0.5);
}

TEST(Compose, DrawablesCarryWhatTheCanvasReads)
{
    Layer shape = rectLayer("shape", {0, 0, 10, 10});
    // The two borders differ in their last argument, which turns the second one off. The layer
    // still holds both, so the single border found below shows that the choice is made while
    // composing.
    shape.borders = {Border{Color::black(), 2, BorderPosition::center, {}}, Border{Color::black(), 2, BorderPosition::center, {}, LineCap::butt, LineJoin::miter, false}};
    Layer text(LayerKind::text);
    text.frame = {0, 20, 50, 20};
    text.text.edit().text = "Hi";
    Layer picture(LayerKind::image);
    picture.frame = {0, 50, 20, 20};
    picture.imageKey = "images/1-1.png";
    const auto items = Compose::flatten(LayerList{shape, text, picture});
    ASSERT_EQ(items.size(), 3u);
    // The three kinds exclude each other: a shape has a local path and neither flag, and text and
    // images have a flag and no outline. Code reading a drawable has to test the optional outline
    // before using it.
    EXPECT_TRUE(items[0].localPath && !items[0].text && !items[0].image);
    EXPECT_EQ(items[0].borders().size(), 1u) << "only enabled borders are stroked";
    EXPECT_TRUE(!items[1].outline() && items[1].text && items[1].layer->text->text == "Hi");
    EXPECT_TRUE(!items[2].outline() && items[2].image && items[2].layer->imageKey == QString("images/1-1.png"));
    EXPECT_EQ(items[2].transform.map(QPointF(0, 0)), QPointF(0, 50));
    for (const Drawable& d : items)
        EXPECT_FALSE(d.unlisted);
}

// The content bounds of a page measured from its composition are remembered by the page's
// content: a page asked for again finds them, and every version of a page (more of them than are
// remembered) gets its own, as drawn.
TEST(Compose, ContentBoundsFollowEveryVersionOfAPage)
{
    Page page("p");
    page.setLayers(LayerList{rectLayer("a", {0, 0, 10, 10}), rectLayer("b", {20, 5, 10, 10})});
    const QString b = page.layers()[1].id;
    std::vector<std::pair<Page, QRectF>> versions;
    for (int step = 0; step < 7; ++step) {
        // Only b moves, 15 right and 3 up a step, from (20, 5) to (110, -13) at step 6. The first
        // step puts it where it already is, so the bounds are also asked for after an edit that
        // changes no position.
        page.updateLayers({b}, [step](Layer& l) { l.frame.moveTo(20 + step * 15, 5 - step * 3); });
        const std::vector<Drawable> items = Compose::flatten(page);
        const QRectF drawn = Compose::drawnBounds(items);
        // Measured from the composition (as the canvas does) every other time, else from the page.
        EXPECT_EQ(step % 2 ? contentBounds(page, items) : contentBounds(page), drawn) << step;
        // The copy keeps this version as it is now while page goes on being edited. Without it the
        // loop below would ask for the last version seven times.
        versions.emplace_back(page, drawn);
    }
    // Asking again after all versions were made shows that bounds kept for a newer version aren't
    // handed out for an older one.
    for (const auto& [version, drawn] : versions)
        EXPECT_EQ(contentBounds(version), drawn);
}

TEST(Compose, ArtboardsClipTheirContentAndDrawTheirBackgroundUnlisted)
{
    // In page coordinates the child covers (80, -20) to (280, 180) and sticks out of the board on
    // all four sides, so any bounds taken from the unclipped child would differ from the board's
    // frame.
    Layer board = groupOf("Board", {100, 0, 50, 50}, {rectLayer("big", {-20, -20, 200, 200})});
    board.isArtboard = true;
    board.artboardBackground = Color::white();
    Page page("p");
    page.setLayers(LayerList{board});
    const auto items = Compose::flatten(page);
    ASSERT_EQ(items.size(), 2u);
    // The background comes first so that the content is drawn over it. It carries the board's own
    // id, so code going through the items by id must look at the role or the unlisted flag to tell
    // it from a layer.
    EXPECT_EQ(items[0].role, Drawable::Role::background);
    EXPECT_TRUE(items[0].unlisted);
    EXPECT_EQ(items[0].layer->id, board.id);
    ASSERT_TRUE(items[1].clip());
    EXPECT_EQ(items[1].bounds, QRectF(100, 0, 50, 50));
    EXPECT_EQ(artboards(page).size(), 1u);
    EXPECT_EQ(contentBounds(page), QRectF(100, 0, 50, 50));
    // The artboard's bounds are its frame even though its child sticks out.
    const auto iso = isolate(page, board.id);
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->bounds, QRectF(100, 0, 50, 50));
    EXPECT_EQ(iso->page.name, "Board");
}

TEST(Compose, IsolateCarriesThePageOriginAndReportsRotatedContainers)
{
    Layer child = rectLayer("Logo", {10, 10, 20, 20});
    Layer g = groupOf("g", {100, 50, 100, 100}, {child});
    Page page("p");
    page.setLayers(LayerList{g});
    auto iso = isolate(page, child.id);
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->page.name, "Logo");
    // The bounds keep the place on the page, the child's (10, 10) added to the group's (100, 50),
    // instead of starting at zero.
    EXPECT_EQ(iso->bounds, QRectF(110, 60, 20, 20));
    EXPECT_FALSE(iso->rotatedAncestor);
    // The group is turned and the child itself isn't, so the flag has to come from looking at the
    // containers. The result has to be taken again, as the earlier one describes the page before
    // this edit.
    page.updateLayer(g.id, [](Layer& l) { l.rotation = 30; });
    iso = isolate(page, child.id);
    ASSERT_TRUE(iso);
    EXPECT_TRUE(iso->rotatedAncestor);
    EXPECT_FALSE(isolate(page, "nope"));
}

TEST(Compose, CornerRadiiRoundOnlyStraightCornersAndAreLimitedByTheSides)
{
    Layer l = rectLayer("r", {0, 0, 100, 40});
    l.cornerRadius = 10;
    PathData p = resolvedPath(l).value();
    // One cubic for each corner. The point (1, 1) is about 12.7 from the arc's centre (10, 10),
    // farther than the radius 10 and so cut away, while the sides still reach the full width of
    // 100.
    EXPECT_EQ(countOf(p, PathElement::Type::cubic), 4);
    EXPECT_NEAR(p.bounds().width(), 100, 1e-9);
    QPainterPath qp = p.toQPainterPath();
    EXPECT_FALSE(qp.contains(QPointF(1, 1))) << "the corner is cut";
    EXPECT_TRUE(qp.contains(QPointF(10, 10)));

    // A radius larger than the short side allows ends as a half circle of that side.
    l.cornerRadius = 500;
    p = resolvedPath(l).value();
    // The short side of 40 limits the radius to 20, so the arc's centre is (20, 20). The point (3,
    // 3) is about 24 from it and falls outside.
    EXPECT_TRUE(p.toQPainterPath().contains(QPointF(20, 20)));
    EXPECT_FALSE(p.toQPainterPath().contains(QPointF(3, 3)));

    // Per-point radii: only the third anchor (bottom-right) gets one.
    l.cornerRadius = 0;
    // The entries go by the order of the anchors, so the third belongs to (100, 40). Its arc is
    // centred on (85, 25); the point (99.5, 39.5) is about 20.5 away, beyond the radius 15, while
    // the top-left corner stays sharp.
    l.pointRadii = {-1, -1, 15, -1};
    p = resolvedPath(l).value();
    EXPECT_EQ(countOf(p, PathElement::Type::cubic), 1);
    EXPECT_TRUE(p.toQPainterPath().contains(QPointF(0.5, 0.5)));
    EXPECT_FALSE(p.toQPainterPath().contains(QPointF(99.5, 39.5)));

    // Smooth corners are rounded too, and an ellipse (all curves) has nothing to round.
    l.pointRadii.clear();
    // The radii for single points were cleared first, so that this one radius applies to the four
    // corners again.
    l.cornerRadius = 10;
    l.cornerStyle = CornerStyle::smooth;
    EXPECT_EQ(countOf(resolvedPath(l).value(), PathElement::Type::cubic), 4);
    Layer oval(LayerKind::path);
    oval.frame = {0, 0, 40, 40};
    oval.path = PathData::ellipse({0, 0, 40, 40});
    oval.cornerRadius = 10;
    EXPECT_EQ(resolvedPath(oval).value(), oval.path);
}

TEST(Compose, AutoShapesFollowTheFrame)
{
    Layer star(LayerKind::path);
    star.frame = {0, 0, 100, 100};
    star.autoShape = AutoShapeKind::star;
    star.sides = 5;
    star.innerRatio = 0.4;
    PathData p = resolvedPath(star).value();
    // Five sides give ten points, outer and inner in turn. The first is reached by a move and the
    // last side is drawn by closing the path, which leaves nine lines; the hexagon below has five
    // for the same reason.
    EXPECT_EQ(countOf(p, PathElement::Type::line), 9);
    expectNear(p.elements()[0].p[0], {50, 0});
    star.autoShape = AutoShapeKind::polygon;
    star.sides = 6;
    EXPECT_EQ(countOf(resolvedPath(star).value(), PathElement::Type::line), 5);
    // Text and groups have no outline of their own and give an empty optional, so callers can't
    // dereference the result without knowing the layer's kind.
    EXPECT_FALSE(resolvedPath(Layer(LayerKind::text)));
    EXPECT_FALSE(resolvedPath(Layer(LayerKind::group)));
}

TEST(Compose, CombinedShapesJoinTheirMembersKeepingCurves)
{
    Layer a(LayerKind::path);
    a.frame = {0, 0, 60, 60};
    a.path = PathData::ellipse({0, 0, 60, 60});
    Layer b = a;
    // Copying a layer copies its id, so the second member needs a new one to be told from the
    // first.
    b.id = Layer::newID();
    b.frame = {30, 0, 60, 60};
    b.booleanOp = BooleanOp::unite;
    Layer shape(LayerKind::shapeGroup);
    shape.frame = {0, 0, 90, 60};
    shape.children = LayerList{a, b};
    PathData joined = resolvedPath(shape).value();
    // The circles have radius 30 and centres (30, 30) and (60, 30), so they overlap and join into
    // one contour 90 wide. The limit on the elements rules out curves broken into many short
    // lines.
    EXPECT_EQ(joined.contourCount(), 1);
    EXPECT_LE(joined.elements().size(), 16u);
    EXPECT_GE(countOf(joined, PathElement::Type::cubic), 4);
    EXPECT_NEAR(joined.bounds().width(), 90, 0.01);
    // Subtracting leaves a crescent.
    shape.children.set(1, [&] { Layer c = b; c.booleanOp = BooleanOp::subtract; return c; }());
    // The point (5, 30) is 25 from the first centre and 55 from the second, so it stays. The point
    // (45, 30) is 15 from both and is taken away with the second circle.
    const QPainterPath crescent = resolvedPath(shape)->toQPainterPath();
    EXPECT_TRUE(crescent.contains(QPointF(5, 30)));
    EXPECT_FALSE(crescent.contains(QPointF(45, 30)));
}

TEST(Compose, ReframedKeepsTheDrawingInPlaceUnderRotation)
{
    Layer l = rectLayer("r", {50, 50, 100, 40});
    l.rotation = 30;
    const QRectF box(10, 5, 60, 20); // a new outline box in the layer's own coordinates
    // Moving the frame by the box's corner isn't enough, since rotation is about the frame's
    // centre and that centre moves too. The box's centre is (-10, -5) from the old one, which
    // turned by 30° is about (-6.16, -9.33). The new centre is then (93.84, 60.67) instead of the
    // (90, 65) of a plain shift.
    const QRectF frame = reframed(l, box);
    EXPECT_EQ(frame.size(), box.size());
    Layer moved = l;
    moved.frame = frame;
    // A point of the outline lands on the same parent point before and after.
    for (QPointF q : {QPointF(10, 5), QPointF(70, 25), QPointF(30, 12)})
        expectNear(layerTransform(moved).map(q - box.topLeft()), layerTransform(l).map(q), 1e-6);
}

// Edges are numbered clockwise from the top: 0 top, 1 right, 2 bottom, 3 left. The angle comes
// from how far the edge's middle is dragged along the edge, over its distance from the centre.
TEST(Compose, SkewPutsTheDraggedEdgeUnderThePoint)
{
    Layer l = rectLayer("r", {0, 0, 100, 50});
    struct Case {
        int edge;
        QPointF point;
        double x, y;
    };
    // The top edge is 25 above the centre, so 25 sideways is 45°, negative because a positive skew
    // x moves the top to the left. The right edge is 50 from the centre, so the 50 down from y 25
    // to 75 is also 45°.
    const Case cases[] = {
        {0, {75, 0}, -45, 0}, // top edge middle dragged 25 right: the top leans right
        {2, {75, 50}, 45, 0},
        {1, {100, 75}, 0, 45},
        {3, {0, 75}, 0, -45},
        {0, {1e9, 0}, -85, 0}, // limited
    };
    for (const Case& c : cases) {
        const auto [x, y] = skewAngles(c.edge, c.point, l);
        EXPECT_NEAR(x, c.x, 1e-6) << c.edge;
        EXPECT_NEAR(y, c.y, 1e-6) << c.edge;
        // A limited angle can't bring the edge to a point that far away, so the way back through
        // layerTransform is checked just for the cases below the limit.
        if (std::abs(c.x) < 85) {
            Layer s = l;
            s.skewX = x;
            s.skewY = y;
            const QPointF mid[] = {{50, 0}, {100, 25}, {50, 50}, {0, 25}};
            expectNear(layerTransform(s).map(mid[c.edge]), c.point, 1e-6);
        }
    }
}

TEST(Minimap, IsNeededOnlyWhenContentLeavesTheViewAndMapsInsideTheBox)
{
    // A view that contains the whole content needs no minimap, content twice as wide as the view
    // does, and empty content never does, as there is nothing to find.
    EXPECT_FALSE(Minimap::isNeeded({0, 0, 100, 100}, {-10, -10, 500, 500}));
    EXPECT_TRUE(Minimap::isNeeded({0, 0, 1000, 100}, {0, 0, 500, 500}));
    EXPECT_FALSE(Minimap::isNeeded(QRectF(), {0, 0, 500, 500}));
    // Content and view together cover 1000 by 500. The box less its margin of 10 on each side
    // leaves 140 by 100, so the width sets the scale, 0.14, and the mapped area runs from 10 to
    // 150.
    const QTransform t = Minimap::transform({0, 0, 1000, 100}, {0, 0, 500, 500}, {160, 120}, 10);
    EXPECT_TRUE(t.isInvertible());
    const QRectF mapped = t.mapRect(QRectF(0, 0, 1000, 500));
    EXPECT_GE(mapped.left(), 9.99);
    EXPECT_LE(mapped.right(), 150.01);
    // With nothing to show, a scale taken from an empty area could become zero or infinite. The
    // transform must still be invertible, since a point in the box can only be turned back into a
    // page point through its inverse.
    EXPECT_TRUE(Minimap::transform(QRectF(), QRectF(), {160, 120}, 10).isInvertible());
}

TEST(Compose, ComposingAgainFollowsEveryEditAndSharesThePagesLayers)
{
    Layer rounded = rectLayer("rounded", {40, 0, 30, 20});
    rounded.cornerRadius = 5;
    Layer oval = rectLayer("oval", {0, 40, 30, 20});
    oval.path = PathData::ellipse(QRectF(0, 0, 30, 20));
    // Large outlines have their boxes kept between compositions, small ones are measured anew.
    Layer jagged = rectLayer("jagged", {0, 80, 30, 20});
    jagged.path = PathData();
    // The 120 points go once round the centre, alternating between a near and a far radius, which
    // gives a star-like outline with far more elements than the other three layers have.
    for (int i = 0; i < 120; ++i) {
        const QPointF p(15 + std::cos(i * M_PI / 60) * (i % 2 ? 15 : 9), 10 + std::sin(i * M_PI / 60) * (i % 2 ? 10 : 6));
        i == 0 ? jagged.path.moveTo(p) : jagged.path.lineTo(p);
    }
    jagged.path.close();
    Page page("p");
    page.setLayers(LayerList{rectLayer("plain", {0, 0, 30, 20}), rounded, oval, jagged});

    // What each layer draws, from its geometry alone, and the box around it.
    auto expectDrawnAsItsGeometry = [](const Page& p, const char* what) {
        // A failed ASSERT returns from this lambda alone, so the test goes on to its next edit;
        // what names the composition a message belongs to.
        const auto items = Compose::flatten(p);
        ASSERT_EQ(items.size(), 4u) << what;
        for (const Drawable& d : items) {
            const Layer* own = p.layer(d.layer->id);
            ASSERT_TRUE(own) << what;
            EXPECT_EQ(&*d.layer, own) << what << ": the drawable holds the page's own layer, not a copy";
            // The expected outline is made from the page's layer without flatten, so an outline
            // kept from an earlier composition and wrongly used again would differ from it.
            const QPainterPath expected = layerTransform(*own).map(resolvedPath(*own)->toQPainterPath());
            const std::optional<QPainterPath> outline = d.outline();
            ASSERT_TRUE(outline) << what;
            EXPECT_EQ(*outline, expected) << what << ": " << qPrintable(own->name);
            EXPECT_EQ(*d.localPath, *resolvedPath(*own)) << what << ": " << qPrintable(own->name);
            const QRectF box = expected.boundingRect();
            for (double edge : {d.bounds.left() - box.left(), d.bounds.top() - box.top(), d.bounds.right() - box.right(),
                                d.bounds.bottom() - box.bottom()})
                EXPECT_NEAR(edge, 0, 1e-9) << what << ": " << qPrintable(own->name);
        }
    };
    // The first call composes a page not seen before, the second the same page unchanged. Both
    // must give the same, whether the measurements are made or found again.
    expectDrawnAsItsGeometry(page, "first composition");
    expectDrawnAsItsGeometry(page, "composed again");

    struct Edit {
        const char* what;
        std::function<void(Layer&)> body;
    };
    // The edits add up, each starting from what the one before left. By the time the layers are
    // moved back, their frames have the first positions again but other sizes, angles and
    // outlines, so measurements found by position alone would be wrong.
    const Edit edits[] = {
        {"moved", [](Layer& l) { l.frame.translate(7, 3); }},
        {"resized", [](Layer& l) {
             l.frame.setSize({50, 10});
             // The rounded layer skips this and keeps its 30 by 20 path in a 50 by 10 frame, so a
             // path that no longer matches its frame is composed as well.
             if (l.kind == LayerKind::path && l.cornerRadius == 0)
                 l.path = PathData::rect(QRectF(0, 0, 50, 10));
         }},
        {"rotated", [](Layer& l) { l.rotation = 30; }},
        {"outline changed", [](Layer& l) { l.path = PathData::ellipse(QRectF(0, 0, 10, 10)); }},
        {"corner radius changed", [](Layer& l) { l.cornerRadius = 2; }},
        {"moved back", [](Layer& l) { l.frame.translate(-7, -3); }},
    };
    QStringList ids;
    for (const Layer& l : page.layers())
        ids << l.id;
    for (const Edit& e : edits) {
        // Each layer is changed in an update of its own, and the page is composed once they have
        // all been made.
        for (const QString& id : ids)
            page.updateLayer(id, e.body);
        expectDrawnAsItsGeometry(page, e.what);
    }
}

// A large page's composition leaves what its next composition follows, which holds the list it
// was made of: once nothing else holds that composition (its window closed), forgetting unheld
// pages lets it go at once; the trail of a composition still held stays.
TEST(Compose, ForgettingUnheldPagesKeepsOnlyWhatHeldCompositionsLeft)
{
    std::vector<Layer> made;
    for (int i = 0; i < 2000; ++i)
        made.push_back(rectLayer(QStringLiteral("F%1").arg(i), QRectF((i * 37) % 900, (i * 53) % 700, 12, 9)));
    // The test holds this list through both turns, so what differs between them is whether the
    // composition made from it is still held, not the list itself.
    const LayerList layers(made);
    const ComposeMeasures::Map place = *ComposeMeasures::mapOf(QTransform());
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "still held" : "let go");
        // The optional lets the composition be dropped before the end of the turn. That has to
        // happen before forgetUnheldPages, which would otherwise still find it held.
        std::optional<std::vector<Drawable>> shown = Compose::flatten(layers);
        if (!held)
            shown.reset();
        Compose::forgetUnheldPages();
        ComposeMeasures next(std::make_shared<int>(0));
        // Following the first layer finds something just when the earlier composition left its
        // trail, so a null result here is the sign that it was let go.
        EXPECT_EQ(next.follow(&layers[0], place) != nullptr, held);
    }
}

// Composing a large page again follows what the last composition of it made; every edit that
// page can see (layers added, removed, reordered, changed, a mask added below them, another page
// composed between) must still give the items the layers' geometry and style give.
TEST(Compose, ComposingALargePageAgainFollowsEveryChangeOfTheList)
{
    // The number alone decides a layer's kind, place and style, so a list can be made with a known
    // mix. A std::function is used because the body calls itself for a group's children, which a
    // plain lambda can't do by its own name.
    std::function<Layer(int)> layerNumber = [&layerNumber](int i) {
        if (i % 50 == 49) {
            // A group's number ends at 49 in its fifty, and its children's numbers then leave 0,
            // 1, 3 and 4 when divided by 50. None of them is a group, so the recursion stops after
            // one level.
            Layer g = groupOf(QStringLiteral("G%1").arg(i), QRectF((i * 37) % 1800, (i * 53) % 1000, 100, 100),
                              {layerNumber(i + 100'001), layerNumber(i + 100'002), layerNumber(i + 100'004), layerNumber(i + 100'005)});
            if (i % 100 == 49)
                g.opacity = 0.5; // composited as one picture
            return g;
        }
        const QRectF frame((i * 37) % 1800, (i * 53) % 1000, 20 + i % 30, 15 + i % 25);
        Layer l = rectLayer(QStringLiteral("L%1").arg(i), frame);
        if (i % 11 == 3)
            l.opacity = 0.25 + (i % 4) * 0.125;
        if (i % 13 == 0) // every border drawn, or one of two left out
            l.borders = {Border{Color::black(), 2, BorderPosition::outside, {}, LineCap::butt, LineJoin::round},
                         Border{Color::black(), 1, BorderPosition::center, {}, LineCap::butt, LineJoin::round, i % 26 == 0}};
        switch (i % 6) {
        case 1: l.cornerRadius = 4; break;
        case 2: l.path = PathData::ellipse(QRectF(QPointF(0, 0), frame.size())); break;
        case 3: l.rotation = 30; break;
        // The text layer is returned in place of l, so an opacity or borders set above don't reach
        // it. The labels repeat after seven, which puts the same text in many layers at different
        // places.
        case 4: {
            Layer t(LayerKind::text);
            t.name = l.name;
            t.frame = QRectF(frame.topLeft(), QSizeF(120, 20));
            t.text.edit().text = QStringLiteral("Label %1").arg(i % 7);
            t.text.edit().size = 12;
            return t;
        }
        case 5:
            l.path = PathData();
            for (int k = 0; k < 80; ++k) {
                const QPointF p(frame.width() / 2 + std::cos(k * M_PI / 40) * frame.width() / (k % 2 ? 2 : 3),
                                frame.height() / 2 + std::sin(k * M_PI / 40) * frame.height() / (k % 2 ? 2 : 3));
                k == 0 ? l.path.moveTo(p) : l.path.lineTo(p);
            }
            l.path.close();
            break;
        }
        return l;
    };
    std::vector<Layer> made;
    // Of the 1500 layers 30 are groups with four children each, so composing them gives 1590
    // items.
    for (int i = 0; i < 1500; ++i)
        made.push_back(layerNumber(i));
    const LayerList first(made);

    // What each layer draws, from its geometry and style, in drawing order.
    struct Expected {
        const Layer* layer;
        QTransform full;
        QRectF box;
        std::optional<QRectF> clip; // the box of what clips it
        const Layer* composited;    // the group it is composited in as one picture
    };
    // A second, plain way through the tree to compare flatten with. The clip is passed by value,
    // so a mask inside a group clips its later siblings there and has no effect on layers after
    // the group.
    std::function<void(const LayerList&, const QTransform&, std::optional<QRectF>, const Layer*, std::vector<Expected>&)> expectedItems =
        [&](const LayerList& list, const QTransform& parent, std::optional<QRectF> clip, const Layer* composited,
            std::vector<Expected>& out) {
            for (const Layer& l : list) {
                // Qt applies the left factor first, so a point goes from the layer into its parent
                // and then on to the page. Swapped factors would turn the layer about the wrong
                // place inside a rotated group.
                const QTransform full = layerTransform(l) * parent;
                // Borders reach out by their whole width outside, half of it centred; a
                // rotation by 45° stretches the reach by the diagonal's factor at most.
                double reach = 0;
                // The widest reach counts, not the sum: an outside border of 2 and a centred one
                // of 1 reach 2 and 0.5, so the box grows by 2.
                for (const Border& b : l.borders)
                    if (b.enabled)
                        reach = std::max(reach, b.position == BorderPosition::outside ? b.thickness : b.thickness / 2);
                // The two lengths tell how far the transform stretches each axis. A plain rotation
                // or move leaves both at 1, and a reach of 2 stays 2.
                reach *= std::max(std::hypot(full.m11(), full.m12()), std::hypot(full.m21(), full.m22()));
                QRectF box;
                if (l.kind == LayerKind::group) {
                    // A group with full opacity hands on the group it is itself in, so its
                    // children still count as part of an outer translucent one. The group adds no
                    // entry for itself.
                    expectedItems(l.children, full, clip, l.opacity < 1 ? &l : composited, out);
                    continue;
                } else if (l.kind == LayerKind::text) {
                    const QSizeF frame = frameSize(l);
                    const QRectF glyphs = TextLayout::of(l.text, frame)->bounds;
                    QRectF local(QPointF(0, 0), frame);
                    if (!glyphs.isNull())
                        local = local.united(glyphs);
                    // Glyphs can reach past the text's frame, so the box holds both; the frame
                    // alone would be too small for a label that overflows it.
                    box = full.mapRect(local);
                } else {
                    box = full.map(resolvedPath(l)->toQPainterPath()).boundingRect().adjusted(-reach, -reach, reach, reach);
                }
                // The entry is added before the clip is changed, so a mask is clipped by earlier
                // masks but not by itself. A second mask narrows the area to what both cover.
                out.push_back({&l, full, box, clip, composited});
                if (l.isMask) {
                    const QRectF area = full.map(resolvedPath(l)->toQPainterPath()).boundingRect();
                    clip = clip ? clip->intersected(area) : area;
                }
            }
        };
    auto expectBoxesOfTheGeometry = [&](const LayerList& list, const char* what) {
        const auto items = Compose::flatten(list);
        std::vector<Expected> expected;
        expectedItems(list, QTransform(), std::nullopt, nullptr, expected);
        ASSERT_EQ(items.size(), expected.size()) << what;
        // Keyed by the scope's address, because items composited together are expected to share
        // one scope object. Each scope's bounds are then compared with the union of its items,
        // which can be known only after the whole list was read.
        std::map<const GroupScope*, QRectF> scopeBounds; // what the items of each scope draw
        for (size_t i = 0; i < items.size(); ++i) {
            const Drawable& d = items[i];
            const Expected& e = expected[i];
            const Layer* l = e.layer;
            // Comparing addresses shows that the drawable points into this very list. An equal
            // layer of an earlier version would have passed a comparison of values.
            ASSERT_EQ(&*d.layer, l) << what << ": the drawable holds the list's own layer";
            if (l->kind != LayerKind::text) {
                ASSERT_TRUE(d.localPath) << what;
                EXPECT_EQ(*d.localPath, *resolvedPath(*l)) << what << ": " << qPrintable(l->name);
            }
            EXPECT_EQ(d.role, l->kind == LayerKind::text ? Drawable::Role::text : Drawable::Role::shape) << what;
            EXPECT_EQ(d.text, l->kind == LayerKind::text) << what;
            EXPECT_EQ(d.transform, e.full) << what << ": " << qPrintable(l->name);
            EXPECT_EQ(d.opacity(), l->opacity) << what << ": " << qPrintable(l->name);
            std::vector<Border> drawn;
            std::copy_if(l->borders.begin(), l->borders.end(), std::back_inserter(drawn), [](const Border& b) { return b.enabled; });
            EXPECT_EQ(d.borders(), drawn) << what << ": " << qPrintable(l->name);
            ASSERT_EQ(d.clip().has_value(), e.clip.has_value()) << what << ": " << qPrintable(l->name);
            if (e.clip) {
                EXPECT_EQ(d.clip()->boundingRect(), *e.clip) << what << ": " << qPrintable(l->name);
            }
            ASSERT_EQ(bool(d.scope()), bool(e.composited)) << what << ": " << qPrintable(l->name);
            if (e.composited) {
                EXPECT_EQ(d.scope()->layerID, e.composited->id) << what;
                EXPECT_EQ(d.scope()->opacity, e.composited->opacity) << what;
                scopeBounds[d.scope().get()] |= d.bounds;
            }
            // A drawable's bounds are what can be seen of it, so the geometry's box is cut to the
            // clip's box before the edges are compared.
            const QRectF box = e.clip ? e.box.intersected(*e.clip) : e.box;
            for (double edge : {d.bounds.left() - box.left(), d.bounds.top() - box.top(), d.bounds.right() - box.right(),
                                d.bounds.bottom() - box.bottom()})
                ASSERT_NEAR(edge, 0, 1e-9) << what << ": " << qPrintable(l->name);
        }
        for (const auto& [scope, bounds] : scopeBounds)
            EXPECT_EQ(scope->bounds, bounds) << what << ": " << qPrintable(scope->layerID);
    };

    struct Change {
        const char* what;
        std::function<void(LayerList&)> body;
    };
    // New layers take numbers from 5000, beyond those of the first list. The six that are used,
    // 5000 to 5005, include no group.
    int fresh = 5000;
    // The changes add up on one list, so their order matters: additions and removals take it from
    // 1500 to 1461 layers before the moves start, which the fixed positions such as 900 rely on.
    const Change changes[] = {
        {"composed again", [](LayerList&) {}},
        {"a layer added in front of all", [&](LayerList& list) { list.insert(0, layerNumber(fresh++)); }},
        {"layers added in the middle", [&](LayerList& list) {
             for (int k = 0; k < 5; ++k)
                 list.insert(700, layerNumber(fresh++));
         }},
        {"the first layer removed", [](LayerList& list) { list.erase(0); }},
        {"one layer removed in the middle", [](LayerList& list) { list.erase(400); }},
        {"a run of layers removed", [](LayerList& list) {
             for (int k = 0; k < 40; ++k)
                 list.erase(900);
         }},
        {"the last layers removed", [](LayerList& list) {
             for (int k = 0; k < 3; ++k)
                 list.erase(list.size() - 1);
         }},
        {"every tenth layer moved", [](LayerList& list) {
             for (int k = 0; k < list.size(); k += 10) {
                 // A layer is copied out, changed and set back, so the changed ones are replaced
                 // in the list while the others stay the same objects. Mixing the two is what a
                 // later composition has to tell apart.
                 Layer l = list[k];
                 l.frame.translate(3, 4);
                 list.set(k, l);
             }
         }},
        {"every seventh layer moved down", [](LayerList& list) {
             for (int k = 0; k < list.size(); k += 7) {
                 Layer l = list[k];
                 l.frame.translate(0, 5);
                 list.set(k, l);
             }
         }},
        {"every group moved down", [](LayerList& list) {
             for (int k = 0; k < list.size(); ++k)
                 if (list[k].kind == LayerKind::group) {
                     Layer l = list[k];
                     l.frame.translate(0, 5);
                     list.set(k, l);
                 }
         }},
        {"every layer moved", [](LayerList& list) {
             for (int k = 0; k < list.size(); ++k) {
                 Layer l = list[k];
                 l.frame.translate(1, 0);
                 list.set(k, l);
             }
         }},
        {"every group's opacity changed", [](LayerList& list) {
             for (int k = 0; k < list.size(); ++k)
                 if (list[k].kind == LayerKind::group) {
                     Layer g = list[k];
                     // Groups below full opacity go to 1 and the others to 0.75, so some lose the
                     // scope they were composited in and others gain one, with no change to any
                     // position.
                     g.opacity = g.opacity < 1 ? 1 : 0.75;
                     list.set(k, g);
                 }
         }},
        {"a layer inside every group moved", [](LayerList& list) {
             for (int k = 0; k < list.size(); ++k)
                 if (list[k].kind == LayerKind::group) {
                     Layer g = list[k];
                     Layer kid = g.children[1];
                     // The change is one level down: the group's own frame stays the same, so a
                     // composition that looked just at the frames of the top layers would miss the
                     // moved child.
                     kid.frame.translate(2, 0);
                     g.children.set(1, kid);
                     list.set(k, g);
                 }
         }},
        {"a block moved to the front", [](LayerList& list) {
             std::vector<int> order;
             // Positions 600 to 649 are listed first and the rest after them in their old order,
             // so each layer is picked exactly once and none is lost or doubled.
             for (int k = 600; k < 650; ++k)
                 order.push_back(k);
             for (int k = 0; k < list.size(); ++k)
                 if (k < 600 || k >= 650)
                     order.push_back(k);
             list = list.picked(order);
         }},
        {"the order reversed", [](LayerList& list) {
             std::vector<int> order;
             for (int k = list.size() - 1; k >= 0; --k)
                 order.push_back(k);
             list = list.picked(order);
         }},
        {"borders left out and opacity changed", [](LayerList& list) {
             for (int k = 0; k < list.size(); k += 9) {
                 Layer l = list[k];
                 // Switching each flag draws borders that were left out and leaves out those that
                 // were drawn. It changes both the list of borders and the box, as the reach
                 // depends on the enabled ones.
                 for (Border& b : l.borders)
                     b.enabled = !b.enabled;
                 l.opacity = 0.5;
                 list.set(k, l);
             }
         }},
        {"a mask added below all", [](LayerList& list) {
             // Inserted first, the mask lies at the very back and clips whatever follows, so one
             // added layer changes the bounds of items that were not edited themselves.
             Layer mask = rectLayer("mask", QRectF(100, 50, 900, 500));
             mask.isMask = true;
             list.insert(0, mask);
         }},
        {"every layer rotated", [](LayerList& list) {
             for (int k = 0; k < list.size(); ++k) {
                 Layer l = list[k];
                 l.rotation = 45;
                 list.set(k, l);
             }
         }},
    };
    // Changes go to this copy, so first keeps the original layers and can be composed between two
    // states of the edited list.
    LayerList list = first;
    for (const Change& c : changes) {
        c.body(list);
        // The room of a later composition, made on another thread meanwhile as a canvas makes
        // it once a large page is shown, changes nothing of what is composed.
        const size_t room = Compose::roomFor(list);
        std::vector<Drawable> made;
        // The thread writes to made by reference, so made mustn't be read before the join. A
        // failed ASSERT during the composition leaves just the lambda, so the join is still
        // reached; destroying a running thread object would end the program.
        std::thread making([&] { made = Compose::prepareRoom(room, 100); });
        expectBoxesOfTheGeometry(list, c.what);
        making.join();
        // Room means capacity without any items: the vector must be able to take the composition
        // without growing, and hold nothing that could be taken for a drawable.
        EXPECT_TRUE(made.empty() && made.capacity() >= room) << c.what;
        // Another large page composed between two compositions of this one, and the first
        // state of this one again.
        expectBoxesOfTheGeometry(first, "the first list");
        expectBoxesOfTheGeometry(list, c.what);
    }
}

TEST(Compose, TextBoundsAreThoseOfTheLayout)
{
    struct Case {
        const char* text;
        double size;
        QSizeF frame;
    };
    // The same text appears at two sizes in the same frame, so bounds kept by text and frame alone
    // would be wrong for one of them. The empty text covers a layout without glyphs.
    const Case cases[] = {{"Hi", 12, {50, 20}}, {"A longer line that wraps", 18, {60, 100}}, {"", 12, {10, 10}}, {"Hi", 30, {50, 20}}};
    for (const Case& c : cases) {
        TextRun run;
        run.text = c.text;
        run.size = c.size;
        // The second round asks for the same run again, so an answer that was kept is compared
        // with the layout as well as one just measured.
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(TextLayout::boundsOf(run, c.frame), TextLayout::of(run, c.frame)->bounds) << c.text;
    }
}

// Layers composed for a gesture in pieces (on several threads, each into a room of its own) give,
// put one after the other, the items of the whole list composed at once, in the same order:
// layers inside rotated groups and artboards, clipped by masks, masks themselves (composed
// alone), groups composited as one picture, hidden layers.
TEST(Compose, LayersComposedInPiecesGiveTheItemsOfTheWholeInOrder)
{
    std::vector<Layer> inside, top;
    QSet<QString> ids;
    // The remainders overlap on purpose of coverage: layers 10 and 17 are masks that are also
    // selected, 3 is a mask that isn't, and the hidden layers 4, 13 and 22 are all selected.
    for (int i = 0; i < 24; ++i) {
        Layer l = rectLayer(QStringLiteral("in%1").arg(i), QRectF(i * 3, i * 2, 10 + i, 8));
        if (i % 4 == 1)
            l.path = PathData::ellipse(QRectF(0, 0, 10 + i, 8));
        if (i % 5 == 2)
            l.borders = {Border{Color::black(), 2, BorderPosition::outside, {}}};
        if (i % 7 == 3)
            l.isMask = true;
        if (i % 9 == 4)
            l.visible = false;
        inside.push_back(l);
        if (i % 3 != 0)
            ids.insert(l.id);
    }
    // The 24 layers are split eight to a group: 0 to 7 are turned, 8 to 15 are clipped by the
    // artboard, and 16 to 23 are composited as one picture. Each part has one of the masks.
    Layer rotated = groupOf("rotated", QRectF(10, 10, 100, 80), std::vector<Layer>(inside.begin(), inside.begin() + 8));
    rotated.rotation = 20;
    Layer board = groupOf("board", QRectF(200, 0, 60, 50), std::vector<Layer>(inside.begin() + 8, inside.begin() + 16));
    board.isArtboard = true;
    Layer faded = groupOf("faded", QRectF(0, 200, 80, 80), std::vector<Layer>(inside.begin() + 16, inside.end()));
    faded.opacity = 0.5;
    // The faded group is selected along with some of its own children, so the selection holds a
    // container and its contents at the same time.
    ids.insert(faded.id);
    Layer mask = rectLayer("mask", QRectF(0, 0, 150, 150));
    mask.path = PathData::ellipse(QRectF(0, 0, 150, 150));
    mask.isMask = true;
    top = {rotated, board, mask, faded};
    for (int i = 0; i < 12; ++i) {
        Layer l = rectLayer(QStringLiteral("top%1").arg(i), QRectF(i * 11, 100 + i, 9, 9));
        l.rotation = i * 7;
        top.push_back(l);
        if (i % 2 == 0)
            ids.insert(l.id);
    }
    const LayerList page(top);
    // Qt applies the last call first: a point is scaled, then moved, then turned. The uneven scale
    // changes angles as well as sizes, so leaving out a step or changing the order would show.
    const QTransform live = QTransform().rotate(17).translate(4, -3).scale(1.25, 0.8);

    // A placement holds a layer with what it has from its surroundings, so that it can be composed
    // without walking the page again. The list built from them below keeps their order, as
    // flattenEach takes both and pairs them by index.
    const std::vector<Compose::Placement> placements = Compose::placements(page, ids);
    std::vector<Layer> placed;
    for (const Compose::Placement& p : placements)
        placed.push_back(p.layer);
    const LayerList placedList(placed);
    // The twelve single layers start after rotated, board, mask and faded. In a list of their own
    // they have no parent transform and no clip, which is why their placements below use an
    // identity transform and no clip.
    std::vector<Layer> tops(top.begin() + 4, top.end());
    const LayerList topList(tops);
    const struct {
        const char* what;
        std::function<void(std::vector<Drawable>&, std::vector<size_t>&, size_t, size_t)> compose;
        size_t count;
        std::function<Compose::Placement(size_t)> placement; // each layer composed on its own
    } cases[] = {
        {"placed anywhere",
         [&](std::vector<Drawable>& out, std::vector<size_t>& ends, size_t first, size_t last) {
             Compose::flattenEach(out, ends, placedList, placements, live, first, last);
         },
         placements.size(), [&](size_t k) { return placements[k]; }},
        {"at the top level",
         [&](std::vector<Drawable>& out, std::vector<size_t>& ends, size_t first, size_t last) {
             Compose::flattenEach(out, ends, topList, live, first, last);
         },
         tops.size(), [&](size_t k) { return Compose::Placement{tops[k], QTransform(), std::nullopt, false}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.count, 6u);
        std::vector<Drawable> whole;
        std::vector<size_t> wholeEnds;
        // An upper limit beyond the number of layers stands for the whole list. wholeEnds has one
        // entry a layer: the number of items there are once that layer has been added.
        c.compose(whole, wholeEnds, 0, SIZE_MAX);
        ASSERT_EQ(wholeEnds.size(), c.count);
        ASSERT_FALSE(whole.empty());
        std::vector<Drawable> alone;
        for (size_t k = 0; k < c.count; ++k) {
            std::vector<Drawable> items = Compose::flatten(c.placement(k), live);
            // Composing layer k alone must bring the running total to its recorded end. A layer
            // that gives no items repeats the end before it.
            EXPECT_EQ(alone.size() + items.size(), wholeEnds[k]);
            std::move(items.begin(), items.end(), std::back_inserter(alone));
        }
        EXPECT_EQ(describedDrawables(whole), describedDrawables(alone));
        // Twelve layers in pieces of 5 are split 5, 5 and 2, so uneven last pieces are covered, as
        // are single layers and one piece holding everything.
        for (const size_t piece : {size_t(1), size_t(3), size_t(5), c.count}) {
            SCOPED_TRACE(piece);
            std::vector<Drawable> joined;
            std::vector<size_t> ends;
            for (size_t first = 0; first < c.count; first += piece) {
                std::vector<Drawable> items;
                std::vector<size_t> pieceEnds;
                c.compose(items, pieceEnds, first, first + piece);
                ASSERT_EQ(pieceEnds.size(), std::min(piece, c.count - first));
                // Each piece counts its ends from zero in its own vector, so the items already
                // joined are added: with 7 joined, ends 1 and 3 become 8 and 10. This has to come
                // before the piece's items are appended, which changes that number.
                for (const size_t end : pieceEnds)
                    ends.push_back(joined.size() + end);
                std::move(items.begin(), items.end(), std::back_inserter(joined));
            }
            EXPECT_EQ(ends, wholeEnds);
            EXPECT_EQ(describedDrawables(joined), describedDrawables(whole));
        }
    }
}
