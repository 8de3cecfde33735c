/*
 * Feeds small SVG documents, mostly built as strings in the tests, to SVGReader and compares the
 * resulting layer tree, images and notes with values worked out by hand. Most import tests wrap a
 * body with svgOf, read it with mustRead and look at the layers contentOf gives back; those about
 * artboards or whole-page totals go to document.pages instead. The parsers in the svg namespace
 * for path data, arcs, colours, transforms and declarations are also called directly. The later
 * tests turn to broken, huge and self-referring input, where the reader must either give a
 * readable error or import what it can within its limits and add a note.
 */
#include "core/ImageKey.h"
#include "core/Numbers.h"
#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "core/svg/SvgPath.h"
#include "core/svg/SvgValues.h"
#include "tests/core/SvgFixtures.h"
#include "tests/core/formats/HostileFiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFontDatabase>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace ql;
using namespace ql::testing;

namespace {

// Goes from an SVG body straight to its layers, for tests that need neither the notes nor the
// artboard. Tests that set their own root attributes, or that read result.notes or result.images,
// call mustRead themselves, because all of that is dropped here.
std::vector<Layer> layersOf(const QString& body)
{
    return contentOf(mustRead(svgOf(body)));
}

// Compares side by side with a tolerance, since frames come out of floating-point transforms. The
// checks are EXPECT rather than ASSERT, so one run reports every side that is off. The path tables
// pass a looser 1e-3 in place of the default.
void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

std::optional<Color> fillColor(const Layer& layer)
{
    if (layer.fills.empty() || !layer.fills.front().paint.color())
        return std::nullopt;
    return *layer.fills.front().paint.color();
}

// Every number in the layer tree is finite and inside the document's range.
void expectSoundGeometry(const LayerList& layers)
{
    // Position is held to kMaxCoordinate, while width and height need only be finite. Children are
    // visited with their own frames, which are relative to their parent, so the limit applies at
    // each level separately and not to the summed page position.
    for (const Layer& l : layers) {
        EXPECT_TRUE(std::isfinite(l.frame.x()) && std::isfinite(l.frame.y()) && std::isfinite(l.frame.width())
                    && std::isfinite(l.frame.height()));
        EXPECT_LE(std::abs(l.frame.x()), kMaxCoordinate);
        EXPECT_LE(std::abs(l.frame.y()), kMaxCoordinate);
        EXPECT_TRUE(l.path.isFinite());
        if (l.isContainer())
            expectSoundGeometry(l.children);
    }
}

// Adds up subtreeCount over the top layers, so copies nested deep inside groups count as well. The
// use-chain test depends on this: its page has few top layers, and the growth it guards against
// happens below them.
int countLayers(const LayerList& layers)
{
    int n = 0;
    for (const Layer& l : layers)
        n += l.subtreeCount();
    return n;
}

// Encodes a plain red picture with Qt's own PNG writer, so the tests need no picture files on
// disk. The result is a complete, valid file; tests that want a broken one change or cut these
// bytes afterwards.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // QBuffer writes straight into the byte array it is given, which is why bytes can be returned
    // without reading anything back from the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shapes and geometry

struct ShapeCase {
    // Also becomes the test's suffix in the generated name, where googletest accepts only letters,
    // digits and underscores, and it must be unique within the table.
    const char* name;
    const char* body;
    // Expected bounds after units, percentages and transforms have been applied, in the
    // coordinates of the drawing.
    QRectF frame;
    // True for shapes whose outline returns to its start. A line and a polyline stay open even
    // though they may carry a fill.
    bool closed;
    const char* fill; // hex, or nullptr for none
};

// Has no set-up of its own; it only ties the test body to the ShapeCase parameter type.
class SvgShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SvgShapes, BecomePathLayersWithTheirBoundsAsFrame)
{
    const ShapeCase& c = GetParam();
    const auto layers = layersOf(QString::fromUtf8(c.body));
    // An ASSERT, because front() on the next line must not run on an empty list.
    ASSERT_EQ(layers.size(), 1u);
    const Layer& l = layers.front();
    EXPECT_EQ(l.kind, LayerKind::path);
    expectRect(l.frame, c.frame, 1e-3);
    EXPECT_EQ(l.closed, c.closed);
    // The outline sits in the layer's own coordinates, from its top-left corner.
    expectRect(l.path.bounds(), QRectF(0, 0, c.frame.width(), c.frame.height()), 1e-3);
    // A null fill means the shape must have no fill at all, not merely one without a colour. The
    // hex text leaves out alpha: the hvPath row is filled with #12345678 and still expects
    // #123456.
    if (c.fill) {
        ASSERT_TRUE(fillColor(l));
        EXPECT_EQ(fillColor(l)->hex(), QString::fromLatin1(c.fill));
    } else {
        EXPECT_TRUE(l.fills.empty());
    }
}

