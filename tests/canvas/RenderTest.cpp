// The canvas shows the page exactly as the renderer draws it, from tiles at the device pixel
// ratio that are reused while only overlays change or the view pans.
#include "CanvasFixtures.h"

#include "canvas/CanvasRepresentable.h"
#include "canvas/TileCache.h"
#include "store/DocumentStore.h"

#include "core/geom/Geometry.h"
#include "core/ops/Arrange.h"
#include "core/render/Compose.h"
#include "core/render/Renderer.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <functional>
#include <QPainter>

using namespace ql;
using namespace ql::test;

namespace {

// How long a test waits for what the canvas's threads hand to the event loop before it takes
// them for hung: a deadline, never a measure, far past what a loaded machine takes.
constexpr qint64 kHungAfterMs = 600000;

// A white canvas of `size` showing `page` at `scale`, its top left corner at page point (-20, -20).
void placeInView(PageCanvas& canvas, const Page& page, QSize size, double scale)
{
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, size);
    canvas.setScale(scale);
    canvas.setOrigin({-20, -20});
}

Page knownPage()
{
    Layer a = box("a", 10, 10, 120, 80, Color{0.2, 0.4, 0.9, 1});
    a.borders.push_back(Border{Color::black(), 3, BorderPosition::center, {}});
    a.rotation = 12;
    Layer oval = box("o", 80, 40, 90, 60, Color{0.9, 0.6, 0.1, 0.8});
    oval.path = PathData::ellipse(QRectF(0, 0, 90, 60));
    Layer kid1 = box("k1", 0, 0, 40, 40, Color{0, 0.7, 0.2, 1});
    Layer kid2 = box("k2", 20, 20, 40, 40, Color{0.7, 0, 0.5, 1});
    Layer g = group("g", {kid1, kid2}, QRectF(170, 20, 60, 60));
    g.opacity = 0.5;
    Layer t(LayerKind::text);
    t.id = "t";
    t.frame = QRectF(20, 120, 160, 30);
    t.text.edit().text = QStringLiteral("Quillane <b>&amp;</b>");
    t.text.edit().size = 14;
    return pageOf({a, oval, g, t});
}

// What the renderer draws for the page at that viewport, over the canvas colour.
QImage expected(const Page& page, QSize size, double factor, QPointF origin, double scale)
{
    QImage image(int(size.width() * factor), int(size.height() * factor), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.scale(factor, factor);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), Palette::canvas(Palette::Appearance::light));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    p.translate(-origin);
    Renderer({}, std::nullopt, false).draw(Compose::flatten(page), p, QRectF(origin, QSizeF(size) / scale));
    p.end();
    image.setDevicePixelRatio(factor);
    return image;
}

int maxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(int((ra[x] >> shift) & 0xff) - int((rb[x] >> shift) & 0xff)));
    }
    return worst;
}

QImage paintOnce(PageCanvas& canvas, double factor)
{
    QImage target(int(canvas.width() * factor), int(canvas.height() * factor), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(factor);
    QPainter p(&target);
    canvas.paintFrame(p, canvas.rect());
    p.end();
    return target;
}

// Paints until the frame shows the content drawn sharp for the current viewport.
QImage paintSharp(PageCanvas& canvas, double factor)
{
    QImage shown = paintOnce(canvas, factor);
    QElapsedTimer waited;
    waited.start();
    while (canvas.backdropKey != canvas.currentBackdropKey() && waited.elapsed() < kHungAfterMs) {
        QCoreApplication::processEvents();
        shown = paintOnce(canvas, factor);
    }
    return shown;
}

// The frame against the renderer's picture, without the minimap when it is shown.
int frameDifference(PageCanvas& canvas, const QImage& shown, const Page& page, double factor)
{
    QImage want = expected(page, canvas.size(), factor, canvas.origin(), canvas.scale());
    if (!canvas.visibleRect().contains(canvas.pageContentBounds())) {
        QImage a = shown, b = want;
        for (QImage* image : {&a, &b}) {
            QPainter p(image);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(QRectF(0, canvas.height() - 170, 190, 170), Qt::black);
        }
        return maxDifference(a, b);
    }
    return maxDifference(shown, want);
}

} // namespace

TEST(CanvasRender, TheShownPageIsExactlyTheRenderersPicture)
{
    const Page page = knownPage();
    PageCanvas canvas;
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, QSize(300, 200));
    canvas.setScale(1.2);
    canvas.setOrigin({-5, -10}); // all content in view, so no minimap
    canvas.show();
    ASSERT_EQ(canvas.backingScaleFactor(), canvas.devicePixelRatioF());
    const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage want = expected(page, canvas.size(), canvas.devicePixelRatioF(), canvas.origin(), canvas.scale());
    EXPECT_EQ(maxDifference(shown, want), 0);
}

// A window's first frame of a large page just shown comes at once, the canvas bare where its
// tiles are not drawn yet; the tiles come in as they are drawn, until the frame is the page.
TEST(CanvasRender, AWindowShowsALargePageBeforeItsTilesAreDrawn)
{
    std::vector<Layer> layers;
    for (int k = 0; k < int(PageCanvas::kShowWhatIsReadyFrom); ++k)
        layers.push_back(box(QStringLiteral("b%1").arg(k), (k % 128) * 2, (k / 128) * 2, 1.5, 1.5, Color{0.1, 0.3, 0.8, 1}));
    const Page page = pageOf(layers);
    PageCanvas canvas;
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, QSize(300, 200));
    canvas.setOrigin({-5, -10});
    canvas.show();
    // The window's paint event, before any event is taken (the tiles' arrivals among them).
    canvas.grab();
    EXPECT_FALSE(canvas.backdropKey == canvas.currentBackdropKey()) << "the first frame waited for its tiles";
    QElapsedTimer waited;
    waited.start();
    QImage shown;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shown = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } while (canvas.backdropKey != canvas.currentBackdropKey() && waited.elapsed() < kHungAfterMs);
    const QImage want = expected(page, canvas.size(), canvas.devicePixelRatioF(), canvas.origin(), canvas.scale());
    EXPECT_EQ(maxDifference(shown, want), 0);

    // Once drawn sharp, new content of the same page waits for its tiles, as before.
    canvas.page->updateLayer(QStringLiteral("b0"), [](Layer& l) { l.frame.moveTo(40, 60); });
    canvas.recompose();
    canvas.grab();
    EXPECT_TRUE(canvas.backdropKey == canvas.currentBackdropKey());
}

TEST(CanvasRender, TheFrameIsDrawnAtTheDevicePixelRatio)
{
    const Page page = knownPage();
    PageCanvas canvas; // never shown: no window, so a backing factor of 2
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, QSize(300, 200));
    canvas.setScale(0.8);
    ASSERT_EQ(canvas.backingScaleFactor(), 2.0);
    const QImage shown = paintOnce(canvas, 2);
    EXPECT_EQ(frameDifference(canvas, shown, page, 2), 0);
    EXPECT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    EXPECT_TRUE(canvas.backdropKey.startsWith(QString::number(canvas.composedGen) + "|0.8|0.0,0.0|(300.0, 200.0)|2.0|0|light|"))
        << canvas.backdropKey.toStdString();
}

// A white canvas several tiles wide, the page's content across the tiles' seams.
static void loadAcrossTiles(PageCanvas& canvas, const Page& page)
{
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, QSize(700, 450));
    canvas.setScale(1.2);
    canvas.setOrigin({-5, -10});
}

TEST(CanvasRender, PansAndZoomStepsShowTheRenderersPictureOnceSharp)
{
    // A canvas several tiles wide, the content across the tiles' seams; each step from the
    // viewport before. Once sharp, the tiles held are at most the view's and the ring's around
    // it (1400x900 device pixels: 7x5 tiles in view whatever the phase, 9x7 with the ring): a
    // zoom step's tiles of the scale before go with its preview.
    const Page page = knownPage();
    PageCanvas canvas;
    loadAcrossTiles(canvas, page);
    const qint64 viewAndRing = 9 * 7 * qint64(ql::kTileSide) * ql::kTileSide * 4;
    paintSharp(canvas, 2);
    const struct {
        const char* name;
        std::function<void(PageCanvas&)> step;
    } steps[] = {
        {"a pan by whole device pixels", [](PageCanvas& c) { c.setOrigin(c.origin() + QPointF(-13, 7.5) / c.scale()); }},
        {"a pan back", [](PageCanvas& c) { c.setOrigin(c.origin() - QPointF(-13, 7.5) / c.scale()); }},
        {"a pan by a fraction of a pixel", [](PageCanvas& c) { c.setOrigin(c.origin() + QPointF(0.3, -0.7)); }},
        {"a zoom step in", [](PageCanvas& c) { c.zoom(c.scale() * 1.25, QPointF(120, 80)); }},
        {"another", [](PageCanvas& c) { c.zoom(c.scale() * 1.25, QPointF(60, 40)); }},
        {"a pan at that scale", [](PageCanvas& c) { c.setOrigin(c.origin() + QPointF(40, -3) / c.scale()); }},
        {"a zoom step out", [](PageCanvas& c) { c.zoom(c.scale() / 1.25, QPointF(100, 100)); }},
        {"out to a scale drawn before", [](PageCanvas& c) { c.zoom(1.2, QPointF(100, 100)); }},
        {"a pan far away and back", [](PageCanvas& c) {
             c.setOrigin(c.origin() + QPointF(3000, 0));
             paintSharp(c, 2);
             c.setOrigin(c.origin() - QPointF(3000, 0));
         }},
        {"a zoom far out", [](PageCanvas& c) { c.zoom(0.3, QPointF(0, 0)); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step(canvas);
        const QImage shown = paintSharp(canvas, 2);
        ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
        EXPECT_LE(frameDifference(canvas, shown, page, 2), 2);
        EXPECT_LE(canvas.tileBytes(), viewAndRing);
        // The ring's tiles, as they come in, stay within it too.
        QCoreApplication::processEvents();
        EXPECT_LE(frameDifference(canvas, paintOnce(canvas, 2), page, 2), 2);
        EXPECT_LE(canvas.tileBytes(), viewAndRing);
    }
}

TEST(CanvasRender, OverlayOnlyFramesKeepThePictureAndPansShowItMoved)
{
    const Page page = knownPage();
    PageCanvas canvas;
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, QSize(300, 200));
    paintOnce(canvas, 2);
    const QString first = canvas.backdropKey;
    canvas.setSelected({"a"});
    canvas.press(QPointF(290, 190), Qt::NoModifier); // empty canvas: a marquee
    canvas.drag(QPointF(240, 140), Qt::NoModifier);
    ASSERT_TRUE(canvas.moveTool().marquee());
    paintOnce(canvas, 2);
    EXPECT_EQ(canvas.backdropKey, first);
    canvas.release(QPointF(240, 140), Qt::NoModifier);
    canvas.setSelected({});

    // Whole device pixels at factor 2, within the tiles the first frame drew.
    canvas.setOrigin({13, 7.5});
    const QImage shown = paintOnce(canvas, 2);
    EXPECT_EQ(canvas.backdropKey, canvas.currentBackdropKey()); // at once, no picture scaled
    EXPECT_LE(frameDifference(canvas, shown, page, 2), 2);
}

// A pan onto tiles not drawn yet never waits for them: its frame shows at once what was on
// screen where it now is, and the page as the renderer draws it once the tiles it lacked are in.
TEST(CanvasRender, APanOntoTilesNotYetDrawnShowsWhatWasShownMovedAtOnce)
{
    const Page page = knownPage();
    PageCanvas canvas; // never shown: a backing factor of 2
    loadAcrossTiles(canvas, page);
    const QImage before = paintSharp(canvas, 2);
    // 300 view points are 600 device pixels: past the ring of tiles drawn ahead.
    canvas.setOrigin(canvas.origin() + QPointF(300, 0) / canvas.scale());
    const QImage shown = paintOnce(canvas, 2);
    EXPECT_NE(canvas.backdropKey, canvas.currentBackdropKey());
    // Above the minimap's corner.
    EXPECT_EQ(maxDifference(shown.copy(0, 0, 800, 560), before.copy(600, 0, 800, 560)), 0);
    const QImage sharp = paintSharp(canvas, 2);
    ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    EXPECT_LE(frameDifference(canvas, sharp, page, 2), 2);
}

TEST(CanvasRender, ALiveMoveDrawsDirectlyAndTheNextStaticFrameRebuilds)
{
    PageCanvas canvas;
    load(canvas, knownPage(), QSize(300, 200));
    const int gen = canvas.composedGen;
    canvas.setSelected({"a"});
    showMove(canvas, QPointF(10, 5));
    paintOnce(canvas, 2);
    EXPECT_TRUE(canvas.backdrop.isNull());
    EXPECT_EQ(canvas.composedFor, QString("P|live"));
    const auto moved = std::find_if(canvas.composed.begin(), canvas.composed.end(),
                                    [](const Drawable& d) { return d.layer->id == "a"; });
    ASSERT_NE(moved, canvas.composed.end());
    EXPECT_EQ(moved->transform.map(QPointF(0, 0)), layerTransform(*canvas.page->layer("a")).map(QPointF(0, 0)) + QPointF(10, 5));
    endMove(canvas);
    paintOnce(canvas, 2);
    EXPECT_EQ(canvas.composedFor, QString("P"));
    EXPECT_EQ(canvas.composedGen, gen + 1);
    EXPECT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
}

namespace {

// The renderer's picture of the canvas's view of its page, `pixels` at `factor`, with the
// selection composed at `live`, and the artboards' outlines.
QImage viewWith(PageCanvas& canvas, QSize pixels, double factor, const QTransform& live)
{
    QImage want(pixels, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&want);
    p.scale(factor, factor);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(canvas.size())), Palette::canvas(canvas.appearance()));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(canvas.scale(), canvas.scale());
    p.translate(-canvas.origin());
    const auto items = Compose::flatten(*canvas.page, QTransform(), canvas.selected(), live);
    Renderer({}, std::nullopt, false).draw(items, p, canvas.visibleRect());
    const double u = canvas.scale();
    QPen pen(Palette::divider(canvas.appearance()), 1 / u);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    for (const auto& board : canvas.artboards)
        p.drawRect(board.frame);
    return want;
}

