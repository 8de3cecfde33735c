#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "core/svg/SvgValues.h"
#include "tests/core/SvgFixtures.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

std::vector<Layer> importedLayers(const QString& body)
{
    return contentOf(readSvg(body));
}

// The text layers of an import in drawing order, with their frames on the page.
std::vector<Layer> textLayers(const std::vector<Layer>& layers, QPointF offset = {})
{
    std::vector<Layer> out;
    for (Layer l : layers) {
        l.frame.translate(offset);
        if (l.kind == LayerKind::text)
            out.push_back(l);
        else if (l.isContainer()) {
            const auto inner = textLayers(l.children.toVector(), l.frame.topLeft());
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// A drawing of that size rendered one pixel per unit.
QImage renderedAt(const QString& body, int width, int height)
{
    const QByteArray data = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%1\" height=\"%2\">%3</svg>")
                                .arg(width)
                                .arg(height)
                                .arg(body)
                                .toUtf8();
    const ImportResult outcome = SVGReader().read(data);
    EXPECT_TRUE(outcome.ok());
    if (!outcome.ok())
        return {};
    const auto image = Renderer(outcome->images()).render(outcome->document().pages.front(), width,
                                                               QRectF(0, 0, width, height));
    return image ? image->convertToFormat(QImage::Format_ARGB32) : QImage();
}

QImage rendered(const QString& body)
{
    return renderedAt(body, 100, 100);
}

} // namespace

TEST(SvgPaintingColours, CommaFormKeepsItsOlderRules)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"rgba(0, 50%, 0, 0.5)", false},   // mixed channel kinds
        {"rgba(0, 127, 0, 50%)", false},   // percent alpha in the comma form
        {"rgba(0%, 50%, 0%, 0.5)", true},
        {"rgb(0 127 0 / 50%)", true},      // the space form takes a percent alpha
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(svg::parseColor(QString::fromLatin1(c.text)).has_value(), c.valid);
    }
}

TEST(SvgPaintingStrokes, DegenerateInputDrawsWhatItMeans)
{
    // A negative width draws nothing; a cubic lying on its chord becomes a line.
    const auto layers = importedLayers(R"~(<rect width="50" height="50" fill="none" stroke="red" stroke-width="-20"/>
        <path d="M 20 160 C 20.1 160 160 20 160.1 20" stroke="green" fill="none"/>
        <path d="M 0 0 C 10 40 40 40 50 0" stroke="green" fill="none"/>)~");
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_TRUE(layers[0].borders.empty());
    ASSERT_EQ(layers[1].path.elements().size(), 2u);
    EXPECT_EQ(layers[1].path.elements()[1].type, PathElement::Type::line);
    EXPECT_EQ(layers[2].path.elements()[1].type, PathElement::Type::cubic);
}

