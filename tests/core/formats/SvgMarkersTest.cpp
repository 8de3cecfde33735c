/*
 * Feeds small SVG snippets to the reader and checks the layer tree that comes back for markers,
 * paint order and context paint. Most tests unwrap the result with contentOf, then either look at
 * the groups directly or flatten them with pathsOf, which keeps drawing order and gives outlines
 * in absolute coordinates. Colours tell the parts apart, so each snippet gives its marker and its
 * shape different paints where that matters. The parameterised suites build their markup from a
 * table row, so a new case is usually just a new row.
 */
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ql;
using namespace ql::testing;

namespace {

// A path layer with its outline in absolute coordinates.
struct Placed {
    // A copy, so the entry outlives the tree it came from; its frame is still relative to its
    // parent.
    Layer layer;
    PathData outline;
};

// Walks depth first and appends in child order, so an index into the result follows drawing order
// and tests can rely on it. Masks are left out because they clip rather than draw. Only frame
// offsets are summed, so a rotation or scale shows up in the outline only if the path's points
// already contain it.
void collectPaths(const Layer& layer, QPointF origin, std::vector<Placed>& out)
{
    // Frames are relative to the parent: a path at (3, 2) in a group at (10, 5) ends up at (13,
    // 7).
    const QPointF at = origin + layer.frame.topLeft();
    if (layer.isContainer()) {
        for (const Layer& child : layer.children)
            collectPaths(child, at, out);
    } else if (layer.kind == LayerKind::path && !layer.isMask) {
        out.push_back({layer, layer.path.transformed(QTransform::fromTranslate(at.x(), at.y()))});
    }
}

std::vector<Placed> pathsOf(const std::vector<Layer>& layers)
{
    std::vector<Placed> out;
    for (const Layer& l : layers)
        collectPaths(l, QPointF(), out);
    return out;
}

// The first fill's colour as "#RRGGBB", or empty.
std::string fillHex(const Layer& layer)
{
    // A first fill whose paint has no single colour also gives the empty string, so a comparison
    // fails cleanly instead of dereferencing nothing.
    if (layer.fills.empty() || !layer.fills.front().paint.color())
        return {};
    return layer.fills.front().paint.color()->hex().toStdString();
}

std::string borderHex(const Layer& layer)
{
    return layer.borders.empty() ? std::string() : layer.borders.front().color.hex().toStdString();
}

// A marker whose content is a 2×1 bar from its reference point along its x axis, so that its
// first two points give the marker's position and direction.
const char* kBarMarker = R"~(<marker id="m" markerWidth="10" markerHeight="10" overflow="visible" %1>
    <rect width="2" height="1" fill="blue"/></marker>)~";

// One row of the placement table: the attributes put into the marker tag, the markup that uses the
// marker, and where the bar must then lie.
struct Placement {
    const char* name;
    const char* markerAttributes;
    const char* shape;
    QPointF at;
    // Measured with y pointing down, so 90 faces the bottom of the page.
    double degrees;
    // The bar is 2 long in marker units, so this is 2 times the marker's scale.
    double barLength;
};

class SvgMarkerPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(SvgMarkerPlacement, PutsTheMarkerAtItsVertexFacingTheRightWay)
{
    const Placement& c = GetParam();
    // The attributes are filled in before the shape is appended, so a percent sign in the shape's
    // markup is never taken for a placeholder.
    const auto result = readSvg(QString::fromUtf8(kBarMarker).arg(QString::fromUtf8(c.markerAttributes))
                                + QString::fromUtf8(c.shape));
    const auto paths = pathsOf(contentOf(result));
    std::vector<Placed> bars;
    // No shape in the table has a blue fill, so this colour singles out the marker's bar.
    for (const Placed& p : paths)
        if (fillHex(p.layer) == "#0000FF")
            bars.push_back(p);
    // Exactly one bar also proves that no marker was drawn at a vertex the case did not ask for.
    ASSERT_EQ(bars.size(), 1u);
    const auto& points = bars.front().outline.elements();
    ASSERT_GE(points.size(), 2u);
    const QPointF from = points[0].end(), to = points[1].end();
    EXPECT_NEAR(from.x(), c.at.x(), 1e-6);
    EXPECT_NEAR(from.y(), c.at.y(), 1e-6);
    EXPECT_NEAR(std::hypot(to.x() - from.x(), to.y() - from.y()), c.barLength, 1e-6);
    double degrees = std::atan2(to.y() - from.y(), to.x() - from.x()) * 180 / M_PI;
    // atan2 returns -180 to 180 while the table may say 225. For the closed path it gives -135;
    // the difference of -360 leaves a remainder of 0, so equal directions match whichever way they
    // are written.
    const double difference = std::remainder(degrees - c.degrees, 360.0);
    EXPECT_NEAR(difference, 0, 1e-6) << "angle " << degrees;
}

