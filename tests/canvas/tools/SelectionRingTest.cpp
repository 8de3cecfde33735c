// The rotation ring and the handles of the selection on the canvas widget over a real store:
// what a rotation shows while dragged is what it leaves, the handle cursors follow the layer as
// drawn, and a small selection can still be grabbed and moved.
#include "WidgetHarness.h"

#include "core/Document.h"

#include <QImage>
#include <QPixmap>

#include <cmath>
#include <numbers>

using namespace ql;
using namespace ql::test;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

// A right triangle, so that a mirror image or a turn the wrong way shows.
Layer wedge(const QString& id, QRectF frame)
{
    Layer l = box(id, frame.x(), frame.y(), frame.width(), frame.height());
    PathData d;
    d.moveTo({0, 0});
    d.lineTo({frame.width(), 0});
    d.lineTo({0, frame.height()});
    d.close();
    l.path = d;
    return l;
}

// The page's red pixels, where the layers are drawn; the overlays are blue and white.
std::vector<bool> redMask(const QImage& shown)
{
    const QImage image = shown.convertToFormat(QImage::Format_ARGB32);
    std::vector<bool> mask(size_t(image.width()) * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            mask[size_t(y) * size_t(image.width()) + size_t(x)] = qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90;
        }
    return mask;
}

// Shared pixels over the pixels of either.
double overlap(const std::vector<bool>& a, const std::vector<bool>& b)
{
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        both += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either ? double(both) / double(either) : 0;
}

// A point turned about a centre, clockwise on screen (y grows downward).
QPointF turned(QPointF p, QPointF centre, double degrees)
{
    const double a = degrees * kDegree;
    const QPointF d = p - centre;
    return centre + QPointF(d.x() * std::cos(a) - d.y() * std::sin(a), d.x() * std::sin(a) + d.y() * std::cos(a));
}

// Centroid and principal axis of a set of pixels, the axis in degrees clockwise on screen.
struct Spread {
    QPointF centre;
    double axis = 0;
    int count = 0;
};

Spread spread(const QImage& image, const std::function<bool(QRgb)>& counts)
{
    double n = 0, sx = 0, sy = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (counts(image.pixel(x, y))) {
                n += 1;
                sx += x;
                sy += y;
            }
    Spread s;
    s.count = int(n);
    if (n == 0)
        return s;
    s.centre = QPointF(sx / n + 0.5, sy / n + 0.5);
    double xx = 0, yy = 0, xy = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (counts(image.pixel(x, y))) {
                const double dx = x + 0.5 - s.centre.x(), dy = y + 0.5 - s.centre.y();
                xx += dx * dx;
                yy += dy * dy;
                xy += dx * dy;
            }
    s.axis = 0.5 * std::atan2(2 * xy, xx - yy) / kDegree;
    return s;
}

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90;
}

bool isInk(QRgb c)
{
    return qAlpha(c) > 128;
}

// The difference of two directions, as lines (modulo 180) or as arrows (modulo 360).
double apart(double a, double b, double period)
{
    double d = std::fmod(a - b, period);
    if (d > period / 2)
        d -= period;
    else if (d <= -period / 2)
        d += period;
    return std::abs(d);
}

class SelectionRing : public WidgetInput {
public:
    void show(std::vector<Layer> layers)
    {
        store->adopt(Document({pageOf(std::move(layers), "A")}), {});
        settle();
        canvas().setScale(1);
        canvas().setOrigin({0, 0});
        settle();
    }
    QImage shown() { return canvas().grab().toImage(); }
    QImage cursorImage() { return canvas().cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32); }
    double cursorRatio() { return canvas().cursor().pixmap().devicePixelRatio(); }
};

} // namespace

// The ring dragged 45 degrees clockwise: the frame drawn during the drag and the one drawn
// after the release show the layers in the same place.
TEST_F(SelectionRing, ARotationLeavesWhatItsDragShowed)
{
    Layer flipped = wedge("w", QRectF(250, 200, 200, 100));
    flipped.flippedH = true;
    Layer skewed = wedge("w", QRectF(250, 200, 200, 100));
    skewed.skewX = 20;
    Layer turnedAlready = wedge("w", QRectF(250, 200, 200, 100));
    turnedAlready.rotation = 30;
    Layer mirroredGroup = group("g", {wedge("w", QRectF(20, 20, 160, 80))}, QRectF(250, 200, 200, 120));
    mirroredGroup.flippedH = true;
    const struct Case {
        const char* name;
        std::vector<Layer> layers;
        Ids selected;
        double degrees;
    } cases[] = {
        {"one layer", {wedge("w", QRectF(250, 200, 200, 100))}, {"w"}, 45},
        {"one layer, anticlockwise", {wedge("w", QRectF(250, 200, 200, 100))}, {"w"}, -60},
        {"two layers about their common centre",
         {wedge("w", QRectF(200, 200, 150, 80)), wedge("v", QRectF(380, 260, 100, 100))},
         {"w", "v"},
         45},
        {"a flipped layer", {flipped}, {"w"}, 45},
        {"a skewed layer", {skewed}, {"w"}, 45},
        {"a layer turned before", {turnedAlready}, {"w"}, 45},
        {"a layer in a mirrored group", {mirroredGroup}, {"w"}, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.layers);
        select(c.selected);
        const QRectF bounds = *canvas().selectionBounds();
        const QPointF centre = bounds.center();
        const QPointF grip = bounds.bottomRight() + QPointF(10, 10); // on the south-east ring
        QTest::mousePress(&canvas(), Qt::LeftButton, {}, at(grip));
        for (int step = 1; step <= 3; ++step)
            send(QEvent::MouseMove, turned(grip, centre, c.degrees * step / 3), Qt::NoButton, Qt::LeftButton, {});
        const QImage during = shown();
        const QPointF end = turned(grip, centre, c.degrees);
        QTest::mouseRelease(&canvas(), Qt::LeftButton, {}, at(end));
        settle();
        ASSERT_EQ(lastStep(), "Rotate");
        const QImage after = shown();
        const std::vector<bool> before = redMask(during), now = redMask(after);
        EXPECT_GT(std::count(now.begin(), now.end(), true), 4000);
        EXPECT_GT(overlap(before, now), 0.93);
    }
}

