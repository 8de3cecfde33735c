/*
 * Checks Sketch import from outside: a package goes into SketchReader, and the resulting pages,
 * layers, images, notes and errors are compared with what the source says. Some tests zip unpacked
 * corpus folders in memory and skip when the corpus is absent; the others build small packages
 * from inline JSON, so they run anywhere. compareTree walks source JSON and imported layers side
 * by side, while openFeature gathers one import's outputs for tests that look up single layers. A
 * result has to be checked for success before its document is used.
 */
#include "core/ImageKey.h"
#include "core/sketch/SketchReader.h"
#include "tests/core/formats/HostileFiles.h"
#include "tests/core/formats/ImportTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ql;
using ql::testing::corporaDir;
using ql::testing::layerAt;
using ql::testing::zipFolder;

namespace {

// An unreadable or malformed file gives an empty object instead of stopping here, so the problem
// shows up in the caller's comparisons, for instance as a page count of 0.
QJsonObject readJsonFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Restates the class-to-kind mapping independently of the reader, so that compareTree doesn't test
// the reader against itself. Artboards and symbols are expected as groups; the separate isArtboard
// flag is checked in another test.
LayerKind expectedKind(const QString& cls)
{
    if (cls == QLatin1String("shapeGroup"))
        return LayerKind::shapeGroup;
    if (cls == QLatin1String("text"))
        return LayerKind::text;
    if (cls == QLatin1String("bitmap"))
        return LayerKind::image;
    if (cls == QLatin1String("group") || cls == QLatin1String("artboard") || cls == QLatin1String("symbolMaster")
        || cls == QLatin1String("symbolInstance"))
        return LayerKind::group;
    // Everything not named above is expected as a path, such as "rectangle" or "shapePath". A new
    // container class in the corpus would also land here and fail the kind check until it is added
    // above.
    return LayerKind::path;
}

// Compares an imported layer list with the Sketch JSON it came from: kinds, names and frames,
// in order, slices left out; symbol instances are compared as groups without looking inside.
void compareTree(const QJsonArray& json, const LayerList& layers, const QString& where)
{
    // Index of the next imported layer, kept apart from the JSON position because slices use up a
    // JSON entry but no layer. For [slice, rectangle] the rectangle is compared with layers[0] and
    // i ends at 1.
    int i = 0;
    for (const QJsonValue& v : json) {
        const QJsonObject o = v.toObject();
        const QString cls = o[QLatin1String("_class")].toString();
        if (cls == QLatin1String("slice"))
            continue;
        // Guards the indexing below. A fatal assertion returns from this call alone, so after a
        // failure in a nested list the callers go on comparing the remaining siblings.
        ASSERT_LT(i, layers.size()) << where.toStdString();
        const Layer& l = layers[i++];
        const QString name = o[QLatin1String("name")].toString();
        // Traces stack up through the recursion, so a failure deep in the tree is reported with
        // the path of names leading to it.
        SCOPED_TRACE((where + QLatin1Char('/') + name).toStdString());
        EXPECT_EQ(l.name, name);
        EXPECT_EQ(l.kind, expectedKind(cls)) << cls.toStdString();
        const QJsonObject f = o[QLatin1String("frame")].toObject();
        // The vertical extent must match exactly for every class, text included; the leeway below
        // is horizontal.
        EXPECT_DOUBLE_EQ(l.frame.y(), f[QLatin1String("y")].toDouble());
        EXPECT_DOUBLE_EQ(l.frame.height(), f[QLatin1String("height")].toDouble());
        if (cls == QLatin1String("text")) {
            // Unwrapped text widens to fit the font that draws it here, around the source's box.
            EXPECT_LE(l.frame.x(), f[QLatin1String("x")].toDouble() + 1e-9);
            // The imported box must contain the source's box, give or take rounding. With x 10 and
            // width 50, a frame from 8 to 63 passes, while one from 10 to 55 fails because it
            // stops short of 60.
            EXPECT_GE(l.frame.right(), f[QLatin1String("x")].toDouble() + f[QLatin1String("width")].toDouble() - 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(l.frame.x(), f[QLatin1String("x")].toDouble());
            EXPECT_DOUBLE_EQ(l.frame.width(), f[QLatin1String("width")].toDouble());
        }
        // A layer without an isVisible key counts as visible.
        EXPECT_EQ(l.visible, o[QLatin1String("isVisible")].toBool(true));
        // An instance's children are built from its symbol, not from a layer list of its own, so
        // there is nothing in this JSON object to compare them with.
        if (cls != QLatin1String("symbolInstance") && o.contains(QLatin1String("layers")))
            compareTree(o[QLatin1String("layers")].toArray(), l.children, where + QLatin1Char('/') + name);
    }
    // The check inside the loop catches missing layers; this one catches surplus layers at the end
    // of the list.
    EXPECT_EQ(i, layers.size()) << where.toStdString();
}

// One import with its outputs copied out. Tests keep it in a local variable while they use the
// Layer pointers looked up in its document.
struct Opened {
    ImportResult result;
    Document document;
    QStringList notes;
    DocumentSource::Images images;
};

// Zips the corpus folder for one version and feature in memory and imports it. If the import
// fails, document, notes and images stay empty and result holds the error.
Opened openFeature(const QString& version, const QString& feature)
{
    // The optional is dereferenced directly, so callers first check that the corpus exists and
    // skip otherwise.
    const QString dir = *corporaDir(QStringLiteral("sketch/files/%1/%2").arg(version, feature));
    Opened o{SketchReader::readData(zipFolder(dir)), {}, {}, {}};
    if (o.result) {
        o.document = o.result->document();
        o.notes = o.result->notes;
        o.images = o.result->images();
    }
    return o;
}

} // namespace

// Walks the corpus as version/feature folders and compares each document with its own JSON, so a
// new folder is covered without any change here.
TEST(SketchReader, EveryReferenceDocumentOpensWithItsPagesAndLayerTree)
{
    const std::optional<QString> root = corporaDir(QStringLiteral("sketch/files"));
    if (!root)
        GTEST_SKIP() << "Sketch corpus not present";
    int documents = 0;
    for (const QString& version : QDir(*root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& feature : QDir(*root + QLatin1Char('/') + version).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString dir = *root + QLatin1Char('/') + version + QLatin1Char('/') + feature;
            SCOPED_TRACE((version + QLatin1Char('/') + feature).toStdString());
            const ImportResult result = SketchReader::readData(zipFolder(dir));
            ASSERT_TRUE(result.ok()) << result.error().toStdString();
            const Document document = result->document();
            const QJsonArray pageRefs = readJsonFile(dir + QStringLiteral("/document.json"))[QLatin1String("pages")].toArray();
            // Has to be fatal: the loop below indexes the imported pages by their position in the
            // source.
            ASSERT_EQ(int(document.pages.size()), int(pageRefs.size()));
            for (int p = 0; p < pageRefs.size(); ++p) {
                // A _ref is a path inside the package without its extension, so "pages/P" is read
                // from pages/P.json under the document's folder.
                const QJsonObject page = readJsonFile(dir + QLatin1Char('/') + pageRefs[p].toObject()[QLatin1String("_ref")].toString() + QStringLiteral(".json"));
                EXPECT_EQ(document.pages[size_t(p)].name, page[QLatin1String("name")].toString());
                compareTree(page[QLatin1String("layers")].toArray(), document.pages[size_t(p)].layers(), page[QLatin1String("name")].toString());
            }
            ++documents;
        }
    }
    // Without a lower bound, an empty or mostly missing corpus would pass, since the loops would
    // simply have little or nothing to compare.
    EXPECT_GE(documents, 70);
}

TEST(SketchReader, ShapeStylesAndGeometryMatchTheSource)
{
    if (!corporaDir(QStringLiteral("sketch/files")))
        GTEST_SKIP() << "Sketch corpus not present";
    // The same expectations run against two format versions, so a difference in how either one
    // stores styles shows up as a failure with the version in its trace.
    for (const char* version : {"118", "123"}) {
        SCOPED_TRACE(version);
        const Opened o = openFeature(QString::fromLatin1(version), QStringLiteral("shapes"));
        ASSERT_TRUE(o.result.ok());
        const Page& page = o.document.pages[0];
        const Layer* shape = layerAt(page, QStringLiteral("shape"));
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->kind, LayerKind::shapeGroup);
        EXPECT_DOUBLE_EQ(shape->opacity, 0.5);
        // The size checks on fills, borders and shadows are fatal because the lines after them
        // index element 0.
        ASSERT_EQ(shape->fills.size(), 1u);
        EXPECT_EQ(*shape->fills[0].paint.color(), (Color{1, 0, 0, 1}));
        ASSERT_EQ(shape->borders.size(), 1u);
        EXPECT_EQ(shape->borders[0].color, (Color{0, 1, 0, 1}));
        EXPECT_DOUBLE_EQ(shape->borders[0].thickness, 1);
        EXPECT_EQ(shape->borders[0].position, BorderPosition::center);
        ASSERT_EQ(shape->shadows.size(), 1u);
        EXPECT_DOUBLE_EQ(shape->shadows[0].blur, 20);
        EXPECT_DOUBLE_EQ(shape->shadows[0].y, 2);
        EXPECT_EQ(shape->shadows[0].color, (Color{0, 0, 1, 1}));
        const Layer* rect = layerAt(page, QStringLiteral("shape/Rectangle"));
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect->pointCount(), 4);
        EXPECT_EQ(rect->path.bounds(), QRectF(0, 0, 200, 200));
        EXPECT_TRUE(rect->closed);
    }
}

