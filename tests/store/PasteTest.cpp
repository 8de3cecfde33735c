/*
 * Checks where pasted, duplicated, inserted and dropped content lands in a DocumentStore, what is
 * stored for it, and what Undo and Redo do with it. Two fixtures adopt a small known page. One is
 * for layers copied from a document. The other is for pictures, files and SVG that a test puts on
 * the system clipboard itself. Foreign content arrives in two steps: the call sets a placeholder
 * status and returns, then the layer appears once the event loop has run, so the tests go through
 * the waiting helpers before they look at the page. Tables of cases call SetUp again for a fresh
 * page, and positions are compared in page coordinates.
 */
#include "FakeShell.h"
#include "StoreFixture.h"

#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/geom/Geometry.h"
#include "core/picture/PictureFile.h"
#include "core/render/Renderer.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QUrl>

using namespace ql;
using namespace ql::test;

namespace {

// Pastes and waits until other programs' content, read off the main thread, is in; false when
// nothing was pasted.
bool pasteAndWait(DocumentStore& store)
{
    // A false here means the paste was turned down at once. A true may only mean that reading has
    // begun, so the outcome is taken from the status further down.
    if (!store.paste())
        return false;
    // qWaitFor keeps the event loop running, which a result handed over from another thread needs
    // in order to arrive. The placeholder "Pasting…" matches the prefix, while a final status such
    // as "Pasted 3 shapes" does not, so the loop ends on the first real outcome or after 30
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.status().startsWith(QStringLiteral("Pasting")); }, 30000))
        << "the paste never ended";
    // By now paste() has already returned true, so content that turned out unreadable can be told
    // from a success only by this status text.
    return store.status() != QStringLiteral("Nothing to paste");
}

// Waits until a picture read for placing off the main thread is placed or refused.
void waitForPlacing(DocumentStore& store)
{
    // Call this after the placing has been started: with any other status showing, the condition
    // holds at once and nothing is waited for. The file name follows the blank, as in "Placing
    // scan…".
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.status().startsWith(QStringLiteral("Placing ")); }, 30000))
        << "the picture never arrived";
}

// Encodes a plain one-coloured picture and returns the file's bytes. Tests compare these bytes, or
// the key made from them, with what the store keeps, so one result has to be reused rather than
// encoded anew for the comparison.
QByteArray pictureBytes(QSize size, QColor colour, const char* format = "png")
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(img)) << writer.errorString().toStdString();
    return bytes;
}

// The id doubles as the name. A pasted layer gets a new id but keeps its name, so the name is what
// identifies the copy afterwards.
Layer imageLayer(const QString& id, const QString& key, const QRectF& frame)
{
    Layer l(LayerKind::image);
    l.id = id;
    l.name = id;
    l.imageKey = key;
    l.frame = frame;
    return l;
}

// The children's frames are relative to the artboard's corner, not to the page: a child at (30,
// 30) in a board at (300, 0) is at (330, 30) on the page.
Layer artboard(const QString& id, const QRectF& frame, std::vector<Layer> children)
{
    Layer b = groupLayer(id, std::move(children));
    b.isArtboard = true;
    b.frame = frame;
    return b;
}

// What another program puts on the clipboard.
struct Foreign {
    // A list of pairs rather than a map, so the flavours are set on the clipboard in the order a
    // case writes them.
    QList<QPair<QString, QByteArray>> data;
    // Null, as left by {}, means the clipboard offers no text at all, which is different from
    // offering an empty text.
    QString text;
    QList<QUrl> urls;
};

// Replaces the whole clipboard with the given flavours, so nothing from an earlier case or an
// earlier copy remains to be pasted by mistake.
void fillClipboard(const Foreign& foreign)
{
    // Not deleted here, because QClipboard::setMimeData takes ownership of the object.
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : foreign.data)
        mime->setData(type, bytes);
    if (!foreign.text.isNull())
        mime->setText(foreign.text);
    if (!foreign.urls.isEmpty())
        mime->setUrls(foreign.urls);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// The colour the page draws at a point (page coordinates), transparent where nothing is.
QColor drawnAt(const DocumentStore& store, QPointF point)
{
    // The rendered region is 10 × 10 and starts 5 before the point on both axes, so pixel (5, 5)
    // is the point itself. For (140, 140) the region runs from (135, 135) to (145, 145). A render
    // without a result also reads as transparent.
    const Renderer renderer(store.source()->images());
    const Result<QImage> picture = renderer.render(*store.page(), 10, QRectF(point - QPointF(5, 5), QSizeF(10, 10)));
    return picture ? picture->pixelColor(5, 5) : QColor(Qt::transparent);
}

// Joins the layer's origin on the page, worked out through its containers, with the size from its
// own frame. A layer inside a group or artboard can then be compared with plain page numbers. An
// id that is not on the page gives a null rectangle.
QRectF pageFrame(const DocumentStore& store, const QString& id)
{
    const Layer* l = store.page()->layer(id);
    const std::optional<QPointF> origin = PageGeometry(*store.page()).absoluteOrigin(id);
    return l && origin ? QRectF(*origin, l->frame.size()) : QRectF();
}

// Paste and duplicate leave the new layers selected, which is how a test learns the id of a layer
// it did not name. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value; with nothing selected the id is empty.
QString onlySelected(const DocumentStore& store)
{
    EXPECT_EQ(store.selection().size(), 1);
    return store.selection().isEmpty() ? QString() : *store.selection().begin();
}

// A page of two artboards, loose layers and a group:
//   board1 (0, 0, 200 × 200) holding inA at (10, 10); board2 (300, 0, 200 × 200) holding inB
//   at (30, 30), that is (330, 30) on the page; free at (600, 0, 40 × 40); g at (600, 100)
//   holding g1 at (10, 10), that is (610, 110); other at (700, 300, 60 × 60).
class PasteTest : public ::testing::Test {
protected:
    // The table test calls this again for each row, so a row starts from a newly adopted document
    // rather than from what the previous row left behind.
    void SetUp() override
    {
        // The group's frame is set after it is built. It moves g1, at (10, 10) inside, to (610,
        // 110) on the page, the place the expected offsets count from.
        Layer g = groupLayer("g", {rectLayer("g1", 10, 10, 20, 20)});
        g.frame = QRectF(600, 100, 100, 100);
        Page page(QStringLiteral("P"));
        page.setLayers(LayerList{artboard("board1", {0, 0, 200, 200}, {rectLayer("inA", 10, 10, 20, 20)}),
                                 artboard("board2", {300, 0, 200, 200}, {rectLayer("inB", 30, 30, 20, 20)}),
                                 rectLayer("free", 600, 0, 40, 40), g, rectLayer("other", 700, 300, 60, 60)});
        shell.attach(store);
        store.adopt(Document({page}), {});
    }

