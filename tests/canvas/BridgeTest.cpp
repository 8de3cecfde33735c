// The bridge: update order, once-per-serial requests, deferred work and the actions it
// carries out for the canvas.
#include "CanvasFixtures.h"

#include "canvas/CanvasRepresentable.h"
#include "canvas/tools/TextEditTool.h"
#include "core/ImageKey.h"
#include "core/render/PageGeometry.h"
#include "chat/ChatSession.h"
#include "core/render/Renderer.h"
#include "imaging/PictureJobs.h"
#include "model/Credentials.h"
#include "model/SecretStore.h"
#include "store/window/EraserSettings.h"

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QTest>

using namespace ql;
using namespace ql::test;

namespace {

// These tests drive a CanvasRepresentable standing between a DocumentStore and the PageCanvas it
// owns. What a test writes to the store reaches the canvas in an update that runs on a later turn
// of the event loop, or at once when the test calls update() itself; what the canvas asks for goes
// back to the store through the CanvasActions interface the bridge implements. Tests on the shared
// fixture start with page "A" fitted on an 800 by 600 canvas. Those that need real picture bytes
// or thousands of layers build a store first and then a bridge on it.
Document document()
{
    Layer t(LayerKind::text);
    t.id = "t";
    t.frame = QRectF(0, 0, 100, 20);
    t.text.edit().text = QStringLiteral("Hello");
    // The picture carries no image key and no bytes are adopted with it, so tests on "img" can
    // check edits, frames and selection but nothing that reads pixels.
    Layer img(LayerKind::image);
    img.id = "img";
    img.frame = QRectF(0, 50, 20, 20);
    Page a = pageOf({box("a1", 0, 0, 400, 200), box("a2", 500, 300, 50, 50), t, img}, "A");
    Page b = pageOf({box("b1", 0, 0, 10, 10)}, "B");
    return Document({a, b});
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store takes its document and settles before the bridge exists, and the canvas gets
        // its size before the second settle. The bridge's first update therefore finds both a page
        // and an area to fit it in.
        store.adopt(document(), {});
        settle();
        bridge = std::make_unique<CanvasRepresentable>(&store);
        bridge->canvas()->resize(800, 600);
        settle();
    }
    PageCanvas& canvas() { return *bridge->canvas(); }
    DocumentStore store;
    // Declared after the store it points to, so it is destroyed first. Swapping the two members
    // would leave the bridge with a dangling store while it is torn down.
    std::unique_ptr<CanvasRepresentable> bridge;
};

} // namespace

TEST_F(Bridge, FirstUpdateFitsThePageAndPushesState)
{
    ASSERT_TRUE(canvas().page);
    EXPECT_EQ(canvas().page->name, "A");
    // The token tells the bridge which page it last showed; it has to match the store's once the
    // page is on the canvas.
    EXPECT_EQ(bridge->lastPageToken, store.pageToken());
    const QRectF content = contentBounds(*store.page());
    // The smaller of the two ratios is used so that the content fits both ways, and the factor
    // 0.94 leaves a margin around it.
    EXPECT_NEAR(canvas().scale(), std::min(800 / content.width(), 600 / content.height()) * 0.94, 1e-12);
}

TEST_F(Bridge, UpdatesRunAfterTheCurrentEventAndCoalesce)
{
    store.setSelection({"a1"});
    store.setTool(DocumentStore::Tool::rect);
    // Three writes in one event, two of them to the selection: the canvas must end with "a2", the
    // value the store holds when the update runs, and with the tool set in between.
    store.setSelection({"a2"});
    EXPECT_TRUE(canvas().selected().isEmpty()); // not inside the caller's event
    EXPECT_TRUE(bridge->isUpdateScheduled());
    // One pass of the event loop has to be enough, and the update must not schedule another one
    // behind itself.
    QCoreApplication::processEvents();
    EXPECT_FALSE(bridge->isUpdateScheduled());
    EXPECT_EQ(canvas().selected(), QSet<QString>{"a2"});
    EXPECT_EQ(canvas().tool(), DocumentStore::Tool::rect);
}