TEST(SketchReader, ShapePathCurvesComeFromTheCurvePoints)
{
    if (!corporaDir(QStringLiteral("sketch/files")))
        GTEST_SKIP() << "Sketch corpus not present";
    const Opened o = openFeature(QStringLiteral("123"), QStringLiteral("shape-paths"));
    ASSERT_TRUE(o.result.ok());
    const Layer* path = layerAt(o.document.pages[0], QStringLiteral("Path"));
    ASSERT_TRUE(path);
    EXPECT_FALSE(path->closed);
    EXPECT_EQ(*path->fills[0].paint.color(), (Color{0, 1, 0, 1}));
    // Points {0,0.5} {0.5,0.5} {1,0.5} of a 200×250 frame, joined by two cubics whose handles
    // are the points' curveFrom and curveTo.
    const auto& els = path->path.elements();
    ASSERT_EQ(els.size(), 3u);
    // Source points are fractions of the frame, and the path holds them scaled: {0, 0.5} of
    // 200×250 becomes (0, 125).
    EXPECT_EQ(els[0].p[0], QPointF(0, 125));
    ASSERT_EQ(els[1].type, PathElement::Type::cubic);
    // Handles scale like points but may lie outside the frame: a fraction of -1/6 in y gives
    // -250/6, about -41.67, and must not be clamped to 0. These values have no exact binary form,
    // hence the tolerance.
    EXPECT_NEAR(els[1].p[0].x(), 200.0 / 6, 1e-9);
    EXPECT_NEAR(els[1].p[0].y(), -250.0 / 6, 1e-9);
    EXPECT_NEAR(els[1].p[1].x(), 200.0 / 3, 1e-9);
    EXPECT_EQ(els[1].p[2], QPointF(100, 125));
    EXPECT_EQ(els[2].p[2], QPointF(200, 125));
    // One mode per point, in point order: both ends are free and the middle point, shared by the
    // two cubics, is mirrored.
    EXPECT_EQ(path->curveModes, (std::vector<CurveMode>{CurveMode::free, CurveMode::mirrored, CurveMode::free}));
}

