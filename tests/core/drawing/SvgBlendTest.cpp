/*
 * Checks that CSS blend modes reach the right layers on import, and that exported ones read back
 * unchanged. The import tests place markup over a green backdrop, so the backdrop is layer 0 and
 * the element under test is layer 1, and they compare layer properties and notes without rendering
 * anything. The export test goes the other way: it builds a shape in a group, writes it as SVG and
 * reads that again. Both look at the result through the same helper, which removes the artboard
 * around the drawing.
 */
#include "core/render/Blending.h"
#include "core/render/SVGWriter.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

// The artboard's children.
std::vector<Layer> content(const Drawing& result)
{
    // Without pages the list is empty, and the size check in the calling test fails instead of
    // front() being called on nothing.
    if (result.document.pages.empty())
        return {};
    const LayerList& top = result.document.pages.front().layers();
    // Only a single top-level artboard is unwrapped; anything else is returned as it stands. The
    // layers are returned as a vector by value, so callers may pass a temporary drawing.
    return top.size() == 1 && top.front().isArtboard ? top.front().children.toVector() : top.toVector();
}

const QString kBackdrop = QStringLiteral("<rect width=\"100\" height=\"100\" fill=\"green\"/>");

} // namespace

TEST(SvgBlend, BlendModesComeFromStyleOnly)
{
    const struct {
        const char* what;
        QString markup;
        BlendMode expected;
        // True only where the reader puts another mode in place of the one asked for.
        bool noted;
    } cases[] = {
        {"style attribute", R"(<rect x="50" y="50" width="100" height="100" style="mix-blend-mode:multiply"/>)", BlendMode::multiply, false},
        {"two-word mode", R"(<rect x="50" y="50" width="100" height="100" style="mix-blend-mode: color-dodge"/>)", BlendMode::colorDodge, false},
        {"style sheet", R"(<style>.b { mix-blend-mode: luminosity }</style><rect class="b" x="50" y="50" width="100" height="100"/>)", BlendMode::luminosity, false},
        {"presentation attribute is ignored", R"(<rect x="50" y="50" width="100" height="100" mix-blend-mode="overlay"/>)", BlendMode::normal, false},
        {"invalid value is ignored", R"(<rect x="50" y="50" width="100" height="100" style="mix-blend-mode:xor"/>)", BlendMode::normal, false},
        {"plus-lighter is drawn as screen", R"(<rect x="50" y="50" width="100" height="100" style="mix-blend-mode:plus-lighter"/>)", BlendMode::screen, true},
        {"on a group", R"(<g style="mix-blend-mode:difference"><rect x="50" y="50" width="100" height="100"/></g>)", BlendMode::difference, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Drawing result = readSvg(kBackdrop + c.markup);
        const std::vector<Layer> layers = content(result);
        ASSERT_EQ(layers.size(), 2u);
        // The blend mode must stay on its own element and not spread to the backdrop.
        EXPECT_EQ(layers[0].blendMode, BlendMode::normal);
        EXPECT_EQ(layers[1].blendMode, c.expected);
        // Invalid values and the plain attribute are ignored without a note, since CSS ignores
        // them too and nothing of the drawing is lost.
        EXPECT_EQ(c.noted, !result.notes.isEmpty()) << result.notes.join(u'|').toStdString();
    }
}

TEST(SvgBlend, OpacityAndIsolationKeepBlendingInsideTheirGroup)
{
    const QString blended = QStringLiteral(R"(<rect x="50" y="50" width="100" height="100" style="mix-blend-mode:overlay"/>)");

    // Opacity on the blended element itself fades it; on a group it isolates the group.
    {
        const auto layers = content(readSvg(kBackdrop + R"(<rect x="50" y="50" width="100" height="100" opacity="0.5" style="mix-blend-mode:overlay"/>)"));
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[1].blendMode, BlendMode::overlay);
        // Mode and opacity end up on the same layer, with no extra group around it.
        EXPECT_DOUBLE_EQ(layers[1].opacity, 0.5);
    }
    {
        const auto layers = content(readSvg(kBackdrop + "<g opacity=\"0.5\">" + blended + "</g>"));
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_DOUBLE_EQ(layers[1].opacity, 0.5);
        // The group carries the opacity and the child keeps its mode.
        EXPECT_EQ(layers[1].children.front().blendMode, BlendMode::overlay);
    }
    // An isolated group's only child meets nothing inside it: it is drawn as it is.
    {
        const Drawing result = readSvg(kBackdrop + "<g style=\"isolation:isolate\">" + blended + "</g>");
        const auto layers = content(result);
        ASSERT_EQ(layers.size(), 2u);
        // With nothing beneath it in the group, overlay has nothing to mix with. Normal gives the
        // same picture and keeps the backdrop out, so nothing is lost and no note is due.
        EXPECT_EQ(layers[1].children.front().blendMode, BlendMode::normal);
        EXPECT_TRUE(result.notes.isEmpty()) << result.notes.join(u'|').toStdString();
    }
    // isolation is no presentation attribute.
    {
        const auto layers = content(readSvg(kBackdrop + "<g isolation=\"isolate\">" + blended + "</g>"));
        ASSERT_EQ(layers.size(), 2u);
        // The attribute is ignored, so the group is not isolated and overlay still acts on the
        // backdrop.
        EXPECT_EQ(layers[1].children.front().blendMode, BlendMode::overlay);
    }
    // Over a sibling inside the isolated group the blend stays, and the lost isolation is noted.
    {
        const Drawing result = readSvg(kBackdrop + "<g style=\"isolation:isolate\">"
                                                 "<rect x=\"60\" y=\"60\" width=\"50\" height=\"50\" fill=\"blue\"/>" + blended + "</g>");
        const auto layers = content(result);
        ASSERT_EQ(layers.size(), 2u);
        // The blue sibling spans 60 to 110 and the blended rectangle 50 to 150, so they overlap
        // and dropping the mode would change the picture.
        EXPECT_EQ(layers[1].children.toVector().back().blendMode, BlendMode::overlay);
        EXPECT_FALSE(result.notes.isEmpty());
    }
}