// Letting go of a move shows the page it leaves before the panels that follow the page take it
// (with thousands of layers they take a while): a panel told of the new page finds the canvas
// showing it already.
TEST_F(Bridge, TheEndOfAMoveIsShownBeforeThePanelsTakeThePage)
{
    canvas().show();
    store.adopt(document(), {});
    settle();
    store.setSelection({"a1"});
    std::optional<QRectF> shown;
    QObject panel;
    // The connection is direct, so the lambda runs inside the store's signal and records what the
    // canvas shows at that very moment. The panel is its context object: the connection ends with
    // it, before the captured local goes out of scope.
    QObject::connect(&store, &DocumentStore::pageChanged, &panel, [&] {
        const Layer* l = canvas().page ? canvas().page->layer("a1") : nullptr;
        shown = l ? std::optional<QRectF>(l->frame) : std::nullopt;
    });
    CanvasActions& actions = *bridge;
    actions.beginDrag("a1");
    // There is no settle before the check, so both the canvas and the panel must have been served
    // by the time endDrag returns. The frame starts at (0, 0), and the move by (10, 20) puts it at
    // (10, 20) with its size unchanged.
    actions.endDrag({10, 20});
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, QRectF(10, 20, 400, 200));
}

TEST_F(Bridge, ZoomRequestsRunOncePerSerialAndTheInitialOneNever)
{
    canvas().setScale(3);
    // Serial 0 counts as already handled. Had this request run, the scale would have gone from 3
    // to 1.
    store.setZoomRequest(ZoomRequest{0, ZoomIntent::actualSize});
    settle();
    EXPECT_EQ(canvas().scale(), 3);
    store.setZoomRequest(ZoomRequest{1, ZoomIntent::actualSize});
    settle();
    EXPECT_EQ(canvas().scale(), 1);
    // The scale is moved away from 1 again, so that a second run of serial 1 would show.
    canvas().setScale(3);
    store.setZoomRequest(ZoomRequest{1, ZoomIntent::actualSize}); // the same serial again
    settle();
    EXPECT_EQ(canvas().scale(), 3);
    canvas().actions().zoom(ZoomIntent::zoomIn);
    // The canvas's own zoom goes through the store as a new request: the serial rises from 1 to 2
    // at once, and the scale follows with the next update, 3 × 1.25 = 3.75.
    EXPECT_EQ(store.zoomRequest().serial, 2);
    settle();
    EXPECT_NEAR(canvas().scale(), 3.75, 1e-12);
}

TEST_F(Bridge, RevisionRecomposesOnceAndSamePageDoesNot)
{
    const int gen = canvas().composedGen;
    // An update with nothing new in the store must not compose the page again; the generation
    // counter would show it.
    bridge->update();
    EXPECT_EQ(canvas().composedGen, gen);
    store.edit({"a1"}, "Change Fill", std::nullopt, [](Layer& l) { l.fills[0].paint = Paint(Color::black()); });
    settle();
    // Exactly one more, since a composition goes through all layers of the page: a second for the
    // same revision would be wasted work.
    EXPECT_EQ(canvas().composedGen, gen + 1);
    EXPECT_EQ(canvas().revision, store.revision());
}

TEST_F(Bridge, ANewPageOnAnUnlaidCanvasIsFittedOneTurnLater)
{
    // A second bridge on the same store, because the fixture's canvas already has its size.
    CanvasRepresentable late(&store);
    late.update(); // zero-sized canvas: the fit waits
    EXPECT_EQ(late.canvas()->scale(), 1);
    // The size arrives between the update and the deferred fit, which must use 400 by 300 and not
    // the empty size it was scheduled under.
    late.canvas()->resize(400, 300);
    settle();
    const QRectF content = contentBounds(*store.page());
    EXPECT_NEAR(late.canvas()->scale(), std::min(400 / content.width(), 300 / content.height()) * 0.94, 1e-12);
}

