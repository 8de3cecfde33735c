/*
 * Checks shape operations by the geometry they leave behind: combining and flattening, outlining
 * borders and text, simplifying, perspective and star settings. A test builds layers with the
 * fixtures, runs an operation that edits the page or layer in place, and reads back the stored
 * layer or the path the renderer would draw; a few work on bare paths instead. Bounds are compared
 * within a tolerance, and cubic elements are counted as well, because bounds alone cannot tell a
 * curve from a chain of short lines.
 */
#include "OpsFixtures.h"

#include "core/ops/AutoShape.h"
#include "core/geom/StrokeOutline.h"
#include "core/ops/Shapes.h"
#include "core/render/Compose.h"
#include "core/text/TextLayout.h"

#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

// The outline the renderer draws for a layer, in page coordinates, curves kept.
PathData drawnOutline(const Page& page, const QString& id)
{
    // The first drawable of the layer that has a path wins. With none, the empty path returned has
    // no cubics and no size, so the checks on it fail.
    for (const Drawable& d : Compose::flatten(page))
        if (d.layer->id == id && d.localPath)
            return d.localPath->transformed(d.transform);
    return {};
}

} // namespace

TEST(Combine, BooleanResultKeepsCubicsAndStaysLive)
{
    struct Case {
        BooleanOp op;
        QString name;
        QRectF bounds; // of the combined outline, page coordinates
    };
    // Both circles have radius 50, with centres at x = 50 and x = 100, so they cross at x = 75,
    // where y = 50 ± sqrt(50² - 25²) = 50 ± 25·sqrt(3). That makes the lens about 86.6 high and
    // gives E1 without E2 its right edge at 75.
    const Case cases[] = {
        {BooleanOp::unite, "Union", {0, 0, 150, 100}},
        {BooleanOp::intersect, "Intersect", {50, 50 - 25 * std::sqrt(3.0), 50, 50 * std::sqrt(3.0)}}, // the lens
        {BooleanOp::subtract, "Subtract", {0, 0, 75, 100}}, // the crescent ends where the circles cross
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Page page = pageOf({ellipseLayer("E1", {0, 0, 100, 100}), ellipseLayer("E2", {50, 0, 100, 100})});
        // The ids are passed top layer first to show that page order, not argument order, picks
        // the base. With E2 as the base, the subtraction would span x from 75 to 150.
        const auto id = combine(page, {"E2", "E1"}, c.op);
        ASSERT_TRUE(id);
        const Layer& shape = *page.layer(*id);
        EXPECT_EQ(shape.kind, LayerKind::shapeGroup);
        EXPECT_EQ(shape.name, c.name);
        EXPECT_EQ(shape.children.front().id, QString("E1")); // the bottom layer is the base
        const PathData outline = drawnOutline(page, shape.id);
        EXPECT_GT(cubicCount(outline), 0);
        EXPECT_TRUE(near(outline.bounds(), c.bounds, 0.05)); // cubic circles are off by a hair
    }

    // Editing a member changes the drawn result: nothing is baked in.
    Page page = pageOf({ellipseLayer("E1", {0, 0, 100, 100}), ellipseLayer("E2", {50, 0, 100, 100})});
    const QString id = *combine(page, {"E1", "E2"}, BooleanOp::unite);
    // E2 moves from x = 50 to x = 150 and now ends at 250. The circles no longer touch, but the
    // union still spans 0 to 250.
    page.updateLayer("E2", [](Layer& l) { l.frame.translate(100, 0); });
    EXPECT_NEAR(drawnOutline(page, id).bounds().width(), 250, 1e-3);

    // Flattening keeps the id, so the same id now finds a plain path with the bounds last drawn.
    ASSERT_TRUE(flattenShape(page, id));
    const Layer& flat = *page.layer(id);
    EXPECT_EQ(flat.kind, LayerKind::path);
    EXPECT_GT(cubicCount(flat.path), 0);
    EXPECT_TRUE(near(pageBounds(page, id), {0, 0, 250, 100}, 1e-3));
    // A plain path has nothing left to flatten, and one layer alone cannot be combined; both calls
    // refuse.
    EXPECT_FALSE(flattenShape(page, id));
    EXPECT_FALSE(combine(page, {id}, BooleanOp::unite));
}

