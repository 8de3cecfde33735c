/*
 * Drives the own document format through its whole-file writer and reader, its lazily opened
 * source, its layer codec and its clipboard form. Most tests build a document from `Fixture`, turn
 * it into bytes with `written` or `save`, bring it back and compare pages by content signature, or
 * compare the bytes of two writes. The damage tests locate PNG chunks with `findChunk` and bend
 * them with `patchChunk`, so that a failure comes from the contents and not from a stale checksum.
 * The tests of kept work carry one keeper through a table of edits, where each step builds on the
 * state the one before left.
 */
#include "core/DocumentSource.h"
#include "core/ImageKey.h"
#include "core/Numbers.h"
#include "core/file/LayerCodec.h"
#include "core/file/QuillaneFile.h"
#include "core/picture/Png.h"
#include "core/file/Wire.h"
#include "tests/core/formats/HostileFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>

using namespace ql;

namespace {

// A failed write is recorded with EXPECT, since gtest's ASSERT macros can't be used in a function
// that returns a value; the caller then gets whatever bytes were written. `bytes` is declared
// before the buffer that points at it, so it outlives the buffer.
QByteArray encodedPicture(const char* format, QSize size = {40, 30}, QColor colour = QColor(30, 120, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// The id doubles as the name, so two layers made with the same id also share their name.
Layer named(LayerKind kind, const QString& id, QRectF frame)
{
    Layer l(kind);
    l.id = id;
    l.name = id;
    l.frame = frame;
    return l;
}

// A document that uses every layer kind and every style the model has.
struct Fixture {
    Document document;
    DocumentSource::Images images;
    // Content key of the JPEG, the one picture a layer refers to. The PNG in `images` belongs to
    // no layer: a saved file must still carry it, while a clip of the layers must leave it out,
    // and tests check both.
    QString photoKey;

    // Builds three pages: an artboard with a shape, a combined shape, a text and a photo; a group
    // around a hidden shape; and a page without layers. Layers are copied into their parents, so
    // each one has to be complete before the list that holds it is made.
    Fixture()
    {
        const QByteArray png = encodedPicture("png");
        const QByteArray jpeg = encodedPicture("jpeg", {64, 48});
        photoKey = imageContentKey(jpeg);
        images.insert(imageContentKey(png), png);
        images.insert(photoKey, jpeg);

        Layer board = named(LayerKind::group, "board", {0, 0, 800, 600});
        board.isArtboard = true;
        board.artboardBackground = Color{0.95, 0.9, 0.85, 1};
        board.exportsBackground = false;
        board.exportOptions = {ExportOption{"png", 2, "@2x"}, ExportOption{"svg", 1, ""}};

        Layer star = named(LayerKind::path, "star", {10.5, 20.25, 100, 80});
        // Two subpaths: the first has a line and a curve and is closed, the second is a single
        // line left open. A codec that dropped the close or the second move would change the
        // page's signature.
        star.path.moveTo({0, 0});
        star.path.lineTo({100, 0});
        star.path.cubicTo({110, 10}, {90, 70}, {50, 80});
        star.path.close();
        star.path.moveTo({20, 20});
        star.path.lineTo({30, 30});
        star.closed = false;
        star.pointRadii = {-1, 4.5, 0, 2};
        star.curveModes = {CurveMode::straight, CurveMode::mirrored, CurveMode::aligned, CurveMode::free};
        star.cornerRadius = 3;
        star.cornerStyle = CornerStyle::smooth;
        star.autoShape = AutoShapeKind::star;
        star.sides = 7;
        star.innerRatio = 0.3;
        star.rotation = -33.5;
        star.skewX = 12;
        star.skewY = -7;
        star.flippedH = true;
        star.flippedV = true;
        star.opacity = 0.4;
        star.locked = true;
        star.aspectLocked = true;
        Gradient linear;
        linear.stops = {{Color{1, 0, 0, 1}, 0}, {Color{0, 0, 1, 0.5}, 1}};
        // One solid and one gradient fill, with different opacities and flags, so that swapped or
        // shared values between entries of the list would show. The borders and shadows below are
        // paired in the same way.
        star.fills = {Fill{Color{0.2, 0.4, 0.6, 0.8}, 0.9, true}, Fill{linear, 1, false}};
        star.borders = {Border{Color{0, 0, 0, 1}, 2.5, BorderPosition::inside, {4, 2}, LineCap::round, LineJoin::bevel, true},
                        Border{Color{1, 1, 0, 1}, 1, BorderPosition::outside, {}, LineCap::square, LineJoin::round, false}};
        star.shadows = {Shadow{Color{0, 0, 0, 0.3}, 1, 2, 3, 4, false, true},
                        Shadow{Color{0.5, 0, 0, 1}, -1, -2, 0, 0, true, false}};

        Layer combined = named(LayerKind::shapeGroup, "combined", {200, 200, 120, 120});
        combined.windingRule = WindingRule::evenOdd;
        Layer a = named(LayerKind::path, "a", {0, 0, 100, 100});
        a.path = PathData::ellipse({0, 0, 100, 100});
        a.booleanOp = BooleanOp::unite;
        Layer b = named(LayerKind::path, "b", {20, 20, 100, 100});
        b.path = PathData::rect({0, 0, 100, 100});
        b.booleanOp = BooleanOp::subtract;
        b.isMask = true;
        b.maskMode = MaskMode::luminance;
        a.blendMode = BlendMode::colorDodge;
        // The list is built from copies of `a` and `b`; a property set on either of them after
        // this line would not reach the document.
        combined.children = LayerList({a, b});

        Layer text = named(LayerKind::text, "title", {40, 400, 300, 60});
        // Covers characters of two, three and four bytes in UTF-8 (ü, 日, 🎨), the last of which is
        // also a surrogate pair in a QString, and a line break inside the text.
        text.text.edit().text = QStringLiteral("Grüße — 日本 🎨\nsecond line");
        text.text.edit().font = QStringLiteral("DejaVu Sans");
        text.text.edit().size = 28;
        text.text.edit().kern = 0.5;
        text.text.edit().lineHeight = 1.2;
        text.text.edit().alignment = TextAlignment::justified;
        text.text.edit().arc = TextArc{150, 45, true};
        text.text.edit().color = Color{0.1, 0.2, 0.3, 1};
        text.text.edit().weight = 700;
        text.text.edit().italic = true;

        Layer photo = named(LayerKind::image, "photo", {400, 100, 320, 240});
        photo.imageKey = photoKey;
        photo.imageEdits.edit().crop = QRectF(0.1, 0.2, 0.5, 0.6);
        photo.imageEdits.edit().adjustments = ImageAdjustments{0.1, 1.2, 0.8};
        // One erasure of each form: a brush stroke through points, a rectangle, and an outline
        // given as a list of points. The vector type is spelled out to choose the constructor for
        // the outline.
        photo.imageEdits.edit().erasures = {EraseStroke::brush({{1, 2}, {3, 4}, {5, 6}}, 12, 0.25), EraseStroke(QRectF(10, 10, 20, 20)),
                          EraseStroke(std::vector<QPointF>{{0, 0}, {50, 0}, {25, 40}})};
        photo.imageEdits.edit().warp = std::array<QPointF, 4>{QPointF(0, 0.1), QPointF(1, 0), QPointF(0.9, 1), QPointF(0, 1)};
        photo.visible = true;

        board.children = LayerList({star, combined, text, photo});

        Layer hidden = named(LayerKind::path, "hidden", {900, 900, 10, 10});
        hidden.path = PathData::rect({0, 0, 10, 10});
        hidden.visible = false;
        Gradient radial;
        radial.kind = GradientKind::radial;
        radial.from = {0.5, 0.5};
        radial.to = {1, 0.5};
        radial.ellipse = 0.5;
        radial.stops = {{Color{1, 1, 1, 1}, 0}, {Color{0, 0, 0, 1}, 1}};
        // Copied only once the radial gradient is complete, so that it takes over the end points,
        // the ellipse ratio and the stops and differs in kind alone.
        Gradient angular = radial;
        angular.kind = GradientKind::angular;
        hidden.fills = {Fill{radial, 1, true}, Fill{angular, 0.5, true}};
        Layer group = named(LayerKind::group, "group", {850, 850, 100, 100});
        group.children = LayerList({hidden});

        Page first(QStringLiteral("Page 1"));
        first.setLayers(LayerList({board}));
        Page second(QStringLiteral("Second ✓"));
        second.setLayers(LayerList({group}));
        document.pages = {first, second, Page(QStringLiteral("Empty"))};
        document.coverPage = 0;
    }

    QuillaneFile::WriteOptions options() const { return {0, true, 1024.0, {}}; }
};

// Returns empty bytes when the write fails, after recording the error. Two failed writes would
// therefore compare equal, but the test fails all the same through the EXPECT here.
QByteArray written(const Document& d, const DocumentSource::Images& images, QuillaneFile::WriteOptions o = {})
{
    Result<QByteArray> w = QuillaneFile::write(d, images, o);
    EXPECT_TRUE(w.ok()) << w.error().toStdString();
    return w ? *w : QByteArray();
}

// Compares the number of pages, their names and their content signatures. The cover page and the
// pictures are not looked at, so callers that care about them check them separately. The ASSERT on
// the page count keeps the loop from indexing past the end of `b`; it leaves only this function,
// and the calling test goes on.
void expectSameDocument(const Document& a, const Document& b)
{
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (size_t i = 0; i < a.pages.size(); ++i) {
        EXPECT_EQ(a.pages[i].name, b.pages[i].name);
        EXPECT_EQ(a.pages[i].contentSignature(), b.pages[i].contentSignature()) << "page " << i;
    }
}

// The own-format reader's source over a file, or null with the reason in `error`.
std::shared_ptr<DocumentSource> openLazily(const QString& path, QString* error = nullptr)
{
    // A default context means the default memory limits; the test of the memory budget makes its
    // own context and doesn't go through this helper.
    Result<Imported> opened = DocumentSource::ql(path, ImportContext());
    if (!opened) {
        // `error` is written only on failure, so a caller that reuses the string must not take old
        // text in it for a new failure.
        if (error)
            *error = opened.error();
        return nullptr;
    }
    return opened->source;
}

// Gives an empty string on success and the reason otherwise, which lets callers compare the result
// with `QString()` and see the reason in the test's output. A short write counts as a failure.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return f.errorString();
    return {};
}

// Position of the first chunk of that type, or -1.
qsizetype findChunk(const QByteArray& file, const char type[4])
{
    // Chunks start after the eight bytes of the PNG signature.
    qsizetype at = 8;
    // A chunk has 12 bytes besides its data: four of length, four of type and four of CRC. With
    // `<=`, an empty chunk that ends exactly at the end of the file is still looked at.
    while (at + 12 <= file.size()) {
        const qsizetype length = png::getU32(file.constData() + at);
        if (memcmp(file.constData() + at + 4, type, 4) == 0)
            return at;
        // For instance, a header chunk at 8 with 13 bytes of data puts the next chunk at 8 + 12 +
        // 13 = 33. In a cut file the step may land past the end, which ends the loop.
        at += 12 + length;
    }
    return -1;
}

// Rewrites a chunk's data in place (length unchanged) with a valid CRC.
void patchChunk(QByteArray& file, qsizetype at, const std::function<void(QByteArray&)>& edit)
{
    // `at` must be the start of a chunk, as `findChunk` returns it; -1 is not checked for here, so
    // the tests assert on the positions first.
    const qsizetype length = png::getU32(file.constData() + at);
    QByteArray data = file.mid(at + 8, length);
    edit(data);
    // The length field is not rewritten and the chunks behind must stay where they are, so an edit
    // may change bytes but not add or remove them.
    ASSERT_EQ(data.size(), length);
    file.replace(at + 8, length, data);
    QByteArray crc;
    // A PNG chunk's CRC covers its type and data but not its length, hence the start at `at + 4`.
    // It is computed from the edited data; with the old CRC the reader would stop at the checksum
    // and never get to the bent contents.
    png::putU32(crc, png::chunkCrc(file.constData() + at + 4, data));
    file.replace(at + 8 + length, 4, crc);
}

// A page of 5,000 shapes, every fiftieth a group of two: large enough to be encoded on several
// threads and packed in many blocks.
Page largePage()
{
    std::vector<Layer> many;
    for (int i = 0; i < 5000; ++i) {
        // 97 and 89 share no factor, so a pair of positions repeats only after 97 × 89 = 8633
        // shapes: none of the 5,000 frames made here has the same corner as another.
        Layer l = named(LayerKind::path, QStringLiteral("shape %1").arg(i), QRectF(i % 97, i % 89, 10 + i % 13, 8 + i % 7));
        l.path = i % 2 ? PathData::ellipse(QRectF(0, 0, 10, 8)) : PathData::rect(QRectF(0, 0, 10, 8));
        l.fills = {Fill{Paint(Color{(i % 7) / 7.0, 0.5, 1, 1}), 1, true}};
        // Puts groups at 0, 50, 100 and so on, 100 in all. The table of edits further down relies
        // on index 50 being a group with two children.
        if (i % 50 == 0) {
            Layer group = named(LayerKind::group, QStringLiteral("group %1").arg(i), QRectF(0, 0, 40, 40));
            // Both children are the same layer, id included, so the encoder also meets twins
            // within one group.
            group.children = LayerList({l, l});
            l = group;
        }
        many.push_back(std::move(l));
    }
    Page large(QStringLiteral("Large"));
    large.setLayers(LayerList(many));
    return large;
}

} // namespace

// Identical bytes on the second save need two things at once: reading must lose nothing that is
// written, and writing must depend on nothing but the document, the pictures and the options. The
// first alone would pass the signature checks and still fail here.
TEST(QuillaneFile, SavedReopenedAndSavedAgainGivesIdenticalBytes)
{
    Fixture fx;
    const QByteArray first = written(fx.document, fx.images, fx.options());

    Result<QuillaneFile::Decoded> read = QuillaneFile::read(first);
    ASSERT_TRUE(read) << read.error().toStdString();
    expectSameDocument(fx.document, read->document);
    // Includes the PNG no layer refers to: saving keeps all the pictures it is given, not just
    // those in use.
    EXPECT_EQ(read->images, fx.images);
    EXPECT_EQ(written(read->document, read->images, fx.options()), first);

    // The same through a file opened lazily, as the store opens it.
    QTemporaryDir dir;
    // `save` goes through a file on disk and `fullDocument` gathers the pages from the lazy
    // source, so this half covers the other way in and out and must end in the same bytes as the
    // one in memory.
    const QString path = dir.filePath("Poster.ql.png");
    ASSERT_EQ(QuillaneFile::save(path, fx.document, fx.images, fx.options()).error(), QString());
    QString error;
    std::shared_ptr<DocumentSource> source = openLazily(path, &error);
    ASSERT_TRUE(source) << error.toStdString();
    std::optional<Document> full = source->fullDocument();
    ASSERT_TRUE(full);
    expectSameDocument(fx.document, *full);
    EXPECT_EQ(source->images(), fx.images);
    EXPECT_EQ(written(*full, source->images(), fx.options()), first);
}

// Recovery snapshots pack each page a piece at a time: the file must be the very one a save
// writes, for pages of every kind, a page large enough to pack in many blocks (and for a save to
// encode on several threads), and pages too small to be worth packing.
TEST(QuillaneFile, PagesPackedInPiecesGiveTheSameBytes)
{
    Fixture fx;
    Document document = fx.document;
    document.pages.push_back(largePage());
    document.pages.push_back(Page(QStringLiteral("Empty")));

    QuillaneFile::WriteOptions inPieces = fx.options();
    inPieces.pagesInPieces = true;
    const QByteArray whole = written(document, fx.images, fx.options());
    // Without this, two failed writes would compare as equal empty arrays below.
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(written(document, fx.images, inPieces), whole);
}

namespace {

// Saves of `document` (its last page the large one, which the cover shows) after each of a table
// of edits, with the keeper `start` leaves before the first: each the very file a save without
// anything kept writes.
void expectKeptSavesWriteWhatFreshSavesWrite(Document document, const Fixture& fx,
                                             const std::function<void(const Document&, const QuillaneFile::WriteOptions&)>& start)
{
    // An index taken once, not a reference to the page. After the step that reorders the pages,
    // the large page is at 0 and this index holds another page, so a step that edits the large
    // page through `large` has to come before that one.
    const int large = document.coverPage;
    // Edits take a copy of the layer list, change it and hand the whole list back through
    // `setLayers`; the page's own list is not changed in place.
    auto layersOf = [&](int page) { return document.pages[size_t(page)].layers(); };
    auto setLayers = [&](int page, const LayerList& layers) { document.pages[size_t(page)].setLayers(layers); };
    auto moved = [](Layer l, double dx) {
        l.frame.translate(dx, 0);
        return l;
    };
    // One innermost group wrapped `kMaxDepth + 2` times, so it is past the cap even before it is
    // put on a page.
    Layer tooDeep = named(LayerKind::group, QStringLiteral("deep"), QRectF(0, 0, 10, 10));
    for (int i = 0; i < layercodec::kMaxDepth + 2; ++i) {
        Layer outer = named(LayerKind::group, QStringLiteral("deep %1").arg(i), QRectF(0, 0, 10, 10));
        outer.children = LayerList({tooDeep});
        tooDeep = outer;
    }
    // The steps run in order on one document, and each starts from what the previous ones left.
    // The indices in them count on that, so moving or adding a step can change which layers the
    // later ones touch.
    const struct {
        const char* edit;
        std::function<void()> apply;
        bool fails = false;
    } steps[] = {
        {"first save", [] {}},
        {"nothing changed", [] {}},
        {"one shape moved", [&] {
             LayerList l = layersOf(large);
             l.set(10, moved(l[10], 30));
             setLayers(large, l);
         }},
        {"a group's child recoloured", [&] {
             LayerList l = layersOf(large);
             // The group's two children start out equal; only the second is recoloured. What was
             // kept for this top-level layer has to be dropped although the group's own frame,
             // name and id are unchanged.
             Layer group = l[50];
             Layer child = group.children[1];
             child.fills = {Fill{Paint(Color{1, 0, 0, 1}), 1, true}};
             group.children.set(1, child);
             l.set(50, group);
             setLayers(large, l);
         }},
        {"a shape added on top", [&] {
             LayerList l = layersOf(large);
             // The copy keeps the id of the layer it was made from, so from here on one id occurs
             // twice among the top-level layers, with different frames.
             l.append(moved(l[3], 7));
             setLayers(large, l);
         }},
        {"the bottom shape removed", [&] {
             LayerList l = layersOf(large);
             // Every remaining layer moves down by one index with its content unchanged: anything
             // kept by position alone would now be matched to the wrong layer.
             l.erase(0);
             setLayers(large, l);
         }},
        {"shapes swapped", [&] {
             LayerList l = layersOf(large);
             // Index 0 was removed above, so these are the layers made as shapes 6 and 4001. Both
             // keep their content and only trade places, so the right records must come out in the
             // new order.
             const Layer a = l[5], b = l[4000];
             l.set(5, b);
             l.set(4000, a);
             setLayers(large, l);
         }},
        {"the page renamed", [&] { document.pages[size_t(large)].name = QStringLiteral("Renamed"); }},
        {"a layer nested too deep", [&] {
             // The only step that has to fail. It leaves the document unsavable until the next
             // step takes the layer away, which shows that the keeper still works after a refused
             // save.
             LayerList l = layersOf(large);
             l.append(tooDeep);
             setLayers(large, l);
         }, true},
        {"that layer removed again", [&] {
             LayerList l = layersOf(large);
             l.erase(l.size() - 1);
             setLayers(large, l);
         }},
        {"pages reordered", [&] {
             // The large page moves to the front and the cover follows it, so the page shown stays
             // the same under a new index.
             std::swap(document.pages[0], document.pages[size_t(large)]);
             document.coverPage = 0;
         }},
        {"the cover shows a small page", [&] { document.coverPage = 1; }},
        {"the cover shows the large page again", [&] { document.coverPage = 0; }},
    };
    QuillaneFile::WriteOptions keeping = fx.options();
    // One keeper for all steps: `keeping` hands the same shared object to `start` and to every
    // save below. A new keeper for each step would make the comparison pass without testing
    // anything.
    keeping.keeper = std::make_shared<QuillaneFile::Keeper>();
    keeping.coverPage = document.coverPage;
    start(document, keeping);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.edit);
        step.apply();
        keeping.coverPage = document.coverPage;
        // Made again for each step from the fixture's options, which have no keeper, so this save
        // can't take over anything from an earlier one.
        QuillaneFile::WriteOptions anew = fx.options();
        anew.coverPage = document.coverPage;
        const Result<QByteArray> kept = QuillaneFile::write(document, fx.images, keeping);
        const Result<QByteArray> fresh = QuillaneFile::write(document, fx.images, anew);
        // Both saves have to agree on whether they fail. An ASSERT here leaves the helper at the
        // first step that differs, since later steps would build on a state already known to be
        // wrong.
        ASSERT_EQ(kept.ok(), !step.fails);
        ASSERT_EQ(fresh.ok(), !step.fails);
        if (step.fails) {
            EXPECT_EQ(kept.error(), fresh.error());
            continue;
        }
        ASSERT_EQ(*kept, *fresh);
    }
    // One more save with nothing changed since the last step, read back to check that the kept
    // bytes hold the document as it now is and don't merely equal those of another write.
    const Result<QByteArray> last = QuillaneFile::write(document, fx.images, keeping);
    ASSERT_TRUE(last.ok());
    Result<QuillaneFile::Decoded> read = QuillaneFile::read(*last);
    ASSERT_TRUE(read) << read.error().toStdString();
    expectSameDocument(document, read->document);
}

} // namespace

