// The rotation ring of the selection on the canvas widget over a real store: what a rotation
// shows while dragged is what it leaves.
#include "WidgetHarness.h"

#include "core/Document.h"

#include <QImage>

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