TEST(SvgBlend, ExportedBlendModesReadBackTheSame)
{
    // Runs through the modes by number, which relies on the enum having no gaps and on luminosity
    // being its last value; a mode added after it would not be covered.
    for (int i = 0; i <= int(BlendMode::luminosity); ++i) {
        const auto mode = BlendMode(i);
        SCOPED_TRACE(blendModeCssName(mode).toStdString());
        Layer shape(LayerKind::path);
        shape.name = QStringLiteral("Shape");
        shape.frame = QRectF(40, 40, 50, 50);
        shape.path = PathData::rect(QRectF(0, 0, 50, 50));
        shape.fills = {Fill{Paint(Color{0.9, 0.2, 0.6, 1}), 1, true}};
        shape.blendMode = mode;
        Layer group(LayerKind::group);
        group.name = QStringLiteral("Group");
        group.frame = QRectF(0, 0, 100, 100);
        group.children = LayerList{shape};
        // Shape and group get the same mode, so one pass checks the export at both levels.
        group.blendMode = mode;
        Page page(QStringLiteral("Page 1"));
        page.setLayers(LayerList{group});

        const QString svg = SVGWriter({}).svg(page);
        // Normal is the CSS default, so the writer is expected to leave the property out
        // altogether.
        if (mode != BlendMode::normal)
            EXPECT_TRUE(svg.contains(QStringLiteral("mix-blend-mode:") + blendModeCssName(mode))) << svg.toStdString();
        else
            EXPECT_FALSE(svg.contains(QStringLiteral("mix-blend-mode")));
        const ImportResult back = SVGReader().read(svg.toUtf8());
        ASSERT_TRUE(back.ok()) << back.error().toStdString();
        const auto layers = content(drawn(*back));
        ASSERT_EQ(layers.size(), 1u) << svg.toStdString();
        EXPECT_EQ(layers[0].blendMode, mode);
        // The group has to come back as a group with its one shape; merged into a single layer,
        // one of the two modes would be lost.
        ASSERT_EQ(layers[0].children.size(), 1);
        EXPECT_EQ(layers[0].children.front().blendMode, mode);
    }
}
