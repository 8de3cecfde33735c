/*
 * Checks FigReader in two ways: on real .fig samples from a corpus folder, and on small files
 * assembled in memory. The sample tests go through openSample and skip themselves when the folder
 * is absent, while the others need no corpus. The in-memory files are made in two steps that must
 * agree: a schema that numbers types and fields, and a message that uses those numbers; figFile
 * joins them and FigReader::readData reads the bytes. Bad input has to end in a readable error or
 * in a document with usable geometry.
 */
#include "core/ImageKey.h"
#include "core/fig/FigReader.h"
#include "tests/core/formats/HostileFiles.h"
#include "tests/core/formats/ImportTestSupport.h"

#include <QFile>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace ql;
using ql::testing::corporaDir;
using ql::testing::layerAt;

namespace {

// One opened sample, with its document, notes and pictures taken out of the result for easy
// access. Those three stay empty when reading failed, so a test has to check result before relying
// on them.
struct Opened {
    ImportResult result;
    Document document;
    QStringList notes;
    DocumentSource::Images images;
};

// Dereferences corporaDir without a check, so a test must have passed its skip test before calling
// this.
Opened openSample(const QString& name)
{
    Opened o{FigReader::read(*corporaDir(QStringLiteral("fig")) + QLatin1Char('/') + name), {}, {}, {}};
    if (o.result) {
        o.document = o.result->document();
        o.notes = o.result->notes;
        o.images = o.result->images();
    }
    return o;
}

} // namespace

TEST(FigReader, EverySampleOpensWithItsPagesAndLayers)
{
    if (!corporaDir(QStringLiteral("fig")))
        GTEST_SKIP() << "Figma corpus not present";
    // Values read from the decoded node changes of each file.
    struct Case {
        const char* file;
        int topLevel;
        const char* path;
        LayerKind kind;
        QRectF frame;
        double rotation;
        const char* fill; // first fill, artboard background or text colour; empty: none checked
    };
    // Frames are relative to the parent and describe the layer before its rotation. Group 1 shows
    // it: 41.42 is 100·√2 − 100, since a 200 wide square turned 45 degrees about its centre
    // reaches 141.42 above it, which puts its upper corner at y = 0 (41.42 + 100 − 141.42).
    const Case cases[] = {
        {"structure.fig", 2, "Groups", LayerKind::group, {0, 0, 500, 500}, 0, "#FFFFFF"},
        {"structure.fig", 2, "Groups/Group 2/Group 1", LayerKind::group, {86.42135620117188, 41.42135620117188, 200, 200}, 45, ""},
        {"structure.fig", 2, "Groups/Group 2/Group 1/Rectangle 4", LayerKind::path, {100, 100, 100, 100}, 0, "#D9D9D9"},
        {"structure.fig", 2, "Symbols and images/Component 1/ABC", LayerKind::text, {53, 15, 42, 21}, 0, "#000000"},
        {"structure.fig", 2, "Symbols and images/social-twitter 1", LayerKind::image, {59, 287, 381, 191}, 0, ""},
        {"structure.fig", 2, "Symbols and images/logo-icon 1/Vector", LayerKind::path, {0, 0, 30.937999725341797, 28}, 0, "#FDB300"},
        {"vector.fig", 1, "Vector artboard", LayerKind::group, {-195, -146, 157, 126}, 0, "#FFFFFF"},
        {"vector.fig", 1, "Vector artboard/Complex", LayerKind::group, {14, 10, 133, 107.99999237060547}, 0, ""},
        {"corners.fig", 10, "rect radius=0:12:0:0", LayerKind::path, {233, -64, 100, 100}, 0, "#D9D9D9"},
        {"corners.fig", 10, "frame radius=12, smoothing=none", LayerKind::group, {-67, 86, 100, 100}, 0, "#FFFFFF"},
        {"stacks_wrap.fig", 6, "Vertical middle center/Rectangle 6", LayerKind::path, {120, 149.5, 40, 40}, 0, "#FF0000"},
        {"noise_and_grain.fig", 1, "Noise and Grain/textWithNoiseEffect", LayerKind::text, {0, 32, 766.404296875, 246}, 0, ""},
        {"broken_images.fig", 1, "Frame 1/Rectangle 2", LayerKind::image, {47, 39, 234, 216}, 0, ""},
    };
    for (const Case& c : cases) {
        // All rows run through the same checks, so the trace is what tells which file and layer
        // failed.
        SCOPED_TRACE(std::string(c.file) + " " + c.path);
        const Opened o = openSample(QString::fromLatin1(c.file));
        ASSERT_TRUE(o.result.ok()) << o.result.error().toStdString();
        ASSERT_EQ(o.document.pages.size(), 1u); // the internal canvas is no page
        EXPECT_EQ(o.document.pages[0].name, QStringLiteral("Page 1"));
        EXPECT_EQ(o.document.pages[0].layers().size(), c.topLevel);
        const Layer* l = layerAt(o.document.pages[0], QString::fromUtf8(c.path));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->kind, c.kind);
        // Expected values such as 107.99999237060547 carry single precision rounding, hence a
        // tolerance instead of exact equality.
        EXPECT_NEAR(l->frame.x(), c.frame.x(), 1e-3);
        EXPECT_NEAR(l->frame.y(), c.frame.y(), 1e-3);
        EXPECT_NEAR(l->frame.width(), c.frame.width(), 1e-3);
        EXPECT_NEAR(l->frame.height(), c.frame.height(), 1e-3);
        EXPECT_NEAR(l->rotation, c.rotation, 1e-3);
        // An empty string starts with its terminator, so rows without a colour skip this block.
        if (*c.fill) {
            const QString want = QString::fromLatin1(c.fill);
            // Artboards have to be tested before the other cases: they are groups whose colour is
            // held in artboardBackground and not in fills. value_or gives a missing background a
            // colour to compare instead of reading an empty optional.
            if (l->isArtboard)
                EXPECT_EQ(l->artboardBackground.value_or(Color::clear()).hex(), want);
            else if (l->kind == LayerKind::text)
                EXPECT_EQ(l->text->color.hex(), want);
            else
                EXPECT_EQ(l->fills.at(0).paint.color()->hex(), want);
        }
    }
}