TEST(Outlines, BorderOutlineKeepsCurvesAndCoversTheStroke)
{
    Page page = pageOf({ellipseLayer("E", {0, 0, 100, 100})});
    page.updateLayer("E", [](Layer& l) {
        // The stroke of 10 lies half on each side of the edge, so the outline grows by 5 all
        // round, to {-5, -5, 110, 110}. The fill is added so that the conversion has something to
        // leave behind as a second layer.
        l.borders = {Border{}};
        l.borders[0].thickness = 10;
        l.borders[0].color = Color{1, 0, 0, 1};
        l.fills = {Fill{}};
    });
    ASSERT_TRUE(convertToOutlines(page, "E"));
    const Layer& e = *page.layer("E");
    EXPECT_TRUE(e.borders.empty());
    EXPECT_EQ(e.fills.size(), 1u);
    // The border's colour has become the fill of the new outline.
    EXPECT_EQ(*e.fills[0].paint.color(), (Color{1, 0, 0, 1}));
    EXPECT_GT(cubicCount(e.path), 0);
    EXPECT_TRUE(near(pageBounds(page, "E"), {-5, -5, 110, 110}, 0.05));
    // The ring: the stroke's middle is covered, the centre is not.
    const QPainterPath area = drawnOutline(page, "E").toQPainterPath();
    // At x = 50 the upper part of the ring covers y from -5 to 5, so y = 1 is inside it, while y =
    // 50 falls in the hole.
    EXPECT_TRUE(area.contains(QPointF(50, 1)));
    EXPECT_FALSE(area.contains(QPointF(50, 50)));
    // The fill the layer had stays beneath as its own layer.
    EXPECT_EQ(page.layers().size(), 2);
    EXPECT_TRUE(page.layers()[0].borders.empty());

    Page plain = pageOf({rectLayer("R", {0, 0, 10, 10})});
    EXPECT_FALSE(convertToOutlines(plain, "R")); // nothing to outline
}

TEST(Outlines, TextBecomesTheGlyphsTheRendererDraws)
{
    // Wrapped lines and text on an arc: the outline covers what the text showed, at its size.
    Layer text(LayerKind::text);
    text.id = QStringLiteral("T");
    text.frame = QRectF(10, 20, 120, 200);
    text.text.edit().text = QStringLiteral("Outlines keep their size");
    text.text.edit().size = 24;
    text.text.edit().color = Color{0, 0.5, 0, 1};
    Layer arc = text;
    arc.id = QStringLiteral("A");
    arc.text.edit().arc = TextArc{80, 0, false};
    for (const Layer& l : {text, arc}) {
        SCOPED_TRACE(l.id.toStdString());
        // Layout bounds are relative to the frame, so they are shifted by its corner (10, 20)
        // before the comparison in page coordinates. Empty bounds are ruled out first, since
        // matching them would prove nothing.
        const QRectF drawn = TextLayout::of(l.text, l.frame.size())->bounds;
        ASSERT_FALSE(drawn.isEmpty());
        Page page = pageOf({l});
        ASSERT_TRUE(convertToOutlines(page, l.id));
        const Layer& outlined = *page.layer(l.id);
        EXPECT_EQ(outlined.kind, LayerKind::path);
        EXPECT_EQ(*outlined.fills.at(0).paint.color(), l.text->color);
        EXPECT_TRUE(near(pageBounds(page, l.id), drawn.translated(l.frame.topLeft()), 0.5));
    }
}

TEST(Outlines, StrokeOfOpenPathHasCaps)
{
    PathData line;
    line.moveTo({0, 0});
    line.lineTo({100, 0});
    // Half the width of 10 lies on each side of the line, giving y from -5 to 5. A butt cap stops
    // at the ends, x from 0 to 100; square and round caps each add 5 beyond both ends, x from -5
    // to 105. A NaN width yields an empty path.
    EXPECT_TRUE(near(strokeOutline(line, 10, LineJoin::miter, LineCap::butt).bounds(), {0, -5, 100, 10}, 1e-6));
    EXPECT_TRUE(near(strokeOutline(line, 10, LineJoin::miter, LineCap::square).bounds(), {-5, -5, 110, 10}, 1e-6));
    const PathData round = strokeOutline(line, 10, LineJoin::round, LineCap::round);
    EXPECT_TRUE(near(round.bounds(), {-5, -5, 110, 10}, 1e-6));
    EXPECT_GT(cubicCount(round), 0);
    EXPECT_TRUE(strokeOutline(line, std::nan(""), LineJoin::miter, LineCap::butt).isEmpty());
}

TEST(Simplify, FewerAnchorsCurvesKept)
{
    // A circle drawn as 200 short lines refits into a handful of cubics.
    PathData dense;
    for (int i = 0; i < 200; ++i) {
        // Steps of 1.8 degrees for i = 0 to 199 give 200 distinct anchors. The start point is not
        // repeated, because close() supplies the last side.
        const double a = 2 * M_PI * i / 200;
        const QPointF p(50 + 50 * std::cos(a), 50 + 50 * std::sin(a));
        i == 0 ? dense.moveTo(p) : dense.lineTo(p);
    }
    dense.close();
    const PathData simple = simplifyPath(dense, 0.5);
    EXPECT_LT(simple.elements().size(), 30u);
    EXPECT_GT(cubicCount(simple), 0);
    EXPECT_TRUE(near(simple.bounds(), dense.bounds(), 1.0));

    // Sharp corners stay corners.
    const PathData square = PathData::rect({0, 0, 100, 100});
    EXPECT_TRUE(near(simplifyPath(square, 1).bounds(), square.bounds()));
    EXPECT_EQ(cubicCount(simplifyPath(square, 1)), 0);

    Layer l = rectLayer("L", {10, 10, 100, 100});
    l.path = dense;
    // One mode for each of the 200 anchors. Refitting changes the anchor count, so the list has to
    // be rebuilt with it, or modes would belong to the wrong points.
    l.curveModes.assign(200, CurveMode::straight);
    ASSERT_TRUE(simplifyLayer(l, simplifyTolerance(0.5, l.path.bounds())));
    EXPECT_EQ(int(l.curveModes.size()), *l.pointCount());
    // The tolerance falls as the first argument rises: 0.8 gives a smaller one than 0.25 for the
    // same bounds.
    EXPECT_LT(simplifyTolerance(0.8, {0, 0, 100, 100}), simplifyTolerance(0.25, {0, 0, 100, 100}));
}