    // The selection is a set, so the order of the ids given here has no effect on the order in
    // which layers are copied or pasted.
    void select(const QStringList& ids) { store.setSelection(QSet<QString>(ids.begin(), ids.end())); }
    // Leaves the copied layers selected. A test that needs another selection while pasting has to
    // call select after this, not before.
    void copy(const QStringList& ids)
    {
        select(ids);
        store.copySelection();
    }

    FakeShell shell;
    DocumentStore store;
};

// One row of the landing table: what is copied, what is selected when the paste runs, and where
// the new layer must then be.
struct Placement {
    const char* name;
    QStringList copied;
    QStringList selected;
    QRectF landed;                 // the pasted layer's page rectangle
    std::optional<QString> parent; // its container (none: the top level)
    std::optional<QString> above;  // the layer it lies directly above; none: front-most there
};

TEST_F(PasteTest, WhereCopiedLayersLand)
{
    // How the numbers come about: g1 is at (610, 110) on the page, so 20 off is (630, 130).
    // Centred on other, whose middle is (730, 330), a 20 × 20 layer starts at (720, 320). Free, 40
    // wide, centred in a 200 wide board starts at (200 - 40) / 2 = 80. The boards end at x = 500
    // and the next slot starts at 540, a gap of 40.
    const Placement cases[] = {
        {"the copied layer still selected: 20 off, above it in its group", {"g1"}, {"g1"}, {630, 130, 20, 20}, "g", "g1"},
        {"another layer selected: centred on it, above it", {"g1"}, {"other"}, {720, 320, 20, 20}, {}, "other"},
        {"nothing selected: 20 off, in front", {"free"}, {}, {620, 20, 40, 40}, {}, {}},
        {"nothing selected, landing on an artboard: adopted by it", {"inA"}, {}, {30, 30, 20, 20}, "board1", {}},
        {"several selected: as with nothing", {"free"}, {"free", "other"}, {620, 20, 40, 40}, {}, {}},
        {"its own artboard selected: 20 off, back into it", {"inA"}, {"board1"}, {30, 30, 20, 20}, "board1", {}},
        {"another artboard selected: same place on it", {"inB"}, {"board1"}, {30, 30, 20, 20}, "board1", {}},
        {"an artboard selected, copied from no artboard: centred in it", {"free"}, {"board1"}, {80, 80, 40, 40}, "board1", {}},
        {"artboards: the next board slot", {"board1"}, {}, {540, 0, 200, 200}, {}, {}},
        {"an artboard with itself selected: the next board slot", {"board1"}, {"board1"}, {540, 0, 200, 200}, {}, {}},
        // An artboard is never put inside a group beside the selected layer.
        {"artboards with a nested layer selected: top level", {"board1"}, {"g1"}, {540, 0, 200, 200}, {}, {}},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The order matters: copying sets the selection to the copied layers, and the row's own
        // selection then replaces it before the paste.
        copy(c.copied);
        select(c.selected);
        // Taken just before the paste, so the comparison after Undo shows that the content as a
        // whole is back, not just that one layer has gone.
        const Signature before = store.page()->contentSignature();
        ASSERT_TRUE(store.paste());
        const QString id = onlySelected(store);
        EXPECT_FALSE(c.copied.contains(id)); // a new layer
        // Compared in page coordinates whatever the container is. For inB pasted into board1, its
        // (30, 30) inside board2 becomes (30, 30) on the page, since board1 sits at the origin.
        EXPECT_EQ(pageFrame(store, id), c.landed);
        EXPECT_EQ(store.page()->parent(id), c.parent);
        const LayerList siblings = store.page()->children(c.parent);
        const int index = store.page()->indexInParent(id);
        // Siblings are listed from back to front. The layer directly below the pasted one is
        // therefore at index - 1, and the front-most layer has the last index.
        if (c.above)
            EXPECT_EQ(siblings[index - 1].id, *c.above);
        else
            EXPECT_EQ(index, siblings.size() - 1);
        EXPECT_EQ(store.undoManager().undoActionName(), "Paste");
        EXPECT_TRUE(store.isDirty());

        store.undo();
        EXPECT_TRUE(store.page()->contentSignature() == before);
        EXPECT_FALSE(store.page()->contains(id));
        store.redo();
        // Looking up the old id works because Redo brings back the same layer under the same id
        // instead of pasting a new one.
        EXPECT_EQ(pageFrame(store, id), c.landed);
        EXPECT_EQ(store.page()->parent(id), c.parent);
    }
}

// Paste counts its offset from where the layer was copied, so a second paste covers the first.
// Duplicate counts from the selected layer, and since each duplicate becomes the selection,
// repeated calls walk away in steps of 20.
TEST_F(PasteTest, RepeatedPastePilesUpAndRepeatedDuplicateSteps)
{
    copy({"g1"});
    ASSERT_TRUE(store.paste());
    const QString first = onlySelected(store);
    ASSERT_TRUE(store.paste());
    const QString second = onlySelected(store);
    EXPECT_EQ(pageFrame(store, first), QRectF(630, 130, 20, 20));
    EXPECT_EQ(pageFrame(store, second), QRectF(630, 130, 20, 20));
    // Both copies have the same frame, so the stacking order tells them apart: the second lies
    // directly above the first, which was selected when it was pasted.
    EXPECT_EQ(store.page()->indexInParent(second), store.page()->indexInParent(first) + 1);

    // The second pasted copy is still selected, so the original is selected again to make the
    // steps start from (610, 110).
    select({"g1"});
    for (const QPointF expected : {QPointF(630, 130), QPointF(650, 150), QPointF(670, 170)}) {
        ASSERT_TRUE(store.duplicateSelection());
        EXPECT_EQ(pageFrame(store, onlySelected(store)).topLeft(), expected);
        EXPECT_EQ(store.undoManager().undoActionName(), "Duplicate");
    }
    const QString last = onlySelected(store);
    // One Undo takes back just the latest duplicate, and the name moves over to the redo side.
    store.undo();
    EXPECT_FALSE(store.page()->contains(last));
    EXPECT_EQ(store.undoManager().redoActionName(), "Duplicate");
    store.redo();
    EXPECT_TRUE(store.page()->contains(last));
}

