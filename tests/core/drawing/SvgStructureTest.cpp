// SVG structure: nested viewports, symbols through <use>, embedded pictures and the root.

#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace ql;
using namespace ql::testing;

namespace {

// Page frames of the layers that draw (masks left out), front-most last.
void collectDrawn(const LayerList& layers, QPointF origin, bool shown, std::vector<std::pair<Layer, QRectF>>& out)
{
    // Frames are stored relative to the parent, so origin carries the page position of the
    // enclosing container down the recursion. A child at (20, 20) in a group at (40, 40) comes out
    // at (60, 60). Visiting in list order keeps the back-to-front order of the layers.
    for (const Layer& l : layers) {
        const QRectF frame = l.frame.translated(origin);
        // Groups and artboards add no entry of their own; their children stand for them. The
        // visibility flag is combined on the way down, so a visible layer inside a hidden parent
        // does not count as drawn.
        if (l.isContainer() && !l.isArtboard && l.kind == LayerKind::group)
            collectDrawn(l.children, frame.topLeft(), shown && l.visible, out);
        else if (l.isArtboard)
            collectDrawn(l.children, frame.topLeft(), shown && l.visible, out);
        else if (!l.isMask && shown && l.visible)
            out.emplace_back(l, frame);
    }
}

// Looks at the first page alone and gives an empty list when there is none. The layers are copied
// into the pairs, so a caller can pass the temporary returned by mustRead and still use the result
// afterwards.
std::vector<std::pair<Layer, QRectF>> drawnOf(const Drawing& result)
{
    std::vector<std::pair<Layer, QRectF>> out;
    if (!result.document.pages.empty())
        collectDrawn(result.document.pages.front().layers(), QPointF(), true, out);
    return out;
}

// Each side is checked with a non-fatal EXPECT, so one call can report several wrong sides at
// once. Those failures point at this helper, which is why looping callers set a SCOPED_TRACE
// first.
void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

// The drawing rendered at one pixel per unit over (0, 0, 200, 200).
QImage rendered(const Drawing& result)
{
    // The picture is 200 pixels wide for an area 200 units wide, so the sample points in the
    // tables can be read as user units. The drawing must have a page, since front() is taken
    // without a check.
    const auto image = Renderer(result.images).render(result.document.pages.front(), 200, QRectF(0, 0, 200, 200));
    // A failed render is reported here but does not end the test. The null image returned below is
    // what callers have to test before they read pixels.
    EXPECT_TRUE(image.ok()) << image.error().toStdString();
    return image ? image->convertToFormat(QImage::Format_ARGB32) : QImage();
}

// Base64 contains no quotes, angle brackets or percent signs, so the result can go into a quoted
// attribute without escaping and through a later arg() without being taken for a placeholder.
QString dataUri(const char* mime, const QByteArray& bytes)
{
    return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mime), QString::fromLatin1(bytes.toBase64()));
}

// Compresses in one deflate call, which needs an output buffer large enough for the whole stream
// from the start.
QByteArray gzipped(const QByteArray& bytes)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper, which gives the bytes the form of an .svgz file.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is asked after the stream is set up, so its upper limit fits the chosen
    // settings. With that much room, Z_FINISH can complete without a loop that refills the buffer.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 32, '\0');
    // zlib declares its input pointer non-const by default, hence the cast; deflate only reads
    // from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case, so it is cut to the bytes really written. Trailing
    // zeros would otherwise follow the gzip trailer.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Nested viewports clip to their box and map their viewBox; the clip itself draws nothing.

struct ViewportCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold only letters, digits and underscores.
    const char* name;
    const char* body;
    std::vector<QPoint> painted; // blue
    std::vector<QPoint> empty;   // nothing drawn
};

class SvgStructureViewports : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(SvgStructureViewports, ClipToTheirBoxAndDrawNothingOfTheirOwn)
{
    const ViewportCase& c = GetParam();
    const QImage image = rendered(mustRead(svgOf(QString::fromUtf8(c.body))));
    ASSERT_FALSE(image.isNull());
    // qRgb sets alpha to 255, so this comparison asks for opaque pure blue. Sample points must
    // therefore keep away from antialiased edges.
    for (const QPoint& p : c.painted)
        EXPECT_EQ(image.pixel(p), qRgb(0, 0, 255)) << p.x() << "," << p.y();
    // Only alpha is compared, because the colour channels of a fully transparent pixel mean
    // nothing.
    for (const QPoint& p : c.empty)
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p.x() << "," << p.y();
}

