/*
 * Drives the shadow, fill and border sections through their buttons, fields, pickers and colour
 * panes, and checks the stored layer, the widgets and the undo history after each action. The
 * fixture opens one page of sample layers, and a test gets its section from show() and keeps that
 * pointer across edits, so the section has to follow the store by itself. Later steps build on the
 * values left by earlier ones, so their order matters. A few tests call the static conversion
 * functions directly and need no panel.
 */
#include "SectionFixture.h"

#include "inspector/BorderSection.h"
#include "inspector/ColorField.h"
#include "inspector/ColorPopover.h"
#include "inspector/FillSection.h"
#include "inspector/ShadowSection.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

namespace ql::test::sections {
namespace {

using Slot = PropertiesPanel::Slot;

// Looks children up by object name, so the index counts equally named buttons within the section,
// such as the minus of each row. Gives null when the index is past the last match.
QToolButton* button(QWidget* section, const QString& name, int index = 0)
{
    const auto buttons = section->findChildren<QToolButton*>(name);
    return index < buttons.size() ? buttons[index] : nullptr;
}

// Drags the hue of the field's picker through several values.
void dragColor(ColorField* field)
{
    field->swatch()->setOpen(true);
    ColorPickerPane* pane = field->swatch()->pane();
    ASSERT_NE(pane, nullptr);
    // Five changes arrive while the popover stays open. Callers compare the undo count before and
    // after, and expect the whole drag to add one step.
    for (double hue : {0.1, 0.2, 0.3, 0.4, 0.5})
        pane->dragHue(hue);
    field->swatch()->setOpen(false);
}

// Opens a page with a plain shape, a shape with a solid and a gradient fill, a group, an artboard
// and a text layer. The tests pick them by id: A, G, grp, board and t.
class StyleSectionsTest : public PanelTest {
protected:
    void SetUp() override
    {
        Layer plain = shape(QStringLiteral("A"), QRectF(0, 0, 100, 60));
        Layer graded = shape(QStringLiteral("G"), QRectF(0, 100, 100, 60));
        Gradient g;
        g.kind = GradientKind::radial;
        // The positions 0.29 and 0.999 are awkward on purpose for the percent labels: in binary
        // floating point 0.29 * 100 comes out just below 29, and 0.999 must not be rounded up to
        // 100%.
        g.stops = {{Color{1, 0, 0, 1}, 0}, {Color{0, 0, 1, 1}, 0.29}, {Color{0, 1, 0, 1}, 0.999}};
        graded.fills = {Fill{Paint(Color{0, 0, 0, 1}), 1}, Fill{Paint(g), 1}};
        Layer group;
        group.id = group.name = QStringLiteral("grp");
        group.kind = LayerKind::group;
        group.frame = QRectF(0, 200, 10, 10);
        // Copied from the group, so it stays of kind group and keeps the name; the id and the
        // artboard flag set it apart.
        Layer board = group;
        board.id = QStringLiteral("board");
        board.isArtboard = true;
        // With a fill present, a missing fill section cannot be put down to an empty fill list.
        board.fills.push_back(Fill{});
        open({plain, graded, group, board, text(QStringLiteral("t"), QRectF(0, 300, 80, 20))});
    }
};

// ---- Shadow ----------------------------------------------------------------------------------

TEST_F(StyleSectionsTest, ShadowAddedShowsItsValuesAndEachFieldIsOneNamedStep)
{
    // The same section pointer serves the whole test, so the added row and each later value must
    // show up without another call to show().
    auto* s = show<ShadowSection>(QStringLiteral("A"), Slot::shadows);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->emptyLabel()->isHidden());
    EXPECT_EQ(s->emptyLabel()->text(), QStringLiteral("No shadow"));
    button(s, QStringLiteral("plus"))->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Add Shadow"));
    ASSERT_EQ(s->rowCount(), 1);
    EXPECT_TRUE(s->emptyLabel()->isHidden());
    const char* labels[] = {"X", "Y", "Blur", "Spread", "Angle", "Distance"};
    // The last two are derived from the offset: (0, 4) points straight down, which is 180 degrees,
    // at a distance of 4.
    const double shown[] = {0, 4, 8, 0, 180, 4};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(s->field(0, f)->label(), QString::fromLatin1(labels[f]));
        EXPECT_EQ(s->field(0, f)->value(), shown[f]) << labels[f];
    }
    EXPECT_EQ(s->colorField(0)->color(), (Color{0, 0, 0, 0.25}));

