/*
 * Renders small pages with Renderer and checks chosen pixels, whole pictures or encoded bytes
 * against what the layer settings call for. Many tests go through render100, which maps one point
 * to one pixel, so probe positions can be read straight off the layers' frames. Others call draw
 * on items from Compose::flatten to compare two ways of drawing, such as bands against a single
 * painter. The rest cover PNG and JPEG encoding, hit testing, brushes, opaque areas and the
 * Pictures decoder, whose shared cache is cleared around the large and the threaded decodes.
 */
#include "core/ImageKey.h"
#include "core/render/Compose.h"
#include "core/render/PageGeometry.h"
#include "core/render/Pictures.h"
#include "core/render/Renderer.h"

#include <QBuffer>
#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>

using namespace ql;

namespace {

const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

// The outline is laid out from (0, 0) and the frame alone puts it on the page, so probes are
// worked out from the frame.
Layer rectLayer(QRectF frame, Color color = kRed)
{
    Layer l(LayerKind::path);
    l.name = "rect";
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    l.fills = {Fill{Paint(color), 1, true}};
    return l;
}

Page pageOf(std::vector<Layer> layers)
{
    Page p("test");
    p.setLayers(LayerList(layers));
    return p;
}

// Renders the part (0, 0)–(100, 100) of the page at one pixel per point on white.
QImage render100(const Page& page, Renderer::Images images = {}, std::optional<Color> background = Color::white())
{
    // With the default background an unpainted pixel probes as white. Tests that check
    // transparency pass std::nullopt, so that alpha survives into the picture.
    Renderer r(std::move(images), background, true);
    auto img = r.render(page, 100, QRectF(0, 0, 100, 100));
    EXPECT_TRUE(img) << img.error().toStdString();
    return img ? img->convertToFormat(QImage::Format_ARGB32) : QImage();
}

struct Probe {
    const char* what;
    QPoint at;
    QColor expected;
};

void expectPixels(const QImage& img, std::initializer_list<Probe> probes, int tolerance = 12)
{
    for (const Probe& p : probes) {
        const QColor c = img.pixelColor(p.at);
        // The worst of the four channels decides, alpha included, so a probe for white also fails
        // on a pixel that is white but translucent.
        const int diff = std::max({std::abs(c.red() - p.expected.red()), std::abs(c.green() - p.expected.green()),
                                   std::abs(c.blue() - p.expected.blue()), std::abs(c.alpha() - p.expected.alpha())});
        EXPECT_LE(diff, tolerance) << p.what << " at " << p.at.x() << "," << p.at.y() << ": got " << c.name(QColor::HexArgb).toStdString()
                                   << " expected " << p.expected.name(QColor::HexArgb).toStdString();
    }
}

QByteArray pngOf(const QImage& img)
{
    return Renderer::png(img).value();
}

} // namespace

// Four 30-point shapes sit in separate quarters of the page, far enough apart that one shape's
// border can't reach another's probes.
TEST(Renderer, FillsBordersAndCorners)
{
    Layer inside = rectLayer({10, 10, 30, 30});
    // An inside border of 4 covers x from 10 to 14: the probe at 11 is black, 25 is past it and 8
    // is off the shape.
    inside.borders = {Border{Color::black(), 4, BorderPosition::inside, {}}};
    Layer outside = rectLayer({60, 10, 30, 30});
    // Outside, the same thickness covers x from 56 to 60, so 58 is black and 61 already shows the
    // fill.
    outside.borders = {Border{Color::black(), 4, BorderPosition::outside, {}}};
    Layer rounded = rectLayer({10, 60, 30, 30}, kBlue);
    // Half of the 30-point side. The probe pixel's centre (11.5, 61.5) is about 19 points from the
    // circle's centre (25, 75), beyond the radius, so it shows the background.
    rounded.cornerRadius = 15; // a circle
    Layer grad = rectLayer({60, 60, 30, 30});
    Gradient g;
    // Gradient points are fractions of the shape. Pixel 61 has its centre at 61.5, 1.5 / 30 = 0.05
    // along the ramp, so it is nearly pure red, and pixel 88 at 0.95 is nearly pure blue.
    g.from = {0, 0.5};
    g.to = {1, 0.5};
    g.stops = {{kRed, 0}, {kBlue, 1}};
    grad.fills = {Fill{Paint(g), 1, true}};
    const QImage img = render100(pageOf({inside, outside, rounded, grad}));
    expectPixels(img, {
                          {"inside border on the edge", {11, 25}, Qt::black},
                          {"inside border: fill inside", {25, 25}, Qt::red},
                          {"inside border: nothing outside", {8, 25}, Qt::white},
                          {"outside border beyond the edge", {58, 25}, Qt::black},
                          {"outside border: fill to the edge", {61, 25}, Qt::red},
                          {"rounded corner cut", {11, 61}, Qt::white},
                          {"rounded centre", {25, 75}, Qt::blue},
                          {"gradient start", {61, 75}, QColor(250, 0, 5)},
                          {"gradient end", {88, 75}, QColor(10, 0, 245)},
                      },
                 16);
}

TEST(Renderer, CentreBordersDashesAndOpenPaths)
{
    Layer line(LayerKind::path);
    line.frame = {0, 50, 100, 1};
    line.path.moveTo({0, 0});
    line.path.lineTo({100, 0});
    line.closed = false;
    // Centred on y = 50, a border of 6 covers 47 to 53, so both 48 and 52 are inked. Ten on and
    // ten off puts x = 5 in a dash and x = 15 in the first gap.
    line.borders = {Border{Color::black(), 6, BorderPosition::inside, {10, 10}, LineCap::butt}};
    const QImage img = render100(pageOf({line}));
    // An open path's border is centred whatever its position says; the dash leaves gaps.
    expectPixels(img, {{"dash", {5, 48}, Qt::black}, {"dash, centred", {5, 52}, Qt::black}, {"gap", {15, 50}, Qt::white}});
}

