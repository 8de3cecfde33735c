#include "FakeShell.h"
#include "StoreFixture.h"

#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace ql;
using namespace ql::test;
using Format = DocumentStore::ExportFormat;

namespace {

Layer named(Layer l, const QString& name)
{
    l.name = name;
    return l;
}

// A red oval: the corners of its box stay transparent.
Layer oval(const QString& id, const QString& name, QRectF frame)
{
    Layer l = rectLayer(id, frame.x(), frame.y(), frame.width(), frame.height());
    l.name = name;
    l.path = PathData::ellipse(QRectF(QPointF(0, 0), frame.size()));
    return l;
}

Layer artboard(const QString& id, const QString& name, QRectF frame)
{
    Layer a = groupLayer(id, {});
    a.name = name;
    a.isArtboard = true;
    a.frame = frame;
    a.artboardBackground = Color::white();
    return a;
}

QByteArray bluePng()
{
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    return Renderer::png(img).value();
}

QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files);
    names.sort();
    return names;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shell.attach(store);
    }

    void show(const std::vector<Layer>& layers, const DocumentSource::Images& images = {})
    {
        Page page(QStringLiteral("Poster"));
        page.setLayers(LayerList(layers));
        store.adopt(Document({page}), images);
    }

    void select(const QStringList& ids) { store.setSelection(QSet<QString>(ids.begin(), ids.end())); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    FakeShell shell;
    DocumentStore store;
};

} // namespace

