/*
 * Checks that drawings come through SVG export and import unchanged. The first two tests start
 * from a page built in code and compare it with its re-imported copy, once layer by layer and once
 * as pixels. The others start from SVG sources, import and render them, then export, import and
 * render again, and compare the pictures. Rendering or exporting an imported page takes the images
 * of the same import result along with the page.
 */
#include "core/geom/Geometry.h"
#include "core/render/Compose.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/svg/SVGReader.h"
#include "tests/support/ImageCompare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <map>

using namespace ql;

namespace {

// Colours on 8-bit steps, as SVG writes them.
Color rgb(int r, int g, int b)
{
    // The divisor has to be a floating-point 255.0: 220 / 255.0 gives about 0.863, while integer
    // division would turn every value below 255 into 0.
    return Color{r / 255.0, g / 255.0, b / 255.0, 1};
}

// The frame places the layer in its parent, while the path is given in the layer's own
// coordinates, so callers start their paths near 0, 0 and not at the frame's corner.
Layer shape(const QString& name, QRectF frame, PathData path, std::optional<Color> fill,
            std::optional<Border> border = std::nullopt)
{
    Layer l(LayerKind::path);
    l.name = name;
    l.frame = frame;
    l.path = std::move(path);
    // A missing fill or border adds no entry at all, not a transparent one; the layer comparison
    // checks the sizes of both lists.
    if (fill)
        l.fills = {Fill{Paint(*fill), 1, true}};
    if (border)
        l.borders = {*border};
    return l;
}

// Sets just the two properties that the layer comparison reads back; the rest keep their defaults.
Border border(Color color, double thickness)
{
    Border b;
    b.color = color;
    b.thickness = thickness;
    return b;
}

// An artboard with plain and awkwardly named shapes, a rotated one, an open curve and a group.
Page samplePage()
{
    // Each name on this page must be unique, because collect() files layers by name and a second
    // one would replace the first.
    Layer box = shape("Box", {10, 10, 60, 40}, PathData::rect({0, 0, 60, 40}), rgb(220, 30, 40));
    // The slash here, and the quotes and ampersand in later names, test that names are restored
    // exactly; XML needs the quotes and the ampersand escaped in attribute values.
    Layer oval = shape("Oval / one", {90, 20, 50, 30}, PathData::ellipse({0, 0, 50, 30}), rgb(20, 60, 200),
                       border(rgb(0, 0, 0), 2));
    Layer turned = shape("Turned", {150, 30, 30, 20}, PathData::rect({0, 0, 30, 20}), rgb(250, 180, 0));
    turned.rotation = 30;
    PathData curve;
    curve.moveTo({0, 30});
    // The control points at y -10 and 70 lie outside the 60 high frame, but the curve itself stays
    // between about 18.5 and 41.5.
    curve.cubicTo({30, -10}, {60, 70}, {90, 30});
    Layer wave = shape("Wave \"1\"", {10, 0, 90, 60}, curve, std::nullopt, border(rgb(0, 140, 70), 3));
    Layer bar = shape("Bar", {0, 45, 120, 10}, PathData::rect({0, 0, 120, 10}), rgb(120, 0, 160));
    Layer group(LayerKind::group);
    group.name = "Group & co";
    // Children are placed relative to this corner: the bar at 0, 45 lands at 40, 120 on the board.
    // The size just covers the wave and the bar together.
    group.frame = {40, 75, 120, 60};
    group.children = LayerList({wave, bar});

    Layer board(LayerKind::group);
    board.isArtboard = true;
    board.name = "Board";
    board.frame = {0, 0, 200, 150};
    board.artboardBackground = rgb(255, 255, 255);
    board.children = LayerList({box, oval, turned, group});
    Page page("Page 1");
    page.setLayers(LayerList({board}));
    return page;
}

// The pointer doesn't own its layer, so the page or import result it was collected from must
// outlive the map.
struct Named {
    const Layer* layer;
    QPainterPath outline; // in page coordinates
};

// Walks the tree depth first, handing each layer's accumulated transform down to its children. If
// a name occurs twice, the layer visited last keeps the entry.
void collect(const LayerList& layers, const QTransform& parent, std::map<QString, Named>& out)
{
    for (const Layer& l : layers) {
        // QTransform applies the left operand first, so a point goes through the layer's own
        // transform and then its parent's. Swapping them would misplace whatever sits inside a
        // rotated parent.
        const QTransform t = layerTransform(l) * parent;
        // An unnamed layer gets no entry, but its transform still counts and its children are
        // still visited.
        if (!l.name.isEmpty())
            out[l.name] = {&l, t.map(l.path.toQPainterPath())};
        collect(l.children, t, out);
    }
}

// Joins the names of the direct children in order, so the board gives "Box | Oval / one | Turned |
// Group & co". Leaving out masks and unnamed layers lets an imported group hold such extras and
// still match, while a lost, added or reordered named layer shows up.
std::string namesOf(const LayerList& layers)
{
    QStringList names;
    for (const Layer& l : layers)
        if (!l.name.isEmpty() && !l.isMask)
            names << l.name;
    return names.join(" | ").toStdString();
}

// The tolerance is half an 8-bit step, about 0.002. Neighbouring steps are about 0.004 apart, so a
// channel that is off by a single step fails.
void expectSameColor(const Color& a, const Color& b)
{
    EXPECT_NEAR(a.red, b.red, 0.5 / 255);
    EXPECT_NEAR(a.green, b.green, 0.5 / 255);
    EXPECT_NEAR(a.blue, b.blue, 0.5 / 255);
    EXPECT_NEAR(a.alpha, b.alpha, 0.5 / 255);
}

} // namespace