// How the less obvious numbers arise: the corner turns from 0 to 90 degrees, so its bisector is
// 45. The closed path ends by running from (50, 50) back to (10, 10), which is 225. 50 gradians
// are 45 degrees. With a stroke width of 3, refX 1 shifts the bar 3 to the left, from 10 to 7, and
// its length becomes 6. A 5 unit viewBox in a 10 unit marker doubles the bar to 4. In the CSS case
// marker-start is switched off and the line has no middle vertex, which leaves only the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgMarkerPlacement,
    ::testing::Values(
        Placement{"StartOnALine", R"~(orient="auto")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, 0, 2},
        Placement{"EndFollowsTheLastSegment", R"~(orient="auto")~",
                  R"~(<line x1="10" y1="10" x2="10" y2="50" stroke="black" marker-end="url(#m)"/>)~", {10, 50}, 90, 2},
        Placement{"MidBisectsTheCorner", R"~(orient="auto")~",
                  R"~(<polyline points="10 10 50 10 50 50" fill="none" stroke="black" marker-mid="url(#m)"/>)~",
                  {50, 10}, 45, 2},
        Placement{"StartReversed", R"~(orient="auto-start-reverse")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, 180, 2},
        Placement{"EndOfAClosedPathIsItsStart", R"~(orient="auto")~",
                  R"~(<path d="M 10 10 L 50 10 L 50 50 Z" stroke="black" marker-end="url(#m)"/>)~", {10, 10}, 225, 2},
        Placement{"Turns", R"~(orient="0.25turn")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, 90, 2},
        Placement{"Gradians", R"~(orient="50grad")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, 45, 2},
        Placement{"NegativeDegrees", R"~(orient="-30")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, -30, 2},
        Placement{"InvalidAngleIsZero", R"~(orient="sideways")~",
                  R"~(<path d="M 10 10 L 10 50" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, 0, 2},
        Placement{"ScaledByStrokeWidth", R"~(refX="1")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" stroke-width="3" marker-start="url(#m)"/>)~", {7, 10}, 0, 6},
        Placement{"UserSpaceUnitsIgnoreTheStroke", R"~(markerUnits="userSpaceOnUse")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" stroke-width="3" marker-start="url(#m)"/>)~", {10, 10}, 0, 2},
        Placement{"ViewBoxScales", R"~(viewBox="0 0 5 5")~",
                  R"~(<path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~", {10, 10}, 0, 4},
        Placement{"ShapeTransformApplies", R"~(orient="auto")~",
                  R"~(<path d="M 0 0 L 10 0" transform="translate(20 30) rotate(90)" stroke="black" marker-start="url(#m)"/>)~",
                  {20, 30}, 90, 2},
        Placement{"InheritedFromAGroupThroughCss", R"~(orient="auto")~",
                  R"~(<style>g { marker: url(#m); marker-start: none }</style><g><path d="M 10 10 L 10 15" stroke="black"/></g>)~",
                  {10, 15}, 90, 2}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// The marker is set both by attribute and by a style sheet that follows the path; the two must
// still give one marker for each vertex.
TEST(SvgMarkerInstances, MarkOnlyTheirVerticesAndClipToTheirViewport)
{
    const auto result = readSvg(R"~(<marker id="m" markerWidth="4" markerHeight="4" refX="2" refY="2">
            <rect x="-10" y="-10" width="30" height="30" fill="blue"/></marker>
        <path d="M 10 10 L 50 10 L 50 50 M 80 80 L 90 90" stroke="black" marker="url(#m)"/>
        <style>path { marker: url(#m) }</style>)~");
    const auto layers = contentOf(result);
    ASSERT_EQ(layers.size(), 1u);
    const Layer& group = layers.front();
    ASSERT_EQ(group.kind, LayerKind::group);
    // The path first, then the start, three mids (every vertex but the path's first and last,
    // the subpaths' ends and starts included) and the end.
    ASSERT_EQ(group.children.size(), 6);
    const auto children = group.children.toVector();
    EXPECT_EQ(children.front().kind, LayerKind::path);
    for (size_t i = 1; i < children.size(); ++i) {
        const Layer& marker = children[i];
        ASSERT_EQ(marker.kind, LayerKind::group);
        ASSERT_FALSE(marker.children.empty());
        // The mask has to come first, as it is what clips the siblings after it.
        EXPECT_TRUE(marker.children.toVector().front().isMask) << "marker " << i << " is clipped";
        // The viewport is 4 wide at the default stroke width of 1, although the rectangle inside
        // is 30 wide.
        EXPECT_NEAR(marker.children.toVector().front().frame.width(), 4, 1e-6);
    }
}

// The marker's own path asks for the same marker at its end. The reader must break that loop by
// dropping the inner reference, keep the rest and say so in a note.
TEST(SvgMarkerInstances, AMarkerInsideItselfIsLeftOut)
{
    const auto result = readSvg(R"~(<marker id="m" markerWidth="20" markerHeight="20" overflow="visible">
            <path d="M 0 0 L 5 0" stroke="blue" marker-end="url(#m)"/></marker>
        <path d="M 10 10 L 50 10" stroke="black" marker-start="url(#m)"/>)~");
    const auto paths = pathsOf(contentOf(result));
    EXPECT_EQ(paths.size(), 2u); // the path and one copy of the marker's path
    EXPECT_TRUE(result.notes.join(u'\n').contains(QStringLiteral("inside themselves")));
}

TEST(SvgMarkerInstances, StopAtTheLayerCap)
{
    QString points;
    // 500 points have 498 middle vertices, each wanting a marker, which is far beyond the cap set
    // below.
    for (int i = 0; i < 500; ++i)
        points += QStringLiteral("%1 %2 ").arg(i % 200).arg(i / 2);
    ImportContext context;
    context.limits.svg.maxLayers = 200;
    // A whole document is written out here because the reader is called directly, to pass in the
    // context with the lowered limit.
    const QByteArray data = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">"
                                           "<marker id=\"m\"><rect width=\"3\" height=\"3\"/></marker>"
                                           "<polyline points=\"%1\" stroke=\"black\" marker-mid=\"url(#m)\"/></svg>")
                                .arg(points)
                                .toUtf8();
    const auto outcome = SVGReader::read(data, context);
    // Reaching the cap is no failure: the import succeeds with what fits and explains itself in
    // the notes.
    ASSERT_TRUE(outcome.ok());
    // The margin of ten lets the count pass the cap by a few layers without letting it grow with
    // the number of vertices.
    EXPECT_LE(outcome->document().pages.front().layers().front().subtreeCount(), 210);
    EXPECT_TRUE(outcome->notes.join(u'\n').contains(QStringLiteral("too large")));
}

// Paint order: what the shape becomes, back to front ('f' fill only, 's' stroke only, 'b' both,
// 'm' a marker).
struct Order {
    const char* value;
    const char* layers;
};

class SvgPaintOrder : public ::testing::TestWithParam<Order> {};

// Turns the group's children into a string of letters, so one comparison checks both the split and
// the order.
TEST_P(SvgPaintOrder, SplitsFillAndStrokeOnlyWhenTheOrderNeedsIt)
{
    const auto result = readSvg(QStringLiteral(R"~(<marker id="m" markerUnits="userSpaceOnUse"><rect width="3" height="3"/></marker>
        <path d="M 20 20 L 180 20" fill="green" stroke="blue" stroke-width="5" marker-start="url(#m)" paint-order="%1"/>)~")
                                    .arg(QString::fromUtf8(GetParam().value)));
    const auto layers = contentOf(result);
    ASSERT_EQ(layers.size(), 1u);
    QString kinds;
    // The shape's own parts are not groups, so a group here can only be a marker.
    for (const Layer& l : layers.front().children) {
        if (l.kind == LayerKind::group)
            kinds += u'm';
        else if (!l.fills.empty() && !l.borders.empty())
            kinds += u'b';
        else
            kinds += l.fills.empty() ? u's' : u'f';
    }
    EXPECT_EQ(kinds.toStdString(), GetParam().layers);
}

// Words left out follow in the normal order of fill, stroke, markers: "stroke" becomes stroke,
// fill, markers, or "sfm". Fill and stroke stay one layer while they are adjacent in that order,
// as in "markers", which gives "mb". A repeated or unknown word voids the whole value, so those
// rows expect the normal "bm".
INSTANTIATE_TEST_SUITE_P(Cases, SvgPaintOrder,
                         ::testing::Values(Order{"normal", "bm"}, Order{"fill", "bm"}, Order{"stroke", "sfm"},
                                         Order{"markers", "mb"}, Order{"fill markers stroke", "fms"},
                                         Order{"stroke markers", "smf"}, Order{"stroke stroke", "bm"},
                                         Order{"stroke invalid", "bm"}, Order{"stroke markers fill qwe", "bm"}));

// The fill is drawn last and so covers the inner half of the stroke, which one layer holding both
// could not show.
TEST(SvgPaintOrder, WithoutMarkersTheStrokeCopyGoesBelow)
{
    const auto result = readSvg(R"~(<rect x="10" y="10" width="50" height="50" fill="green" stroke="blue" paint-order="stroke"/>)~");
    const auto layers = contentOf(result);
    ASSERT_EQ(layers.size(), 1u);
    const auto parts = layers.front().children.toVector();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].fills.empty());
    EXPECT_EQ(parts[0].borders.size(), 1u);
    EXPECT_EQ(fillHex(parts[1]), "#008000");
    EXPECT_TRUE(parts[1].borders.empty());
    // Splitting copies the layer, and the copy needs an id of its own.
    EXPECT_NE(parts[0].id, parts[1].id);
}

// The marker swaps the two paints on purpose, so that mixing up fill and stroke cannot pass
// unnoticed.
TEST(SvgContextPaint, TakesThePaintOfTheReferencingElement)
{
    const auto result = readSvg(R"~(
        <marker id="m" overflow="visible"><rect width="3" height="3" fill="context-stroke" stroke="context-fill"/></marker>
        <path id="marked" d="M 10 10 L 50 10" fill="green" stroke="blue" marker-start="url(#m)"/>
        <defs><rect id="r" x="100" y="100" width="10" height="10" fill="context-fill" stroke="context-stroke"/></defs>
        <use id="used" xlink:href="#r" fill="red" stroke="yellow"/>
        <rect id="alone" x="150" y="150" width="10" height="10" fill="context-fill"/>)~");
    const auto paths = pathsOf(contentOf(result));
    // In drawing order: the marked path, its marker's rectangle, the copy made by the use element,
    // and the lone rectangle. The definition itself draws nothing.
    ASSERT_EQ(paths.size(), 4u);
    // The marker's rectangle: fill from the path's stroke, stroke from its fill.
    EXPECT_EQ(fillHex(paths[1].layer), "#0000FF");
    EXPECT_EQ(borderHex(paths[1].layer), "#008000");
    // The <use> copy.
    EXPECT_EQ(fillHex(paths[2].layer), "#FF0000");
    EXPECT_EQ(borderHex(paths[2].layer), "#FFFF00");
    // Nothing to take the paint from: none.
    EXPECT_TRUE(paths[3].layer.fills.empty());
}

// The inner use is drawn twice, once by itself and once through the outer one, and its context
// paints must be resolved separately each time.
TEST(SvgContextPaint, NestedUsesResolveFromTheInside)
{
    const auto result = readSvg(R"~(
        <defs><rect id="r" width="10" height="10" fill="context-stroke" stroke="context-fill"/></defs>
        <use id="inner" xlink:href="#r" fill="context-fill" stroke="context-stroke"/>
        <use xlink:href="#inner" fill="blue" stroke="green"/>)~");
    const auto paths = pathsOf(contentOf(result));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths[0].layer.fills.empty()); // the first <use> has no context of its own
    // The outer use gives blue fill and green stroke, the inner one passes both on, and the
    // rectangle swaps them.
    EXPECT_EQ(fillHex(paths[1].layer), "#008000");
    EXPECT_EQ(borderHex(paths[1].layer), "#0000FF");
}

} // namespace
