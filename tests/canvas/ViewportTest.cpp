// Zooming, fitting, the zoom intents and the published viewport.
#include "CanvasFixtures.h"

#include "canvas/CanvasRepresentable.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <cmath>
#include <functional>

using namespace ql;
using namespace ql::test;

// The scale handed to zoom is the new scale itself, not a factor, and it is held between 0.01 and
// 64. The origin is then moved so that the page point under the given view point stays where it
// was.
TEST(Viewport, ZoomClampsAndKeepsThePointStill)
{
    PageCanvas c;
    c.resize(800, 600);
    c.zoom(2, {100, 50});
    EXPECT_EQ(c.scale(), 2);
    // At scale 1 from origin (0, 0), view point (100, 50) shows page point (100, 50). At scale 2
    // the origin must be 100 - 100/2 = 50 and 50 - 50/2 = 25 for it to stay there.
    EXPECT_EQ(c.origin(), QPointF(50, 25));
    EXPECT_EQ(c.viewPoint({100, 50}), QPointF(100, 50));
    c.zoom(100, {0, 0});
    EXPECT_EQ(c.scale(), 64);
    const QPointF before = c.origin();
    c.zoom(80, {500, 500}); // already at the limit: nothing moves
    EXPECT_EQ(c.origin(), before);
    c.zoom(0.001, {0, 0});
    EXPECT_EQ(c.scale(), 0.01);
    // A scale that is not a number and an anchor that is not finite each make the call do nothing;
    // otherwise the second one would leave scale 2.
    c.zoom(std::nan(""), {0, 0});
    c.zoom(2, {std::numeric_limits<double>::infinity(), 0});
    EXPECT_EQ(c.scale(), 0.01);
}

// The smaller of the two width and height ratios decides: min(800/1000, 600/500) = 0.8, and 0.8 *
// 0.94 = 0.752. The rectangle's middle, (500, 250), lands on the canvas's middle, (400, 300).
TEST(Viewport, FitUsesNinetyFourPercentAndCentres)
{
    PageCanvas c;
    c.resize(800, 600);
    c.fit(QRectF(0, 0, 1000, 500));
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    EXPECT_NEAR(c.viewPoint({500, 250}).x(), 400, 1e-9);
    EXPECT_NEAR(c.viewPoint({500, 250}).y(), 300, 1e-9);

    // A rectangle without width or with an infinite one gives no usable ratio, so the earlier fit
    // stands.
    c.fit(QRectF(0, 0, 0, 500));
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    c.fit(QRectF(0, 0, std::numeric_limits<double>::infinity(), 5));
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    // A canvas one pixel wide is not fitted at all and keeps its starting scale of 1; the plain
    // formula would have given 1/10 * 0.94 = 0.094.
    PageCanvas narrow;
    narrow.resize(1, 600);
    narrow.fit(QRectF(0, 0, 10, 10));
    EXPECT_EQ(narrow.scale(), 1);
}

// The value reads "x,y,scale", with the origin cut to whole numbers and the scale given to three
// decimals.
TEST(Viewport, PublishesOriginAndScale)
{
    PageCanvas c;
    EXPECT_EQ(c.objectName(), "canvas-viewport");
    c.setScale(0.5);
    c.setOrigin({-20.5, 10.9});
    // The cut goes toward zero: -20.5 gives -20 and 10.9 gives 10. Below, -0.5 gives a plain 0,
    // neither -1 nor "-0".
    EXPECT_EQ(c.accessibilityValue(), "-20,10,0.500");
    c.setOrigin({-0.5, 120.2});
    c.setScale(1.5);
    EXPECT_EQ(c.accessibilityValue(), "0,120,1.500");
    c.setOriginX(std::nan("")); // never written
    EXPECT_EQ(c.accessibilityValue(), "0,120,1.500");
}