TEST_F(PasteTest, DuplicateWithNothingSelectedPastesTheClipboard)
{
    copy({"free", "other"});
    select({});
    ASSERT_TRUE(store.duplicateSelection());
    EXPECT_EQ(store.selection().size(), 2);
    // The layers come from the clipboard here, yet the step is named after the command that was
    // called.
    EXPECT_EQ(store.undoManager().undoActionName(), "Duplicate");
    // The fixture has five layers at the top level: two boards, free, g and other. The copies land
    // at (620, 20) and (720, 320), on neither board, so both join the top level and make seven.
    EXPECT_EQ(store.page()->children(std::nullopt).size(), 7);
}

TEST_F(PasteTest, PasteAtSelection)
{
    copy({"g1"});
    // The clip's corner at the selection's corner (330, 0), directly above its front-most layer.
    select({"inB", "free", "other"});
    ASSERT_TRUE(store.pasteAtSelection());
    QString id = onlySelected(store);
    EXPECT_EQ(pageFrame(store, id), QRectF(330, 0, 20, 20));
    // The point (330, 0) lies on board2, but the layer is not adopted by it: with a loose layer in
    // the selection, the place beside the front-most selected layer decides the container.
    EXPECT_EQ(store.page()->parent(id), std::nullopt);
    EXPECT_EQ(store.page()->children(std::nullopt)[store.page()->indexInParent(id) - 1].id, "other");
    store.undo();
    EXPECT_FALSE(store.page()->contains(id));

    // Only artboards selected: at their corner, adopted by the artboard under it.
    select({"board2"});
    ASSERT_TRUE(store.pasteAtSelection());
    id = onlySelected(store);
    // The corner is that of board2 itself, (300, 0). Compared with its parent the layer is then at
    // (0, 0).
    EXPECT_EQ(pageFrame(store, id), QRectF(300, 0, 20, 20));
    EXPECT_EQ(store.page()->parent(id), "board2");

    // Nothing selected: an ordinary paste.
    select({});
    ASSERT_TRUE(store.pasteAtSelection());
    // The same result as paste() without a selection: g1's (610, 110) moved by 20.
    EXPECT_EQ(pageFrame(store, onlySelected(store)), QRectF(630, 130, 20, 20));
}

// Undo of a paste removes exactly the pasted layers from the page they went to, whatever is
// shown, selected or boxed when it runs.
TEST_F(PasteTest, UndoRemovesThePastedLayersFromTheirPage)
{
    const QByteArray picture = pictureBytes({20, 20}, Qt::blue);
    // The given point becomes the picture's top-left corner, so it covers (0, 400) to (20, 420),
    // away from everything else on the page.
    ASSERT_TRUE(store.placeImage(picture, "photo", QPointF(0, 400)));
    const QString photo = onlySelected(store);
    copy({"free", "other"});
    select({});
    ASSERT_TRUE(store.paste());
    const QSet<QString> pasted = store.selection();
    // Several layers are counted in the name, while a single one gives plain "Paste". The check
    // also makes sure the step on top is the paste and not the earlier placing.
    ASSERT_EQ(store.undoManager().undoActionName(), "Paste 2 Layers");
    // Counts on the page that is shown at the moment of the call, so a result says something about
    // the paste's page only together with the page index.
    const auto pastedShown = [&] {
        int shown = 0;
        for (const QString& id : pasted)
            shown += store.page()->contains(id) ? 1 : 0;
        return shown;
    };

    // A pixel box drawn on the picture: Undo still takes the pasted layers away, not pixels.
    store.setSelection({photo});
    store.setPixelSelectID(photo);
    store.windowState().pixelSelectRect = QRectF(0, 0, 10, 10);
    store.undo();
    EXPECT_EQ(pastedShown(), 0);
    EXPECT_TRUE(store.page()->contains("free"));
    EXPECT_TRUE(store.page()->contains("other"));
    EXPECT_TRUE(store.page()->layer(photo)->imageEdits->erasures.empty());
    // The point is 5 in from the picture's corner at (0, 400). Still blue there, together with the
    // empty list of erasures, means Undo left the pixels alone.
    EXPECT_EQ(drawnAt(store, {5, 405}).rgba(), QColor(Qt::blue).rgba());
    store.redo();
    EXPECT_EQ(pastedShown(), 2);
    // Redo selects the pasted layers again, although the photo was the selection when Undo ran.
    EXPECT_EQ(store.selection(), pasted);

    // Another page shown: Undo acts on the page pasted to, and shows it.
    store.setPixelSelectID(std::nullopt);
    // Adding a page also shows it, which puts the paste's page out of sight before Undo is called.
    ASSERT_TRUE(store.addPage());
    ASSERT_EQ(store.pageIndex(), 1);
    store.undo();
    EXPECT_EQ(store.pageIndex(), 0);
    EXPECT_EQ(pastedShown(), 0);
    // The second page still exists after Undo, so the step that was undone is the paste and not
    // the adding of the page.
    EXPECT_EQ(store.source()->page(1)->layerCount(), 0);
}

// Runs each way of adding content while the page counts as loading. Each must refuse with the same
// message and leave the content, the stored pictures, the undo history and the dirty flag as they
// were.
TEST_F(PasteTest, NothingIsWrittenWhileThePageLoads)
{
    // Copied before loading starts, so the paste operations have something to paste and can fail
    // only for the reason under test.
    copy({"free"});
    const QByteArray png = pictureBytes({10, 10}, Qt::red);
    store.setIsPageLoading(true);
    const QStringList keys = store.source()->imageKeys();
    const Signature before = store.source()->page(0)->contentSignature();
    const std::function<bool()> ops[] = {
        [&] { return store.paste(); },
        [&] { return store.pasteAtSelection(); },
        [&] { return store.duplicateSelection(); },
        [&] { return store.placeImage(png, "x"); },
        [&] { return store.placeSVG("<svg width='10' height='10'><rect width='5' height='5'/></svg>", "x"); },
    };
    for (const auto& op : ops) {
        // Cleared before each call, otherwise the message left by the previous operation would
        // satisfy the check.
        store.setStatus({});
        EXPECT_FALSE(op());
        EXPECT_EQ(store.status(), "Wait until the page has loaded");
    }
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.isDirty());
    // Catches a picture whose bytes were put into the document before the placing was refused.
    EXPECT_EQ(store.source()->imageKeys(), keys);
    EXPECT_TRUE(store.source()->page(0)->contentSignature() == before);
}