// The live frame of a move, compared with the renderer's picture of the page with the moving
// layers composed at their new place; the overlays (dashed selection outlines, artboard
// titles) are left out of the comparison.
int liveDifference(PageCanvas& canvas, double factor)
{
    QImage shown(int(canvas.width() * factor), int(canvas.height() * factor), QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(factor);
    {
        QPainter p(&shown);
        canvas.paintFrame(p, canvas.rect());
    }
    const QImage want = viewWith(canvas, shown.size(), factor, *canvas.liveGesture());
    // The selection's outlines, where the gesture shows them, and the handles on its bounds.
    std::vector<QRectF> outlines;
    const double u = canvas.scale();
    for (const QString& id : canvas.selected())
        if (const auto f = PageGeometry(*canvas.page).bounds(id))
            outlines.push_back(canvas.previewed(*f).adjusted(-1, -1, 1, 1));
    std::vector<QRectF> handles;
    if (const auto bounds = canvas.selectionBounds())
        for (const PageCanvas::Handle h : PageCanvas::kHandles) {
            const QPointF at = PageCanvas::handlePoint(h, canvas.previewed(*bounds));
            handles.emplace_back(at - QPointF(6 / u, 6 / u), QSizeF(12 / u, 12 / u));
        }
    // Left out: what lies in `outer` and not in `inner`, for pixels by their top-left corner.
    struct LeftOut {
        QRectF outer;
        std::optional<QRectF> inner;
    };
    const double band = 3 / u;
    std::vector<LeftOut> leftOut;
    for (const QRectF& h : handles)
        leftOut.push_back({h, std::nullopt});
    for (const auto& board : canvas.artboards)
        leftOut.push_back({board.hit.adjusted(-band, -band, band, band), std::nullopt});
    for (const QRectF& r : outlines)
        leftOut.push_back({r.adjusted(-band, -band, band, band), r.adjusted(band, band, -band, -band)});
    // A frame has a million pixels: a pixel's page point is found across from its column and
    // down from its row, and the columns a rectangle holds on a row as one span.
    std::vector<double> across(size_t(shown.width()));
    for (int x = 0; x < shown.width(); ++x)
        across[size_t(x)] = canvas.pagePoint(QPointF(x, 0) / factor).x();
    const auto columns = [&](const QRectF& r, double down) -> std::pair<int, int> {
        const QRectF n = r.normalized();
        if (n.width() == 0 || n.height() == 0 || down < n.top() || down > n.bottom())
            return {0, 0};
        return {int(std::lower_bound(across.begin(), across.end(), n.left()) - across.begin()),
                int(std::upper_bound(across.begin(), across.end(), n.right()) - across.begin())};
    };
    int worst = 0;
    std::vector<char> skip(size_t(shown.width()));
    for (int y = 0; y < shown.height(); ++y) {
        const double down = canvas.pagePoint(QPointF(0, y) / factor).y();
        std::fill(skip.begin(), skip.end(), 0);
        for (const LeftOut& l : leftOut) {
            const auto [first, end] = columns(l.outer, down);
            const auto [innerFirst, innerEnd] = l.inner ? columns(*l.inner, down) : std::pair<int, int>(0, 0);
            for (int x = first; x < end; ++x)
                if (x < innerFirst || x >= innerEnd)
                    skip[size_t(x)] = 1;
        }
        const QRgb* rowShown = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const QRgb* rowWant = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if (skip[size_t(x)] || rowShown[x] == rowWant[x])
                continue;
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(int((rowShown[x] >> shift) & 0xff) - int((rowWant[x] >> shift) & 0xff)));
        }
    }
    return worst;
}

} // namespace

TEST(CanvasRender, ADragPreviewFrameShowsThePageWithTheLayersMoved)
{
    Layer inner = box("in", 20, 20, 50, 40, Color{0.1, 0.8, 0.8, 1});
    Layer mask = box("m", 10, 10, 70, 50, Color{0, 0, 0, 1});
    mask.path = PathData::ellipse(QRectF(0, 0, 70, 50));
    mask.isMask = true;
    Layer board = artboard("ab", QRectF(40, 150, 160, 90), {mask, inner});
    std::vector<Layer> layers;
    const Page known = knownPage();
    for (const Layer& l : known.layers())
        layers.push_back(l);
    layers.push_back(board);
    const Page page = pageOf(layers);

    const struct {
        const char* name;
        QSet<QString> ids;
    } cases[] = {
        {"one layer between others", {"o"}},
        {"a group composited as one picture", {"g"}},
        {"two layers with one between them", {"a", "g"}},
        {"text in front", {"t"}},
        {"a layer inside an artboard", {"in"}},
        {"an artboard", {"ab"}},
        {"a layer inside a group composited as one picture", {"k1"}},
        {"a mask inside an artboard", {"m"}},
    };
    // A move begins either with the static picture of this viewport on screen (it is reused
    // for what stays put) or without one.
    for (const auto& c : cases) {
        for (const bool shownFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shownFirst ? ", static frame first" : ""));
            PageCanvas canvas; // never shown: a backing factor of 2
            placeInView(canvas, page, QSize(560, 420), 1.1); // all content in view, so no minimap
            canvas.setSelected(c.ids);
            if (shownFirst)
                paintOnce(canvas, 2);
            // Successive frames of one move: each shows only where the layers are now.
            for (QPointF offset : {QPointF(10, 5), QPointF(-35, 22.5), QPointF(60, -40), QPointF(0.5, 0.25)}) {
                showMove(canvas, offset);
                EXPECT_LE(liveDifference(canvas, 2), 2) << offset.x() << "," << offset.y();
            }
        }
    }
}

// A move of many layers, more than their places are joined exactly: the frame redraws the tiles
// they meet, with the layers in front of them drawn over them again: pixel for pixel what the
// renderer draws for the page with them moved. The moving layers lie between still ones, on the
// page, inside a rotated group (composed through its map) and inside an artboard (clipped by it).
TEST(CanvasRender, AMoveOfManyLayersShowsEveryOneWhereItIsNow)
{
    std::vector<Layer> layers;
    QSet<QString> ids;
    for (int i = 0; i < 100; ++i) {
        const QString id = QStringLiteral("b%1").arg(i);
        Layer l = box(id, (i * 37) % 150, (i * 53) % 110, 14 + i % 20, 10 + i % 17,
                      Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, i % 4 ? 1.0 : 0.6});
        if (i % 6 == 1)
            l.borders = {Border{Color::black(), 2, BorderPosition::center, {}}};
        if (i % 9 == 2)
            l.path = PathData::ellipse(QRectF(QPointF(0, 0), l.frame.size()));
        if (i % 11 == 3)
            l.rotation = 20;
        layers.push_back(l);
        if (i % 10 < 7)
            ids.insert(id);
    }
    Layer rotated = group("rg", layers, QRectF(10, 5, 160, 120));
    rotated.rotation = 15;
    // Every tenth layer with the two after it in a group of its own, moved as a whole among the
    // layers moved alone: each group's items follow the layers before it in drawing order.
    std::vector<Layer> grouped;
    QSet<QString> groupedIDs;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (i % 10 != 0) {
            grouped.push_back(layers[i]);
            if (ids.contains(layers[i].id))
                groupedIDs.insert(layers[i].id);
            continue;
        }
        const QString id = QStringLiteral("g%1").arg(i);
        grouped.push_back(group(id, {layers[i], layers[i + 1], layers[i + 2]}, QRectF(0, 0, 200, 150)));
        groupedIDs.insert(id);
        i += 2;
    }
    const struct {
        const char* name;
        Page page;
        QSet<QString> ids;
    } cases[] = {
        {"on the page", pageOf(layers), ids},
        {"inside a rotated group", pageOf({rotated}), ids},
        {"inside an artboard", pageOf({artboard("ab", QRectF(15, 10, 150, 110), layers)}), ids},
        {"with groups among them", pageOf(grouped), groupedIDs},
    };
    for (const auto& c : cases) {
        for (const bool shownFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shownFirst ? ", static frame first" : ", no static frame"));
            PageCanvas canvas;
            placeInView(canvas, c.page, QSize(420, 320), 1.1);
            canvas.setSelected(c.ids);
            if (shownFirst)
                paintSharp(canvas, 2);
            // Onto empty canvas too, where nothing was before.
            for (QPointF offset : {QPointF(10, 5), QPointF(0, 0), QPointF(-7.25, 3.5), QPointF(160, 130)}) {
                showMove(canvas, offset);
                EXPECT_EQ(liveDifference(canvas, 2), 0) << offset.x() << "," << offset.y();
            }
        }
    }
}

namespace {

// 160 boxes named `prefix` and their index: every `coverEvery`-th a larger opaque one that hides
// what lies behind it, spread over `coverSpread` page points; the others small (some bordered,
// some translucent, some ellipses when `ellipses`), spread over `spread`.
std::vector<Layer> crowdWithCovers(const QString& prefix, int coverEvery, QSize coverSpread, QSize spread, bool ellipses)
{
    std::vector<Layer> layers;
    for (int i = 0; i < 160; ++i) {
        const QString id = prefix + QString::number(i);
        Layer l = i % coverEvery == coverEvery - 1
                      ? box(id, (i * 29) % coverSpread.width(), (i * 41) % coverSpread.height(), 40 + i % 15, 30 + i % 11,
                            Color{(i % 5) / 5.0, 0.5, (i % 3) / 3.0, 1})
                      : box(id, (i * 37) % spread.width(), (i * 53) % spread.height(), 12 + i % 20, 9 + i % 17,
                            Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, i % 8 ? 1.0 : 0.6});
        if (i % 6 == 1)
            l.borders = {Border{Color::black(), 2, BorderPosition::center, {}}};
        if (ellipses && i % 5 == 2)
            l.path = PathData::ellipse(QRectF(QPointF(0, 0), l.frame.size()));
        layers.push_back(l);
    }
    return layers;
}

} // namespace

// A move of many layers among larger still ones that hide what lies behind them: where a
// moving layer passes behind one, the frame need not draw it, and what lies behind such a layer
// is left out; yet the frame is pixel for pixel the renderer's picture of the page with the
// layers moved, as they pass in front of, behind and out from under the covering ones.
TEST(CanvasRender, AMoveOfManyLayersBetweenOnesThatHideThemShowsWhatIsInFront)
{
    const std::vector<Layer> layers = crowdWithCovers(QStringLiteral("c"), 4, QSize(140, 100), QSize(150, 110), true);
    QSet<QString> ids;
    for (int i = 0; i < int(layers.size()); ++i) {
        // The moving layers hide what lies behind them too, where they are now.
        if (i % 4 != 3 || i % 8 == 7)
            ids.insert(layers[i].id);
    }
    for (const bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "static frame first" : "no static frame");
        PageCanvas canvas;
        placeInView(canvas, pageOf(layers), QSize(420, 320), 1.3);
        canvas.setSelected(ids);
        if (shownFirst)
            paintSharp(canvas, 2);
        for (QPointF offset : {QPointF(10, 5), QPointF(23, -17), QPointF(0, 0), QPointF(-7.25, 3.5), QPointF(31, 22)}) {
            showMove(canvas, offset);
            EXPECT_EQ(liveDifference(canvas, 2), 0) << offset.x() << "," << offset.y();
        }
    }
}

