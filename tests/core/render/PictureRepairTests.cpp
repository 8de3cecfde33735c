/*
 * Exercises routines that mend a picture, grow it past its edges, classify it, score a render
 * against a source and nudge layers toward that source. The input pictures are built in memory,
 * and the random ones use fixed seeds, so their content repeats between runs. Refusals are
 * reported as empty results, and many tests assert that a result exists before reading it. The
 * later tests link up: layers go onto a page, the page is rendered over a region, and the image is
 * scored against a source picture. Polishing takes the same page, region and source and hands back
 * adjusted layers with a score before and after.
 */
#include "core/picture/Extend.h"
#include "core/picture/Heal.h"
#include "core/picture/ImageStats.h"
#include "core/render/Compare.h"
#include "core/render/Refine.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ql;

namespace {

// A horizontal ramp: red grows by 4 per pixel from the left edge.
QImage ramp(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // Red saturates from column 64 on. The widest ramp used here has 50 columns and tops out at
    // 196, so the slope stays constant, which the expected values rely on.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(std::min(255, 4 * x), 100, 50));
    return image;
}

QImage noise(int w, int h, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    return image;
}

// Black rectangle outline on white: line art.
QImage lineArt(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // QPainter does not antialias unless asked, so the drawing holds pure black and pure white
    // only.
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(w / 4, h / 4, w / 2, h / 2);
    p.drawLine(0, h / 2, w, h / 2);
    return image;
}

// A picture with a red block at (x, y) of 20 × 20 on white.
QImage block(int x, int y)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The temporary painter ends with this statement, so painting is finished before the image is
    // returned.
    QPainter(&image).fillRect(x, y, 20, 20, QColor(220, 30, 30));
    return image;
}

Layer redRect(const QRectF& frame)
{
    Layer l(LayerKind::path);
    l.frame = frame;
    // The path starts at the origin and takes only its size from the frame; the position lives in
    // the frame alone.
    l.path = PathData::rect(QRectF(QPointF(), frame.size()));
    Fill fill;
    // The same red as in block(), given as fractions of 255, so a rendered layer can match that
    // picture in colour as well as shape.
    fill.paint = Color{220 / 255.0, 30 / 255.0, 30 / 255.0, 1};
    l.fills = {fill};
    return l;
}

} // namespace

TEST(Heal, FillsFromTheSurroundings)
{
    // A flat colour and a straight ramp are continued exactly; noise is filled but flagged.
    QImage flat(40, 30, QImage::Format_ARGB32);
    flat.fill(qRgb(10, 200, 30));
    QImage marked = flat;
    QPainter(&marked).fillRect(10, 10, 12, 8, Qt::black);
    auto attempt = Heal::fill(marked, QRectF(10, 10, 12, 8));
    ASSERT_TRUE(attempt);
    // Comparing whole pictures also proves that pixels outside the box were left alone. The
    // conversion is needed because QImage treats different formats as unequal.
    EXPECT_EQ(attempt->picture.convertToFormat(QImage::Format_ARGB32), flat);
    EXPECT_LT(attempt->colorMovement, 0.5);
    EXPECT_LT(attempt->offBy, 0.5);

    QImage sloped = ramp(50, 20);
    QImage hole = sloped;
    QPainter(&hole).fillRect(20, 5, 10, 10, Qt::black);
    attempt = Heal::fill(hole, QRectF(20, 5, 10, 10));
    ASSERT_TRUE(attempt);
    for (int y = 5; y < 15; ++y)
        for (int x = 20; x < 30; ++x)
            EXPECT_NEAR(qRed(attempt->picture.pixel(x, y)), qRed(sloped.pixel(x, y)), 1) << x << "," << y;
    EXPECT_LT(attempt->offBy, 1.0);
    // Across the box red climbs from 80 at column 20 to 116 at column 29, so unlike the flat case
    // the filled area has to show a clear change of colour.
    EXPECT_GT(attempt->colorMovement, 6);

    attempt = Heal::fill(noise(40, 40, 7), QRectF(15, 15, 10, 10));
    ASSERT_TRUE(attempt);
    // Random neighbours predict nothing, so a fill is still returned but its error figure must be
    // large.
    EXPECT_GT(attempt->offBy, 40);
}