// Copy in one document, paste into another: the layers, their pictures (the receiving
// document keeps its own bytes under a key it has), and where they land.
TEST(PasteBetweenDocuments, LayersAndTheirPictures)
{
    FakeShell shell;
    const QByteArray green = pictureBytes({4, 4}, Qt::green);
    const QByteArray blue = pictureBytes({4, 4}, Qt::blue);
    const QByteArray yellow = pictureBytes({4, 4}, Qt::yellow);
    const QString greenKey = imageContentKey(green);
    // The key belongs to the blue picture, but the receiving document is given yellow bytes under
    // it further down. The differing colours reveal which document's bytes are in use after the
    // paste.
    const QString sharedKey = imageContentKey(blue);

    DocumentStore from;
    shell.attach(from);
    Page source(QStringLiteral("Source"));
    source.setLayers(LayerList{imageLayer("photo", greenKey, {100, 100, 40, 40}),
                               groupLayer("g", {imageLayer("shared", sharedKey, {0, 0, 40, 40})}), rectLayer("r", 0, 0, 10, 10)});
    from.adopt(Document({source}), {{greenKey, green}, {sharedKey, blue}});
    // The selected layer named shared sits inside a group. It is copied on its own, without the
    // group, and comes out at the top level of the other document.
    from.setSelection({"photo", "shared", "r"});
    from.copySelection();

    DocumentStore to;
    shell.attach(to);
    Page target(QStringLiteral("Target"));
    target.setLayers(LayerList{rectLayer("existing", 500, 500)});
    to.adopt(Document({target}), {{sharedKey, yellow}});
    // Nothing is selected in the receiving document, so each layer lands 20 off the place it had
    // on its old page.
    ASSERT_TRUE(to.paste());
    ASSERT_EQ(to.selection().size(), 3);
    EXPECT_EQ(to.undoManager().undoActionName(), "Paste 3 Layers");

    EXPECT_EQ(to.source()->image(greenKey), green);
    EXPECT_EQ(to.source()->image(sharedKey), yellow);
    // The photo was at (100, 100, 40 × 40) and now covers (120, 120) to (160, 160), so this is its
    // middle.
    EXPECT_EQ(drawnAt(to, {140, 140}).rgba(), QColor(Qt::green).rgba());  // photo, 20 off
    EXPECT_EQ(drawnAt(to, {40, 40}).rgba(), QColor(Qt::yellow).rgba());   // shared, from its page place
    // This point also lies within the shared picture, which covers (20, 20) to (60, 60). Red shows
    // that r is drawn in front of it, as in the source.
    EXPECT_EQ(drawnAt(to, {25, 25}).rgba(), QColor(Qt::red).rgba());      // r
    EXPECT_EQ(drawnAt(to, {505, 505}).rgba(), QColor(Qt::red).rgba());    // existing

    // The pasted layers are new ones, in the copied order, in front.
    const LayerList top = to.page()->layers();
    ASSERT_EQ(top.size(), 4);
    EXPECT_EQ(top[1].name, "photo");
    EXPECT_EQ(top[2].name, "shared");
    EXPECT_EQ(top[3].name, "r");
    // The lookup goes by id. The copy has kept the name photo but not the id.
    EXPECT_FALSE(to.page()->contains("photo"));

    to.undo();
    EXPECT_EQ(to.page()->layers().size(), 1);
    EXPECT_EQ(drawnAt(to, {140, 140}).alpha(), 0);
    EXPECT_EQ(to.source()->image(greenKey), green); // pictures stay
    // Redo restores the layer, not its bytes. The photo can be drawn again because Undo left its
    // picture in the document.
    to.redo();
    EXPECT_EQ(drawnAt(to, {140, 140}).rgba(), QColor(Qt::green).rgba());
    EXPECT_EQ(from.page()->layers().size(), 3); // the source document is untouched
}

// Other programs' content, on a page whose content is (0, 0, 400 × 300): placed things are
// centred on (200, 150).
class ForeignPasteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Page page(QStringLiteral("P"));
        page.setLayers(LayerList{rectLayer("existing", 0, 0, 400, 300)});
        shell.attach(store);
        store.adopt(Document({page}), {});
    }

    // The layers the last step added, in front.
    const Layer* added() const
    {
        // The fixture's page starts with a single layer, so a list of one means nothing has been
        // added and gives null.
        const LayerList& top = store.page()->layers();
        return top.size() > 1 ? &top.back() : nullptr;
    }

    // Writes a file into the fixture's temporary directory and returns its full path. The file is
    // closed when f goes out of scope, before a paste can read it, and the same name used again
    // replaces the earlier content.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // Not touched by SetUp, so files written before a repeated SetUp stay readable for the whole
    // test. The directory is removed along with the fixture.
    QTemporaryDir dir;
    FakeShell shell;
    DocumentStore store;
};

// One clipboard and the single image layer it must turn into.
struct ForeignPicture {
    const char* name;
    // A function rather than a value, so that the files a case needs are written when its turn
    // comes.
    std::function<Foreign(ForeignPasteTest&)> clipboard;
    QString layerName;
    QRectF frame;
    QByteArray stored; // the bytes kept, exactly
    QColor drawn;      // at the centre
};