// Five independent blocks, each importing its own corpus document, so a name looked up in one
// block can't be found in another's document.
TEST(SketchReader, TextArtboardsExportOptionsAndSymbols)
{
    if (!corporaDir(QStringLiteral("sketch/files")))
        GTEST_SKIP() << "Sketch corpus not present";
    {
        const Opened o = openFeature(QStringLiteral("123"), QStringLiteral("text"));
        const Layer* headline = layerAt(o.document.pages[0], QStringLiteral("Headline"));
        ASSERT_TRUE(headline);
        EXPECT_EQ(headline->text->text, QStringLiteral("Headline"));
        EXPECT_EQ(headline->text->font, QStringLiteral("Arial-BoldMT"));
        EXPECT_EQ(headline->text->weight, 700);
        EXPECT_DOUBLE_EQ(headline->text->size, 28);
        EXPECT_EQ(headline->text->color, Color::white());
        EXPECT_EQ(headline->text->alignment, TextAlignment::justified);
        const Layer* lorem = layerAt(o.document.pages[0], QStringLiteral("Lorem ipsum dolor si"));
        ASSERT_TRUE(lorem);
        EXPECT_EQ(lorem->text->font, QStringLiteral("TimesNewRomanPSMT"));
        EXPECT_DOUBLE_EQ(lorem->text->size, 16);
        // One line in Sketch: as wide as this machine's stand-in for Times needs, from the same left edge.
        EXPECT_EQ(lorem->frame.topLeft(), QPointF(0, 47));
        EXPECT_EQ(lorem->frame.height(), 17);
        // Only a lower limit can be checked, because the width depends on the font this machine
        // uses.
        EXPECT_GE(lorem->frame.width(), 1504);
    }
    {
        const Opened o = openFeature(QStringLiteral("123"), QStringLiteral("groups"));
        const Layer* artboard = layerAt(o.document.pages[0], QStringLiteral("MyArtboard"));
        ASSERT_TRUE(artboard);
        // Kind alone can't tell an artboard from an ordinary group, as both import as groups; this
        // flag does, and MyGroup below must have it off.
        EXPECT_TRUE(artboard->isArtboard);
        const Layer* text = layerAt(o.document.pages[0], QStringLiteral("MyArtboard/MyGroup/Hello World"));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text->color, (Color{1, 0, 0, 1}));
        const Layer* group = layerAt(o.document.pages[0], QStringLiteral("MyArtboard/MyGroup"));
        EXPECT_FALSE(group->isArtboard);
    }
    {
        const Opened o = openFeature(QStringLiteral("123"), QStringLiteral("export-formats"));
        const Layer* artboard = layerAt(o.document.pages[0], QStringLiteral("MyArtboard"));
        ASSERT_TRUE(artboard);
        // png/jpg/svg kept (tiff, eps, pdf and webp noted); absolute sizes become scales.
        std::vector<std::tuple<QString, double, QString>> got;
        for (const ExportOption& e : artboard->exportOptions)
            got.emplace_back(e.format, e.scale, e.suffix);
        // Compared as a whole list, so order and repeats count too. A prefix ends up in the same
        // field as a suffix: the last two rows differ there and nowhere else.
        const std::vector<std::tuple<QString, double, QString>> want{
            {"jpg", 2, ""}, {"png", 2, ""}, {"svg", 2, ""}, {"jpg", 0.5, ""}, {"jpg", 100, ""},
            {"jpg", 1.5, ""}, {"jpg", 2, "myPrefix"}, {"jpg", 2, "mySuffix"}};
        EXPECT_EQ(got, want);
        EXPECT_FALSE(o.notes.isEmpty());
    }
    {
        const Opened o = openFeature(QStringLiteral("123"), QStringLiteral("symbol-overrides"));
        const Layer* label = layerAt(o.document.pages[0], QStringLiteral("MySymbol/Label"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text->text, QStringLiteral("Label"));
        // Held in a local because `instance` below is a reference into this list. The symbol's
        // master and its instance are the page's two top-level layers, in that order.
        const LayerList top = o.document.pages[0].layers();
        ASSERT_EQ(top.size(), 2);
        const Layer& instance = top[1];
        EXPECT_EQ(instance.kind, LayerKind::group);
        EXPECT_FALSE(instance.isArtboard);
        ASSERT_EQ(instance.children.size(), 1);
        EXPECT_EQ(instance.children[0].text->text, QStringLiteral("Custom label"));
        // The instance's content is a copy of the master's, so the copied label needs an id of its
        // own; the master's text, checked above, must also be untouched by the override.
        EXPECT_NE(instance.children[0].id, label->id);
    }
    {
        const Opened o = openFeature(QStringLiteral("121"), QStringLiteral("library-symbols"));
        const Layer* instance = layerAt(o.document.pages[0], QStringLiteral("my symbol"));
        ASSERT_TRUE(instance);
        // An instance of a library symbol must arrive with the symbol's content inside it, not as
        // an empty group.
        ASSERT_EQ(instance->children.size(), 1);
        EXPECT_EQ(instance->children[0].name, QStringLiteral("my rect shape"));
    }
}