TEST_F(Bridge, PageSwitchFitsTheNewPage)
{
    store.setPageIndex(1);
    settle();
    // The page may load over several turns. The limit of 50 makes a page that never arrives fail
    // at the assertion below instead of hanging the run.
    for (int i = 0; i < 50 && store.isPageLoading(); ++i)
        settle();
    ASSERT_EQ(canvas().page->name, "B");
    // The page holds one 10 by 10 box: 800 / 10 = 80 and 600 / 10 = 60, so the height decides and
    // the scale is 60 × 0.94 = 56.4.
    EXPECT_NEAR(canvas().scale(), 60 * 0.94, 1e-9);
    EXPECT_EQ(bridge->lastPageToken, store.pageToken());
}

// The canvas holds the pictures of the shown page only: a large document's others stay in its
// file until their page shows.
TEST(BridgePictures, OnlyTheShownPagesPicturesAreRead)
{
    // Encodes a tiny one-colour PNG. The image key is computed from these bytes, so the two
    // colours give the two pages different keys.
    const auto picture = [](Qt::GlobalColor colour) {
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    const QByteArray red = picture(Qt::red), blue = picture(Qt::blue);
    const QString redKey = imageContentKey(red), blueKey = imageContentKey(blue);
    const auto imageLayer = [](const QString& id, const QString& key) {
        Layer l(LayerKind::image);
        l.id = id;
        l.imageKey = key;
        l.frame = QRectF(0, 0, 20, 20);
        return l;
    };
    DocumentStore store;
    store.adopt(Document({pageOf({imageLayer("r", redKey)}, "A"), pageOf({imageLayer("b", blueKey)}, "B")}),
                {{redKey, red}, {blueKey, blue}});
    settle();
    CanvasRepresentable bridge(&store);
    bridge.canvas()->resize(400, 300);
    settle();
    // The whole key list is compared, so the blue picture being there as well would fail, though
    // the store was given both.
    EXPECT_EQ(bridge.canvas()->images.keys(), QList<QString>{redKey});
    store.setPageIndex(1);
    // The end of loading is not enough to wait for: the canvas takes the page in an update of its
    // own, so the loop also watches the name it shows.
    for (int i = 0; i < 50 && (store.isPageLoading() || bridge.canvas()->page->name != "B"); ++i)
        settle();
    EXPECT_EQ(bridge.canvas()->images.keys(), QList<QString>{blueKey});
}

TEST_F(Bridge, PendingTextEditOpensOnceAndOnlyForText)
{
    store.setPendingTextEdit(QStringLiteral("t"));
    settle();
    EXPECT_FALSE(store.pendingTextEdit());
    EXPECT_EQ(canvas().textTool().editingID(), std::optional<QString>("t"));
    EXPECT_TRUE(canvas().textTool().editsText());

    // Closes the editor without a new text, so that the check after the next request starts with
    // no edit open.
    canvas().textTool().end(std::nullopt, canvas().actions());
    store.setPendingTextEdit(QStringLiteral("img"));
    settle();
    // A request for a layer that is on the page but is not text is used up without opening an
    // editor; otherwise every later update would try it again.
    EXPECT_FALSE(store.pendingTextEdit());
    EXPECT_FALSE(canvas().textTool().editingID());

    store.setPendingTextEdit(QStringLiteral("later")); // not on the page yet: stays
    settle();
    EXPECT_EQ(store.pendingTextEdit(), std::optional<QString>("later"));
}

TEST_F(Bridge, AReplacedTextRequestIsNotClearedByTheOldBlock)
{
    store.setPendingTextEdit(QStringLiteral("t"));
    bridge->update(); // schedules the block for "t"
    // The request changes after the work for "t" was scheduled but before it runs. That work must
    // compare the request with its own id: here it finds "elsewhere", so it neither opens "t" nor
    // clears the newer request.
    store.setPendingTextEdit(QStringLiteral("elsewhere"));
    settle();
    EXPECT_EQ(store.pendingTextEdit(), std::optional<QString>("elsewhere"));
    EXPECT_FALSE(canvas().textTool().editingID());
}

TEST_F(Bridge, IsTheCanvasActionsAndOutlivesNeitherSide)
{
    EXPECT_EQ(&canvas().actions(), static_cast<CanvasActions*>(bridge.get()));
    // A canvas a window has taken stays when the bridge goes, and then acts on nothing.
    QWidget window;
    // Reparenting hands the canvas to the window, which then deletes it; the bridge must notice
    // and leave it alone.
    canvas().setParent(&window);
    // Kept as a plain pointer because the fixture's canvas() goes through the bridge, which is
    // null after the reset.
    PageCanvas* kept = &canvas();
    bridge.reset();
    kept->actions().select(QStringLiteral("a1"), false);
    EXPECT_TRUE(store.selection().isEmpty());
}

TEST_F(Bridge, ActionsBoundToStoreOperations)
{
    CanvasActions& a = canvas().actions();
    // The result says whether the name was recognised. "vector" arms the pen tool, and an unknown
    // name returns false and leaves the tool as it was.
    EXPECT_TRUE(a.shortcut("vector"));
    EXPECT_EQ(store.tool(), DocumentStore::Tool::pen);
    EXPECT_FALSE(a.shortcut("nonsense"));
    EXPECT_EQ(store.tool(), DocumentStore::Tool::pen);
    a.exitTool();
    EXPECT_EQ(store.tool(), DocumentStore::Tool::select);

    store.setCroppingID(QStringLiteral("img"));
    a.cancelCrop();
    EXPECT_FALSE(store.croppingID());

    store.setPixelSelectID(QStringLiteral("img"));
    a.setPixelRect(QRectF(1, 2, 3, 4));
    EXPECT_EQ(store.windowState().pixelSelectRect, std::optional<QRectF>(QRectF(1, 2, 3, 4)));
    // Leaving pixel selection has to clear the rectangle along with the id, or the old box would
    // still be there for the next picture.
    a.exitPixelSelect();
    EXPECT_FALSE(store.pixelSelectID());
    EXPECT_FALSE(store.windowState().pixelSelectRect);
    EXPECT_EQ(store.status(), QString());

    a.setEditingPoint(2, CurveMode::free);
    EXPECT_EQ(store.editingPoint(), (std::optional<DocumentStore::EditingPoint>({2, CurveMode::free})));
    // No curve mode means no point is being edited, whatever index comes with it.
    a.setEditingPoint(2, std::nullopt);
    EXPECT_FALSE(store.editingPoint());

    int notified = 0;
    QObject::connect(&store, &DocumentStore::selectedPointsChanged, [&] { ++notified; });
    a.setSelectedPoints({1, 2});
    a.setSelectedPoints({1, 2}); // unchanged: not written again
    EXPECT_EQ(notified, 1);

}

TEST_F(Bridge, PictureActionsReachTheStore)
{
    CanvasActions& a = canvas().actions();
    store.setCroppingID(QStringLiteral("img"));
    // The crop is given in fractions of the picture: half of 20 by 20 leaves a 10 by 10 frame, and
    // its corner stays at (0, 50).
    a.commitCrop(QStringLiteral("img"), QRectF(0, 0, 0.5, 0.5));
    EXPECT_EQ(store.page()->layer("img")->imageEdits->crop, QRectF(0, 0, 0.5, 0.5));
    EXPECT_EQ(store.page()->layer("img")->frame, QRectF(0, 50, 10, 10));
    EXPECT_EQ(store.undoManager().undoActionName(), "Crop Image");
    EXPECT_FALSE(store.croppingID());

    a.erase(QStringLiteral("img"), {QPointF(1, 1)});
    EXPECT_EQ(store.page()->layer("img")->imageEdits->erasures.size(), 1u);
    EXPECT_EQ(store.undoManager().undoActionName(), "Erase");
    a.eraseRect(QStringLiteral("img"), QRectF(0, 0, 5, 5));
    a.eraseOval(QStringLiteral("img"), QRectF(0, 0, 5, 5));
    a.erasePolygon(QStringLiteral("img"), {QPointF(0, 0), QPointF(5, 0), QPointF(0, 5)});
    // Each erasing action adds one entry to the list: the brush stroke, the rectangle, the oval
    // and the polygon make 4.
    EXPECT_EQ(store.page()->layer("img")->imageEdits->erasures.size(), 4u);

    a.enterPixelSelect(QStringLiteral("t")); // not a picture
    EXPECT_FALSE(store.pixelSelectID());
    a.enterPixelSelect(QStringLiteral("img"));
    EXPECT_EQ(store.pixelSelectID(), std::optional<QString>("img"));
    // The picture's bytes are missing: no outline.
    EXPECT_FALSE(a.wandOutline(QStringLiteral("img"), QPointF(1, 1)));

    // The brush outline follows the eraser settings.
    QSettings().setValue(QStringLiteral("eraseRadius"), 31);
    QSettings().setValue(QStringLiteral("eraseSoftness"), 0.25);
    store.setTool(DocumentStore::Tool::erase);
    settle();
    EXPECT_EQ(canvas().eraseRadius, 31);
    EXPECT_EQ(canvas().eraseSoftness, 0.25);
    // Also when a panel writes them and nothing else changes.
    EraserSettings::shared().setRadius(12);
    settle();
    EXPECT_EQ(canvas().eraseRadius, 12);
    // QSettings outlives the test, so values left behind would reach later tests.
    QSettings().remove(QStringLiteral("eraseRadius"));
    QSettings().remove(QStringLiteral("eraseSoftness"));
}

TEST(BridgePictureJobs, RemoveAndExtendBoxesReachTheWindowsJobs)
{
    // An in-memory store keeps the test's token out of the system's own secret storage.
    Credentials::setStore(std::make_shared<MemorySecretStore>());
    Credentials::set(Credentials::Slot::quillaneToken, QStringLiteral("token"));
    QImage grey(20, 20, QImage::Format_ARGB32);
    grey.fill(qRgb(80, 80, 80));
    // One black pixel in the grey, inside the box removed below, which covers 4 to 7 both ways.
    grey.setPixel(5, 5, qRgb(0, 0, 0));
    const QByteArray bytes = *Renderer::png(grey);
    Layer img(LayerKind::image);
    img.id = "img";
    img.imageKey = imageContentKey(bytes);
    img.frame = QRectF(0, 0, 20, 20);
    DocumentStore store;
    store.adopt(Document({pageOf({img}, "A")}), {{img.imageKey, bytes}});
    ChatSession chat;
    // The bridge is handed nothing but the store, and the jobs object is not named again; it has
    // to stay alive for the calls below to have something to reach.
    PictureJobs jobs(store, chat);
    CanvasRepresentable bridge(&store);
    CanvasActions& a = bridge.canvas()->actions();

    // The armed tool's choice goes with the box: here the local fill.
    store.setTool(DocumentStore::Tool::remove);
    a.removeRegion(QStringLiteral("img"), QRectF(4, 4, 3, 3));
    // Checked with no wait between, so the local fill must be finished when removeRegion returns.
    // Extending may take longer and is waited for, up to 10 seconds.
    EXPECT_EQ(store.undoManager().undoActionName(), "Remove");
    EXPECT_EQ(store.status(), QStringLiteral("Removed"));

    store.setTool(DocumentStore::Tool::extend);
    a.extendRegion(QStringLiteral("img"), QRectF(15, 0, 10, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.undoManager().undoActionName() == QStringLiteral("Extend Image"); }, 10000));
    // The box runs from x = 15 to 25 and the picture ends at 20, so the frame grows to their
    // union, 25 wide, with the height unchanged.
    EXPECT_EQ(store.page()->layer("img")->frame, QRectF(0, 0, 25, 20));
    // The credentials are global to the program; an empty store takes the token away again for the
    // tests that follow.
    Credentials::setStore(std::make_shared<MemorySecretStore>());
}

