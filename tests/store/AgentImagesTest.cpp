/*
 * Checks how DocumentStore places a picture handed to it as encoded bytes: the reply, the new
 * layer's size, position and parent, and the bytes kept in the document's source. A placement
 * keeps the bytes under a key made from their content, adds a layer that refers to the key and
 * selects it, which is how the tests find it again. Refusals come back as text through the same
 * return value, so the tests tell success from refusal by the wording. The last test does without
 * the fixture and uses a source whose pages load late.
 */
#include "StoreFixture.h"

#include "core/ImageKey.h"
#include "core/render/PageGeometry.h"

#include <QBuffer>
#include <QImage>
#include <QSemaphore>
#include <QTest>

namespace ql::test {
namespace {

// Encodes a real picture in memory, so the store can read its size from the bytes. The colour
// makes two pictures of one size differ in their bytes.
QByteArray png(int w, int h, Qt::GlobalColor color = Qt::blue)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An artboard is a group layer with the flag set, here without children.
Layer artboard(const QString& id, const QString& name, QRectF frame)
{
    Layer b = groupLayer(id, {});
    b.name = name;
    b.isArtboard = true;
    b.frame = frame;
    return b;
}

// A page with artboards "Poster" (300 × 500) and two named "Twin", beside a loose shape.
Document boardsDocument()
{
    Page p(QStringLiteral("Boards"));
    // The loose shape at x -100 reaches left of the boards, so the centre of the page's content
    // isn't the centre of the row of boards.
    p.setLayers(LayerList{rectLayer("loose", -100, 0), artboard("poster", "Poster", QRectF(0, 0, 300, 500)),
                          artboard("twin1", "Twin", QRectF(400, 0, 200, 200)),
                          artboard("twin2", "Twin", QRectF(700, 0, 200, 200))});
    return Document({p});
}

// Relies on a placement leaving exactly the new layer selected; any other number of selected
// layers gives null.
const Layer* placed(const DocumentStore& store)
{
    if (store.selection().size() != 1)
        return nullptr;
    return store.page()->layer(*store.selection().begin());
}

class AgentImages : public StoreTest {
protected:
    // The name is fixed, which is why the replies quote logo. Leaving a value out differs from
    // passing 0: the store then works it out.
    QString place(const QByteArray& bytes, const std::optional<QString>& board = std::nullopt,
                  std::optional<double> x = {}, std::optional<double> y = {}, std::optional<double> w = {},
                  std::optional<double> h = {})
    {
        return store.placeImageFromAPI(bytes, QStringLiteral("logo"), board, x, y, w, h);
    }
};

TEST_F(AgentImages, SizesAndPlacesAsAsked)
{
    store.adopt(boardsDocument(), {});
    const QByteArray wide = png(1600, 800);
    const QByteArray small = png(100, 50);
    struct Case {
        QByteArray bytes;
        std::optional<QString> board;
        std::optional<double> x, y, w, h;
        // Sizes in the reply are cut to whole numbers: 30.9 by 40.2 reads 30×40, while the frame
        // keeps the fractions.
        const char* reply;
        QSizeF size;
        std::optional<QPointF> origin; // none: centred on the page's content
        std::optional<QString> parent;
    };
    // Without a size, 1600×800 is halved to bring its longer side to 800, and 100×50 stays. In
    // Poster, 300 wide and 500 high, the limit is 300, which gives 300×150 and a top of (500 -
    // 150) / 2 = 175. One given side sets the other by the picture's 2:1 shape and may enlarge it:
    // a height of 300 gives a width of 600.
    const Case cases[] = {
        // Never enlarged; shrunk to a longer side of 800 on the page.
        {wide, std::nullopt, {}, {}, {}, {}, "Placed “logo” (800×400).", {800, 400}, std::nullopt, std::nullopt},
        {small, std::nullopt, {}, {}, {}, {}, "Placed “logo” (100×50).", {100, 50}, std::nullopt, std::nullopt},
        // Into an artboard: to its shorter side, centred in it.
        {wide, "Poster", {}, {}, {}, {}, "Placed “logo” (300×150) in “Poster”.", {300, 150}, QPointF(0, 175), "poster"},
        // Letter case differs: found, and the reply keeps the agent's spelling.
        {small, "poster", 10, {}, {}, {}, "Placed “logo” (100×50) in “poster”.", {100, 50}, QPointF(10, 225), "poster"},
        // The first of two boards with the name.
        {small, "Twin", 0, 0, {}, {}, "Placed “logo” (100×50) in “Twin”.", {100, 50}, QPointF(0, 0), "twin1"},
        {small, std::nullopt, 5, 6, 300, {}, "Placed “logo” (300×150).", {300, 150}, QPointF(5, 6), std::nullopt},
        {small, std::nullopt, 5, 6, {}, 300, "Placed “logo” (600×300).", {600, 300}, QPointF(5, 6), std::nullopt},
        {small, std::nullopt, 5, 6, 30.9, 40.2, "Placed “logo” (30×40).", {30.9, 40.2}, QPointF(5, 6), std::nullopt},
        // An empty board name places on the page.
        {small, QString(), 1, 2, {}, {}, "Placed “logo” (100×50).", {100, 50}, QPointF(1, 2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Measured before the call, because the pictures pile up on one page and a new one may
        // widen the bounds it was centred on.
        const QRectF content = contentBounds(*store.page());
        EXPECT_EQ(place(c.bytes, c.board, c.x, c.y, c.w, c.h), QString::fromUtf8(c.reply));
        const Layer* l = placed(store);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->kind, LayerKind::image);
        EXPECT_EQ(l->imageKey, imageContentKey(c.bytes));
        EXPECT_EQ(l->frame.size(), c.size);
        // Positions inside an artboard count from its own corner: the Twin case expects (0, 0)
        // although that board sits at x 400 on the page.
        EXPECT_EQ(l->frame.topLeft(), c.origin.value_or(content.center() - QPointF(c.size.width() / 2, c.size.height() / 2)));
        EXPECT_EQ(store.page()->parent(l->id), c.parent);
        // The picture is the front-most child of where it went.
        EXPECT_EQ(store.page()->children(c.parent).back().id, l->id);
        EXPECT_EQ(store.source()->image(l->imageKey), c.bytes);
    }
}

TEST_F(AgentImages, RefusalsChangeNothing)
{
    store.adopt(boardsDocument(), {});
    Page plain(QStringLiteral("Plain"));
    DocumentStore bare;
    bare.adopt(Document({plain}), {});
    struct Case {
        DocumentStore* target;
        QByteArray bytes;
        std::optional<QString> board;
        QString reply;
    };
    // Nothing is adopted here, so this store has neither page nor source, and the comparisons
    // below allow for null.
    DocumentStore empty;
    const Case cases[] = {
        {&empty, png(4, 4), std::nullopt, QStringLiteral("No document open.")},
        {&store, QByteArray("not a picture"), std::nullopt, QStringLiteral("That file isn't a readable image.")},
        {&store, png(4, 4), QStringLiteral("Nope"),
         QStringLiteral("No artboard named “Nope”. Artboards here: Poster, Twin, Twin")},
        {&bare, png(4, 4), QStringLiteral("Any"), QStringLiteral("No artboard named “Any”. Artboards here: none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        const auto before = c.target->page() ? std::optional(c.target->page()->contentSignature()) : std::nullopt;
        // Comparing the keys catches bytes that were stored before the refusal was decided.
        const QStringList keys = c.target->source() ? c.target->source()->imageKeys() : QStringList();
        EXPECT_EQ(c.target->placeImageFromAPI(c.bytes, QStringLiteral("x"), c.board, {}, {}, {}, {}), c.reply);
        EXPECT_EQ(c.target->page() ? std::optional(c.target->page()->contentSignature()) : std::nullopt, before);
        EXPECT_EQ(c.target->source() ? c.target->source()->imageKeys() : QStringList(), keys);
        EXPECT_TRUE(c.target->selection().isEmpty());
        EXPECT_FALSE(c.target->isDirty());
    }
}

// Undo takes the layer off the page, but the bytes stay in the source, which undo doesn't roll
// back.
TEST_F(AgentImages, UndoKeepsThePictureBytes)
{
    const Signature before = store.page()->contentSignature();
    const QByteArray bytes = png(20, 10);
    EXPECT_EQ(place(bytes), QStringLiteral("Placed “logo” (20×10)."));
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Place Image"));
    store.undo();
    EXPECT_EQ(store.page()->contentSignature(), before);
    EXPECT_EQ(store.source()->image(imageContentKey(bytes)), bytes);
}

TEST_F(AgentImages, BytesAlreadyUnderTheKeyAreKept)
{
    // Different bytes that happen to be stored under the key of the placed picture.
    const QByteArray bytes = png(8, 8);
    const QString key = imageContentKey(bytes);
    // The red picture goes in under the blue one's key. Placing the blue one then finds the key
    // taken and must leave what is stored there.
    const QByteArray earlier = png(8, 8, Qt::red);
    store.adopt(twoPageDocument(), {{key, earlier}});
    EXPECT_EQ(place(bytes), QStringLiteral("Placed “logo” (8×8)."));
    EXPECT_EQ(store.source()->image(key), earlier);
}

// 1e300 fits no built-in integer type, and converting such a double to one is undefined in C++, so
// writing the size into the reply needs care. The digits are left unchecked; the frame must stay
// finite and no wider than asked.
TEST_F(AgentImages, HugeSizesAreReportedWithoutOverflow)
{
    const QString reply = place(png(4, 4), std::nullopt, 0, 0, 1e300, 1e300);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("Placed “logo” ("))) << reply.toStdString();
    const Layer* l = placed(store);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(std::isfinite(l->frame.width()));
    EXPECT_LE(l->frame.width(), 1e300);
}

TEST(AgentImagesLoading, ReplacingTheSourceWhileAPageLoadsStillShowsThePage)
{
    auto loader = std::make_shared<GatedLoader>();
    DocumentStore store;
    store.adopt(twoPageDocument(), {});
    store.setSource(DocumentSource::lazy({{QStringLiteral("Stored 0"), 1}, {QStringLiteral("Stored 1"), 1}}, loader, {}, 0));
    store.insertPageKey(0);
    store.insertPageKey(1);
    store.setPageIndex(1);
    ASSERT_TRUE(store.isPageLoading());

    // Placing waits for the page rather than landing on the one shown before.
    const Signature shown = store.page()->contentSignature();
    const QString refused = store.placeImageFromAPI(png(4, 4), QStringLiteral("x"), std::nullopt, {}, {}, {}, {});
    EXPECT_TRUE(refused.contains(QStringLiteral("loading"))) << refused.toStdString();
    EXPECT_EQ(store.page()->contentSignature(), shown);

    // Swaps the source in the middle of a load. The page must still arrive although the store's
    // source is now another one, and the added image must still be there afterwards.
    store.replaceSource(store.source()->adding(png(4, 4), QStringLiteral("images/1-1.png")));
    // The gate opens only after the swap; opened earlier, it could let the page arrive first, and
    // the case would go untested.
    loader->gate.release(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isPageLoading(); }, 30000)) << "the page never arrived";
    ASSERT_TRUE(store.page());
    EXPECT_EQ(store.page()->name, QStringLiteral("Stored 1"));
    EXPECT_TRUE(store.source()->hasImage(QStringLiteral("images/1-1.png")));
}

} // namespace
} // namespace ql::test