TEST(Perspective, MapsOutlineAndRefitsFrame)
{
    Layer l = rectLayer("R", {0, 0, 100, 100});
    // Corners are fractions of the frame, clockwise from the top left, so (0, 0.2) becomes (0, 20)
    // and (0, 0.8) becomes (0, 80). The right side keeps its full height, so the frame stays as it
    // was.
    ASSERT_TRUE(applyPerspective(l, {QPointF(0, 0.2), QPointF(1, 0), QPointF(1, 1), QPointF(0, 0.8)}));
    EXPECT_EQ(l.frame, QRectF(0, 0, 100, 100));
    EXPECT_EQ(l.path.elements()[0].p[0], QPointF(0, 20));
    EXPECT_EQ(l.path.elements()[3].p[0], QPointF(0, 80));
    Layer shrunk = rectLayer("S", {0, 0, 100, 100});
    // Both left corners move halfway in, so the outline covers x from 50 to 100 and the frame
    // shrinks to fit it.
    ASSERT_TRUE(applyPerspective(shrunk, {QPointF(0.5, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0.5, 1)}));
    EXPECT_EQ(shrunk.frame, QRectF(50, 0, 50, 100));
    Layer bad = rectLayer("B", {0, 0, 100, 100});
    // Corners that coincide or hold NaN are refused, and the path must be left untouched.
    EXPECT_FALSE(applyPerspective(bad, {QPointF(0, 0), QPointF(0, 0), QPointF(0, 0), QPointF(std::nan(""), 0)}));
    EXPECT_EQ(bad.path, PathData::rect({0, 0, 100, 100}));
}

TEST(AutoShapes, SettingsClampAndCountChangeResetsPerPointLists)
{
    struct Case {
        std::optional<int> sides;
        std::optional<double> ratio;
        int storedSides;
        double storedRatio;
    };
    // Sides are held between 3 and 200 and the ratio between 0.01 and 1. A setting left out stays
    // as it was, here 5 sides and 0.5, and a NaN ratio also leaves 0.5.
    const Case cases[] = {
        {100, std::nullopt, 100, 0.5}, {500, std::nullopt, 200, 0.5}, {2, std::nullopt, 3, 0.5},
        {std::nullopt, 0.0, 5, 0.01}, {std::nullopt, 1.5, 5, 1.0}, {std::nullopt, std::nan(""), 5, 0.5},
    };
    for (const Case& c : cases) {
        Layer star = rectLayer("S", {0, 0, 100, 100});
        star.autoShape = AutoShapeKind::star;
        // This first call replaces the rectangle with the default star. Five sides give ten
        // anchors, an outer and an inner one per side, which is why ten radii are assigned next.
        applyAutoShape(star, std::nullopt, std::nullopt);
        star.pointRadii.assign(10, 4);
        ASSERT_TRUE(applyAutoShape(star, c.sides, c.ratio));
        EXPECT_EQ(star.sides, c.storedSides);
        EXPECT_DOUBLE_EQ(star.innerRatio, c.storedRatio);
        EXPECT_EQ(*star.pointCount(), 2 * c.storedSides);
        if (c.storedSides != 5) {
            // Radii belong to single anchors, so a new count, such as 200 for 100 sides, drops
            // them, and the modes are refilled to the new length.
            EXPECT_TRUE(star.pointRadii.empty());
            EXPECT_EQ(int(star.curveModes.size()), 2 * c.storedSides);
        } else {
            EXPECT_EQ(star.pointRadii.size(), 10u); // same anchors: kept
        }
    }
    Layer plain = rectLayer("R", {0, 0, 10, 10});
    // A layer without an automatic shape has no settings to change, so the call refuses.
    EXPECT_FALSE(applyAutoShape(plain, 6, std::nullopt));
    const AutoShape diamond{AutoShapeKind::polygon, 4, 0.5};
    EXPECT_TRUE(near(diamond.path({0, 0, 100, 100}).bounds(), {0, 0, 100, 100}, 1e-9));
}