TEST_F(ForeignPasteTest, PicturesAndPictureFiles)
{
    const QByteArray bigRed = pictureBytes({1600, 1200}, Qt::red);
    const QByteArray smallBlue = pictureBytes({300, 200}, Qt::blue, "tiff");
    const QByteArray green = pictureBytes({100, 60}, Qt::green);
    // Begins with the PNG signature but holds no picture, so it looks right to a check of the
    // first bytes and fails only when it is decoded.
    const QByteArray garbage("\x89PNG\r\n\x1a\n not really a picture");
    const auto url = [this](const QString& name, const QByteArray& bytes) { return QUrl::fromLocalFile(file(name, bytes)); };
    // Frames are centred on (200, 150). The 1600 × 1200 picture is halved to 800 × 600 and starts
    // at (200 - 400, 150 - 300) = (-200, -150). The 300 × 200 one starts at (50, 50), the 100 × 60
    // one at (150, 120). A layer made from a file is named without the last suffix, so
    // "first.final.png" gives "first.final".
    const ForeignPicture cases[] = {
        {"PNG, shrunk to 800 on its longer side", [&](auto&) { return Foreign{{{"image/png", bigRed}}, {}, {}}; },
         "Pasted Image", {-200, -150, 800, 600}, bigRed, Qt::red},
        {"TIFF, kept as TIFF at its size", [&](auto&) { return Foreign{{{"image/tiff", smallBlue}}, {}, {}}; },
         "Pasted Image", {50, 50, 300, 200}, smallBlue, Qt::blue},
        {"undecodable PNG, then TIFF", [&](auto&) { return Foreign{{{"image/png", garbage}, {"image/tiff", smallBlue}}, {}, {}}; },
         "Pasted Image", {50, 50, 300, 200}, smallBlue, Qt::blue},
        {"foreign bytes in the layer flavour, then PNG",
         [&](auto&) { return Foreign{{{"com.quillane.layers", "QLCLIP\x01\x01garbage"}, {"image/png", green}}, {}, {}}; },
         "Pasted Image", {150, 120, 100, 60}, green, Qt::green},
        {"the first readable of three files",
         [&](auto&) {
             return Foreign{{}, {}, {url("broken.png", garbage), url("first.final.png", green), url("second.png", bigRed)}};
         },
         "first.final", {150, 120, 100, 60}, green, Qt::green},
        {"a Sketch file and a picture file: the picture",
         [&](auto&) { return Foreign{{}, {}, {url("design.sketch", "PK"), url("photo.tif", smallBlue)}}; },
         "photo", {50, 50, 300, 200}, smallBlue, Qt::blue},
        {"files before the picture flavour",
         [&](auto&) { return Foreign{{{"image/png", bigRed}}, {}, {url("photo.png", green)}}; },
         "photo", {150, 120, 100, 60}, green, Qt::green},
    };
    for (const ForeignPicture& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fillClipboard(c.clipboard(*this));
        ASSERT_TRUE(pasteAndWait(store));
        ASSERT_NE(added(), nullptr);
        EXPECT_EQ(store.page()->layers().size(), 2);
        EXPECT_EQ(added()->name, c.layerName);
        EXPECT_EQ(added()->frame, c.frame);
        // Shrinking changes only the layer's frame: the bytes kept are the ones offered, at full
        // size and in their own format.
        EXPECT_EQ(store.source()->image(added()->imageKey), c.stored);
        EXPECT_EQ(drawnAt(store, {200, 150}).rgba(), c.drawn.rgba());
        EXPECT_EQ(store.selection(), QSet<QString>({added()->id}));
        EXPECT_EQ(store.undoManager().undoActionName(), "Place Image");
        // No file was passed on to be opened as a document, not even the Sketch file that lies
        // beside a picture.
        EXPECT_TRUE(shell.pending.isEmpty());
        store.undo();
        EXPECT_EQ(store.page()->layers().size(), 1);
    }
}

TEST_F(ForeignPasteTest, NothingUsableChangesNothing)
{
    // The length is given explicitly because the literal contains zero bytes, at which a
    // conversion from a plain C string would stop.
    const QByteArray garbage("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\xff\xff\xff\xff", 20);
    // In order: an empty clipboard, two undecodable pictures, plain words, SVG in capitals, SVG
    // that is never closed, SVG without a shape, and URLs of a missing file and of one that is not
    // local.
    const Foreign cases[] = {
        {},
        {{{"image/png", garbage}, {"image/tiff", "II*\0junk"}}, {}, {}},
        {{}, QStringLiteral("just words"), {}},
        {{}, QStringLiteral("<SVG WIDTH='10' HEIGHT='10'><RECT WIDTH='5' HEIGHT='5'/></SVG>"), {}},
        {{}, QStringLiteral("<svg width='10' height='10'><rect width='5' height='5'/>"), {}},
        {{}, QStringLiteral("<svg width='10' height='10'></svg>"), {}},
        {{}, {}, {QUrl::fromLocalFile(QStringLiteral("/nonexistent/a.png")), QUrl(QStringLiteral("https://example.com/b.png"))}},
    };
    for (const Foreign& c : cases) {
        fillClipboard(c);
        // Covers both ways to fail, being refused at once and finding nothing usable after
        // reading.
        EXPECT_FALSE(pasteAndWait(store));
    }
    // The page is not set up anew between the cases, so these checks after the loop hold for the
    // whole table together.
    EXPECT_EQ(store.page()->layers().size(), 1);
    EXPECT_TRUE(store.source()->imageKeys().isEmpty());
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.isDirty());
}

// Bytes in the layer flavour come from any program: bent copies of a real clip either paste
// layers or fall through to the picture, and the document stays savable.
TEST_F(ForeignPasteTest, BentLayerClipsNeverBreakTheDocument)
{
    store.setSelection({"existing"});
    store.copySelection();
    // A real clip, taken from what copySelection has just put on the clipboard, so the damage
    // below starts from valid bytes.
    const QByteArray clip = QGuiApplication::clipboard()->mimeData()->data(DocumentStore::pasteboardType());
    ASSERT_FALSE(clip.isEmpty());
    const QByteArray png = pictureBytes({8, 8}, Qt::green);
    // The fixed seed gives the same sequence of damage in each run, so a failing round can be
    // repeated.
    QRandomGenerator random(18);
    for (int round = 0; round < 300; ++round) {
        QByteArray bent = clip;
        // Changes at most three bytes. A position can come up twice, and a byte can be replaced by
        // the value it already had.
        for (int n = 0; n < 3; ++n)
            bent[random.bounded(int(bent.size()))] = char(random.bounded(256));
        fillClipboard({{{"com.quillane.layers", bent}, {"image/png", png}}, {}, {}});
        // Succeeds whichever way the clip is taken: a clip that is still readable pastes layers,
        // and otherwise the valid PNG beside it is placed.
        EXPECT_TRUE(pasteAndWait(store));
    }
    QuillaneFile::WriteOptions options;
    // The check is about whether the document can be written, with the layers of 300 rounds piled
    // up in it, so the cover is left out.
    options.drawCover = false;
    EXPECT_TRUE(QuillaneFile::write(*store.source()->fullDocument(), store.source()->images(), options));
}