// A save keeps what it wrote for the next one (the records of a large page's top-level layers,
// the page packed, the cover's packed pieces), which takes what did not change as it is; so does
// what is prepared ahead of the first save of a document opened from its file. After every kind
// of edit the file must be the very one a save without anything kept writes, and read back as
// the document.
TEST(QuillaneFile, SavesAfterEditsKeepingWhatDidNotChangeWriteWhatAFreshSaveWrites)
{
    Fixture fx;
    Document document = fx.document;
    document.pages.push_back(largePage());
    document.coverPage = int(document.pages.size()) - 1; // the cover shows the large page
    QTemporaryDir dir;
    const QString path = dir.filePath("Large.ql.png");
    QuillaneFile::WriteOptions options = fx.options();
    options.coverPage = document.coverPage;
    ASSERT_EQ(QuillaneFile::save(path, document, fx.images, options).error(), QString());
    std::shared_ptr<DocumentSource> source = openLazily(path);
    ASSERT_TRUE(source);
    // The opened document, not the one built in memory, is what most of the starts prepare and
    // save, as after opening a file.
    const std::optional<Document> opened = source->fullDocument();
    ASSERT_TRUE(opened);
    expectSameDocument(document, *opened);
    ASSERT_EQ(opened->coverPage, document.coverPage);

    // An empty optional stands for a page that is not handed over for preparation. Here every page
    // is present; the start with only the large page leaves the others empty.
    auto pagesOf = [](const Document& d) { return std::vector<std::optional<Page>>(d.pages.begin(), d.pages.end()); };
    const struct {
        const char* start;
        // A reference to `document` or `opened`, both of which outlive the table. The helper takes
        // its document by value, so the edits of one start don't reach the next.
        const Document& document;
        std::function<void(const Document&, const QuillaneFile::WriteOptions&)> prepare;
    } starts[] = {
        {"nothing kept before the first save", document, [](const Document&, const QuillaneFile::WriteOptions&) {}},
        {"every page prepared after opening", *opened,
         [&](const Document& d, const QuillaneFile::WriteOptions& o) { QuillaneFile::prepare(pagesOf(d), fx.images, o); }},
        {"the large page and the cover prepared", *opened,
         [&](const Document& d, const QuillaneFile::WriteOptions& o) {
             std::vector<std::optional<Page>> pages(d.pages.size());
             pages[size_t(d.coverPage)] = d.pages[size_t(d.coverPage)];
             QuillaneFile::prepare(pages, fx.images, o);
         }},
        {"the pages prepared without the cover", *opened,
         [&](const Document& d, const QuillaneFile::WriteOptions& o) {
             // Copying the options copies the pointer to the keeper, not the keeper, so what is
             // prepared here is still found by the saves that use `o`.
             QuillaneFile::WriteOptions pagesOnly = o;
             pagesOnly.drawCover = false;
             QuillaneFile::prepare(pagesOf(d), fx.images, pagesOnly);
         }},
        {"a preparation stopped before it began", *opened,
         [&](const Document& d, const QuillaneFile::WriteOptions& o) {
             const std::atomic<bool> stop{true};
             QuillaneFile::prepare(pagesOf(d), fx.images, o, &stop);
         }},
        // Wherever the stop finds it: among the large page's runs of layers, drawing the cover
        // or packing the pages.
        {"a preparation stopped while it ran", *opened,
         [&](const Document& d, const QuillaneFile::WriteOptions& o) {
             // The three rounds share one keeper, so a later round also starts from what a stopped
             // one left. Where the stop lands depends on the machine; the test doesn't check that,
             // only that the saves afterwards are right wherever it was.
             for (const int afterUs : {0, 300, 2000}) {
                 std::atomic<bool> stop{false};
                 std::thread stopper([&] {
                     std::this_thread::sleep_for(std::chrono::microseconds(afterUs));
                     stop = true;
                 });
                 QuillaneFile::prepare(pagesOf(d), fx.images, o, &stop);
                 // The thread writes to `stop`, which ends with this round, so it has to be joined
                 // first; destroying a thread that is still joinable would also end the process.
                 stopper.join();
             }
         }},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.start);
        expectKeptSavesWriteWhatFreshSavesWrite(start.document, fx, start.prepare);
    }
}