    // Each case starts from the result of the one before. Blur stops at 0 when -3 is typed, while
    // spread keeps its -3. The last case lengthens the offset (3, -4) from 5 to 10 along its
    // direction, which gives (6, -8). Field 4, the angle, is tested after the loop.
    const struct {
        int field;
        const char* typed;
        double x, y, blur, spread;
    } cases[] = {
        {0, "3", 3, 4, 8, 0},
        {1, "-4", 3, -4, 8, 0},
        {2, "-3", 3, -4, 0, 0},
        {3, "-3", 3, -4, 0, -3},
        {5, "10", 6, -8, 0, -3},
    };
    for (const auto& c : cases) {
        const int before = store.undoManager().undoCount();
        type(s->field(0, c.field), QString::fromLatin1(c.typed));
        const Shadow& sh = layer("A").shadows[0];
        EXPECT_NEAR(sh.x, c.x, 1e-9) << labels[c.field];
        EXPECT_NEAR(sh.y, c.y, 1e-9) << labels[c.field];
        EXPECT_EQ(sh.blur, c.blur);
        EXPECT_EQ(sh.spread, c.spread);
        // The step takes its name from the field's label, for example "Change Blur".
        EXPECT_EQ(lastStep(), QStringLiteral("Change ") + QString::fromLatin1(labels[c.field]));
        EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    }
    // Angles run clockwise from straight up, so (6, -8) gives atan2(6, 8), about 36.87 degrees,
    // and the field shows one decimal.
    EXPECT_EQ(s->field(0, 4)->lineEdit()->text(), QStringLiteral("36.9"));
    // The degree sign is accepted as part of the input. Turning keeps the distance of 10, so the
    // offset becomes (10, 0).
    type(s->field(0, 4), QStringLiteral("90°"));
    EXPECT_NEAR(layer("A").shadows[0].x, 10, 1e-9);
    EXPECT_NEAR(layer("A").shadows[0].y, 0, 1e-9);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Angle"));
}

TEST_F(StyleSectionsTest, ShadowAngleAndDistanceOfAZeroOffset)
{
    // With no offset there is no direction to measure, and the angle reads as 180.
    Shadow none{Color{}, 0, 0, 8, 0};
    EXPECT_EQ(ShadowSection::angle(none), 180);
    // Turning a zero offset leaves it at zero, and the 45 is not remembered: the distance set next
    // goes along the default of 180 degrees, not along 45.
    ShadowSection::setAngle(none, 45);
    EXPECT_EQ(ShadowSection::distance(none), 0);
    ShadowSection::setDistance(none, 5);
    EXPECT_NEAR(none.x, 0, 1e-9);
    EXPECT_NEAR(none.y, 5, 1e-9); // straight down
    // The y axis points down, so (0, -1) is up and counts as 0 degrees. The values then grow
    // clockwise: right 90, down 180, left 270.
    const struct {
        double x, y, angle;
    } directions[] = {{0, -1, 0}, {1, 0, 90}, {0, 1, 180}, {-1, 0, 270}};
    for (const auto& d : directions)
        EXPECT_NEAR(ShadowSection::angle(Shadow{Color{}, d.x, d.y, 0, 0}), d.angle, 1e-9);
}

TEST_F(StyleSectionsTest, ShadowColourDragIsOneStepAndRowsFollowRemoval)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(store.addShadow(QStringLiteral("A")));
    // Marks the middle shadow with its own x, so that it differs from its neighbours.
    ASSERT_TRUE(store.editShadow(QStringLiteral("A"), 1, QStringLiteral("x"), std::nullopt, [](Shadow& s) { s.x = 11; }));
    auto* s = show<ShadowSection>(QStringLiteral("A"), Slot::shadows);
    ASSERT_EQ(s->rowCount(), 3);
    // Dividers stand between rows, so three rows have two.
    EXPECT_EQ(s->findChildren<QFrame*>(QStringLiteral("divider")).size(), 2);

    const int before = store.undoManager().undoCount();
    dragColor(s->colorField(1));
    // The popover was opened and closed around five hue changes, and they count as a single step.
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Shadow Color"));
    EXPECT_NE(layer("A").shadows[1].color, (Color{0, 0, 0, 0.25}));
    type(s->field(1, 0), QStringLiteral("12"));
    EXPECT_EQ(store.undoManager().undoCount(), before + 2); // a field never merges with the drag

    button(s, QStringLiteral("minus"), 0)->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Remove Shadow"));
    ASSERT_EQ(s->rowCount(), 2);
    // The former second row has moved up to index 0 and brings its x of 12 along, so the rows are
    // matched to the shadows again after a removal.
    EXPECT_EQ(s->field(0, 0)->value(), 12);
}

