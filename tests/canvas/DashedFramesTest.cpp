#include "canvas/DashedFrames.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

using ql::overlay::dashBits;
using ql::overlay::drawDashedFrames;
using ql::overlay::keepDashes;

namespace {

const QColor kAccent(20, 110, 230);

QImage drawn(const std::vector<QRectF>& frames, double ratio = 1, const QTransform& world = {}, QSize size = {100, 80})
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setWorldTransform(world);
    drawDashedFrames(p, frames, kAccent, 1.5, 4, 3);
    return image;
}

// The lengths of the runs of accent pixels and of the others along a row (or a column), from
// `from` up to `to` (excluded), starting with the run at `from`.
std::vector<int> runs(const QImage& image, bool row, int at, int from, int to)
{
    std::vector<int> out;
    bool previous = false;
    for (int i = from; i < to; ++i) {
        const bool on = image.pixelColor(row ? i : at, row ? at : i) == kAccent;
        if (out.empty() || on != previous)
            out.push_back(0);
        ++out.back();
        previous = on;
    }
    return out;
}

int accentPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == kAccent;
    return n;
}

// A widget that dashes one outline, as the canvas does its selection.
class Dashed : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        drawDashedFrames(p, {QRectF(10, 10, 50, 30)}, kAccent, 1.5, 4, 3);
    }
};

} // namespace

TEST(DashedFrames, DashesRunClockwiseFromTheTopLeftCorner)
{
    struct Case {
        double ratio;
        int dash, gap; // in device pixels
    };
    for (const Case c : {Case{1, 4, 3}, Case{2, 8, 6}}) {
        const QImage image = drawn({QRectF(10, 10, 50, 30)}, c.ratio);
        const int k = int(c.ratio);
        // The top side: a dash from the corner, then gaps and dashes in turn.
        const std::vector<int> top = runs(image, true, 10 * k, 10 * k, 52 * k);
        ASSERT_GE(top.size(), 6u) << c.ratio;
        for (size_t i = 0; i + 1 < top.size(); ++i)
            EXPECT_EQ(top[i], i % 2 ? c.gap : c.dash) << "ratio " << c.ratio << ", run " << i;
        // The pattern goes on round the corner: 50 units along, the right side begins one unit
        // into a dash.
        const std::vector<int> right = runs(image, false, 60 * k, 10 * k, 30 * k);
        ASSERT_GE(right.size(), 4u) << c.ratio;
        EXPECT_EQ(right[0], 3 * k) << c.ratio;
        EXPECT_EQ(right[1], c.gap) << c.ratio;
        EXPECT_EQ(right[2], c.dash) << c.ratio;
        // Nothing inside the outline or away from it.
        EXPECT_EQ(image.pixelColor(35 * k, 25 * k), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(80 * k, 60 * k), QColor(Qt::white));
    }
}

TEST(DashedFrames, EdgeCases)
{
    // Outlines out of view draw nothing.
    EXPECT_EQ(accentPixels(drawn({QRectF(200, 200, 30, 30), QRectF(-50, -50, 20, 20)})), 0);
    // An outline far larger than the view is dashed where it shows, and quickly.
    const QImage huge = drawn({QRectF(-1e9, 20, 2e9, 1e9)});
    const std::vector<int> top = runs(huge, true, 20, 0, 100);
    EXPECT_GE(top.size(), 20u);
    // So far out that a step of one dash is lost to rounding: drawing still ends.
    drawn({QRectF(-1e300, 20, 2e300, 1e300)});
    // Outlines that are not finite are left out; the others still draw.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_GT(accentPixels(drawn({QRectF(0, 0, inf, 10), QRectF(10, 10, 20, 20)})), 0);
    // A rotated painter still gets its dashed outline (a pen, not whole pixels).
    QTransform turned;
    turned.translate(50, 40).rotate(30);
    const QImage rotated = drawn({QRectF(-15, -10, 30, 20)}, 1, turned);
    int near = 0;
    for (int y = 0; y < rotated.height(); ++y)
        for (int x = 0; x < rotated.width(); ++x)
            near += rotated.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_GT(near, 40);
}

