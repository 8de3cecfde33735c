/*
 * Draws overlapping squares through Renderer and compares single pixels with bytes worked out from
 * the blend formulas. The helpers build layers and render them at one pixel per point on no
 * background, so a probe position is also a page position. The table kModes feeds two tests: one
 * renders its colours through pages, the other takes its modes to compare Qt's composition modes
 * with Blending::blend. The remaining tests reuse the same colour pairs for opacity, groups and a
 * pixmap target.
 */
#include "core/render/Blending.h"
#include "core/render/Compose.h"
#include "core/render/Renderer.h"

#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cmath>

using namespace ql;

namespace {

// The path starts at (0, 0) because the frame places it on the page; giving the path the frame's
// position as well would shift it twice.
Layer square(QRectF frame, Color color, BlendMode mode = BlendMode::normal)
{
    Layer l(LayerKind::path);
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    l.fills = {Fill{Paint(color), 1, true}};
    l.blendMode = mode;
    return l;
}

// The group's frame starts at the page's origin, so children keep the same coordinates inside the
// group as they have outside it.
Layer groupOf(std::vector<Layer> children)
{
    Layer g(LayerKind::group);
    g.frame = QRectF(0, 0, 100, 100);
    g.children = LayerList(children);
    return g;
}

// Draws 100 points into 100 pixels with no background, so uncovered pixels stay transparent. A
// failed render records a test failure and returns a null image instead of stopping the test.
QImage render(std::vector<Layer> layers)
{
    Page page("blend");
    page.setLayers(LayerList(layers));
    QString error;
    auto img = Renderer({}, std::nullopt).render(page, 100, QRectF(0, 0, 100, 100), {}, {}, &error);
    EXPECT_TRUE(img) << error.toStdString();
    return img ? img->convertToFormat(QImage::Format_ARGB32) : QImage();
}

void expectColor(const QImage& img, QPoint at, std::array<int, 3> rgb, const char* what, int tolerance = 3)
{
    // Alpha must be near 255 too, so a colour that is right but drawn translucent still fails.
    const QColor c = img.pixelColor(at);
    const int diff = std::max({std::abs(c.red() - rgb[0]), std::abs(c.green() - rgb[1]), std::abs(c.blue() - rgb[2]),
                               std::abs(c.alpha() - 255)});
    EXPECT_LE(diff, tolerance) << what << ": got " << c.name(QColor::HexArgb).toStdString() << ", expected "
                               << rgb[0] << "," << rgb[1] << "," << rgb[2];
}

// Two backdrop/source pairs chosen so every mode takes more than one of its branches; the
// expected values are the compositing formulas worked out by hand (8-bit, rounded).
const Color kBackdrop[2] = {{0.2, 0.8, 0.6, 1}, {0.1, 0.5, 0.9, 1}};
const Color kSource[2] = {{0.3, 0.7, 0.55, 1}, {0.9, 0.2, 0.6, 1}};

struct ModeCase {
    BlendMode mode;
    const char* name;
    std::array<int, 3> expected[2];
};

// Results outside the range are clamped: in the first pair colorBurn's red is 1 - (1 - 0.2) / 0.3,
// below zero and so 0, while its green is 1 - (1 - 0.8) / 0.7 = 0.714, or 182.
const ModeCase kModes[] = {
    {BlendMode::normal, "normal", {{76, 178, 140}, {230, 51, 153}}},
    {BlendMode::darken, "darken", {{51, 178, 140}, {26, 51, 153}}},
    {BlendMode::multiply, "multiply", {{15, 143, 84}, {23, 26, 138}}},
    {BlendMode::colorBurn, "colorBurn", {{0, 182, 70}, {0, 0, 212}}},
    {BlendMode::lighten, "lighten", {{76, 204, 153}, {230, 128, 230}}},
    {BlendMode::screen, "screen", {{112, 240, 209}, {232, 153, 245}}},
    {BlendMode::colorDodge, "colorDodge", {{73, 255, 255}, {255, 159, 255}}},
    {BlendMode::overlay, "overlay", {{31, 224, 163}, {46, 51, 235}}},
    {BlendMode::softLight, "softLight", {{35, 214, 157}, {65, 89, 232}}},
    {BlendMode::hardLight, "hardLight", {{31, 224, 163}, {209, 51, 235}}},
    {BlendMode::difference, "difference", {{25, 26, 13}, {204, 76, 77}}},
    {BlendMode::exclusion, "exclusion", {{97, 97, 125}, {209, 127, 107}}},
    {BlendMode::hue, "hue", {{52, 205, 147}, {238, 34, 151}}},
    {BlendMode::saturation, "saturation", {{85, 187, 153}, {36, 125, 214}}},
    {BlendMode::color, "color", {{85, 187, 149}, {222, 43, 145}}},
    {BlendMode::luminosity, "luminosity", {{42, 195, 144}, {33, 135, 237}}},
};

std::array<int, 3> bytes(const Color& c)
{
    return {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255))};
}

} // namespace

TEST(RenderBlend, EveryModeFollowsTheFormulas)
{
    for (const ModeCase& m : kModes) {
        for (int pair = 0; pair < 2; ++pair) {
            SCOPED_TRACE(std::string(m.name) + " pair " + std::to_string(pair));
            // The squares cover 0 to 60 and 40 to 100, so (50, 50) lies in both, (90, 90) in the
            // source alone and (10, 10) in the backdrop alone.
            const QImage img = render({square({0, 0, 60, 60}, kBackdrop[pair]), square({40, 40, 60, 60}, kSource[pair], m.mode)});
            expectColor(img, {50, 50}, m.expected[pair], "where they overlap");
            // Over nothing a mode leaves the source as it is.
            expectColor(img, {90, 90}, bytes(kSource[pair]), "source alone");
            expectColor(img, {10, 10}, bytes(kBackdrop[pair]), "backdrop alone");
        }
    }
}