// The resize arrows of a turned layer lie along its drawn edges' normals, and the rotate arrow
// of a corner bulges toward that corner as drawn.
TEST_F(SelectionRing, HandleCursorsFollowTheLayerAsDrawn)
{
    const struct Case {
        const char* name;
        double rotation;
        PageCanvas::Handle handle;
        double across; // the arrow's direction from the layer's long axis
    } cases[] = {
        {"east handle, turned 30", 30, PageCanvas::Handle::e, 0},
        {"west handle, turned -40", -40, PageCanvas::Handle::w, 0},
        {"north handle, turned 30", 30, PageCanvas::Handle::n, 90},
        {"south handle, turned 65", 65, PageCanvas::Handle::s, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer l = box("r", 250, 200, 240, 60);
        l.rotation = c.rotation;
        show({l});
        select({"r"});
        const Spread drawn = spread(shown(), isRed);
        ASSERT_GT(drawn.count, 5000);
        run({hover(PageCanvas::handlePoint(c.handle, *canvas().selectionBounds()))});
        ASSERT_EQ(canvas().cursor().shape(), Qt::BitmapCursor);
        const Spread arrow = spread(cursorImage(), isInk);
        EXPECT_LT(apart(arrow.axis, drawn.axis + c.across, 180), 4) << arrow.axis << " vs " << drawn.axis;
    }

    // A square's corner: the arc bulges from the hot spot toward the drawn corner nearest the
    // selection's south-east corner, seen from the square's centre.
    for (double rotation : {20.0, -25.0}) {
        SCOPED_TRACE(rotation);
        Layer l = box("r", 300, 200, 150, 150);
        l.rotation = rotation;
        show({l});
        select({"r"});
        const QImage page = shown();
        const Spread drawn = spread(page, isRed);
        QPointF corner = drawn.centre;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QPointF d = QPointF(x + 0.5, y + 0.5) - drawn.centre;
                const double toward = std::atan2(d.y(), d.x()) / kDegree;
                if (isRed(page.pixel(x, y)) && apart(toward, 45, 360) < 45
                    && QPointF::dotProduct(d, d) > QPointF::dotProduct(corner - drawn.centre, corner - drawn.centre))
                    corner = QPointF(x + 0.5, y + 0.5);
            }
        const QPointF out = corner - drawn.centre;
        run({hover(canvas().selectionBounds()->bottomRight() + QPointF(10, 10))});
        ASSERT_EQ(canvas().cursor().shape(), Qt::BitmapCursor);
        const Spread arc = spread(cursorImage(), isInk);
        const QPointF bulge = arc.centre - QPointF(14, 14) * cursorRatio();
        EXPECT_LT(apart(std::atan2(bulge.y(), bulge.x()), std::atan2(out.y(), out.x()), 2 * std::numbers::pi) / kDegree, 5);
    }
}

// A shape of 23 by 16 view points: a press inside it that is not on a drawn handle moves it,
// wherever it lies there; the drawn handles still resize it and the ring outside still rotates it.
// A large selection keeps its ring reaching inside its corners.
TEST_F(SelectionRing, ASmallSelectionIsMovedFromInside)
{
    Layer oval = box("s", 200, 100, 23, 16);
    oval.path = PathData::ellipse(QRectF(0, 0, 23, 16));
    const struct Case {
        const char* name;
        Layer layer;
        QPointF from, to;
        QString step;
        std::function<bool(const Layer&)> done;
    } cases[] = {
        {"3 points above the centre", box("s", 200, 100, 23, 16), {212, 105}, {252, 125}, "Move",
         [](const Layer& l) { return l.frame == QRectF(240, 120, 23, 16) && l.rotation == 0; }},
        {"3 points left of the centre", box("s", 200, 100, 23, 16), {208, 108}, {248, 128}, "Move",
         [](const Layer& l) { return l.frame == QRectF(240, 120, 23, 16) && l.rotation == 0; }},
        {"an oval's empty corner", oval, {204, 101}, {244, 121}, "Move",
         [](const Layer& l) { return l.frame == QRectF(240, 120, 23, 16); }},
        {"the east handle's drawn square", box("s", 200, 100, 23, 16), {221, 108}, {243, 108}, "Resize",
         [](const Layer& l) { return l.frame.width() > 40 && l.frame.height() == 16; }},
        {"the ring outside a corner", box("s", 200, 100, 23, 16), {233, 126}, {193, 126}, "Rotate",
         [](const Layer& l) { return l.rotation != 0; }},
        {"a large selection's ring inside its corner", box("s", 200, 100, 200, 120), {212, 112}, {260, 90}, "Rotate",
         [](const Layer& l) { return l.rotation != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show({c.layer});
        select({"s"});
        run(drag(c.from, c.to));
        EXPECT_EQ(lastStep(), c.step);
        EXPECT_TRUE(c.done(*store->page()->layer("s"))) << store->page()->layer("s")->frame.x() << ","
                                                         << store->page()->layer("s")->frame.y();
    }
}