// A window's picture is an image that its widgets paint at their places in it, whole (a grab)
// or only where a repaint asks: the dashes land at the widget's own place, within that area.
TEST(DashedFrames, AWidgetInsideAWindowDashesAtItsOwnPlace)
{
    QWidget window;
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::white));
    window.resize(200, 150);
    auto* child = new Dashed(&window);
    child->setGeometry(30, 20, 100, 80);
    const QImage grabbed = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage leftPart(200, 150, QImage::Format_ARGB32_Premultiplied);
    leftPart.fill(Qt::white);
    window.render(&leftPart, QPoint(), QRegion(0, 0, 70, 150));
    struct Case {
        const QImage& image;
        int right;        // where the area ends along the outline's top side
        size_t dashes;    // the runs of dashes and gaps at least seen there
    };
    for (const auto& [image, right, dashes] : {Case{grabbed, 82, 6}, Case{leftPart, 70, 4}}) {
        // The outline's top side lies at the child's place plus its own (40, 30) in the window.
        const std::vector<int> top = runs(image, true, 30, 40, right);
        ASSERT_GE(top.size(), dashes) << right;
        for (size_t i = 0; i + 1 < top.size(); ++i)
            EXPECT_EQ(top[i], i % 2 ? 3 : 4) << "run " << i << " of " << right;
        // Nothing where the child's offset counted twice would put that side (y 50, x 70 to
        // 120), right of the outline.
        EXPECT_EQ(accentPixels(image.copy(93, 45, 40, 10)), 0) << right;
    }
    // Nothing outside the area repainted.
    EXPECT_EQ(accentPixels(leftPart.copy(70, 0, 130, 150)), 0);
}

// On a picture of 32-bit premultiplied pixels the dashes are written straight into it; on any
// other they are filled by the painter. Both must give the same pixels, through the painter's
// transform, its clip and the picture's pixel ratio.
TEST(DashedFrames, WrittenStraightIntoPixelsAsThePainterFillsThem)
{
    QRegion clip = QRegion(5, 5, 40, 30) + QRegion(50, 20, 45, 50) + QRegion(10, 60, 30, 15);
    // A few outlines, and enough that their dashes are gathered before they are written.
    for (const int count : {40, 300}) {
        std::vector<QRectF> frames;
        for (int i = 0; i < count; ++i)
            frames.emplace_back(-20 + (i * 37) % 130, -10 + (i * 53) % 100, 6 + i % 23, 5 + i % 17);
        for (const double ratio : {1.0, 2.0})
            for (const bool clipped : {false, true}) {
                auto draw = [&](QImage::Format format) {
                    QImage image(QSize(100, 80) * ratio, format);
                    image.setDevicePixelRatio(ratio);
                    image.fill(Qt::white);
                    QPainter p(&image);
                    p.translate(3, 2);
                    if (clipped)
                        p.setClipRegion(clip);
                    drawDashedFrames(p, frames, kAccent, 1.5, 4, 3);
                    p.end();
                    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                };
                const QImage written = draw(QImage::Format_ARGB32_Premultiplied);
                EXPECT_GT(accentPixels(written), 100) << count << ratio << clipped;
                EXPECT_EQ(written, draw(QImage::Format_ARGB32)) << count << ratio << clipped;
            }
    }
}