// Box b lies inside a, so the page's bounds are a's 1000 x 500 and fit gives 0.752 again.
TEST(Viewport, ZoomIntentsLandOnTheirNumbers)
{
    PageCanvas c;
    load(c, pageOf({box("a", 0, 0, 1000, 500), box("b", 100, 100, 40, 30)}), QSize(800, 600));
    CanvasRepresentable::apply(ZoomIntent::fit, c);
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    // Taken after the fit, since zooming in, out and to actual size must all keep this page point
    // in the middle of the view.
    const QPointF centre = c.pagePoint({400, 300});

    CanvasRepresentable::apply(ZoomIntent::zoomIn, c);
    EXPECT_NEAR(c.scale(), 0.752 * 1.25, 1e-12);
    EXPECT_NEAR(c.pagePoint({400, 300}).x(), centre.x(), 1e-9);
    CanvasRepresentable::apply(ZoomIntent::zoomOut, c);
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    CanvasRepresentable::apply(ZoomIntent::actualSize, c);
    EXPECT_EQ(c.scale(), 1);
    EXPECT_NEAR(c.pagePoint({400, 300}).y(), centre.y(), 1e-9);

    c.setSelected({"b"});
    CanvasRepresentable::apply(ZoomIntent::toSelection, c);
    // Both ratios are 20 for b's 40 x 30 frame, so the scale is 18.8, and b's middle, x = 100 +
    // 20, comes to the centre.
    EXPECT_NEAR(c.scale(), std::min(800 / 40.0, 600 / 30.0) * 0.94, 1e-12);
    EXPECT_NEAR(c.pagePoint({400, 300}).x(), 120, 1e-9);

    c.setSelected({});
    CanvasRepresentable::apply(ZoomIntent::toSelection, c); // no selection: fit
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);

    // From 0.752, the twentieth step of 1.25 would pass 64, so the remaining ones press against
    // the limit.
    for (int i = 0; i < 40; ++i)
        CanvasRepresentable::apply(ZoomIntent::zoomIn, c);
    EXPECT_EQ(c.scale(), 64);
}

namespace {

// A page of 2000 x 1500 points, shown at scale 1 from (100, 50) in a 400 x 300 canvas: the
// minimap shows it in its 160 x 120 box (10 of padding) at 1/15, centred across.
Page widePage()
{
    // Two small boxes in opposite corners are enough to span the bounds, and leave the page empty
    // where the tests click.
    return pageOf({box("tl", 0, 0, 10, 10), box("br", 1990, 1490, 10, 10)});
}

void sendWheel(PageCanvas& c, QPointF at, QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers)
{
    // The event can live on the stack because sendEvent delivers it at once and does not take
    // ownership, so the canvas has reacted when the helper returns.
    QWheelEvent e(at, at, pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&c, &e);
}

void sendPinch(PageCanvas& c, QPointF at, double value)
{
    // The value is the change in scale, not the scale: 0.5 multiplies it by 1.5, and -0.2 turns 2
    // into 1.6.
    QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at, at, value, QPointF());
    QCoreApplication::sendEvent(&c, &e);
}

void sendClick(PageCanvas& c, QPointF at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&c, &release);
}

} // namespace

