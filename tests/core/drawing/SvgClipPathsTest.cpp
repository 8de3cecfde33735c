/*
 * Drives SVG clip paths through the reader and checks the outcome both as pixels and as layers.
 * SVG text is wrapped by svgOf, read into a Drawing, then either rendered and probed for green at
 * chosen points or searched for the mask layers the clip turned into. The pixel cases share one
 * parameterised test body, so a new clipping rule needs only a new table entry. The layer tests
 * look at what pixels cannot show: how many masks there are, whether they carry paint, and whether
 * curves and glyph outlines survive.
 */
#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

// Uses EXPECT rather than ASSERT because ASSERT can only return from a void function. A failed
// read is therefore recorded, and an empty Drawing goes on to the caller.
Drawing readDrawing(const QByteArray& data)
{
    const ImportResult outcome = SVGReader().read(data);
    EXPECT_TRUE(outcome.ok()) << outcome.error().toStdString();
    return outcome.ok() ? drawn(*outcome) : Drawing();
}

// The drawing at one pixel per unit over (0, 0, 200, 200).
QImage rendered(const Drawing& result)
{
    // A drawing without pages gives a null image instead of a call to front() on an empty
    // container. The tests that probe pixels assert on isNull() first.
    if (result.document.pages.empty())
        return {};
    // An area 200 units wide drawn 200 pixels wide makes pixel (x, y) the same as drawing point
    // (x, y), so the tests can use SVG coordinates directly as pixel positions.
    const auto image = Renderer(result.images).render(result.document.pages.front(), 200, QRectF(0, 0, 200, 200));
    EXPECT_TRUE(image) << image.error().toStdString();
    return image ? *image : QImage();
}

// SVG's "green" is #008000, a green value of 128, which is why the threshold is 100 and not
// something near 255. The alpha test rejects unpainted pixels and faint antialiased edges, so
// probe points should lie well inside or outside a shape.
bool isGreen(const QImage& image, QPoint p)
{
    const QRgb c = image.pixel(p);
    return qAlpha(c) > 200 && qGreen(c) > 100 && qRed(c) < 60 && qBlue(c) < 60;
}

// Every layer that clips, anywhere in the tree.
void collectMasks(const LayerList& layers, std::vector<Layer>& out)
{
    for (const Layer& l : layers) {
        if (l.isMask)
            out.push_back(l);
        // A mask that is itself a container is both recorded and searched, so masks nested in
        // masks are counted too, the outer one first. Results are appended as copies; `out` is not
        // cleared here.
        if (l.isContainer())
            collectMasks(l.children, out);
    }
}

// Stars as the suite draws them: one self-crossing contour, whose middle only the non-zero
// rule fills.
const char* const kStar = "M 100 15 l 50 160 l -130 -100 l 160 0 l -130 100 z";

struct ClipCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* body;                  // `%1` is the star's path data
    std::vector<QPoint> shown;         // green there
    // Only the absence of green is checked, so a pixel of another colour would pass as hidden. The
    // clipped elements are painted green for that reason.
    std::vector<QPoint> hidden;        // nothing green there
};

class SvgClipPathRendering : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SvgClipPathRendering, LetsThroughExactlyTheClipArea)
{
    const ClipCase& c = GetParam();
    // replace() leaves a body without `%1` as it is, while QString::arg would print a warning for
    // the cases that do not use the star.
    const QImage image = rendered(readDrawing(svgOf(QString::fromUtf8(c.body).replace(QLatin1String("%1"), QLatin1String(kStar)))));
    // Stops here because a null image has no pixels to read, and the expectations for hidden
    // points could then pass without meaning anything.
    ASSERT_FALSE(image.isNull());
    for (QPoint p : c.shown)
        EXPECT_TRUE(isGreen(image, p)) << "expected green at " << p.x() << "," << p.y();
    for (QPoint p : c.hidden)
        EXPECT_FALSE(isGreen(image, p)) << "expected nothing at " << p.x() << "," << p.y();
}