// "ABC" in these paths is the layer's name, which stays the same even where the text is overridden
// to "XYZ". Component 2 differs in its text and Component 3 in its fill; checking the other
// property of each as well shows that an override changes only its own target and does not leak
// into a sibling copy.
TEST(FigReader, InstancesCopyTheirComponentWithOverrides)
{
    if (!corporaDir(QStringLiteral("fig")))
        GTEST_SKIP() << "Figma corpus not present";
    const Opened o = openSample(QStringLiteral("structure.fig"));
    ASSERT_TRUE(o.result.ok());
    const Page& page = o.document.pages[0];
    EXPECT_EQ(layerAt(page, QStringLiteral("Symbols and images/Component 1/ABC"))->text->text, QStringLiteral("ABC"));
    EXPECT_EQ(layerAt(page, QStringLiteral("Symbols and images/Component 2/ABC"))->text->text, QStringLiteral("XYZ"));
    EXPECT_EQ(layerAt(page, QStringLiteral("Symbols and images/Component 3/ABC"))->text->text, QStringLiteral("ABC"));
    EXPECT_EQ(layerAt(page, QStringLiteral("Symbols and images/Component 3/Rectangle 1"))->fills.at(0).paint.color()->hex(), QStringLiteral("#FF0000"));
    EXPECT_EQ(layerAt(page, QStringLiteral("Symbols and images/Component 2/Rectangle 1"))->fills.at(0).paint.color()->hex(), QStringLiteral("#D9D9D9"));
    const Layer* text = layerAt(page, QStringLiteral("Symbols and images/Component 1/ABC"));
    EXPECT_EQ(text->text->font, QStringLiteral("Inter"));
    EXPECT_DOUBLE_EQ(text->text->size, 12);
    const Layer* group2 = layerAt(page, QStringLiteral("Groups/Group 2"));
    // Fatal on a wrong count, because the next lines index the first shadow.
    ASSERT_EQ(group2->shadows.size(), 1u);
    EXPECT_DOUBLE_EQ(group2->shadows[0].y, 4);
    EXPECT_DOUBLE_EQ(group2->shadows[0].color.alpha, 0.25);
}