// Pairs the layers of both pages by name and compares each pair, so the imported tree may contain
// extra unnamed layers.
TEST(SvgRoundTrip, ExportedSvgImportsToTheSameLayers)
{
    const Page page = samplePage();
    const QString svg = SVGWriter({}).svg(page);
    const ImportResult back = SVGReader().read(svg.toUtf8());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    ASSERT_EQ(back->document().pages.size(), 1u);

    std::map<QString, Named> before, after;
    // The empty transform is the identity, which makes page coordinates the common ground for both
    // maps.
    collect(page.layers(), {}, before);
    collect(back->document().pages.front().layers(), {}, after);
    for (const auto& [name, was] : before) {
        SCOPED_TRACE(name.toStdString());
        // This must come before after[name] is used: on a missing key the map would insert an
        // entry with a null layer pointer, which the lines below dereference.
        ASSERT_TRUE(after.count(name)) << svg.toStdString();
        const Layer& a = *was.layer;
        const Layer& b = *after[name].layer;
        // The artboard comes back as a group that also holds its background and its clip.
        EXPECT_EQ(namesOf(a.children), namesOf(b.children));
        // The sample's groups set no outline, fills or borders, so for them the comparison ends
        // with the names of their children.
        if (a.kind != LayerKind::path)
            continue;
        // Outlines come back with their transforms baked in: compare them on the page.
        const QPainterPath& p = was.outline;
        const QPainterPath& q = after[name].outline;
        // Stops on a different count, because the loop indexes both paths by the same number. A
        // cubic curve takes three elements in a QPainterPath, so its control points are compared
        // as well.
        ASSERT_EQ(p.elementCount(), q.elementCount());
        for (int i = 0; i < p.elementCount(); ++i) {
            EXPECT_NEAR(p.elementAt(i).x, q.elementAt(i).x, 0.01) << "element " << i;
            EXPECT_NEAR(p.elementAt(i).y, q.elementAt(i).y, 0.01) << "element " << i;
        }
        ASSERT_EQ(a.fills.size(), b.fills.size());
        for (size_t i = 0; i < a.fills.size(); ++i) {
            // The original's paint is a plain colour, as shape() makes it; the imported one could
            // be of another kind, so this is checked before it is dereferenced.
            ASSERT_TRUE(b.fills[i].paint.color());
            expectSameColor(*a.fills[i].paint.color(), *b.fills[i].paint.color());
        }
        ASSERT_EQ(a.borders.size(), b.borders.size());
        for (size_t i = 0; i < a.borders.size(); ++i) {
            expectSameColor(a.borders[i].color, b.borders[i].color);
            EXPECT_NEAR(a.borders[i].thickness, b.borders[i].thickness, 0.01);
        }
    }
}