TEST(SketchReader, PicturesAreKeptExactlyUnderTheirContentKey)
{
    if (!corporaDir(QStringLiteral("sketch/files")))
        GTEST_SKIP() << "Sketch corpus not present";
    const QString dir = *corporaDir(QStringLiteral("sketch/files/123/images"));
    // The corpus leaves the picture out: the layer stays and a note says so.
    {
        const Opened o = openFeature(QStringLiteral("123"), QStringLiteral("images"));
        const Layer* image = layerAt(o.document.pages[0], QStringLiteral("MyImage"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->kind, LayerKind::image);
        EXPECT_TRUE(image->imageKey.isEmpty());
        EXPECT_EQ(o.notes.size(), 1);
    }
    // Any valid picture will do: the layer finds it by entry name, and the expected key is
    // computed from these bytes.
    QImage picture(20, 10, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Rebuilds the corpus package entry by entry so that the picture can be added to it.
    std::vector<std::pair<QString, QByteArray>> entries;
    for (const QString& name : {QStringLiteral("document.json"), QStringLiteral("meta.json")}) {
        QFile f(dir + QLatin1Char('/') + name);
        f.open(QIODevice::ReadOnly);
        entries.emplace_back(name, f.readAll());
    }
    for (const QFileInfo& page : QDir(dir + QStringLiteral("/pages")).entryInfoList(QDir::Files)) {
        QFile f(page.filePath());
        f.open(QIODevice::ReadOnly);
        entries.emplace_back(QStringLiteral("pages/") + page.fileName(), f.readAll());
    }
    // This name must stay as it is for the page's image layer to find the picture. It isn't
    // derived from the PNG made above, which shows that the imported key comes from the content
    // and not from the entry name.
    entries.emplace_back(QStringLiteral("images/5c1e3ffc83aef6bf0d01b46d63a52a57dd86ca9b.png"), png);
    // Deletes its folder when destroyed, so it has to stay in scope until the file has been read.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("pictures.sketch"));
    ASSERT_TRUE(Zip::write(path, entries));
    // Goes through a file on disk, unlike the tests that hand bytes to readData.
    const ImportResult result = SketchReader::read(path);
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    const Document document = result->document();
    const Layer* image = layerAt(document.pages[0], QStringLiteral("MyImage"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageKey, imageContentKey(png));
    // Equal bytes mean the picture was carried over as stored, not decoded and encoded again.
    EXPECT_EQ(result->images().value(image->imageKey), png);
    EXPECT_TRUE(result->notes.isEmpty());
}

namespace {

// Wraps one page in a minimal package of two entries. The _ref "pages/P" and the entry
// "pages/P.json" must be changed together, or the page won't be found.
QByteArray sketchWithPage(const QByteArray& pageJson)
{
    const QByteArray document = R"({"_class":"document","pages":[{"_class":"MSJSONFileReference","_ref":"pages/P"}]})";
    return *Zip::writeToBytes({{QStringLiteral("document.json"), document}, {QStringLiteral("pages/P.json"), pageJson}});
}

// Builds a page with `depth` groups, each inside the one before. Every opening leaves an object
// and an array open, and each "]}" closes one such pair; the last pair belongs to the page, so
// depth 0 gives a page with no layers.
QByteArray nested(int depth)
{
    QByteArray json = R"({"_class":"page","name":"Deep","layers":[)";
    for (int i = 0; i < depth; ++i)
        json += R"({"_class":"group","name":"g","frame":{"x":1,"y":1,"width":10,"height":10},"layers":[)";
    for (int i = 0; i < depth; ++i)
        json += "]}";
    return json + "]}";
}

} // namespace

TEST(SketchReader, HostileFilesEndInAClearErrorOrAPartialImport)
{
    // A valid package, needed for the truncation case: a zip keeps its directory at the end, so
    // the first half has lost it.
    const QByteArray sound = sketchWithPage(R"({"_class":"page","name":"P","layers":[]})");
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* error; // empty: opens, with at least one note when `notes` is set
        bool notes;
    };
    const Case cases[] = {
        {"empty", QByteArray(), "This isn't a Sketch file", false},
        {"plain text", "hello world", "This isn't a Sketch file", false},
        {"old format", "SQLite format 3\0rest", "This Sketch file is from a version before Sketch 43 and can't be read", false},
        {"truncated zip", sound.left(sound.size() / 2), "This Sketch file is damaged: ", false},
        {"zip without document", *Zip::writeToBytes({{QStringLiteral("a.txt"), "x"}}), "This isn't a Sketch file", false},
        {"document not json", *Zip::writeToBytes({{QStringLiteral("document.json"), "{nope"}}), "This Sketch file is damaged: document.json could not be read", false},
        {"page missing", *Zip::writeToBytes({{QStringLiteral("document.json"), R"({"pages":[{"_ref":"pages/X"}]})"}}), "This Sketch file is damaged: none of its pages could be read", false},
        {"bad numbers", sketchWithPage(R"({"_class":"page","name":"P","layers":[{"_class":"shapePath","name":"n","frame":{"x":1e308,"y":-1e308,"width":-5,"height":1e300},"rotation":1e308,"points":[{"point":"{nan, inf}","curveFrom":"{x}","curveTo":"{1e400, 2}"}]}]})"), "", true},
        {"deep nesting", sketchWithPage(nested(400)), "", true},
        {"self-referencing symbol", sketchWithPage(R"({"_class":"page","name":"P","layers":[{"_class":"symbolMaster","symbolID":"S","name":"m","layers":[{"_class":"symbolInstance","symbolID":"S","name":"i"}]}]})"), "", true},
        {"unknown layer kind", sketchWithPage(R"({"_class":"page","name":"P","layers":[{"_class":"weird"},7,null,[]]})"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportResult result = SketchReader::readData(c.bytes);
        // An empty expected error selects the branch for files that must still open.
        if (*c.error) {
            EXPECT_FALSE(result.ok());
            // A prefix match, because some messages go on with details, as the truncated zip's
            // does after "damaged: ".
            EXPECT_TRUE(result.error().startsWith(QString::fromUtf8(c.error))) << result.error().toStdString();
        } else {
            ASSERT_TRUE(result.ok()) << result.error().toStdString();
            // Compares in both directions: a note that is missing fails, and so does one that
            // wasn't expected.
            EXPECT_EQ(c.notes, !result->notes.isEmpty()) << result->notes.join(QLatin1Char('|')).toStdString();
            result->document().pages[0].forEachLayer([](const Layer& l, int) {
                // Extreme source numbers must not reach the layers as they are: the "bad numbers"
                // case has a width of -5 and a coordinate of 1e400, which is beyond the range of a
                // double.
                EXPECT_TRUE(std::isfinite(l.frame.x()) && std::isfinite(l.frame.width()) && l.frame.width() >= 0);
                EXPECT_TRUE(l.path.isFinite());
            });
        }
    }
}

// Parsed JSON takes many times the memory of its text: a page of numbers that parses into more
// than the budget (small here, to keep the test light) fails before it is parsed, while pages
// that fit one at a time open however many there are, each let go of once converted.
TEST(SketchReader, PagesAreParsedOneAtATimeWithinTheMemoryBudget)
{
    ImportContext context;
    // 16 << 20 is 16,777,216 bytes, the "16 MB" the message below must name; change the two
    // together.
    context.limits.sketch.maxMemory = 16 << 20;
    const ImportResult numbers = SketchReader::readData(hostile::sketchFile({hostile::sketchPageWithNumbers(1'000'000)}), context);
    EXPECT_EQ(numbers.error(), QStringLiteral("This Sketch file is too large to open: it needs more than 16 MB of memory"));

    // Six pages of 100,000 numbers each, a tenth of the page rejected above, under the same
    // budget.
    const std::vector<QByteArray> pages(6, hostile::sketchPageWithNumbers(100'000));
    const ImportResult many = SketchReader::readData(hostile::sketchFile(pages), context);
    ASSERT_TRUE(many.ok()) << many.error().toStdString();
    const Document document = many->document();
    ASSERT_EQ(document.pages.size(), 6u);
    for (const Page& page : document.pages)
        EXPECT_TRUE(layerAt(page, QStringLiteral("R")));
}

// Outer instances' overrides win over inner ones, the first of a name wins within one
// instance, and a large override list is looked up, not scanned, for every text.
TEST(SketchReader, OverridesApplyFromTheOutermostInstanceInwards)
{
    // An override names its target by object ids joined with slashes: "J/T_stringValue" goes
    // through instance J to text T. The lookups below use layer names instead, so ids and names
    // are kept equal here for J, T and U.
    const QByteArray page = R"({"_class":"page","name":"P","layers":[
        {"_class":"symbolMaster","symbolID":"S2","name":"Inner","layers":[
            {"_class":"text","do_objectID":"T","name":"T","attributedString":{"string":"inner master"}}]},
        {"_class":"symbolMaster","symbolID":"S1","name":"Outer","layers":[
            {"_class":"symbolInstance","do_objectID":"J","symbolID":"S2","name":"J",
             "overrideValues":[{"overrideName":"T_stringValue","value":"from Outer"}]},
            {"_class":"text","do_objectID":"U","name":"U","attributedString":{"string":"outer master"}}]},
        {"_class":"symbolInstance","symbolID":"S1","name":"I1",
         "overrideValues":[{"overrideName":"J/T_stringValue","value":"from the page"}]},
        {"_class":"symbolInstance","symbolID":"S1","name":"I2"},
        {"_class":"symbolInstance","symbolID":"S1","name":"I3",
         "overrideValues":[{"overrideName":"U_stringValue","value":"first"},{"overrideName":"U_stringValue","value":"second"}]}]})";
    const ImportResult nested = SketchReader::readData(hostile::sketchFile({page}));
    ASSERT_TRUE(nested.ok()) << nested.error().toStdString();
    const Document document = nested->document();
    const Page& p = document.pages[0];
    // I1 overrides J/T from the page and so beats the value set inside Outer; I2 sets nothing and
    // gets "from Outer". I3 sets U twice and keeps "first", while its J/T is unaffected. The last
    // two rows check that the masters' own layers don't pick up values from the page's instances.
    const struct {
        const char* path;
        const char* text;
    } want[] = {{"I1/J/T", "from the page"}, {"I1/U", "outer master"}, {"I2/J/T", "from Outer"}, {"I3/U", "first"},
                {"I3/J/T", "from Outer"}, {"Outer/J/T", "from Outer"}, {"Inner/T", "inner master"}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.path);
        const Layer* text = layerAt(p, QString::fromUtf8(w.path));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text->text, QString::fromUtf8(w.text));
    }

    // Scanning 20,000 overrides for each of 2,000 texts could take 40 million comparisons. The
    // first text keeps the master's string and the last is overridden, so both a miss and a hit
    // are checked.
    const ImportResult many = SketchReader::readData(hostile::sketchFileWithOverrides(2000, 20000));
    ASSERT_TRUE(many.ok()) << many.error().toStdString();
    const Document manyDocument = many->document();
    const Layer* instance = layerAt(manyDocument.pages[0], QStringLiteral("I"));
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->children.size(), 2000);
    EXPECT_EQ(instance->children[0].text->text, QStringLiteral("master"));
    EXPECT_EQ(instance->children[1999].text->text, QStringLiteral("last"));
}