TEST(Renderer, GroupOpacityCompositesTheGroupAsOne)
{
    Layer a = rectLayer({10, 10, 40, 40});
    Layer b = rectLayer({30, 10, 40, 40});
    Layer g(LayerKind::group);
    g.frame = {0, 0, 100, 100};
    // The squares overlap from x = 30 to 50. Fading each by itself would give the overlap an alpha
    // of 1 - 0.5 × 0.5 = 0.75, or 191, where the group as a whole gives 128.
    g.opacity = 0.5;
    g.children = LayerList{a, b};
    Layer single = rectLayer({10, 60, 20, 20});
    single.opacity = 0.5;
    // No background here: over white the alpha would be 255 everywhere and the halves could not be
    // told by it.
    const QImage img = render100(pageOf({g, single}), {}, std::nullopt);
    // The overlap is as transparent as the rest of the group.
    expectPixels(img, {{"one layer", {15, 30}, QColor(255, 0, 0, 128)},
                       {"overlap", {40, 30}, QColor(255, 0, 0, 128)},
                       {"layer opacity", {15, 70}, QColor(255, 0, 0, 128)},
                       {"empty", {90, 90}, QColor(0, 0, 0, 0)}},
                 3);
}

TEST(Renderer, MasksAndArtboardsClip)
{
    Layer mask(LayerKind::path);
    mask.frame = {0, 0, 50, 50};
    mask.path = PathData::ellipse({0, 0, 50, 50});
    // The mask comes first in the group and clips the sibling after it. The pixel at (2, 2) is
    // about 32 points from the ellipse's centre, beyond its radius of 25, so the red square is cut
    // away there.
    mask.isMask = true;
    Layer masked = rectLayer({0, 0, 50, 50});
    Layer g(LayerKind::group);
    g.frame = {0, 0, 50, 50};
    g.children = LayerList{mask, masked};
    Layer board(LayerKind::group);
    board.isArtboard = true;
    board.frame = {60, 60, 30, 30};
    board.artboardBackground = Color{0, 1, 0, 1};
    // Child coordinates are relative to the artboard: 20 lands at 80 on the page and the square
    // would run on to 120. The artboard ends at 90, so the probe at 85 is blue and the one at 95
    // is white.
    board.children = LayerList{rectLayer({20, 20, 40, 40}, kBlue)};
    const QImage img = render100(pageOf({g, board}));
    expectPixels(img, {{"mask inside", {25, 25}, Qt::red},
                       {"mask corner", {2, 2}, Qt::white},
                       {"artboard background", {65, 65}, Qt::green},
                       {"artboard child", {85, 85}, Qt::blue},
                       {"clipped at the artboard edge", {95, 95}, Qt::white}});

    // An artboard that keeps its background out of exports draws none when flags are honoured.
    board.exportsBackground = false;
    const QImage without = render100(pageOf({board}));
    expectPixels(without, {{"no background", {65, 65}, Qt::white}});
}

TEST(Renderer, ShadowsFallOutsideTheShape)
{
    Layer l = rectLayer({20, 20, 40, 40});
    // The shadow is the shape moved 10 right and 10 down, covering about 30 to 70. The probe at
    // (65, 65) is inside that and outside the shape, which ends at 60.
    l.shadows = {Shadow{Color::black(), 10, 10, 4, 0, false, true}};
    const QImage img = render100(pageOf({l}));
    const QColor under = img.pixelColor(65, 65);
    // A loose limit, as the blur softens the shadow near its corner and the exact grey is not the
    // point.
    EXPECT_LT(under.red(), 200) << "shadow below right";
    expectPixels(img, {{"shape on top", {40, 40}, Qt::red}, {"no shadow above left", {15, 15}, Qt::white}});

    Layer inner = rectLayer({20, 20, 40, 40});
    // With the inner flag set the shadow falls inside the shape: it darkens the band by the left
    // edge at x = 22, while the centre, 20 points from each edge, keeps the fill.
    inner.shadows = {Shadow{Color::black(), 0, 0, 2, 4, true, true}};
    const QImage in = render100(pageOf({inner}));
    EXPECT_LT(in.pixelColor(22, 40).red(), 150) << "inner shadow along the edge";
    expectPixels(in, {{"centre untouched", {40, 40}, Qt::red}});
}

TEST(Renderer, ImagesWithCropAdjustmentsErasuresAndWarp)
{
    // A 2 by 2 picture: red, green / blue, white.
    QImage pic(2, 2, QImage::Format_ARGB32);
    pic.setPixelColor(0, 0, Qt::red);
    pic.setPixelColor(1, 0, Qt::green);
    pic.setPixelColor(0, 1, Qt::blue);
    pic.setPixelColor(1, 1, Qt::white);
    const QByteArray bytes = pngOf(pic);
    // Layers name their picture by a key made from its bytes, and the renderer looks those bytes
    // up in the map under the same key.
    const QString key = imageContentKey(bytes);
    Renderer::Images images{{key, bytes}};

    Layer img(LayerKind::image);
    img.imageKey = key;
    img.frame = {0, 0, 40, 40};
    Layer cropped = img;
    // Copying a layer copies its id, so each copy gets a new one before it joins the same page.
    cropped.id = Layer::newID();
    cropped.frame = {50, 0, 40, 40};
    // The crop is in fractions of the picture, and the part kept is stretched over the whole
    // 40-point frame, so the frame's centre shows green.
    cropped.imageEdits.edit().crop = QRectF(0.5, 0, 0.5, 0.5); // the green quarter
    Layer gray = img;
    gray.id = Layer::newID();
    gray.frame = {0, 50, 40, 40};
    gray.imageEdits.edit().adjustments.saturation = 0;
    // The stroke covers the top-left quarter of the 40-point frame. The page probe at (5, 55) is
    // (5, 5) inside the layer and so shows the white background, while (5, 85) is in the blue
    // quarter, outside the stroke.
    gray.imageEdits.edit().erasures = {EraseStroke(QRectF(0, 0, 20, 20))};
    Layer missing = img;
    missing.id = Layer::newID();
    // This key is not in the images map, which makes the layer a picture without bytes. It must
    // still leave a visible mark instead of failing the render.
    missing.imageKey = "images/0-0.png";
    missing.frame = {50, 50, 40, 40};
    const QImage out = render100(pageOf({img, cropped, gray, missing}), images);
    // With no saturation blue keeps just its share of the luminance, about 0.072 × 255 = 18, in
    // each channel.
    expectPixels(out, {{"top-left pixel", {5, 5}, Qt::red},
                       {"bottom-right pixel", {35, 35}, Qt::white},
                       {"crop shows the green quarter", {70, 20}, Qt::green},
                       {"erased", {5, 55}, Qt::white},
                       {"desaturated blue", {5, 85}, QColor(18, 18, 18)}},
                 20);
    EXPECT_NE(out.pixelColor(70, 70), QColor(Qt::white)) << "a missing picture shows as a box";

    Layer warped = img;
    // The four corners are fractions of the frame, in order round the picture. Pulling the
    // right-hand pair to 0.5 squeezes the picture into x from 0 to 20, so 5 still shows red and 30
    // shows the background.
    warped.imageEdits.edit().warp = std::array<QPointF, 4>{QPointF(0, 0), QPointF(0.5, 0), QPointF(0.5, 1), QPointF(0, 1)};
    const QImage w = render100(pageOf({warped}), images);
    expectPixels(w, {{"inside the narrowed picture", {5, 5}, Qt::red}, {"beyond it", {30, 5}, Qt::white}}, 20);
}