TEST_F(ForeignPasteTest, DocumentFilesOpenInsteadOfBeingPlaced)
{
    const QString svgPath = file("logo.svg", "<svg width='10' height='10'/>");
    const QString ownPath = file("Poster.QL.PNG", pictureBytes({4, 4}, Qt::red));
    fillClipboard({{}, {}, {QUrl::fromLocalFile(svgPath), QUrl::fromLocalFile(ownPath)}});
    // A window with a document that has unsaved changes hands the first document to the queue.
    store.setIsDirty(true);
    ASSERT_TRUE(pasteAndWait(store));
    // Two document files are on the clipboard, but just the first is queued. Neither becomes a
    // layer, although the second is a readable PNG.
    EXPECT_EQ(shell.pending, QStringList({svgPath}));
    EXPECT_EQ(shell.flushes, 1);
    EXPECT_EQ(store.page()->layers().size(), 1);

    // A vacant window opens it itself.
    DocumentStore vacant;
    // The store is attached but never adopts a document, which is what makes it vacant.
    shell.attach(vacant);
    ASSERT_TRUE(vacant.isVacant());
    ASSERT_TRUE(pasteAndWait(vacant));
    EXPECT_EQ(vacant.openingPath(), svgPath);
    // Still the one entry from the first window: the vacant store did not add to the shared queue.
    EXPECT_EQ(shell.pending.size(), 1);
}

// One SVG text and the layer expected from it. The size is that of the shapes' bounds after any
// scaling, not the width and height the drawing declares.
struct ForeignSVG {
    const char* name;
    QString text;
    QString layerName;
    QSizeF size;
    // Zero when the placed layer is itself the one shape, with no group around it.
    int children; // of the placed layer
    QString status;
};

TEST_F(ForeignPasteTest, SVGAsTextOrUnderItsType)
{
    // The first drawing's shapes span x from 10 to 250 and y from 10 to 190, the circle's lower
    // edge, hence 240 × 180 inside a declared 300 × 200. The 32 × 16 shape is enlarged by 6.25 to
    // 200 × 100, while one 64 long keeps its size. A group that was already in the drawing counts
    // as one shape in the status.
    const ForeignSVG cases[] = {
        {"three shapes, after white space",
         "\n  <svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'><rect x='10' y='10' width='100' height='50' fill='red'/>"
         "<rect x='150' y='10' width='100' height='50' fill='red'/><circle cx='100' cy='150' r='40' fill='red'/></svg>\n",
         "Pasted SVG", {240, 180}, 3, "Pasted 3 shapes"},
        {"three shapes straight on the page (a drawing without a size)",
         "<svg xmlns='http://www.w3.org/2000/svg'><rect x='10' y='10' width='100' height='50'/>"
         "<rect x='150' y='10' width='100' height='50'/><rect x='10' y='100' width='240' height='90'/></svg>",
         "Pasted SVG", {240, 180}, 3, "Pasted 3 shapes"},
        {"one path in one group: the path",
         "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'><g><path id='leaf' d='M10 10 H110 V90 Z'/></g></svg>",
         "leaf", {100, 80}, 0, "Pasted 1 shape"},
        {"three shapes in one group: the group",
         "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'><g id='trio'><rect width='10' height='70'/>"
         "<rect x='20' width='10' height='70'/><rect x='40' width='60' height='70'/></g></svg>",
         "trio", {100, 70}, 3, "Pasted 1 shape"},
        {"small: grown to 200", "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><rect width='32' height='16'/></svg>",
         "Pasted SVG", {200, 100}, 0, "Pasted 1 shape"},
        {"64 long: kept", "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><rect width='64' height='10'/></svg>",
         "Pasted SVG", {64, 10}, 0, "Pasted 1 shape"},
    };
    // Offered beside the SVG in each case, so the test also shows that the drawing is preferred to
    // a picture of it.
    const QByteArray png = pictureBytes({5, 5}, Qt::blue);
    for (const ForeignSVG& c : cases) {
        // As text, or only under the SVG type, as drawing programs and browsers offer it.
        for (const bool asText : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (asText ? " (text)" : " (image/svg+xml)"));
            SetUp();
            // In the second form the text stays null, so the drawing can be found only under its
            // own type.
            fillClipboard(asText ? Foreign{{{"image/png", png}}, c.text, {}}
                                 : Foreign{{{"image/png", png}, {"image/svg+xml", c.text.toUtf8()}}, {}, {}});
            ASSERT_TRUE(pasteAndWait(store));
            ASSERT_NE(added(), nullptr);
            EXPECT_EQ(added()->name, c.layerName);
            EXPECT_EQ(added()->frame.size(), c.size);
            EXPECT_EQ(added()->frame.center(), QPointF(200, 150));
            EXPECT_EQ(added()->children.size(), c.children);
            EXPECT_EQ(store.status(), c.status);
            EXPECT_EQ(store.undoManager().undoActionName(), "Paste SVG");
            store.undo();
            EXPECT_EQ(store.page()->layers().size(), 1);
        }
    }
}

TEST_F(ForeignPasteTest, PicturesInsidePastedSVGComeAlong)
{
    const QByteArray green = pictureBytes({2, 2}, Qt::green);
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                                       "width='300' height='200'><image x='0' y='0' width='100' height='100' "
                                       "xlink:href='data:image/png;base64,%1'/><rect x='100' y='0' width='100' height='100' "
                                       "fill='red'/></svg>")
                            .arg(QString::fromLatin1(green.toBase64()));
    fillClipboard({{}, svg, {}});
    ASSERT_TRUE(pasteAndWait(store));
    // The embedded picture is stored as the bytes decoded from base64, under the key made from
    // exactly those bytes.
    EXPECT_EQ(store.source()->image(imageContentKey(green)), green);
    // The 200 × 100 drawing centred on (200, 150): the picture left, the square right.
    EXPECT_EQ(drawnAt(store, {150, 150}).rgba(), QColor(Qt::green).rgba());
    EXPECT_EQ(drawnAt(store, {250, 150}).rgba(), QColor(Qt::red).rgba());
}