TEST(FigReader, PicturesAreKeptExactlyAndMissingOnesNoted)
{
    if (!corporaDir(QStringLiteral("fig")))
        GTEST_SKIP() << "Figma corpus not present";
    const Opened o = openSample(QStringLiteral("structure.fig"));
    auto zip = Zip::open(*corporaDir(QStringLiteral("fig")) + QStringLiteral("/structure.fig"));
    ASSERT_TRUE(zip);
    // Takes the picture straight from the zip, bypassing FigReader, to have independent bytes to
    // compare with.
    const QByteArray twitter = *(*zip)->read(QStringLiteral("images/93e8eeb27e934c4b9ae9e7929c7df9e96a6ec90c"));
    const Layer* image = layerAt(o.document.pages[0], QStringLiteral("Symbols and images/social-twitter 1"));
    // The key is computed from the content, so the layer must point at exactly these bytes; a
    // picture that was re-encoded on import would get another key.
    EXPECT_EQ(image->imageKey, imageContentKey(twitter));
    EXPECT_EQ(o.images.value(image->imageKey), twitter);
    EXPECT_EQ(o.images.size(), 2);

    const Opened broken = openSample(QStringLiteral("broken_images.fig"));
    ASSERT_TRUE(broken.result.ok());
    // Missing pictures do not fail the import: the file still opens and reports them as notes. The
    // sample table above also expects a layer of this file to remain an image layer.
    EXPECT_EQ(broken.notes.size(), 2);
}

TEST(FigReader, VectorNetworksKeepCurvesCornersAndRegionFills)
{
    if (!corporaDir(QStringLiteral("fig")))
        GTEST_SKIP() << "Figma corpus not present";
    {
        const Opened o = openSample(QStringLiteral("corners.fig"));
        const Layer* rect = layerAt(o.document.pages[0], QStringLiteral("rect radius=0:12:0:0"));
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect->pointCount(), 4);
        // Vertex radii from the style table: 0 except the top right, which keeps the layer's 12.
        EXPECT_EQ(rect->pointRadii, (std::vector<double>{0, -1, 0, 0}));
        // The -1 in pointRadii defers to this value, so both checks together give the top right
        // corner its radius of 12, while the explicit zeros keep the other three corners sharp.
        EXPECT_DOUBLE_EQ(rect->cornerRadius, 12);
        EXPECT_EQ(rect->path.bounds(), QRectF(0, 0, 100, 100)); // 165×146 network scaled to the size
        const Layer* smooth = layerAt(o.document.pages[0], QStringLiteral("rect radius=12, smoothing=0.6"));
        EXPECT_EQ(smooth->cornerStyle, CornerStyle::smooth);
        const Layer* frame = layerAt(o.document.pages[0], QStringLiteral("frame radius=4:8:12:16"));
        EXPECT_TRUE(frame->isArtboard);
    }
    {
        const Opened o = openSample(QStringLiteral("vector.fig"));
        const Layer* complex = layerAt(o.document.pages[0], QStringLiteral("Vector artboard/Complex"));
        ASSERT_EQ(complex->children.size(), 7); // six differently filled regions and the stroke
        EXPECT_EQ(complex->children[0].fills.at(0).paint.color()->hex(), QStringLiteral("#FF0000"));
        EXPECT_EQ(complex->children[0].windingRule, WindingRule::evenOdd);
        EXPECT_EQ(complex->children[5].fills.at(0).paint.color()->hex(), QStringLiteral("#0000FF"));
        // The stroke comes after the regions, so it is drawn as a layer of its own with a border
        // and no fill; a fill here would cover the differently coloured regions.
        const Layer& stroke = complex->children[6];
        EXPECT_TRUE(stroke.fills.empty());
        ASSERT_EQ(stroke.borders.size(), 1u);
        EXPECT_DOUBLE_EQ(stroke.borders[0].thickness, 3);
        EXPECT_EQ(stroke.borders[0].cap, LineCap::round);
        // One cubic element is enough: a reader that flattened curves into straight lines would
        // leave none.
        bool curves = false;
        for (const PathElement& e : stroke.path.elements())
            curves |= e.type == PathElement::Type::cubic;
        EXPECT_TRUE(curves);
    }
}