// An encoding of a large page stopped part way keeps the records of the runs it finished with
// the page's layers, none for the others; the next encoding takes those it finds and encodes the
// rest, after edits too: the bytes of an encoding of the page anew.
TEST(QuillaneFile, RecordsKeptByAStoppedEncodingAreTakenAndTheRestEncoded)
{
    const Page large = largePage();
    const Result<std::vector<QByteArray>> whole = layercodec::encodePageInParts(large);
    ASSERT_TRUE(whole);
    // The encoder returns the page in parts. Only the joined bytes are compared, so how they are
    // divided into parts is free to differ between the two ways of encoding.
    auto joined = [](const std::vector<QByteArray>& parts) {
        QByteArray out;
        for (const QByteArray& p : parts)
            out += p;
        return out;
    };
    {
        SCOPED_TRACE("stopped before it began");
        layercodec::KeptRecords kept;
        const std::atomic<bool> stop{true};
        // A stopped encoding gives no result but still fills `kept`: the page's layers, and one
        // record for each top-level layer, where an empty record means that the layer has yet to
        // be encoded.
        EXPECT_FALSE(layercodec::encodePageKeeping(large, kept, &stop));
        EXPECT_TRUE(kept.layers.sharesStorageWith(large.layers()));
        ASSERT_EQ(int(kept.records.size()), large.layers().size());
        EXPECT_TRUE(std::all_of(kept.records.begin(), kept.records.end(), [](const QByteArray& r) { return r.isEmpty(); }));
        const Result<std::vector<QByteArray>> next = layercodec::encodePageKeeping(large, kept);
        ASSERT_TRUE(next);
        EXPECT_EQ(joined(*next), joined(*whole));
    }
    // The runs a stopped encoding finished, as records kept for some layers and not others.
    const struct {
        const char* finished;
        std::function<bool(int)> kept;
    } runs[] = {
        {"the first runs", [](int i) { return i < 1200; }},
        {"the last runs", [](int i) { return i >= 3000; }},
        {"every other run", [](int i) { return i / 80 % 2 == 0; }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.finished);
        layercodec::KeptRecords full;
        ASSERT_TRUE(layercodec::encodePageKeeping(large, full));
        layercodec::KeptRecords kept = full;
        // Blanks the records outside the chosen runs and leaves the list's length alone, since
        // records and layers are matched one to one.
        for (int i = 0; i < int(kept.records.size()); ++i)
            if (!run.kept(i))
                kept.records[size_t(i)] = QByteArray();
        Page edited = large;
        LayerList layers = edited.layers();
        Layer moved = layers[10];
        // In two of the three cases layer 10 has a kept record, which is now out of date and must
        // not be used. Removing layer 4000 then moves all later layers down by one, so their
        // records sit one place off from their new index.
        moved.frame.translate(3, 0);
        layers.set(10, moved);
        layers.erase(4000);
        edited.setLayers(layers);
        const Result<std::vector<QByteArray>> fresh = layercodec::encodePageInParts(edited);
        ASSERT_TRUE(fresh);
        for (const Page* page : {&large, static_cast<const Page*>(&edited)}) {
            // A copy for each page, because an encoding updates the records it is given; otherwise
            // the edited page would start from the complete set the first encoding left.
            layercodec::KeptRecords from = kept;
            const Result<std::vector<QByteArray>> next = layercodec::encodePageKeeping(*page, from);
            ASSERT_TRUE(next);
            EXPECT_EQ(joined(*next), joined(page == &large ? *whole : *fresh));
        }
    }
}