TEST(Renderer, TextLeavesInkInItsFrame)
{
    Layer t(LayerKind::text);
    t.frame = {10, 10, 80, 30};
    t.text.edit().text = "Hello";
    t.text.edit().size = 24;
    t.text.edit().color = Color::black();
    Layer arc = t;
    arc.id = Layer::newID();
    arc.frame = {10, 50, 80, 40};
    arc.text.edit().arc = TextArc{30, 0, false};
    // Straight and curved text are rendered on separate pages, so ink from one can't make up for a
    // missing other.
    for (const Layer& l : {t, arc}) {
        const QImage img = render100(pageOf({l}));
        int dark = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (img.pixelColor(x, y).red() < 128)
                    ++dark;
        // Counting dark pixels keeps the test independent of the font's exact glyph shapes; it
        // shows that something was drawn, not that it was drawn well.
        EXPECT_GT(dark, 40) << "some glyphs are drawn";
    }
}

TEST(Renderer, SizeCapsAndUnusableNumbersFailWithText)
{
    const Page page = pageOf({rectLayer({0, 0, 100, 50})});
    Renderer r({});
    struct Case {
        const char* what;
        double maxDimension;
        std::optional<QRectF> bounds;
    };
    // The size asked for is that of the longer side in pixels. Each case has one bad input: at
    // 16000 over a square area, for example, the side is finite but the picture would need 256
    // million pixels.
    const Case cases[] = {
        {"absurd scale", 1e9, std::nullopt},
        {"too many pixels", 16000, QRectF(0, 0, 100, 100)},
        {"not a number", std::nan(""), std::nullopt},
        {"infinite", INFINITY, std::nullopt},
        {"zero", 0, std::nullopt},
        {"empty bounds", 100, QRectF(0, 0, 0, 0)},
        {"non-finite bounds", 100, QRectF(0, 0, INFINITY, 10)},
    };
    for (const Case& c : cases) {
        const Result<QImage> image = r.render(page, c.maxDimension, c.bounds);
        EXPECT_FALSE(image) << c.what;
        EXPECT_FALSE(image.error().isEmpty()) << c.what;
    }
    // With neither layers nor bounds there is no extent to scale, and that has a message of its
    // own, compared word for word.
    const Result<QImage> empty = r.render(Page("empty"), 100, std::nullopt);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Nothing to draw");
    const auto ok = r.render(page, 200);
    ASSERT_TRUE(ok);
    // Without bounds the picture takes the extent of the page's content. That is 100 by 50, so a
    // longest side of 200 means a scale of 2 and a height of 100.
    EXPECT_EQ(ok->size(), QSize(200, 100));
}

TEST(Renderer, EncodesPngAndJpeg)
{
    QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const auto png = Renderer::png(img);
    ASSERT_TRUE(png);
    // The hex escape stops at P, which is not a hex digit, so the literal is the byte 0x89
    // followed by the letters PNG, as a PNG signature begins.
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    const auto jpg = Renderer::jpeg(img, 0.9);
    ASSERT_TRUE(jpg);
    QImage back = QImage::fromData(*jpg);
    // JPEG has no alpha channel, so transparent pixels must be laid on white before encoding. The
    // check allows for lossy compression instead of asking for exactly 255.
    EXPECT_GT(back.pixelColor(1, 1).red(), 240) << "transparent parts come out white";
    EXPECT_FALSE(Renderer::png(QImage()));
}

