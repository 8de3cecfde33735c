// SVG text the model holds stays live text, placed where renderers put it; text it cannot hold
// as live text comes in as outlines under the text's name. Checked against what is drawn.

#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <QFont>
#include <QFontInfo>
#include <gtest/gtest.h>

using namespace ql;
using ql::testing::contentOf;
using ql::testing::readSvg;

namespace {

QImage rendered(const ql::testing::Drawing& d)
{
    // One pixel per unit, so the pixel positions measured below can be compared with the
    // coordinates in the SVG source.
    const Result<QImage> image = Renderer(d.images).render(d.document.pages.front(), 200, QRectF(0, 0, 200, 200));
    EXPECT_TRUE(image);
    return image ? image->convertToFormat(QImage::Format_ARGB32) : QImage();
}

// The box of the ink (dark, opaque pixels) inside a region of the picture.
QRect inkIn(const QImage& image, const QRect& region = QRect(0, 0, 200, 200))
{
    // Starts as a null rectangle, which vanishes when united with the first pixel. It stays empty
    // when no ink is found, and callers test for that.
    QRect ink;
    // Cutting the region to the picture keeps pixel() within range and makes the loops run zero
    // times for a null image.
    const QRect r = region & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Both tests are needed: a transparent background pixel is also dark by its grey value
            // and would count as ink without the alpha check. Pure red passes as dark, with a grey
            // value of 87.
            if (qAlpha(p) > 128 && qGray(p) < 128)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

// Counts through the whole tree, including containers of the kind asked for and layers that are
// hidden.
int countKind(const LayerList& layers, LayerKind kind)
{
    int n = 0;
    for (const Layer& l : layers)
        n += (l.kind == kind) + countKind(l.children, kind);
    return n;
}

} // namespace

TEST(SvgTextPlacement, FeaturesLiveTextCannotHoldBecomeOutlinesUnderTheTextsName)
{
    // The predicates allow for differing fonts by checking the shape of the ink and not exact
    // pixels. The arc is a half circle of radius 80 with its top at y = 70, so text along it must
    // rise above 90. The stretched text starts at 10 and is set to a length of 180, so its right
    // edge belongs near 190.
    const struct {
        const char* what;
        const char* body;
        const char* note;
        // What the drawing must show: a predicate on the ink box.
        bool (*looksRight)(const QRect& ink);
    } cases[] = {
        {"text on a path",
         R"~(<path id="arc" d="M 20 150 A 80 80 0 0 1 180 150" fill="none"/>
             <text id="Label" font-size="20"><textPath href="#arc">Around the arc</textPath></text>)~",
         "Text on a path was imported as outlines",
         // Letters climb the arc: the ink spans most of its height, not one line's.
         [](const QRect& ink) { return ink.height() > 50 && ink.top() < 90; }},
        {"vertical writing",
         R"~(<text id="Label" x="100" y="20" font-size="20" writing-mode="tb">Column</text>)~",
         "Vertical text was imported as outlines",
         [](const QRect& ink) { return ink.height() > 2 * ink.width() && ink.top() >= 18; }},
        {"rotated letters",
         R"~(<text id="Label" x="20" y="100" font-size="30" rotate="90">IIII</text>)~",
         "Rotated letters were imported as outlines",
         // Each upright bar turned flat: short ink, not tall strokes.
         [](const QRect& ink) { return ink.height() < 12; }},
        {"text set to a length",
         R"~(<text id="Label" x="10" y="100" font-size="20" textLength="180">Short</text>)~",
         "textLength",
         [](const QRect& ink) { return ink.left() >= 9 && ink.left() <= 13 && ink.right() >= 180 && ink.right() <= 191; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = readSvg(QString::fromUtf8(c.body));
        EXPECT_TRUE(d.notes.join(u'\n').contains(QString::fromUtf8(c.note))) << d.notes.join(u'\n').toStdString();
        // The list is held in a variable because the pointer taken below refers to an element
        // inside it.
        const auto layers = contentOf(d);
        const Layer* label = nullptr;
        // Only the top level is searched, so the name has to be on the outer layer and not on one
        // of the outlines within it.
        for (const Layer& l : layers)
            if (l.name == u"Label")
                label = &l;
        ASSERT_TRUE(label);
        EXPECT_EQ(label->kind, LayerKind::group);
        // No live text may remain beside the outlines, or the words would be drawn twice.
        EXPECT_EQ(countKind(label->children, LayerKind::text), 0);
        EXPECT_GE(countKind(label->children, LayerKind::path), 1);
        const QRect ink = inkIn(rendered(d));
        ASSERT_FALSE(ink.isEmpty());
        // The function pointer gets nothing but the ink box, so the numbers are printed to show
        // how far off a failure is.
        EXPECT_TRUE(c.looksRight(ink)) << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "×" << ink.height();
    }
}

TEST(SvgTextPlacement, ShiftedBaselinesStayLiveTextAtTheirOffset)
{
    // SVG's y axis points down while a positive baseline-shift raises the text, so a shift of -10
    // moves the ink 10 lower. The tolerances are wider where the offset depends on the font's own
    // metrics. With "central" set on the whole text, all letters move together and the difference
    // is 0.
    const struct {
        const char* what;
        const char* body;
        int dy; // how far the second run's ink top lies below the first's (negative: above)
        int tolerance;
    } cases[] = {
        {"superscript", R"~(<text x="20" y="100" font-size="40">HH<tspan baseline-shift="super">H</tspan></text>)~", -19, 5},
        {"subscript", R"~(<text x="20" y="100" font-size="40">HH<tspan baseline-shift="sub">H</tspan></text>)~", 6, 3},
        {"shift by a length", R"~(<text x="20" y="100" font-size="40">HH<tspan baseline-shift="-10">H</tspan></text>)~", 10, 2},
        {"hanging on the run", R"~(<text x="20" y="100" font-size="40">HH<tspan alignment-baseline="hanging">H</tspan></text>)~", 30, 3},
        {"central for the text", R"~(<text x="20" y="100" font-size="40" dominant-baseline="central">HH<tspan>H</tspan></text>)~", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = readSvg(QString::fromUtf8(c.body));
        // An empty list of notes confirms that nothing had to be converted or dropped for these
        // baselines.
        EXPECT_TRUE(d.notes.isEmpty()) << d.notes.join(u'\n').toStdString();
        const auto layers = contentOf(d);
        LayerList list(layers);
        EXPECT_EQ(countKind(list, LayerKind::path), 0);
        EXPECT_GE(countKind(list, LayerKind::text), 1);
        const QImage image = rendered(d);
        // The full ink box comes first, because the two strips measured next are placed from its
        // left and right edges.
        const QRect all = inkIn(image);
        ASSERT_FALSE(all.isEmpty());
        // The last letter is the shifted run; the first two are on the text's own baseline.
        const QRect first = inkIn(image, QRect(0, 0, all.left() + 20, 200));
        // right() is the last column that holds ink, so 21 columns starting 20 before it end
        // exactly there. Comparing the tops of two capital H works because they have the same
        // height when unshifted.
        const QRect last = inkIn(image, QRect(all.right() - 20, 0, 21, 200));
        EXPECT_NEAR(last.top() - first.top(), c.dy, c.tolerance) << "first top " << first.top() << ", last top " << last.top();
    }
    // A central baseline puts the middle of the letters on the line.
    const auto centred = readSvg(R"~(<text x="20" y="100" font-size="40" dominant-baseline="central">HH</text>)~");
    const QRect ink = inkIn(rendered(centred));
    // Text on the default baseline would have its capitals wholly above y = 100, so a centre close
    // to 100 can come only from the central baseline.
    EXPECT_NEAR(ink.center().y(), 100, 3);
}

TEST(SvgTextPlacement, DecorationsAreDrawnAsShapesInTheirElementsPaint)
{
    // The underline belongs to the whole text and the line-through to the inner run, so two
    // decorations with different paints are expected.
    const auto d = readSvg(R"~(<text x="20" y="100" font-size="40" fill="black" text-decoration="underline">
        Text <tspan text-decoration="line-through" fill="red">more</tspan></text>)~");
    const auto layers = contentOf(d);
    LayerList list(layers);
    EXPECT_GE(countKind(list, LayerKind::text), 1);
    // At least one path for each of the two decorations; the words themselves must still be live
    // text, as checked above.
    EXPECT_GE(countKind(list, LayerKind::path), 2);
    const QImage image = rendered(d);
    // An underline: an unbroken row of ink just below the baseline, under every letter.
    int longest = 0;
    // The baseline is at y = 100, so these rows lie below the letters, and the scan tolerates the
    // differing underline positions of different fonts.
    for (int y = 101; y < 110; ++y) {
        int run = 0;
        for (int x = 0; x < 200; ++x) {
            const QRgb p = image.pixel(x, y);
            // A gap resets the count, so the result is the longest unbroken stretch in a single
            // row and not the total ink in it.
            run = qAlpha(p) > 128 && qGray(p) < 128 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    // At a font size of 40, a stretch of more than 120 pixels has to run on beneath several
    // letters.
    EXPECT_GT(longest, 120);
    // The line-through is red, across the middle of the second word.
    bool red = false;
    for (int y = 80; y < 95 && !red; ++y)
        for (int x = 110; x < 190 && !red; ++x) {
            const QColor p = QColor::fromRgb(image.pixel(x, y));
            red = p.red() > 200 && p.green() < 60;
        }
    EXPECT_TRUE(red);
}

TEST(SvgTextPlacement, FontFamilyListsDrawTheFirstFamilyAtHandOrTheGenericOne)
{
    // The faces this machine's font matching gives the generic families.
    auto faceOf = [](const char* generic) {
        // QFont::family() would only repeat the requested name. QFontInfo tells which family the
        // system matched to it, and that depends on the machine.
        QFont font;
        font.setFamily(QString::fromLatin1(generic));
        return QFontInfo(font).family();
    };
    const QString serif = faceOf("serif"), sans = faceOf("sans-serif"), mono = faceOf("monospace");
    // The checks below compare pictures for equality and difference, which proves nothing when the
    // generic names lead to the same face.
    if (serif == sans || mono == sans)
        GTEST_SKIP() << "the generic families are drawn in one face here";
    // Family names go into a double-quoted attribute, so they are escaped first. The single quotes
    // around them are left alone and reach the font-family parser.
    auto picture = [](const QString& family) {
        return rendered(readSvg(QStringLiteral(R"~(<text x="10" y="100" font-size="30" font-family="%1">Text Ag</text>)~")
                                    .arg(family.toHtmlEscaped())));
    };
    const struct {
        const char* what;
        QString family;
        QString drawnAs;
    } cases[] = {
        {"serif", QStringLiteral("serif"), serif},
        {"monospace", QStringLiteral("monospace"), mono},
        {"a missing family, then a generic one", QStringLiteral("'No Such Face', serif"), serif},
        {"a missing family, then an installed one", QStringLiteral("No Such Face, '%1'").arg(mono), mono},
    };
    const QImage sansPicture = picture(QStringLiteral("'%1'").arg(sans));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage drawn = picture(c.family);
        // The expected picture names the matched face outright, so the two pictures must agree in
        // every pixel on whatever fonts are installed.
        EXPECT_EQ(drawn, picture(QStringLiteral("'%1'").arg(c.drawnAs)));
        // Without this check, a reader that ignored font-family and drew everything in one default
        // face would pass the comparison above.
        EXPECT_NE(drawn, sansPicture);
    }
}

TEST(SvgTextPlacement, SkewedAndStretchedTextIsDrawnSkewedAndStretchedOnOneLine)
{
    // The untransformed text is measured first and the expected sizes are worked out from it, so
    // no font's metrics are written into the test.
    const QString text = QStringLiteral(R"~(<text x="20" y="100" font-size="14">Wide words here</text>)~");
    const QRect plain = inkIn(rendered(readSvg(text)));
    ASSERT_FALSE(plain.isEmpty());
    const struct {
        const char* what;
        const char* transform;
        // A skew by 30 degrees moves the top of the ink sideways against its bottom by height ×
        // tan 30°, about 0.58 of the height: 10 pixels of height add about 6 of width. The height
        // itself does not change.
        QSize size; // of the ink
    } cases[] = {
        {"skewed", "skewX(30)", QSize(qRound(plain.width() + plain.height() * std::tan(qDegreesToRadians(30.0))), plain.height())},
        {"wider than tall", "scale(1.5 1)", QSize(qRound(plain.width() * 1.5), plain.height())},
        {"taller than wide", "scale(0.8 1.5)", QSize(qRound(plain.width() * 0.8), qRound(plain.height() * 1.5))},
    };
    // Transforms apply from right to left: the baseline is first moved from y = 100 to 0, then
    // skewed or scaled there, then lowered to 40. Skewing at y = 100 would push the text about 58
    // units sideways, and scaling it by 1.5 would drop the baseline to 150.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Placed so the text stays in view.
        const auto d = readSvg(QStringLiteral(R"~(<g transform="translate(0 40) %1 translate(0 -100)">%2</g>)~")
                                   .arg(QString::fromLatin1(c.transform), text));
        const QRect ink = inkIn(rendered(d));
        EXPECT_NEAR(ink.width(), c.size.width(), 4) << "ink " << ink.width() << "×" << ink.height();
        // The height is what reveals wrapping: a second line of 14-unit text would add far more
        // than the tolerance of 3.
        EXPECT_NEAR(ink.height(), c.size.height(), 3) << "ink " << ink.width() << "×" << ink.height();
    }
}

TEST(SvgTextPlacement, RelativeWeightsAndTheFontShorthandDrawAsTheirPlainValues)
{
    // Relative weights step from the inherited value, so bolder turns 300 into 400 and lighter
    // turns 800 into 700. The font shorthand also resets what it does not mention, which removes a
    // bold set earlier. It requires a family, so "bold 60px" is invalid as a whole and neither its
    // weight nor its size may apply.
    const struct {
        const char* what;
        const char* body;
        const char* sameAs;
    } cases[] = {
        {"bolder than light", R"~(<g font-weight="300"><text x="10" y="100" font-size="30" font-weight="bolder">Text</text></g>)~",
         R"~(<text x="10" y="100" font-size="30" font-weight="400">Text</text>)~"},
        {"lighter than extra bold", R"~(<g font-weight="800"><text x="10" y="100" font-size="30" font-weight="lighter">Text</text></g>)~",
         R"~(<text x="10" y="100" font-size="30" font-weight="700">Text</text>)~"},
        {"the shorthand resets the weight",
         R"~(<g style="font-size: 80px; font-weight: bold"><text x="10" y="100" style="font: 30px serif">Text</text></g>)~",
         R"~(<text x="10" y="100" font-size="30" font-family="serif">Text</text>)~"},
        {"the shorthand overrides a weight declared before it",
         R"~(<text x="10" y="100" font-weight="bold" style="font: 30px serif">Text</text>)~",
         R"~(<text x="10" y="100" font-size="30" font-family="serif">Text</text>)~"},
        {"a size declared after the shorthand wins",
         R"~(<text x="10" y="100" style="font: 60px serif; font-size: 30px">Text</text>)~",
         R"~(<text x="10" y="100" font-size="30" font-family="serif">Text</text>)~"},
        {"the shorthand with a style, a weight and a line height",
         R"~(<text x="10" y="100" style="font: italic bold 30px/2 monospace">Text</text>)~",
         R"~(<text x="10" y="100" font-size="30" font-family="monospace" font-style="italic" font-weight="bold">Text</text>)~"},
        {"a shorthand without a family changes nothing",
         R"~(<text x="10" y="100" font-size="30" style="font: bold 60px">Text</text>)~",
         R"~(<text x="10" y="100" font-size="30">Text</text>)~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both spellings go through the same reader and renderer, so exact equality is a fair
        // demand and no reference pictures are needed. A failed render would give two equal null
        // images, but rendered() reports that failure itself.
        EXPECT_EQ(rendered(readSvg(QString::fromUtf8(c.body))), rendered(readSvg(QString::fromUtf8(c.sameAs))));
    }
}

TEST(SvgTextPlacement, InheritedBaselinesAndReferencedSpacesDrawAsTheirPlainValues)
{
    // alignment-baseline is not inherited by default, so the keyword "inherit" has to fetch it
    // from the group. In the last case xml:space stands on the reference and not on the text
    // referred to, and the three spaces between A and B must still survive.
    const struct {
        const char* what;
        const char* body;
        const char* sameAs;
    } cases[] = {
        {"a dominant baseline inherited from a group",
         R"~(<g dominant-baseline="central"><text x="20" y="100" font-size="40" dominant-baseline="inherit">HH</text></g>)~",
         R"~(<text x="20" y="100" font-size="40" dominant-baseline="central">HH</text>)~"},
        {"an alignment baseline inherited from a group",
         R"~(<g alignment-baseline="hanging"><text x="20" y="100" font-size="40" alignment-baseline="inherit">HH</text></g>)~",
         R"~(<text x="20" y="100" font-size="40" alignment-baseline="hanging">HH</text>)~"},
        {"a dominant baseline that does not change",
         R"~(<text x="20" y="100" font-size="40" dominant-baseline="central">HH<tspan dominant-baseline="no-change">H</tspan></text>)~",
         R"~(<text x="20" y="100" font-size="40" dominant-baseline="central">HH<tspan>H</tspan></text>)~"},
        {"a referenced text that keeps its spaces",
         R"~(<defs><text id="t">A   B</text></defs><text x="20" y="100" font-size="30"><tref xlink:href="#t" xml:space="preserve"/></text>)~",
         R"~(<text x="20" y="100" font-size="30" xml:space="preserve">A   B</text>)~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rendered(readSvg(QString::fromUtf8(c.body))), rendered(readSvg(QString::fromUtf8(c.sameAs))));
    }
}