TEST_F(ForeignPasteTest, PlacingTheSamePictureTwiceStoresItOnce)
{
    const QByteArray png = pictureBytes({30, 20}, Qt::red);
    // placeImage has done its work when it returns, so no waiting is needed here. Without a name
    // the layer is called "Image".
    ASSERT_TRUE(store.placeImage(png, {}));
    ASSERT_TRUE(store.placeImage(png, "Again", QPointF(500, 500)));
    EXPECT_EQ(store.page()->layers().size(), 3);
    EXPECT_EQ(store.page()->layers()[1].name, "Image");
    // Without a point the picture is centred on the content: (200 - 15, 150 - 10) = (185, 140).
    // With one, its top-left corner goes there.
    EXPECT_EQ(store.page()->layers()[1].frame, QRectF(185, 140, 30, 20));
    EXPECT_EQ(store.page()->layers()[2].frame, QRectF(500, 500, 30, 20));
    // The key is made from the content, so the second placing finds the bytes already present and
    // both layers share one entry.
    EXPECT_EQ(store.source()->imageKeys(), QStringList({imageContentKey(png)}));
}

// A store that never adopted a document has no page to place on. Both calls must refuse, and
// neither may create a document to hold the content.
TEST_F(ForeignPasteTest, PlacingWithoutAPlaceStoresNothing)
{
    DocumentStore empty;
    EXPECT_FALSE(empty.placeImage(pictureBytes({4, 4}, Qt::red), "x"));
    EXPECT_FALSE(empty.placeSVG("<svg width='10' height='10'><rect width='5' height='5'/></svg>", "x"));
    EXPECT_EQ(empty.source(), nullptr);
}

TEST_F(ForeignPasteTest, InsertImage)
{
    // Cancelled: nothing.
    store.insertImage();
    EXPECT_EQ(shell.imageMessages, QStringList({"Choose an image to place"}));
    EXPECT_EQ(store.page()->layers().size(), 1);

    const QByteArray green = pictureBytes({100, 60}, Qt::green);
    // Only the last suffix is removed for the layer's name, so "Holiday.jpeg" remains.
    shell.imageChoice = file("Holiday.jpeg.png", green);
    store.insertImage();
    waitForPlacing(store);
    ASSERT_NE(added(), nullptr);
    EXPECT_EQ(added()->name, "Holiday.jpeg");
    EXPECT_EQ(drawnAt(store, {200, 150}).rgba(), QColor(Qt::green).rgba());
    EXPECT_EQ(store.undoManager().undoActionName(), "Place Image");

    // One path leads to a file that is no picture, the other to no file at all. Both must end in
    // the same message and one beep.
    for (const QString& path : {file("broken.png", "not a picture"), dir.filePath("missing.png")}) {
        SCOPED_TRACE(path.toStdString());
        // Cleared so that the message checked below comes from this path and not from the one
        // before.
        store.setStatus({});
        const int beeps = shell.beeps;
        shell.imageChoice = path;
        store.insertImage();
        waitForPlacing(store);
        EXPECT_EQ(store.status(), "That image couldn't be read");
        EXPECT_EQ(shell.beeps, beeps + 1);
        EXPECT_EQ(store.page()->layers().size(), 2);
    }
}

TEST_F(ForeignPasteTest, DroppedPictureData)
{
    const QByteArray tiff = pictureBytes({40, 30}, Qt::blue, "tiff");
    store.acceptDroppedImage(tiff, QStringLiteral("scan.tiff"));
    waitForPlacing(store);
    ASSERT_NE(added(), nullptr);
    EXPECT_EQ(added()->name, "scan");
    // Unlike a pasted TIFF, which keeps its bytes, a dropped one is converted, so the test reads
    // back what was stored instead of comparing it with the original.
    const QByteArray stored = store.source()->image(added()->imageKey);
    EXPECT_TRUE(stored.startsWith("\x89PNG")); // a decodable drop is stored as PNG
    // The key follows the converted bytes, not the ones that were dropped.
    EXPECT_EQ(added()->imageKey, imageContentKey(stored));
    EXPECT_EQ(drawnAt(store, {200, 150}).rgba(), QColor(Qt::blue).rgba());

    store.acceptDroppedImage(pictureBytes({10, 10}, Qt::red), std::nullopt);
    waitForPlacing(store);
    EXPECT_EQ(added()->name, "Dropped image");

    store.acceptDroppedImage("garbage", QStringLiteral("x.png"));
    waitForPlacing(store);
    EXPECT_EQ(store.status(), "That image couldn't be read");
    EXPECT_EQ(shell.beeps, 1);
    // The existing layer and the two good drops. The unreadable one added nothing.
    EXPECT_EQ(store.page()->layers().size(), 3);
}