// The star's outline winds twice round kMiddle, so non-zero fills it and even-odd leaves it out.
// It winds once round kArm, 25 units below the top tip at (100, 15), so both rules fill that.
// kCorner lies outside the star.
const QPoint kMiddle(100, 100), kArm(100, 40), kCorner(5, 5);

// Probe points sit just either side of the expected edge. With scale(2) about (100, 100), the rect
// 90…110 becomes 80…120, so 82 and 118 show while 75 and 125 do not; scaling about the origin
// would give 180…220 instead. In bounding box units 0.3…0.7 doubles about 0.5 to 0.1…0.9, or
// 20…180 in the 200-unit rect. The shared 20-unit clip covers 0…20 for the first rect and 100…140
// inside the translated, doubled group.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgClipPathRendering,
    ::testing::Values(
        ClipCase{"EvenOddLeavesTheMiddleOut",
                 R"~(<clipPath id="c"><path d="%1" clip-rule="evenodd"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kArm}, {kMiddle, kCorner}},
        ClipCase{"NonZeroFillsTheMiddle",
                 R"~(<clipPath id="c"><path d="%1"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kArm, kMiddle}, {kCorner}},
        ClipCase{"RuleInheritedFromTheClipPathsParent",
                 R"~(<g clip-rule="evenodd"><clipPath id="c"><path d="%1"/></clipPath></g>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kArm}, {kMiddle}},
        ClipCase{"RuleOfTheClippedElementDoesNotReachTheClip",
                 R"~(<clipPath id="c"><path d="%1"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-rule="evenodd" clip-path="url(#c)"/>)~",
                 {kMiddle}, {}},
        ClipCase{"MixedRulesUniteEachChildWithItsOwnRule",
                 R"~(<clipPath id="c">
                      <path d="M 75 50 l 25 80 l -65 -50 l 80 0 l -65 50 z" clip-rule="evenodd"/>
                      <path d="M 135 50 l 25 80 l -65 -50 l 80 0 l -65 50 z"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {{75, 60}, {135, 60}, {135, 95}}, {{75, 95}, kCorner}},
        ClipCase{"GroupsSwitchesAndUsedGroupsAreNoValidChildren",
                 R"~(<defs><g id="g"><rect width="200" height="200"/></g></defs>
                    <clipPath id="c"><g><rect width="200" height="200"/></g>
                      <switch><rect width="200" height="200"/></switch><use xlink:href="#g"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {}, {kMiddle, kCorner}},
        ClipCase{"UseOfAShapeIsAValidChild",
                 R"~(<defs><rect id="r" width="50" height="50"/></defs>
                    <clipPath id="c"><use xlink:href="#r" x="75" y="75"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kMiddle}, {kCorner, {140, 140}}},
        ClipCase{"HiddenChildrenAddNothing",
                 R"~(<clipPath id="c"><path d="%1" visibility="hidden"/><circle r="20" display="none"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {}, {kMiddle, kArm, {5, 5}}},
        ClipCase{"AVisibleChildOfAHiddenClipPathCounts",
                 R"~(<clipPath id="c" visibility="hidden"><path d="%1" visibility="visible"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kArm}, {kCorner}},
        ClipCase{"AClipOnAChildCutsThatChild",
                 R"~(<clipPath id="round"><circle cx="100" cy="100" r="40"/></clipPath>
                    <clipPath id="c"><path d="%1" clip-path="url(#round)"/><rect width="20" height="20"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kMiddle, kCorner}, {{100, 20}}},
        ClipCase{"AClipOnTheClipPathCutsTheWhole",
                 R"~(<clipPath id="round"><circle cx="100" cy="100" r="40"/></clipPath>
                    <clipPath id="c" clip-path="url(#round)"><path d="%1"/><rect width="20" height="20"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kMiddle}, {{100, 20}, kCorner}},
        ClipCase{"AnEmptyClipHidesTheElement",
                 R"~(<clipPath id="empty"/>
                    <clipPath id="c"><path d="%1" clip-path="url(#empty)"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {}, {kMiddle, kArm}},
        ClipCase{"AMissingClipPathLeavesTheElementAlone",
                 R"~(<rect width="200" height="200" fill="green" clip-path="url(#nothing)"/>)~",
                 {kMiddle, kCorner}, {}},
        ClipCase{"ALinkBackIntoItselfIsIgnored",
                 R"~(<clipPath id="c" clip-path="url(#c)"><path d="%1" clip-path="url(#c)"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {kArm, kMiddle}, {kCorner}},
        ClipCase{"TransformOriginTurnsTheClipAboutItsPoint",
                 R"~(<clipPath id="c" transform="scale(2)" transform-origin="100 100">
                      <rect x="90" y="90" width="20" height="20"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {{82, 82}, {118, 118}}, {{75, 75}, {125, 125}}},
        ClipCase{"BoundingBoxUnitsWithTransformOrigin",
                 R"~(<clipPath id="c" clipPathUnits="objectBoundingBox" transform="scale(2)" transform-origin="center">
                      <rect x="0.3" y="0.3" width="0.4" height="0.4"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~",
                 {{25, 25}, {175, 175}}, {{15, 15}, {185, 185}}},
        ClipCase{"ASharedClipFollowsEachElementsUserSpace",
                 R"~(<clipPath id="c"><rect width="20" height="20"/></clipPath>
                    <rect width="200" height="200" fill="green" clip-path="url(#c)"/>
                    <g transform="translate(100 100) scale(2)"><rect width="200" height="200" fill="green" clip-path="url(#c)"/></g>)~",
                 {{10, 10}, {135, 135}}, {{30, 30}, {145, 145}}},
        ClipCase{"ALineIsClippedAndTheClipPaintsNothing",
                 R"~(<clipPath id="c"><rect x="20" y="20" width="160" height="160"/></clipPath>
                    <line x1="0" y1="100" x2="200" y2="100" stroke="green" stroke-width="4" clip-path="url(#c)"/>)~",
                 {kMiddle}, {{10, 100}, {190, 100}, {100, 50}}},
        ClipCase{"ALineWithBoundingBoxUnitsHasNoBoxAndShowsNothing",
                 R"~(<clipPath id="c" clipPathUnits="objectBoundingBox"><rect width="1" height="1"/></clipPath>
                    <line x1="0" y1="100" x2="200" y2="100" stroke="green" stroke-width="4" clip-path="url(#c)"/>)~",
                 {}, {kMiddle}}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(SvgClipPathRoot, TheRootsClipCutsTheWholeDrawing)
{
    // The root gets its size once from width and height and once from a viewBox alone. Both make
    // one user unit one unit of the drawing, so the same probe points serve for both.
    for (const QString& root : {QStringLiteral("width=\"200\" height=\"200\" clip-path=\"url(#c)\""),
                               QStringLiteral("viewBox=\"0 0 200 200\" clip-path=\"url(#c)\"")}) {
        const QImage image = rendered(readDrawing(svgOf(QStringLiteral(R"~(<clipPath id="c"><path d="%1"/></clipPath>
            <rect width="200" height="200" fill="green"/>)~").replace(QLatin1String("%1"), QLatin1String(kStar)), root)));
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(isGreen(image, kMiddle));
        EXPECT_FALSE(isGreen(image, kCorner));
    }
}

TEST(SvgClipPathLayers, OneUnpaintedMaskThatKeepsItsCurves)
{
    const auto result = readDrawing(svgOf(R"~(<clipPath id="c"><circle cx="60" cy="60" r="30"/>
        <circle cx="90" cy="60" r="30"/></clipPath>
        <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~"));
    std::vector<Layer> masks;
    collectMasks(result.document.pages.front().layers(), masks);
    // Two clip children must give one mask, not one each.
    ASSERT_EQ(masks.size(), 1u);
    const Layer& mask = masks.front();
    EXPECT_EQ(mask.kind, LayerKind::path);
    // With neither fills nor borders the mask can only cut and never shows as a shape of its own.
    EXPECT_TRUE(mask.fills.empty());
    EXPECT_TRUE(mask.borders.empty());
    // The circles span 30…90 and 60…120, so their union runs from 30 to 120.
    EXPECT_NEAR(mask.frame.left(), 30, 1e-3);
    EXPECT_NEAR(mask.frame.right(), 120, 1e-3);
    const auto& elements = mask.path.elements();
    // At least one cubic segment must remain; a union that flattened the circles into short lines
    // would fail here.
    EXPECT_TRUE(std::any_of(elements.begin(), elements.end(),
                            [](const PathElement& e) { return e.type == PathElement::Type::cubic; }));
    EXPECT_EQ(mask.path.contourCount(), 1); // the two circles were united
}

TEST(SvgClipPathLayers, TextInAClipBecomesItsGlyphOutlines)
{
    const auto result = readDrawing(svgOf(R"~(<clipPath id="c"><text x="20" y="120" font-size="64">Text</text></clipPath>
        <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~"));
    std::vector<Layer> masks;
    collectMasks(result.document.pages.front().layers(), masks);
    ASSERT_EQ(masks.size(), 1u);
    // Each letter has at least one outer contour, and the eye of the "e" adds another, so the
    // count is a lower bound that does not depend on the font.
    EXPECT_GE(masks.front().path.contourCount(), 4); // T, e, x, t
    // No font family is named, so the bounds are loose: four glyphs at size 64 are wider than one
    // em, and a single line stays below 100 high.
    EXPECT_GT(masks.front().frame.width(), 64);
    EXPECT_LT(masks.front().frame.height(), 100);
}

TEST(SvgClipPathLayers, LongChainsOfClippedClipsStopWithANote)
{
    QString body;
    // Clip c0 is cut by c1, c1 by c2 and so on to c39, which names a c40 that does not exist.
    // Widths shrink from 200 to 161, so the middle at x = 100 lies inside each rect and stays
    // green wherever the chain is cut short.
    for (int i = 0; i < 40; ++i)
        body += QStringLiteral("<clipPath id=\"c%1\" clip-path=\"url(#c%2)\"><rect width=\"%3\" height=\"200\"/></clipPath>")
                    .arg(i)
                    .arg(i + 1)
                    .arg(200 - i);
    body += QStringLiteral("<rect width=\"200\" height=\"200\" fill=\"green\" clip-path=\"url(#c0)\"/>");
    const auto result = readDrawing(svgOf(body));
    EXPECT_FALSE(result.notes.isEmpty());
    const QImage image = rendered(result);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(isGreen(image, kMiddle));
}

} // namespace

// The clip rule holds within each run of text: where two runs overlap, an even-odd clip is
// their union, as with the non-zero rule, not a hole.
TEST(SvgClipPaths, OverlappingTextRunsAddUpUnderEitherClipRule)
{
    // The second run starts at x = 30, only 10 units after the first at 20, so glyphs of size 40
    // overlap. Those overlaps are where an even-odd rule applied across both runs would punch
    // holes.
    const QString body = QStringLiteral(R"~(
        <clipPath id="c" clip-rule="%1">
            <text x="20" y="110" font-size="40"><tspan>Text</tspan><tspan x="30">Text</tspan></text>
        </clipPath>
        <rect width="200" height="200" fill="green" clip-path="url(#c)"/>)~");
    const QImage nonZero = rendered(readDrawing(svgOf(body.arg(QStringLiteral("nonzero")))));
    const QImage evenOdd = rendered(readDrawing(svgOf(body.arg(QStringLiteral("evenodd")))));
    ASSERT_FALSE(nonZero.isNull());
    int green = 0, differing = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            // Each comparison adds 0 or 1, so these are pixel counts over the whole 200 × 200
            // image.
            green += isGreen(nonZero, {x, y});
            differing += isGreen(nonZero, {x, y}) != isGreen(evenOdd, {x, y});
        }
    EXPECT_GT(green, 500); // the text clips something
    // Allows one differing pixel per hundred green ones, rounded down. The check above guarantees
    // more than 500 green pixels, so at least 5 may differ.
    EXPECT_LE(differing, green / 100);
}
