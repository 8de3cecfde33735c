#include "tests/core/formats/ImportTestSupport.h"

#include "core/fig/FigReader.h"
#include "core/file/Zip.h"
#include "core/import/PictureDocument.h"
#include "core/ops/Shapes.h"
#include "core/sketch/SketchReader.h"
#include "core/svg/SVGReader.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

// A machine without the fonts a document asks for: every font is missing and drawn as
// "Fallback", and lines are twice their size apart. Glyphs cannot be laid out.
class MissingEverything final : public FontService {
public:
    bool canLayOut() const override { return false; }
    std::optional<QString> substituteFor(const QString&) const override { return QStringLiteral("Fallback"); }
    double lineSpacing(const QString&, double size) const override { return 2 * size; }
    double lineWidth(const QString&, double size, const QString& line) const override { return size * double(line.size()); }
};

ImportContext contextWith(const FontService& fonts)
{
    ImportContext context;
    context.fonts = &fonts;
    return context;
}

QByteArray sketchWithText(const QString& font)
{
    const QByteArray document = R"({"_class":"document","pages":[{"_class":"MSJSONFileReference","_ref":"pages/P"}]})";
    const QByteArray page = QStringLiteral(R"({"_class":"page","name":"P","layers":[{"_class":"text","name":"t",
        "frame":{"x":0,"y":0,"width":10,"height":10},
        "attributedString":{"string":"Hi","attributes":[{"location":0,"length":2,"attributes":{
        "MSAttributedStringFontAttribute":{"attributes":{"name":"%1","size":12}},
        "paragraphStyle":{"maximumLineHeight":36}}}]}}]})")
                                .arg(font)
                                .toUtf8();
    return *Zip::writeToBytes({{QStringLiteral("document.json"), document},
                               {QStringLiteral("meta.json"), R"({"appVersion":"70.3"})"},
                               {QStringLiteral("pages/P.json"), page}});
}

QByteArray svgWithText(const QString& font)
{
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="40">)"
                          R"(<text x="5" y="20" font-family="%1" font-size="12">Hi</text></svg>)")
        .arg(font)
        .toUtf8();
}

const Layer* firstText(const LayerList& layers)
{
    for (const Layer& l : layers) {
        if (l.kind == LayerKind::text)
            return &l;
        if (const Layer* inner = firstText(l.children))
            return inner;
    }
    return nullptr;
}

} // namespace