TEST(SvgPaintingRender, TranslucentShapesAndZeroLengthCaps)
{
    struct Case {
        const char* name;
        const char* body;
        QPoint at;
        int red, green, blue; // expected, within a small tolerance
    };
    const Case cases[] = {
        // The border covers the fill under it before the opacity applies.
        {"opacity", R"(<rect x="20" y="20" width="60" height="60" fill="red" stroke="blue" stroke-width="20" opacity="0.5"/>)",
         {25, 25}, 127, 127, 255},
        {"round cap", R"(<path d="M 50 50 L 50 50" stroke="blue" stroke-width="20" stroke-linecap="round"/>)", {55, 55}, 0, 0, 255},
        {"square cap", R"(<path d="M 50 50 L 50 50" stroke="blue" stroke-width="20" stroke-linecap="square"/>)", {58, 58}, 0, 0, 255},
        {"butt cap", R"(<path d="M 50 50 L 50 50" stroke="blue" stroke-width="20"/>)", {50, 50}, 255, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = rendered(QString::fromLatin1(c.body));
        ASSERT_FALSE(image.isNull());
        QPainter p; // composite over white, as the reference pictures show
        QImage white(image.size(), QImage::Format_ARGB32);
        white.fill(Qt::white);
        p.begin(&white);
        p.drawImage(0, 0, image);
        p.end();
        const QColor got = white.pixelColor(c.at);
        EXPECT_NEAR(got.red(), c.red, 6);
        EXPECT_NEAR(got.green(), c.green, 6);
        EXPECT_NEAR(got.blue(), c.blue, 6);
    }
}

TEST(SvgPaintingText, RunsSitOnTheirBaselineAndFlowOn)
{
    const auto layers = textLayers(importedLayers(
        R"~(<text x="20" y="100" font-size="40">  Ab <tspan fill="red">cd</tspan><tspan>ef</tspan>
            <a xlink:href="https://example.com/" font-weight="bold">g</a></text>)~"));
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0].text->text, QStringLiteral("Ab "));
    EXPECT_EQ(layers[1].text->text, QStringLiteral("cd"));
    EXPECT_EQ(layers[1].text->color.hex(), QStringLiteral("#FF0000"));
    EXPECT_EQ(layers[2].text->text, QStringLiteral("ef ")); // an unstyled tspan shares its neighbours' layer
    EXPECT_EQ(layers[3].text->text, QStringLiteral("g"));
    EXPECT_EQ(layers[3].text->weight, 700);
    EXPECT_NEAR(layers[0].frame.left(), 20, 1e-6);
    for (size_t i = 1; i < layers.size(); ++i) {
        EXPECT_NEAR(layers[i].frame.left(), layers[i - 1].frame.right(), 1e-6); // flows on
        EXPECT_NEAR(layers[i].frame.top(), layers[0].frame.top(), 1e-6);
    }
    // The frame's top lies the font's ascent above the baseline: between 0.7 and 1.2 em.
    EXPECT_GT(100 - layers[0].frame.top(), 28);
    EXPECT_LT(100 - layers[0].frame.top(), 48);
}