// A resize of many layers, some of them hiding others: the frames leave out what a moving layer
// hides where the resize takes it, as they do for a move, and are still pixel for pixel the
// renderer's picture of the page with the layers resized, as they grow, shrink and turn over
// past the anchor.
TEST(CanvasRender, AResizeOfManyLayersShowsWhatIsInFrontWhereTheResizeTakesThem)
{
    const std::vector<Layer> layers = crowdWithCovers(QStringLiteral("r"), 4, QSize(140, 100), QSize(150, 110), true);
    for (const bool everything : {false, true}) {
        SCOPED_TRACE(everything ? "every layer" : "some layers, between still ones");
        QSet<QString> ids;
        for (int i = 0; i < int(layers.size()); ++i)
            if (everything || i % 3 != 0)
                ids.insert(layers[i].id);
        PageCanvas canvas;
        placeInView(canvas, pageOf(layers), QSize(420, 320), 1.3);
        canvas.setSelected(ids);
        paintSharp(canvas, 2);
        const QPointF corner = canvas.viewPoint(PageCanvas::handlePoint(PageCanvas::Handle::se, *canvas.selectionBounds()));
        canvas.press(corner, Qt::NoModifier);
        ASSERT_TRUE(canvas.gestureOwner());
        for (const QPointF by : {QPointF(40, 31), QPointF(-90, 10), QPointF(-230, -180)}) {
            canvas.drag(corner + by, Qt::NoModifier);
            ASSERT_TRUE(canvas.liveGesture());
            EXPECT_EQ(liveDifference(canvas, 2), 0) << by.x() << "," << by.y();
        }
    }
}

// While a selection of many layers is shown, what the first step of a move of it needs is found
// ahead on other threads. A change before the move begins (of the selection, the page, the
// order of its layers or the view) leaves nothing of that work in the frames: they are still the
// renderer's picture of the page as it is, with the layers selected then moved.
TEST(CanvasRender, AMoveBegunAfterAChangeToWhatWasShownShowsThePageAsItIsNow)
{
    const std::vector<Layer> layers = crowdWithCovers(QStringLiteral("w"), 4, QSize(140, 100), QSize(150, 110), true);
    QSet<QString> ids, others;
    for (int i = 0; i < int(layers.size()); ++i)
        (i % 4 != 3 || i % 8 == 7 ? ids : others).insert(layers[i].id);
    for (int i = 0; i < int(layers.size()); i += 3)
        others.insert(layers[i].id);
    // The same layers, a covering one grown over the middle and a moving one gone elsewhere.
    std::vector<Layer> edited = layers;
    edited[3].frame = QRectF(30, 20, 120, 90);
    edited[0].frame.moveTo(120, 90);
    std::vector<Layer> reversed(layers.rbegin(), layers.rend());
    // As the window's bridge hands the canvas a page of the store's.
    auto adopt = [](PageCanvas& c, const Page& page) {
        c.page = page;
        c.adoptPage();
        if (!c.composedFromPage()) {
            c.composedFor.reset();
            c.recompose();
        }
    };
    const struct {
        const char* name;
        std::function<void(PageCanvas&)> change;
    } cases[] = {
        {"nothing", [](PageCanvas&) {}},
        {"another selection", [&](PageCanvas& c) { c.setSelected(others); }},
        {"another selection, shown", [&](PageCanvas& c) {
             c.setSelected(others);
             paintOnce(c, 2);
         }},
        {"the page edited", [&](PageCanvas& c) { adopt(c, pageOf(edited)); }},
        {"the page edited, shown", [&](PageCanvas& c) {
             adopt(c, pageOf(edited));
             paintOnce(c, 2);
         }},
        {"the layers restacked", [&](PageCanvas& c) { adopt(c, pageOf(reversed)); }},
        {"the view panned", [](PageCanvas& c) { c.setOrigin(c.origin() + QPointF(13, 9)); }},
        {"the view zoomed, shown", [](PageCanvas& c) {
             c.setScale(1.1);
             paintSharp(c, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageCanvas canvas;
        placeInView(canvas, pageOf(layers), QSize(420, 320), 1.3);
        canvas.setSelected(ids);
        paintSharp(canvas, 2);
        c.change(canvas);
        for (QPointF offset : {QPointF(10, 5), QPointF(-7.25, 3.5)}) {
            showMove(canvas, offset);
            EXPECT_EQ(liveDifference(canvas, 2), 0) << offset.x() << "," << offset.y();
        }
        endMove(canvas);
    }
}

// A move of everything the page draws by whole device pixels (as the pointer's view points
// give) shows the still frame's tiles where the move takes them, without composing anything
// anew; any other offset, or a layer left behind, draws the moving layers as composed.
TEST(CanvasRender, AMoveOfEverythingShowsThePageWhereTheMoveTakesIt)
{
    const Page page = knownPage();
    const QSet<QString> all{"a", "o", "g", "t"};
    const double scale = 1.1;
    const struct {
        const char* name;
        QSet<QString> ids;
        QPointF view; // the pointer's travel in view points
        bool fromTiles;
    } cases[] = {
        {"a few points", all, QPointF(10, 5), true},
        {"back and up", all, QPointF(-35, -22), true},
        {"mostly out of the view, onto tiles not drawn", all, QPointF(400, 300), true},
        {"a quarter of a device pixel", all, QPointF(0.125, 0.25), false},
        {"one layer left behind", {"a", "o", "g"}, QPointF(10, 5), false},
        // The group draws nothing of its own: moving its children carries all it draws.
        {"a group's children rather than the group", {"a", "o", "k1", "k2", "t"}, QPointF(10, 5), true},
        {"a group's children, one layer left behind", {"a", "o", "k1", "k2"}, QPointF(10, 5), false},
        {"one child of a group left behind", {"a", "o", "k1", "t"}, QPointF(10, 5), false},
    };
    for (const auto& c : cases) {
        for (const bool shownFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shownFirst ? ", static frame first" : ""));
            PageCanvas canvas; // never shown: a backing factor of 2
            placeInView(canvas, page, QSize(560, 420), scale);
            canvas.setSelected(c.ids);
            if (shownFirst)
                paintSharp(canvas, 2);
            // Two steps of one move, the second from where the first went.
            for (const QPointF travel : {c.view / 2, c.view}) {
                showMove(canvas, travel / scale);
                EXPECT_LE(liveDifference(canvas, 2), 2) << travel.x() << "," << travel.y();
                ASSERT_TRUE(canvas.composedFor.has_value());
                EXPECT_EQ(!canvas.composedFor->endsWith(QStringLiteral("|live")), c.fromTiles);
            }
            endMove(canvas);
        }
    }
}

// The same told on a page of thousands of layers, wherever the layer left behind lies among them.
TEST(CanvasRender, AMoveOfEverythingOnAPageOfManyLayersIsToldFromOneLeavingALayerBehind)
{
    std::vector<Layer> layers;
    QSet<QString> all;
    for (int k = 0; k < 9000; ++k) {
        layers.push_back(box(QStringLiteral("b%1").arg(k), (k % 100) * 5, (k / 100) * 4, 3, 3));
        all.insert(layers.back().id);
    }
    const Page page = pageOf(layers);
    const struct {
        const char* name;
        QString behind; // none: every layer moves
    } cases[] = {{"every layer", {}}, {"the first left behind", "b0"}, {"one in the middle", "b4500"}, {"the last", "b8999"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageCanvas canvas; // never shown: a backing factor of 2
        placeInView(canvas, page, QSize(560, 420), 1);
        QSet<QString> ids = all;
        ids.remove(c.behind);
        canvas.setSelected(ids);
        paintOnce(canvas, 2);
        showMove(canvas, QPointF(10, 5));
        paintOnce(canvas, 2);
        // Every layer moving, the still frame's tiles are shown moved; otherwise so many moving
        // layers draw their steps apart.
        EXPECT_EQ(canvas.drawsStepsApart(), !c.behind.isEmpty());
        endMove(canvas);
    }
}

// The frames of a move of every layer show the selection's outlines as a move straight to each
// step's offset first shows them: those of many layers are kept from frame to frame and moved
// with the move, while what comes into view is dashed anew; the view's places fall between
// device pixels, and some outlines start outside it.
TEST(CanvasRender, TheOutlinesOfAMoveOfEverythingAreThoseOfAMoveStraightThere)
{
    std::vector<Layer> layers;
    QSet<QString> all;
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("b%1").arg(i);
        layers.push_back(box(id, -60 + (i * 37) % 620, -40 + (i * 53) % 470, 6 + i % 23, 5 + i % 17,
                             Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}));
        all.insert(id);
    }
    const Page page = pageOf(layers);
    const double scale = 1.1;
    auto ready = [&](PageCanvas& canvas) {
        placeInView(canvas, page, QSize(500, 380), scale);
        canvas.setSelected(all);
    };
    // The pointer's travel in view points: whole device pixels but one step.
    const QPointF travels[] = {QPointF(3, 2),       QPointF(40.5, -25), QPointF(-200, 7),    QPointF(0.25, 0.125),
                               QPointF(-3, 1),      QPointF(0, 0),      QPointF(300, -150), QPointF(-3.5, 1.5)};
    for (const bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "static frame first" : "no static frame");
        PageCanvas moved; // never shown: a backing factor of 2
        ready(moved);
        if (shownFirst)
            paintSharp(moved, 2);
        for (const QPointF travel : travels) {
            SCOPED_TRACE(travel.x());
            showMove(moved, travel / scale);
            const QImage shown = paintOnce(moved, 2);
            PageCanvas straight;
            ready(straight);
            showMove(straight, travel / scale);
            paintOnce(straight, 2);
            EXPECT_EQ(maxDifference(shown, paintOnce(straight, 2)), 0);
        }
    }
}

namespace {

// A canvas of the store's page at 125%, the layers `selection` selected and the view drawn
// sharp, as before a move (never shown: a backing factor of 2).
PageCanvas& shownForMove(DocumentStore& store, CanvasRepresentable& bridge, QSize size, const QSet<QString>& selection)
{
    PageCanvas& canvas = *bridge.canvas();
    canvas.setPalette(QPalette(Qt::white));
    canvas.resize(size);
    settle();
    canvas.finishComposing();
    canvas.setScale(1.25);
    canvas.setOrigin({-10, -10});
    store.setSelection(selection);
    settle();
    paintSharp(canvas, 2);
    // The work ahead of a move of the selection done, as it is by the time a person presses.
    QElapsedTimer waited;
    waited.start();
    while (!canvas.movePrepared() && waited.elapsed() < kHungAfterMs) {
        QThread::msleep(2);
        QCoreApplication::processEvents();
    }
    return canvas;
}

// Without the selection's marks, the canvas's frames are what a canvas that never saw the move
// shows of the store's page.
void expectShowsThePageAsAFreshCanvas(DocumentStore& store, PageCanvas& canvas)
{
    store.setSelection({});
    settle();
    PageCanvas fresh;
    fresh.setPalette(QPalette(Qt::white));
    load(fresh, *store.page(), canvas.size());
    fresh.setScale(canvas.scale());
    fresh.setOrigin(canvas.origin());
    const QImage want = paintSharp(fresh, 2);
    EXPECT_LE(maxDifference(paintOnce(canvas, 2), want), 2);
    EXPECT_LE(maxDifference(paintSharp(canvas, 2), want), 2);
}

} // namespace