TEST_F(StyleSectionsTest, ArtboardsShowNoShadowFillOrBorder)
{
    EXPECT_EQ(show<ShadowSection>(QStringLiteral("board"), Slot::shadows), nullptr);
    // The artboard is still selected from the line before, so the other slots can be read without
    // another show().
    EXPECT_EQ(panel->section(Slot::fills), nullptr);
    EXPECT_EQ(panel->section(Slot::borders), nullptr);
    // A group that is not an artboard has no fill section either, whereas the text layer gets one
    // although its fill list is empty.
    EXPECT_EQ(show<FillSection>(QStringLiteral("grp"), Slot::fills), nullptr);
    EXPECT_NE(show<FillSection>(QStringLiteral("t"), Slot::fills), nullptr);
    EXPECT_NE(panel->section(Slot::borders), nullptr);
}

// ---- Fill ------------------------------------------------------------------------------------

TEST_F(StyleSectionsTest, FillAddRemoveAndRecolourAreNamedSteps)
{
    auto* s = show<FillSection>(QStringLiteral("t"), Slot::fills);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->emptyLabel()->text(), QStringLiteral("No fill"));
    EXPECT_FALSE(s->emptyLabel()->isHidden());
    button(s, QStringLiteral("plus"))->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Add Fill"));
    ASSERT_EQ(s->rowCount(), 1);
    // A new fill starts as an opaque mid grey.
    EXPECT_EQ(s->colorField(0)->color(), (Color{0.5, 0.5, 0.5, 1}));

    const int before = store.undoManager().undoCount();
    dragColor(s->colorField(0));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Fill"));
    // One undo takes back all five hues and returns to the grey from before the drag, not to the
    // hue before the last.
    store.undo();
    EXPECT_EQ(*layer("t").fills[0].paint.color(), (Color{0.5, 0.5, 0.5, 1}));

    button(s, QStringLiteral("minus"))->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Remove Fill"));
    EXPECT_EQ(s->rowCount(), 0);
    EXPECT_FALSE(s->emptyLabel()->isHidden());
}