namespace {

using hostile::figFile;
using hostile::KiwiWriter;

// Definitions: 0 Message, 1 NodeChange, 2 GUID, 3 ParentIndex, 4 NodeType, 5 Vector, 6 Matrix.
QByteArray testSchema()
{
    // A schema is a count followed by that many definitions. Types from 0 up are positions in the
    // order of the def calls, so inserting or reordering a definition means renumbering every
    // reference to it. Negative types are built in: here -4 is an unsigned integer, -5 a float and
    // -6 a string.
    KiwiWriter w;
    // Must equal the number of def calls below.
    w.varUint(7);
    // Kind 0 is an enum, 1 a struct and 2 a message. Struct values are written bare in field
    // order; message values are each preceded by their field number and end with a 0. testMessage
    // depends on this difference. For an enum, the last number of each entry is the value itself
    // and its type is not used.
    auto def = [&](const char* name, int kind, std::vector<std::tuple<const char*, int, bool, int>> fields) {
        w.string(name);
        w.byte(kind);
        w.varUint(uint32_t(fields.size()));
        for (auto& [n, type, array, value] : fields) {
            w.string(n);
            w.varInt(type);
            w.byte(array);
            w.varUint(uint32_t(value));
        }
    };
    def("Message", 2, {{"nodeChanges", 1, true, 1}});
    def("NodeChange", 2, {{"guid", 2, false, 1}, {"parentIndex", 3, false, 2}, {"type", 4, false, 3}, {"name", -6, false, 4},
                          {"size", 5, false, 5}, {"transform", 6, false, 6}});
    def("GUID", 1, {{"sessionID", -4, false, 1}, {"localID", -4, false, 2}});
    def("ParentIndex", 1, {{"guid", 2, false, 1}, {"position", -6, false, 2}});
    def("NodeType", 0, {{"DOCUMENT", 0, false, 1}, {"CANVAS", 0, false, 2}, {"FRAME", 0, false, 4}, {"RECTANGLE", 0, false, 10}});
    def("Vector", 1, {{"x", -5, false, 1}, {"y", -5, false, 2}});
    def("Matrix", 1, {{"m00", -5, false, 1}, {"m01", -5, false, 2}, {"m02", -5, false, 3}, {"m10", -5, false, 4}, {"m11", -5, false, 5}, {"m12", -5, false, 6}});
    return w.out;
}

// The few properties the tests vary. x and y become the translation of the node's transform, w and
// h its size; nothing is checked here, so NaN, infinities and parent cycles can be written on
// purpose.
struct TestNode {
    uint32_t id;
    int parent; // -1: none
    int type;   // NodeType value
    float x, y, w, h;
};

// Encodes the nodes by the field numbers of testSchema, so the two functions must change together.
// No length or offset is stored per node: one value too many or too few shifts everything after
// it.
QByteArray testMessage(const std::vector<TestNode>& nodes)
{
    KiwiWriter w;
    // Field 1 of Message, nodeChanges, followed by the array's length.
    w.varUint(1);
    w.varUint(uint32_t(nodes.size()));
    for (const TestNode& n : nodes) {
        // Field 1, guid: a struct, so session 0 and the id follow without field numbers.
        w.varUint(1);
        w.varUint(0);
        w.varUint(n.id);
        // A root leaves out field 2 altogether, which a message allows; a struct could not skip a
        // field.
        if (n.parent >= 0) {
            w.varUint(2);
            w.varUint(0);
            w.varUint(uint32_t(n.parent));
            w.string("!");
        }
        w.varUint(3);
        w.varUint(uint32_t(n.type));
        w.varUint(4);
        w.string("node");
        w.varUint(5);
        w.varFloat(n.w);
        w.varFloat(n.h);
        w.varUint(6);
        // Matrix order m00, m01, m02, m10, m11, m12: the identity with x and y as translation. A
        // node at (1, 1) writes 1, 0, 1, 0, 1, 1.
        for (float f : {1.0f, 0.0f, n.x, 0.0f, 1.0f, n.y})
            w.varFloat(f);
        // Ends this node; the 0 after the loop ends the Message.
        w.varUint(0);
    }
    w.varUint(0);
    return w.out;
}

} // namespace