TEST(ExportSlug, Table)
{
    const struct {
        const char* name;
        const char* slug;
    } cases[] = {
        {"My Page #2!", "my-page-2"},
        {"layer_1", "layer-1"},
        {"Ünïcode Ärt", "ünïcode-ärt"},
        {"U\u0308ber A\u0301rt", "u\u0308ber-a\u0301rt"}, // decomposed accents stay with their letter
        {"---", "page"},
        {"", "page"},
        {"🎨 Art 🎨", "art"},
        {"../../etc/passwd", "etc-passwd"},
        {"C:\\Temp\\x.svg", "c-temp-x-svg"},
        {"%1 %s %n", "1-s-n"},
        {"日本語 2", "日本語-2"},
        {"  Tab\tand\nnewline  ", "tab-and-newline"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentStore::slugify(QString::fromUtf8(c.name)), QString::fromUtf8(c.slug)) << c.name;
}

TEST(ExportFormats, RawValuesAndWords)
{
    QStringList raws, words;
    for (Format f : DocumentStore::kExportFormats) {
        raws << DocumentStore::rawValue(f);
        words << DocumentStore::formatWord(f);
        EXPECT_EQ(DocumentStore::exportFormatFromRaw(DocumentStore::rawValue(f)), f);
    }
    EXPECT_EQ(raws, QStringList({"svg", "png", "jpg"}));
    EXPECT_EQ(words, QStringList({"SVG", "PNG", "JPG"}));
    EXPECT_EQ(DocumentStore::exportFormatFromRaw("jpeg"), std::nullopt);
}

TEST_F(ExportTest, OneItemOffersItsNameWithScaleAndExtension)
{
    show({named(rectLayer("a"), "Logo")});
    select({"a"});
    const struct {
        Format format;
        double scale;
        const char* name;
        const char* message;
    } cases[] = {
        {Format::png, 2, "logo@2x.png", "Export selection as PNG"},
        {Format::png, 1, "logo.png", "Export selection as PNG"},
        {Format::svg, 2, "logo@2x.svg", "Export selection as SVG"},
        {Format::jpg, 3, "logo@3x.jpg", "Export selection as JPG"},
    };
    const QString before = store.status();
    for (const auto& c : cases) {
        store.exportSelected(c.format, c.scale); // the panel is cancelled
        EXPECT_EQ(shell.lastExportName, QString(c.name));
        EXPECT_EQ(shell.lastExportMessage, QString(c.message));
        EXPECT_EQ(shell.lastExportExtension, DocumentStore::rawValue(c.format));
    }
    EXPECT_EQ(store.status(), before);
    EXPECT_EQ(shell.beeps, 0);

    // A name of any length becomes a file name of bounded length.
    store.edit({"a"}, "Rename", std::nullopt, [](Layer& l) { l.name = QString(300, 'w') + " tail"; });
    store.exportSelected(Format::png, 1);
    EXPECT_EQ(shell.lastExportName, QString(100, 'w') + ".png");
}

TEST_F(ExportTest, SeveralItemsGetDistinctFilesAndOnlyWrittenOnesCount)
{
    show({named(rectLayer("a", 0), "Icon"), named(rectLayer("b", 20), "Icon"), named(rectLayer("c", 40), "icon-2"),
          named(rectLayer("d", 60), "ICON")});
    select({"d", "c", "b", "a"});
    shell.folderChoice = dir.path();
    store.exportSelected(Format::jpg, 1);
    EXPECT_EQ(shell.folderMessages.value(0), "Export 4 selection as JPG");
    // Document order: a, b, c, d. The third wants "icon-2", which the second already took.
    EXPECT_EQ(filesIn(dir.path()), QStringList({"icon-2-2.jpg", "icon-2.jpg", "icon-3.jpg", "icon.jpg"}));
    EXPECT_EQ(store.status(), "Exported 4 JPGs");

    // At scale 2 the number goes before the scale suffix.
    QTemporaryDir other;
    shell.folderChoice = other.path();
    select({"a", "b"});
    store.exportSelected(Format::png, 2);
    EXPECT_EQ(filesIn(other.path()), QStringList({"icon-2@2x.png", "icon@2x.png"}));
    EXPECT_EQ(store.status(), "Exported 2 PNGs");
    EXPECT_EQ(shell.beeps, 0);
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(store.canUndo());
}

TEST_F(ExportTest, EachFormatIsWrittenAndReadable)
{
    show({oval("o", "Logo", {10, 20, 30, 40})});
    select({"o"});

    shell.exportChoice = path("logo.png");
    store.exportSelected(Format::png, 2);
    EXPECT_EQ(store.status(), "Exported 1 PNG");
    QImage png(path("logo.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(60, 80));
    EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0); // outside the oval
    EXPECT_EQ(png.pixelColor(30, 40).rgba(), QColor(Qt::red).rgba());

    shell.exportChoice = path("logo.jpg");
    store.exportSelected(Format::jpg, 1);
    EXPECT_EQ(store.status(), "Exported 1 JPG");
    QImage jpg(path("logo.jpg"));
    ASSERT_FALSE(jpg.isNull());
    EXPECT_EQ(jpg.size(), QSize(30, 40));
    const QColor corner = jpg.pixelColor(0, 0), middle = jpg.pixelColor(15, 20);
    EXPECT_GT(corner.lightness(), 245) << "a JPEG has a white background";
    EXPECT_GT(middle.red(), 230);
    EXPECT_LT(middle.green(), 30);

    // The SVG reader is not available here: the text is checked as XML instead.
    shell.exportChoice = path("logo.svg");
    store.exportSelected(Format::svg, 1);
    EXPECT_EQ(store.status(), "Exported 1 SVG");
    QFile file(path("logo.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString viewBox, fill, d, transform;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"svg")
            viewBox = xml.attributes().value("viewBox").toString();
        if (xml.name() == u"path") {
            fill = xml.attributes().value("fill").toString();
            d = xml.attributes().value("d").toString();
            transform = xml.attributes().value("transform").toString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(viewBox, "10 20 30 40");
    EXPECT_EQ(fill, "#FF0000");
    EXPECT_EQ(transform, "translate(10 20)");
    EXPECT_TRUE(d.startsWith("M30 20 C")) << d.toStdString(); // the oval as cubic curves
}

TEST_F(ExportTest, PngMatchesTheRenderer)
{
    const QByteArray picture = bluePng();
    const QString key = imageContentKey(picture);
    Layer image(LayerKind::image);
    image.id = "img";
    image.name = "Photo";
    image.imageKey = key;
    image.frame = QRectF(5, 5, 20, 10);
    Layer group = groupLayer("g", {image, rectLayer("r", 0, 12, 8, 8)});
    group.frame = QRectF(100, 50, 40, 40);
    show({group}, {{key, picture}});
    select({"g"});

    shell.exportChoice = path("g.png");
    store.exportSelected(Format::png, 3);
    ASSERT_EQ(store.status(), "Exported 1 PNG");
    const QImage written = QImage(path("g.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);

    const IsolatedLayer item = isolate(*store.page(), "g").value();
    const QImage expected = Renderer({{key, picture}}, std::nullopt, true)
                                .render(item.page, std::max(item.bounds.width(), item.bounds.height()) * 3, item.bounds)
                                .value()
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(written, expected);
    // The picture came along: blue where the image layer lies.
    EXPECT_EQ(written.pixelColor(3 * 5 + 2, 3 * 5 + 2).rgba(), QColor(Qt::blue).rgba());
}

TEST_F(ExportTest, ArtboardsAreExportedEachToItsFile)
{
    show({rectLayer("loose")});
    store.exportArtboards(Format::png, 1);
    EXPECT_EQ(store.status(), "This page has no artboards");
    EXPECT_EQ(shell.beeps, 1);
    EXPECT_TRUE(shell.folderMessages.isEmpty());

    show({artboard("h", "Home", {0, 0, 100, 80}), artboard("a", "About", {200, 0, 50, 50})});
    shell.folderChoice = dir.path();
    store.exportArtboards(Format::svg, 1);
    EXPECT_EQ(shell.folderMessages.value(0), "Export 2 artboards as SVG");
    EXPECT_EQ(filesIn(dir.path()), QStringList({"about.svg", "home.svg"}));
    EXPECT_EQ(store.status(), "Exported 2 SVGs");
}

TEST_F(ExportTest, RotatedParentsAreCounted)
{
    Layer group = groupLayer("g", {rectLayer("inner", 2, 2, 5, 5)});
    group.frame = QRectF(50, 50, 20, 20);
    group.rotation = 30;
    show({rectLayer("plain"), group});
    select({"plain", "inner"});
    shell.folderChoice = dir.path();
    store.exportSelected(Format::png, 1);
    EXPECT_EQ(store.status(), "Exported 2 PNGs · 1 had a rotated parent and may be offset");
}

TEST_F(ExportTest, FailuresAreReportedNeverCountedAsExports)
{
    show({named(rectLayer("a"), "Logo"), named(rectLayer("huge", 0, 0, 10000, 10000), "Huge")});

    // A file that can't be written.
    select({"a"});
    shell.exportChoice = path("missing-folder/logo.png");
    store.exportSelected(Format::png, 1);
    EXPECT_TRUE(store.status().startsWith("Export failed: Couldn't write logo.png (")) << store.status().toStdString();
    EXPECT_EQ(shell.beeps, 1);

    // A picture larger than the renderer's cap.
    shell.exportChoice = path("logo.png");
    store.exportSelected(Format::png, 1e6);
    EXPECT_TRUE(store.status().startsWith("Export failed: The picture would be")) << store.status().toStdString();
    EXPECT_EQ(shell.beeps, 2);
    EXPECT_FALSE(QFile::exists(path("logo.png")));

    // A scale that is no usable number: no panel, a clear text.
    for (double scale : {std::nan(""), -2.0, 0.0, double(INFINITY)}) {
        shell.lastExportName.clear();
        store.exportSelected(Format::png, scale);
        EXPECT_EQ(store.status(), "Export failed: the scale must be a number above 0");
        EXPECT_TRUE(shell.lastExportName.isEmpty());
    }
    EXPECT_EQ(shell.beeps, 6);

    // One of two fails: the other is written and the failure named.
    select({"a", "huge"});
    shell.folderChoice = dir.path();
    store.exportSelected(Format::png, 2);
    EXPECT_EQ(filesIn(dir.path()), QStringList({"logo@2x.png"}));
    EXPECT_TRUE(store.status().startsWith("Exported 1 PNG · 1 failed: The picture would be")) << store.status().toStdString();
    EXPECT_EQ(shell.beeps, 6);
}

TEST_F(ExportTest, CurrentPageAsSvg)
{
    show({rectLayer("a", 10, 20, 30, 40)});
    const QString before = store.status();
    store.exportCurrentPage();
    EXPECT_EQ(shell.lastExportName, "poster.svg");
    EXPECT_EQ(shell.lastExportMessage, "Export “Poster” as SVG");
    EXPECT_EQ(shell.lastExportExtension, QString());
    EXPECT_EQ(store.status(), before); // cancelled: nothing happens

    shell.exportChoice = path("Chosen Name.svg");
    store.exportCurrentPage();
    EXPECT_EQ(store.status(), "Exported Chosen Name.svg");
    QFile file(path("Chosen Name.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("viewBox=\"10 20 30 40\""));

    shell.exportChoice = path("nowhere/poster.svg");
    store.exportCurrentPage();
    EXPECT_TRUE(store.status().startsWith("Export failed: Couldn't write poster.svg")) << store.status().toStdString();
    EXPECT_EQ(shell.beeps, 1);
}

TEST_F(ExportTest, AllPagesAreWrittenInTheBackground)
{
    Page cover1("Cover"), cover2("Cover"), back("Back");
    cover1.setLayers(LayerList{rectLayer("x")});
    store.adopt(Document({cover1, cover2, back}), {});
    shell.folderChoice = dir.path();
    store.exportAllPages();
    EXPECT_EQ(shell.folderMessages.value(0), "Export all 3 pages as SVG");
    EXPECT_TRUE(store.isLoading());
    EXPECT_EQ(store.status(), QStringLiteral("Exporting 3 pages") + QChar(0x2026));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, 30000)) << "the export never ended";
    EXPECT_EQ(filesIn(dir.path()), QStringList({"000-cover.svg", "001-cover.svg", "002-back.svg"}));
    EXPECT_EQ(store.status(), "Exported 3 SVGs");

    store.adopt(Document({back}), {});
    QTemporaryDir one;
    shell.folderChoice = one.path();
    store.exportAllPages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, 30000)) << "the export never ended";
    EXPECT_EQ(store.status(), "Exported 1 SVG");

    shell.folderChoice = path("not-there");
    store.exportAllPages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, 30000)) << "the export never ended";
    EXPECT_TRUE(store.status().startsWith("Export failed: Couldn't write 000-back.svg")) << store.status().toStdString();
    EXPECT_EQ(shell.beeps, 1);
}

TEST_F(ExportTest, SavedFilesCarryTheRenderedPage)
{
    show({oval("o", "Dot", {0, 0, 40, 20})});
    shell.saveChoice = path("Dot.ql.png");
    std::optional<bool> saved;
    store.saveAs([&](bool ok) { saved = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, 30000)) << "the save never ended";
    ASSERT_TRUE(*saved);

    const QImage cover = QImage(path("Dot.ql.png")).convertToFormat(QImage::Format_RGB32);
    const QImage expected =
        Renderer({}, Color::white()).render(*store.page(), 1024).value().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(cover, expected);
}