TEST_F(StyleSectionsTest, GradientRowsShowKindStopsAndRecolourOneStop)
{
    auto* s = show<FillSection>(QStringLiteral("G"), Slot::fills);
    ASSERT_EQ(s->rowCount(), 2);
    ASSERT_NE(s->preview(1), nullptr);
    // The preview holds the stop colours in stop order; the positions are checked through the
    // percent labels.
    EXPECT_EQ(s->preview(1)->colors(), (std::vector<Color>{{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}}));
    QStringList percents;
    for (int i = 0; i < 3; ++i)
        percents << s->percentLabel(1, i)->text();
    EXPECT_EQ(percents, (QStringList{"0%", "29%", "99%"}));

    const int before = store.undoManager().undoCount();
    // The first index is the fill and the second the stop, so this recolours the middle stop of
    // the gradient.
    dragColor(s->colorField(1, 1));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Gradient"));
    const Gradient& g = *layer("G").fills[1].paint.gradient();
    // Recolouring one stop must leave the gradient's kind, the first stop's colour and the changed
    // stop's position as they were. The position is compared exactly, so it must not pass through
    // the truncated percentage.
    EXPECT_EQ(g.kind, GradientKind::radial);
    EXPECT_EQ(g.stops[0].color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(g.stops[1].position, 0.29);
    EXPECT_NE(g.stops[1].color, (Color{0, 0, 1, 1}));
    EXPECT_EQ(s->preview(1)->colors()[1], g.stops[1].color);
}

TEST_F(StyleSectionsTest, StopPercentagesAreTruncatedWithoutLosingWholeNumbers)
{
    // Plain truncation would fail for 0.29, 0.57 and 0.58, since their products with 100 land just
    // below 29, 57 and 58. Rounding would fail for 0.555 and 0.999, which have to show 55% and
    // 99%.
    const struct {
        double position;
        const char* shown;
    } cases[] = {{0, "0%"}, {0.29, "29%"}, {0.57, "57%"}, {0.555, "55%"}, {0.999, "99%"}, {1, "100%"}, {0.58, "58%"}};
    for (const auto& c : cases)
        EXPECT_EQ(FillSection::stopPercent(c.position), QString::fromLatin1(c.shown)) << c.position;
}

// ---- Border ----------------------------------------------------------------------------------

TEST_F(StyleSectionsTest, BorderDashShownFromPatternAndWidth)
{
    using Dash = DocumentStore::BorderDash;
    // The patterns scale with the width: dashes are 3 and gaps 2 times as long, dots 1 and 1.75
    // times. At width 2 that gives {6, 4} and {2, 3.5}. The rows for width 0.2 use patterns scaled
    // from 0.5 instead, {1.5, 1} and {0.5, 0.875}, and must still be recognised.
    const struct {
        double width;
        std::vector<double> pattern;
        Dash shown;
    } cases[] = {
        {2, {}, Dash::solid},   {2, {6, 4}, Dash::dashed},       {2, {2, 3.5}, Dash::dotted},
        {0.2, {0.5, 0.875}, Dash::dotted}, {0.2, {1.5, 1}, Dash::dashed},
    };
    for (const auto& c : cases) {
        Border b;
        b.thickness = c.width;
        b.dash = c.pattern;
        EXPECT_EQ(BorderSection::dashShown(b), c.shown) << c.width;
    }
}

TEST_F(StyleSectionsTest, BorderControlsAreNamedStepsOnTheirBorder)
{
    auto* s = show<BorderSection>(QStringLiteral("A"), Slot::borders);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->emptyLabel()->text(), QStringLiteral("No border"));
    button(s, QStringLiteral("plus"))->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Add Border"));
    ASSERT_EQ(s->rowCount(), 1);
    EXPECT_EQ(s->widthField(0)->value(), 1);
    EXPECT_EQ(s->colorField(0)->color(), Color::black());
    EXPECT_EQ(s->dashPicker(0)->currentText(), QStringLiteral("Solid"));
    EXPECT_EQ(s->positionPicker(0)->currentText(), QStringLiteral("Center"));

    type(s->widthField(0), QStringLiteral("4"));
    EXPECT_EQ(lastStep(), QStringLiteral("Change Border Width"));
    // The signal is emitted by hand and does not move the picker's own index. The text "Dotted"
    // checked below therefore has to come from the section refreshing itself from the stored
    // border.
    emit s->dashPicker(0)->activated(2);
    EXPECT_EQ(layer("A").borders[0].dash, (std::vector<double>{4, 7}));
    EXPECT_EQ(lastStep(), QStringLiteral("Change Border Style"));
    EXPECT_EQ(s->dashPicker(0)->currentText(), QStringLiteral("Dotted"));
    // A new width rescales the stored pattern, so the border stays dotted: {4, 7} at width 4
    // becomes {2, 3.5} at width 2.
    type(s->widthField(0), QStringLiteral("2"));
    EXPECT_EQ(layer("A").borders[0].dash, (std::vector<double>{2, 3.5}));
    emit s->dashPicker(0)->activated(1);
    EXPECT_EQ(layer("A").borders[0].dash, (std::vector<double>{6, 4}));
    emit s->positionPicker(0)->activated(2);
    EXPECT_EQ(layer("A").borders[0].position, BorderPosition::outside);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Border Position"));
    // Negative widths stop at 0.
    type(s->widthField(0), QStringLiteral("-3"));
    EXPECT_EQ(layer("A").borders[0].thickness, 0);

    const int before = store.undoManager().undoCount();
    dragColor(s->colorField(0));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Border"));

    // These two borders are added through the store and not with the button, and the section still
    // has to grow to three rows.
    ASSERT_TRUE(store.addBorder(QStringLiteral("A")));
    ASSERT_TRUE(store.addBorder(QStringLiteral("A")));
    EXPECT_EQ(s->rowCount(), 3);
    EXPECT_EQ(s->findChildren<QFrame*>(QStringLiteral("divider")).size(), 2);
    button(s, QStringLiteral("minus"), 0)->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Remove Border"));
    EXPECT_EQ(s->rowCount(), 2);
    // The first row now shows the width of 1 of a newly added border, not the 0 typed earlier.
    EXPECT_EQ(s->widthField(0)->value(), 1);
}

} // namespace
} // namespace ql::test::sections
