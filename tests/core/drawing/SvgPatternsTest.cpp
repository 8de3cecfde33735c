/*
 * Checks how SVG pattern paints are imported and drawn. The tests hand SVG text to readSvg and
 * then look at the layers, at the rendered pixels, or at both. A patterned shape is expected to
 * become a group whose first child is a mask with the shape's outline, followed by the tiles.
 * drawingOf, tilesOf and cellsOf walk down that tree in turn, adding up frames because a child's
 * frame is relative to its parent. Two parameterised suites cover tile placement and patterns that
 * cannot be used; the single tests cover clipping, seams, opacity, inheritance, recursion and very
 * fine patterns.
 */
#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

// Gives the drawing's own layers whether or not the import wrapped them in an artboard. An import
// without pages gives an empty list, so callers must assert the size before they use front().
std::vector<Layer> drawingOf(const Drawing& result)
{
    if (result.document.pages.empty())
        return {};
    const LayerList& top = result.document.pages.front().layers();
    // Only a lone artboard is unwrapped. With several top layers, or a single ordinary one, the
    // top list is already the drawing.
    return top.size() == 1 && top.front().isArtboard ? top.front().children.toVector() : top.toVector();
}

// The tiles of a pattern group: every child after its mask.
std::vector<Layer> tilesOf(const Layer& group)
{
    std::vector<Layer> tiles = group.children.toVector();
    // The mask is dropped only when it comes first, so a group without one keeps all its children
    // and the tile counts stay right.
    if (!tiles.empty() && tiles.front().isMask)
        tiles.erase(tiles.begin());
    return tiles;
}

// Where the copies of a tile's last shape lie on the page, tile by tile: the shape in each tile
// group, or each outline of a layer that holds the copies of a shape of every tile.
std::vector<QRectF> cellsOf(const Layer& group)
{
    std::vector<QRectF> cells;
    for (const Layer& tile : tilesOf(group)) {
        // One group per tile: its last child stands for the tile, so patterns with several shapes
        // still give one cell each. The group must have children, as back() is called unchecked.
        if (tile.kind == LayerKind::group) {
            const Layer cell = tile.children.toVector().back();
            cells.push_back(cell.frame.translated(group.frame.topLeft() + tile.frame.topLeft()));
            continue;
        }
        // Here one layer holds a shape's copies from every tile, and each subpath is one copy.
        // Starting afresh for each such layer leaves only the last shape's copies; without that, a
        // pattern of two shapes would count every tile twice.
        cells.clear(); // the last shape's layer
        const QPainterPath all = tile.path.toQPainterPath();
        for (const QPolygonF& outline : all.toSubpathPolygons())
            cells.push_back(outline.boundingRect().translated(group.frame.topLeft() + tile.frame.topLeft()));
    }
    return cells;
}

// Searches the layer and everything nested in it, stopping at the first fill or border found. It
// tells shapes that were imported without paint from shapes that really draw.
bool anyFillOrBorder(const Layer& layer)
{
    if (!layer.fills.empty() || !layer.borders.empty())
        return true;
    for (const Layer& child : layer.children)
        if (anyFillOrBorder(child))
            return true;
    return false;
}

// Compares within a millionth of a unit, since scaling and adding up frames leaves rounding
// errors. The checks are not fatal, so all four numbers are reported when a rectangle is off.
void expectNear(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6);
}

// Spans 20 to 180 on both axes and paints with the id p, so a test that appends it must define a
// pattern with that id.
const QString kShape = QStringLiteral("<rect x=\"20\" y=\"20\" width=\"160\" height=\"160\" fill=\"url(#p)\"/>");

struct TileCase {
    const char* name;
    QString pattern;   // the pattern's attributes
    QString content;   // its children
    // A cell that merely touches the square's edge does not count. With 20-unit tiles from 0 and
    // content 10 wide, the columns start at 20, 40 and so on up to 160: 8 columns by 8 rows make
    // 64.
    size_t tiles;      // tiles whose content reaches into the 160 × 160 square at (20, 20)
    QRectF firstCell;  // the first tile's content, page coordinates
};

