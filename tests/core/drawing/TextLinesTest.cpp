// Text keeps the lines its source laid out: SVG text through export and import again, and
// Sketch text whose font this machine lacks.

#include "core/file/Zip.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/sketch/SketchReader.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"
#include "tests/support/ImageCompare.h"

#include <gtest/gtest.h>

using namespace ql;
using ql::testing::mustRead;
using ql::testing::svgOf;

namespace {

const QRectF kArea(0, 0, 400, 200);

QImage rendered(const Page& page, const DocumentSource::Images& images = {})
{
    const Result<QImage> image = Renderer(images).render(page, 400, kArea);
    EXPECT_TRUE(image) << (image ? std::string() : image.error().toStdString());
    return image ? *image : QImage();
}

// The rows of the picture that hold ink (anything darker than a light grey).
QRect inkBounds(const QImage& image)
{
    QRect ink;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (qAlpha(p) > 128 && qGray(p) < 160)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

QByteArray sketchWithPage(const QByteArray& pageJson)
{
    const QByteArray document = R"({"_class":"document","pages":[{"_class":"MSJSONFileReference","_ref":"pages/P"}]})";
    return *Zip::writeToBytes({{QStringLiteral("document.json"), document}, {QStringLiteral("pages/P.json"), pageJson}});
}

} // namespace

TEST(TextLines, SvgTextKeepsItsSingleLineThroughExportAndImport)
{
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"missing font", R"~(<text x="10" y="40" font-family="Verdana" font-size="16">Linear gradient filled rectangle</text>)~"},
        {"large size", R"~(<text x="10" y="120" font-family="Noto Sans" font-size="64">Text</text>)~"},
        {"kerned pair at the end", R"~(<text x="10" y="120" font-size="72">AVAT</text>)~"},
        {"bold and italic", R"~(<text x="10" y="40" font-size="17" font-weight="bold" font-style="italic">Bold italic words here</text>)~"},
        // A family without an italic face (or, where it is missing, the fallback's upright
        // face): the italic is the upright one slanted, its last letter leaning past the pen.
        {"slanted upright face", R"~(<text x="10" y="40" font-family="DejaVu Math TeX Gyre" font-size="17" font-style="italic">Italic words here</text>)~"},
        {"letter spacing", R"~(<text x="10" y="40" font-size="15" letter-spacing="1.5">Spaced out text</text>)~"},
        {"scaled", R"~(<text x="20" y="80" font-size="30" transform="scale(0.5)">Small words in a row</text>)~"},
        {"anchored at the end", R"~(<text x="390" y="60" font-size="23" text-anchor="end">Right aligned line</text>)~"},
        {"wide letters", R"~(<text x="10" y="60" font-size="24">WWMM WWMM</text>)~"},
        {"centred", R"~(<text x="200" y="60" font-size="21" text-anchor="middle">Centred on the middle</text>)~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = mustRead(svgOf(QString::fromUtf8(c.text), QStringLiteral("width=\"400\" height=\"200\"")));
        ASSERT_FALSE(first.document.pages.empty());
        const Page page = first.document.pages.front();
        const QString exported = SVGWriter({}).svg(page, kArea);
        const auto second = mustRead(exported.toUtf8());
        ASSERT_FALSE(second.document.pages.empty());
        const QImage before = rendered(page);
        const QImage after = rendered(second.document.pages.front());
        const ImageDifference diff = compareImages(before, after);
        EXPECT_TRUE(diff.passes()) << diff.differing << " of " << diff.pixels << " pixels differ\n"
                                   << exported.toStdString();
        // Read where no font can be measured (a process without a font database), the text
        // still draws on one line.
        ImportContext headless;
        headless.fonts = &FontService::estimates();
        const auto guessed = mustRead(exported.toUtf8(), headless);
        ASSERT_FALSE(guessed.document.pages.empty());
        EXPECT_LT(inkBounds(rendered(guessed.document.pages.front())).height(), inkBounds(before).height() * 1.3);
    }
}

TEST(TextLines, SketchTextWithASubstitutedFontWrapsOnlyWhereItsSourceDid)
{
    // Frames as Sketch measured them with a much narrower font than any this machine has.
    const struct {
        const char* what;
        int behaviour;
        double height;
        const char* alignment; // Sketch paragraph alignment
        bool oneLine;
    } cases[] = {
        {"auto width", 0, 17, "0", true},
        {"auto width, centred", 0, 17, "2", true},
        {"auto width, right aligned", 0, 17, "1", true},
        {"fixed width holding one line", 1, 17, "0", true},
        {"fixed width of several lines", 1, 60, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray page = QStringLiteral(R"({"_class":"page","name":"P","layers":[{"_class":"text","name":"t",
            "frame":{"x":100,"y":50,"width":40,"height":%1},"textBehaviour":%2,
            "attributedString":{"string":"Custom label","attributes":[{"location":0,"length":12,"attributes":{
            "MSAttributedStringFontAttribute":{"attributes":{"name":"NoSuchFontFamilyXyz-Regular","size":14}},
            "paragraphStyle":{"alignment":%3}}}]}}]})")
                                    .arg(c.height)
                                    .arg(c.behaviour)
                                    .arg(QString::fromLatin1(c.alignment))
                                    .toUtf8();
        const ImportResult result = SketchReader::readData(sketchWithPage(page));
        ASSERT_TRUE(result.ok()) << result.error().toStdString();
        const Page imported = result->document().pages.front();
        const QRect ink = inkBounds(rendered(imported, result->images()));
        ASSERT_FALSE(ink.isEmpty());
        // One line of 14-point text is under 20 points tall; two lines are more.
        EXPECT_EQ(ink.height() < 20, c.oneLine) << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "×" << ink.height();
        if (!c.oneLine)
            continue;
        // The text stays where its alignment holds it: left edge, centre or right edge of the frame.
        const double anchor = QByteArray(c.alignment) == "2" ? 120 : QByteArray(c.alignment) == "1" ? 140 : 100;
        const double inkAnchor = QByteArray(c.alignment) == "2" ? ink.center().x() + 0.5
            : QByteArray(c.alignment) == "1"                     ? ink.right() + 1
                                                                 : ink.left();
        EXPECT_NEAR(inkAnchor, anchor, 3);
    }
}
