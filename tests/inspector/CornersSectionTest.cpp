/*
 * Shows the corner and auto shape sections of the properties panel for layers in a small document,
 * types into their fields, and reads the result back from the store. Each test picks its layer by
 * id through show, then changes either the store or the widgets and checks that the other side
 * follows. The radius field acts on the selected points, or on the whole shape when none are
 * selected. Undo counts and step names check that typed values and style picks are recorded as
 * single steps.
 */
#include "SectionFixture.h"

#include "inspector/CornersSection.h"

#include <QComboBox>
#include <QLabel>

namespace ql::test::sections {
namespace {

using Slot = PropertiesPanel::Slot;

// isHidden asks about the label itself. isVisible would also be false whenever a parent is not on
// screen.
bool shows(QLabel* label)
{
    return label && !label->isHidden();
}

QLabel* scope(CornersSection* s)
{
    // Found by object name, so renaming the label in the section breaks this. A missing label
    // gives null, which shows() takes as not shown.
    return s->findChild<QLabel*>(QStringLiteral("corner-scope"));
}

// Collects every label with text in the section, not only captions, so the tests look for a
// sentence in the list instead of comparing the whole list.
QStringList captions(CornersSection* s)
{
    QStringList out;
    for (QLabel* l : s->findChildren<QLabel*>())
        if (!l->isHidden() && !l->text().isEmpty())
            out << l->text();
    return out;
}

class CornersTest : public PanelTest {
protected:
    // The layers differ in what can be rounded: "r" has a radius already, "sharp" has none, "open"
    // has one corner between its two ends, and "t" is no path at all.
    void SetUp() override
    {
        Layer r = shape(QStringLiteral("r"), QRectF(0, 0, 100, 60));
        r.cornerRadius = 8;
        Layer openPath = shape(QStringLiteral("open"), QRectF(0, 0, 10, 10));
        openPath.path = PathData();
        openPath.path.moveTo({0, 0});
        openPath.path.lineTo({10, 0});
        openPath.path.lineTo({10, 10});
        openPath.closed = false;
        // Of the four points two touch the curve, at (10, 0) and (10, 10). That leaves (0, 0) and
        // (0, 10) as corners to round.
        Layer curved = shape(QStringLiteral("curved"), QRectF(0, 0, 15, 10));
        curved.path = PathData();
        curved.path.moveTo({0, 0});
        curved.path.lineTo({10, 0});
        curved.path.cubicTo({15, 5}, {15, 10}, {10, 10});
        curved.path.lineTo({0, 10});
        curved.path.close();
        Layer sharp = shape(QStringLiteral("sharp"), QRectF(0, 0, 10, 10));
        open({r, openPath, curved, sharp, autoShape(QStringLiteral("star"), AutoShapeKind::star),
              autoShape(QStringLiteral("poly"), AutoShapeKind::polygon), text(QStringLiteral("t"), QRectF(0, 0, 50, 20))});
    }
};

TEST_F(CornersTest, RadiusFollowsTheSelectedPointsAndSaysWhatItSets)
{
    auto* s = show<CornersSection>(QStringLiteral("r"), Slot::corners);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->radiusField()->value(), 8);
    EXPECT_FALSE(shows(scope(s)));