// Holds no state of its own; it only ties the test body to the table of cases below.
class SvgPatternTiles : public ::testing::TestWithParam<TileCase> {};

TEST_P(SvgPatternTiles, CoverTheShapeFromTheirOrigin)
{
    const TileCase& c = GetParam();
    // The two-argument form of arg fills both places in one pass, so percent signs in the inserted
    // attributes are not searched for markers again.
    const auto result = readSvg(QStringLiteral("<pattern id=\"p\" %1>%2</pattern>").arg(c.pattern, c.content) + kShape);
    const auto layers = drawingOf(result);
    ASSERT_EQ(layers.size(), 1u);
    const Layer& group = layers.front();
    ASSERT_EQ(group.kind, LayerKind::group);
    const Layer mask = group.children.toVector().front();
    EXPECT_TRUE(mask.isMask);
    EXPECT_TRUE(mask.fills.empty()); // the outline only clips
    expectNear(mask.frame.translated(group.frame.topLeft()), QRectF(20, 20, 160, 160));

    // The order of the cells matters as well as their number: the first must be the top left tile
    // that reaches into the shape.
    const auto cells = cellsOf(group);
    EXPECT_EQ(cells.size(), c.tiles);
    ASSERT_FALSE(cells.empty());
    expectNear(cells.front(), c.firstCell);
    // The last tile is either a group or a layer of merged copies, so the shape is taken from
    // whichever form came out. No case sets a fill on its content, so SVG's default black is
    // expected.
    const Layer last = tilesOf(group).back();
    const Layer shape = last.kind == LayerKind::group ? last.children.toVector().back() : last;
    EXPECT_EQ(*shape.fills.front().paint.color(), Color::black());
}

// The expected cells follow from each case's units. BoundingBox: 0.25 and 50% of 160 give 40 × 80
// tiles, so 4 × 2 = 8. BoundingBoxWithViewBox: 80 × 80 tiles showing 10 units scale by 8, so the
// 5-unit square becomes 40. Transformed: 40-unit tiles start at x = 10, so columns at 10, 50, 90,
// 130 and 170 reach in, while the row at 0 ends exactly at 20 and drops out, giving 5 × 4 = 20.
INSTANTIATE_TEST_SUITE_P(
    Units, SvgPatternTiles,
    ::testing::Values(
        TileCase{"UserSpace",
                 QStringLiteral("patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\""),
                 QStringLiteral("<rect width=\"10\" height=\"10\"/>"), 64, QRectF(20, 20, 10, 10)},
        TileCase{"UserSpaceShifted",
                 QStringLiteral("patternUnits=\"userSpaceOnUse\" x=\"5\" y=\"10\" width=\"20\" height=\"20\""),
                 QStringLiteral("<rect width=\"10\" height=\"10\"/>"), 64, QRectF(25, 30, 10, 10)},
        TileCase{"UserSpacePercent",
                 QStringLiteral("patternUnits=\"userSpaceOnUse\" width=\"20%\" height=\"40%\""),
                 QStringLiteral("<rect width=\"10\" height=\"10\"/>"), 8, QRectF(40, 80, 10, 10)},
        TileCase{"BoundingBox",
                 QStringLiteral("width=\"0.25\" height=\"50%\" patternContentUnits=\"objectBoundingBox\""),
                 QStringLiteral("<rect width=\"0.125\" height=\"0.25\"/>"), 8, QRectF(20, 20, 20, 40)},
        TileCase{"BoundingBoxWithViewBox",
                 QStringLiteral("width=\"0.5\" height=\"0.5\" viewBox=\"0 0 10 10\" patternContentUnits=\"objectBoundingBox\""),
                 QStringLiteral("<rect width=\"5\" height=\"5\"/>"), 4, QRectF(20, 20, 40, 40)},
        TileCase{"Transformed",
                 QStringLiteral("patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\" "
                                "patternTransform=\"translate(10 0) scale(2)\""),
                 QStringLiteral("<rect width=\"10\" height=\"10\"/>"), 20, QRectF(10, 40, 20, 20)}),
    [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });

TEST(SvgPatternPaint, TilesRenderInsideTheShapeOnly)
{
    const auto result = readSvg(
        QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">"
                       "<rect width=\"10\" height=\"10\" fill=\"#00f\"/>"
                       "<rect x=\"10\" y=\"10\" width=\"10\" height=\"10\" fill=\"#0f0\"/></pattern>"
                       "<circle cx=\"100\" cy=\"100\" r=\"80\" fill=\"url(#p)\"/>"));
    const auto image = Renderer({}).render(result.document.pages.front(), 200, QRectF(0, 0, 200, 200));
    ASSERT_TRUE(image) << image.error().toStdString();
    // The tile here starts at (100, 100), so this pixel lies 5 units in, on the blue square. The
    // next, 15 units in, is on the green one, and (115, 105) falls in the gap between them.
    EXPECT_EQ(image->pixelColor(105, 105).rgb(), QColor(0, 0, 255).rgb());
    EXPECT_EQ(image->pixelColor(115, 115).rgb(), QColor(0, 255, 0).rgb());
    EXPECT_EQ(image->pixelColor(115, 105).alpha(), 0);
    // This point is 5 units into its tile and would be blue, but it lies about 106 units from the
    // circle's centre, beyond the radius of 80. Only the mask can make it empty.
    EXPECT_EQ(image->pixelColor(25, 25).alpha(), 0); // a tile's corner outside the circle
}

// A border on the tile's edge is cut at the tile like the rest of its content: each tile shows
// its inner half, so where tiles meet a translucent border is as strong as elsewhere, not
// drawn once per tile that reaches there.
TEST(SvgPatternPaint, BordersPastTheTileAreCutAtItsEdge)
{
    struct Case {
        const char* name;
        QPoint pixel;
        int alpha; // over a transparent page
    };
    // Half opacity gives an alpha of about 128. If neighbouring tiles also painted their outer
    // halves, two layers would add up to about 191 and four to about 239, far outside the
    // tolerance of 2.
    const Case cases[] = {
        {"between two tiles", {40, 30}, 128},
        {"where four tiles meet", {40, 40}, 128},
        {"inside a tile", {30, 30}, 0},
    };
    const auto result = readSvg(
        QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">"
                       "<rect width=\"20\" height=\"20\" fill=\"none\" stroke=\"#00f\" stroke-width=\"4\" "
                       "stroke-opacity=\"0.5\"/></pattern>"
                       "<rect x=\"20\" y=\"20\" width=\"160\" height=\"160\" fill=\"url(#p)\"/>"));
    const auto image = Renderer({}).render(result.document.pages.front(), 200, QRectF(0, 0, 200, 200));
    ASSERT_TRUE(image) << image.error().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(image->pixelColor(c.pixel).alpha(), c.alpha, 2);
    }
}

