/*
 * Checks how SVG gradients become Gradient values on layers, mostly by reading a small drawing and
 * comparing the single fill of its single shape. Axes are compared as fractions of the shape's
 * box, and the stops by number, colour and position. Later tests take the same values through
 * rendering, the Quillane file format and the SVG writer to see that focal points survive. The
 * helpers build on each other: the body is read, its content layers are taken out, and the
 * gradient is found in them, so the layers must be kept while the gradient is in use.
 */
#include "core/file/QuillaneFile.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

// A 100 × 100 drawing that also declares the SVG namespace under a prefix.
Drawing readSmall(const QString& body)
{
    // The prefix has to be declared on the root because one href case uses `svg:href`. The size of
    // 100 makes bounding box fractions easy to convert: 0.4 is 40 units on a rect that fills the
    // drawing.
    return mustRead(svgOf(body, QStringLiteral("xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"")));
}

std::vector<Layer> shapesOf(const QString& body)
{
    return contentOf(readSmall(body));
}

// Returns a pointer into `layers`, so the caller must hold the vector in a variable for as long as
// it uses the gradient. Null means there was not exactly one layer with exactly one fill, or that
// its paint gives no gradient; callers assert on it before use.
const Gradient* fillGradient(const std::vector<Layer>& layers)
{
    if (layers.size() != 1 || layers[0].fills.size() != 1)
        return nullptr;
    return layers[0].fills[0].paint.gradient();
}

std::vector<QString> stopColours(const Gradient& g)
{
    std::vector<QString> out;
    // hex() leaves out alpha, so the tests that care about stop opacity check color.alpha
    // separately.
    for (const GradientStop& s : g.stops)
        out.push_back(s.color.hex());
    return out;
}

// For a radial gradient `from` is the centre and `to` a point on the end circle, so centre (0.5,
// 0.5) with radius 0.25 is expected as (0.75, 0.5). The default tolerance suits values computed in
// memory; gradients read back from written SVG text need a wider one.
void expectAxis(const Gradient& g, GradientKind kind, QPointF from, QPointF to, double tolerance = 1e-9)
{
    EXPECT_EQ(g.kind, kind);
    EXPECT_NEAR(g.from.x(), from.x(), tolerance);
    EXPECT_NEAR(g.from.y(), from.y(), tolerance);
    EXPECT_NEAR(g.to.x(), to.x(), tolerance);
    EXPECT_NEAR(g.to.y(), to.y(), tolerance);
}

const QString kWhiteBlack = QStringLiteral(R"~(<stop offset="0" stop-color="white"/><stop offset="1" stop-color="black"/>)~");

} // namespace

TEST(SvgGradientHref, AttributesComeFromTheRightGradients)
{
    struct Case {
        const char* name;
        const char* defs; // the shape fills with url(#g)
        GradientKind kind;
        // In fractions of the filled box, even when the SVG uses user space units: cx = 50 on the
        // 100-unit rect is 0.5.
        QPointF from, to;
    };
    // In complexOrder the chain is g, a, b, c. x1 = 0.1 and x2 = 0.9 come from g itself, y1 = 0.1
    // from a and y2 = 0.7 from c, while the x1 values of b and c lose to the nearer one.
    // radialFromLinear takes userSpaceOnUse over its link, without which 50 would be read as fifty
    // box widths.
    const Case cases[] = {
        // Geometry of a radial gradient never reaches a linear one: y2 stays 0.
        {"linearFromRadial", R"~(<radialGradient id="r" y2="1" cx="0.1"/><linearGradient id="g" href="#r" x2="0.7">%1</linearGradient>)~",
         GradientKind::linear, {0, 0}, {0.7, 0}},
        {"radialFromLinear", R"~(<linearGradient id="l" x1="0.9" cx="0.1" gradientUnits="userSpaceOnUse"/><radialGradient id="g" href="#l" cx="50" cy="50" r="25">%1</radialGradient>)~",
         GradientKind::radial, {0.5, 0.5}, {0.75, 0.5}},
        // Each attribute from the nearest gradient that has it, along the whole chain.
        {"complexOrder", R"~(<linearGradient id="a" href="#b" y1="0.1"/><linearGradient id="b" href="#c" x1="0.5"/>
            <linearGradient id="c" y2="0.7" x1="0.9"/><linearGradient id="g" href="#a" x1="0.1" x2="0.9">%1</linearGradient>)~",
         GradientKind::linear, {0.1, 0.1}, {0.9, 0.7}},
        {"onlyRequired", R"~(<radialGradient id="base" cx="0.5" cy="0.6">%1</radialGradient><radialGradient id="g" href="#base" r="0.25"/>)~",
         GradientKind::radial, {0.5, 0.6}, {0.75, 0.6}},
        // A plain href outranks a prefixed one in either order.
        {"prefixedHrefLoses", R"~(<linearGradient id="good" x2="0.5">%1</linearGradient><linearGradient id="bad" x2="0.25">%1</linearGradient>
            <linearGradient id="g" svg:href="#bad" href="#good"/>)~",
         GradientKind::linear, {0, 0}, {0.5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // arg() fills in each `%1`, which matters for prefixedHrefLoses, where both candidates
        // carry stops and only the axis tells them apart.
        const auto layers = shapesOf(QString::fromUtf8(c.defs).arg(kWhiteBlack) + QStringLiteral(R"~(<rect width="100" height="100" fill="url(#g)"/>)~"));
        const Gradient* g = fillGradient(layers);
        ASSERT_TRUE(g);
        expectAxis(*g, c.kind, c.from, c.to);
        // In onlyRequired the gradient has no stops of its own, so both must have come over the
        // link.
        EXPECT_EQ(g->stops.size(), 2u);
    }
}

TEST(SvgGradientSpread, ReflectAndRepeatAreBakedIntoStops)
{
    struct Case {
        const char* name;
        const char* gradient;
        GradientKind kind;
        QPointF from, to;
        // Only the start of the list is compared, enough to tell repeat (white, black, white,
        // black) from reflect (white, black, black, white).
        std::vector<QString> colours; // of the first stops
        size_t stops;
    };
    const QString w = QStringLiteral("#FFFFFF"), b = QStringLiteral("#000000");
    // Baking stretches the axis to whole periods that cover the box and writes the stops out for
    // each. A period of 0.2 fits five times into 0…1, giving 10 stops; the radial radius grows
    // from 0.25 to 0.75, giving 6 stops and an end point at 0.5 + 0.75 = 1.25. An axis that
    // already covers the box, such as -0.5…1.5, keeps its two stops.
    const Case cases[] = {
        // The gradient runs 40…60 across a box 0…100: periods -2…3 cover it.
        {"linearRepeat", R"~(<linearGradient id="g" x1="0.4" x2="0.6" spreadMethod="repeat">%1</linearGradient>)~",
         GradientKind::linear, {0, 0}, {1, 0}, {w, b, w, b}, 10},
        {"linearReflect", R"~(<linearGradient id="g" x1="0.4" x2="0.6" spreadMethod="reflect">%1</linearGradient>)~",
         GradientKind::linear, {0, 0}, {1, 0}, {w, b, b, w}, 10},
        {"linearPadStaysPlain", R"~(<linearGradient id="g" x1="0.4" x2="0.6">%1</linearGradient>)~",
         GradientKind::linear, {0.4, 0}, {0.6, 0}, {w, b}, 2},
        {"linearInsideNeedsNothing", R"~(<linearGradient id="g" x1="-0.5" x2="1.5" spreadMethod="repeat">%1</linearGradient>)~",
         GradientKind::linear, {-0.5, 0}, {1.5, 0}, {w, b}, 2},
        // Corners lie 2.83 radii out: three periods.
        {"radialRepeat", R"~(<radialGradient id="g" r="0.25" spreadMethod="repeat">%1</radialGradient>)~",
         GradientKind::radial, {0.5, 0.5}, {1.25, 0.5}, {w, b, w, b}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layers = shapesOf(QString::fromUtf8(c.gradient).arg(kWhiteBlack) + QStringLiteral(R"~(<rect width="100" height="100" fill="url(#g)"/>)~"));
        const Gradient* g = fillGradient(layers);
        ASSERT_TRUE(g);
        expectAxis(*g, c.kind, c.from, c.to);
        // Must stop the test on a mismatch, since the comparison below takes the first
        // c.colours.size() entries and would run past the end of a shorter list.
        ASSERT_EQ(g->stops.size(), c.stops);
        const auto colours = stopColours(*g);
        EXPECT_EQ(std::vector<QString>(colours.begin(), colours.begin() + qsizetype(c.colours.size())), c.colours);
        // Positions are relative to the stretched axis, so the first and last stops must land
        // exactly on its ends.
        EXPECT_DOUBLE_EQ(g->stops.front().position, 0);
        EXPECT_DOUBLE_EQ(g->stops.back().position, 1);
    }
}

TEST(SvgGradientSpread, TooManyPeriodsStayPaddedWithANote)
{
    // The axis is 0.0001 long, so covering the box would take about 10,000 periods and twice as
    // many stops.
    const Drawing result = readSmall(QStringLiteral(R"~(<linearGradient id="g" x1="0.5" x2="0.5001" spreadMethod="repeat">%1</linearGradient>
        <rect width="100" height="100" fill="url(#g)"/>)~").arg(kWhiteBlack));
    // Goes through the first layer's children by hand because the notes of the same Drawing are
    // needed as well.
    const std::vector<Layer> layers = result.document.pages.front().layers().front().children.toVector();
    const Gradient* g = fillGradient(layers);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->stops.size(), 2u);
    EXPECT_TRUE(result.notes.join(' ').contains(QStringLiteral("Repeating gradients")));
}

TEST(SvgGradientFocus, FocalPointAndRadiusAreKept)
{
    struct Case {
        const char* name;
        const char* attributes;
        std::optional<QPointF> focus;
        double focusRadius;
    };
    // focusRadius is a share of the end radius: fr = 0.2 with r = 0.5 gives 0.4. A focus at the
    // centre with no focal radius is stored as none, but a focal radius keeps it even there. When
    // fr is larger than r the circles swap, so the ratio becomes 0.5 / 0.7, about 0.71, and stays
    // below 1.
    const Case cases[] = {
        {"centred", R"~(r="0.5")~", std::nullopt, 0},
        {"offCentre", R"~(r="0.5" fx="0.75")~", QPointF(0.75, 0.5), 0},
        // Outside the circle it stays where it is: the gradient then paints a cone.
        {"outside", R"~(r="0.25" fx="1" fy="0.5")~", QPointF(1, 0.5), 0},
        {"focalRadius", R"~(r="0.5" fr="0.2")~", QPointF(0.5, 0.5), 0.4},
        // A focal circle larger than the end circle: the circles swap and the stops run backwards.
        {"largerFocalCircle", R"~(r="0.5" fr="0.7")~", QPointF(0.5, 0.5), 0.5 / 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two-argument arg() fills both markers in one pass, so text put in for `%1` is not
        // searched for `%2`.
        const auto layers = shapesOf(QStringLiteral(R"~(<radialGradient id="g" %1>%2</radialGradient><rect width="100" height="100" fill="url(#g)"/>)~")
                                         .arg(QString::fromUtf8(c.attributes), kWhiteBlack));
        const Gradient* g = fillGradient(layers);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->focus.has_value(), c.focus.has_value());
        if (c.focus) {
            EXPECT_NEAR(g->focus->x(), c.focus->x(), 1e-9);
            EXPECT_NEAR(g->focus->y(), c.focus->y(), 1e-9);
        }
        EXPECT_NEAR(g->focusRadius, c.focusRadius, 1e-9);
    }
}

TEST(SvgGradientFocus, RendersAroundTheFocalPointAndSurvivesTheFile)
{
    const Drawing result = readSmall(QStringLiteral(R"~(<radialGradient id="g" fx="0.85">%1</radialGradient>
        <rect width="100" height="100" fill="url(#g)"/>)~").arg(kWhiteBlack));
    const Page& page = result.document.pages.front();
    QString error;
    const auto image = Renderer({}).render(page, 100, QRectF(0, 0, 100, 100), {}, {}, &error);
    ASSERT_TRUE(image) << error.toStdString();
    // White sits at the focus; the same distance on the other side of the centre is darker.
    EXPECT_GT(qRed(image->pixel(80, 50)), 200);
    // Pixels 80 and 20 are equally far from the centre, so without the focal point at 85 they
    // would be equally grey. With it, 80 is only 5 units from white, while 20 is 65 of the 85
    // units on the way to black.
    EXPECT_LT(qRed(image->pixel(20, 50)), 160);

    const QuillaneFile::Written written = QuillaneFile::write(result.document, result.images, {});
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    const auto read = QuillaneFile::read(written.bytes);
    ASSERT_TRUE(read) << read.error().toStdString();
    const std::vector<Layer> original = page.layers().front().children.toVector();
    const std::vector<Layer> reread = read->document.pages.front().layers().front().children.toVector();
    const Gradient* before = fillGradient(original);
    const Gradient* after = fillGradient(reread);
    ASSERT_TRUE(before && after);
    // Compared exactly, without a tolerance, so the file format must not round any number of the
    // gradient.
    EXPECT_EQ(*before, *after);
    // Equality alone would also hold if both gradients had lost their focus.
    EXPECT_TRUE(after->focus.has_value());
}

TEST(SvgGradientPaint, StrokesFallbacksAndStops)
{
    // A gradient stroke becomes a filled outline above the shape, with the stroke's opacity.
    auto layers = shapesOf(QStringLiteral(R"~(<linearGradient id="g">%1</linearGradient>
        <rect x="20" y="20" width="60" height="60" fill="gray" stroke="url(#g)" stroke-opacity="0.5" stroke-width="10"/>)~").arg(kWhiteBlack));
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].kind, LayerKind::group);
    ASSERT_EQ(layers[0].children.size(), 2);
    const Layer outline = layers[0].children[1];
    // The stroke now lives in the outline layer; a border left here would draw it twice.
    EXPECT_TRUE(layers[0].children[0].borders.empty());
    ASSERT_EQ(outline.fills.size(), 1u);
    EXPECT_TRUE(outline.fills[0].paint.isGradient());
    EXPECT_DOUBLE_EQ(outline.fills[0].opacity, 0.5);
    // Half of the 10-unit stroke lies outside the 60-unit rect on each side: 60 + 2 × 5 = 70.
    EXPECT_NEAR(layers[0].frame.width(), 70, 1e-6);

    // Lines have no box to measure a bounding-box gradient against: the fallback colour, or none.
    layers = shapesOf(QStringLiteral(R"~(<linearGradient id="g">%1</linearGradient>
        <line x1="10" y1="50" x2="90" y2="50" stroke="url(#g) green" stroke-width="3"/>
        <line x1="10" y1="60" x2="90" y2="60" stroke="url(#g)" stroke-width="3"/>)~").arg(kWhiteBlack));
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_EQ(layers[0].borders.size(), 1u);
    EXPECT_EQ(layers[0].borders[0].color.hex(), QStringLiteral("#008000"));
    // Without a fallback colour the line keeps its layer but gets no border, so the count above is
    // still two.
    EXPECT_TRUE(layers[1].borders.empty());

    // A gradient without stops is no paint: its fallback colour shows.
    layers = shapesOf(QStringLiteral(R"~(<linearGradient id="g"/><rect width="10" height="10" fill="url(#g) green"/>)~"));
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].fills.size(), 1u);
    EXPECT_EQ(layers[0].fills[0].paint.color()->hex(), QStringLiteral("#008000"));

    // stop-color and stop-opacity are not inherited, but "inherit" takes the gradient's.
    layers = shapesOf(QStringLiteral(R"~(<linearGradient id="g" stop-color="green" stop-opacity="0.5">
        <stop offset="0" stop-color="yellow"/><stop offset="1" stop-color="inherit" stop-opacity="inherit"/></linearGradient>
        <rect width="10" height="10" fill="url(#g)"/>)~"));
    const Gradient* g = fillGradient(layers);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 2u);
    EXPECT_EQ(g->stops[0].color.hex(), QStringLiteral("#FFFF00"));
    // The gradient's own stop-opacity of 0.5 must not leak into a stop that does not ask for it.
    EXPECT_DOUBLE_EQ(g->stops[0].color.alpha, 1);
    EXPECT_EQ(g->stops[1].color.hex(), QStringLiteral("#008000"));
    EXPECT_DOUBLE_EQ(g->stops[1].color.alpha, 0.5);
}

TEST(SvgGradientFocus, ExportedFocalGradientsReadBackTheSame)
{
    // An ellipse squeezed across a tilted axis, with its focus off-centre and a focal circle.
    Gradient g;
    g.kind = GradientKind::radial;
    g.from = {0.5, 0.5};
    // On the 100 × 60 box this axis runs from (50, 30) to (80, 42). Box, axis and focus all differ
    // between x and y, so swapped or wrongly scaled coordinates would show up.
    g.to = {0.8, 0.7};
    g.ellipse = 0.5;
    g.focus = QPointF(0.6, 0.55);
    g.focusRadius = 0.2;
    g.stops = {{Color{1, 1, 1, 1}, 0}, {Color{0, 0, 0, 1}, 1}};
    Layer box(LayerKind::path);
    box.name = "Box";
    box.frame = {0, 0, 100, 60};
    box.path = PathData::rect({0, 0, 100, 60});
    box.closed = true;
    box.fills = {Fill{Paint(g), 1, true}};
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList({box}));

    const ImportResult back = SVGReader().read(SVGWriter({}).svg(page).toUtf8());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    std::vector<Layer> layers = back->document().pages.front().layers().toVector();
    // Steps down through layers that are an only child until it reaches the shape itself, so the
    // test does not depend on how many groups the export and import wrap around it.
    while (layers.size() == 1 && !layers[0].children.empty())
        layers = layers[0].children.toVector();
    const Gradient* read = fillGradient(layers);
    ASSERT_TRUE(read);
    expectAxis(*read, GradientKind::radial, g.from, g.to, 1e-4); // written numbers are rounded
    EXPECT_NEAR(read->ellipse, g.ellipse, 1e-4);
    ASSERT_TRUE(read->focus);
    EXPECT_NEAR(read->focus->x(), 0.6, 1e-4);
    EXPECT_NEAR(read->focus->y(), 0.55, 1e-4);
    EXPECT_NEAR(read->focusRadius, 0.2, 1e-4);
}