// The cover picture packed with the pieces of the last packing kept: the same bytes as packed
// anew, whichever rows changed, for runs only and for deflate primed with the rows before.
TEST(QuillaneFile, CoverPiecesKeptFromTheLastPackingGiveTheSameBytes)
{
    auto picture = [](QSize size, QImage::Format format) {
        QImage image(size, format);
        // Green changes by 3 from one row to the next, so neighbouring rows always differ and a
        // piece taken from the wrong place would show in the bytes.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixelColor(x, y, QColor((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256));
        return image;
    };
    QImage image;
    auto mark = [&](int y) { image.setPixelColor(image.width() / 2, y, QColor(255, 0, 255)); };
    // Each step changes the one `image` and keeps the marks of earlier steps. The first step draws
    // it anew, which is what lets the whole table run a second time for the other packing mode.
    const struct {
        const char* edit;
        std::function<void()> apply;
    } steps[] = {
        {"first packing", [&] { image = picture({200, 500}, QImage::Format_ARGB32_Premultiplied); }},
        {"nothing changed", [] {}},
        {"a row in the middle", [&] { mark(350); }},
        {"the first row", [&] { mark(0); }},
        {"the last row", [&] { mark(image.height() - 1); }},
        {"the first row of a piece and the last of the one before", [&] {
             // Marks rows 0, 30, 60 and so on to 480 of the 500, so changes are spread over the
             // whole height with 29 untouched rows between them. Row 0 was marked by an earlier
             // step and stays as it is.
             for (int y = 0; y < image.height(); y += 30)
                 mark(y);
         }},
        {"a see-through pixel", [&] { image.setPixelColor(3, 200, QColor(10, 20, 30, 128)); }},
        {"another size", [&] { image = picture({200, 460}, QImage::Format_ARGB32_Premultiplied); }},
        {"another format", [&] { image = image.convertToFormat(QImage::Format_RGB32); }},
        {"colours from a table", [&] { image = image.convertToFormat(QImage::Format_Indexed8); }},
        {"back to full colour", [&] { image = picture({200, 460}, QImage::Format_RGB32); }},
    };
    for (const auto& [level, runsOnly] : {std::pair{1, true}, std::pair{5, false}}) {
        // Lives through all the steps of one mode, so each packing finds the pieces of the step
        // before; the other mode starts with none.
        png::KeptPieces kept;
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.edit) + (runsOnly ? " (runs)" : " (primed)"));
            step.apply();
            // Packed without the kept pieces, as the reference. The check that it isn't empty
            // keeps two failed packings from passing as equal.
            const QByteArray fresh = png::imageChunks(image, level, runsOnly);
            ASSERT_FALSE(fresh.isEmpty());
            EXPECT_EQ(png::imageChunks(image, level, runsOnly, &kept), fresh);
        }
        // One row changed at a time, in a wide picture of a few rows a piece: every row is once
        // the last of a piece, or one that primes the next piece.
        image = picture({800, 70}, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            SCOPED_TRACE(QStringLiteral("row %1%2").arg(y).arg(runsOnly ? " (runs)" : " (primed)").toStdString());
            // Marks stay, so from one round to the next exactly one more row changes. In the first
            // round `kept` still holds the pieces of the last, differently sized picture of the
            // table.
            mark(y);
            EXPECT_EQ(png::imageChunks(image, level, runsOnly, &kept), png::imageChunks(image, level, runsOnly));
        }
    }
}