TEST(FigReader, HostileFilesEndInAClearErrorOrAPartialImport)
{
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<TestNode> deep{{0, -1, 1, 0, 0, 0, 0}, {1, 0, 2, 0, 0, 0, 0}};
    // Node 2 sits in the canvas (node 1) and each later frame in the one before it, giving 398
    // nested frames. The file must still open, with a note.
    for (uint32_t i = 2; i < 400; ++i)
        deep.push_back({i, int(i - 1), 4, 1, 1, 10, 10});
    const std::vector<TestNode> badNumbers{{0, -1, 1, 0, 0, 0, 0}, {1, 0, 2, 0, 0, 0, 0}, {2, 1, 10, nan, inf, -inf, 3e38f},
                                           {3, 1, 10, 1e30f, -1e30f, nan, nan}};
    // Nodes 2 and 3 name each other as parent, so neither can be reached from the canvas. A reader
    // that followed parents without a stop would never finish.
    const std::vector<TestNode> cycle{{0, -1, 1, 0, 0, 0, 0}, {1, 0, 2, 0, 0, 0, 0}, {2, 3, 4, 0, 0, 1, 1}, {3, 2, 4, 0, 0, 1, 1}};
    // Good only as an encoding: it is well formed, while its coordinates are not usable. The
    // truncated cases are cut from it too.
    const QByteArray good = figFile(testSchema(), testMessage(badNumbers));
    QByteArray unknownField = testMessage(badNumbers);
    // The first byte is the field number 1 of nodeChanges; Message in testSchema has no field 99.
    unknownField[0] = char(99);

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* error; // empty: opens
        bool notes;
    };
    const Case cases[] = {
        {"empty", QByteArray(), "This isn't a Figma file", false},
        {"other magic", "fig-jam.\x01\0\0\0", "This Figma file holds a board or slides, which can't be opened", false},
        {"zip without canvas", *Zip::writeToBytes({{QStringLiteral("meta.json"), "{}"}}), "This isn't a Figma file", false},
        {"truncated zip", Zip::writeToBytes({{QStringLiteral("canvas.fig"), good}})->chopped(40), "This Figma file is damaged: ", false},
        {"truncated chunks", good.left(good.size() - 5), "This Figma file is damaged: ", false},
        {"header only", "fig-kiwi\x14\0\0\0", "This Figma file is damaged: it ends too early", false},
        {"garbage chunk", QByteArray("fig-kiwi\x14\0\0\0\x04\0\0\0abcd\x04\0\0\0abcd", 24), "This Figma file is damaged: its content could not be unpacked", false},
        {"garbage schema", figFile("\xff\xff\xff\xff\x0f", testMessage(badNumbers)), "This Figma file is damaged: its description is unreadable", false},
        {"unknown field", figFile(testSchema(), unknownField), "This Figma file is damaged: its data does not match its own description", false},
        {"no pages", figFile(testSchema(), testMessage({{0, -1, 1, 0, 0, 0, 0}})), "This Figma file is damaged: it holds no pages", false},
        {"bad numbers", good, "", true},
        {"deep nesting", figFile(testSchema(), testMessage(deep)), "", true},
        {"parent cycle", figFile(testSchema(), testMessage(cycle)), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportResult result = FigReader::readData(c.bytes);
        if (*c.error) {
            EXPECT_FALSE(result.ok());
            // Only the start is compared, so rows ending in "damaged: " accept whatever detail
            // follows.
            EXPECT_TRUE(result.error().startsWith(QString::fromUtf8(c.error))) << result.error().toStdString();
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().toStdString();
        // Checked in both directions: the cycle must open without a note, the bad numbers and the
        // deep nesting with one.
        EXPECT_EQ(c.notes, !result->notes.isEmpty()) << result->notes.join(QLatin1Char('|')).toStdString();
        result->document().pages[0].forEachLayer([](const Layer& l, int) {
            EXPECT_TRUE(std::isfinite(l.frame.x()) && std::isfinite(l.frame.y()) && std::isfinite(l.frame.width())
                        && l.frame.width() >= 0 && l.frame.height() >= 0);
            EXPECT_TRUE(l.path.isFinite());
        });
    }
}

// Small files whose schema or values ask for far more memory than they hold end in a clear
// error once the budget (small here, to keep the test light) runs out; an enum value costs
// the same whatever the length of its name.
TEST(FigReader, SmallFilesThatExpandHugelyStopAtTheMemoryBudget)
{
    ImportContext context;
    context.limits.fig.maxMemory = 16 << 20;
    const QString tooLarge = QStringLiteral("This Figma file is too large to open: it needs more than 16 MB of memory");
    KiwiWriter shortFields; // claims 1,000 fields, holds bytes for 100
    shortFields.varUint(1);
    shortFields.string("Message");
    shortFields.byte(1);
    shortFields.varUint(1000);
    // A field takes at least four bytes (the end of an empty name, type, array flag and value), so
    // 400 zero bytes make 100 fields of the 1,000 claimed.
    shortFields.out.append(QByteArray(400, '\0'));
    struct Case {
        const char* what;
        QByteArray bytes;
        QString error;
    };
    // The last row proves its point through the error it expects: 300 copies of a name of 1 << 20
    // characters would need about 300 MB, so reaching "it holds no pages" under a 16 MB budget
    // means the values were decoded without copying the name.
    const Case cases[] = {
        {"a struct claiming a million fields", hostile::figFileWithFieldCount(1'000'000), tooLarge},
        {"more fields than its bytes could hold", figFile(shortFields.out, QByteArray(1, '\0')),
         QStringLiteral("This Figma file is damaged: its description is unreadable")},
        {"an enum value with a long name, many times", hostile::figFileWithLongEnumName(1 << 20, 300),
         QStringLiteral("This Figma file is damaged: it holds no pages")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportResult result = FigReader::readData(c.bytes, context);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.error().startsWith(c.error)) << result.error().toStdString();
    }
}

TEST(FigReader, DamagedCopiesOfTheSamplesNeverCrash)
{
    if (!corporaDir(QStringLiteral("fig")))
        GTEST_SKIP() << "Figma corpus not present";
    QFile f(*corporaDir(QStringLiteral("fig")) + QStringLiteral("/structure.fig"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Damages the canvas data taken out of the zip, so that the .fig decoding is exercised and not
    // the zip reader's own checks.
    const QByteArray canvas = *(*Zip::fromBytes(f.readAll()))->read(QStringLiteral("canvas.fig"));
    int opened = 0;
    for (int i = 0; i < 40; ++i) {
        QByteArray bytes = canvas;
        // Odd rounds flip one bit past the first 16 bytes: round 1 flips bit 1 at offset 16 + 7919
        // % (size − 16). Even rounds ignore this change and cut the intact canvas to i/40 of its
        // length, so round 0 passes no bytes and round 20 half of them. Nothing is random, so a
        // failure can be repeated.
        bytes[qsizetype(16 + (i * 7919) % (canvas.size() - 16))] ^= char(1 << (i % 8));
        const ImportResult result = FigReader::readData(i % 2 ? bytes : canvas.left(canvas.size() * i / 40));
        // Damage may go unnoticed or be tolerated, so opening is allowed; a failure without a
        // message is not.
        EXPECT_TRUE(result.ok() || !result.error().isEmpty());
        opened += result.ok();
    }
    // Round 0 is empty input, which has to fail, so a count of 40 would mean that errors are not
    // being reported at all.
    EXPECT_LT(opened, 40);
}