// Tiles whose edges fall between pixels meet without a seam: where the copies of a shape touch,
// the drawing is as solid as inside them, at any scale.
TEST(SvgPatternPaint, TilesMeetWithoutSeamsOnFractionalPixels)
{
    struct Case {
        const char* name;
        const char* pattern; // attributes
        const char* content;
        double first, period; // where tile rows start and repeat, in units
        double stripe;        // the painted band of each tile row, in units from its top
    };
    const Case cases[] = {
        {"filled edge to edge", R"~(x="0.3" y="0.3" width="13.3" height="13.3")~",
         R"~(<rect width="13.3" height="13.3" fill="navy"/>)~", 0.3, 13.3, 13.3},
        {"stripes", R"~(x="0.3" y="0.3" width="13.3" height="13.3")~",
         R"~(<rect width="13.3" height="6.65" fill="navy"/>)~", 0.3, 13.3, 6.65},
        {"scaled tiles", R"~(width="4.7" height="4.7" patternTransform="scale(2.1)")~",
         R"~(<rect width="4.7" height="4.7" fill="navy"/>)~", 0, 4.7 * 2.1, 4.7 * 2.1},
    };
    for (const Case& c : cases) {
        // The page is 200 units wide, so these sizes give scales of 1, 1.5 and 0.865, which put
        // the tile edges at different fractions of a pixel.
        for (const int size : {200, 300, 173}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size));
            const auto result = readSvg(QStringLiteral(R"~(<pattern id="p" patternUnits="userSpaceOnUse" %1>%2</pattern>
                <rect x="20" y="20" width="160" height="160" fill="url(#p)"/>)~")
                                            .arg(QLatin1String(c.pattern), QLatin1String(c.content)));
            const auto image = Renderer({}).render(result.document.pages.front(), size, QRectF(0, 0, 200, 200));
            ASSERT_TRUE(image) << image.error().toStdString();
            const QImage picture = image->convertToFormat(QImage::Format_ARGB32);
            const double scale = size / 200.0;
            int seams = 0, solid = 0;
            // Starts and ends one unit inside the shape's edges at 20 and 180, so that its own
            // softened border is not mistaken for a seam.
            for (int y = int(std::ceil(21 * scale)); y < int(179 * scale); ++y) {
                // Rows a stripe covers whole, a pixel away from its own top and bottom edges.
                const double unit = (y + 0.5) / scale;
                // The distance of the pixel row's centre from the top of its tile row. For the
                // stripes at size 200, y = 29 gives 29.5 - 0.3 = 29.2, less two periods of 13.3 =
                // 2.6, well inside the 6.65 band.
                const double into = std::fmod(unit - c.first, c.period);
                // Rows in the gaps or within 1.5 pixels of a stripe's edge are skipped. When the
                // stripe fills the whole period nothing is skipped, so the rows where tiles meet
                // are tested too.
                if (c.stripe < c.period && (into < 1.5 / scale || into > c.stripe - 1.5 / scale))
                    continue;
                for (int x = int(std::ceil(21 * scale)); x < int(179 * scale); ++x) {
                    const QColor p = picture.pixelColor(x, y);
                    ++solid;
                    // Navy has a blue of 128 and full alpha, so a pixel that lets the page show
                    // through, or is clearly darker, counts as a seam.
                    seams += p.alpha() < 250 || p.blue() < 120;
                }
            }
            // Guards against a pass without evidence: if the row filter skipped everything, the
            // seam count would be zero as well.
            EXPECT_GT(solid, 1000);
            EXPECT_EQ(seams, 0);
        }
    }
}

TEST(SvgPatternPaint, StrokesAreMaskedByTheStrokeOutline)
{
    const auto result = readSvg(
        QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">"
                       "<rect width=\"20\" height=\"20\" fill=\"green\"/></pattern>"
                       "<rect x=\"20\" y=\"20\" width=\"160\" height=\"160\" fill=\"red\" stroke=\"url(#p)\" "
                       "stroke-width=\"4\" stroke-opacity=\"0.5\"/>"));
    const auto layers = drawingOf(result);
    ASSERT_EQ(layers.size(), 1u);
    const auto parts = layers.front().children.toVector();
    ASSERT_EQ(parts.size(), 2u); // the filled shape, then its tiled stroke
    EXPECT_EQ(parts[0].fills.size(), 1u);
    EXPECT_TRUE(parts[0].borders.empty());
    const Layer& stroke = parts[1];
    // The stroke's opacity sits on the group as a whole, not on each tile.
    EXPECT_DOUBLE_EQ(stroke.opacity, 0.5);
    const Layer mask = stroke.children.toVector().front();
    ASSERT_TRUE(mask.isMask);
    // Three nested frames are added up to reach page coordinates. A stroke 4 wide reaches 2 units
    // past the square on each side, so 20 and 160 become 18 and 164.
    expectNear(mask.frame.translated(stroke.frame.topLeft() + layers.front().frame.topLeft()), QRectF(18, 18, 164, 164));

    const auto image = Renderer({}).render(result.document.pages.front(), 200, QRectF(0, 0, 200, 200));
    ASSERT_TRUE(image) << image.error().toStdString();
    // At y = 19 the pixel lies in the outer half of the stroke, clear of the red fill that starts
    // at 20. The centre must stay pure red, which shows that the tiles do not spill inwards.
    const QColor edge = image->pixelColor(100, 19), inside = image->pixelColor(100, 100);
    EXPECT_GT(edge.green(), 40);
    EXPECT_EQ(inside.rgb(), QColor(255, 0, 0).rgb());
    EXPECT_EQ(image->pixelColor(100, 10).alpha(), 0);
}