// Covers what the layer comparison leaves out, such as stacking, clipping and the board's
// background, by comparing finished pictures.
TEST(SvgRoundTrip, ExportedSvgRendersLikeThePngExport)
{
    const Page page = samplePage();
    const QRectF area(0, 0, 200, 150);
    // 400 pixels for an area 200 wide draws two pixels per page unit.
    const Result<QImage> exported = Renderer({}).render(page, 400, area);
    ASSERT_TRUE(exported);
    // The picture is encoded here and decoded again below, so the comparison uses what a PNG file
    // would hold and not the renderer's image directly.
    const std::optional<QByteArray> png = Renderer::png(*exported);
    ASSERT_TRUE(png);

    const ImportResult back = SVGReader().read(SVGWriter({}).svg(page).toUtf8());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    const Result<QImage> again = Renderer(back->images()).render(back->document().pages.front(), 400, area);
    ASSERT_TRUE(again);
    const ImageDifference diff = compareImages(QImage::fromData(*png, "png"), *again);
    EXPECT_TRUE(diff.passes()) << diff.differing << " of " << diff.pixels << " pixels differ";
}

// Drawings nobody here wrote survive Export as SVG: each file of a handful from the SVG test
// suite renders like its reference picture when imported, and again after it is exported as SVG
// and imported back.
TEST(SvgRoundTrip, SuiteDrawingsRenderAlikeAfterExportAndImport)
{
    // qgetenv() gives an empty array when the variable is unset; the path then starts from the
    // current directory.
    const QByteArray source = qgetenv("QUILLANE_SOURCE_DIR");
    const QDir suite(QString::fromLocal8Bit(source.isEmpty() ? QByteArray(".") : source)
                     + QStringLiteral("/../shared/corpora/svg-suite/tests"));
    // Without the suite the test is skipped, not failed. Once the folder exists, a listed drawing
    // that can't be loaded is a failure.
    if (!suite.exists())
        GTEST_SKIP() << "SVG suite not found at " << suite.path().toStdString();
    // Each entry stands for a pair of files, the drawing with .svg and its reference picture with
    // .png appended.
    const char* const files[] = {
        "shapes/rect/simple-case",
        "shapes/line/with-transform",
        "structure/style/class-selector",
        "structure/use/cSS-rules",
        "structure/image/embedded-png",
        "painting/stroke-linejoin/bevel",
        "painting/stroke-miterlimit/valid-value",
        "painting/marker/default-clip",
        "paint-servers/radialGradient/attributes-via-xlink-href-complex-order",
        "masking/mask/color-interpolation=linearRGB",
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const QString path = suite.filePath(QLatin1String(name));
        const QImage reference(path + QStringLiteral(".png"));
        ASSERT_FALSE(reference.isNull());
        // Taking the size from the reference gives renderings on the same scale, which a pixel
        // comparison needs.
        const int size = std::max(reference.width(), reference.height());
        const ImportResult first = SVGReader::read(path + QStringLiteral(".svg"));
        ASSERT_TRUE(first.ok()) << first.error().toStdString();
        const Page page = first->document().pages.front();
        // The area drawn is the artboard's frame, the last one if there are several; 200 by 200 is
        // used if the page has none.
        QRectF bounds(0, 0, 200, 200);
        for (const Layer& layer : page.layers())
            if (layer.isArtboard)
                bounds = layer.frame;
        const Result<QImage> direct = Renderer(first->images()).render(page, size, bounds);
        ASSERT_TRUE(direct);
        const ImageDifference before = compareImages(reference, *direct);
        // An expectation and not an assertion, so the round trip below still runs. If only the
        // later check fails, the loss happened in export or re-import; if this one fails too, the
        // first import or the rendering already differs.
        EXPECT_TRUE(before.passes()) << before.fraction() * 100 << "% of pixels differ";

        const QString svg = SVGWriter(first->images()).svg(page);
        const ImportResult again = SVGReader::read(svg.toUtf8());
        ASSERT_TRUE(again.ok()) << again.error().toStdString();
        // Reuses the bounds of the first import, so a drawing that moved or changed size on the
        // way shows up as a difference.
        const Result<QImage> back = Renderer(again->images()).render(again->document().pages.front(), size, bounds);
        ASSERT_TRUE(back);
        const ImageDifference after = compareImages(reference, *back);
        EXPECT_TRUE(after.passes()) << after.fraction() * 100 << "% of pixels differ after the round trip";
    }
}