// The frames after a move that the store keeps show the page as the store has it: made from
// the move's last frame when that showed exactly the page as it now is, drawn anew when the
// page came back otherwise (moved into an artboard, where it is clipped, or left as it was).
TEST(CanvasRender, TheFramesAfterAMoveShowThePageAsTheStoreKeptIt)
{
    Layer back = box("back", 0, 0, 300, 110, Color{0.9, 0.9, 0.8, 1});
    Layer a = box("a", 20, 20, 60, 40, Color{0.2, 0.4, 0.9, 1});
    a.borders.push_back(Border{Color::black(), 3, BorderPosition::center, {}});
    Layer o = box("o", 60, 30, 50, 50, Color{0.9, 0.5, 0.1, 0.7});
    o.path = PathData::ellipse(QRectF(0, 0, 50, 50));
    Layer g = group("g", {box("k1", 0, 0, 30, 30, Color{0, 0.7, 0.2, 1}), box("k2", 15, 15, 30, 30, Color{0.7, 0, 0.5, 1})},
                    QRectF(150, 30, 50, 50));
    g.opacity = 0.6;
    Layer board = artboard("ab", QRectF(20, 150, 160, 80), {box("in", 10, 10, 40, 30, Color{0.1, 0.8, 0.8, 1})});
    const Page page = pageOf({back, a, o, g, board});
    const struct {
        const char* name;
        QString id;
        QPointF travel; // view points
        bool kept;      // the store keeps the move
    } cases[] = {
        {"a layer between others", "a", QPointF(37, 21), true},
        {"a layer inside a group drawn as one picture", "k2", QPointF(-9, 14), true},
        {"a layer onto an artboard, which takes and clips it", "o", QPointF(110, 150), true},
        {"a layer dragged back where it began", "a", QPointF(0, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentStore store;
        store.adopt(Document({page}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(400, 320), {c.id});
        const QPointF at = canvas.viewPoint(PageGeometry(*canvas.page).bounds(c.id)->center());
        const int steps = store.canUndo() ? 1 : 0;
        canvas.press(at, Qt::ControlModifier);
        for (int k = 1; k <= 4; ++k) {
            canvas.drag(at + c.travel * k / 4 + (k < 4 ? QPointF(3, 0) : QPointF()), Qt::ControlModifier);
            paintOnce(canvas, 2);
        }
        canvas.release(at + c.travel, Qt::ControlModifier);
        settle();
        EXPECT_EQ(store.canUndo() ? 1 : 0, c.kept ? 1 : steps);
        paintOnce(canvas, 2);
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
}

// Draws until no tile is queued or being drawn (those drawn ahead around the view included);
// answers how many tiles were drawn meanwhile.
int drainTiles(PageCanvas& canvas)
{
    const int before = canvas.tilesDrawn();
    QElapsedTimer waited;
    waited.start();
    do {
        QCoreApplication::processEvents();
        canvas.update();
        paintOnce(canvas, 2);
    } while (canvas.drawsTiles() && waited.elapsed() < kHungAfterMs);
    return canvas.tilesDrawn() - before;
}

// A nudge of one layer, and its undo, draw again only the tiles where the layer was and is now
// (a view of 24 tiles, a ring of 24 more drawn ahead), and the frames show the page as a canvas
// that never saw it; an edit composited with others (inside a group drawn as one picture) draws
// everything again.
TEST(CanvasRender, ANudgeDrawsAgainOnlyTheTilesWhereTheLayerWasAndIs)
{
    Layer back = box("back", 0, 0, 520, 330, Color{0.9, 0.9, 0.8, 1});
    Layer a = box("a", 40, 40, 30, 20, Color{0.2, 0.4, 0.9, 1});
    a.borders.push_back(Border{Color::black(), 3, BorderPosition::center, {}});
    Layer g = group("g", {box("k1", 0, 0, 20, 20, Color{0, 0.7, 0.2, 1}), box("k2", 10, 10, 20, 20, Color{0.7, 0, 0.5, 1})},
                    QRectF(300, 40, 30, 30));
    g.rotation = 15;
    Layer og = group("og", {box("o1", 0, 0, 20, 20, Color{0.9, 0.5, 0.1, 1}), box("o2", 10, 10, 20, 20, Color{0.1, 0.5, 0.9, 1})},
                     QRectF(400, 200, 30, 30));
    og.opacity = 0.6;
    Layer mask = box("m", 150, 150, 40, 30, Color{0.2, 0.2, 0.2, 1});
    mask.path = PathData::ellipse(QRectF(0, 0, 40, 30));
    mask.isMask = true;
    Layer board = artboard("ab", QRectF(40, 200, 100, 80), {box("in", 10, 10, 30, 20, Color{0.1, 0.8, 0.8, 1})});
    const Page masked = pageOf({back, a, g, og, board, mask, box("clipped", 140, 140, 60, 50, Color{0.8, 0.2, 0.4, 1})});
    const Page unmasked = pageOf({back, a, g, og, board});
    const struct {
        const char* name;
        QString id;
        bool mask; // the page holds a mask
        bool few;  // only the tiles around the layer are drawn again
    } cases[] = {
        {"a layer between others", "a", false, true},
        {"a layer inside a rotated group", "k2", false, true},
        {"a layer inside an artboard, which clips it", "in", false, true},
        {"a layer between others, a mask after it", "a", true, true},
        {"a layer inside a rotated group, a mask after it", "k2", true, true},
        {"a mask and what it clips", "m", true, true},
        {"a layer inside a group drawn as one picture", "o2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentStore store;
        store.adopt(Document({c.mask ? masked : unmasked}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(700, 450), {c.id});
        drainTiles(canvas);
        // The tiles drawn for the frames after an edit, until none is drawn any more.
        const auto drawnAfter = [&](const std::function<void()>& edit) {
            const int before = canvas.tilesDrawn();
            edit();
            settle();
            paintSharp(canvas, 2);
            drainTiles(canvas);
            return canvas.tilesDrawn() - before;
        };
        const int nudged = drawnAfter([&] { ASSERT_TRUE(store.nudge(1, 0)); });
        EXPECT_GT(nudged, 0);
        EXPECT_TRUE(c.few ? nudged <= 4 : nudged >= 24) << nudged << " tiles drawn";
        expectShowsThePageAsAFreshCanvas(store, canvas);
        const int undone = drawnAfter([&] { store.undo(); });
        EXPECT_TRUE(c.few ? undone <= 4 : undone >= 24) << undone << " tiles drawn";
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
}

// A move of many layers begins from the tiles on screen and draws them without the moving
// layers only where a frame shows what lies behind them; the frame after the release is still
// what a canvas that never saw the move shows, whether the layers went far from where they were
// or stayed over it.
TEST(CanvasRender, TheFramesAfterAMoveOfManyLayersShowThePageAsTheStoreKeptIt)
{
    const std::vector<Layer> layers = crowdWithCovers(QStringLiteral("m"), 5, QSize(260, 180), QSize(280, 200), false);
    QSet<QString> ids;
    for (int i = 0; i < int(layers.size()); i += 2)
        if (i % 5 != 4)
            ids.insert(layers[i].id);
    const Page page = pageOf(layers);
    const struct {
        const char* name;
        QPointF travel; // view points
    } cases[] = {
        {"a short way, staying over where they were", QPointF(6, 4)},
        {"far from where they were", QPointF(330, 250)},
        {"away and back where they began", QPointF(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentStore store;
        store.adopt(Document({page}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(700, 520), ids);
        const QPointF at = canvas.viewPoint(PageGeometry(*canvas.page).bounds("m0")->center());
        canvas.press(at, Qt::ControlModifier);
        for (int k = 1; k <= 4; ++k) {
            const QPointF way = c.travel.isNull() ? QPointF(150, 90) * (k % 4) / 2 : c.travel * k / 4;
            canvas.drag(at + way, Qt::ControlModifier);
            paintOnce(canvas, 2);
        }
        canvas.release(at + c.travel, Qt::ControlModifier);
        settle();
        paintOnce(canvas, 2);
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
}

// The frame painted as soon as the store has taken the end of a move of thousands of layers,
// before the panels that follow the page take their turn, is the frame that stays.
TEST(CanvasRender, TheFrameShownAtOnceWhenAMoveOfManyLayersEndsIsTheOneThatStays)
{
    std::vector<Layer> layers;
    QSet<QString> every;
    for (int i = 0; i < 2500; ++i) {
        const QString id = QStringLiteral("s%1").arg(i);
        layers.push_back(box(id, (i % 50) * 11, (i / 50) * 8, 9, 6, Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}));
        every.insert(id);
    }
    DocumentStore store;
    store.adopt(Document({pageOf(layers)}), {});
    CanvasRepresentable bridge(&store);
    PageCanvas& canvas = shownForMove(store, bridge, QSize(700, 520), every);
    canvas.show();
    settle();
    paintSharp(canvas, 2);
    // Told after the canvas's bridge, which connected first.
    QImage atOnce;
    QObject::connect(&store, &DocumentStore::pageChanged, &canvas, [&] { atOnce = paintOnce(canvas, 2); });
    const QPointF at = canvas.viewPoint(QPointF(5 * 11 + 4, 5 * 8 + 3));
    canvas.press(at, Qt::ControlModifier);
    for (int k = 1; k <= 4; ++k) {
        canvas.drag(at + QPointF(9, 5) * k, Qt::ControlModifier);
        paintOnce(canvas, 2);
    }
    canvas.release(at + QPointF(36, 20), Qt::ControlModifier);
    ASSERT_FALSE(atOnce.isNull());
    settle();
    EXPECT_LE(maxDifference(atOnce, paintSharp(canvas, 2)), 2);
}

// A move of every layer of several artboards, far enough that many leave theirs or go into the
// next (the page's structure changes, and the page before is let go of), shows the page as the
// store kept it; so do its undo and redo.
TEST(CanvasRender, AMoveOfThousandsOfLayersAcrossArtboardsShowsThePageAsTheStoreKeptIt)
{
    std::vector<Layer> boards;
    QSet<QString> every;
    for (int b = 0; b < 4; ++b) {
        std::vector<Layer> kids;
        for (int i = 0; i < 300; ++i) {
            const QString id = QStringLiteral("b%1k%2").arg(b).arg(i);
            kids.push_back(box(id, (i % 20) * 12, (i / 20) * 12, 10, 8, Color{(i % 7) / 7.0, (i % 5) / 5.0, b / 4.0, 1}));
            every.insert(id);
        }
        boards.push_back(artboard(QStringLiteral("ab%1").arg(b), QRectF((b % 2) * 260, (b / 2) * 200, 240, 180), kids));
    }
    DocumentStore store;
    store.adopt(Document({pageOf(boards)}), {});
    CanvasRepresentable bridge(&store);
    PageCanvas& canvas = shownForMove(store, bridge, QSize(700, 520), every);
    const QPointF at = canvas.viewPoint(QPointF(5 * 12 + 5, 5 * 12 + 4));
    canvas.press(at, Qt::ControlModifier);
    for (int k = 1; k <= 4; ++k) {
        canvas.drag(at + QPointF(35, 12) * k, Qt::ControlModifier);
        paintOnce(canvas, 2);
    }
    canvas.release(at + QPointF(140, 48), Qt::ControlModifier);
    settle();
    ASSERT_TRUE(store.canUndo());
    ASSERT_GT(store.page()->layers().size(), 4); // some left their artboards
    const Signature moved = store.page()->contentSignature();
    expectShowsThePageAsAFreshCanvas(store, canvas);
    store.undo();
    settle();
    EXPECT_EQ(store.page()->layers().size(), 4);
    expectShowsThePageAsAFreshCanvas(store, canvas);
    store.redo();
    settle();
    EXPECT_TRUE(store.page()->contentSignature() == moved);
    expectShowsThePageAsAFreshCanvas(store, canvas);
}

// The frames after a resize or a rotation of more than a thousand layers (composed in pieces on
// several threads while the gesture runs) show the page as the store kept it, in the view as it
// was and once the view has changed size.
TEST(CanvasRender, TheFramesAfterAResizeOrRotationOfManyLayersShowThePageAsTheStoreKeptIt)
{
    std::vector<Layer> layers;
    QSet<QString> every;
    for (int i = 0; i < 1300; ++i) {
        Layer l = box(QStringLiteral("t%1").arg(i), (i * 37) % 520, (i * 53) % 380, 12 + i % 20, 9 + i % 17,
                      Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1});
        if (i % 5 == 2)
            l.path = PathData::ellipse(QRectF(QPointF(0, 0), l.frame.size()));
        every.insert(l.id);
        layers.push_back(l);
    }
    // At the top level, and inside an artboard (as an imported drawing's layers are).
    const Page pages[] = {pageOf(layers), pageOf({artboard(QStringLiteral("board"), QRectF(0, 0, 560, 420), layers)})};
    for (const Page& page : pages)
    for (const bool rotate : {false, true})
        for (const bool viewResized : {false, true}) {
            SCOPED_TRACE(testing::Message() << (&page == pages ? "top level, " : "in an artboard, ") << (rotate ? "rotation" : "resize")
                                            << (viewResized ? ", view resized" : ""));
            DocumentStore store;
            store.adopt(Document({page}), {});
            CanvasRepresentable bridge(&store);
            PageCanvas& canvas = shownForMove(store, bridge, QSize(700, 520), every);
            const double t = canvas.handleTolerance();
            const QPointF corner = PageCanvas::handlePoint(PageCanvas::Handle::se, *canvas.selectionBounds());
            const QPointF at = canvas.viewPoint(corner + (rotate ? QPointF(2 * t, 0) : QPointF()));
            canvas.press(at, Qt::NoModifier);
            ASSERT_TRUE(canvas.gestureOwner());
            for (int k = 1; k <= 3; ++k) {
                canvas.drag(at + QPointF(-30, -45) * k / 3, Qt::NoModifier);
                ASSERT_TRUE(canvas.liveGesture());
                paintOnce(canvas, 2);
            }
            canvas.release(at + QPointF(-30, -45), Qt::NoModifier);
            settle();
            EXPECT_TRUE(store.canUndo());
            paintOnce(canvas, 2);
            if (viewResized) {
                canvas.resize(560, 400);
                settle();
                paintOnce(canvas, 2);
            }
            expectShowsThePageAsAFreshCanvas(store, canvas);
        }
}

namespace {

// A frame against the renderer's picture of the page with the selection composed at `live`,
// leaving out the overlays: a band around each selected layer's outline where the frame's
// dashes may lie, at rest or where the gesture in progress takes them (their bounds with
// them), and the handles. `worst`: the largest difference of a channel; `apart`: how many
// pixels differ by more than 8 in one. Several frames are compared with one picture.
struct Difference {
    int worst = 0;
    int apart = 0;
};

std::vector<Difference> differencesBesideOutlines(PageCanvas& canvas, const std::vector<QImage>& frames, const QTransform& live,
                                                  double factor)
{
    const QImage& shown = frames.front();
    const Page& page = *canvas.page;
    const QTransform now = canvas.liveGesture().value_or(QTransform());
    const QImage want = viewWith(canvas, shown.size(), factor, live);
    QImage mask(shown.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.scale(factor, factor);
        p.scale(canvas.scale(), canvas.scale());
        p.translate(-canvas.origin());
        p.setPen(QPen(Qt::black, 3.5 / canvas.scale()));
        QRectF all;
        for (const QString& id : canvas.selected())
            if (const auto f = PageGeometry(page).bounds(id)) {
                for (const QRectF& r : {*f, canvas.previewed(*f), f->translated(now.dx(), now.dy())})
                    p.drawRect(r.adjusted(-1, -1, 1, 1));
                all |= *f;
            }
        for (const QRectF& b : {all, canvas.previewed(all), all.translated(now.dx(), now.dy())}) {
            p.drawRect(b.adjusted(-1, -1, 1, 1));
            for (const PageCanvas::Handle h : PageCanvas::kHandles) {
                const QPointF at = PageCanvas::handlePoint(h, b);
                p.fillRect(QRectF(at - QPointF(8, 8) / canvas.scale(), QSizeF(16, 16) / canvas.scale()), Qt::black);
            }
        }
    }
    std::vector<Difference> out;
    for (const QImage& frame : frames) {
        Difference d;
        for (int y = 0; y < frame.height(); ++y) {
            const QRgb* a = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            const QRgb* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
            const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                if (qAlpha(m[x]) != 0)
                    continue;
                int most = 0;
                for (int shift : {0, 8, 16, 24})
                    most = std::max(most, std::abs(int((a[x] >> shift) & 0xff) - int((b[x] >> shift) & 0xff)));
                d.worst = std::max(d.worst, most);
                d.apart += most > 8 ? 1 : 0;
            }
        }
        out.push_back(d);
    }
    return out;
}

Difference differenceBesideOutlines(PageCanvas& canvas, const QImage& shown, const QTransform& live, double factor)
{
    return differencesBesideOutlines(canvas, {shown}, live, factor).front();
}

// Once the pointer rests, a gesture whose steps are drawn apart shows the step now as the
// renderer draws the page at it: that frame.
QImage expectTheStepNowDrawnAtRest(PageCanvas& canvas)
{
    QElapsedTimer waited;
    waited.start();
    QImage rested;
    // Until three frames have shown no carried layers: after a rotation's steps, the first shows
    // the step that was under way and begins the step now, which the next shows.
    int drawn = 0;
    do {
        QThread::msleep(10);
        QCoreApplication::processEvents();
        canvas.waitForLiveFrame();
        settle();
        rested = paintOnce(canvas, 2);
    } while ((canvas.showedCarriedLayers() || ++drawn < 3) && waited.elapsed() < kHungAfterMs);
    EXPECT_FALSE(canvas.showedCarriedLayers());
    EXPECT_EQ(differenceBesideOutlines(canvas, rested, *canvas.liveGesture(), 2).worst, 0);
    return rested;
}

// How many pixels show `color` in one picture and not in the other.
int apartIn(const QImage& a, const QImage& b, QRgb color)
{
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            apart += (p[x] == color) != (q[x] == color) ? 1 : 0;
    }
    return apart;
}

} // namespace

// A move, resize or rotation of thousands of layers draws its content on another thread: its
// frames show the content drawn last (at first the page as it was). It then draws its moving
// layers apart from the rest, and the frames of steps not drawn show those carried to the
// pointer over the rest (where they lie above the rest, exactly the page at that step; else
// nearer it than the frame before), a rotation's outlines dashed where they stay as the frame at
// rest dashes them. Once the pointer rests the step now is drawn, and is the renderer's picture
// of the page at that step; once the store keeps the gesture, let go of at rest or while its
// layers are carried, the canvas shows the page as a fresh canvas does.
TEST(CanvasRender, AGestureOfThousandsOfLayersShowsEachStepOnceDrawnAndThenThePageAsTheStoreKeptIt)
{
    // Small boxes in a grid, none over another: every other one selected for one move, the
    // upper half of the stack for another.
    const int count = int(PageCanvas::kAsyncFramesFrom) * 2 + 40;
    std::vector<Layer> layers;
    QSet<QString> every, half, upper;
    for (int i = 0; i < count; ++i) {
        Layer l = box(QStringLiteral("g%1").arg(i), (i % 80) * 7, (i / 80) * 6, 5 + i % 2, 4, Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1});
        if (i % 9 == 4)
            l.path = PathData::ellipse(QRectF(QPointF(0, 0), l.frame.size()));
        every.insert(l.id);
        if (i % 2 == 0)
            half.insert(l.id);
        if (i >= count / 2)
            upper.insert(l.id);
        layers.push_back(l);
    }
    enum class Kind { move, moveAbove, resize, rotate };
    for (const Kind kind : {Kind::move, Kind::moveAbove, Kind::resize, Kind::rotate}) {
        const bool moving = kind == Kind::move || kind == Kind::moveAbove;
        SCOPED_TRACE(kind == Kind::move        ? "move of every other layer"
                     : kind == Kind::moveAbove ? "move of the upper half of the stack"
                     : kind == Kind::resize    ? "resize of every layer"
                                               : "rotation of every layer");
        DocumentStore store;
        store.adopt(Document({pageOf(layers)}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(720, 480), kind == Kind::move ? half : kind == Kind::moveAbove ? upper : every);
        const QTransform still;
        const double t = canvas.handleTolerance();
        const QPointF corner = PageCanvas::handlePoint(PageCanvas::Handle::se, *canvas.selectionBounds());
        const QPointF at = canvas.viewPoint(corner + (kind == Kind::rotate ? QPointF(2 * t, 0) : QPointF()));
        auto step = [&](int k) {
            if (kind == Kind::move)
                showMove(canvas, QPointF(9.5, 4) * k);
            else if (kind == Kind::moveAbove)
                showMove(canvas, QPointF(8, 4) * k); // whole device pixels apart at 125% and 2x
            else
                canvas.drag(at + QPointF(-31, -22) * k, Qt::NoModifier);
            ASSERT_TRUE(canvas.liveGesture());
        };
        const QImage atRest = paintOnce(canvas, 2);
        if (!moving) {
            canvas.press(at, Qt::NoModifier);
            ASSERT_TRUE(canvas.gestureOwner());
        }
        step(1);
        // The first frame of a move of some of the layers shows the page as it was; that of a
        // resize or rotation of every layer, the tiles on screen carried to the step (nearer it
        // than the page as it was). The frame after the step is drawn shows it.
        const QImage first = paintOnce(canvas, 2);
        if (moving) {
            EXPECT_EQ(differenceBesideOutlines(canvas, first, still, 2).worst, 0);
        } else {
            EXPECT_TRUE(canvas.showedCarriedLayers());
            const std::vector<Difference> d = differencesBesideOutlines(canvas, {first, atRest}, *canvas.liveGesture(), 2);
            EXPECT_LT(d[0].apart, d[1].apart / 2);
        }
        canvas.finishLiveFrame();
        QImage before = paintOnce(canvas, 2);
        EXPECT_EQ(differenceBesideOutlines(canvas, before, *canvas.liveGesture(), 2).worst, 0);
        EXPECT_FALSE(canvas.showedCarriedLayers());
        // Steps that come before one is drawn: the moving layers carried to them.
        QImage carried;
        for (int k = 2; k <= 4; ++k) {
            SCOPED_TRACE(k);
            step(k);
            carried = paintOnce(canvas, 2);
            EXPECT_TRUE(canvas.showedCarriedLayers());
            const std::vector<Difference> d = differencesBesideOutlines(canvas, {carried, before}, *canvas.liveGesture(), 2);
            if (kind == Kind::moveAbove)
                EXPECT_LE(d[0].worst, 2);
            else
                EXPECT_LT(d[0].apart, d[1].apart / 2);
            before = carried;
        }
        // Once the pointer rests, the step now is drawn and shown (the move of every other layer
        // is let go of while its layers are carried).
        if (kind != Kind::move) {
            const QImage rested = expectTheStepNowDrawnAtRest(canvas);
            if (kind == Kind::rotate) {
                EXPECT_EQ(apartIn(carried, rested, canvas.palette().color(QPalette::Highlight).rgba()), 0);
            }
        }
        if (moving)
            endMove(canvas);
        else
            canvas.release(at + QPointF(-31, -22) * 4, Qt::NoModifier);
        settle();
        EXPECT_TRUE(store.canUndo());
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
    // Let go of through the canvas straight after the first frame, while the thread drawing its
    // steps is likely still drawing (that drawing is then cut short): once the store keeps the
    // gesture the canvas shows the page as a fresh canvas does.
    for (const Kind kind : {Kind::move, Kind::resize, Kind::rotate}) {
        SCOPED_TRACE(kind == Kind::move ? "move let go of at once" : kind == Kind::resize ? "resize let go of at once" : "rotation let go of at once");
        DocumentStore store;
        store.adopt(Document({pageOf(layers)}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(720, 480), kind == Kind::move ? half : every);
        const double t = canvas.handleTolerance();
        const QPointF corner = PageCanvas::handlePoint(PageCanvas::Handle::se, *canvas.selectionBounds());
        // A move presses the first layer, which is selected.
        const QPointF at = kind == Kind::move ? canvas.viewPoint(QPointF(2.5, 2))
                                              : canvas.viewPoint(corner + (kind == Kind::rotate ? QPointF(2 * t, 0) : QPointF()));
        const QPointF to = at + (kind == Kind::move ? QPointF(12, 7) : QPointF(-31, -22));
        canvas.press(at, Qt::NoModifier);
        canvas.drag(at + (to - at) / 2, Qt::NoModifier);
        paintOnce(canvas, 2);
        canvas.drag(to, Qt::NoModifier);
        paintOnce(canvas, 2);
        ASSERT_TRUE(canvas.drawsStepsApart());
        canvas.release(to, Qt::NoModifier);
        settle();
        EXPECT_TRUE(store.canUndo());
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
}

// Let go of, a move of thousands of layers never waits for the page to be drawn again: the
// first frame after the store keeps it shows at once what the move's last frame showed (the
// tiles moved when every layer moves by whole device pixels; else the step drawn at rest, or the
// moving layers carried to it), which is the page as it now is, and the frames once the tiles
// are in show it as a fresh canvas does.
TEST(CanvasRender, TheFrameAfterAMoveOfThousandsOfLayersShowsThemWhereTheyWentAtOnce)
{
    const int count = int(PageCanvas::kAsyncFramesFrom) * 2 + 40;
    std::vector<Layer> layers;
    QSet<QString> every, upper;
    for (int i = 0; i < count; ++i) {
        Layer l = box(QStringLiteral("g%1").arg(i), (i % 80) * 7, (i / 80) * 6, 5 + i % 2, 4, Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1});
        every.insert(l.id);
        if (i >= count / 2)
            upper.insert(l.id);
        layers.push_back(l);
    }
    enum class LetGo { shifted, atRest, whileCarried };
    for (const LetGo how : {LetGo::shifted, LetGo::atRest, LetGo::whileCarried}) {
        SCOPED_TRACE(how == LetGo::shifted ? "every layer, moved by whole device pixels"
                     : how == LetGo::atRest ? "the upper half, let go of at rest"
                                            : "the upper half, let go of while carried");
        DocumentStore store;
        store.adopt(Document({pageOf(layers)}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(720, 480), how == LetGo::shifted ? every : upper);
        // A selected layer near the middle; steps of whole device pixels (125%, 2x), unsnapped.
        const int pressed = 80 * 30 + 40;
        const QPointF at = canvas.viewPoint(QPointF((pressed % 80) * 7 + 2.5, (pressed / 80) * 6 + 2));
        canvas.press(at, Qt::NoModifier);
        ASSERT_TRUE(canvas.gestureOwner());
        QPointF to = at;
        for (int k = 1; k <= 3; ++k) {
            to = at + QPointF(10, 5) * k;
            canvas.drag(to, Qt::ControlModifier);
            paintOnce(canvas, 2);
            if (k == 1)
                canvas.finishLiveFrame();
        }
        ASSERT_EQ(canvas.drawsStepsApart(), how != LetGo::shifted);
        if (how == LetGo::whileCarried)
            ASSERT_TRUE(canvas.showedCarriedLayers());
        else if (how == LetGo::atRest)
            expectTheStepNowDrawnAtRest(canvas);
        canvas.release(to, Qt::ControlModifier);
        settle();
        ASSERT_TRUE(store.canUndo());
        ASSERT_FALSE(canvas.liveGesture());
        const QImage first = paintOnce(canvas, 2);
        EXPECT_TRUE(canvas.backdropKey != canvas.currentBackdropKey()); // not waited for
        const QImage sharp = paintSharp(canvas, 2);
        ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
        EXPECT_LE(maxDifference(first, sharp), 2);
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
}

// A rotation of thousands of layers inside an artboard, before its moving layers are drawn
// apart, shows them as the tiles on screen had them, turned with the pointer and clipped by the
// artboard as the page at that step is (nothing of them below it); once the store keeps it, the
// canvas shows the page as a fresh canvas does.
TEST(CanvasRender, ARotationOfThousandsOfLayersInAnArtboardShowsThemTurnedWithinItBeforeTheyAreDrawnApart)
{
    const int count = int(PageCanvas::kAsyncFramesFrom) + 60;
    std::vector<Layer> layers;
    QSet<QString> every;
    for (int i = 0; i < count; ++i) {
        Layer l = box(QStringLiteral("r%1").arg(i), (i % 60) * 7, (i / 60) * 6, 5, 4, Color{(i % 7) / 7.0, (i % 5) / 5.0, 0.3, 1});
        every.insert(l.id);
        layers.push_back(l);
    }
    const QRectF board(0, 0, 430, 226);
    DocumentStore store;
    store.adopt(Document({pageOf({artboard(QStringLiteral("board"), board, layers)})}), {});
    CanvasRepresentable bridge(&store);
    PageCanvas& canvas = shownForMove(store, bridge, QSize(720, 480), every);
    const QImage atRest = paintOnce(canvas, 2);
    const double t = canvas.handleTolerance();
    const QPointF at = canvas.viewPoint(PageCanvas::handlePoint(PageCanvas::Handle::se, *canvas.selectionBounds()) + QPointF(2 * t, 0));
    canvas.press(at, Qt::NoModifier);
    ASSERT_TRUE(canvas.gestureOwner());
    // About a twentieth of a turn: the layers at the right go below the artboard.
    canvas.drag(at + QPointF(0, 150), Qt::NoModifier);
    QImage shown = paintOnce(canvas, 2);
    ASSERT_TRUE(canvas.drawsStepsApart());
    QElapsedTimer waited;
    waited.start();
    while (!canvas.showedCarriedLayers() && waited.elapsed() < kHungAfterMs) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
        shown = paintOnce(canvas, 2);
    }
    ASSERT_TRUE(canvas.showedCarriedLayers());
    const std::vector<Difference> d = differencesBesideOutlines(canvas, {shown, atRest}, *canvas.liveGesture(), 2);
    EXPECT_LT(d[0].apart, d[1].apart / 2);
    // Below the artboard, the bare canvas.
    const QRgb bare = Palette::canvas(canvas.appearance()).rgba();
    const int below = int(std::ceil(canvas.viewPoint(board.bottomLeft()).y() * 2)) + 4;
    int shownBelow = 0;
    for (int y = below; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            shownBelow += shown.pixel(x, y) != bare ? 1 : 0;
    EXPECT_EQ(shownBelow, 0);
    canvas.release(at + QPointF(0, 150), Qt::NoModifier);
    settle();
    ASSERT_TRUE(store.canUndo());
    expectShowsThePageAsAFreshCanvas(store, canvas);
}

// So does a resize or rotation of thousands of layers, let go of before a step of it is drawn
// (the frames showed the tiles as they were, carried), at rest or while its layers are carried: the first
// frame after the store keeps it shows them where they went at once, and the frames once the
// tiles are in show the page as a fresh canvas does.
TEST(CanvasRender, TheFrameAfterAResizeOrRotationOfThousandsOfLayersShowsThemWhereTheyWentAtOnce)
{
    const int count = int(PageCanvas::kAsyncFramesFrom) * 2 + 40;
    std::vector<Layer> layers;
    QSet<QString> every;
    for (int i = 0; i < count; ++i) {
        Layer l = box(QStringLiteral("g%1").arg(i), (i % 80) * 7, (i / 80) * 6, 5 + i % 2, 4, Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1});
        every.insert(l.id);
        layers.push_back(l);
    }
    enum class Kind { resize, rotate };
    enum class LetGo { beforeAStep, atRest, whileCarried };
    for (const Kind kind : {Kind::resize, Kind::rotate})
        for (const LetGo how : {LetGo::beforeAStep, LetGo::atRest, LetGo::whileCarried}) {
            SCOPED_TRACE(QStringLiteral("%1, let go of %2")
                             .arg(kind == Kind::resize ? QStringLiteral("resize") : QStringLiteral("rotation"),
                                  how == LetGo::beforeAStep ? QStringLiteral("before a step is drawn")
                                  : how == LetGo::atRest    ? QStringLiteral("at rest")
                                                            : QStringLiteral("while carried"))
                             .toStdString());
            DocumentStore store;
            store.adopt(Document({pageOf(layers)}), {});
            CanvasRepresentable bridge(&store);
            PageCanvas& canvas = shownForMove(store, bridge, QSize(720, 480), every);
            const QImage before = paintSharp(canvas, 2);
            const double t = canvas.handleTolerance();
            const QPointF corner = PageCanvas::handlePoint(PageCanvas::Handle::se, *canvas.selectionBounds());
            const QPointF at = canvas.viewPoint(corner + (kind == Kind::rotate ? QPointF(2 * t, 0) : QPointF()));
            canvas.press(at, Qt::NoModifier);
            ASSERT_TRUE(canvas.gestureOwner());
            QPointF to = at;
            // Let go of before a step is drawn: one frame of the page as it was, then at once.
            for (int k = 1; k <= (how == LetGo::beforeAStep ? 1 : 3); ++k) {
                to = at + QPointF(-31, -22) * k;
                canvas.drag(to, Qt::NoModifier);
                paintOnce(canvas, 2);
                if (how == LetGo::beforeAStep) {
                    ASSERT_TRUE(canvas.showedCarriedLayers());
                } else if (k == 1) {
                    canvas.finishLiveFrame();
                }
            }
            ASSERT_TRUE(canvas.drawsStepsApart());
            if (how == LetGo::atRest) {
                expectTheStepNowDrawnAtRest(canvas);
            } else if (how == LetGo::whileCarried) {
                ASSERT_TRUE(canvas.showedCarriedLayers());
            }
            canvas.release(to, Qt::NoModifier);
            settle();
            ASSERT_TRUE(store.canUndo());
            ASSERT_FALSE(canvas.liveGesture());
            const QImage first = paintOnce(canvas, 2);
            // Not waited for (a rotation's tiles may all be in by then).
            EXPECT_TRUE(canvas.backdropKey != canvas.currentBackdropKey() || (kind == Kind::rotate && how == LetGo::atRest));
            const QImage sharp = paintSharp(canvas, 2);
            ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
            // Where they went: far nearer the page now than the page before.
            const QRgb white = qRgb(255, 255, 255);
            EXPECT_LT(apartIn(first, sharp, white) * 4, apartIn(before, sharp, white));
            expectShowsThePageAsAFreshCanvas(store, canvas);
        }
}

// A move of fewer layers than that, spread over a crowded view, would draw most of the view
// again every frame: once a frame finds that many items to draw, or the work ahead of the move
// found its first frame would, nothing is drawn on the main thread and the gesture's steps are
// drawn apart from then on. At the first frame the frames show the page as it was; later, what
// the last frame drawn on the main thread showed. Either way the layers are then carried, a
// step drawn at rest is the page at that step, and once the store keeps the move the canvas
// shows the page as a fresh canvas does.
TEST(CanvasRender, AMoveThatWouldDrawTooMuchAgainEveryFrameDrawsItsStepsApart)
{
    struct Case {
        const char* name;
        bool spread;         // else a sparse grid beside the crowd, moved onto it
        bool fromFirstFrame; // else from a later frame
        bool reselected = false; // other layers selected in between, while the work ahead runs
    };
    for (const Case& c : {Case{"spread over the crowd (found ahead)", true, true},
                          Case{"spread over the crowd, selected again (found ahead anew)", true, true, true},
                          Case{"moved onto the crowd at once (found by the first frame)", false, true},
                          Case{"moved onto the crowd", false, false}}) {
        SCOPED_TRACE(c.name);
        // The view shows page points from (-10, -10) to (566, 374), the page all in it. The crowd: boxes 3 points
        // wide, side by side, more than kSlowLiveItems of them in view; the moving layers either
        // every 23rd of them, or a sparse grid of their own on the left with the crowd on the
        // right.
        std::vector<Layer> layers;
        QSet<QString> moving;
        auto add = [&](const QString& id, double x, double y, int k, bool selected) {
            Layer l = box(id, x, y, 3, 3, Color{(k % 7) / 7.0, (k % 5) / 5.0, (k % 3) / 3.0, 1});
            if (selected)
                moving.insert(l.id);
            layers.push_back(std::move(l));
        };
        if (!c.spread)
            for (int k = 0; k < 300; ++k)
                add(QStringLiteral("m%1").arg(k), (k % 20) * 14, (k / 20) * 14 + 100, k, true);
        const int left = c.spread ? 0 : 280, columns = c.spread ? 188 : 94;
        for (int k = 0; k < columns * 120; ++k)
            add(QStringLiteral("c%1").arg(k), left + (k % columns) * 3, (k / columns) * 3, k, c.spread && k % 23 == 0);
        ASSERT_GT(layers.size(), PageCanvas::kSlowLiveItems);
        ASSERT_LT(moving.size(), qsizetype(PageCanvas::kAsyncFramesFrom));

        DocumentStore store;
        store.adopt(Document({pageOf(layers)}), {});
        CanvasRepresentable bridge(&store);
        PageCanvas& canvas = shownForMove(store, bridge, QSize(720, 480), moving);
        if (c.reselected) {
            // The work for the selection stops when another large one is chosen; chosen again, as
            // the work would still run or once it has stopped, the selection's is found again.
            QSet<QString> other;
            for (int k = 0; k < 100; ++k)
                other.insert(QStringLiteral("c%1").arg(k));
            for (int k = 0; k < 2; ++k) {
                store.setSelection(other);
                settle();
                store.setSelection(moving);
                settle();
                paintOnce(canvas, 2);
            }
        }
        // Whole device pixels at 125% and 2x.
        const QPointF onto(288, 4), first = c.spread || !c.fromFirstFrame ? QPointF(8, 4) : onto;
        showMove(canvas, first);
        // Found ahead, the move hands over at its first step, before any frame.
        EXPECT_EQ(canvas.drawsStepsApart(), c.spread);
        QImage before = paintOnce(canvas, 2);
        if (c.fromFirstFrame) {
            EXPECT_TRUE(canvas.drawsStepsApart());
            EXPECT_EQ(differenceBesideOutlines(canvas, before, QTransform(), 2).worst, 0);
        } else {
            EXPECT_FALSE(canvas.drawsStepsApart());
            EXPECT_EQ(differenceBesideOutlines(canvas, before, *canvas.liveGesture(), 2).worst, 0);
            const QTransform shown = *canvas.liveGesture();
            showMove(canvas, onto);
            const QImage apart = paintOnce(canvas, 2);
            EXPECT_TRUE(canvas.drawsStepsApart());
            // What the frame before showed, its outlines dashed in it (beside the overlays).
            const std::vector<Difference> d = differencesBesideOutlines(canvas, {apart, before}, shown, 2);
            EXPECT_LE(d[0].apart, d[1].apart);
            before = apart;
        }
        // Once their pictures are drawn apart, the moving layers carried to the steps after.
        QElapsedTimer waited;
        waited.start();
        for (int k = 1; !canvas.showedCarriedLayers() && waited.elapsed() < kHungAfterMs; ++k) {
            QThread::msleep(10);
            QCoreApplication::processEvents();
            showMove(canvas, (c.spread ? first : onto) + QPointF(8, 4) * (k % 2));
            before = paintOnce(canvas, 2);
        }
        ASSERT_TRUE(canvas.showedCarriedLayers());
        const QPointF last = (c.spread ? first : onto) + QPointF(16, 8);
        showMove(canvas, last);
        const QImage carried = paintOnce(canvas, 2);
        EXPECT_TRUE(canvas.showedCarriedLayers());
        const std::vector<Difference> d = differencesBesideOutlines(canvas, {carried, before}, *canvas.liveGesture(), 2);
        EXPECT_LT(d[0].apart, d[1].apart / 2);
        expectTheStepNowDrawnAtRest(canvas);
        endMove(canvas);
        settle();
        EXPECT_TRUE(store.canUndo());
        expectShowsThePageAsAFreshCanvas(store, canvas);
    }
}

// A mask at the top level clips every layer after it; moving it shows them where its outline
// is now, from the first frame on, and nothing of them where it was.
TEST(CanvasRender, AMovingMaskAtTheTopLevelShowsWhatItClipsWhereItIsNow)
{
    // `many` puts a few hundred small layers below the mask and after it, over where it moves:
    // enough that the frames draw them in bands on several threads.
    auto layersWith = [](bool ignoring, bool board, bool many) {
        std::vector<Layer> layers;
        auto crowd = [&](const char* prefix, int shift) {
            for (int k = 0; many && k < 300; ++k)
                layers.push_back(box(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(k), 20 + (k % 20) * 9 + shift,
                                     10 + (k / 20) * 11 + shift, 7, 6, Color{(k % 5) / 5.0, (k % 3) / 3.0, 0.5, 1}));
        };
        if (board)
            layers.push_back(artboard("ab", QRectF(300, 200, 120, 80), {box("in", 10, 10, 40, 30, Color{0.3, 0.3, 0.9, 1})}));
        crowd("under", 0);
        layers.push_back(box("below", 30, 30, 140, 60, Color{0.9, 0.8, 0.1, 1}));
        Layer mask = box("m", 60, 40, 120, 90, Color{0.2, 0.2, 0.2, 1});
        mask.path = PathData::ellipse(QRectF(0, 0, 120, 90));
        mask.isMask = true;
        layers.push_back(mask);
        layers.push_back(box("inside", 100, 70, 30, 20, Color{0.1, 0.7, 0.3, 1}));
        Layer bordered = box("bordered", 40, 90, 90, 50, Color{0.8, 0.2, 0.4, 0.7});
        bordered.borders.push_back(Border{Color::black(), 4, BorderPosition::outside, {}});
        layers.push_back(bordered);
        Layer oval = box("oval", 150, 20, 100, 70, Color{0.2, 0.6, 0.9, 1});
        oval.path = PathData::ellipse(QRectF(0, 0, 100, 70));
        layers.push_back(oval);
        Layer faint = box("faint", 90, 50, 70, 45, Color{0.9, 0.3, 0.3, 1});
        faint.opacity = 0.6; // its fill and border painted together, then faded
        faint.borders.push_back(Border{Color{0.1, 0.1, 0.5, 1}, 3, BorderPosition::center, {}});
        layers.push_back(faint);
        if (ignoring) {
            Layer free = box("free", 120, 100, 80, 40, Color{0.9, 0.4, 0.1, 1});
            free.ignoresMask = true;
            layers.push_back(free);
        }
        layers.push_back(box("far", 20, 220, 60, 40, Color{0.5, 0.1, 0.8, 1}));
        crowd("over", 3);
        return layers;
    };
    const struct {
        const char* name;
        bool ignoring, board, many;
    } cases[] = {
        {"every layer after it is clipped", false, false, false},
        {"one layer after it ignores it", true, false, false},
        {"an artboard lies below it", false, true, false},
        {"many layers below it and after it", false, false, true},
    };
    for (const auto& c : cases) {
        const Page page = pageOf(layersWith(c.ignoring, c.board, c.many));
        for (const bool shownFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shownFirst ? ", static frame first" : ""));
            PageCanvas canvas;
            canvas.setPalette(QPalette(Qt::white));
            load(canvas, page, QSize(560, 420));
            canvas.setScale(1.3);
            canvas.setOrigin({-10, -15});
            canvas.setSelected({"m"});
            if (shownFirst)
                paintOnce(canvas, 2);
            // Over the clipped layers, off them, onto the far one, and back through the start.
            for (QPointF offset : {QPointF(3, 2), QPointF(-25, 40.5), QPointF(120, 10), QPointF(-30, 160), QPointF(0, 0),
                                   QPointF(0.5, 0.25)}) {
                showMove(canvas, offset);
                EXPECT_LE(liveDifference(canvas, 2), 2) << offset.x() << "," << offset.y();
            }
        }
    }
}

TEST(CanvasRender, AZoomStepShowsTheLastPictureScaledUntilTheSharpOneIsDrawn)
{
    const Page page = knownPage();
    PageCanvas canvas; // never shown: a backing factor of 2
    canvas.setPalette(QPalette(Qt::white));
    load(canvas, page, QSize(300, 200));
    const QImage before = paintOnce(canvas, 2);
    const QString beforeKey = canvas.backdropKey;
    // Inside the opacity group, clear of the minimap.
    const QPointF at(200, 50);
    const QPoint was = (canvas.viewPoint(at) * 2).toPoint();

    canvas.zoom(1.5, at);
    const QImage shown = paintOnce(canvas, 2);
    // At once: the old picture, scaled about the zoom's centre, which stays put.
    EXPECT_EQ(canvas.backdropKey, beforeKey);
    const QPoint still = (canvas.viewPoint(at) * 2).toPoint();
    EXPECT_EQ(shown.pixel(still), before.pixel(was));

    const QImage sharp = paintSharp(canvas, 2);
    ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    EXPECT_LE(frameDifference(canvas, sharp, page, 2), 2);

    // A new composition while the sharp picture is being drawn (the zoom's first frame shows
    // the preview, the next one asks for the tiles): the drawing stops, and the next frame
    // shows the new content.
    canvas.zoom(0.75, QPointF(0, 0));
    paintOnce(canvas, 2);
    paintOnce(canvas, 2);
    EXPECT_NE(canvas.backdropKey, canvas.currentBackdropKey());
    Page edited = page;
    edited.removeLayer(QStringLiteral("o"));
    canvas.page = edited;
    canvas.composedFor.reset();
    canvas.recompose();
    const QImage after = paintOnce(canvas, 2);
    EXPECT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    EXPECT_LE(frameDifference(canvas, after, edited, 2), 2);
}

// A window's pixels are an image the frame writes itself, the tiles copied (also those a
// gesture began from) and a zoom's preview scaled straight into it; drawn through the painter (on a device the frame cannot
// write) the frame is the same, and so it is wherever the canvas lies in the window, only
// inside the painter's clip.
TEST(CanvasRender, FramesWrittenStraightToTheWindowShowWhatThePainterDraws)
{
    const Page page = knownPage();
    // Several tiles across.
    const QSize size(600, 400);
    const struct {
        const char* name;
        std::function<void(PageCanvas&)> step;
    } steps[] = {
        // Into the view drawn before, so the preview takes only its tiles (the ring around it
        // may or may not be drawn yet).
        {"a zoom in, its preview", [](PageCanvas& c) { c.zoom(c.scale() * 1.37, QPointF(3, 5)); }},
        {"a zoom in further", [](PageCanvas& c) { c.zoom(c.scale() * 1.8, QPointF(0.25, 0)); }},
        {"a pan", [](PageCanvas& c) { c.setOrigin(c.origin() + QPointF(-41, -13.5)); }},
        // The tiles a gesture began from, where the moved layer was and under its guides.
        {"a move's first frame", [](PageCanvas& c) {
             const QPointF from = c.viewPoint(QPointF(125, 70));
             c.press(from, Qt::NoModifier);
             c.drag(from + QPointF(9, 4), Qt::NoModifier);
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        PageCanvas straight, through, placed; // never shown: a backing factor of 2
        for (PageCanvas* canvas : {&straight, &through, &placed}) {
            canvas->setPalette(QPalette(Qt::white));
            load(*canvas, page, size);
            canvas->setScale(1.2);
            canvas->setOrigin({-5, -10});
            paintSharp(*canvas, 2);
            s.step(*canvas);
        }
        const QImage want = paintOnce(straight, 2);

        // Not premultiplied: the painter converts what it draws.
        QImage drawn(size * 2, QImage::Format_ARGB32);
        drawn.setDevicePixelRatio(2);
        {
            QPainter p(&drawn);
            through.paintFrame(p, through.rect());
        }
        EXPECT_EQ(maxDifference(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied), want), 0);

        // At (20, 15) of a larger window (as a window places its widgets), clipped to part of
        // the canvas by the painter.
        const QPoint at(20, 15);
        const QRect clip(30, 20, 350, 190);
        QImage window((size + QSize(60, 40)) * 2, QImage::Format_ARGB32_Premultiplied);
        window.setDevicePixelRatio(2);
        window.fill(Qt::magenta);
        {
            QPainter p(&window);
            p.setViewport(QRect(at, window.deviceIndependentSize().toSize()));
            p.setWindow(QRect(QPoint(0, 0), window.deviceIndependentSize().toSize()));
            p.setClipRect(clip);
            placed.paintFrame(p, placed.rect());
        }
        const QRect inside(clip.topLeft() * 2, clip.size() * 2);
        EXPECT_EQ(maxDifference(window.copy(inside.translated(at * 2)), want.copy(inside)), 0);
        int outside = 0;
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x)
                if (!inside.translated(at * 2).contains(x, y) && window.pixel(x, y) != QColor(Qt::magenta).rgb())
                    ++outside;
        EXPECT_EQ(outside, 0);
    }
}

TEST(CanvasRender, AnEmptyOrMissingPageDrawsOnlyTheCanvasColour)
{
    PageCanvas canvas;
    canvas.setPalette(QPalette(Qt::white));
    canvas.resize(50, 40);
    QImage target(50, 40, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    {
        QPainter p(&target);
        canvas.paintFrame(p, canvas.rect());
    }
    EXPECT_EQ(target.pixel(10, 10), Palette::canvas(Palette::Appearance::light).rgb());
    EXPECT_EQ(Palette::appearance(QPalette(QColor(30, 30, 30))), Palette::Appearance::dark);
    EXPECT_NE(Palette::canvas(Palette::Appearance::dark), Palette::canvas(Palette::Appearance::light));
}

namespace {

// A window's screen: each frame paints only the area the canvas asked to be repainted, over
// what the frames before left.
struct Screen {
    QImage pixels;
    QRegion last; // the area of the last frame painted

    Screen(QSize size, double factor)
        : pixels(int(size.width() * factor), int(size.height() * factor), QImage::Format_ARGB32_Premultiplied)
    {
        pixels.setDevicePixelRatio(factor);
        pixels.fill(Qt::magenta);
    }
    void paint(PageCanvas& canvas)
    {
        last = canvas.takeDirtyRegion();
        if (last.isEmpty())
            return;
        QPainter p(&pixels);
        p.setClipRegion(last);
        canvas.paintFrame(p, last);
    }
    void paintSharp(PageCanvas& canvas)
    {
        paint(canvas);
        QElapsedTimer waited;
        waited.start();
        while (canvas.backdropKey != canvas.currentBackdropKey() && waited.elapsed() < kHungAfterMs) {
            QCoreApplication::processEvents();
            paint(canvas);
        }
    }
};

} // namespace

// A frame that waited for its tiles showed them: their arrival asks for no frame after it (nor
// after the frames that follow), nor does the ring of tiles drawn ahead around the view, which a
// pan onto it then shows.
TEST(CanvasRender, TilesAFrameShowedOrDrewAheadAskForNoFrameMore)
{
    const Page page = knownPage();
    PageCanvas canvas; // never shown: a backing factor of 2
    placeInView(canvas, page, QSize(700, 450), 1); // several tiles across
    Screen screen(canvas.size(), 2);
    screen.paintSharp(canvas);
    ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    // Another frame of the same view before the tiles' arrivals are taken.
    canvas.update();
    screen.paint(canvas);
    QRegion asked;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 400) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
        asked += canvas.takeDirtyRegion();
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.boundingRect().width() << "x" << asked.boundingRect().height();
    canvas.setOrigin(canvas.origin() + QPointF(128, 64)); // a tile across, half a tile down
    const QImage shown = paintOnce(canvas, 2);
    EXPECT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    EXPECT_LE(frameDifference(canvas, shown, page, 2), 2);
}

// While the sharp tiles of a zoom come in, each frame shows every pixel as the preview or as
// the sharp frame shows it: no seams, gaps or pixels of the frames before.
TEST(CanvasRender, AZoomsSharpTilesReplaceItsPreviewTileByTile)
{
    const Page page = knownPage();
    PageCanvas canvas; // never shown: a backing factor of 2
    loadAcrossTiles(canvas, page);
    paintSharp(canvas, 2);
    canvas.zoom(canvas.scale() * 1.5, QPointF(200, 120));
    Screen screen(canvas.size(), 2);
    screen.paint(canvas);
    ASSERT_NE(canvas.backdropKey, canvas.currentBackdropKey());
    const QImage preview = screen.pixels.copy();
    std::vector<QImage> frames;
    QElapsedTimer waited;
    waited.start();
    while (canvas.backdropKey != canvas.currentBackdropKey() && waited.elapsed() < kHungAfterMs) {
        QCoreApplication::processEvents();
        screen.paint(canvas);
        if (!screen.last.isEmpty())
            frames.push_back(screen.pixels.copy());
    }
    ASSERT_EQ(canvas.backdropKey, canvas.currentBackdropKey());
    const QImage sharp = screen.pixels;
    EXPECT_LE(frameDifference(canvas, sharp, page, 2), 2);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        int neither = 0;
        for (int y = 0; y < sharp.height(); ++y)
            for (int x = 0; x < sharp.width(); ++x) {
                const QRgb p = frames[k].pixel(x, y);
                neither += p != preview.pixel(x, y) && p != sharp.pixel(x, y);
            }
        EXPECT_EQ(neither, 0);
    }
}

// The frames of a gesture (or a change of the selection) repaint only where its items and
// overlays were and are; the screen then shows exactly what whole frames of the same steps
// show, the first frame and a drag back through the start included.
TEST(CanvasRender, GestureFramesRepaintOnlyWhatChangedAndShowWhatWholeFramesShow)
{
    std::vector<Layer> layers;
    const Page known = knownPage();
    for (const Layer& l : known.layers())
        layers.push_back(l);
    for (int k = 0; k < 200; ++k)
        layers.push_back(box(QStringLiteral("c%1").arg(k), 20 + (k % 20) * 23, 180 + (k / 20) * 17, 15, 11,
                             Color{(k % 5) / 5.0, (k % 3) / 3.0, 0.5, 1}));
    Layer shadowed = box("shadowed", 380, 60, 60, 40, Color{0.3, 0.7, 0.9, 1});
    shadowed.shadows.push_back(Shadow{Color{0, 0, 0, 0.6}, 14, 18, 6, 0, false, true});
    layers.push_back(shadowed);
    Layer mask = box("m", 200, 200, 140, 90, Color{0.2, 0.2, 0.2, 1});
    mask.path = PathData::ellipse(QRectF(0, 0, 140, 90));
    mask.isMask = true;
    layers.push_back(mask);
    Layer bordered = box("bordered", 230, 220, 90, 50, Color{0.8, 0.2, 0.4, 0.7});
    bordered.borders.push_back(Border{Color::black(), 4, BorderPosition::outside, {}});
    layers.push_back(bordered);
    const Page page = pageOf(layers);

    using Step = std::function<void(PageCanvas&)>;
    auto move = [](QPointF offset) { return Step([offset](PageCanvas& c) { showMove(c, offset); }); };
    QSet<QString> everyOther;
    for (int k = 0; k < 200; k += 2)
        everyOther.insert(QStringLiteral("c%1").arg(k));
    // Drags through the canvas as the pointer does, from a point on the view.
    auto pointer = [](QPointF from, QPointF by) {
        return Step([from, by](PageCanvas& c) {
            if (!c.gestureOwner())
                c.press(from, Qt::NoModifier);
            c.drag(from + by, Qt::NoModifier);
        });
    };
    const QRectF o = *PageGeometry(page).bounds("o");
    const QPointF corner = (o.bottomRight() + QPointF(20, 20)) * 1.1; // o's south-east corner in the view
    const QPointF middle = (o.center() + QPointF(20, 20)) * 1.1;
    const struct {
        const char* name;
        QSet<QString> selection;
        std::vector<Step> steps;
    } cases[] = {
        {"a move", {"o"}, {move({3, 2}), move({40, 25}), move({-20, 10}), move({0, 0}), move({0.5, 0.25})}},
        {"a move that snaps to other layers, its guides drawn", {"o"},
         {pointer(middle, {7, 3}), pointer(middle, {-52, 41}), pointer(middle, {90, -12}), pointer(middle, {0, 0})}},
        {"a move of a layer with a shadow", {"shadowed"}, {move({40, 30}), move({-25, 30}), move({0, 0})}},
        {"a move of a layer in a group composited as one picture", {"k1"}, {move({3, 2}), move({-30, 12}), move({0, 0})}},
        {"a move of a mask that clips the layers after it", {"m"}, {move({50, 30}), move({-60, -35}), move({0, 0}), move({25, 5})}},
        // So many places that the cells they meet are drawn again, in bands on several threads.
        {"a move of every other small layer, between still ones", everyOther,
         {move({3, 2}), move({-40, 25}), move({0.5, 0.25}), move({0, 0})}},
        {"a resize", {"o"}, {pointer(corner, {6, 4}), pointer(corner, {-30, 12}), pointer(corner, {0, 0})}},
        {"a rotation", {"o"}, {pointer(corner + QPointF(14, 0), {0, 8}), pointer(corner + QPointF(14, 0), {-10, 30})}},
        {"a selection changing", {"o"},
         {Step([](PageCanvas& c) { c.setSelected({"a", "shadowed"}); }), Step([](PageCanvas& c) { c.setSelected({}); }),
          Step([](PageCanvas& c) { c.setSelected({"g"}); }),
          // Enough outlines that their dashes are taken by the cells they meet.
          Step([](PageCanvas& c) {
              QSet<QString> crowd;
              for (int k = 0; k < 200; k += 2)
                  crowd.insert(QStringLiteral("c%1").arg(k));
              c.setSelected(crowd);
          }),
          // So many that their dashes are gathered before they are written.
          Step([](PageCanvas& c) {
              QSet<QString> all;
              for (int k = 0; k < 200; ++k)
                  all.insert(QStringLiteral("c%1").arg(k));
              c.setSelected(all);
          }),
          Step([](PageCanvas& c) { c.setSelected({"o"}); })}},
        {"a marquee, and its release", {},
         {pointer({555, 415}, {-30, -20}), pointer({555, 415}, {-90, -15}), pointer({555, 415}, {-5, -5}),
          Step([](PageCanvas& c) { c.release({550, 410}, Qt::NoModifier); })}},
    };
    bool guidesSeen = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageCanvas partial, whole; // never shown: a backing factor of 2
        for (PageCanvas* canvas : {&partial, &whole}) {
            canvas->setPalette(QPalette(Qt::white));
            load(*canvas, page, QSize(560, 420));
            canvas->setScale(1.1);
            canvas->setOrigin({-20, -20});
            canvas->setSelected(c.selection);
        }
        Screen screen(partial.size(), 2);
        screen.paintSharp(partial);
        paintSharp(whole, 2);
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(k);
            c.steps[k](partial);
            c.steps[k](whole);
            screen.paint(partial);
            EXPECT_FALSE(screen.last.isEmpty());
            EXPECT_TRUE(!(QRegion(partial.rect()) - screen.last).isEmpty()) << "the whole view was repainted";
            EXPECT_EQ(maxDifference(screen.pixels, paintOnce(whole, 2)), 0);
            guidesSeen = guidesSeen || !partial.moveTool().guides().empty();
        }
    }
    EXPECT_TRUE(guidesSeen);
}

// A marquee takes what the page's rule takes, and the outlines of what it took, drawn from the
// bounds it measured as it picked, are those of the same selection made otherwise: rotated
// layers, an artboard's children and the whole artboard, locked and hidden layers, on a page
// looked through in several stretches, and once the page's targets are found (taken from
// them), when it takes thousands too (their outlines and the area those need repainted found as
// they are picked). The frame that shows them repaints only what it asks to.
TEST(CanvasRender, AMarqueeOutlinesWhatItTookAsTheSameSelectionMadeOtherwise)
{
    std::vector<Layer> layers;
    const Page known = knownPage();
    for (const Layer& l : known.layers())
        layers.push_back(l);
    for (int k = 0; k < 5500; ++k) {
        Layer b = box(QStringLiteral("c%1").arg(k), 5 + (k * 37) % 500, 5 + (k * 53) % 380, 6 + k % 17, 5 + k % 11,
                      Color{(k % 5) / 5.0, (k % 3) / 3.0, 0.5, 1});
        b.rotation = k % 7 == 0 ? 25 : 0;
        b.locked = k % 11 == 0;
        b.visible = k % 13 != 0;
        layers.push_back(b);
    }
    Layer in = box("in", 10, 10, 30, 20);
    in.rotation = 30;
    layers.push_back(artboard("board", QRectF(300, 250, 150, 100), {in, box("in2", 60, 40, 20, 20)}));
    const Page page = pageOf(layers);
    for (const bool found : {false, true}) {
        for (const QRectF& rect :
             {QRectF(-5, -5, 300, 200), QRectF(305, 255, 60, 40), QRectF(290, 240, 200, 150), QRectF(-10, -10, 600, 450)}) {
            SCOPED_TRACE(rect.x());
            SCOPED_TRACE(found ? "targets found" : "just loaded");
            PageCanvas marqueed, selected; // never shown: a backing factor of 2
            for (PageCanvas* canvas : {&marqueed, &selected}) {
                canvas->setPalette(QPalette(Qt::white));
                load(*canvas, page, QSize(560, 420));
                canvas->setScale(0.7); // the boxes in a part of the view
                canvas->setOrigin({-20, -20});
            }
            if (found) {
                QElapsedTimer waited;
                waited.start();
                while (!marqueed.moveTool().foundTargets() && waited.elapsed() < kHungAfterMs)
                    QThread::msleep(1);
                ASSERT_TRUE(marqueed.moveTool().foundTargets());
            }
            Screen screen(marqueed.size(), 2);
            screen.paintSharp(marqueed);
            const QStringList want = marqueeHits(page, rect);
            const QSet<QString> took = marqueed.marqueeHits(rect);
            EXPECT_EQ(took, QSet<QString>(want.begin(), want.end()));
            EXPECT_FALSE(took.isEmpty());
            marqueed.setSelected(took);
            selected.setSelected(QSet<QString>(want.begin(), want.end()));
            EXPECT_EQ(marqueed.selectionBounds(), selected.selectionBounds());
            screen.paint(marqueed);
            EXPECT_TRUE(!(QRegion(marqueed.rect()) - screen.last).isEmpty()) << "the whole view was repainted";
            const QImage whole = paintSharp(selected, 2);
            EXPECT_EQ(maxDifference(screen.pixels, whole), 0);
            EXPECT_EQ(maxDifference(paintSharp(marqueed, 2), whole), 0);
        }
    }
}