TEST(QuillaneFile, FileIsAnOrdinaryPngShowingTheCover)
{
    Fixture fx;
    const QByteArray bytes = written(fx.document, fx.images, fx.options());
    QBuffer buffer;
    buffer.setData(bytes);
    // The reader gets a buffer without a file name, so it can tell the format only from the bytes.
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "png");
    const QImage cover = reader.read();
    ASSERT_FALSE(cover.isNull()) << reader.errorString().toStdString();
    EXPECT_LE(std::max(cover.width(), cover.height()), 1024);
    // The blank cover written when none is drawn is a single pixel; this bound makes sure a real
    // one is there.
    EXPECT_GT(std::min(cover.width(), cover.height()), 100);

    QTemporaryDir dir;
    const QString path = dir.filePath("Cover.ql.png");
    ASSERT_EQ(writeFile(path, bytes), QString());
    // Only the last check needs the command, so a machine without it has still run the checks on
    // the picture when the test is skipped here.
    if (QStandardPaths::findExecutable("file").isEmpty())
        GTEST_SKIP() << "the file command is not installed";
    QProcess file;
    file.start("file", {"-b", path});
    ASSERT_TRUE(file.waitForFinished(10000));
    EXPECT_TRUE(file.readAllStandardOutput().startsWith("PNG image data"));
}

TEST(QuillaneFile, CoverIsDrawnByTheGivenRenderer)
{
    Fixture fx;
    QuillaneFile::WriteOptions options{0, true, 256, {}};
    // Ignores the size it is asked for and colours by page name, so the result shows both that the
    // writer scales what it gets and that it handed over the cover page.
    options.cover = [](const Page& page, const DocumentSource::Images&, int) {
        QImage image(2000, 1000, QImage::Format_RGB32); // larger than asked: the writer scales it down
        image.fill(page.name == "Page 1" ? Qt::red : Qt::green);
        return image;
    };
    const QImage cover = QImage::fromData(written(fx.document, fx.images, options), "PNG");
    // The longer side goes from 2000 to 256, and the shorter with it: 1000 × 256 / 2000 = 128.
    EXPECT_EQ(cover.size(), QSize(256, 128));
    EXPECT_EQ(cover.pixelColor(10, 10), QColor(Qt::red));

    // A renderer that draws nothing, and no renderer, both leave the stand-in.
    const QImage standIn = QImage::fromData(written(fx.document, fx.images, {0, true, 256, {}}), "PNG");
    EXPECT_EQ(standIn, QuillaneFile::standInCover(fx.document.pages[0], 256).convertToFormat(standIn.format()));
    options.cover = [](const Page&, const DocumentSource::Images&, int) { return QImage(); };
    EXPECT_EQ(QImage::fromData(written(fx.document, fx.images, options), "PNG"), standIn);

    // Turning the cover off still has to leave a valid PNG, which needs at least one pixel.
    const QImage blank = QImage::fromData(written(fx.document, fx.images, {0, false, 1024, {}}), "PNG");
    EXPECT_EQ(blank.size(), QSize(1, 1));
}

TEST(QuillaneFile, OpeningReadsTheIndexAndThenOnlyTheShownPage)
{
    Fixture fx;
    Document doc;
    for (int i = 0; i < 40; ++i) {
        Page p = fx.document.pages[0];
        p.name = QStringLiteral("P%1").arg(i);
        doc.pages.push_back(p);
    }
    // A large picture, so reading it by accident would show.
    QByteArray big(4 << 20, 'x');
    // The bytes are no picture in any format; they are stored and returned under their content key
    // without being decoded.
    for (int i = 0; i < big.size(); i += 7)
        big[i] = char(i * 31);
    DocumentSource::Images images = fx.images;
    images.insert(imageContentKey(big), big);

    QTemporaryDir dir;
    const QString path = dir.filePath("Many.ql.png");
    ASSERT_EQ(QuillaneFile::save(path, doc, images, {3, true, 1024, {}}).error(), QString());
    const qint64 fileSize = QFileInfo(path).size();

    auto& counters = QuillaneFile::readCounters();
    // The counters keep adding up, so each check takes the difference from a value noted just
    // before. Reads going on elsewhere at the same time would be counted too.
    const qint64 bytes0 = counters.bytes, reads0 = counters.chunks;
    std::shared_ptr<DocumentSource> source = openLazily(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pageCount(), 40);
    EXPECT_EQ(source->coverPage(), 3);
    EXPECT_EQ(source->pageRefs()[7].name, "P7");
    EXPECT_EQ(source->pageRefs()[7].layerCount, doc.pages[7].layerCount());
    const qint64 openBytes = counters.bytes - bytes0;
    // The stored picture alone is 4 MB before packing; names, layer counts and the cover page must
    // all come from the index.
    EXPECT_LT(openBytes, 16 * 1024) << "of " << fileSize;
    EXPECT_LE(counters.chunks - reads0, 6);
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(source->isLoaded(i));

    const qint64 reads1 = counters.chunks, bytes1 = counters.bytes;
    std::optional<Page> p = source->page(7);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "P7");
    EXPECT_EQ(p->contentSignature(), doc.pages[7].contentSignature());
    // Exactly one chunk for one page, and the loop below checks that no neighbouring page was
    // loaded along with it.
    EXPECT_EQ(counters.chunks - reads1, 1);
    EXPECT_LT(counters.bytes - bytes1, 16 * 1024);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(source->isLoaded(i), i == 7);

    // Pictures are listed without being read, and read when asked for.
    QStringList keys = images.keys();
    // The order in which a hash lists its keys is not fixed, while the source lists them sorted.
    keys.sort();
    EXPECT_EQ(source->imageKeys(), keys);
    EXPECT_TRUE(source->hasImage(imageContentKey(big)));
    // Still the one read of page 7: listing the pictures and asking whether one exists must be
    // answered from the index.
    EXPECT_EQ(counters.chunks - reads1, 1);
    EXPECT_EQ(source->image(imageContentKey(big)), big);

    // A picture already in the file is not added again; a new one is.
    const QByteArray extra = "not really a picture";
    // `adding` returns another source and the calls are chained, so the second picture is added to
    // the result of the first. Only `extra` may lengthen the list, as `big` is already there under
    // the same key.
    std::shared_ptr<DocumentSource> more = source->adding(big, imageContentKey(big))->adding(extra, imageContentKey(extra));
    keys << imageContentKey(extra);
    keys.sort();
    EXPECT_EQ(more->imageKeys(), keys);
    EXPECT_EQ(more->images().size(), keys.size());
}