TEST_F(Bridge, SelectionAndLayerActionsReachTheStore)
{
    CanvasActions& c = canvas().actions();
    c.select(QStringLiteral("a1"), false);
    c.select(QStringLiteral("a2"), true);
    EXPECT_EQ(store.selection(), (QSet<QString>{"a1", "a2"}));
    c.select(std::nullopt, false);
    EXPECT_TRUE(store.selection().isEmpty());

    // The marquee reaches from (-10, -10) to (410, 210): it encloses "a1", which ends at (400,
    // 200), and stops short of "a2", which starts at (500, 300).
    c.marquee(QRectF(-10, -10, 420, 220), false);
    EXPECT_TRUE(store.selection().contains("a1"));
    EXPECT_FALSE(store.selection().contains("a2"));

    c.renameLayer(QStringLiteral("a1"), QStringLiteral("Backdrop"));
    EXPECT_EQ(store.page()->layer("a1")->name, "Backdrop");
    c.editTextContent(QStringLiteral("t"), QStringLiteral("Bye"));
    EXPECT_EQ(store.page()->layer("t")->text->text, "Bye");
    EXPECT_EQ(store.undoManager().undoActionName(), "Edit Text");

    store.setSelection({"a2"});
    c.toggleLock();
    EXPECT_TRUE(store.page()->layer("a2")->locked);
    c.toggleHide();
    EXPECT_FALSE(store.page()->layer("a2")->visible);

    // A box tool's shape lands with the tool that drew it; the tool then goes back to select.
    store.setTool(DocumentStore::Tool::oval);
    // With no parent given, children() lists the top level of the page, where the new shape is
    // expected.
    const int before = store.page()->children(std::nullopt).size();
    c.placeShape(QRectF(10, 10, 40, 30));
    EXPECT_EQ(store.page()->children(std::nullopt).size(), before + 1);
    EXPECT_EQ(store.tool(), DocumentStore::Tool::select);

    // Scissors arm only with one path layer selected.
    store.setSelection({"a1"});
    EXPECT_TRUE(c.shortcut("scissors"));
    EXPECT_EQ(store.tool(), DocumentStore::Tool::scissors);
}