TEST(Heal, AnEdgeAcrossTheBoxStaysAnEdge)
{
    // Sky above row 15, grass below; the box straddles the horizon.
    QImage scene(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            scene.setPixel(x, y, y < 15 ? qRgb(110, 170, 235) : qRgb(60, 130, 60));
    QImage marked = scene;
    QPainter(&marked).fillRect(12, 8, 12, 14, Qt::red);
    const auto attempt = Heal::fill(marked, QRectF(12, 8, 12, 14));
    ASSERT_TRUE(attempt);
    // The box holds seven rows of sky and seven of grass. Blending both into one average would
    // give red 85 and blue about 147, missing by 25 and 87, far beyond the tolerance of 6.
    for (int y = 8; y < 22; ++y)
        for (int x = 12; x < 24; ++x) {
            const QRgb got = attempt->picture.pixel(x, y), want = scene.pixel(x, y);
            EXPECT_NEAR(qRed(got), qRed(want), 6) << x << "," << y;
            EXPECT_NEAR(qBlue(got), qBlue(want), 6) << x << "," << y;
        }
}

TEST(Heal, NothingToFillFrom)
{
    const QImage picture = ramp(20, 20);
    EXPECT_FALSE(Heal::fill(picture, QRectF(-5, -5, 40, 40)));  // covers everything
    EXPECT_FALSE(Heal::fill(picture, QRectF(30, 30, 5, 5)));    // misses it
    EXPECT_FALSE(Heal::fill(QImage(), QRectF(0, 0, 5, 5)));
    // Clipping leaves a 10 × 10 box in the corner, with picture still to the right of it and below
    // it.
    EXPECT_TRUE(Heal::fill(picture, QRectF(-5, -5, 15, 15)));   // a corner, clipped
}

TEST(Extend, GrowsPastEachEdgeKeepingThePicture)
{
    const QImage picture = ramp(40, 30);
    struct Case {
        // In picture coordinates; it may start at negative positions.
        QRectF box;
        // Size of the union of picture and box. For the left case that spans -10 to 40, hence 50
        // columns.
        QSize grown;
        // Where the old top-left pixel lands in the grown picture; nonzero only when growth is to
        // the left or top.
        QPoint offset;
    } cases[] = {
        {{30, 5, 20, 10}, {50, 30}, {0, 0}},   // right
        {{-10, 5, 20, 10}, {50, 30}, {10, 0}}, // left
        {{5, -8, 10, 10}, {40, 38}, {0, 8}},   // top
        {{35, 25, 10, 10}, {45, 35}, {0, 0}},  // bottom-right corner
    };
    for (const Case& c : cases) {
        auto result = Extend::grow(picture, c.box);
        ASSERT_TRUE(result) << c.box.x();
        EXPECT_EQ(result->grown.size(), c.grown);
        EXPECT_EQ(result->offset, c.offset);
        EXPECT_EQ(result->grown.copy(QRect(c.offset, picture.size())), picture);
        // New pixels carry the nearest edge pixel.
        const QRect placed(c.offset, picture.size());
        for (QPoint p : {QPoint(0, 0), QPoint(c.grown.width() - 1, c.grown.height() - 1)}) {
            // QRect's right() and bottom() are the last pixels inside, so they serve directly as
            // clamp limits. In the first case (49, 29) is compared with (39, 29); a corner already
            // within the picture is compared with itself.
            const QPoint inside(std::clamp(p.x(), placed.left(), placed.right()), std::clamp(p.y(), placed.top(), placed.bottom()));
            EXPECT_EQ(result->grown.pixel(p), result->grown.pixel(inside));
        }
    }
    // A box wholly inside the picture adds nothing, which gives an empty result.
    EXPECT_FALSE(Extend::grow(picture, QRectF(5, 5, 10, 10)));
}

TEST(Extend, OffByTellsAnEdgeThatGoesSomewhere)
{
    QImage flat(40, 30, QImage::Format_ARGB32);
    flat.fill(qRgb(90, 90, 90));
    // Baseline for the ramp below: a uniform picture carried on by its edge colour misses by
    // nothing.
    EXPECT_NEAR(Extend::grow(flat, QRectF(30, 0, 20, 30))->offBy, 0, 0.01);
    // The ramp rises 4 per pixel: carrying a 10-pixel strip flat misses by 22 on average in red,
    // a third of that over three channels.
    EXPECT_NEAR(Extend::grow(ramp(40, 30), QRectF(30, 0, 20, 30))->offBy, 22.0 / 3, 0.5);
}

TEST(Extend, ModelCanvasAndMerge)
{
    const QImage picture = ramp(20, 10);
    auto canvas = Extend::canvasForModel(picture, QSize(30, 10), QPoint(10, 0));
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->size(), QSize(30, 10));
    // The added strip is fully transparent, while the picture sits at columns 10 to 29.
    EXPECT_EQ(qAlpha(canvas->pixel(5, 5)), 0);
    EXPECT_EQ(canvas->copy(10, 0, 20, 10), picture);

    QImage model(15, 5, QImage::Format_ARGB32); // half size: scaled up to the grown picture
    model.fill(qRgb(0, 0, 255));
    auto merged = Extend::merge(model, *canvas, QRectF(0, 0, 10, 10));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->size(), QSize(30, 10));
    EXPECT_EQ(merged->pixel(3, 3), qRgb(0, 0, 255));
    // The model picture is blue throughout, so equality with the ramp shows that none of it
    // reached the columns of the original.
    EXPECT_EQ(merged->copy(10, 0, 20, 10), picture);
    EXPECT_FALSE(Extend::merge(QImage(), *canvas, QRectF(0, 0, 10, 10)));
    EXPECT_FALSE(Extend::merge(model, *canvas, QRectF(40, 0, 10, 10)));
}