TEST(QuillaneFile, PagesNotYetReadSurviveTheFileBeingReplaced)
{
    Fixture fx;
    QTemporaryDir dir;
    const QString path = dir.filePath("Doc.ql.png");
    ASSERT_EQ(QuillaneFile::save(path, fx.document, fx.images, {}).error(), QString());
    std::shared_ptr<DocumentSource> source = openLazily(path);
    ASSERT_TRUE(source);

    Document other;
    other.pages = {Page(QStringLiteral("Other"))};
    // Saves over the path while `source` is open and none of its pages has been asked for. The new
    // file has a single page and no pictures, so anything read from it by mistake could not pass
    // for the old contents.
    ASSERT_EQ(QuillaneFile::save(path, other, {}, {}).error(), QString());

    std::optional<Page> second = source->page(1);
    ASSERT_TRUE(second) << source->loadError(1).toStdString();
    EXPECT_EQ(second->contentSignature(), fx.document.pages[1].contentSignature());
    EXPECT_EQ(source->image(fx.photoKey), fx.images.value(fx.photoKey));
}

TEST(QuillaneFile, PagesLoadFromManyThreadsAtOnce)
{
    Fixture fx;
    Document doc;
    for (int i = 0; i < 24; ++i)
        doc.pages.push_back(fx.document.pages[size_t(i % 3)]);
    QTemporaryDir dir;
    const QString path = dir.filePath("Shared.ql.png");
    ASSERT_EQ(QuillaneFile::save(path, doc, fx.images, {}).error(), QString());
    std::shared_ptr<DocumentSource> source = openLazily(path);
    ASSERT_TRUE(source);
    // The threads only count what went wrong; the main thread checks the count after joining them
    // all.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 24; ++k) {
                // Each thread visits all 24 pages but begins five further on than the one before
                // (0, 5, 10, 15, 20 and, past the end, 1), so different pages are loaded at once
                // and each page is asked for by several threads.
                const int i = (k + t * 5) % 24;
                std::optional<Page> p = source->page(i);
                if (!p || p->contentSignature() != doc.pages[size_t(i)].contentSignature())
                    ++wrong;
                if (source->image(fx.photoKey) != fx.images.value(fx.photoKey))
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(QuillaneFile, FailedSaveLeavesThePreviousFileIntact)
{
    Fixture fx;
    QTemporaryDir dir;
    const QString path = dir.filePath("Keep.ql.png");
    ASSERT_EQ(QuillaneFile::save(path, fx.document, fx.images, {}).error(), QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Nested deeper than the format allows: the encoder refuses halfway through the document.
    Layer deep = named(LayerKind::group, "0", {0, 0, 1, 1});
    for (int i = 1; i <= layercodec::kMaxDepth + 5; ++i) {
        Layer parent = named(LayerKind::group, QString::number(i), {0, 0, 1, 1});
        parent.children = LayerList({deep});
        deep = parent;
    }
    Document bad = fx.document;
    // Puts the nested layers on the second page, so the first one can be encoded without trouble
    // before the save is refused.
    bad.pages[1].setLayers(LayerList({deep}));
    const QString error = QuillaneFile::save(path, bad, fx.images, {}).error();
    EXPECT_TRUE(error.contains("nested")) << error.toStdString();

    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The folder must hold nothing else: a failed save may not leave a partly written file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Keep.ql.png"});
}

TEST(QuillaneFile, DamagedForeignAndNewerFilesFailWithClearText)
{
    Fixture fx;
    const QByteArray good = written(fx.document, fx.images);
    const qsizetype index = findChunk(good, "qlIx");
    const qsizetype page = findChunk(good, "qlPg");
    ASSERT_GT(index, 0);
    // The cut and patched files below count on this order: cover first, then the index, then the
    // first page. It also rules out -1 for either position.
    ASSERT_GT(page, index);

    QByteArray newer = good;
    patchChunk(newer, index, [](QByteArray& d) { d[1] = 2; }); // the oldest reader that can read it
    QByteArray flippedPage = good;
    // Position 20 is byte 12 of the data, after the chunk's eight bytes of length and type. The
    // CRC is left as it was, so the mismatch itself is the damage here, as for the index below.
    flippedPage[page + 20] = char(flippedPage[page + 20] ^ 0x55);
    QByteArray flippedIndex = good;
    flippedIndex[index + 10] = char(flippedIndex[index + 10] ^ 0x01);
    QByteArray badRecord = good; // valid CRC, nonsense inside
    patchChunk(badRecord, page, [](QByteArray& d) {
        // Starts at 1 to leave the page's first byte as written, so that decoding gets past it and
        // fails on what follows.
        for (qsizetype i = 1; i < d.size(); ++i)
            d[i] = char(0xff);
    });

    const struct {
        const char* name;
        QByteArray bytes;
        // A part of the expected message, not all of it; the same text is looked for whether the
        // file is read whole or opened lazily.
        const char* text;
    } cases[] = {
        {"empty", QByteArray(), "isn't a Quillane document"},
        {"text", QByteArray("hello, this is not a picture at all, not even close"), "isn't a Quillane document"},
        {"plain png", encodedPicture("png"), "isn't a Quillane document"},
        {"cut after the index", good.left(index + 200), "incomplete"},
        {"cut in half", good.left(good.size() / 2), "incomplete"},
        {"last byte missing", good.left(good.size() - 1), "incomplete"},
        {"cut in the index", good.left(index + 12), "incomplete"},
        {"cut in the cover", good.left(index - 100), "incomplete"},
        {"newer version", newer, "newer version"},
        {"damaged index", flippedIndex, "damaged"},
        {"damaged page", flippedPage, "page 1 (“Page 1”) can't be read"},
        {"nonsense page", badRecord, "page 1 (“Page 1”) can't be read"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<QuillaneFile::Decoded> r = QuillaneFile::read(c.bytes);
        EXPECT_FALSE(r);
        EXPECT_TRUE(r.error().contains(QString::fromUtf8(c.text))) << r.error().toStdString();

        // Opened lazily, a damaged page shows up when it is read, with the same text.
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".ql.png");
        ASSERT_EQ(writeFile(path, c.bytes), QString());
        QString error;
        std::shared_ptr<DocumentSource> source = openLazily(path, &error);
        // If the index is intact, the file opens and the damage comes out only when the page is
        // loaded; `error` then takes that text for the check below. Otherwise it already holds the
        // reason opening failed.
        if (source) {
            EXPECT_FALSE(source->page(0));
            error = source->loadError(0);
            EXPECT_FALSE(source->fullDocument());
        }
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.text))) << error.toStdString();
    }
    // Random damage inside a well-formed index chunk (valid CRC) never crashes the reader.
    QRandomGenerator random(5);
    for (int round = 0; round < 1500; ++round) {
        QByteArray bent = good;
        patchChunk(bent, index, [&](QByteArray& d) {
            for (int k = 0; k < 1 + round % 3; ++k)
                d[random.bounded(int(d.size()))] = char(random.bounded(256));
        });
        Result<QuillaneFile::Decoded> r = QuillaneFile::read(bent);
        // A changed byte may happen to leave a readable file, so success is allowed; a failure
        // must come with a text.
        EXPECT_TRUE(r || !r.error().isEmpty());
    }

    QString error;
    EXPECT_FALSE(openLazily(dir.filePath("missing.ql.png"), &error));
    EXPECT_TRUE(error.startsWith("Couldn't read the file")) << error.toStdString();
}