TEST(SketchReader, MissingFontsAreRecordedWithTheirSubstitute)
{
    // The test needs a font that no machine has installed, so the made-up family name matters more
    // than the text.
    const QByteArray file = sketchWithPage(R"({"_class":"page","name":"P","layers":[{"_class":"text","name":"t",
        "frame":{"x":0,"y":0,"width":10,"height":10},
        "attributedString":{"string":"Hi","attributes":[{"location":0,"length":2,"attributes":{
        "MSAttributedStringFontAttribute":{"attributes":{"name":"NoSuchFontFamilyXyz-Bold","size":12}}}}]}}]})");
    const ImportResult result = SketchReader::readData(file);
    ASSERT_TRUE(result.ok());
    const auto& pairs = result->missingFonts;
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].font, QStringLiteral("NoSuchFontFamilyXyz-Bold"));
    // Which font stands in depends on the machine, so the test asks for some name, not a
    // particular one.
    EXPECT_FALSE(pairs[0].substitute.isEmpty());
}

TEST(SketchReader, BlendModesMapToOursOrTheNearestWithANote)
{
    const struct {
        // Inserted into the JSON unquoted, so "3" written with its own quotes arrives as a string
        // and not as a number.
        const char* value;
        BlendMode expected;
        bool noted;
    } cases[] = {
        {"0", BlendMode::normal, false},       {"2", BlendMode::multiply, false}, {"6", BlendMode::colorDodge, false},
        {"15", BlendMode::luminosity, false},  {"16", BlendMode::multiply, true}, {"17", BlendMode::screen, true},
        {"99", BlendMode::normal, false},      {"-3", BlendMode::normal, false},  {"\"3\"", BlendMode::normal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QByteArray page = QByteArray(R"({"_class":"page","name":"P","layers":[{"_class":"rectangle","name":"R",)")
                                + R"("frame":{"x":0,"y":0,"width":10,"height":10},"style":{"contextSettings":{"opacity":1,"blendMode":)"
                                + c.value + "}}}]}";
        const ImportResult result = SketchReader::readData(sketchWithPage(page));
        ASSERT_TRUE(result.ok()) << result.error().toStdString();
        const Document document = result->document();
        const Layer* layer = layerAt(document.pages[0], QStringLiteral("R"));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->blendMode, c.expected);
        // Checked for every case, so an exact match that leaves a note fails just as an
        // approximation without one does.
        EXPECT_EQ(c.noted, !result->notes.isEmpty()) << result->notes.join(QLatin1Char('|')).toStdString();
    }
}