    // Point 1 gets a radius of 0 while the others keep the shape's 8. Selecting points 0 and 1
    // therefore has no single value to show, and the field is empty with a placeholder.
    ASSERT_TRUE(store.setCornerRadius(0, QStringLiteral("r"), {1}));
    store.setSelectedPoints({0, 1});
    EXPECT_EQ(s->radiusField()->value(), std::nullopt);
    EXPECT_EQ(s->radiusField()->lineEdit()->placeholderText(), QStringLiteral("Mixed"));
    ASSERT_TRUE(shows(scope(s)));
    EXPECT_EQ(scope(s)->text(), QStringLiteral("Setting 2 selected corners. Click off the points to set the whole shape."));
    // The section is not shown anew: the same widget has to follow the selection, from two corners
    // to one.
    store.setSelectedPoints({1});
    EXPECT_EQ(s->radiusField()->value(), 0);
    EXPECT_EQ(scope(s)->text(), QStringLiteral("Setting 1 selected corner. Click off the points to set the whole shape."));
}

TEST_F(CornersTest, TypedRadiusSetsTheSelectedPointsOrTheWholeShapeInOneStep)
{
    auto* s = show<CornersSection>(QStringLiteral("r"), Slot::corners);
    store.setSelectedPoints({1});
    type(s->radiusField(), QStringLiteral("12"));
    EXPECT_EQ(lastStep(), QStringLiteral("Corner Radius"));
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    // -1 marks a point that follows the shape's own radius, still 8 here. Only point 1, the
    // selected one, has a value of its own.
    EXPECT_EQ(layer("r").pointRadii, (std::vector<double>{-1, 12, -1, -1}));
    EXPECT_EQ(layer("r").cornerRadius, 8);

    store.setSelectedPoints({});
    EXPECT_TRUE(captions(s).contains(QStringLiteral("Corners differ. Typing here sets them all to one value.")));
    // With no points selected the value goes to the whole shape. -4 is clamped to 0, and the radii
    // of single points are dropped, so the hint about differing corners goes too.
    type(s->radiusField(), QStringLiteral("-4"));
    EXPECT_EQ(layer("r").cornerRadius, 0);
    EXPECT_TRUE(layer("r").pointRadii.empty());
    EXPECT_FALSE(captions(s).contains(QStringLiteral("Corners differ. Typing here sets them all to one value.")));
    // One undo must bring back the point radii together with the old shape radius, as both were
    // changed in one step.
    store.undo();
    EXPECT_EQ(layer("r").pointRadii[1], 12);
}

TEST_F(CornersTest, CaptionsNameTheStyleAndTheCornersLeftToRound)
{
    struct Case {
        const char* id;
        const char* roundable; // empty: no such caption
    } cases[] = {
        {"r", ""},
        {"open", "1 corner to round — the rest are already curved."},
        {"curved", "2 corners to round — the rest are already curved."},
    };
    for (const Case& c : cases) {
        auto* s = show<CornersSection>(QString::fromLatin1(c.id), Slot::corners);
        ASSERT_NE(s, nullptr) << c.id;
        const QStringList shown = captions(s);
        EXPECT_TRUE(shown.contains(QStringLiteral("A circular arc."))) << c.id;
        const QString roundable = QString::fromUtf8(c.roundable);
        // With no matching caption value(0) gives an empty string, which equals the empty text
        // expected for "r", whose corners can all be rounded.
        EXPECT_EQ(shown.filter(QStringLiteral("to round")).value(0), roundable) << c.id;
    }
}

TEST_F(CornersTest, StyleMenuWaitsForSomethingRoundedAndChangesInOneStep)
{
    auto* s = show<CornersSection>(QStringLiteral("sharp"), Slot::corners);
    QComboBox* style = s->stylePicker();
    EXPECT_FALSE(style->isEnabled());
    EXPECT_EQ(style->itemText(0), QStringLiteral("Rounded"));
    EXPECT_EQ(style->itemText(1), QStringLiteral("Smooth"));
    // One rounded point is enough to enable the menu, although the shape's own radius is still 0.
    ASSERT_TRUE(store.setCornerRadius(3, QStringLiteral("sharp"), {2}));
    EXPECT_TRUE(style->isEnabled());

    const int before = store.undoManager().undoCount();
    // Emitted by hand because setCurrentIndex does not send activated, which Qt keeps for a choice
    // made by the user.
    emit style->activated(0); // the style it has: nothing
    EXPECT_EQ(store.undoManager().undoCount(), before);
    emit style->activated(1);
    EXPECT_EQ(layer("sharp").cornerStyle, CornerStyle::smooth);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Corner Style"));
    EXPECT_TRUE(captions(s).contains(QStringLiteral("Eases into the corner, like an app icon.")));
}

TEST_F(CornersTest, OnlyPathsWithARoundableCornerShowTheSection)
{
    EXPECT_EQ(show<CornersSection>(QStringLiteral("t"), Slot::corners), nullptr);
    // Two curves make up the whole outline, so no two straight segments meet. This layer is never
    // put in the document: applies needs only the layer itself.
    Layer allCurved = shape(QStringLiteral("c"), QRectF(0, 0, 10, 10));
    allCurved.path = PathData();
    allCurved.path.moveTo({0, 5});
    allCurved.path.cubicTo({0, 0}, {10, 0}, {10, 5});
    allCurved.path.cubicTo({10, 10}, {0, 10}, {0, 5});
    allCurved.path.close();
    EXPECT_FALSE(CornersSection::applies(allCurved));
    EXPECT_TRUE(CornersSection::applies(layer("r")));
}

TEST_F(CornersTest, StarAndPolygonFieldsAreClampedAndEachCommitIsOneStep)
{
    auto* star = show<AutoShapeSection>(QStringLiteral("star"), Slot::autoShape);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->sidesField()->label(), QStringLiteral("Points"));
    ASSERT_NE(star->innerField(), nullptr);
    // The field works in percent while the layer stores a ratio. The limits are 0.05 and 0.95, so
    // "250%" ends at 0.95 and "0" at 0.05; the percent sign may be typed.
    EXPECT_EQ(star->innerField()->value(), 50);
    type(star->innerField(), QStringLiteral("250%"));
    EXPECT_EQ(layer("star").innerRatio, 0.95);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Shape"));
    type(star->innerField(), QStringLiteral("0"));
    EXPECT_EQ(layer("star").innerRatio, 0.05);
    EXPECT_EQ(layer("star").sides, 5);

    auto* poly = show<AutoShapeSection>(QStringLiteral("poly"), Slot::autoShape);
    EXPECT_EQ(poly->sidesField()->label(), QStringLiteral("Sides"));
    // Only the star has an inner ratio. For a polygon the field is null, not just hidden.
    EXPECT_EQ(poly->innerField(), nullptr);
    bool said = false;
    for (QLabel* l : poly->findChildren<QLabel*>())
        said = said || l->text() == QLatin1String("How many sides.");
    EXPECT_TRUE(said);
    struct Case {
        // Sides are cut to a whole number, 7.9 to 7, and kept within 3 to 60. The huge values have
        // to be clamped before they become an integer, since that conversion would be undefined.
        const char* typed;
        int sides;
    } cases[] = {{"1", 3}, {"7.9", 7}, {"100", 60}, {"1e300", 60}, {"-1e300", 3}};
    for (const Case& c : cases) {
        type(poly->sidesField(), QString::fromLatin1(c.typed));
        EXPECT_EQ(layer("poly").sides, c.sides) << c.typed;
        EXPECT_EQ(layer("poly").kind, LayerKind::path);
    }
    EXPECT_EQ(lastStep(), QStringLiteral("Change Shape"));
}

} // namespace
} // namespace ql::test::sections