// Files of a few hundred bytes that unpack into millions of records: reading stops with a clear
// text once what it holds passes the memory allowed, long before the machine runs out. The
// budget is small here so that the test stays light; the default one stops these files too.
TEST(QuillaneFile, SmallFilesThatExpandHugelyStopAtTheMemoryBudget)
{
    QTemporaryDir dir;
    ImportContext context;
    // 16 << 20 is 16,777,216 bytes, under 17 bytes for each of a million entries. The file itself
    // unpacks to only 2 bytes per empty layer, so it is the decoded layers that pass the budget,
    // not the unpacked bytes.
    context.limits.own.maxListMemory = 16 << 20;
    context.limits.own.maxPageMemory = 16 << 20;
    const QString budget = QStringLiteral("it needs more than 16 MB of memory.");
    struct Case {
        const char* what;
        QByteArray bytes;
        // The two limits show at different times: the page list is read on opening, while a page's
        // layers are decoded when the page is asked for.
        QString openError; // empty: opens, and then loading the page fails with pageError
        QString pageError; // empty: the page loads
    };
    const Case cases[] = {
        {"a page of a million empty layer records", hostile::ownFileWithEmptyLayers(1'000'000), {},
         QStringLiteral("The page “P” is too large to open: ") + budget},
        {"a page list of a million pages", hostile::ownFileWithPages(1'000'000),
         QStringLiteral("This document is too large to open: ") + budget, {}},
        {"a thousand empty layers", hostile::ownFileWithEmptyLayers(1000), {}, {}},
        {"a thousand pages", hostile::ownFileWithPages(1000), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("hostile.ql.png"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        const Result<Imported> opened = DocumentSource::ql(path, context);
        if (!c.openError.isEmpty()) {
            // The error of a file that opened is empty, so this also fails when the budget isn't
            // enforced.
            EXPECT_EQ(opened.error(), c.openError);
            continue;
        }
        ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
        const std::optional<Page> page = opened->source->page(0);
        EXPECT_EQ(opened->source->loadError(0), c.pageError);
        EXPECT_EQ(page.has_value(), c.pageError.isEmpty());
    }

    // The default budget: a million empty layers, shown in a window, would take the process past
    // a gigabyte.
    const QString path = dir.filePath(QStringLiteral("million.ql.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(hostile::ownFileWithEmptyLayers(1'000'000));
    f.close();
    const Result<Imported> opened = DocumentSource::ql(path, ImportContext());
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    EXPECT_FALSE(opened->source->page(0).has_value());
    EXPECT_EQ(opened->source->loadError(0),
              QStringLiteral("The page “P” is too large to open: it needs more than 1 GB of memory."));
}

TEST(QuillaneFile, ForeignNumbersAreRepairedAndRecordsAreBoundsChecked)
{
    // A page record written by hand: a layer with a NaN frame, infinite opacity, a NaN colour.
    wire::Writer w;
    w.fieldString(1, "Foreign");
    // `begin` returns a position that `end` needs to close the record, and records must be closed
    // from the inside out: the fill first, then the layer around it.
    const qsizetype layer = w.begin(2);
    w.fieldString(1, "L");
    w.tag(10, wire::WireType::bytes);
    // Four doubles of eight bytes each, for x, y, width and height.
    w.varuint(32);
    for (double d : {std::nan(""), 5.0, std::numeric_limits<double>::infinity(), 1e300})
        w.f64(d);
    w.fieldDouble(18, std::numeric_limits<double>::infinity());
    const qsizetype fill = w.begin(25);
    w.tag(1, wire::WireType::bytes);
    w.varuint(32);
    for (double d : {std::nan(""), 0.5, 0.5, std::nan("")})
        w.f64(d);
    w.end(fill);
    w.fieldVarint(999, 12345); // a field of a newer version: skipped
    w.end(layer);
    const QByteArray record = w.take();

    Result<Page> page = layercodec::decodePage(record);
    ASSERT_TRUE(page) << page.error().toStdString();
    const Layer* l = page->layer("L");
    ASSERT_TRUE(l);
    // The x that is not a number and the infinite width become 0, the 5 stays, and 1e300, being
    // finite but too large, is cut to the largest coordinate allowed.
    EXPECT_EQ(l->frame, QRectF(0, 5, 0, kMaxCoordinate));
    EXPECT_EQ(l->opacity, 1);
    ASSERT_EQ(l->fills.size(), 1u);
    // The bad red becomes 0 but the bad alpha becomes 1, so a damaged colour stays visible.
    EXPECT_EQ(*l->fills[0].paint.color(), (Color{0, 0.5, 0.5, 1}));

    // Every truncation and many random corruptions of a real page fail cleanly or decode.
    Fixture fx;
    const Result<QByteArray> encoded = layercodec::encodePage(fx.document.pages[0]);
    ASSERT_TRUE(encoded);
    const QByteArray real = *encoded;
    // Tries every shorter length, from empty to one byte short. The results are dropped, as a cut
    // between two records may well decode; what counts is that each call returns.
    for (qsizetype cut = 0; cut < real.size(); ++cut)
        (void)layercodec::decodePage(real.left(cut));
    QRandomGenerator random(7);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bent = real;
        for (int k = 0; k < 1 + round % 4; ++k)
            bent[random.bounded(int(bent.size()))] = char(random.bounded(256));
        if (const Result<Page> bentPage = layercodec::decodePage(bent); !bentPage) {
            EXPECT_FALSE(bentPage.error().isEmpty());
        }
    }

    // Nesting past the cap is refused, not recursed into.
    wire::Writer deep;
    // Holds the positions of the records still open. They are opened one inside the other,
    // `kMaxDepth + 11` in all, and closed from the last back to the first.
    std::vector<qsizetype> open;
    open.push_back(deep.begin(2));
    for (int i = 0; i < layercodec::kMaxDepth + 10; ++i)
        open.push_back(deep.begin(4));
    while (!open.empty()) {
        deep.end(open.back());
        open.pop_back();
    }
    const Result<Page> tooDeep = layercodec::decodePage(deep.take());
    EXPECT_FALSE(tooDeep);
    EXPECT_TRUE(tooDeep.error().contains("nested")) << tooDeep.error().toStdString();
}

// A large clip keeps its layers in order, and a layer the codec refuses anywhere in it fails
// the whole clip.
TEST(QuillaneFile, ClipboardOfManyLayersKeepsTheirOrder)
{
    std::vector<Layer> layers;
    for (int i = 0; i < 700; ++i) {
        Layer l(i % 3 == 0 ? LayerKind::group : LayerKind::path);
        l.name = QStringLiteral("Layer %1").arg(i);
        l.frame = QRectF(i, i % 7, 10 + i % 5, 10);
        // Gives groups a child and shapes a path, so that the two kinds differ in size and content
        // as well as in order.
        if (l.kind == LayerKind::group)
            l.children = LayerList{Layer(LayerKind::path)};
        else
            l.path = PathData::rect(QRectF(0, 0, 10, 10));
        layers.push_back(l);
    }
    const Result<QByteArray> bytes = QuillaneFile::encodeClipboard(layers, {});
    ASSERT_TRUE(bytes) << bytes.error().toStdString();
    const Result<QuillaneFile::Clip> clip = QuillaneFile::decodeClipboard(*bytes);
    ASSERT_TRUE(clip) << clip.error().toStdString();
    ASSERT_EQ(clip->layers.size(), layers.size());
    // Compared index by index, so two layers that traded places would fail although both arrived.
    for (size_t i = 0; i < layers.size(); ++i)
        EXPECT_EQ(clip->layers[i].signature(), layers[i].signature()) << i;

    Layer deep(LayerKind::group);
    for (int d = 0; d < layercodec::kMaxDepth + 2; ++d) {
        Layer outer(LayerKind::group);
        outer.children = LayerList{deep};
        deep = outer;
    }
    // Near the end of the 700, so the refusal comes when most layers before it are fine; the clip
    // must fail as a whole instead of arriving without this layer.
    layers[650] = deep;
    const Result<QByteArray> refused = QuillaneFile::encodeClipboard(layers, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contains("nested")) << refused.error().toStdString();
}

TEST(QuillaneFile, ClipboardRoundTripCarriesOnlyTheShownPictures)
{
    Fixture fx;
    std::vector<Layer> layers = fx.document.pages[0].layers().toVector();
    Result<QByteArray> bytes = QuillaneFile::encodeClipboard(layers, fx.images);
    ASSERT_TRUE(bytes);
    Result<QuillaneFile::Clip> clip = QuillaneFile::decodeClipboard(*bytes);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->layers.size(), layers.size());
    EXPECT_EQ(clip->layers[0].signature(), layers[0].signature());
    // The fixture has two pictures, but only the photo is used by a copied layer, one nested
    // inside the artboard.
    EXPECT_EQ(clip->images.keys(), QStringList{fx.photoKey});
    EXPECT_EQ(clip->images.value(fx.photoKey), fx.images.value(fx.photoKey));
    EXPECT_EQ(*QuillaneFile::encodeClipboard(clip->layers, clip->images), *bytes);

    QByteArray newer = *bytes;
    // Byte 7 is the second one after the six letters that mark a clip.
    newer[7] = 9; // oldest reader version
    const struct {
        const char* name;
        QByteArray bytes;
        const char* text;
    } foreign[] = {
        {"empty", QByteArray(), "no Quillane layers"},
        {"text", QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>"), "no Quillane layers"},
        {"magic only", QByteArray("QLCLIP"), "can't be read"},
        {"truncated", bytes->left(bytes->size() - 3), "can't be read"},
        {"trailing bytes", *bytes + "x", "can't be read"},
        {"newer", newer, "newer version"},
    };
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.name);
        const Result<QuillaneFile::Clip> refused = QuillaneFile::decodeClipboard(c.bytes);
        EXPECT_FALSE(refused);
        EXPECT_TRUE(refused.error().contains(c.text)) << refused.error().toStdString();
    }
    QRandomGenerator random(11);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bent = *bytes;
        // Leaves the first six bytes alone, so the damage falls in the contents and the clip isn't
        // simply turned away as foreign.
        bent[6 + random.bounded(int(bent.size()) - 6)] = char(random.bounded(256));
        (void)QuillaneFile::decodeClipboard(bent);
    }

    // A clip that files other bytes under the photo's key (another program's, or a hostile
    // one's): the bytes come under their own key, and the layers follow them.
    const QByteArray other("not the photo");
    // Both the key in the layers and the key the bytes are filed under are the photo's, but the
    // bytes are not.
    const Result<QByteArray> forged = QuillaneFile::encodeClipboard(layers, {{fx.photoKey, other}});
    ASSERT_TRUE(forged);
    const Result<QuillaneFile::Clip> rekeyed = QuillaneFile::decodeClipboard(*forged);
    ASSERT_TRUE(rekeyed);
    EXPECT_EQ(rekeyed->images.keys(), QStringList{imageContentKey(other)});
    QStringList keysUsed;
    // A std::function because a lambda has no name by which to call itself; it goes into children
    // since the photo sits inside the artboard.
    const std::function<void(const Layer&)> collect = [&](const Layer& l) {
        if (!l.imageKey.isEmpty())
            keysUsed << l.imageKey;
        for (const Layer& c : l.children)
            collect(c);
    };
    for (const Layer& l : rekeyed->layers)
        collect(l);
    // Without this, a clip whose layers had lost their keys altogether would pass the next check.
    EXPECT_FALSE(keysUsed.isEmpty());
    EXPECT_FALSE(keysUsed.contains(fx.photoKey));
    EXPECT_TRUE(keysUsed.contains(imageContentKey(other)));
}