TEST_F(Bridge, DistortDragsAreOneStepEach)
{
    CanvasActions& c = canvas().actions();
    // Corners are numbered 0 to 3. An index outside that must not even create an undistorted warp,
    // as that would count as an edit.
    c.warpCorner(QStringLiteral("img"), 4, QPointF(0.2, 0.2)); // no such corner
    EXPECT_FALSE(store.page()->layer("img")->imageEdits->warp);
    c.warpCorner(QStringLiteral("img"), 0, QPointF(0.1, 0.1));
    // Two positions of the same corner before endDistort belong to one drag: the last one stays,
    // and one undo takes back both.
    c.warpCorner(QStringLiteral("img"), 0, QPointF(0.2, 0.1));
    c.endDistort();
    QCoreApplication::processEvents(); // the next drag comes in a later event
    c.warpCorner(QStringLiteral("img"), 2, QPointF(0.9, 0.9));
    c.endDistort();
    QCoreApplication::processEvents();
    ASSERT_TRUE(store.page()->layer("img")->imageEdits->warp);
    EXPECT_EQ(store.page()->layer("img")->imageEdits->warp->at(0), QPointF(0.2, 0.1));
    store.undo();
    ASSERT_TRUE(store.page()->layer("img")->imageEdits->warp);
    EXPECT_EQ(store.page()->layer("img")->imageEdits->warp->at(0), QPointF(0.2, 0.1));
    // The first undo takes back the drag of corner 2 alone: it returns to its undistorted place
    // (1, 1), while corner 0 keeps what the earlier drag gave it.
    EXPECT_EQ(store.page()->layer("img")->imageEdits->warp->at(2), QPointF(1, 1));
    store.undo();
    // Undoing the first drag removes the warp altogether instead of leaving one with its corners
    // at rest.
    EXPECT_FALSE(store.page()->layer("img")->imageEdits->warp);
}