// Some rows need working out. Percentages count from a 200 by 200 viewport, so x 10% is 20 and
// height 25% is 50. One inch and 72pt are both 96 units. The matrix row maps x to x + y, so a 10
// wide square becomes 20 wide. Turning the 20 by 10 rect by 90 degrees about its own centre (50,
// 50) swaps its sides and gives (45, 40, 10, 20). Shapes without a fill attribute expect black,
// the line included, as that is SVG's default.
INSTANTIATE_TEST_SUITE_P(
    Table, SvgShapes,
    ::testing::Values(
        ShapeCase{"rect", R"~(<rect x="10" y="20" width="30" height="40" fill="red"/>)~", {10, 20, 30, 40}, true, "#FF0000"},
        ShapeCase{"roundedRect", R"~(<rect x="10" y="20" width="30" height="40" rx="5" fill="#0f0"/>)~", {10, 20, 30, 40}, true, "#00FF00"},
        ShapeCase{"circle", R"~(<circle cx="50" cy="60" r="10" fill="rgb(0,0,255)"/>)~", {40, 50, 20, 20}, true, "#0000FF"},
        ShapeCase{"ellipse", R"~(<ellipse cx="50" cy="60" rx="20" ry="5"/>)~", {30, 55, 40, 10}, true, "#000000"},
        ShapeCase{"line", R"~(<line x1="10" y1="10" x2="90" y2="10" stroke="black"/>)~", {10, 10, 80, 0}, false, "#000000"},
        ShapeCase{"polyline", R"~(<polyline points="0,0 10,20 30,5" fill="none" stroke="red"/>)~", {0, 0, 30, 20}, false, nullptr},
        ShapeCase{"polygon", R"~(<polygon points="0 0 10 20 30 5" fill="hsl(120, 100%, 25%)"/>)~", {0, 0, 30, 20}, true, "#008000"},
        ShapeCase{"relativePath", R"~(<path d="m10 10 20 0 0 20z"/>)~", {10, 10, 20, 20}, true, "#000000"},
        ShapeCase{"hvPath", R"~(<path d="M5 5 H25 V15 h-20 Z" fill="#12345678"/>)~", {5, 5, 20, 10}, true, "#123456"},
        ShapeCase{"units", R"~(<rect width="1in" height="72pt" fill="red"/>)~", {0, 0, 96, 96}, true, "#FF0000"},
        ShapeCase{"percent", R"~(<rect x="10%" width="50%" height="25%" fill="red"/>)~", {20, 0, 100, 50}, true, "#FF0000"},
        ShapeCase{"translate", R"~(<rect width="10" height="10" transform="translate(100 50) translate(5)"/>)~", {105, 50, 10, 10}, true, "#000000"},
        ShapeCase{"scale", R"~(<rect x="10" y="10" width="10" height="20" transform="scale(2 3)"/>)~", {20, 30, 20, 60}, true, "#000000"},
        ShapeCase{"rotateAbout", R"~(<rect x="40" y="45" width="20" height="10" transform="rotate(90 50 50)"/>)~", {45, 40, 10, 20}, true, "#000000"},
        ShapeCase{"matrix", R"~(<rect width="10" height="10" transform="matrix(1 0 1 1 0 0)"/>)~", {0, 0, 20, 10}, true, "#000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The group's frame is the union of its children: the rect covers 10 to 20 and the circle 40 to 60
// on both axes, which gives (10, 10, 50, 50). Children are then measured from that corner, so the
// circle's left edge at 40 becomes 30.
TEST(SvgReader, GroupsKeepTheirChildrenRelativeToTheGroup)
{
    const auto layers = layersOf(R"~(<g id="outer" opacity="0.5"><rect x="10" y="10" width="10" height="10"/>
        <circle cx="50" cy="50" r="10"/></g>)~");
    ASSERT_EQ(layers.size(), 1u);
    const Layer& g = layers.front();
    EXPECT_EQ(g.kind, LayerKind::group);
    EXPECT_EQ(g.name, QStringLiteral("outer"));
    EXPECT_DOUBLE_EQ(g.opacity, 0.5);
    expectRect(g.frame, QRectF(10, 10, 50, 50));
    ASSERT_EQ(g.children.size(), 2);
    expectRect(g.children[0].frame, QRectF(0, 0, 10, 10));
    expectRect(g.children[1].frame, QRectF(30, 30, 20, 20));
}

TEST(SvgReader, ViewBoxAndAspectRatioPlaceTheDrawingOnTheArtboard)
{
    struct Case {
        const char* root;
        QRectF board;
        QRectF rect; // of a 10×10 rect at (10, 10) in the view box
    };
    // Scale first, then placement. A 100 by 100 view box in 200 by 100 fits at scale 1 and leaves
    // 100 spare, half of it on the left, so x is 10 + 50 = 60. With slice in 100 by 200 the scale
    // is 2 and the drawing is 100 too wide, so x is 20 - 50 = -30. With 5 5 50 40 and no size the
    // board takes the view box's size and the rect moves by -5. With only a width of 100mm, the
    // height follows from the view box's proportions.
    const Case cases[] = {
        {R"~(width="200" height="100" viewBox="0 0 100 50")~", {0, 0, 200, 100}, {20, 20, 20, 20}},
        {R"~(width="200" height="100" viewBox="0 0 100 100")~", {0, 0, 200, 100}, {60, 10, 10, 10}},
        {R"~(width="200" height="100" viewBox="0 0 100 100" preserveAspectRatio="xMinYMin meet")~", {0, 0, 200, 100}, {10, 10, 10, 10}},
        {R"~(width="200" height="100" viewBox="0 0 100 100" preserveAspectRatio="none")~", {0, 0, 200, 100}, {20, 10, 20, 10}},
        {R"~(width="100" height="200" viewBox="0 0 100 100" preserveAspectRatio="xMidYMid slice")~", {0, 0, 100, 200}, {-30, 20, 20, 20}},
        {R"~(viewBox="5 5 50 40")~", {0, 0, 50, 40}, {5, 5, 10, 10}},
        {R"~(width="100mm" viewBox="0 0 100 50")~", {0, 0, 100 * 96 / 25.4, 50 * 96 / 25.4}, {10 * 96 / 25.4, 10 * 96 / 25.4, 10 * 96 / 25.4, 10 * 96 / 25.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const auto result = mustRead(svgOf(R"~(<rect x="10" y="10" width="10" height="10"/>)~", QString::fromUtf8(c.root)));
        const LayerList& top = result.document.pages.front().layers();
        // The artboard is the one top layer and the rect its one child, so the rect's frame is
        // relative to the board. Both counts are asserted before front() and the index are used.
        ASSERT_EQ(top.size(), 1);
        EXPECT_TRUE(top.front().isArtboard);
        expectRect(top.front().frame, c.board, 1e-6);
        ASSERT_EQ(top.front().children.size(), 1);
        expectRect(top.front().children[0].frame, c.rect, 1e-6);
    }
}

// With neither a size nor a view box on the root there is nothing to size an artboard from, so the
// rect itself is the top layer and keeps its drawing coordinates.
TEST(SvgReader, ARootWithoutSizePutsItsLayersOnThePage)
{
    const auto result = mustRead(svgOf(R"~(<rect x="5" y="6" width="7" height="8"/>)~", QString()));
    ASSERT_EQ(result.document.pages.size(), 1u);
    EXPECT_EQ(result.document.pages.front().name, QStringLiteral("Page 1"));
    const LayerList& top = result.document.pages.front().layers();
    ASSERT_EQ(top.size(), 1);
    EXPECT_FALSE(top.front().isArtboard);
    expectRect(top.front().frame, QRectF(5, 6, 7, 8));
}

TEST(SvgReader, LayersTakeTheirNameFromDataNameBeforeId)
{
    // The id can't hold spaces or slashes in practice, so here it carries a reduced form of the
    // name while data-name keeps the full text. The second rect shows that the id is used when
    // data-name is absent.
    const auto layers = layersOf(R"~(<rect id="Box-2" data-name="Box / 2" width="10" height="10"/>
        <rect id="plain" width="10" height="10"/>)~");
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].name, QStringLiteral("Box / 2"));
    EXPECT_EQ(layers[1].name, QStringLiteral("plain"));
}

TEST(SvgReader, TheUnprefixedAttributeWinsWhateverTheOrderOrCount)
{
    // Elements with many attributes are read through an index; both ways keep the same value.
    for (const int padding : {0, 40}) {
        // Unrelated attributes that only raise the count: none in the first round, 40 in the
        // second. The names are distinct because a repeated attribute would make the XML
        // malformed.
        QString extra;
        for (int i = 0; i < padding; ++i)
            extra += QStringLiteral(" data-a%1=\"%1\"").arg(i);
        // The two templates differ only in which fill comes first, so a reader that simply kept
        // the first or the last match would fail one of them. Here %1 is the place for the
        // padding, between the two fills.
        for (const char* rect : {R"~(<rect svg:fill="#ff0000" fill="#00ff00"%1 width="10" height="10"/>)~",
                                 R"~(<rect fill="#00ff00"%1 svg:fill="#ff0000" width="10" height="10"/>)~"}) {
            const QString body = QString::fromLatin1(rect).arg(extra);
            // The svg prefix must be bound on the root, or svg:fill would be a namespace error and
            // the document would not parse. It is bound to the SVG namespace itself, which makes
            // the prefixed attribute look as relevant as it can.
            const auto layers = contentOf(mustRead(svgOf(body, QStringLiteral(
                "xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\""))));
            ASSERT_EQ(layers.size(), 1u) << body.toStdString();
            ASSERT_EQ(layers[0].fills.size(), 1u);
            const Color* colour = layers[0].fills[0].paint.color();
            ASSERT_NE(colour, nullptr);
            EXPECT_EQ(colour->hex(), (Color{0, 1, 0, 1}.hex())) << body.toStdString();
        }
    }
}

TEST(SvgReader, ArtboardIsNamedAfterIdTitleOrFile)
{
    // Tried in this order: the root's id, its title with runs of spaces reduced to one, the file's
    // base name, and last the fixed name SVG. The first three reads work from bytes without a
    // file, so only the read from disk below can reach the file name.
    EXPECT_EQ(mustRead(svgOf("", R"~(id="art" width="10" height="10")~")).document.pages[0].layers()[0].name,
              QStringLiteral("art"));
    EXPECT_EQ(mustRead(svgOf("<title> My  drawing </title>", R"~(width="10" height="10")~")).document.pages[0].layers()[0].name,
              QStringLiteral("My drawing"));
    EXPECT_EQ(mustRead(svgOf("", R"~(width="10" height="10")~")).document.pages[0].layers()[0].name, QStringLiteral("SVG"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Logo Mark.svg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(svgOf("<rect width='1' height='1'/>", R"~(width="10" height="10")~"));
    // Closing flushes the written bytes to disk before the reader opens the same path. The space
    // in Logo Mark.svg also passes through QUrl and back, and the name must come out unescaped and
    // without its suffix.
    file.close();
    const auto outcome = SVGReader().read(QUrl::fromLocalFile(path));
    ASSERT_TRUE(outcome.ok()) << outcome.error().toStdString();
    EXPECT_EQ(outcome->document().pages[0].layers()[0].name, QStringLiteral("Logo Mark"));
}

// ---------------------------------------------------------------------------------------------
// Path data

TEST(SvgPathData, ParsesEveryCommandForm)
{
    struct Case {
        const char* d;
        size_t elements;
        QRectF bounds;
        bool malformed;
    };
    // The element counts follow from how commands expand. Each half circle is a move and two
    // cubics, so 3. Drawing after Z gives 5: move, line, close, a new move at (0, 0) and the line.
    // In the smooth cubic row the control point (10, 10) reflects about (10, 0) to (10, -10), and
    // a cubic with both controls 10 away peaks at three quarters of that, hence -7.5 to 7.5. In
    // the packed row 1010 reads as the flags 1 and 0, then x 10.
    const Case cases[] = {
        {"M0 0 10 0 10 10", 3, {0, 0, 10, 10}, false},                        // implicit lines after a move
        {"M1.5.5L3-2", 2, {1.5, -2, 1.5, 2.5}, false},                       // numbers without separators
        {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0", 3, {0, -7.5, 20, 15}, false}, // smooth cubic reflects
        {"M0 0 Q 5 10 10 0 T 20 0", 3, {0, -5, 20, 10}, false},              // smooth quadratic reflects
        {"M0 0 A10 10 0 0 1 20 0", 3, {0, -10, 20, 10}, false},              // half circle: two cubics
        {"M0 0a5 5 0 1010 0", 3, {0, 0, 10, 5}, false},                     // packed arc flags
        {"M0 0 A0 5 0 0 1 20 0", 2, {0, 0, 20, 0}, false},                   // zero radius: a line
        {"M0 0 A1 1 0 0 1 20 0", 3, {0, -10, 20, 10}, false},                // radii grow to reach the end
        {"M0 0 L10 10 L5", 2, {0, 0, 10, 10}, true},                        // keeps what precedes an error
        {"L10 10", 0, {}, true},                                             // must start with a move
        {"M0 0 L10 0 Z l0 10", 5, {0, 0, 10, 10}, false},                    // drawing after a close restarts there
        {"M0 0 L1e400 0", 1, {0, 0, 0, 0}, true},                            // numbers out of range are errors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        const auto parsed = svg::parsePathData(QString::fromLatin1(c.d), 1000);
        EXPECT_EQ(parsed.path.elements().size(), c.elements);
        EXPECT_EQ(parsed.malformed, c.malformed);
        // Paths with no element, or with a lone move, have no extent worth comparing, so their
        // bounds column is not used.
        if (c.elements > 1)
            expectRect(parsed.path.bounds(), c.bounds, 1e-3);
        EXPECT_TRUE(parsed.path.isFinite());
    }
}

TEST(SvgPathData, ArcsStayOnTheirCircle)
{
    PathData path;
    path.moveTo({100, 0});
    // Two circles of radius 100 pass through both end points, centred on (0, 0) and (100, -100).
    // With both flags set the arc must be the 270 degree one about the origin, so a wrong choice
    // of centre shows up at once as a wrong distance.
    svg::appendArc(path, {100, 0}, 100, 100, 0, true, true, {0, -100});
    const QPainterPath qp = path.toQPainterPath();
    for (int i = 0; i <= 20; ++i) {
        // Steps of 5% along the path include both ends and points between the joins of the cubics.
        // A cubic only approximates a circle, which is why 0.05 is allowed on a radius of 100.
        const QPointF p = qp.pointAtPercent(i / 20.0);
        EXPECT_NEAR(std::hypot(p.x(), p.y()), 100, 0.05);
    }
}

TEST(SvgPathData, StopsAtTheElementCap)
{
    // The input asks for 101 elements, one move and 100 lines, against a cap of 10. The move
    // counts towards the cap, so nine lines are kept, and truncated reports the cut.
    const auto parsed = svg::parsePathData(QStringLiteral("M0 0") + QStringLiteral(" L1 1").repeated(100), 10);
    EXPECT_TRUE(parsed.truncated);
    EXPECT_EQ(parsed.path.elements().size(), 10u);
}

// ---------------------------------------------------------------------------------------------
// Values

TEST(SvgValues, ColoursInEveryNotation)
{
    struct Case {
        const char* text;
        std::optional<Color> color;
    };
    // Short hex doubles each digit: the 8 in #f008 becomes 88, which is 136 of 255, while the 80
    // in #FF000080 is 128. The last three rows must give no value at all rather than black, so
    // that the caller can fall back to another colour.
    const Case cases[] = {
        {"#f00", Color{1, 0, 0, 1}},
        {"#FF000080", Color{1, 0, 0, 128 / 255.0}},
        {"#f008", Color{1, 0, 0, 136 / 255.0}},
        {"rgb(255, 0, 0)", Color{1, 0, 0, 1}},
        {"rgb(100%, 0%, 50%)", Color{1, 0, 0.5, 1}},
        {"rgba(0,0,255,0.25)", Color{0, 0, 1, 0.25}},
        {"rgb(0 0 255 / 50%)", Color{0, 0, 1, 0.5}},
        {"hsla(0, 100%, 50%, 0.5)", Color{1, 0, 0, 0.5}},
        {"RED", Color{1, 0, 0, 1}},
        {"transparent", Color::clear()},
        {"#ggg", std::nullopt},
        {"notacolour", std::nullopt},
        {"rgb(1,2)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto color = svg::parseColor(QString::fromLatin1(c.text));
        // Asserted because the comparison below reads the expected colour, which is present only
        // when both sides have a value.
        ASSERT_EQ(color.has_value(), c.color.has_value());
        if (color) {
            EXPECT_TRUE(color->matches(*c.color));
        }
    }
}

TEST(SvgValues, TransformsComposeLeftToRight)
{
    const auto t = svg::parseTransform(QStringLiteral("translate(10,20) scale(2)"));
    ASSERT_TRUE(t);
    // The rightmost function reaches the point first: scale(2) takes (1, 1) to (2, 2), then the
    // translation gives (12, 22). Composed the other way round it would be (22, 42).
    EXPECT_EQ(t->map(QPointF(1, 1)), QPointF(12, 22));
    const auto skew = svg::parseTransform(QStringLiteral("skewX(45)"));
    ASSERT_TRUE(skew);
    EXPECT_NEAR(skew->map(QPointF(0, 10)).x(), 10, 1e-9);
    // One bad part rejects the whole list. The four causes are a number beyond double's range, a
    // missing closing bracket, an unknown function, and a skew of 90 degrees, whose tangent has no
    // finite value.
    EXPECT_FALSE(svg::parseTransform(QStringLiteral("rotate(1e400)")));
    EXPECT_FALSE(svg::parseTransform(QStringLiteral("translate(1 2")));
    EXPECT_FALSE(svg::parseTransform(QStringLiteral("spin(3)")));
    EXPECT_FALSE(svg::parseTransform(QStringLiteral("skewX(90)")));
}

TEST(SvgValues, DeclarationsKeepTheirImportance)
{
    // Packs the awkward cases into one string: a leading comment, an upper-case name, semicolons
    // inside quotes, an empty declaration, and the word bad without a colon. The last two are
    // dropped, so three entries remain, and a split on every semicolon would give more.
    const auto list = svg::parseDeclarations(u"/* c */ fill: red ; STROKE:url(\"a;b\") !important;;bad; font-family: 'A; B'");
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, QStringLiteral("fill"));
    EXPECT_EQ(list[1].name, QStringLiteral("stroke"));
    EXPECT_EQ(list[1].value, QStringLiteral("url(\"a;b\")"));
    // The importance is kept as a flag and removed from the value, so code that reads the value
    // does not have to strip it again.
    EXPECT_TRUE(list[1].important);
    EXPECT_EQ(list[2].value, QStringLiteral("'A; B'"));
}

// ---------------------------------------------------------------------------------------------
// Styles

TEST(SvgReader, StyleCascadeAndInheritance)
{
    struct Case {
        const char* name;
        const char* body;
        const char* fill;
    };
    // Where rules compete, the losing one paints another colour, so a wrong winner is visible in
    // the result. In descendant, the rect sits three groups deep: g#a * rect matches, but #a >
    // rect does not, as the rect is no direct child. In attributeSelector only [x] matches,
    // because x is 2 and there is no y. The important rows check both directions: an important
    // sheet rule beats a plain style, and an important style beats an important sheet rule.
    const Case cases[] = {
        {"attribute", R"~(<rect width="1" height="1" fill="red"/>)~", "#FF0000"},
        {"styleBeatsAttribute", R"~(<rect width="1" height="1" fill="red" style="fill: blue"/>)~", "#0000FF"},
        {"inherited", R"~(<g fill="green"><rect width="1" height="1"/></g>)~", "#008000"},
        {"sheetClass", R"~(<style>.a { fill: #00f }</style><rect class="a" width="1" height="1" fill="red"/>)~", "#0000FF"},
        {"sheetType", R"~(<style><![CDATA[rect { fill: lime }]]></style><rect width="1" height="1"/>)~", "#00FF00"},
        {"sheetIdOverClass", R"~(<style>#r { fill: blue } .a { fill: red }</style><rect id="r" class="a" width="1" height="1"/>)~", "#0000FF"},
        {"styleOverSheet", R"~(<style>rect { fill: red }</style><rect style="fill:#0000ff" width="1" height="1"/>)~", "#0000FF"},
        {"currentColor", R"~(<g color="purple"><rect width="1" height="1" fill="currentColor"/></g>)~", "#800080"},
        {"invalidKeepsInherited", R"~(<g fill="blue"><rect width="1" height="1" fill="bogus"/></g>)~", "#0000FF"},
        {"sheetImportantOverStyle", R"~(<style>#r { fill: blue !important }</style><rect id="r" style="fill:red" width="1" height="1"/>)~", "#0000FF"},
        {"styleImportantOverSheetImportant", R"~(<style>rect { fill: red !important }</style><rect style="fill:blue !important" width="1" height="1"/>)~", "#0000FF"},
        {"childCombinator", R"~(<style>svg > rect { fill: blue } g > rect { fill: red }</style><rect width="1" height="1"/>)~", "#0000FF"},
        {"descendant", R"~(<style>g#a * rect { fill: blue } #a > rect { fill: red }</style><g id="a"><g><g><rect width="1" height="1"/></g></g></g>)~", "#0000FF"},
        {"attributeSelector", R"~(<style>[x] { fill: blue } [x="3"] { fill: lime } rect[y='1'] { fill: red }</style><rect x="2" width="1" height="1"/>)~", "#0000FF"},
        {"firstChild", R"~(<style>rect:first-child { fill: blue } rect:hover { fill: red }</style><g><rect width="1" height="1"/></g>)~", "#0000FF"},
        {"unsupportedSkipped", R"~(<style>g ~ rect { fill: red } rect { fill: blue }</style><rect width="1" height="1"/>)~", "#0000FF"},
        {"missingPaintServerFallback", R"~(<rect width="1" height="1" fill="url(#nothing) red"/>)~", "#FF0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layers = layersOf(QString::fromUtf8(c.body));
        ASSERT_EQ(layers.size(), 1u);
        // Steps down through the wrapping groups until a shape is in front, so the same check
        // serves rows with none, one or three groups. It relies on every group in the table
        // holding a layer.
        while (layers.front().kind == LayerKind::group)
            layers = layers.front().children.toVector();
        ASSERT_TRUE(fillColor(layers.front()));
        EXPECT_EQ(fillColor(layers.front())->hex(), QString::fromLatin1(c.fill));
    }
}

TEST(SvgReader, FillAndStrokeDetails)
{
    // Four elements besides the group are drawn or hidden in different ways, and three layers come
    // out: display none leaves no layer, while visibility hidden keeps one with visible turned
    // off. The scale on the group makes the stroke and its dashes twice their written size.
    const auto layers = layersOf(R"~(<g transform="scale(2)"><path d="M0 0 L10 0 L10 10" fill="#ff0000" fill-opacity="0.5"
        stroke="rgba(0,0,255,0.5)" stroke-opacity="50%" stroke-width="3" stroke-linecap="round"
        stroke-linejoin="bevel" stroke-dasharray="1 2 3" display="inline"/></g>
        <rect width="5" height="5" fill="none" stroke="red" stroke-width="0"/>
        <rect width="5" height="5" display="none"/>
        <rect width="5" height="5" visibility="hidden"/>)~");
    ASSERT_EQ(layers.size(), 3u);
    const Layer& path = layers[0].children[0];
    ASSERT_EQ(path.fills.size(), 1u);
    // The fill's opacity is kept beside its paint, whereas for the border it is folded into the
    // colour's alpha, as checked below.
    EXPECT_DOUBLE_EQ(path.fills[0].opacity, 0.5);
    ASSERT_EQ(path.borders.size(), 1u);
    const Border& b = path.borders[0];
    EXPECT_DOUBLE_EQ(b.thickness, 6); // scaled with the drawing
    // The colour's own alpha and stroke-opacity multiply: 0.5 times 50% is 0.25.
    EXPECT_NEAR(b.color.alpha, 0.25, 1e-9);
    EXPECT_EQ(b.cap, LineCap::round);
    EXPECT_EQ(b.join, LineJoin::bevel);
    EXPECT_EQ(b.position, BorderPosition::center);
    EXPECT_EQ(b.dash, (std::vector<double>{2, 4, 6, 2, 4, 6})); // odd lists repeat
    EXPECT_TRUE(layers[1].fills.empty());
    // A stroke of width 0 yields no border at all, even though a stroke colour is set.
    EXPECT_TRUE(layers[1].borders.empty());
    EXPECT_FALSE(layers[2].visible);
}

TEST(SvgReader, EvenOddPathsBecomeCombinedShapesWithThatRule)
{
    // Both squares run in the same direction, so the non-zero rule would fill the inner one; the
    // hole exists only under even-odd. The rule is therefore part of the picture and has to be
    // kept on the layer. The two subpaths stay together in a single child, whose frame is the
    // outer square.
    const auto layers = layersOf(R"~(<path d="M0 0h30v30h-30z M10 10h10v10h-10z" fill-rule="evenodd" fill="red"/>)~");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].kind, LayerKind::shapeGroup);
    EXPECT_EQ(layers[0].windingRule, WindingRule::evenOdd);
    ASSERT_EQ(layers[0].fills.size(), 1u);
    ASSERT_EQ(layers[0].children.size(), 1);
    expectRect(layers[0].children[0].frame, QRectF(0, 0, 30, 30));
}

// ---------------------------------------------------------------------------------------------
// Gradients

TEST(SvgReader, GradientsMapToTheLayersUnitSquare)
{
    struct Case {
        const char* name;
        const char* defs;
        const char* shape;
        GradientKind kind;
        QPointF from, to;
        double ellipse;
        size_t stops;
    };
    // Gradient ends are fractions of the layer's frame. In linearUserSpace the frame starts at
    // (10, 10) and is 100 by 50, so (10, 0) becomes (0, -10/50) = (0, -0.2) and x 60 becomes 0.5.
    // Rotating by 90 degrees about the middle takes (0, 0) to (1, 0) and (1, 0) to (1, 1). The
    // ellipse value is the ratio of the two radii in drawing units: the default radial gradient on
    // 200 by 100 has radii 100 and 50, so 0.5, while a user-space circle stays at 1.
    const Case cases[] = {
        {"linearDefault", R"~(<linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>)~",
         R"~(<rect x="10" y="10" width="100" height="50" fill="url(#g)"/>)~", GradientKind::linear, {0, 0}, {1, 0}, 1, 2},
        {"linearUserSpace", R"~(<linearGradient id="g" gradientUnits="userSpaceOnUse" x1="10" y1="0" x2="60" y2="0"><stop offset="0"/><stop offset="1" stop-color="#fff"/></linearGradient>)~",
         R"~(<rect x="10" y="10" width="100" height="50" fill="url(#g)"/>)~", GradientKind::linear, {0, -0.2}, {0.5, -0.2}, 1, 2},
        {"linearTransform", R"~(<linearGradient id="g" gradientTransform="rotate(90 .5 .5)"><stop offset="0"/><stop offset="1" stop-color="#fff"/></linearGradient>)~",
         R"~(<rect width="100" height="100" fill="url(#g)"/>)~", GradientKind::linear, {1, 0}, {1, 1}, 1, 2},
        {"hrefInheritsStops", R"~(<linearGradient id="base"><stop offset="0"/><stop offset=".5"/><stop offset="1"/></linearGradient>
            <linearGradient id="g" href="#base" x1="0" y1="0" x2="0" y2="1"/>)~",
         R"~(<rect width="10" height="10" fill="url(#g)"/>)~", GradientKind::linear, {0, 0}, {0, 1}, 1, 3},
        {"radialDefault", R"~(<radialGradient id="g"><stop offset="0"/><stop offset="1" stop-color="#fff"/></radialGradient>)~",
         R"~(<rect width="200" height="100" fill="url(#g)"/>)~", GradientKind::radial, {0.5, 0.5}, {1, 0.5}, 0.5, 2},
        {"radialUserSpaceCircle", R"~(<radialGradient id="g" gradientUnits="userSpaceOnUse" cx="100" cy="50" r="50"><stop offset="0"/><stop offset="1" stop-color="#fff"/></radialGradient>)~",
         R"~(<rect width="200" height="100" fill="url(#g)"/>)~", GradientKind::radial, {0.5, 0.5}, {0.75, 0.5}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layers = layersOf(QStringLiteral("<defs>%1</defs>%2").arg(QString::fromUtf8(c.defs), QString::fromUtf8(c.shape)));
        ASSERT_EQ(layers.size(), 1u);
        ASSERT_EQ(layers[0].fills.size(), 1u);
        const Gradient* g = layers[0].fills[0].paint.gradient();
        ASSERT_TRUE(g);
        EXPECT_EQ(g->kind, c.kind);
        EXPECT_NEAR(g->from.x(), c.from.x(), 1e-9);
        EXPECT_NEAR(g->from.y(), c.from.y(), 1e-9);
        EXPECT_NEAR(g->to.x(), c.to.x(), 1e-9);
        EXPECT_NEAR(g->to.y(), c.to.y(), 1e-9);
        EXPECT_NEAR(g->ellipse, c.ellipse, 1e-9);
        EXPECT_EQ(g->stops.size(), c.stops);
    }
}

TEST(SvgReader, GradientStopsCarryColourOpacityAndOrder)
{
    // The three stops take their colour from an attribute, a class rule and an inline style in
    // turn. Their offsets mix a percentage, a step backwards and a value above 1, which is limited
    // to 1.
    const auto layers = layersOf(R"~(<style>.s { stop-color: blue }</style><linearGradient id="g">
        <stop offset="20%" stop-color="red" stop-opacity="0.5"/><stop offset="0.1" class="s"/>
        <stop offset="2" style="stop-color: lime"/></linearGradient>
        <rect width="10" height="10" fill="url(#g)"/>)~");
    ASSERT_EQ(layers.size(), 1u);
    const Gradient* g = layers[0].fills[0].paint.gradient();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 3u);
    EXPECT_DOUBLE_EQ(g->stops[0].position, 0.2);
    EXPECT_DOUBLE_EQ(g->stops[0].color.alpha, 0.5);
    EXPECT_DOUBLE_EQ(g->stops[1].position, 0.2); // never before the stop ahead of it
    EXPECT_EQ(g->stops[1].color.hex(), QStringLiteral("#0000FF"));
    EXPECT_DOUBLE_EQ(g->stops[2].position, 1);
    EXPECT_EQ(g->stops[2].color.hex(), QStringLiteral("#00FF00"));
}

TEST(SvgReader, StopsTakeCurrentColorFromTheirGradient)
{
    // Three colours could stand in for currentColor: red from the group around the gradient, green
    // on the gradient and yellow on the rect that uses it. Only green is right, since a stop
    // inherits through its own parents and not from the shape being painted.
    const auto layers = layersOf(R"~(<g color="red"><linearGradient id="g" color="green">
        <stop offset="0" stop-color="currentColor"/><stop offset="1" stop-color="blue"/></linearGradient></g>
        <rect width="10" height="10" color="yellow" fill="url(#g)"/>)~");
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].fills.size(), 1u);
    const Gradient* g = layers[0].fills[0].paint.gradient();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 2u);
    EXPECT_EQ(g->stops[0].color.hex(), QStringLiteral("#008000"));
}

TEST(SvgReader, DashOffsetsStartThePatternPartWay)
{
    // The pattern is turned so that it begins at the offset. With 10 20 and offset 4, 6 of the
    // dash are left, then the gap of 20, then the 4 that were cut off, and a 0 to keep dashes and
    // gaps in pairs. Offset 15 is 5 into the gap, so it starts with an empty dash and the
    // remaining 15. Offset -5 is the same as 25 in a period of 30, and 60 is two full periods,
    // which changes nothing.
    const struct {
        const char* attributes;
        std::vector<double> dash;
    } cases[] = {
        {R"~(stroke-dasharray="10 20" stroke-dashoffset="4")~", {6, 20, 4, 0}},
        {R"~(stroke-dasharray="10 20" stroke-dashoffset="15")~", {0, 15, 10, 5}},
        {R"~(stroke-dasharray="10 20" stroke-dashoffset="-5")~", {0, 5, 10, 15}},
        {R"~(stroke-dasharray="10 20" stroke-dashoffset="60")~", {10, 20}},
        {R"~(stroke-dasharray="5" stroke-dashoffset="2")~", {3, 5, 2, 0}},
        // Starting in a gap needs a dash of no length, which round caps would show as a dot.
        {R"~(stroke-dasharray="10 20" stroke-dashoffset="15" stroke-linecap="round")~", {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        const auto layers = layersOf(QStringLiteral(R"~(<path d="M 0 0 H 100" stroke="black" %1/>)~")
                                         .arg(QString::fromLatin1(c.attributes)));
        ASSERT_EQ(layers.size(), 1u);
        ASSERT_EQ(layers[0].borders.size(), 1u);
        const std::vector<double>& dash = layers[0].borders[0].dash;
        // Sizes are asserted first, because the loop indexes the expected list with the length of
        // the actual one.
        ASSERT_EQ(dash.size(), c.dash.size());
        for (size_t i = 0; i < dash.size(); ++i)
            EXPECT_NEAR(dash[i], c.dash[i], 1e-9) << i;
    }
}

TEST(SvgReader, TransformOriginMovesThePointTransformsTurnAbout)
{
    // Every form names the viewport's centre (100, 100): a half turn there keeps the square put.
    for (const char* origin : {"center", "100 100", "50% 50%", "center center", "100px 50%"}) {
        SCOPED_TRACE(origin);
        const auto layers = layersOf(QStringLiteral(R"~(<rect x="80" y="80" width="40" height="40"
            transform="rotate(180)" transform-origin="%1"/>)~").arg(QString::fromLatin1(origin)));
        ASSERT_EQ(layers.size(), 1u);
        expectRect(layers[0].frame, QRectF(80, 80, 40, 40), 1e-6);
    }
    // A lone bottom sets the vertical position and leaves the horizontal one at the centre.
    // Scaling by 2 about (100, 200) takes the corner (0, 0) to (100 - 200, 200 - 400) = (-100,
    // -200). Had the word been taken for the first coordinate, the frame would land elsewhere.
    const auto top = layersOf(R"~(<rect width="10" height="10" transform="scale(2)" transform-origin="bottom"/>)~");
    ASSERT_EQ(top.size(), 1u);
    expectRect(top[0].frame, QRectF(-100, -200, 20, 20), 1e-6); // about (100, 200)
}

// ---------------------------------------------------------------------------------------------
// Structure: use, symbol, clipping

TEST(SvgReader, UseAndSymbolInstantiateTheirTarget)
{
    // The contents of defs draw nothing by themselves, so the three layers come from the three
    // uses alone. Both the plain and the xlink form of href are covered. The symbol's view box of
    // 10 is fitted to 40, a scale of 4, so the circle fills the whole box placed at (50, 50).
    const auto layers = layersOf(R"~(<defs><rect id="r" width="10" height="10" fill="red"/>
        <symbol id="s" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5"/></symbol></defs>
        <use href="#r" x="20" y="30"/>
        <use xlink:href="#r" transform="translate(100 0)" fill="blue"/>
        <use href="#s" x="50" y="50" width="40" height="40"/>)~");
    ASSERT_EQ(layers.size(), 3u);
    expectRect(layers[0].frame, QRectF(20, 30, 10, 10));
    expectRect(layers[1].frame, QRectF(100, 0, 10, 10));
    EXPECT_EQ(fillColor(layers[1])->hex(), QStringLiteral("#FF0000")); // the target's own fill wins
    expectRect(layers[2].frame, QRectF(50, 50, 40, 40), 1e-6);
}

TEST(SvgReader, ClipPathsBecomeAMaskAtTheBottomOfAGroup)
{
    // Covers the two ways a clip is placed. The first is in user space: a circle of radius 20
    // about (50, 50) gives a 40 by 40 mask at (30, 30). The second is in fractions of the clipped
    // object: the group spans 100 to 140 and 0 to 10, so a width of .5 gives 20 by 10 at the
    // group's own corner.
    const auto layers = layersOf(R"~(<clipPath id="c"><circle cx="50" cy="50" r="20"/></clipPath>
        <rect width="100" height="100" fill="green" clip-path="url(#c)"/>
        <clipPath id="u" clipPathUnits="objectBoundingBox"><rect width=".5" height="1"/></clipPath>
        <g clip-path="url(#u)"><rect x="100" width="20" height="10"/><rect x="120" width="20" height="10"/></g>)~");
    ASSERT_EQ(layers.size(), 2u);
    const Layer& wrapped = layers[0];
    EXPECT_EQ(wrapped.kind, LayerKind::group);
    // A lone rect has no place for a mask, so a group is made around it, with the mask below the
    // rect. Layers are listed from the bottom up, which is why the mask must come first.
    ASSERT_EQ(wrapped.children.size(), 2);
    EXPECT_TRUE(wrapped.children[0].isMask);
    EXPECT_TRUE(wrapped.containsClippingMask());
    expectRect(wrapped.children[0].frame, QRectF(30, 30, 40, 40), 1e-6);
    EXPECT_FALSE(wrapped.children[1].isMask);

    const Layer& group = layers[1]; // a clipped group takes the mask as its first child
    ASSERT_EQ(group.children.size(), 3);
    EXPECT_TRUE(group.children[0].isMask);
    expectRect(group.children[0].frame, QRectF(0, 0, 20, 10), 1e-6);
    expectRect(group.frame, QRectF(100, 0, 40, 10), 1e-6);
}

TEST(SvgReader, ClipPathsMixingFillRulesRender)
{
    // An even-odd star united with a non-zero one: lib2geom throws a bare error code on it.
    const auto result = mustRead(svgOf(R"~(<clipPath id="c">
        <path d="M 75 50 l 25 80 l -65 -50 l 80 0 l -65 50 z" clip-rule="evenodd"/>
        <path d="M 135 50 l 25 80 l -65 -50 l 80 0 l -65 50 z"/></clipPath>
        <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~"));
    ASSERT_FALSE(result.document.pages.empty());
    // Importing is not enough here, as the failure arises when the two outlines are combined for
    // drawing. The page is therefore rendered and the result checked for an error.
    const auto image = Renderer({}).render(result.document.pages.front(), 100, QRectF(0, 0, 200, 200));
    ASSERT_TRUE(image) << image.error().toStdString();
    // At half a pixel per unit this pixel lies at about (75, 65), just inside the tip that starts
    // at (75, 50). Only one winding covers it, so either fill rule paints it.
    EXPECT_GT(qAlpha(image->pixel(37, 32)), 0); // near the first star's top point
}

TEST(SvgReader, MasksBecomeLuminanceMaskLayersWithoutANote)
{
    // A mask works by brightness where a clip path works by outline, so the layer needs the
    // luminance mode as well as the mask flag. The empty notes show that the reader counts this as
    // carried over in full.
    const auto result = mustRead(svgOf(R"~(<mask id="m"><rect width="50" height="50" fill="white"/></mask>
        <rect width="100" height="100" mask="url(#m)"/>)~"));
    const auto layers = contentOf(result);
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_GE(layers[0].children.size(), 1);
    EXPECT_TRUE(layers[0].children[0].isMask);
    EXPECT_EQ(layers[0].children[0].maskMode, MaskMode::luminance);
    EXPECT_TRUE(result.notes.isEmpty());
}

TEST(SvgReader, NestedViewportsClipWhatOverflows)
{
    // The inner view box of 10 is shown at 50, a scale of 5, so the rect becomes 100 by 25 and
    // runs 50 past the viewport. The mask is the 50 by 50 viewport, and together they span 100 by
    // 50 from (10, 10).
    const auto layers = layersOf(R"~(<svg x="10" y="10" width="50" height="50" viewBox="0 0 10 10">
        <rect width="20" height="5"/></svg>)~");
    ASSERT_EQ(layers.size(), 1u);
    ASSERT_EQ(layers[0].children.size(), 2);
    EXPECT_TRUE(layers[0].children[0].isMask);
    expectRect(layers[0].frame, QRectF(10, 10, 100, 50)); // the group spans mask and content
}

// ---------------------------------------------------------------------------------------------
// Text and pictures

TEST(SvgReader, TextKeepsFontSizeWeightAndAnchor)
{
    const auto layers = layersOf(R"~(<text x="100" y="50" font-family="'Noto Sans', sans-serif" font-size="20"
        font-weight="bold" text-anchor="middle" fill="blue">Hello   <tspan>world</tspan></text>
        <text x="10" y="100" style="font: 12px serif; font-size: 2em">A<tspan x="10" y="130">B</tspan></text>
        <text x="100" y="50" font-size="20" text-anchor="middle">Hello <tspan font-style="italic">world</tspan></text>)~");
    ASSERT_EQ(layers.size(), 3u);
    const Layer& t = layers[0];
    EXPECT_EQ(t.kind, LayerKind::text);
    // The tspan changes neither position nor look, so its text joins the words before it, and the
    // run of three spaces becomes one.
    EXPECT_EQ(t.text->text, QStringLiteral("Hello world"));
    // The first family of the list that is here, else the generic one after it.
    EXPECT_EQ(t.text->font, QFontDatabase::hasFamily(QStringLiteral("Noto Sans")) ? QStringLiteral("Noto Sans")
                                                                                  : QStringLiteral("sans-serif"));
    EXPECT_DOUBLE_EQ(t.text->size, 20);
    EXPECT_EQ(t.text->weight, 700);
    EXPECT_EQ(t.text->alignment, TextAlignment::center);
    EXPECT_EQ(t.text->color.hex(), QStringLiteral("#0000FF"));
    // The middle anchor makes x 100 the centre of the text, not its left edge. Glyph widths depend
    // on the installed fonts, so only the centre is exact; the two checks below ask just that the
    // baseline at 50 falls inside the frame.
    EXPECT_NEAR(t.frame.center().x(), 100, 1e-9);
    EXPECT_LT(t.frame.top(), 50);
    EXPECT_GT(t.frame.bottom(), 50);

    const Layer& lines = layers[1]; // a positioned tspan starts a layer of its own
    ASSERT_EQ(lines.kind, LayerKind::group);
    ASSERT_EQ(lines.children.size(), 2);
    EXPECT_EQ(lines.children[0].text->text, QStringLiteral("A"));
    // An em in font-size counts from the inherited size, here the default of 16, and not from the
    // 12px set by the font shorthand in the same style. So 2em is 32, not 24.
    EXPECT_DOUBLE_EQ(lines.children[0].text->size, 32);
    EXPECT_EQ(lines.children[1].text->text, QStringLiteral("B"));

    const Layer& styled = layers[2]; // a tspan that changes the look is a layer of its own
    ASSERT_EQ(styled.kind, LayerKind::group);
    ASSERT_EQ(styled.children.size(), 2);
    EXPECT_EQ(styled.children[0].text->text, QStringLiteral("Hello "));
    EXPECT_FALSE(styled.children[0].text->italic);
    EXPECT_EQ(styled.children[1].text->text, QStringLiteral("world"));
    EXPECT_TRUE(styled.children[1].text->italic);
    EXPECT_NEAR(styled.frame.center().x(), 100, 1e-6); // the anchor centres the whole line
}

TEST(SvgReader, RotatedTextTakesTheRotationAsItsOwn)
{
    // The transform is split up: the turn becomes the layer's rotation, and the scale goes into
    // the font size, 10 times 2. This way the text stays editable at its real size instead of
    // carrying a matrix.
    const auto layers = layersOf(R"~(<text x="0" y="0" font-size="10" transform="translate(50 50) rotate(30) scale(2)">Hi</text>)~");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_NEAR(layers[0].rotation, 30, 1e-9);
    EXPECT_NEAR(layers[0].text->size, 20, 1e-9);
}

TEST(SvgReader, EmbeddedPicturesAreStoredUnderTheirContentKey)
{
    // The picture is twice as wide as it is high, so fitting it into a square leaves room, and
    // filling the square cuts something off.
    const QByteArray png = pngBytes(40, 20);
    const QString uri = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    const auto result = mustRead(svgOf(QStringLiteral(
        R"~(<image x="10" y="10" width="80" height="80" href="%1"/>
           <image x="0" y="100" width="40" height="40" preserveAspectRatio="xMidYMid slice" xlink:href="%1"/>
           <image href="https://example.com/a.png" width="10" height="10"/>
           <image href="picture.png" width="10" height="10"/>)~")
                                           .arg(uri)));
    const auto layers = contentOf(result);
    ASSERT_EQ(layers.size(), 2u);
    const QString key = imageContentKey(png);
    // Two elements hold the same bytes and so share one key and one stored picture. The two links
    // that can't be followed add nothing to the images and no layers.
    EXPECT_EQ(result.images.size(), 1);
    EXPECT_EQ(result.images.value(key), png);
    EXPECT_EQ(layers[0].kind, LayerKind::image);
    EXPECT_EQ(layers[0].imageKey, key);
    // The picture's 40 by 20 grows by 2 to 80 by 40; the 40 left over in height is shared equally,
    // so y is 10 + 20 = 30.
    expectRect(layers[0].frame, QRectF(10, 30, 80, 40)); // fitted: 2:1 inside the square
    expectRect(layers[1].frame, QRectF(0, 100, 40, 40));
    ASSERT_TRUE(layers[1].imageEdits->crop);
    // The crop is in fractions of the picture. Filling a 40 by 40 square scales it to 80 by 40, of
    // which the middle half is seen: from 0.25, with a width of 0.5.
    expectRect(*layers[1].imageEdits->crop, QRectF(0.25, 0, 0.5, 1));
    EXPECT_EQ(result.notes.filter(QStringLiteral("not loaded")).size(), 2); // web and relative links

    // One note per distinct link, but never an endless list.
    QString many;
    // Each link is different, so dropping duplicates can't shorten the list; only a limit on the
    // number of notes can. The last note then has to say that there was more.
    for (int i = 0; i < 200; ++i)
        many += QStringLiteral("<image href='p%1.png' width='1' height='1'/>").arg(i);
    const auto flooded = mustRead(svgOf(many));
    EXPECT_LE(flooded.notes.size(), 41);
    EXPECT_EQ(flooded.notes.back(), QStringLiteral("More things were not carried over"));
}

TEST(SvgReader, PicturesAreSizedFromTheirHeaderAndDamagedOnesRefused)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage(30, 10, QImage::Format_RGB32).save(&buffer, "JPG");
    }
    // Ends after a GIF header and some zero bytes, so the size can only come from the header: two
    // little-endian pairs giving 12 by 6. The length of 10 is passed because the literal contains
    // zero bytes, at the first of which it would otherwise stop.
    const QByteArray gif = QByteArray("GIF89a\x0c\x00\x06\x00", 10) + QByteArray(20, '\0');
    QByteArray damaged = pngBytes(16, 16);
    // A PNG starts with 8 signature bytes and an IHDR chunk of 25 (length 4, type 4, data 13,
    // checksum 4), so byte 33 is the highest byte of the next chunk's length.
    damaged[33] = '\x7f'; // the length of the chunk after IHDR now runs far past the end
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* mime;
        std::optional<QSizeF> size; // placed at its own pixel size
    };
    // The elements below have no width or height, so a good picture must appear at its own pixel
    // size. Cutting the PNG at 40 bytes leaves the header whole but stops inside the next chunk's
    // first 8 bytes: a readable size alone must not be enough to accept a picture.
    const Case cases[] = {
        {"png", pngBytes(7, 5), "image/png", QSizeF(7, 5)},
        {"jpeg", jpeg, "image/jpeg", QSizeF(30, 10)},
        {"gif", gif, "image/gif", QSizeF(12, 6)},
        {"damagedPng", damaged, "image/png", std::nullopt},
        {"truncatedPng", pngBytes(16, 16).left(40), "image/png", std::nullopt},
        {"notAPicture", QByteArray("hello"), "image/png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = mustRead(svgOf(QStringLiteral("<image href='data:%1;base64,%2'/>")
                                               .arg(QLatin1String(c.mime), QString::fromLatin1(c.bytes.toBase64()))));
        const auto layers = contentOf(result);
        // A refused picture leaves neither a layer nor stored bytes, but the file itself still
        // imports and a note tells the user.
        if (!c.size) {
            EXPECT_TRUE(layers.empty());
            EXPECT_TRUE(result.images.isEmpty());
            EXPECT_FALSE(result.notes.isEmpty());
            continue;
        }
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].frame.size(), *c.size);
    }
}

// ---------------------------------------------------------------------------------------------
// Errors and hostile input

TEST(SvgReader, UnreadableInputGivesAPersonReadableError)
{
    struct Case {
        const char* name;
        QByteArray data;
        const char* error;
    };
    // The gzip row gives its length, as the literal ends in a zero byte that would otherwise be
    // lost. The last two rows end early before anything is drawn, which is an error; a file that
    // ends early after a shape is imported with a note instead, as the truncated row further down
    // shows.
    const Case cases[] = {
        {"empty", QByteArray(), "This isn't an SVG file"},
        {"text", QByteArray("just some words"), "This isn't an SVG file"},
        {"otherXml", QByteArray("<html><body/></html>"), "This isn't an SVG file"},
        {"wrongNamespace", QByteArray("<svg xmlns=\"urn:other\"/>"), "This isn't an SVG file"},
        {"mismatchedTags", QByteArray("<svg><g></rect></svg>"), "The SVG file is damaged"},
        {"gzip", QByteArray("\x1f\x8b\x08\x00", 4), "This is a compressed SVG file"},
        {"cutBeforeAnyShape", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rec"),
         "The SVG file ends before any of its drawing"},
        {"cutInsideAnEmptyGroup", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><g><g>"),
         "The SVG file ends before any of its drawing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = SVGReader().read(c.data);
        ASSERT_FALSE(outcome.ok());
        // Only the start of the sentence is compared, so the reader may add details after it.
        EXPECT_TRUE(outcome.error().startsWith(QString::fromLatin1(c.error))) << outcome.error().toStdString();
    }
    const auto missing = SVGReader().read(QStringLiteral("/nonexistent/folder/file.svg"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().startsWith(QStringLiteral("The SVG file couldn't be read")));
    // A web address is refused outright; only local files are read through a URL.
    EXPECT_FALSE(SVGReader().read(QUrl(QStringLiteral("https://example.com/a.svg"))).ok());
}

TEST(SvgReader, BillionLaughsStopsAtTheEntityLimit)
{
    QByteArray data = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY lol \"lollollollollollollollollollol\">\n";
    // Each entity repeats the one before it ten times, so lol9 stands for 10^9 copies of the first
    // string from a file of a few hundred bytes. For i = 1 the number is left empty, which makes
    // the name plain lol.
    for (int i = 1; i <= 9; ++i)
        data += QStringLiteral("<!ENTITY lol%1 \"%2\">\n")
                    .arg(i)
                    .arg(QStringLiteral("&lol%1;").arg(i == 1 ? QString() : QString::number(i - 1)).repeated(10))
                    .toUtf8();
    data += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&lol9;</text></svg>";
    const auto outcome = SVGReader().read(data);
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().startsWith(QStringLiteral("The SVG file is damaged"))) << outcome.error().toStdString();
}

TEST(SvgReader, ExternalEntitiesAreNeverLoaded)
{
    // The file really exists and holds a known word, so the test can't pass merely because there
    // was nothing to load.
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRET");
    secret.close();
    const QByteArray data = QStringLiteral("<!DOCTYPE svg [<!ENTITY x SYSTEM \"file://%1\">]>"
                                           "<svg xmlns=\"http://www.w3.org/2000/svg\"><text y=\"10\">&x;</text></svg>")
                                .arg(secret.fileName())
                                .toUtf8();
    const auto outcome = SVGReader().read(data);
    // Refusing the document and importing it without the entity are both acceptable. What is ruled
    // out is the file's text turning up in a layer.
    if (outcome.ok()) {
        for (const Layer& l : contentOf(drawn(*outcome)))
            EXPECT_FALSE(l.text->text.contains(QStringLiteral("TOPSECRET")));
    }
}

TEST(SvgReader, UseChainsCannotExplode)
{
    // Ten levels of ten copies each would be 10^10 rectangles.
    QString body = QStringLiteral("<defs><g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>");
    for (int i = 1; i <= 10; ++i) {
        body += QStringLiteral("<g id=\"l%1\">").arg(i);
        for (int k = 0; k < 10; ++k)
            body += QStringLiteral("<use href=\"#l%1\"/>").arg(i - 1);
        body += QStringLiteral("</g>");
    }
    // Only the two uses after defs are drawn. The first sets off the whole chain; the second
    // points at itself, so following it without a check for cycles would never end.
    body += QStringLiteral("</defs><use href=\"#l10\"/><use href=\"#self\" id=\"self\"/>");
    ImportContext context;
    // The limit is set far below the possible number of copies, to keep the test quick. It has to
    // be changed before the context is handed to mustRead.
    context.limits.svg.maxLayers = 5000;
    const auto result = mustRead(svgOf(body), context);
    EXPECT_LE(countLayers(result.document.pages[0].layers()), 5000 + 100); // a few containers close after the cap
    EXPECT_FALSE(result.notes.filter(QStringLiteral("too large")).isEmpty());
}

TEST(SvgReader, CappedFilesImportWhatTheyCanWithNotes)
{
    struct Case {
        const char* name;
        QByteArray data;
        std::function<void(SVGReader::Limits&)> limit;
        const char* note;
    };
    const QString deep = QStringLiteral("<g>").repeated(400) + QStringLiteral("<rect width='1' height='1'/>")
        + QStringLiteral("</g>").repeated(400);
    // Each row goes past one limit and names a word its note must contain. Rows with an empty
    // lambda meet the default limits. The copy rows show that totals are counted after use is
    // expanded: 100 characters drawn 31 times make 3100 against 1000, and 100 points drawn 31
    // times make 3100 against 500. In truncated, the 10 characters cut away are fewer than one
    // rect, so the first rect is whole.
    const Case cases[] = {
        {"deepNesting", svgOf(deep), [](SVGReader::Limits&) {}, "nested"},
        {"manyElements", svgOf(QStringLiteral("<rect width='1' height='1'/>").repeated(50)),
         [](SVGReader::Limits& l) { l.maxElements = 20; }, "elements"},
        {"longPath", svgOf(QStringLiteral("<path d='M0 0%1'/>").arg(QStringLiteral(" L1 1").repeated(100))),
         [](SVGReader::Limits& l) { l.maxPathChars = 100; }, "characters"},
        {"truncated", svgOf(QStringLiteral("<rect width='1' height='1'/>").repeated(2)).chopped(10), [](SVGReader::Limits&) {},
         "ends early"},
        {"pictures", svgOf(QStringLiteral("<image width='1' height='1' href='data:image/png;base64,%1'/>")
                               .arg(QString::fromLatin1(pngBytes(200, 200).toBase64()))),
         [](SVGReader::Limits& l) { l.maxImageBytes = 16; }, "pictures"},
        {"textCopies", svgOf(QStringLiteral("<text id='t'>%1</text>").arg(QString(100, u'x'))
                                 + QStringLiteral("<use href='#t'/>").repeated(30)),
         [](SVGReader::Limits& l) { l.maxTotalTextChars = 1000; }, "characters of text"},
        {"pointCopies", svgOf(QStringLiteral("<polyline id='p' points='%1'/>").arg(QStringLiteral("1 2 3 4 ").repeated(50))
                                  + QStringLiteral("<use href='#p'/>").repeated(30)),
         [](SVGReader::Limits& l) { l.maxPathElements = 500; }, "path points"},
        {"nestedUse", svgOf(QStringLiteral("<rect id='u0' width='1' height='1'/>") + [] {
             // Builds a chain in which each group uses the one before it. The groups are drawn
             // directly, so the last one alone passes through 39 uses nested in each other,
             // without any cycle.
             QString s;
             for (int i = 1; i < 40; ++i)
                 s += QStringLiteral("<g id='u%1'><use href='#u%2'/></g>").arg(i).arg(i - 1);
             return s;
         }()),
         [](SVGReader::Limits&) {}, "<use>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportContext context;
        c.limit(context.limits.svg);
        const auto result = mustRead(c.data, context);
        // The notes are joined into the failure message, so a failed row shows what the reader
        // reported instead.
        EXPECT_FALSE(result.notes.filter(QString::fromLatin1(c.note)).isEmpty()) << result.notes.join(u'|').toStdString();
        expectSoundGeometry(result.document.pages[0].layers());
    }
}

// Paths of arcs under every file cap still ask for millions of curves; the drawing stops at its
// cap of path points with a note, so the document and the canvas drawing it stay small.
TEST(SvgReader, LongArcPathsStopAtTheDrawingsPointCap)
{
    const auto result = mustRead(hostile::svgWithLongPaths(7, 1'200'000));
    // Summed over every layer of the page, because the cap belongs to the drawing as a whole; a
    // limit on single paths would let several long ones through.
    qint64 elements = 0;
    result.document.pages[0].forEachLayer([&](const Layer& l, int) { elements += qint64(l.path.elements().size()); });
    EXPECT_LE(elements, 1'000'000 + 3); // checked per command: the last arc may add three more curves
    EXPECT_FALSE(result.notes.filter(QStringLiteral("path points")).isEmpty()) << result.notes.join(u'|').toStdString();
}

TEST(SvgReader, NonFiniteAndHugeNumbersNeverReachTheModel)
{
    // Some values are out of range when read, others only after arithmetic. Each of the two
    // matrices is finite, but their product is 1e400, more than a double can hold, and fitting a
    // view box of 1e-300 to a width of 1e308 overflows in the same way. Checking the numbers as
    // they are parsed is therefore not enough. The scale of 0 covers the other end, where sizes
    // vanish.
    const auto result = mustRead(svgOf(R"~(
        <rect x="NaN" y="inf" width="10" height="10"/>
        <rect width="1e308" height="1e308" transform="scale(1e308)"/>
        <circle cx="1e300" cy="0" r="1e300"/>
        <path d="M0 0 L1e38 1e38 L1e39 0"/>
        <path d="M 0 0 A 1e308 1e308 0 0 1 1e-300 1e-300"/>
        <rect width="10" height="10" transform="matrix(1e200 0 0 1e200 0 0) matrix(1e200 0 0 1e200 0 0)"/>
        <g transform="scale(0)"><rect width="10" height="10"/><text>zero</text></g>
        <text x="1e308" y="1e308" font-size="1e308">big</text>
        <rect width="10" height="10" stroke="red" stroke-width="1e300" stroke-dasharray="1e300 1"/>
        <linearGradient id="g" x2="1e308" gradientTransform="scale(1e308)"><stop/><stop offset="1"/></linearGradient>
        <rect width="10" height="10" fill="url(#g)"/>)~",
                                       QStringLiteral("width=\"1e308\" height=\"NaN\" viewBox=\"0 0 1e-300 1e-300\"")));
    expectSoundGeometry(result.document.pages[0].layers());
    EXPECT_FALSE(result.notes.filter(QStringLiteral("out of range")).isEmpty());
}

TEST(SvgReader, CorpusShapesAndStructureImportWithoutCrashing)
{
    const QByteArray source = qgetenv("QUILLANE_SOURCE_DIR");
    const QString suite = QString::fromLocal8Bit(source.isEmpty() ? QByteArray(".") : source)
        + QStringLiteral("/../shared/corpora/svg-suite/tests");
    // The suite lies beside the source folder and may be absent, in which case the test is skipped
    // rather than failed. Without the environment variable the path starts from the current
    // folder.
    if (!QDir(suite).exists())
        GTEST_SKIP() << "SVG suite not found at " << suite.toStdString();
    int files = 0, failures = 0;
    for (const char* area : {"shapes", "structure"}) {
        QDirIterator it(suite + u'/' + QLatin1String(area), {QStringLiteral("*.svg")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            const auto outcome = SVGReader().read(path);
            if (!outcome.ok()) {
                ++failures; // damaged test files must still fail with a sentence
                // An error without a message counts as a fault, even for files that are meant to
                // fail.
                EXPECT_FALSE(outcome.error().isEmpty()) << path.toStdString();
                continue;
            }
            ASSERT_EQ(outcome->document().pages.size(), 1u) << path.toStdString();
            expectSoundGeometry(outcome->document().pages[0].layers());
        }
    }
    // The lower bound catches a suite that is present but mostly empty, which would otherwise pass
    // with nothing tested. The upper one allows for the few files that are damaged on purpose.
    EXPECT_GT(files, 300);
    EXPECT_LT(failures, 10);
}
