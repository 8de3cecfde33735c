/*
 * Checks the edits a property panel makes through DocumentStore: fill and border colour, border
 * thickness, corner radius, crop, erasing and wand tolerance. Each test starts from the same
 * adopted document, whose layers differ in just what the edits must tell apart. Undo counts are
 * compared with a count taken beforehand, since the point is often how many steps an edit leaves:
 * one for a whole drag, none when nothing changes. Thickness and shown radius are static
 * calculations and are tested on layer values without changing the store.
 */
#include "StoreFixture.h"

#include <cmath>
#include <limits>

using namespace ql;
using namespace ql::test;

namespace {

const Color kTeal{0, 0.5, 0.5, 1};

// "a" and "b" with solid fills and one dashed border; "grad" with a gradient first fill;
// "bare" with neither fills nor borders; "img" a cropped image with one erasure.
Document panelDocument()
{
    Layer a = rectLayer(QStringLiteral("a"), 0, 0, 10, 10);
    Border dashed;
    dashed.thickness = 2;
    // At thickness 2 the dash is three widths long and the gap two, the proportion the thickness
    // test expects to survive.
    dashed.dash = {6, 4};
    a.borders = {dashed};
    Layer b = rectLayer(QStringLiteral("b"), 20, 0, 10, 10);
    b.borders = {Border{}};
    Layer grad = rectLayer(QStringLiteral("grad"), 40, 0, 10, 10);
    Gradient g;
    g.stops = {{Color{1, 0, 0, 1}, 0}, {Color{0, 0, 1, 1}, 1}};
    grad.fills = {Fill{Paint(g), 1}};
    Layer bare = rectLayer(QStringLiteral("bare"), 60, 0, 10, 10);
    bare.fills.clear();
    Layer img;
    img.id = img.name = QStringLiteral("img");
    img.kind = LayerKind::image;
    img.frame = QRectF(100, 50, 50, 40);
    // The crop is in fractions of the whole picture. Half of each side is visible at 50 by 40, so
    // the whole picture measures 100 by 80.
    img.imageEdits.edit().crop = QRectF(0.5, 0.25, 0.5, 0.5);
    img.imageEdits.edit().erasures = {EraseStroke(QRectF(5, 5, 10, 10))};
    Page p(QStringLiteral("Panel"));
    p.setLayers(LayerList{a, b, grad, bare, img});
    return Document({p});
}

class PanelEditsTest : public ::testing::Test {
protected:
    void SetUp() override { store.adopt(panelDocument(), {}); }
    // The id must exist on the shown page, as the result is dereferenced unchecked.
    const Layer& layer(const char* id) const { return *store.page()->layer(QString::fromLatin1(id)); }
    DocumentStore store;
};

TEST_F(PanelEditsTest, SelectionFillColourDragIsOneStepAndLeavesGradientsAlone)
{
    store.setSelection({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("grad"), QStringLiteral("bare")});
    const int before = store.undoManager().undoCount();
    // The 21 calls stand for one drag and must merge into a single step. Undo then goes back to
    // the colour before the drag, not to the black of the first call.
    for (int i = 0; i <= 20; ++i)
        ASSERT_TRUE(store.setSelectionFillColor(Color{0, i / 20.0, 0, 1}));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Change Fill"));
    EXPECT_EQ(fillOf(store, "a"), (Color{0, 1, 0, 1}));
    EXPECT_EQ(fillOf(store, "b"), (Color{0, 1, 0, 1}));
    EXPECT_TRUE(layer("grad").fills[0].paint.isGradient());
    EXPECT_TRUE(layer("bare").fills.empty());
    store.undo();
    EXPECT_EQ(fillOf(store, "a"), (Color{1, 0, 0, 1})); // rectLayer's own red
    EXPECT_EQ(fillOf(store, "b"), (Color{1, 0, 0, 1}));
}

TEST_F(PanelEditsTest, ASelectionChangeEndsTheColourMerge)
{
    store.setSelection({QStringLiteral("a"), QStringLiteral("b")});
    const int before = store.undoManager().undoCount();
    store.setSelectionBorderColor(kTeal);
    // The selection ends up as it was, but the change in between is enough to end the merge, so
    // the second colour becomes a step of its own.
    store.setSelection({QStringLiteral("a")});
    store.setSelection({QStringLiteral("a"), QStringLiteral("b")});
    store.setSelectionBorderColor(Color::white());
    EXPECT_EQ(store.undoManager().undoCount(), before + 2);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Change Border"));
    EXPECT_EQ(layer("b").borders[0].color, Color::white());
}

TEST_F(PanelEditsTest, BorderThicknessKeepsTheDashStyle)
{
    struct Case {
        double thickness;
        double expected;
        std::vector<double> dash;
    };
    // The dash scales with the width: from 2 to 4, {6, 4} becomes {12, 8}. Negative and NaN input
    // give thickness 0, where scaling by the width would wipe out the pattern. The dash is then
    // sized as for a width of 0.5, giving {1.5, 1}, so its proportion is kept.
    for (const Case& c : {Case{4, 4, {12, 8}}, Case{-3, 0, {1.5, 1}},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0, {1.5, 1}}}) {
        Border b = layer("a").borders[0];
        DocumentStore::applyBorderThickness(b, c.thickness);
        EXPECT_EQ(b.thickness, c.expected) << c.thickness;
        EXPECT_EQ(b.dash, c.dash) << c.thickness;
    }
}