TEST(SvgPatternPaint, FillOpacityGoesToTheTiledGroup)
{
    const auto layers = drawingOf(readSvg(
        QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"50\" height=\"50\">"
                       "<rect width=\"20\" height=\"20\"/></pattern>"
                       "<rect width=\"100\" height=\"100\" fill=\"url(#p)\" fill-opacity=\"0.25\" stroke=\"blue\"/>")));
    ASSERT_EQ(layers.size(), 1u);
    const auto parts = layers.front().children.toVector();
    ASSERT_EQ(parts.size(), 2u); // the tiled fill under the shape that keeps the stroke
    // Only the tiled fill is made translucent. The stroke is on a separate layer, so the fill's
    // opacity does not reach it.
    EXPECT_DOUBLE_EQ(parts[0].opacity, 0.25);
    EXPECT_TRUE(parts[1].fills.empty());
    EXPECT_EQ(parts[1].borders.size(), 1u);
}

struct FallbackCase {
    const char* name;
    QString body;
    // An empty value is a real expectation, not a case left unchecked: the shape must then have no
    // fills at all.
    std::optional<Color> fill; // none: nothing painted
};

class SvgPatternFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SvgPatternFallback, UnusablePatternsPaintTheirFallback)
{
    const auto layers = drawingOf(readSvg(GetParam().body));
    ASSERT_EQ(layers.size(), 1u);
    const Layer& shape = layers.front();
    // A plain path shows that no mask and tile group was built.
    EXPECT_EQ(shape.kind, LayerKind::path);
    if (GetParam().fill) {
        ASSERT_EQ(shape.fills.size(), 1u);
        EXPECT_EQ(*shape.fills.front().paint.color(), *GetParam().fill);
    } else {
        EXPECT_TRUE(shape.fills.empty());
    }
}

// A pattern without a width or without children gives way to the red named after it. The line's
// bounding box has no height, so box units cannot work, and with no fallback named nothing is
// painted. Hidden content is different: the pattern itself is valid and simply paints nothing, so
// its red must not appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgPatternFallback,
    ::testing::Values(
        FallbackCase{"MissingWidth",
                     QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" height=\"20\"><rect width=\"5\" height=\"5\"/></pattern>"
                                    "<rect width=\"100\" height=\"100\" fill=\"url(#p) red\"/>"),
                     Color{1, 0, 0, 1}},
        FallbackCase{"NoChildren",
                     QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\"/>"
                                    "<rect width=\"100\" height=\"100\" fill=\"url(#p) red\"/>"),
                     Color{1, 0, 0, 1}},
        FallbackCase{"ZeroBoundingBox",
                     QStringLiteral("<pattern id=\"p\" width=\"0.5\" height=\"0.5\"><rect width=\"5\" height=\"5\"/></pattern>"
                                    "<line x1=\"0\" y1=\"10\" x2=\"100\" y2=\"10\" fill=\"url(#p)\" stroke=\"black\"/>"),
                     std::nullopt},
        FallbackCase{"HiddenContent",
                     QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">"
                                    "<rect width=\"5\" height=\"5\" display=\"none\"/></pattern>"
                                    "<rect width=\"100\" height=\"100\" fill=\"url(#p) red\"/>"),
                     std::nullopt}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST(SvgPatternPaint, AttributesAndChildrenComeThroughHref)
{
    const auto layers = drawingOf(readSvg(
        QStringLiteral("<pattern id=\"base\" patternUnits=\"userSpaceOnUse\" width=\"50\" height=\"100\">"
                       "<rect width=\"10\" height=\"10\" fill=\"green\"/></pattern>"
                       "<pattern id=\"p\" xlink:href=\"#base\" height=\"50\"/>") + kShape));
    ASSERT_EQ(layers.size(), 1u);
    // The width and the child come from the base, while the pattern's own height of 50 replaces
    // 100. Three columns by three rows make 9; with the inherited height only the row at 100 would
    // reach in, giving 3.
    EXPECT_EQ(cellsOf(layers.front()).size(), 9u); // 50 × 50 tiles, those at 50, 100 and 150 reach in
}