// Every row filter the encoder may choose gives back the same pixels: pictures whose rows favour
// each of them, opaque (RGB) and translucent (RGBA), one pixel wide and wider.
TEST(Renderer, PngKeepsEveryPixel)
{
    struct Case {
        const char* what;
        QSize size;
        // A plain function pointer will do because the lambdas in the table capture nothing; one
        // with captures would not convert.
        QRgb (*pixel)(int x, int y);
    };
    const Case cases[] = {
        {"flat and opaque", {37, 5}, [](int, int) { return qRgb(10, 200, 30); }},
        {"horizontal ramp", {64, 9}, [](int x, int) { return qRgb(x * 4, 255 - x * 4, x); }},
        {"vertical ramp, translucent", {9, 64}, [](int, int y) { return qRgba(y * 4, 0, 90, 40 + y * 3); }},
        {"diagonal", {50, 50}, [](int x, int y) { return qRgb((x + y) * 2, (x * 3 + y) % 256, (x * y) % 256); }},
        {"noise", {31, 17}, [](int x, int y) {
             // The products are meant to wrap, which is why x and y are made unsigned first:
             // unsigned overflow is defined, signed overflow is not.
             const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u;
             return qRgba(h & 255, (h >> 8) & 255, (h >> 16) & 255, 255);
         }},
        {"one pixel wide", {1, 12}, [](int, int y) { return qRgba(y * 20, 255, y * 7, 255 - y * 20); }},
        {"same rows", {20, 20}, [](int x, int) { return qRgba(x * 12, x * 5, 7, 128 + x); }},
        // Tall enough to be packed in several pieces, each primed with the rows before it.
        {"many pieces, translucent", {300, 900}, [](int x, int y) {
             // The divisions make blocks 3 wide and 2 high that share a hash, so parts of
             // neighbouring rows repeat. Alpha is 100 plus 0 to 155, which stays within 100 to
             // 255.
             const unsigned h = unsigned(x / 3) * 73856093u ^ unsigned(y / 2) * 19349663u;
             return qRgba(h & 255, (x + y) & 255, (h >> 16) & 255, 100 + (h >> 24) % 156);
         }},
        {"many pieces, opaque", {700, 500}, [](int x, int y) { return qRgb((x * y) & 255, x & 255, (y * 7) & 255); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pixels are kept with straight alpha. A premultiplied picture would round translucent
        // colours when they are set, and the exact comparison below could then no longer tell the
        // encoder's errors from its own.
        QImage img(c.size, QImage::Format_ARGB32);
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                img.setPixel(x, y, c.pixel(x, y));
        const auto png = Renderer::png(img);
        ASSERT_TRUE(png);
        const QImage back = QImage::fromData(*png, "png").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(back.size(), c.size);
        // Counted, not checked one by one: the largest case has 350,000 pixels, and a failure on
        // each would bury the report.
        int differing = 0;
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                differing += back.pixel(x, y) != img.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// A whole picture is drawn in bands of rows on several threads: groups composited as one, masks,
// blend modes that read the backdrop, shadows and translucent bordered shapes that cross the
// bands' edges come out as one painter draws them.
TEST(Renderer, BandsDrawWhatOnePainterDraws)
{
    std::vector<Layer> layers;
    for (int i = 0; i < 40; ++i) {
        Layer l = rectLayer({double(i * 37 % 380), double(i * 53 % 560), 60, 90}, i % 2 ? kRed : kBlue);
        // The angles run from -179 to 172 in steps of 9 and none is a multiple of 90, so every one
        // of these rectangles has slanted, antialiased edges.
        l.rotation = i * 9 - 180 + 1;
        l.opacity = i % 3 ? 1 : 0.6;
        // Taking i in steps of 4 modulo 3 gives 0, 1, 2 in turn, so each border position occurs.
        // At i = 0, 12, 24 and 36 the layer is also at opacity 0.6, which gives the translucent
        // bordered case.
        if (i % 4 == 0)
            l.borders = {Border{Color{0, 0.5, 0, 1}, 3, BorderPosition(i % 3), {}}};
        layers.push_back(l);
    }
    Layer a = rectLayer({20, 100, 200, 300});
    Layer b = rectLayer({120, 200, 200, 300}, kBlue);
    Layer group(LayerKind::group);
    group.frame = {0, 0, 400, 600};
    // The two squares overlap and the shadow is blurred, so a band that composited the group from
    // its own rows alone would show a seam at its edge.
    group.opacity = 0.5;
    group.shadows = {Shadow{Color::black(), 8, 12, 10, 0, false, true}};
    group.children = LayerList{a, b};
    layers.push_back(group);
    Layer mask(LayerKind::path);
    mask.frame = {150, 50, 220, 500};
    mask.path = PathData::ellipse({0, 0, 220, 500});
    // The masked child uses overlay, which needs the colours already drawn below it: the turned
    // rectangles and the faded group.
    mask.isMask = true;
    Layer blended = rectLayer({100, 0, 300, 600}, Color{0.2, 0.9, 0.4, 1});
    blended.blendMode = BlendMode::overlay;
    Layer masked(LayerKind::group);
    masked.frame = {0, 0, 400, 600};
    masked.children = LayerList{mask, blended};
    layers.push_back(masked);
    const Page page = pageOf(layers);

    const Renderer renderer({}, Color::white());
    const auto banded = renderer.render(page, 600, QRectF(0, 0, 400, 600));
    ASSERT_TRUE(banded);
    // The reference picture starts from the same white and the same size as the banded one; at 600
    // pixels for 600 points the painter needs no scaling.
    QImage whole(banded->size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::white);
    {
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.draw(Compose::flatten(page, QTransform(), {}, QTransform()), p, QRectF(0, 0, 400, 600));
    }
    const QImage got = banded->convertToFormat(QImage::Format_ARGB32), want = whole.convertToFormat(QImage::Format_ARGB32);
    int worst = 0, differing = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
            const int d = std::max({std::abs(qRed(g) - qRed(w)), std::abs(qGreen(g) - qGreen(w)), std::abs(qBlue(g) - qBlue(w)),
                                    std::abs(qAlpha(g) - qAlpha(w))});
            worst = std::max(worst, d);
            differing += d > 0;
        }
    // The two limits work together: no pixel may be off by more than 4 levels, and fewer than 400
    // × 600 / 200 = 1200 may be off at all. A faint seam along many rows fails the second even if
    // it passes the first.
    EXPECT_LE(worst, 4);
    EXPECT_LT(differing, want.width() * want.height() / 200);
}

// The layers of an artboard are drawn one after another with its clip set once: what they draw
// is what each draws with its own clip, across changes of clip (another artboard, a mask, no
// clip at all), items painted apart (translucent, with a border) and groups composited as one.
TEST(Renderer, LayersOfAnArtboardDrawAsEachDrawsAlone)
{
    // The artboards get fractional frames below, so their clip edges fall between pixels, where a
    // clip set twice or left over from another item would change the blending.
    auto board = [](QRectF frame, std::vector<Layer> children) {
        Layer b(LayerKind::group);
        b.isArtboard = true;
        b.frame = frame;
        b.artboardBackground = Color{0.9, 0.9, 0.8, 1};
        b.children = LayerList(children);
        return b;
    };
    // The negative offset pushes this layer over its artboard's edge, and with a border and half
    // opacity it has to be composited before it meets the clip.
    Layer bordered = rectLayer({-6.3, 5.6, 40, 30}, kBlue);
    bordered.opacity = 0.5;
    bordered.borders = {Border{Color::black(), 4, BorderPosition::center, {}}};
    Layer text(LayerKind::text);
    text.frame = {2.5, 40.2, 80, 20};
    text.text.edit().text = "Clipped words";
    text.text.edit().size = 14;
    Layer inGroup = rectLayer({50.5, 50.5, 60, 20}, Color{0, 0.6, 0, 1});
    Layer group(LayerKind::group);
    group.frame = {0, 0, 120, 90};
    group.opacity = 0.6;
    group.children = LayerList{inGroup};
    Layer mask(LayerKind::path);
    mask.frame = {10, 10, 60, 60};
    mask.path = PathData::ellipse({0, 0, 60, 60});
    mask.isMask = true;
    Layer masked(LayerKind::group);
    masked.frame = {0, 0, 90, 90};
    masked.children = LayerList{mask, rectLayer({5.5, 5.5, 80, 80}, kRed), bordered, rectLayer({40, 20, 40, 40}, kBlue)};
    // The order matters: an unclipped rectangle stands between the two artboards, and the masked
    // group stands between plain children of the second, so the clip has to change and come back
    // within one call.
    const Page page = pageOf({board({3.3, 4.7, 90.4, 85.2}, {rectLayer({-10, -10, 40, 40}), bordered, rectLayer({60, 30, 50, 20}, kBlue), text,
                                                            group, rectLayer({10, 70, 100, 30})}),
                              rectLayer({80, 60, 30, 30}, Color{0.5, 0.2, 0.7, 1}),
                              board({100.6, 10.2, 95.5, 80.9}, {rectLayer({-5, 20, 60, 30}), masked, rectLayer({70, -10, 40, 120}, kBlue)})});

    const std::vector<Drawable> items = Compose::flatten(page);
    const Renderer renderer({}, Color::white());
    auto drawn = [&](bool oneByOne) {
        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (oneByOne) {
            // A list of one leaves nothing to carry over between items, so each call has to set up
            // its own clip. That makes it the reference for the call with the whole list.
            for (const Drawable& d : items)
                renderer.draw({d}, p, QRectF(0, 0, 200, 100));
        } else {
            renderer.draw(items, p, QRectF(0, 0, 200, 100));
        }
        p.end();
        return image;
    };
    // An exact comparison with no tolerance: sharing a clip must not change one pixel, not even on
    // the antialiased clip edges.
    EXPECT_EQ(drawn(false), drawn(true));
}

TEST(Renderer, PathHitCountsAreaAndWidenedBorders)
{
    QPainterPath square;
    square.addRect(0, 0, 10, 10);
    // Drawn outside, the border reaches from 10 to 16, so x = 15 hits with no tolerance at all.
    // Without a border a tolerance of 2 reaches x = 12: 11.5 hits and 13 misses. A position that
    // is not a number must miss.
    const std::vector<Border> thick = {Border{Color::black(), 6, BorderPosition::outside, {}}};
    EXPECT_TRUE(Renderer::pathHit(square, {5, 5}, {}, 0));
    EXPECT_FALSE(Renderer::pathHit(square, {13, 5}, {}, 2));
    EXPECT_TRUE(Renderer::pathHit(square, {11.5, 5}, {}, 2));
    EXPECT_TRUE(Renderer::pathHit(square, {15, 5}, thick, 0));
    EXPECT_FALSE(Renderer::pathHit(square, {NAN, 5}, thick, 0));
}

TEST(Renderer, DrawCullsToTheVisibleAreaAndHonoursTheCanvasTransform)
{
    const Page page = pageOf({rectLayer({0, 0, 10, 10}), rectLayer({500, 500, 10, 10}, kBlue)});
    const auto items = Compose::flatten(page);
    QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.scale(2, 2);
    // The visible area is given in page points, not pixels: 10 points fill the 20-pixel image at
    // this scale. Pixel 15 lies at 7.75 points, inside the red rectangle, but would miss it if the
    // painter's scale were dropped.
    Renderer({}).draw(items, p, QRectF(0, 0, 10, 10));
    p.end();
    EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::red)) << "drawn at twice the size";
}

TEST(Renderer, ADrawingWhoseStopIsSetDrawsNoFurtherItems)
{
    const Page page = pageOf({rectLayer({0, 0, 10, 10}), rectLayer({10, 0, 10, 10}, kBlue)});
    const auto items = Compose::flatten(page);
    // These pointers lead into items, which must neither be resized nor go away while some is in
    // use.
    std::vector<const Drawable*> some;
    for (const Drawable& d : items)
        some.push_back(&d);
    for (const bool stopped : {false, true})
        for (const bool throughPointers : {false, true}) {
            // The renderer is given the address of this flag, so the flag is declared first and
            // outlives it.
            std::atomic<bool> stop{stopped};
            Renderer renderer({});
            renderer.stopWhen(&stop);
            QImage img(20, 10, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::white);
            QPainter p(&img);
            if (throughPointers)
                renderer.draw(some, p, QRectF(0, 0, 20, 10));
            else
                renderer.draw(items, p, QRectF(0, 0, 20, 10));
            p.end();
            SCOPED_TRACE(testing::Message() << "stopped " << stopped << ", through pointers " << throughPointers);
            // A flag set before the call leaves both places white. The second probe matters for
            // the unset flag, where the drawing has to go on past the first item.
            EXPECT_EQ(img.pixelColor(5, 5), stopped ? QColor(Qt::white) : QColor(Qt::red));
            EXPECT_EQ(img.pixelColor(15, 5), stopped ? QColor(Qt::white) : QColor(Qt::blue));
        }
}

TEST(Pictures, RefusesBytesThatAreNoPicture)
{
    // Bytes that don't decode, and no bytes at all, give an empty result and not a null picture
    // that a caller would have to test for.
    EXPECT_FALSE(Pictures::decoded("images/1-3.png", QByteArray("abc")));
    EXPECT_FALSE(Pictures::decoded("images/0-0.png", QByteArray()));
}

// A picture with more pixels than are ever decoded is drawn from a scaled-down decode, not as
// the grey box of a picture that can't be read; crop and erasures stay where they were put.
TEST(Pictures, LargerThanTheDecodeCapAreDrawnScaledDown)
{
    // Left half red, right half blue, as a palette picture: cheap to make and to compress.
    const int side = 8200;
    // 8200 × 8200 is 67,240,000 pixels. If the cap is ever raised beyond that, the test stops here
    // instead of passing without reaching the scaled-down path.
    ASSERT_GT(qint64(side) * side, Pictures::kMaxPixels);
    QImage pic(side, side, QImage::Format_Indexed8);
    pic.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < side; ++y) {
        // In Indexed8 each pixel is one byte holding a palette index, so filling 4100 bytes with 0
        // and 4100 with 1 paints a red half and a blue half.
        std::memset(pic.scanLine(y), 0, size_t(side / 2));
        std::memset(pic.scanLine(y) + side / 2, 1, size_t(side / 2));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(pic.save(&buffer, "PNG"));
    // Drops the full-size pixels, about 67 MB, before rendering decodes the picture again from its
    // bytes.
    pic = QImage();
    const QString key = imageContentKey(bytes);

    Layer whole(LayerKind::image);
    whole.imageKey = key;
    whole.frame = {0, 0, 40, 40};
    Layer cropped = whole;
    cropped.id = Layer::newID();
    cropped.frame = {50, 0, 40, 40};
    cropped.imageEdits.edit().crop = QRectF(0.5, 0, 0.5, 1); // the blue half
    // The stroke covers (0, 0) to (20, 20) of the frame. If it were measured against the reduced
    // or the cropped pixels it would move, and the probes at (5, 5) and (10, 30) inside the layer
    // would show it.
    cropped.imageEdits.edit().erasures = {EraseStroke(QRectF(0, 0, 20, 20))};
    const QImage out = render100(pageOf({whole, cropped}), {{key, bytes}});
    // The cache outlives a single renderer, so this large decode is dropped before the next test.
    Pictures::clearCache();
    expectPixels(out, {{"left half", {5, 20}, Qt::red},
                       {"right half", {35, 20}, Qt::blue},
                       {"cropped to the blue half", {60, 30}, Qt::blue},
                       {"erased", {55, 5}, Qt::white}},
                 20);
}

// The tiles of a view are drawn on several threads, each asking for the pictures it shows:
// a picture asked for by all at once is made once, and each is given that one.
TEST(Pictures, AskedForOnSeveralThreadsAtOnceAreMadeOnce)
{
    QImage photo(2400, 1800, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        // RGB32 stores a pixel in four bytes, which lets a scan line be written as QRgb values.
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            row[x] = qRgb(x % 256, y % 256, (x * y) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(photo.save(&buffer, "JPEG", 90));
    Layer cropped(LayerKind::image);
    cropped.imageEdits.edit().crop = QRectF(0, 0, 0.5, 0.5);
    const struct {
        const char* what;
        // The lambdas hold references to bytes and cropped, which are declared before the table
        // and outlive the threads. Half the picture each way makes the second case 1200 by 900.
        std::function<std::optional<QImage>()> ask;
        QSize size;
    } cases[] = {
        {"decoded", [&] { return Pictures::decoded("images/photo.jpg", bytes); }, photo.size()},
        {"shown cropped", [&] { return Pictures::shown("images/photo.jpg", bytes, cropped); }, photo.size() / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start with nothing made; a picture left from the decode before it would
        // hide a race.
        Pictures::clearCache();
        constexpr int kThreads = 6;
        std::latch start(kThreads);
        // Sized before the threads start, so each writes a slot of its own and the vector never
        // moves. That is why no lock is needed.
        std::vector<std::optional<QImage>> got(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Holds each thread until the sixth arrives, so the requests come as close
                // together as possible. Without it the first could finish before the last had
                // started.
                start.arrive_and_wait();
                got[size_t(t)] = c.ask();
            });
        // Joining first makes the threads' writes visible here and leaves nobody writing while the
        // results are read.
        for (std::thread& t : threads)
            t.join();
        for (const std::optional<QImage>& img : got) {
            ASSERT_TRUE(img);
            EXPECT_EQ(img->size(), c.size);
            // Copies of a QImage share their pixels, so equal addresses mean one decode handed to
            // all. Two decodes would have equal pixels at different addresses; constBits is used
            // because it doesn't detach a copy.
            EXPECT_EQ(img->constBits(), got[0]->constBits()) << "made more than once";
        }
    }
    Pictures::clearCache();
}

namespace {

// A layer that ignores the mask below it draws outside the mask's outline; its neighbours
// stay clipped.
TEST(RenderMasks, IgnoringLayerEscapesTheClip)
{
    using namespace ql;
    auto square = [](const QString& id, QRectF frame, Color color) {
        Layer l;
        l.id = id;
        l.kind = LayerKind::path;
        l.frame = frame;
        l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
        l.fills.push_back(Fill{Paint(color), 1});
        return l;
    };
    // Just 10 by 10 in a group of 40 by 40, so it leaves room to probe both a clipped pixel at
    // (15, 5) and the free layer, which starts at 20 and doesn't touch the mask.
    Layer mask = square(QStringLiteral("m"), QRectF(0, 0, 10, 10), Color::white());
    mask.isMask = true;
    Layer clipped = square(QStringLiteral("c"), QRectF(0, 0, 40, 40), Color{1, 0, 0, 1});
    Layer free = square(QStringLiteral("f"), QRectF(20, 20, 20, 20), Color{0, 0, 1, 1});
    free.ignoresMask = true;
    Layer group;
    group.id = QStringLiteral("g");
    group.kind = LayerKind::group;
    group.frame = QRectF(0, 0, 40, 40);
    // The free layer comes after the mask like the clipped one, so it is its flag, not its place
    // in the list, that lets it out.
    group.children = LayerList{mask, clipped, free};
    Page page(QStringLiteral("P"));
    page.setLayers(LayerList{group});
    const Result<QImage> image = Renderer({}, Color::white(), false).render(page, 40, QRectF(0, 0, 40, 40));
    ASSERT_TRUE(image) << image.error().toStdString();
    EXPECT_EQ(image->pixelColor(5, 5), QColor(Qt::red));   // inside the mask
    EXPECT_EQ(image->pixelColor(15, 5), QColor(Qt::white)); // clipped away
    EXPECT_EQ(image->pixelColor(30, 30), QColor(Qt::blue)); // ignores the mask
}

} // namespace

TEST(Renderer, GradientStopsAtOneOffsetMakeAHardEdge)
{
    Gradient g;
    // The offsets are 0, 0.7, 0.7, 1 and 1: one repeated pair in the middle and one at the end,
    // where the later stop has no room to move up.
    g.stops = {{Color{1, 0, 0, 1}, 0}, {Color{1, 1, 0, 1}, 0.7}, {Color{0, 0.5, 0, 1}, 0.7}, {Color{0, 0, 1, 1}, 1},
               {Color{0, 0, 0, 1}, 1}};
    const QBrush brush = Renderer::brushFor(Fill{Paint(g)}, QSizeF(100, 100));
    ASSERT_TRUE(brush.gradient());
    const QGradientStops stops = brush.gradient()->stops();
    ASSERT_EQ(stops.size(), 5); // Qt would keep one stop per position
    // The stops have to rise strictly, so repeated offsets are pulled apart by a tiny step. The
    // checks below keep that step under 0.00001 around 0.7 and keep the last stop at exactly 1,
    // which leaves the pair at the end to part downwards.
    for (qsizetype i = 1; i < stops.size(); ++i)
        EXPECT_LT(stops[i - 1].first, stops[i].first);
    EXPECT_NEAR(stops[1].first, 0.7, 1e-5);
    EXPECT_NEAR(stops[2].first, 0.7, 1e-5);
    EXPECT_DOUBLE_EQ(stops[4].first, 1);
}

// Upright rectangles whose edges, and their borders' edges, fall on pixel edges cover every
// pixel wholly or not at all: each pixel is the fill's, the border's or the background's
// (blended at the layer's opacity), whichever way the outline runs and however the layer is
// flipped; of two borders the later is on top.
TEST(Renderer, RectanglesOnWholePixelsCoverWholePixels)
{
    struct Case {
        const char* what;
        QRectF frame;
        double scale;  // pixels per point
        double border; // thickness of each border
        int borders;
        double opacity = 1;
        bool flipped = false;
        bool reversed = false; // the outline runs down first
    };
    // The numbers are picked so that edges meet whole pixels. In the second case the border covers
    // 2 to 3 points on the left, which is pixels 4 to 6 at scale 2; in the fourth, 2 / 3 of a
    // point at scale 3 is a border two pixels wide, one on each side.
    const Case cases[] = {
        {"one pixel per point", {3, 4, 10, 7}, 1, 2, 1},
        {"twice the size, a thin border", {2.5, 3, 9, 6.5}, 2, 1, 1},
        {"flipped", {3, 4, 10, 7}, 2, 3, 1, 1, true},
        {"the outline running the other way", {1, 1, 12, 12}, 3, 2.0 / 3, 1, 1, false, true},
        {"two borders", {4, 4, 12, 10}, 2, 2, 2},
        {"no border, a small rectangle", {0, 0, 7, 3}, 4, 0, 0},
        {"no border, half opaque", {5, 6, 8, 9}, 2, 0, 0, 0.5},
    };
    const Color green{0, 1, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer l = rectLayer(c.frame);
        if (c.reversed) {
            l.path = PathData();
            l.path.moveTo({0, 0});
            l.path.lineTo({0, c.frame.height()});
            l.path.lineTo({c.frame.width(), c.frame.height()});
            l.path.lineTo({c.frame.width(), 0});
            l.path.close();
        }
        // Mirroring a rectangle in its own frame gives the same rectangle, so the expected picture
        // doesn't change.
        l.flippedH = c.flipped;
        l.opacity = c.opacity;
        // Both borders have the same thickness and place, so the blue one, added second, must
        // cover the green one completely.
        for (int b = 0; b < c.borders; ++b)
            l.borders.push_back(Border{b == 0 ? green : kBlue, c.border, BorderPosition::center, {}});
        const auto img = Renderer({}, Color::white()).render(pageOf({l}), 20 * c.scale, QRectF(0, 0, 20, 20));
        ASSERT_TRUE(img);
        const QImage got = img->convertToFormat(QImage::Format_ARGB32);
        const double half = c.borders ? c.border / 2 : 0;
        const QRectF outer = c.frame.adjusted(-half, -half, half, half), inner = c.frame.adjusted(half, half, -half, -half);
        // Counts every wrong pixel, while the message below is written for the first three alone.
        int wrong = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                // Tests the pixel's centre, in points. As edges run between pixels, a centre never
                // lies on one, and inside or outside is never in doubt.
                const QPointF at((x + 0.5) / c.scale, (y + 0.5) / c.scale);
                QColor want = inner.contains(at) ? QColor(Qt::red) : outer.contains(at) ? QColor(Qt::blue) : QColor(Qt::white);
                if (c.borders == 1 && want == QColor(Qt::blue))
                    want = QColor(Qt::green);
                // Blends the expected colour over white as the renderer should: red at half
                // opacity becomes (1, 0.5, 0.5).
                if (want != QColor(Qt::white))
                    want = QColor::fromRgbF(want.redF() * c.opacity + 1 - c.opacity, want.greenF() * c.opacity + 1 - c.opacity,
                                            want.blueF() * c.opacity + 1 - c.opacity);
                const QColor g = got.pixelColor(x, y);
                const int d = std::max({std::abs(g.red() - want.red()), std::abs(g.green() - want.green()),
                                        std::abs(g.blue() - want.blue()), std::abs(g.alpha() - want.alpha())});
                // Blending at half opacity rounds either way.
                if (d > (c.opacity < 1 ? 1 : 0) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": got " << g.name(QColor::HexArgb).toStdString() << ", expected "
                                  << want.name(QColor::HexArgb).toStdString();
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Where the renderer says an item hides what lies below, it does: drawn over black and over
// white at a scale that puts its edges between pixels, every pixel wholly inside that area comes
// out the same. Items whose pixels there depend on the backdrop claim no such area.
TEST(Renderer, AnOpaqueAreaHidesWhatLiesBelow)
{
    const QRectF frame(12, 9, 50, 32);
    Layer ellipse = rectLayer(frame, kBlue);
    ellipse.path = PathData::ellipse(QRectF(QPointF(0, 0), frame.size()));
    Layer bordered = rectLayer(frame);
    // The border lies over an opaque fill, so it tints the pixels but still lets nothing through
    // from below.
    bordered.borders = {Border{Color{0, 0, 0, 0.5}, 3, BorderPosition::inside, {}}};
    Layer underTranslucent = rectLayer(frame);
    underTranslucent.fills.push_back(Fill{Paint(Color{0, 1, 0, 0.4}), 1, true});
    Layer flipped = rectLayer(frame);
    flipped.flippedH = true;
    Layer translucentColour = rectLayer(frame, Color{1, 0, 0, 0.5});
    Layer translucentFill = rectLayer(frame);
    translucentFill.fills[0].opacity = 0.5;
    Layer faded = rectLayer(frame);
    faded.opacity = 0.5;
    Layer blended = rectLayer(frame);
    blended.blendMode = BlendMode::multiply;
    Layer gradient = rectLayer(frame);
    Gradient g;
    gradient.fills = {Fill{Paint(g), 1, true}};
    Layer turned = rectLayer(frame);
    turned.rotation = 30;
    Layer open = rectLayer(frame);
    open.closed = false;
    Layer unfilled = rectLayer(frame);
    unfilled.fills[0].enabled = false;
    // A rectangle's corners and an ellipse's points, in another order or one of them moved.
    const QRectF box(QPointF(0, 0), frame.size());
    Layer bowtie = rectLayer(frame);
    bowtie.path = PathData();
    // Visits the corners by both diagonals, top left to bottom right and top right to bottom left.
    // The lines cross, and parts of the box are left unfilled though its four corners are all
    // there.
    for (const QPointF& p : {box.topLeft(), box.bottomRight(), box.topRight(), box.bottomLeft()})
        bowtie.path.elements().empty() ? bowtie.path.moveTo(p) : bowtie.path.lineTo(p);
    bowtie.path.close();
    Layer dented = ellipse;
    // Moves one point to the centre and leaves the number and kinds of elements alone, so a check
    // that just recognised an ellipse's structure would be fooled.
    dented.path.elements()[2].p[2] = box.center();
    const struct {
        const char* name;
        Layer layer;
        bool opaque;
    } cases[] = {
        {"a rectangle", rectLayer(frame), true},
        {"an ellipse", ellipse, true},
        {"a translucent border over an opaque fill", bordered, true},
        {"a translucent fill over an opaque one", underTranslucent, true},
        {"a flipped rectangle", flipped, true},
        {"a translucent colour", translucentColour, false},
        {"a translucent fill", translucentFill, false},
        {"a layer at half opacity", faded, false},
        {"a blend mode", blended, false},
        {"a gradient", gradient, false},
        {"a turned rectangle", turned, false},
        {"an open path", open, false},
        {"no fill", unfilled, false},
        {"a rectangle's corners crossed", bowtie, false},
        {"an ellipse dented to its centre", dented, false},
    };
    // Puts the frame's left edge at 12 × 1.7 = 20.4 and its top at 15.3, so edge pixels are partly
    // covered and must not be counted as hidden.
    const double scale = 1.7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Drawable> items = Compose::flatten(pageOf({c.layer}));
        ASSERT_EQ(items.size(), 1u);
        const std::optional<QRectF> area = Renderer::opaqueArea(items[0]);
        EXPECT_EQ(area.has_value(), c.opaque);
        if (!area)
            continue;
        // The largest centred rectangle of the box's proportions inside an ellipse has half the
        // box's area, so a limit of 0.4 can be met by that shape too.
        EXPECT_TRUE(frame.contains(*area));
        // Most of the shape: of use to whoever skips what lies below it.
        EXPECT_GT(area->width() * area->height(), 0.4 * frame.width() * frame.height());
        // The same items are drawn over black and over white: any pixel that lets the backdrop
        // through, even slightly, differs between the two.
        QImage over[2];
        const QColor backdrops[2] = {Qt::black, Qt::white};
        for (int k = 0; k < 2; ++k) {
            over[k] = QImage(120, 90, QImage::Format_ARGB32_Premultiplied);
            over[k].fill(backdrops[k]);
            QPainter p(&over[k]);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            Renderer({}).draw(items, p, QRectF(0, 0, 120, 90));
        }
        const QRectF device(area->topLeft() * scale, area->size() * scale);
        int inside = 0;
        // Takes whole pixels alone by rounding the start up and stopping before a pixel that would
        // pass the far edge. For an area equal to the frame, x runs from 21 to 104, as its sides
        // lie at 20.4 and 105.4.
        for (int y = int(std::ceil(device.top())); y + 1 <= device.bottom(); ++y)
            for (int x = int(std::ceil(device.left())); x + 1 <= device.right(); ++x) {
                ++inside;
                ASSERT_EQ(over[0].pixel(x, y), over[1].pixel(x, y)) << x << "," << y;
            }
        // Guards against an area too small to hold one pixel, for which the loops would compare
        // nothing and pass.
        EXPECT_GT(inside, 0);
    }
}