TEST_F(PanelEditsTest, CornerRadiusShown)
{
    Layer l = rectLayer(QStringLiteral("r"));
    l.cornerRadius = 4;
    struct Case {
        std::vector<double> radii;
        QSet<int> points;
        std::optional<double> shown;
    };
    // A radius of -1 means the corner uses the layer's own, here 4. An empty point set asks about
    // the whole layer, and no value is shown when the corners asked about differ, as 4 and 2 do.
    const Case cases[] = {
        {{}, {}, 4},                  // no own radii: the layer's
        {{-1, 2, -1, -1}, {}, std::nullopt}, // mixed corners
        {{-1, 2, -1, -1}, {0, 2}, 4}, // both fall back to the layer's
        {{-1, 2, -1, -1}, {1}, 2},
        {{-1, 2, -1, -1}, {0, 1}, std::nullopt},
        {{-1, 2, -1, -1}, {9}, 4}, // beyond the anchors: the layer's radius
    };
    for (const Case& c : cases) {
        l.pointRadii = c.radii;
        EXPECT_EQ(DocumentStore::cornerRadiusShown(l, c.points), c.shown);
    }
}

TEST_F(PanelEditsTest, RemoveCropRestoresTheWholePictureWhereItWas)
{
    ASSERT_TRUE(store.removeCrop(QStringLiteral("img")));
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Remove Crop"));
    const Layer& l = layer("img");
    EXPECT_FALSE(l.imageEdits->crop);
    // The hidden part left of the crop is 0.5 of 100 and above it 0.25 of 80, so the origin moves
    // from (100, 50) by 50 and 20 to (50, 30).
    EXPECT_EQ(l.frame, QRectF(50, 30, 100, 80));
    // The erasure stays on the same pixels: in the new frame's coordinates it moved by the
    // part that was cropped away.
    EXPECT_EQ(l.imageEdits->erasures[0].rect(), QRectF(55, 25, 10, 10));
    store.undo();
    EXPECT_EQ(layer("img").frame, QRectF(100, 50, 50, 40));
    EXPECT_TRUE(layer("img").imageEdits->crop);
}

TEST_F(PanelEditsTest, RemoveCropLeavesUncroppedAndEmptyCropsAlone)
{
    const int before = store.undoManager().undoCount();
    EXPECT_FALSE(store.removeCrop(QStringLiteral("a")));
    // A crop of zero width can't be scaled back to a whole picture, as that would divide by zero.
    // The one step counted below is this edit, not a removal.
    store.edit({QStringLiteral("img")}, QStringLiteral("Crop"), std::nullopt, [](Layer& l) { l.imageEdits.edit().crop = QRectF(0.2, 0.2, 0, 0.5); });
    EXPECT_FALSE(store.removeCrop(QStringLiteral("img")));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_TRUE(layer("img").imageEdits->crop);
}

TEST_F(PanelEditsTest, ClearErasingIsOnePageStepOrNone)
{
    store.setSelection({QStringLiteral("a")});
    const int before = store.undoManager().undoCount();
    EXPECT_FALSE(store.clearErasing(QStringLiteral("Restore Erased")));
    EXPECT_EQ(store.undoManager().undoCount(), before);
    store.setSelection({QStringLiteral("a"), QStringLiteral("img")});
    // The layer without erasures doesn't stop the command, and the step takes the name passed in.
    EXPECT_TRUE(store.clearErasing(QStringLiteral("Restore Erased")));
    EXPECT_TRUE(layer("img").imageEdits->erasures.empty());
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Restore Erased"));
    store.undo();
    EXPECT_EQ(layer("img").imageEdits->erasures.size(), 1u);
}

TEST_F(PanelEditsTest, WandToleranceIsClampedBeforeItBecomesWhole)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The range is 1 to 160 and fractions are cut off. Converting a double outside the range of
    // int is undefined, so 1e300 and the infinities must be clamped first. NaN compares false with
    // everything and needs a defined result, here 1.
    const std::pair<double, int> cases[] = {
        {32.9, 32}, {0, 1}, {-5, 1}, {500, 160}, {1e300, 160}, {inf, 160}, {-inf, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& [typed, stored] : cases) {
        store.setWandToleranceFrom(typed);
        EXPECT_EQ(store.wandTolerance(), stored) << typed;
    }
}

} // namespace