TEST(RenderBlend, OpacityFadesTheBlendedSource)
{
    // Each value is halfway between the backdrop and the fully blended colour. For multiply, red
    // is (0.1 + 0.09) / 2 = 0.095, or 24, and blue is (0.9 + 0.54) / 2 = 0.72, or 184.
    const struct {
        BlendMode mode;
        std::array<int, 3> expected;
    } cases[] = {
        {BlendMode::multiply, {24, 76, 184}},
        {BlendMode::hue, {132, 81, 190}},
        {BlendMode::softLight, {45, 108, 231}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Layer source = square({40, 40, 60, 60}, kSource[1], c.mode);
        source.opacity = 0.5;
        expectColor(render({square({0, 0, 60, 60}, kBackdrop[1]), source}), {50, 50}, c.expected, "layer opacity");
        // Restored so that the fill's opacity acts alone; with both at 0.5 the source would count
        // for a quarter.
        source.opacity = 1;
        source.fills[0].opacity = 0.5;
        expectColor(render({square({0, 0, 60, 60}, kBackdrop[1]), source}), {50, 50}, c.expected, "fill opacity");
    }
}

TEST(RenderBlend, GroupsPassThroughUnlessTheyIsolate)
{
    const Layer backdrop = square({0, 0, 60, 60}, kBackdrop[1]);
    const Layer source = square({40, 40, 60, 60}, kSource[1], BlendMode::difference);
    // A plain group lets its children blend with what lies below it.
    expectColor(render({backdrop, groupOf({source})}), {50, 50}, {204, 76, 77}, "pass-through group");

    // A group with opacity blends its children among themselves: over nothing the source stays.
    Layer faded = groupOf({source});
    faded.opacity = 0.5;
    expectColor(render({backdrop, faded}), {50, 50}, {128, 89, 191}, "group with opacity");

    // A blended group is one picture: its child's difference meets only its sibling, and the
    // group then multiplies onto the backdrop.
    Layer blended = groupOf({square({40, 40, 60, 60}, {1, 1, 1, 1}), source});
    // The white square fills the source's whole frame, so the group is opaque at the probe. The
    // products 0.01, 0.4 and 0.36 times 255 are the expected 3, 102 and 92.
    blended.blendMode = BlendMode::multiply;
    // Inside: |1 - source| = (0.1, 0.8, 0.4), times the backdrop (0.1, 0.5, 0.9).
    expectColor(render({backdrop, blended}), {50, 50}, {3, 102, 92}, "blended group");
}

TEST(RenderBlend, PainterModesAgreeWithTheFormulas)
{
    // Qt's composition modes stand in for the separable formulas only where they give the same
    // result, transparent colours included (Qt's colour dodge and burn are up to 26 levels off).
    const double values[] = {0, 0.02, 0.1, 0.3, 0.5, 0.7, 0.95, 0.98, 1};
    const double alphas[] = {1, 0.6, 0.25};
    for (const ModeCase& m : kModes) {
        const auto mode = Blending::painterMode(m.mode);
        if (!mode)
            continue;
        SCOPED_TRACE(m.name);
        int worst = 0;
        for (double ab : alphas)
            for (double as : alphas)
                for (double b : values)
                    for (double s : values) {
                        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
                        // One number makes three different channels, so each of the 9 × 9 × 3 × 3
                        // = 729 combinations tests three colour pairs at once.
                        img.fill(QColor::fromRgbF(b, 1 - b, b / 2, ab));
                        {
                            QPainter p(&img);
                            p.setCompositionMode(*mode);
                            p.fillRect(0, 0, 1, 1, QColor::fromRgbF(s, s / 3, 1 - s, as));
                        }
                        const QColor got = img.pixelColor(0, 0);
                        const Blending::Pixel want = Blending::blend({b, 1 - b, b / 2, ab}, {s, s / 3, 1 - s, as}, m.mode);
                        // Straight channels lose precision at low alpha: compare premultiplied.
                        auto off = [&](double g, double w) { return std::abs(int(std::lround(g * got.alphaF() * 255)) - int(std::lround(w * want.a * 255))); };
                        // At alpha 0.25 a premultiplied channel has about 64 steps, so one step is
                        // about 4 levels once divided by alpha. That alone would exceed the limit
                        // of 3 if straight values were compared.
                        const int diff = std::max({off(got.redF(), want.r), off(got.greenF(), want.g), off(got.blueF(), want.b),
                                                   std::abs(got.alpha() - int(std::lround(want.a * 255)))});
                        worst = std::max(worst, diff);
                    }
        EXPECT_LE(worst, 3);
    }
}

TEST(RenderBlend, PaintersWithoutReadablePixelsStillBlend)
{
    Page page("blend");
    page.setLayers(LayerList{square({0, 0, 60, 60}, kBackdrop[1]), square({40, 40, 60, 60}, kSource[1], BlendMode::hue)});
    QPixmap pixmap(100, 100);
    pixmap.fill(Qt::transparent);
    {
        // Goes through draw() on flattened items with a QPixmap as the paint device, and expects
        // the same hue colour as the table's second pair. The scope ends the painter before the
        // pixmap is converted.
        QPainter p(&pixmap);
        Renderer({}).draw(Compose::flatten(page), p, QRectF(0, 0, 100, 100));
    }
    const QImage img = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    expectColor(img, {50, 50}, {238, 34, 151}, "hue onto a pixmap");
    expectColor(img, {90, 90}, bytes(kSource[1]), "source alone");
}