// Empty points are chosen where a wrong reading would leave paint. In "clip" the circle's centre
// lands at (140, 140): (45, 45) is about 134 away, outside the radius of 120, while (30, 100) is
// about 117 away and is empty only because the box starts at 40. In "viewBox" the scale is 100 /
// 20 = 5, and the red rectangle would cover (40, 75) without the clip. In "percent" 50% of 100
// ends at 70; half of the root's 200 would reach (75, 75).
INSTANTIATE_TEST_SUITE_P(
    Table, SvgStructureViewports,
    ::testing::Values(
        // Inside the box but outside the circle stays empty: the viewport is no painted shape.
        ViewportCase{"clip", R"~(<svg x="40" y="40" width="80" height="80"><circle cx="100" cy="100" r="120" fill="#00f"/></svg>)~",
                     {{100, 100}}, {{45, 45}, {130, 130}, {30, 100}}},
        ViewportCase{"viewBox", R"~(<svg x="50" y="50" width="100" height="50" viewBox="0 0 20 10">
            <rect width="20" height="10" fill="#00f"/><rect x="-100" width="100" height="10" fill="#f00"/></svg>)~",
                     {{60, 55}, {140, 95}}, {{40, 75}, {100, 110}}},
        ViewportCase{"percent", R"~(<svg x="20" y="20" width="100" height="100"><rect width="50%" height="50%" fill="#00f"/></svg>)~",
                     {{30, 30}, {65, 65}}, {{75, 75}, {10, 10}}},
        ViewportCase{"nested", R"~(<svg x="40" y="40" width="80" height="80"><svg x="20" y="20" width="40" height="40">
            <rect width="200" height="200" fill="#00f"/></svg></svg>)~",
                     {{61, 61}, {99, 99}}, {{55, 55}, {105, 105}}},
        ViewportCase{"overflowVisible", R"~(<svg x="40" y="40" width="80" height="80" overflow="visible">
            <rect width="200" height="200" fill="#00f"/></svg>)~",
                     {{50, 50}, {150, 150}}, {{10, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A symbol instantiated by <use> fits its viewBox into the use's size.

struct SymbolCase {
    const char* name;
    const char* body;
    QRectF rect; // where the symbol's 10 × 10 square lands
};

class SvgStructureSymbols : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(SvgStructureSymbols, FitTheirViewBoxIntoTheUseSize)
{
    const SymbolCase& c = GetParam();
    const auto drawn = drawnOf(mustRead(svgOf(QString::fromUtf8(c.body))));
    // One entry means that the symbol's definition draws nothing by itself and that the instance
    // adds no visible helper shape. It also guards the front() below.
    ASSERT_EQ(drawn.size(), 1u);
    expectRect(drawn.front().second, c.rect, 1e-6);
}

// "useSize" scales by the smaller of 40 / 10 and 60 / 10, which gives a 40 × 40 square, and
// centres it in the height: 30 + (60 - 40) / 2 = 40. "aspectNone" uses both factors, 4 and 6.
// Without a size on the use, the symbol's own 50 × 50 counts, and without either the full 200 ×
// 200 viewport. In "transformOnUse" the 20 × 20 instance is doubled, then moved to (5, 6).
INSTANTIATE_TEST_SUITE_P(
    Table, SvgStructureSymbols,
    ::testing::Values(
        SymbolCase{"useSize", R"~(<symbol id="s" viewBox="0 0 10 10"><rect width="10" height="10"/></symbol>
            <use href="#s" x="20" y="30" width="40" height="60"/>)~",
                   {20, 40, 40, 40}},
        SymbolCase{"aspectNone", R"~(<symbol id="s" viewBox="0 0 10 10" preserveAspectRatio="none"><rect width="10" height="10"/></symbol>
            <use href="#s" x="20" y="30" width="40" height="60"/>)~",
                   {20, 30, 40, 60}},
        SymbolCase{"symbolSize", R"~(<symbol id="s" viewBox="0 0 10 10" width="50" height="50"><rect width="10" height="10"/></symbol>
            <use href="#s" x="10" y="10"/>)~",
                   {10, 10, 50, 50}},
        SymbolCase{"fullViewport", R"~(<symbol id="s" viewBox="0 0 10 10"><rect width="10" height="10"/></symbol>
            <use href="#s"/>)~",
                   {0, 0, 200, 200}},
        SymbolCase{"transformOnUse", R"~(<symbol id="s" viewBox="0 0 10 10"><rect width="10" height="10"/></symbol>
            <use href="#s" width="20" height="20" transform="translate(5 6) scale(2)"/>)~",
                   {5, 6, 40, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Embedded SVG pictures become layers placed by the image's box and preserveAspectRatio.

struct PictureCase {
    const char* name;
    const char* attributes; // on the <image>
    // The data URI keeps the plain image/svg+xml type in both cases, so the compression has to be
    // recognised from the bytes.
    bool compressed;
    QRectF rect; // where the picture's square lands
};

class SvgStructurePictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SvgStructurePictures, ArePlacedLikeAPictureOfTheirOwnSize)
{
    const PictureCase& c = GetParam();
    QByteArray picture(R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#00f"/></svg>)~");
    if (c.compressed)
        picture = gzipped(picture);
    const QString body = QStringLiteral("<image %1 href=\"%2\"/>")
                             .arg(QString::fromUtf8(c.attributes), dataUri("image/svg+xml", picture));
    const auto result = mustRead(svgOf(body));
    const auto drawn = drawnOf(result);
    ASSERT_EQ(drawn.size(), 1u);
    // A path layer shows that the picture came in as editable vector content and not as a bitmap.
    EXPECT_EQ(drawn.front().first.kind, LayerKind::path);
    expectRect(drawn.front().second, c.rect, 1e-6);
}

// The picture is 10 × 10 by its viewBox. "meet" scales it by 50 / 10 = 5 and centres it across the
// box, at 10 + (100 - 50) / 2 = 35; "xMinYMin" leaves it at 10. With no size given it keeps 10 ×
// 10, and with a width of 40 alone the height follows from the square proportions. "svgz" must
// land exactly where "meet" does.
INSTANTIATE_TEST_SUITE_P(
    Table, SvgStructurePictures,
    ::testing::Values(PictureCase{"meet", R"~(x="10" y="20" width="100" height="50")~", false, {35, 20, 50, 50}},
                      PictureCase{"none", R"~(x="10" y="20" width="100" height="50" preserveAspectRatio="none")~", false, {10, 20, 100, 50}},
                      PictureCase{"minMeet", R"~(x="10" y="20" width="100" height="50" preserveAspectRatio="xMinYMin")~", false, {10, 20, 50, 50}},
                      PictureCase{"ownSize", R"~(x="5" y="5")~", false, {5, 5, 10, 10}},
                      PictureCase{"oneSide", R"~(width="40")~", false, {0, 0, 40, 40}},
                      PictureCase{"svgz", R"~(x="10" y="20" width="100" height="50")~", true, {35, 20, 50, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SvgStructurePictureNesting, StopsAtTheDepthCapWithANote)
{
    struct Case {
        int depth;
        bool imported;
    };
    // Depths 4 and 5 sit on either side of the cap; 12 shows that far deeper nesting is also left
    // out with a note and does not fail the import.
    for (const Case c : {Case{1, true}, Case{4, true}, Case{5, false}, Case{12, false}}) {
        SCOPED_TRACE(c.depth);
        QByteArray svg(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)~");
        // Counting starts at 1 because the innermost picture is the first level. A depth of 4
        // therefore takes three wrappers, each embedding the whole document built so far.
        for (int i = 1; i < c.depth; ++i)
            svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><image width=\"10\" "
                                 "height=\"10\" href=\"%1\"/></svg>")
                      .arg(dataUri("image/svg+xml", svg))
                      .toUtf8();
        const auto result = mustRead(svgOf(QStringLiteral("<image width=\"10\" height=\"10\" href=\"%1\"/>")
                                               .arg(dataUri("image/svg+xml", svg))));
        // Beyond the cap nothing of the chain is drawn, since the lone rectangle sits in the
        // innermost picture.
        EXPECT_EQ(drawnOf(result).size(), c.imported ? 1u : 0u);
        EXPECT_EQ(result.notes.join(u'\n').contains(QStringLiteral("nested more than")), !c.imported);
    }
}

TEST(SvgStructurePictureNesting, ADamagedPictureIsLeftOutWithANote)
{
    // The first picture is malformed XML, the second has a gzip signature with no valid stream
    // behind it. The explicit length is needed because the data holds a zero byte, where a plain C
    // string would end; 12 takes in the literal's closing zero too.
    for (const QByteArray& broken : {QByteArray("<svg><g></svg>"), QByteArray("\x1f\x8b\x08\x00garbage", 12)}) {
        const auto result = mustRead(svgOf(QStringLiteral("<image width=\"10\" height=\"10\" href=\"%1\"/><rect width=\"5\" height=\"5\"/>")
                                               .arg(dataUri("image/svg+xml", broken))));
        // The one layer left is the rectangle after the image, so a bad picture does not stop the
        // elements that follow it.
        EXPECT_EQ(drawnOf(result).size(), 1u);
        EXPECT_TRUE(result.notes.join(u'\n').contains(QStringLiteral("embedded SVG picture was left out")));
    }
}

TEST(SvgStructureRasterPictures, WebPIsStoredAsPngAndSkewIsKept)
{
    // WebP comes from an optional Qt image plugin, and the test needs it to make its own input.
    if (!QImageWriter::supportedImageFormats().contains("webp"))
        GTEST_SKIP() << "no WebP support in this Qt";
    // At 8 × 4 the bitmap has the same 2:1 shape as the 80 × 40 box, so preserveAspectRatio adds
    // no margins to the expected frame.
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray webp;
    QBuffer buffer(&webp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "WEBP"));
    const auto result = mustRead(svgOf(QStringLiteral("<image x=\"10\" y=\"10\" width=\"80\" height=\"40\" transform=\"skewX(45)\" href=\"%1\"/>")
                                           .arg(dataUri("image/webp", webp))));
    const auto drawn = drawnOf(result);
    ASSERT_EQ(drawn.size(), 1u);
    const Layer& layer = drawn.front().first;
    ASSERT_EQ(layer.kind, LayerKind::image);
    ASSERT_TRUE(result.images.contains(layer.imageKey));
    // The layer refers to its bitmap by key, so the stored bytes are looked up in the result and
    // recognised by the PNG signature.
    EXPECT_TRUE(result.images.value(layer.imageKey).startsWith("\x89PNG"));
    // skewX(45) moves each edge right by its y: the frame holds the slanted box, the warp its corners.
    expectRect(layer.frame, {20, 10, 120, 40}, 1e-6);
    ASSERT_TRUE(layer.imageEdits->warp.has_value());
    // Corners run clockwise from the top left, as fractions of the frame. The top edge spans x =
    // 20 to 100 and the bottom edge 60 to 140 in a frame from 20 to 140, which gives (100 - 20) /
    // 120 and (60 - 20) / 120.
    const std::array<QPointF, 4> corners{QPointF(0, 0), QPointF(80.0 / 120, 0), QPointF(1, 1), QPointF(40.0 / 120, 1)};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR((*layer.imageEdits->warp)[i].x(), corners[i].x(), 1e-9);
        EXPECT_NEAR((*layer.imageEdits->warp)[i].y(), corners[i].y(), 1e-9);
    }
}

// ---------------------------------------------------------------------------------------------
// The root and the structure around it.

TEST(SvgStructureRoot, ARootThatDoesNotShowImportsItsLayersHidden)
{
    // Only the first root shows. The others are switched off by display, by a zero or negative
    // size, or by a language that does not match, and all have to end in the same hidden import.
    const struct {
        const char* root;
        bool shown;
    } cases[] = {
        {R"~(width="200" height="200")~", true},
        {R"~(width="200" height="200" display="none")~", false},
        {R"~(width="0" height="0")~", false},
        {R"~(width="-50" height="-100")~", false},
        {R"~(viewBox="0 0 200 200" systemLanguage="xx-YY")~", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const auto result = mustRead(svgOf(QStringLiteral("<rect width=\"10\" height=\"10\"/>"), QString::fromUtf8(c.root)));
        // drawnOf gives 0 for hidden and for absent layers alike, so the note checked next is what
        // tells that they were imported hidden.
        EXPECT_EQ(drawnOf(result).size(), c.shown ? 1u : 0u);
        EXPECT_EQ(result.notes.join(u'\n').contains(QStringLiteral("imported hidden")), !c.shown);
    }
}

TEST(SvgStructureRoot, BackgroundColorFillsTheArtboard)
{
    // The body is empty, so the single fill found below can come only from the root's style.
    const auto result = mustRead(svgOf(QString(), QStringLiteral(R"~(width="20" height="20" style="background-color: #0000ff")~")));
    const Layer& board = result.document.pages.front().layers().front();
    ASSERT_TRUE(board.isArtboard);
    ASSERT_EQ(board.fills.size(), 1u);
    ASSERT_TRUE(board.fills.front().paint.color());
    // Colours are written back in upper case, whatever the case in the source.
    EXPECT_EQ(board.fills.front().paint.color()->hex(), QStringLiteral("#0000FF"));
}

TEST(SvgStructureRoot, TransformFromCssOutranksTheAttribute)
{
    // Transforms work about the origin of the user space, so scale(2) also moves the corner from
    // 10 to 20. rotate(90deg) sends (x, y) to (-y, x), which puts the 20 × 10 box at x from -10 to
    // 0 and y from 0 to 20. The last case shows that "none" in CSS still cancels the attribute's
    // scale(3).
    const struct {
        const char* body;
        QRectF rect;
    } cases[] = {
        {R"~(<rect x="10" y="10" width="20" height="20" style="transform: scale(2)"/>)~", {20, 20, 40, 40}},
        {R"~(<style>#r { transform: translate(5px, 6px) }</style><rect id="r" width="20" height="20" transform="scale(3)"/>)~", {5, 6, 20, 20}},
        {R"~(<rect width="20" height="10" style="transform: rotate(90deg)"/>)~", {-10, 0, 10, 20}},
        {R"~(<rect width="20" height="10" transform="scale(3)" style="transform: none"/>)~", {0, 0, 20, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto drawn = drawnOf(mustRead(svgOf(QString::fromUtf8(c.body))));
        ASSERT_EQ(drawn.size(), 1u);
        expectRect(drawn.front().second, c.rect, 1e-6);
    }
}

TEST(SvgStructureRoot, SwitchPassesOverUnknownElements)
{
    const auto drawn = drawnOf(mustRead(svgOf(QStringLiteral(
        R"~(<switch><random/><rect width="10" height="10" fill="#0f0"/><rect width="10" height="10" fill="#f00"/></switch>)~"))));
    // A switch renders one child at most: the unknown element is passed over, the green rectangle
    // is taken and the red one after it is dropped.
    ASSERT_EQ(drawn.size(), 1u);
    ASSERT_FALSE(drawn.front().first.fills.empty());
    EXPECT_EQ(drawn.front().first.fills.front().paint.color()->hex(), QStringLiteral("#00FF00"));
}

TEST(SvgStructureEntities, MarkupInEntitiesExpandsWithinCaps)
{
    // The entity holds two elements, a rectangle and a use of it, and is referenced in two groups,
    // so four drawn layers are expected.
    const QByteArray prefixed = R"~(<!DOCTYPE svg [
    <!ENTITY Pair "<rect id='r' width='20' height='20'/><use xlink:href='#r' y='80'/>">
]>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="200">
    <g>&Pair;</g><g transform="translate(100 0)">&Pair;</g>
</svg>)~";
    EXPECT_EQ(drawnOf(mustRead(prefixed)).size(), 4u);

    // Each level holds ten of the one before: the expansion outgrows its cap and the file is refused.
    QByteArray laughs = "<!DOCTYPE svg [\n<!ENTITY l0 \"<g/>\">\n";
    // The source grows by a short line per level, but the content grows tenfold: l1 stands for 10
    // of the innermost elements and l6 for 10^6. That is why the limit has to apply to the
    // expanded size and not to the size of the file.
    for (int i = 1; i <= 6; ++i) {
        laughs += QByteArray("<!ENTITY l") + QByteArray::number(i) + " \"<g>";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + QByteArray::number(i - 1) + ";";
        laughs += "</g>\">\n";
    }
    laughs += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">&l6;</svg>";
    // The reader is called directly because a refusal is the expected outcome and its error text
    // is examined.
    const ImportResult outcome = SVGReader().read(laughs);
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().contains(QStringLiteral("entities")));
}
