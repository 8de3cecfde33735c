/*
 * Checks two sections through the panel: the one for the curve mode of an edited point and the one
 * for combined shapes. Setting an editing point in the store brings up the first section; its
 * buttons only send a request, and the section changes once the store is given a new editing
 * point. Flattening, by contrast, changes the document at once and can be undone.
 */
#include "SectionFixture.h"

#include "inspector/PointTypeSection.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace ql::test::sections {
namespace {

using Slot = PropertiesPanel::Slot;

// Replaces the base fixture's document with its own by overriding SetUp without calling the base
// version.
class PointTypeTest : public PanelTest {
protected:
    void SetUp() override
    {
        Layer combo;
        combo.id = combo.name = QStringLiteral("combo");
        combo.kind = LayerKind::shapeGroup;
        // Set explicitly because the section spells the rule out in one of its rows.
        combo.windingRule = WindingRule::evenOdd;
        combo.frame = QRectF(0, 0, 40, 40);
        combo.children = LayerList{shape(QStringLiteral("c1"), QRectF(0, 0, 20, 20)),
                                   shape(QStringLiteral("c2"), QRectF(10, 10, 20, 20)),
                                   shape(QStringLiteral("c3"), QRectF(20, 20, 20, 20))};
        open({combo, shape(QStringLiteral("r"), QRectF(100, 0, 10, 10)), text(QStringLiteral("t"), QRectF(0, 100, 60, 20))});
    }
};

TEST_F(PointTypeTest, ShownWhileAPointIsEditedWhateverTheKind)
{
    EXPECT_EQ(show<PointTypeSection>(QStringLiteral("t"), Slot::pointType), nullptr);
    store.setEditingPoint(DocumentStore::EditingPoint{2, CurveMode::mirrored});
    // The dynamic cast gives null both for an empty slot and for a section of another type, so the
    // ASSERT covers both.
    auto* s = dynamic_cast<PointTypeSection*>(panel->section(Slot::pointType));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->modeButton(CurveMode::mirrored)->isChecked());
    EXPECT_EQ(s->description()->text(), QStringLiteral("Mirror angle and length."));
    QStringList names;
    for (CurveMode m : kAllCurveModes)
        names << s->modeButton(m)->text();
    EXPECT_EQ(names, (QStringList{"Straight", "Mirrored", "Aligned", "Free"}));
    store.setEditingPoint(std::nullopt);
    EXPECT_EQ(panel->section(Slot::pointType), nullptr);
}

TEST_F(PointTypeTest, OnlyAnotherModeIsRequestedAndTheCanvasDecides)
{
    // The result is not kept, as the section exists only once a point is being edited.
    show<PointTypeSection>(QStringLiteral("r"), Slot::pointType);
    store.setEditingPoint(DocumentStore::EditingPoint{0, CurveMode::mirrored});
    auto* s = dynamic_cast<PointTypeSection*>(panel->section(Slot::pointType));
    ASSERT_NE(s, nullptr);
    QSignalSpy requests(&store, &DocumentStore::pointModeRequested);
    s->modeButton(CurveMode::mirrored)->click();
    EXPECT_EQ(requests.count(), 0);
    s->modeButton(CurveMode::free)->click();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].value<CurveMode>(), CurveMode::free);
    // Until the canvas converts the point, the section shows its mode.
    EXPECT_TRUE(s->modeButton(CurveMode::mirrored)->isChecked());
    // A request alone leaves the document as it was, so there is nothing to undo.
    EXPECT_FALSE(store.undoManager().canUndo());
    // Stands in for the canvas's answer; the same section object must pick it up.
    store.setEditingPoint(DocumentStore::EditingPoint{0, CurveMode::free});
    EXPECT_EQ(s->description()->text(), QStringLiteral("Handles fully independent."));
}

TEST_F(PointTypeTest, CombinedShapeCountsItsShapesAndFlattensAloneInOneStep)
{
    auto* s = show<CombinedSection>(QStringLiteral("combo"), Slot::combined);
    ASSERT_NE(s, nullptr);
    QStringList rows;
    for (QLabel* l : s->findChildren<QLabel*>(QStringLiteral("row-value")))
        rows << l->text();
    EXPECT_EQ(rows, (QStringList{"3", "Even-odd"}));
    EXPECT_EQ(s->flattenButton()->text(), QStringLiteral("Flatten to One Path"));

    // "r" is selected too, but the button acts on the shape its section was made for, and that
    // shape alone stays selected.
    store.setSelection({QStringLiteral("combo"), QStringLiteral("r")});
    s->flattenButton()->click();
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("combo")});
    EXPECT_EQ(layer("combo").kind, LayerKind::path);
    EXPECT_EQ(lastStep(), QStringLiteral("Flatten"));
    // The change of selection adds no step of its own.
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    store.undo();
    EXPECT_EQ(layer("combo").kind, LayerKind::shapeGroup);
    EXPECT_EQ(layer("combo").children.size(), 3);
}

} // namespace
} // namespace ql::test::sections