TEST(Viewport, WheelPinchAndMinimapThroughTheWidget)
{
    using Send = std::function<void(PageCanvas&, QPointF)>;
    const Send notchDown = [](PageCanvas& c, QPointF at) { sendWheel(c, at, {}, {0, -120}, {}); };
    const Send notchLeft = [](PageCanvas& c, QPointF at) { sendWheel(c, at, {}, {-120, 0}, {}); };
    // Both deltas are set, and the pixels win: at scale 2, (6, -14) moves the origin by (-3, 7),
    // from (100, 50) to (97, 57).
    const Send trackpad = [](PageCanvas& c, QPointF at) { sendWheel(c, at, {6, -14}, {0, -120}, {}); };
    const Send zoomNotch = [](PageCanvas& c, QPointF at) { sendWheel(c, at, {}, {0, 120}, Qt::ControlModifier); };
    const Send zoomPixels = [](PageCanvas& c, QPointF at) { sendWheel(c, at, {0, -20}, {0, -120}, Qt::ControlModifier); };
    const Send zoomSideways = [](PageCanvas& c, QPointF at) { sendWheel(c, at, {}, {120, 0}, Qt::ControlModifier); };
    const Send pinchOpen = [](PageCanvas& c, QPointF at) { sendPinch(c, at, 0.5); };
    const Send pinchClose = [](PageCanvas& c, QPointF at) { sendPinch(c, at, -0.2); };
    const Send click = [](PageCanvas& c, QPointF at) { sendClick(c, at); };
    // The minimap's box is at (16, 140) in the 400 x 300 canvas; the page's middle at its middle.
    const QPointF minimapMiddle(16 + 80, 140 + 60);
    // Where page point (500, 300) appears: 40/3 is half the width left over, (160 - 2000/15) / 2,
    // and 10 is the padding at the top. Centring that point in the 400 x 300 view puts the origin
    // at (300, 150).
    const QPointF minimapAt500x300(16 + 40 / 3.0 + 500 / 15.0, 140 + 10 + 300 / 15.0);
    const struct {
        const char* name;
        double scale; // before; the origin is (100, 50)
        QPointF pointer;
        Send send;
        double scaleAfter;
        std::optional<QPointF> originAfter; // else the page point under the pointer stays put
    } cases[] = {
        {"a notch down scrolls ten points", 1, {200, 150}, notchDown, 1, QPointF(100, 60)},
        {"a notch sideways", 1, {200, 150}, notchLeft, 1, QPointF(110, 50)},
        {"trackpad pixels are view points", 2, {200, 150}, trackpad, 2, QPointF(97, 57)},
        {"Control and a notch up zooms in about the pointer", 1, {120, 90}, zoomNotch, std::exp(10 * 0.06), std::nullopt},
        {"Control and trackpad pixels zoom out finely", 1, {300, 40}, zoomPixels, std::exp(-0.2), std::nullopt},
        {"Control and a sideways notch does nothing", 1, {300, 40}, zoomSideways, 1, QPointF(100, 50)},
        {"a pinch opening zooms in about its centre", 1, {250, 100}, pinchOpen, 1.5, std::nullopt},
        {"a pinch closing zooms out", 2, {50, 250}, pinchClose, 1.6, std::nullopt},
        {"a click in the minimap's middle centres the page's middle", 1, minimapMiddle, click, 1, QPointF(800, 600)},
        {"a click elsewhere in the minimap", 1, minimapAt500x300, click, 1, QPointF(300, 150)},
        {"a click beside the minimap is no jump", 1, {200, 200}, click, 1, QPointF(100, 50)},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        PageCanvas c;
        load(c, widePage(), QSize(400, 300));
        c.setScale(t.scale);
        c.setOrigin({100, 50});
        // Read before the event is sent, as the zoom cases compare it with what lies under the
        // pointer afterwards.
        const QPointF under = c.pagePoint(t.pointer);
        t.send(c, t.pointer);
        EXPECT_NEAR(c.scale(), t.scaleAfter, 1e-9);
        if (t.originAfter) {
            EXPECT_NEAR(c.origin().x(), t.originAfter->x(), 1e-6);
            EXPECT_NEAR(c.origin().y(), t.originAfter->y(), 1e-6);
        } else {
            EXPECT_NEAR(c.pagePoint(t.pointer).x(), under.x(), 1e-6);
            EXPECT_NEAR(c.pagePoint(t.pointer).y(), under.y(), 1e-6);
        }
    }

    // With the whole page in view there is no minimap to click.
    PageCanvas c;
    load(c, widePage(), QSize(400, 300));
    // The fit gives 0.2 * 0.94 = 0.188, so the page takes 376 x 282 of the 400 x 300 view.
    c.fit(QRectF(0, 0, 2000, 1500));
    const QPointF before = c.origin();
    sendClick(c, minimapMiddle);
    EXPECT_EQ(c.origin(), before);
}