// Pictures and drawings from outside are read and decoded on the reader's threads, never on the
// window's: while those threads are busy the window shows what is coming and places nothing;
// the content arrives once they are free.
TEST_F(ForeignPasteTest, PicturesAndDrawingsAreReadOffTheWindowsThread)
{
    const QByteArray green = pictureBytes({100, 60}, Qt::green);
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><rect width='40' height='20'/></svg>");
    struct Way {
        const char* name;
        std::function<void()> start;
        // The status expected while the readers are busy. A placed file is announced by its name
        // without the suffix, a paste just as "Pasting…".
        QString placeholder;
        QString layerName;
    };
    const Way ways[] = {
        {"dropped picture data", [&] { store.acceptDroppedImage(green, QStringLiteral("scan.png")); }, QStringLiteral("Placing scan…"), "scan"},
        {"Insert Image",
         [&] {
             shell.imageChoice = file("inserted.png", green);
             store.insertImage();
         },
         QStringLiteral("Placing inserted…"), "inserted"},
        {"a pasted picture file",
         [&] {
             fillClipboard({{}, {}, {QUrl::fromLocalFile(file("pasted.png", green))}});
             EXPECT_TRUE(store.paste());
         },
         QStringLiteral("Pasting…"), "pasted"},
        {"pasted picture data",
         [&] {
             fillClipboard({{{"image/png", green}}, {}, {}});
             EXPECT_TRUE(store.paste());
         },
         QStringLiteral("Pasting…"), "Pasted Image"},
        {"pasted SVG text",
         [&] {
             fillClipboard({{}, svg, {}});
             EXPECT_TRUE(store.paste());
         },
         QStringLiteral("Pasting…"), "Pasted SVG"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SetUp();
        {
            // Keeps the reader threads occupied until the end of this block. The state in between
            // can then be checked without racing against a fast decode.
            BusyReaders busy;
            way.start();
            // Lets work already queued for the window's thread run. If the content were read on
            // that thread it could appear now, and the layer count below would show it.
            QCoreApplication::processEvents();
            EXPECT_EQ(store.page()->layers().size(), 1);
            EXPECT_EQ(store.status(), way.placeholder);
        }
        // Waits for the layer itself rather than for a status, so the test fails if the
        // placeholder goes away without anything arriving.
        ASSERT_TRUE(QTest::qWaitFor([&] { return added() != nullptr; }, 30000)) << "it never arrived";
        EXPECT_EQ(added()->name, way.layerName);
        // The placeholders end in this character, so this shows the status has moved on from
        // announcing the content.
        EXPECT_FALSE(store.status().endsWith(QChar(0x2026)));
        store.undo();
    }
}

// Every way a picture comes in marks, while it is decoded, the frame it then lands in, and the
// mark goes when it lands.
TEST_F(ForeignPasteTest, APictureOnItsWayIsMarkedWhereItLands)
{
    // Longer than 800, so it is shrunk to 800 × 200 and lands at (-200, 50). The mark must
    // therefore already have the reduced size, not the picture's own.
    const QByteArray blue = pictureBytes({1200, 300}, Qt::blue);
    const struct {
        const char* name;
        std::function<void()> start;
    } ways[] = {
        {"dropped picture data", [&] { store.acceptDroppedImage(blue, QStringLiteral("scan.png")); }},
        {"Insert Image",
         [&] {
             shell.imageChoice = file("inserted.png", blue);
             store.insertImage();
         }},
        {"a pasted picture file",
         [&] {
             fillClipboard({{}, {}, {QUrl::fromLocalFile(file("pasted.png", blue))}});
             EXPECT_TRUE(store.paste());
         }},
        {"pasted picture data",
         [&] {
             fillClipboard({{{"image/png", blue}}, {}, {}});
             EXPECT_TRUE(store.paste());
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SetUp();
        QList<QRectF> marked;
        // The signal is also emitted when a mark is taken away. The list is empty then and the
        // loop adds nothing, so marked holds just the frames that were announced.
        const QMetaObject::Connection watch = QObject::connect(&store, &DocumentStore::placingChanged, [&] {
            for (const QRectF& frame : store.placing())
                marked << frame;
        });
        way.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return added() != nullptr; }, 30000)) << "it never arrived";
        // The lambda refers to the list of this round, so the connection has to end before the
        // list goes out of scope.
        QObject::disconnect(watch);
        EXPECT_EQ(added()->kind, LayerKind::image);
        // A second entry would mean the mark was moved or announced again on the way.
        ASSERT_EQ(marked.size(), 1) << "marked once";
        EXPECT_EQ(marked.front(), added()->frame);
        EXPECT_TRUE(store.placing().isEmpty());
        store.undo();
    }
}

// On an empty page there is nothing to centre on: a picture or a drawing lands with its top-left
// corner at the page's origin, where a new page's view begins, not centred on it, mostly out of
// view. With something on the page the next one is centred on it.
TEST_F(ForeignPasteTest, OnAnEmptyPageContentLandsAtTheOrigin)
{
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='300' height='100'><rect width='300' height='100'/></svg>");
    const struct {
        const char* name;
        Foreign clipboard;
        QSizeF size;
    } cases[] = {
        {"picture data", {{{"image/png", pictureBytes({1200, 300}, Qt::blue)}}, {}, {}}, {800, 200}},
        {"SVG text", {{}, svg, {}}, {300, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the fixture's page with one without layers. The helper added() cannot be used
        // on it, because it takes the first layer for one that was there before.
        store.adopt(Document({Page(QStringLiteral("Empty"))}), {});
        fillClipboard(c.clipboard);
        ASSERT_TRUE(pasteAndWait(store));
        ASSERT_EQ(store.page()->layers().size(), 1);
        // The 1200 × 300 picture is reduced to 800 × 200 as elsewhere, and the 300 × 100 drawing
        // keeps its size.
        EXPECT_EQ(store.page()->layers().front().frame, QRectF(QPointF(0, 0), c.size));
        ASSERT_TRUE(pasteAndWait(store));
        ASSERT_EQ(store.page()->layers().size(), 2);
        // Centring something on a layer of the same size gives the same frame, so the second copy
        // covers the first exactly.
        EXPECT_EQ(store.page()->layers().back().frame, QRectF(QPointF(0, 0), c.size)) << "centred on the first";
    }
}

// A drawing the reader could not take whole is pasted with what was read, and the paste says
// what was left out, as opening such a drawing does.
TEST_F(ForeignPasteTest, WhatAPastedDrawingLeftOutIsSaid)
{
    // The foreignObject stands between two rectangles, so the count of two also shows that reading
    // went on after the part that was left out.
    fillClipboard({{},
                   "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'><rect width='100' height='50'/>"
                   "<foreignObject width='50' height='50'><p>web</p></foreignObject><rect x='150' width='100' height='50'/></svg>",
                   {}});
    ASSERT_TRUE(pasteAndWait(store));
    ASSERT_NE(added(), nullptr);
    EXPECT_EQ(added()->children.size(), 2);
    EXPECT_EQ(store.status(), "Pasted 2 shapes · 1 note");
    // The note is kept in the same list as the font warnings, marked "Import", and names the
    // element that was dropped.
    ASSERT_EQ(store.fontWarnings().size(), 1);
    EXPECT_EQ(store.fontWarnings()[0].first, "Import");
    EXPECT_TRUE(store.fontWarnings()[0].second.contains("foreignObject"));
}

} // namespace