// Every reader gives its missing fonts, its origin and its pictures in the one result, and asks
// the font service it is handed (never the process) which fonts are missing.
TEST(ImportContext, ReadersReportMissingFontsAndOriginThroughTheirResult)
{
    const MissingEverything fonts;
    const struct {
        const char* name;
        std::function<ImportResult(const ImportContext&)> read;
        const char* font;
        const char* origin;
        DocumentFormat format;
    } cases[] = {
        {"svg", [](const ImportContext& c) { return SVGReader::read(svgWithText(QStringLiteral("Nowhere Sans")), c); },
         "Nowhere Sans", "SVG", DocumentFormat::svg},
        {"sketch", [](const ImportContext& c) { return SketchReader::readData(sketchWithText(QStringLiteral("Nowhere-Bold")), c); },
         "Nowhere-Bold", "Sketch 70.3", DocumentFormat::sketch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportResult without = c.read(contextWith(fonts));
        ASSERT_TRUE(without) << without.error().toStdString();
        EXPECT_EQ(without->missingFonts, (std::vector<MissingFont>{{QString::fromUtf8(c.font), QStringLiteral("Fallback")}}));
        EXPECT_EQ(without->origin, QString::fromUtf8(c.origin));
        EXPECT_EQ(without->format, c.format);

        // The same file where nothing is known about fonts reports none.
        const ImportResult estimated = c.read(contextWith(FontService::estimates()));
        ASSERT_TRUE(estimated);
        EXPECT_TRUE(estimated->missingFonts.empty());
    }
}

TEST(ImportContext, FigmaFilesReportTheirMissingFonts)
{
    const std::optional<QString> dir = corporaDir(QStringLiteral("fig"));
    if (!dir)
        GTEST_SKIP() << "Figma corpus not present";
    const MissingEverything fonts;
    const ImportResult result = FigReader::read(*dir + QStringLiteral("/structure.fig"), contextWith(fonts));
    ASSERT_TRUE(result) << result.error().toStdString();
    EXPECT_EQ(result->origin, QStringLiteral("Figma"));
    const Document document = result->document();
    std::vector<MissingFont> expected;
    for (const Page& page : document.pages)
        collectMissingFonts(page, fonts, expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(result->missingFonts, expected);
}

// Line heights read from a file are kept as multiples of the font's own spacing, which the
// service measures: 36 points at a spacing of 24 is 1.5, at the estimate of 14.4 it is 2.5.
TEST(ImportContext, SketchLineHeightsAreMeasuredByTheFontService)
{
    const MissingEverything doubled;
    for (const auto& [fonts, multiple] : {std::pair<const FontService*, double>{&doubled, 1.5},
                                          std::pair<const FontService*, double>{&FontService::estimates(), 2.5}}) {
        const ImportResult result = SketchReader::readData(sketchWithText(QStringLiteral("Helvetica")), contextWith(*fonts));
        ASSERT_TRUE(result);
        const Document document = result->document();
        const Layer* text = firstText(document.pages[0].layers());
        ASSERT_TRUE(text);
        EXPECT_DOUBLE_EQ(text->text->lineHeight, multiple);
    }
}

// Without glyphs to lay out, a text clip falls back to its box, text is not outlined, and a text
// frame is fitted by the estimate: the branches a process without fonts takes.
TEST(ImportContext, WithoutGlyphsTextFallsBackToBoxesAndEstimates)
{
    const QByteArray clipped = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
        <clipPath id="c"><text x="10" y="50" font-size="40">Clip</text></clipPath>
        <rect width="100" height="100" fill="red" clip-path="url(#c)"/></svg>)~";
    const ImportResult boxed = SVGReader::read(clipped, contextWith(FontService::estimates()));
    ASSERT_TRUE(boxed) << boxed.error().toStdString();
    EXPECT_FALSE(boxed->notes.filter(QStringLiteral("approximated by its box")).isEmpty()) << boxed->notes.join(u'|').toStdString();

    // SVG text is placed by the service's measures: "Hi" at 12 is 24 wide (anchored at its end)
    // and its top lies three quarters of a 24-point line spacing above the baseline.
    const MissingEverything doubled;
    const QByteArray anchored = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="40">
        <text x="30" y="20" font-size="12" text-anchor="end">Hi</text></svg>)~";
    const ImportResult placed = SVGReader::read(anchored, contextWith(doubled));
    ASSERT_TRUE(placed) << placed.error().toStdString();
    const Layer* svgText = firstText(placed->document().pages[0].layers());
    ASSERT_TRUE(svgText);
    EXPECT_EQ(svgText->text->text, QStringLiteral("Hi"));
    EXPECT_DOUBLE_EQ(svgText->frame.left(), 6);
    EXPECT_DOUBLE_EQ(svgText->frame.width(), 24);
    EXPECT_DOUBLE_EQ(svgText->frame.top(), 2);

    Layer text(LayerKind::text);
    text.id = QStringLiteral("T");
    text.frame = QRectF(0, 0, 10, 10);
    text.text.edit().text = QStringLiteral("Hello\nHi");
    text.text.edit().size = 10;
    Page page(QStringLiteral("P"));
    page.setLayers(LayerList{text});
    EXPECT_FALSE(convertToOutlines(page, QStringLiteral("T"), FontService::estimates()));
    EXPECT_EQ(page.layer(QStringLiteral("T"))->kind, LayerKind::text);

    Layer fitted = text;
    fitFrameToArc(fitted, FontService::estimates());
    EXPECT_EQ(fitted.frame.size(), QSizeF(30, 24)); // 5 characters × 0.6 × 10; 2 lines × 1.2 × 10
    EXPECT_EQ(fitted.frame.center(), text.frame.center());
}

TEST(ImportContext, PicturesOpenAsOnePictureDocuments)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));

    const ImportResult picture = readPictureDocument(bytes, QStringLiteral("Photo"));
    ASSERT_TRUE(picture) << picture.error().toStdString();
    EXPECT_EQ(picture->format, DocumentFormat::picture);
    EXPECT_TRUE(picture->origin.isEmpty());
    const Document document = picture->document();
    ASSERT_EQ(document.pages.size(), 1u);
    ASSERT_EQ(document.pages[0].layers().size(), 1);
    const Layer& layer = document.pages[0].layers()[0];
    EXPECT_EQ(layer.name, QStringLiteral("Photo"));
    EXPECT_EQ(layer.frame, QRectF(0, 0, 40, 30));
    EXPECT_EQ(picture->images().value(layer.imageKey), bytes);

    const ImportResult refused = readPictureDocument("not a picture", QStringLiteral("Notes"));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), QStringLiteral("That file isn't a readable image."));
}