TEST(SvgPatternPaint, SelfReferenceIsRefusedWithANoteAndNestingWorksOnce)
{
    const auto result = readSvg(
        QStringLiteral("<pattern id=\"p\" xlink:href=\"#p\" patternUnits=\"userSpaceOnUse\" width=\"80\" height=\"80\">"
                       "<rect width=\"40\" height=\"40\" fill=\"url(#p)\" stroke=\"green\"/>"
                       "<rect x=\"40\" y=\"40\" width=\"40\" height=\"40\" fill=\"url(#q)\"/></pattern>"
                       "<pattern id=\"q\" patternUnits=\"userSpaceOnUse\" width=\"20\" height=\"20\">"
                       "<rect width=\"10\" height=\"10\" fill=\"url(#p)\"/></pattern>")
        + kShape);
    EXPECT_TRUE(result.notes.contains(QStringLiteral("A pattern that paints with itself was left out")));
    const auto layers = drawingOf(result);
    ASSERT_EQ(layers.size(), 1u);
    const auto tiles = tilesOf(layers.front());
    // Tiles of 80 units start at 0, 80 and 160 on each axis, and all three reach into the span
    // from 20 to 180.
    ASSERT_EQ(tiles.size(), 9u);
    auto cell = tiles.front().children.toVector();
    // The stroke reaches past the tile's top and left edges: the tile's bounds cut it first.
    ASSERT_EQ(cell.size(), 3u);
    EXPECT_TRUE(cell[0].isMask);
    // With the mask gone, index 0 is the stroked square and index 1 the group tiled with the
    // second pattern.
    cell.erase(cell.begin());
    // The self-referring fill paints nothing; the stroke stays.
    EXPECT_TRUE(cell[0].fills.empty());
    EXPECT_EQ(cell[0].borders.size(), 1u);
    // The second pattern tiles inside the first; its own reference back is refused.
    EXPECT_EQ(cellsOf(cell[1]).size(), 4u);
    // The four shapes exist but carry no paint, so the refused reference leaves the geometry in
    // place.
    EXPECT_FALSE(anyFillOrBorder(cell[1]));
}

TEST(SvgPatternPaint, TooManyTilesBecomeAFlatAverageColour)
{
    // Tiles of 2 × 2 units over a 200 × 200 square would need 100 × 100 = 10,000 copies.
    const auto result = readSvg(
        QStringLiteral("<pattern id=\"p\" patternUnits=\"userSpaceOnUse\" width=\"2\" height=\"2\">"
                       "<rect width=\"2\" height=\"1\" fill=\"#00ff00\"/></pattern>"
                       "<rect width=\"200\" height=\"200\" fill=\"url(#p)\"/>"));
    EXPECT_TRUE(result.notes.contains(
        QStringLiteral("Patterns too fine to import as tiles were filled with their average colour")));
    const auto layers = drawingOf(result);
    ASSERT_EQ(layers.size(), 1u);
    const Layer& shape = layers.front();
    EXPECT_EQ(shape.kind, LayerKind::path);
    ASSERT_EQ(shape.fills.size(), 1u);
    const Color average = *shape.fills.front().paint.color();
    // Green covers half of each tile, so the average is full green at half alpha. The empty half
    // must lower only the alpha; averaging it into the colour as well would give a green near 0.5.
    EXPECT_NEAR(average.green, 1, 0.02);
    EXPECT_NEAR(average.red, 0, 0.02);
    EXPECT_NEAR(average.alpha, 0.5, 0.05);
}

} // namespace