// Outlines of live text, in one colour or a gradient, are drawn the same after Export as SVG
// and import.
TEST(SvgRoundTrip, TextOutlinesSurviveExport)
{
    // The ~ delimiter is needed where url(#g) is followed by a quote, since that pair of
    // characters would end a plain raw string. With the half-transparent stroke, the fill shows
    // through the inner half of the outline, so the order and opacity of both matter.
    const char* const cases[] = {
        R"(fill="none" stroke="green" stroke-width="4")",
        R"(fill="yellow" stroke="green" stroke-width="3" stroke-opacity="0.5")",
        R"~(fill="none" stroke="url(#g)" stroke-width="4")~",
        R"~(fill="yellow" stroke="url(#g)" stroke-width="4" stroke-linejoin="round")~",
    };
    for (const char* attributes : cases) {
        SCOPED_TRACE(attributes);
        // The attributes replace %1; any other percent sign followed by a digit in this text would
        // be taken for a placeholder too.
        const QByteArray svg = QStringLiteral(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
            <linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
            <text x="10" y="70" font-size="60" font-weight="bold" %1>HoH</text></svg>)~")
                                   .arg(QLatin1String(attributes))
                                   .toUtf8();
        const ImportResult first = SVGReader().read(svg);
        ASSERT_TRUE(first.ok()) << first.error().toStdString();
        const QRectF area(0, 0, 200, 100);
        const Result<QImage> direct = Renderer(first->images()).render(first->document().pages.front(), 200, area);
        ASSERT_TRUE(direct);
        const ImportResult again = SVGReader().read(SVGWriter(first->images()).svg(first->document().pages.front()).toUtf8());
        ASSERT_TRUE(again.ok()) << again.error().toStdString();
        const Result<QImage> back = Renderer(again->images()).render(again->document().pages.front(), 200, area);
        ASSERT_TRUE(back);
        // There is no reference picture here: both renderings come from the same run, so they use
        // the same installed fonts and the result doesn't hang on which ones those are.
        const ImageDifference diff = compareImages(*direct, *back);
        EXPECT_TRUE(diff.passes()) << diff.fraction() * 100 << "% of pixels differ after the round trip";
    }
}

// Gradients placed by a transform, spread past their ends or measured in user space, and clip
// paths on and in <use>, are drawn the same after Export as SVG and import.
TEST(SvgRoundTrip, PaintServersClipsAndSpacedTextSurviveExport)
{
    // The name labels failures; the body is placed inside a root element that the loop supplies.
    struct Case {
        const char* name;
        const char* body;
    };
    // Each body becomes a document of its own, so ids such as g can repeat. The numbers make the
    // feature under test visible: the reflected gradient runs only from 0.4 to 0.6 of a 160 wide
    // box, x 84 to 116, and the rest of the box shows its mirrored repeats. The triangle used as a
    // clip is moved and stretched to x 70 to 160, so a dropped transform would cut out a different
    // area.
    const Case cases[] = {
        {"linear gradientTransform",
         R"~(<linearGradient id="g" gradientTransform="rotate(30 0.5 0.5) skewX(20)"><stop offset="0" stop-color="blue"/><stop offset="1" stop-color="lime"/></linearGradient>
            <rect x="20" y="20" width="160" height="80" fill="url(#g)"/>)~"},
        {"radial gradientTransform",
         R"~(<radialGradient id="g" gradientTransform="translate(0.1 0) scale(0.6 1) rotate(15)" fx="0.3"><stop offset="0" stop-color="yellow"/><stop offset="1" stop-color="purple"/></radialGradient>
            <rect x="20" y="20" width="160" height="80" fill="url(#g)"/>)~"},
        {"linear reflect",
         R"~(<linearGradient id="g" x1="0.4" x2="0.6" spreadMethod="reflect"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="white"/></linearGradient>
            <rect x="20" y="20" width="160" height="80" fill="url(#g)"/>)~"},
        {"radial repeat",
         R"~(<radialGradient id="g" r="0.15" spreadMethod="repeat"><stop offset="0" stop-color="navy"/><stop offset="1" stop-color="orange"/></radialGradient>
            <rect x="20" y="20" width="160" height="80" fill="url(#g)"/>)~"},
        {"user space in a scaled group",
         R"~(<g transform="scale(1 1.5)"><linearGradient id="g" gradientUnits="userSpaceOnUse" x1="10" y1="10" x2="190" y2="10"><stop offset="0" stop-color="blue"/><stop offset="1" stop-color="lime"/></linearGradient>
            <rect x="10" y="10" width="180" height="30" fill="url(#g)"/><rect x="25" y="50" width="150" height="10" fill="none" stroke="url(#g)" stroke-width="8"/></g>)~"},
        {"clip path on a use",
         R"~(<defs><rect id="r" width="160" height="80" fill="teal"/><clipPath id="c"><circle cx="100" cy="60" r="45"/></clipPath></defs>
            <use xlink:href="#r" x="20" y="20" clip-path="url(#c)"/>)~"},
        {"use inside a clip path",
         R"~(<defs><path id="p" d="M0 0 L60 0 L30 50 Z"/><clipPath id="c"><use xlink:href="#p" transform="translate(70 30) scale(1.5 1)"/></clipPath></defs>
            <rect x="10" y="10" width="180" height="100" fill="crimson" clip-path="url(#c)"/>)~"},
        {"text runs that end and begin with a space",
         R"~(<text x="10" y="60" font-size="24">Some <tspan fill="green">styled</tspan> text</text>)~"},
        {"text that keeps its spaces",
         R"~(<text x="10" y="60" font-size="24" xml:space="preserve">   Some   text   </text><text x="120" y="100" font-size="24" text-anchor="end" xml:space="preserve">wide   </text>)~"},
    };
    const QRectF area(0, 0, 200, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray svg = QStringLiteral(R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="120">%1</svg>)~")
                                   .arg(QLatin1String(c.body))
                                   .toUtf8();
        const ImportResult first = SVGReader().read(svg);
        ASSERT_TRUE(first.ok()) << first.error().toStdString();
        const Result<QImage> direct = Renderer(first->images()).render(first->document().pages.front(), 400, area);
        ASSERT_TRUE(direct);
        // Kept in a variable because the failure message prints it.
        const QString exported = SVGWriter(first->images()).svg(first->document().pages.front());
        const ImportResult again = SVGReader().read(exported.toUtf8());
        ASSERT_TRUE(again.ok()) << again.error().toStdString();
        const Result<QImage> back = Renderer(again->images()).render(again->document().pages.front(), 400, area);
        ASSERT_TRUE(back);
        const ImageDifference diff = compareImages(*direct, *back);
        // A fixed limit is used here in place of passes(): at 400 by 240 pixels, 0.002 allows 192
        // differing pixels.
        EXPECT_LE(diff.fraction(), 0.002) << diff.fraction() * 100 << "% of pixels differ after the round trip\n"
                                          << exported.toStdString();
    }
}