// Thousands of outlines over a large picture are dashed in bands of rows, each band taking the
// outlines that reach it: outlines that cross bands, tall ones crossing many and one larger than
// the view give the pixels the painter fills for them, whole or through a clip.
TEST(DashedFrames, ManyOutlinesOverALargePictureAsThePainterFillsThem)
{
    std::vector<QRectF> frames;
    for (int i = 0; i < 2000; ++i)
        frames.emplace_back(-15 + (i * 37) % 520, -12 + (i * 53) % 430, 4.3 + i % 31, 3.7 + (i % 7 == 0 ? 150 : i % 29));
    frames.emplace_back(-100, 37.25, 800, 313.5);
    const QRegion clip = QRegion(20, 30, 300, 100) + QRegion(150, 180, 330, 170) + QRegion(0, 360, 500, 40);
    for (const bool clipped : {false, true}) {
        auto draw = [&](QImage::Format format) {
            QImage image(QSize(500, 400) * 2, format);
            image.setDevicePixelRatio(2);
            image.fill(Qt::white);
            QPainter p(&image);
            p.translate(0.25, 1.5);
            if (clipped)
                p.setClipRegion(clip);
            drawDashedFrames(p, frames, kAccent, 1.5, 4, 3);
            p.end();
            return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        const QImage written = draw(QImage::Format_ARGB32_Premultiplied);
        EXPECT_GT(accentPixels(written), 10000) << clipped;
        EXPECT_EQ(written, draw(QImage::Format_ARGB32)) << clipped;
    }
}

// Outlines drawn moved by whole device pixels, their dashes kept from frame to frame, give the
// pixels of the same outlines dashed anew where they now are: moved a little (the kept pixels
// moved, what comes into the area dashed anew), far (all dashed anew), by a fraction of a pixel
// and back; over the whole picture or through a clip; and as many other outlines, or the same
// panned or at another scale, are dashed anew. Where the painter's places are on a grid of half
// device pixels, they are also the painter's fill of the outlines moved; where they fall
// anywhere between pixels, those dashed anew for the same move. The same whether the dashes are
// kept in room made ahead for the picture or grown as needed, and after a few outlines drawn
// between (which keep no dashes).
TEST(DashedFrames, KeptDashesMovedWithTheirOutlinesAreThoseDashedAnew)
{
    std::vector<QRectF> frames, others;
    const std::vector<QRectF> few = {QRectF(10, 10, 40, 30), QRectF(200, 100, 5, 5)};
    for (int i = 0; i < 2000; ++i)
        frames.emplace_back(-15 + (i * 37) % 520, -12 + (i * 53) % 430, 4.3 + i % 31, 3.7 + (i % 7 == 0 ? 150 : i % 29));
    frames.emplace_back(-100, 37.25, 800, 313.5);
    for (const QRectF& r : frames)
        others.push_back(r.translated(3.25, -2.5));
    const QRegion clip = QRegion(20, 30, 300, 100) + QRegion(150, 180, 330, 170) + QRegion(0, 360, 500, 40);
    const struct Step {
        QPointF move; // in device pixels
        const std::vector<QRectF>& outlines;
        double zoom;
        QPointF pan; // of the painter, in device pixels
    } steps[] = {
        {QPointF(0, 0), frames, 1, {}},      {QPointF(6, 4), frames, 1, {}},       {QPointF(-81, 50), frames, 1, {}},
        {QPointF(-300, 1), frames, 1, {}},   {QPointF(0.6, 0.4), frames, 1, {}},   {QPointF(20, -15), frames, 1, {}},
        {QPointF(800, 200), frames, 1, {}},  {QPointF(20, -15), frames, 1, {}},    {QPointF(20, -15), others, 1, {}},
        {QPointF(26, -11), others, 1, {}},   {QPointF(26, -11), others, 1, {5, -2}}, {QPointF(26, -11), others, 1.25, {}},
        {QPointF(0, 0), others, 1.25, {}},   {QPointF(0, 0), few, 1.25, {}},       {QPointF(0, 0), others, 1.25, {}},
        {QPointF(3, 2), others, 1.25, {}},
    };
    struct View {
        double scale;
        QPointF at;
        bool onHalves; // places on a grid of half device pixels
    };
    for (const View view : {View{1, QPointF(0.25, 1.5), true}, View{1.1, QPointF(0.3, 0.7), false}})
        for (const int variant : {0, 1, 2, 3}) {
            const bool clipped = variant & 1, ahead = variant & 2;
            SCOPED_TRACE(std::to_string(view.scale) + (clipped ? ", clipped" : "") + (ahead ? ", room made ahead" : ""));
            const auto kept = ahead ? keepDashes(QSize(1000, 800)) : keepDashes();
            for (size_t k = 0; k < std::size(steps); ++k) {
                SCOPED_TRACE(k);
                const Step& step = steps[k];
                const double scale = view.scale * step.zoom;
                // The outlines' version, as their owner counts them.
                const std::uint64_t version = &step.outlines == &frames ? 1 : &step.outlines == &others ? 2 : 3;
                auto draw = [&](const std::vector<QRectF>& outlines, QPointF offset, ql::overlay::KeptDashes* keep,
                                QImage::Format format) {
                    QImage image(QSize(500, 400) * 2, format);
                    image.setDevicePixelRatio(2);
                    image.fill(Qt::white);
                    QPainter p(&image);
                    if (clipped)
                        p.setClipRegion(clip);
                    p.translate(view.at + step.pan / 2);
                    p.scale(scale, scale);
                    drawDashedFrames(p, outlines, kAccent, 1.5, 4, 3, offset, keep, version);
                    p.end();
                    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                };
                const QPointF offset = step.move / (2 * scale);
                const QImage shown = draw(step.outlines, offset, kept.get(), QImage::Format_ARGB32_Premultiplied);
                EXPECT_GT(accentPixels(shown), &step.outlines == &few ? 100 : 10000);
                EXPECT_EQ(shown, draw(step.outlines, offset, nullptr, QImage::Format_ARGB32_Premultiplied));
                if (view.onHalves) {
                    std::vector<QRectF> moved;
                    for (const QRectF& r : step.outlines)
                        moved.push_back(r.translated(offset));
                    EXPECT_EQ(shown, draw(moved, {}, nullptr, QImage::Format_ARGB32));
                }
            }
        }
}

// The dash bits of many outlines set the pixels the painter's dashes fill, through the view's
// map at several scales and places, whether a row is written whole or in pieces its ends cut
// anywhere in a word (every other piece written: none sets a pixel outside its own).
TEST(DashedFrames, DashBitsSetThePixelsThePainterFills)
{
    std::vector<QRectF> frames;
    for (int i = 0; i < 2000; ++i)
        frames.emplace_back(-15 + (i * 37) % 520, -12 + (i * 53) % 430, 4.3 + i % 31, 3.7 + (i % 7 == 0 ? 150 : i % 29));
    frames.emplace_back(-100, 37.25, 800, 313.5);
    struct Case {
        double scale, ratio;
        QPointF origin;
    };
    for (const Case& c : {Case{1, 1, {0, 0}}, Case{1.25, 2, {-10, -10}}, Case{0.5, 2, {33.3, -7.1}}, Case{3, 1, {120.5, 80.25}}}) {
        SCOPED_TRACE(testing::Message() << c.scale << " at " << c.ratio << "x");
        const QSize pixels(500 * int(c.ratio), 400 * int(c.ratio));
        QImage painted(pixels, QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(c.ratio);
        painted.fill(Qt::white);
        {
            QPainter p(&painted);
            p.scale(c.scale, c.scale);
            p.translate(-c.origin);
            drawDashedFrames(p, frames, kAccent, 1.5 / c.scale, 4 / c.scale, 3 / c.scale);
        }
        QTransform toDevice;
        toDevice.scale(c.scale, c.scale);
        toDevice.translate(-c.origin.x(), -c.origin.y());
        toDevice *= QTransform::fromScale(c.ratio, c.ratio);
        const auto bits = dashBits(frames, toDevice, pixels, kAccent, 1.5 / c.scale, 4 / c.scale, 3 / c.scale);
        ASSERT_FALSE(bits.isEmpty());
        for (const int piece : {pixels.width(), 100, 37}) {
            SCOPED_TRACE(piece);
            QImage set(pixels, QImage::Format_ARGB32_Premultiplied), want = painted.copy();
            set.fill(Qt::white);
            for (int y = 0; y < pixels.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(set.scanLine(y));
                auto* wanted = reinterpret_cast<QRgb*>(want.scanLine(y));
                for (int left = 0, k = 0; left < pixels.width(); left += piece, ++k) {
                    const int right = std::min(left + piece, pixels.width()) - 1;
                    if (k % 2 == 0 || piece == pixels.width())
                        bits.write(row, y, left, right);
                    else
                        std::fill(wanted + left, wanted + right + 1, QColor(Qt::white).rgba());
                }
            }
            set.setDevicePixelRatio(c.ratio);
            EXPECT_EQ(set, want);
        }
    }
    // Nothing to dash, or a map that turns them: no bits.
    EXPECT_TRUE(dashBits({}, QTransform(), QSize(10, 10), kAccent, 1.5, 4, 3).isEmpty());
    EXPECT_TRUE(dashBits(frames, QTransform().rotate(10), QSize(10, 10), kAccent, 1.5, 4, 3).isEmpty());
}