// A large page shown anew is composed on another thread. Until its items come in a press on the
// canvas selects nothing and the fit waits; an edit made meanwhile is what the composition that
// comes in shows; and another page shown meanwhile is not replaced by the large one's items.
TEST(BridgeLargePage, IsComposedApartAndComesInWhole)
{
    constexpr int side = 91;
    // 91 × 91 = 8281 layers. If the threshold is ever raised above that, the test stops compiling
    // instead of quietly running the ordinary path.
    static_assert(side * side >= PageCanvas::kComposedApartFrom);
    std::vector<Layer> layers;
    // A grid with a step of 20, numbered along the rows: "r0" is at (0, 0), "r1" at (20, 0) and
    // "r91" at (0, 20). The 10 wide gaps keep each click on a single box.
    for (int i = 0; i < side * side; ++i)
        layers.push_back(box(QStringLiteral("r%1").arg(i), i % side * 20, i / side * 20, 10, 10));
    DocumentStore store;
    store.adopt(Document({pageOf(layers, "Large"), pageOf({box("s", 0, 0, 10, 10)}, "Small")}), {});
    settle();
    CanvasRepresentable bridge(&store);
    PageCanvas& canvas = *bridge.canvas();
    canvas.resize(800, 600);
    // Takes a point on the page and converts it at the moment of the click, so it stays right
    // after the fit changes the scale.
    const auto click = [&](QPointF page) {
        canvas.press(canvas.viewPoint(page), Qt::NoModifier);
        canvas.release(canvas.viewPoint(page), Qt::NoModifier);
    };
    const auto composedIds = [&] {
        QStringList ids;
        for (const Drawable& d : canvas.composed)
            ids << d.layer->id;
        return ids;
    };
    const auto pageIds = [&] {
        QStringList ids;
        for (const Layer& l : store.page()->layers())
            ids << l.id;
        return ids;
    };

    // Called directly, without a turn of the event loop afterwards, so the composition is certain
    // not to have come in when the next lines look.
    bridge.update();
    ASSERT_TRUE(canvas.composesApart());
    EXPECT_EQ(canvas.scale(), 1);
    click(QPointF(5, 5));
    EXPECT_TRUE(store.selection().isEmpty());
    EXPECT_TRUE(canvas.composed.empty());

    store.setSelection({"r0"});
    // The edit makes the running composition out of date: it still contains "r0", which the page
    // no longer has.
    store.deleteSelection();
    bridge.update();
    ASSERT_TRUE(canvas.composesApart());
    // Brings the composition in here and now, so the test does not depend on how fast the other
    // thread is.
    canvas.finishComposing();
    EXPECT_FALSE(canvas.composesApart());
    EXPECT_TRUE(canvas.composedFromPage());
    // Both the ids and their order must match the page as edited, so neither a leftover "r0" nor a
    // changed stacking order would pass.
    EXPECT_EQ(composedIds(), pageIds());
    const QRectF content = contentBounds(*store.page());
    EXPECT_NEAR(canvas.scale(), std::min(800 / content.width(), 600 / content.height()) * 0.94, 1e-12);
    // The point (25, 5) lies in "r1", which spans 20 to 30. The same kind of click selected
    // nothing before the items came in.
    click(QPointF(25, 5));
    EXPECT_EQ(store.selection(), QSet<QString>{"r1"});

    // Shown anew (another page and back), then the small page before the large one is composed.
    store.setPageIndex(1);
    settle();
    store.setPageIndex(0);
    // The direct update starts the large composition, and the page changes again before the event
    // loop can deliver it.
    bridge.update();
    ASSERT_TRUE(canvas.composesApart());
    store.setPageIndex(1);
    for (int i = 0; i < 50 && (store.isPageLoading() || canvas.page->name != "Small"); ++i)
        settle();
    ASSERT_EQ(canvas.page->name, "Small");
    EXPECT_FALSE(canvas.composesApart());
    // Whenever the large page's items come, they are not taken.
    for (int i = 0; i < 20; ++i)
        settle();
    EXPECT_EQ(composedIds(), QStringList{"s"});
}