TEST(ImageStats, Verdicts)
{
    const ImageStats art = ImageStats::measure(lineArt(200, 160), 144);
    EXPECT_EQ(art.verdict, ImageStats::Verdict::lineArt);
    EXPECT_EQ(art.background, QColor(Qt::white));
    ASSERT_TRUE(art.strokeWidthHint(QSizeF(200, 160)));
    EXPECT_FALSE(art.summary().isEmpty());

    // A photograph-like picture: smooth noise, many colours.
    QImage photo(120, 120, QImage::Format_ARGB32);
    QRandomGenerator random(3);
    // Each channel is a slope plus 0 to 11 of noise. The sums peak at 249, so the modulo never
    // wraps and no sharp jumps appear.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            photo.setPixel(x, y, qRgb((x * 2 + random.bounded(12)) % 256, (y * 2 + random.bounded(12)) % 256, (x + y + random.bounded(12)) % 256));
    const ImageStats photoStats = ImageStats::measure(photo, 144);
    EXPECT_EQ(photoStats.verdict, ImageStats::Verdict::photograph);
    EXPECT_FALSE(photoStats.strokeWidthHint(QSizeF(100, 100)));
}

TEST(Compare, AgreementOfRenders)
{
    const QImage source = block(10, 10);
    // The source covers columns 10 to 29. Shifted to start at 20, the block shares 200 pixels with
    // it out of 600 covered by either, which is the third expected below.
    EXPECT_NEAR(Compare::inkAgreement(source, source, 240), 1.0, 1e-9);
    QImage blank(64, 64, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_NEAR(Compare::inkAgreement(blank, source, 240), 0.0, 1e-9);
    // With no ink on either side there is no area to share, and two blanks count as full
    // agreement.
    EXPECT_NEAR(Compare::inkAgreement(blank, blank, 240), 1.0, 1e-9);
    // Half the block's width off: a third of the inked area is shared.
    EXPECT_NEAR(Compare::inkAgreement(block(20, 10), source, 64), 1.0 / 3, 0.02);

    // What the page draws is compared, not the layers: a red rectangle where the block is.
    Page page(QStringLiteral("trace"));
    auto render = Compare::render(page, QRectF(0, 0, 64, 64), source, {});
    ASSERT_TRUE(render);
    EXPECT_NEAR(Compare::inkAgreement(*render, source, 240), 0.0, 1e-9);
    // The image rendered earlier does not follow the page, so it has to be rendered again after
    // the layers change.
    page.setLayers(LayerList(std::vector<Layer>{redRect(QRectF(10, 10, 20, 20))}));
    render = Compare::render(page, QRectF(0, 0, 64, 64), source, {});
    ASSERT_TRUE(render);
    EXPECT_GT(Compare::inkAgreement(*render, source, 240), 0.9);

    auto overlay = Compare::overlay(block(20, 10), source, 512);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->width(), 512);
    // The wording of the report is pinned here: a displaced block must mention something missing,
    // an identical picture must not lose the word for a close match.
    EXPECT_TRUE(Compare::report(block(20, 10), source, QRectF(0, 0, 64, 64), 12).contains(QStringLiteral("missing")));
    EXPECT_TRUE(Compare::report(source, source, QRectF(0, 0, 64, 64), 12).contains(QStringLiteral("closely")));
}

TEST(Refine, PolishMovesAMisplacedDrawingBack)
{
    const QImage source = block(20, 20);
    Page page(QStringLiteral("trace"));
    page.setLayers(LayerList(std::vector<Layer>{redRect(QRectF(23, 20, 20, 20))}));
    const Refine::Outcome outcome = Refine::polish(page, QRectF(0, 0, 64, 64), source, 30, {});
    EXPECT_LE(outcome.tries, 30);
    EXPECT_GT(outcome.to, outcome.from);
    ASSERT_EQ(outcome.layers.size(), 1u);
    // The drawing starts three pixels too far right. The tolerance accepts 18.99 to 21.01, so
    // leaving it at 23 fails.
    EXPECT_NEAR(outcome.layers[0].frame.x(), 20, 1.01);

    page.setLayers(LayerList(std::vector<Layer>{redRect(QRectF(20, 20, 20, 20))}));
    const Refine::Outcome exact = Refine::polish(page, QRectF(0, 0, 64, 64), source, 10, {});
    // Exact comparison on purpose of the check: a drawing already in place must gain no score and
    // come back with its frame unchanged, without drift.
    EXPECT_EQ(exact.to, exact.from);
    EXPECT_EQ(exact.layers[0].frame, QRectF(20, 20, 20, 20));
}