TEST(QuillaneFile, FileNames)
{
    // The table fixes a few rules: the own ending is recognised in any case and normalised to
    // lower case, but needs a name before it; other names lose only what follows their last dot as
    // a base name; and an added ending replaces `.png` or `.ql` but is put behind others, as in
    // `logo.svg.ql.png`.
    const struct {
        const char* name;
        const char* base;
        const char* normalised;
        bool own;
    } cases[] = {
        {"Poster.ql.png", "Poster", "Poster.ql.png", true},
        {"Poster.QL.PNG", "Poster", "Poster.ql.png", true},
        {"Sketch 1", "Sketch 1", "Sketch 1.ql.png", false},
        {"Untitled", "Untitled", "Untitled.ql.png", false},
        {"photo.png", "photo", "photo.ql.png", false},
        {"notes.ql", "notes", "notes.ql.png", false},
        {"v1.2 draft", "v1", "v1.2 draft.ql.png", false},
        {"logo.svg", "logo", "logo.svg.ql.png", false},
        {"0A1B-UUID.ql.png", "0A1B-UUID", "0A1B-UUID.ql.png", true},
        {".ql.png", ".ql", "Untitled.ql.png", false},
        {"", "", "Untitled.ql.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuillaneFile::baseName(c.name), c.base);
        EXPECT_EQ(QuillaneFile::normalisedName(c.name), c.normalised);
        EXPECT_EQ(QuillaneFile::isOwnDocumentName(c.name), c.own);
    }
    EXPECT_TRUE(QuillaneFile::isImportedFormat("/tmp/a/Logo.SVG"));
    EXPECT_TRUE(QuillaneFile::isImportedFormat("App.sketch"));
    EXPECT_TRUE(QuillaneFile::isImportedFormat("Board.fig"));
    EXPECT_FALSE(QuillaneFile::isImportedFormat("Poster.ql.png"));
    // Only the last part of the path counts, so a folder whose name ends like an imported format
    // doesn't make the files in it one.
    EXPECT_FALSE(QuillaneFile::isImportedFormat("/tmp/dir.svg/file"));
}