TEST(SvgPaintingText, PositionListsAnchorsAndPaint)
{
    const auto layers = textLayers(importedLayers(
        R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient></defs>
            <text x="10 50" y="40" dx="0 0 5" font-size="20">ABC</text>
            <text x="100" y="80" text-anchor="end" font-size="20">Ab<tspan font-style="italic">cd</tspan></text>
            <text x="10" y="150" font-size="20" fill="url(#g)" stroke="black" stroke-width="2">Grad</text>
            <text x="10" y="190" font-size="20" visibility="hidden">Hidden <tspan visibility="visible">shown</tspan></text>)~"));
    ASSERT_EQ(layers.size(), 8u);
    // Per-character x and dx: A at 10, B at 50, C flows on from B shifted by 5.
    EXPECT_EQ(layers[0].text->text, QStringLiteral("A"));
    EXPECT_NEAR(layers[0].frame.left(), 10, 1e-6);
    EXPECT_EQ(layers[1].text->text, QStringLiteral("B"));
    EXPECT_NEAR(layers[1].frame.left(), 50, 1e-6);
    EXPECT_EQ(layers[2].text->text, QStringLiteral("C"));
    EXPECT_NEAR(layers[2].frame.left(), layers[1].frame.right() + 5, 1e-6);
    // The whole chunk ends at the anchor.
    EXPECT_NEAR(layers[4].frame.right(), 100, 1e-6);
    EXPECT_TRUE(layers[4].text->italic);
    // Gradient fills and outlines stay on the text layer.
    const Layer& grad = layers[5];
    ASSERT_EQ(grad.fills.size(), 1u);
    EXPECT_NE(grad.fills[0].paint.gradient(), nullptr);
    ASSERT_EQ(grad.borders.size(), 1u);
    EXPECT_DOUBLE_EQ(grad.borders[0].thickness, 2);
    // Visibility is per run.
    EXPECT_FALSE(layers[6].visible);
    EXPECT_TRUE(layers[7].visible);
}

TEST(SvgPaintingFallbacks, GradientsThatCannotPaintGiveWay)
{
    const auto layers = importedLayers(R"~(<linearGradient id="empty"/>
        <rect width="50" height="50" fill="url(#empty) green"/>
        <rect width="50" height="50" fill="url(#empty)"/>)~");
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_EQ(layers[0].fills.size(), 1u);
    ASSERT_NE(layers[0].fills[0].paint.color(), nullptr);
    EXPECT_EQ(layers[0].fills[0].paint.color()->hex(), QStringLiteral("#008000"));
    EXPECT_TRUE(layers[1].fills.empty());
}

TEST(SvgPaintingNotes, PropertiesLayersCannotHoldAreNoted)
{
    struct Case {
        const char* body;
        const char* note; // empty: no note
    };
    const Case cases[] = {
        {R"(<path d="M10 10 L100 20 L10 30" stroke="black" stroke-miterlimit="10"/>)", ""}, // drawn as outlines
        {R"(<text x="10" y="40" writing-mode="tb">Up</text>)", "Vertical text"},
        {R"(<text x="10" y="40" style="writing-mode: lr-tb">Across</text>)", ""},
        {R"(<text x="10" y="40" textLength="150">Stretched</text>)", "textLength"},
        {R"(<text x="10" y="40">A<tspan baseline-shift="super">2</tspan></text>)", ""}, // a raised run
        {R"(<text x="10" y="40" dominant-baseline="alphabetic">Plain</text>)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QByteArray data = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">%1</svg>")
                                    .arg(QString::fromUtf8(c.body))
                                    .toUtf8();
        const ImportResult outcome = SVGReader().read(data);
        ASSERT_TRUE(outcome.ok());
        const QStringList& notes = outcome->notes;
        if (*c.note)
            EXPECT_TRUE(notes.join(u'\n').contains(QString::fromUtf8(c.note))) << notes.join(u'\n').toStdString();
        else
            EXPECT_TRUE(notes.isEmpty()) << notes.join(u'\n').toStdString();
    }
}

namespace {


bool isColour(const QImage& image, int x, int y, QColor colour)
{
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
        && std::abs(c.blue() - colour.blue()) < 40 && c.alpha() > 200;
}

} // namespace

// Strokes a border cannot hold are drawn as outlines worked out in the stroke's own user space.
TEST(SvgStrokes, MiterLimitsAndUnevenUserSpacesDrawAsTheStrokeIs)
{
    struct Probe {
        QPoint at;
        bool stroked;
    };
    struct Case {
        const char* name;
        const char* body;
        std::vector<Probe> probes;
    };
    // The corner of the arrow reaches x = 40 + 80 + miter: with a limit of 10 its tip runs to about
    // x = 180, with 4 (or a limit below the corner's) it is cut off as a bevel near x = 127.
    const char* arrow = R"~(<path d="M 40 70 l 80 20 l -80 20" fill="none" stroke="green" stroke-width="30" stroke-miterlimit="%1"/>)~";
    const Case cases[] = {
        {"miter limit 10", "10", {{{160, 90}, true}, {{100, 90}, true}}},
        {"miter limit 4", "4", {{{160, 90}, false}, {{100, 90}, true}}},
        {"miter limit 1", "1", {{{160, 90}, false}, {{100, 90}, true}}},
        // A horizontal line skewed by 45°: the stroke is a parallelogram, not a band of even width.
        {"skewed line", nullptr, {{{45, 42}, true}, {{55, 58}, false}, {{150, 58}, true}, {{145, 42}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString body = c.body ? QString::fromLatin1(arrow).arg(QLatin1String(c.body))
                                    : QStringLiteral(R"~(<line x1="0" y1="50" x2="100" y2="50" stroke="green" )~"
                                                     R"~(stroke-width="20" transform="translate(0 0) skewX(45)"/>)~");
        const QImage image = renderedAt(body, 200, 200);
        for (const Probe& p : c.probes)
            EXPECT_EQ(isColour(image, p.at.x(), p.at.y(), QColor(0, 128, 0)), p.stroked) << p.at.x() << "," << p.at.y();
    }
}

// context-fill and context-stroke that stand for a pattern paint with its tiles, placed in the
// user space of the element that set them.
TEST(SvgStrokes, ContextPaintWithPatternsDrawsTheTiles)
{
    const QImage image = renderedAt(QStringLiteral(R"~(
        <pattern id="p" patternUnits="userSpaceOnUse" width="20" height="20">
            <rect width="10" height="20" fill="green"/><rect x="10" width="10" height="20" fill="blue"/>
        </pattern>
        <defs><rect id="r" x="20" y="20" width="60" height="60" fill="context-fill" stroke="context-stroke" stroke-width="10"/></defs>
        <use xlink:href="#r" fill="url(#p)" stroke="url(#p)" transform="translate(100 0)"/>
        <use xlink:href="#r" fill="url(#p)"/>)~"),
                                    200, 100);
    // The tiles lie in the <use>'s space: a column of green, then blue, every 20 units.
    EXPECT_TRUE(isColour(image, 45, 50, QColor(0, 128, 0)));
    EXPECT_TRUE(isColour(image, 55, 50, QColor(0, 0, 255)));
    EXPECT_TRUE(isColour(image, 145, 50, QColor(0, 128, 0)));
    EXPECT_TRUE(isColour(image, 155, 50, QColor(0, 0, 255)));
    EXPECT_TRUE(isColour(image, 143, 18, QColor(0, 128, 0))); // the stroke, above the fill
    EXPECT_TRUE(isColour(image, 153, 18, QColor(0, 0, 255)));
}

// A context stroke that stands for a gradient is drawn as the gradient's outline.
TEST(SvgStrokes, ContextStrokeWithAGradientIsDrawn)
{
    const QImage image = renderedAt(QStringLiteral(R"~(
        <linearGradient id="g"><stop offset="0" stop-color="blue"/><stop offset="1" stop-color="blue"/></linearGradient>
        <defs><rect id="r" x="20" y="20" width="60" height="60" fill="none" stroke="context-stroke" stroke-width="10"/></defs>
        <use xlink:href="#r" stroke="url(#g)"/>)~"),
                                    100, 100);
    EXPECT_TRUE(isColour(image, 20, 50, QColor(0, 0, 255)));
    EXPECT_TRUE(isColour(image, 50, 80, QColor(0, 0, 255)));
    EXPECT_FALSE(isColour(image, 50, 50, QColor(0, 0, 255)));
}

// A gradient on the outline of live text is drawn as the gradient: red where it starts, blue
// where it ends (not their average all along), and the text stays live text.
TEST(SvgStrokes, GradientOutlinesOfTextAreDrawnAsTheGradient)
{
    struct Case {
        const char* name;
        const char* attributes; // on the text
        bool filled;            // green fill inside the letters
        int minAlpha, maxAlpha; // the most opaque of the outline's pixels lies between
    };
    const Case cases[] = {
        {"outline only", R"(fill="none")", false, 240, 255},
        {"filled", R"(fill="green")", true, 240, 255},
        {"outline under the fill", R"(fill="green" paint-order="stroke")", true, 240, 255},
        {"translucent outline", R"(fill="none" stroke-opacity="0.5")", false, 100, 145},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString body = QStringLiteral(R"~(
            <linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
            <text x="10" y="70" font-size="60" font-weight="bold" stroke="url(#g)" stroke-width="6" %1>HHHH</text>)~")
                                 .arg(QLatin1String(c.attributes));
        const Drawing d = readSvg(body);
        EXPECT_FALSE(d.notes.join(u'\n').contains(QStringLiteral("average colour"))) << d.notes.join(u'\n').toStdString();
        EXPECT_FALSE(textLayers(contentOf(d)).empty());
        const QImage image = renderedAt(body, 200, 100);
        ASSERT_FALSE(image.isNull());
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 60)
                    ink |= QRect(x, y, 1, 1);
        ASSERT_GT(ink.width(), 60);
        // Outline pixels in the first and last thirds of the ink, by their leaning.
        int redLeft = 0, blueLeft = 0, redRight = 0, blueRight = 0, green = 0, mostOpaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p.alpha() < 60)
                    continue;
                if (p.green() > 90 && p.red() < 60 && p.blue() < 60) {
                    ++green;
                    continue;
                }
                const bool left = x < ink.left() + ink.width() / 3, right = x > ink.right() - ink.width() / 3;
                const bool reddish = p.red() > p.blue() + 80, bluish = p.blue() > p.red() + 80;
                redLeft += left && reddish;
                blueLeft += left && bluish;
                redRight += right && reddish;
                blueRight += right && bluish;
                if (reddish || bluish)
                    mostOpaque = std::max(mostOpaque, p.alpha());
            }
        EXPECT_GT(redLeft, 100);
        EXPECT_GT(blueRight, 100);
        EXPECT_LT(blueLeft, redLeft / 10);
        EXPECT_LT(redRight, blueRight / 10);
        EXPECT_EQ(green > 100, c.filled) << green;
        EXPECT_GE(mostOpaque, c.minAlpha);
        EXPECT_LE(mostOpaque, c.maxAlpha);
    }
}
