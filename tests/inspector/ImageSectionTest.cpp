/*
 * Drives the inspector's image section through its buttons and fields and checks the outcome in
 * the store. Each test opens a document with two images and a plain shape, shows the section for
 * one layer, then clicks, types or edits the store directly. What changes a layer must add exactly
 * one undo step, while crop mode and the eraser's numbers must add none. Widgets are also checked
 * after edits made behind the section's back, since it has to follow the store.
 */
#include "SectionFixture.h"

#include "inspector/ImageSection.h"
#include "store/window/EraserSettings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

namespace ql::test::sections {
namespace {

using Slot = PropertiesPanel::Slot;

// Searches all descendants by label. It gives null if there is none, and the tests use the result
// unchecked, so a missing field stops the run instead of failing one expectation.
NumberField* fieldOf(QWidget* section, const QString& label)
{
    for (NumberField* f : section->findChildren<NumberField*>())
        if (f->label() == label)
            return f;
    return nullptr;
}

class ImageSectionTest : public PanelTest {
protected:
    void SetUp() override
    {
        // QSettings outlives the test and the process. The keys are removed beforehand so that the
        // defaults apply, and again afterwards so that the numbers typed here do not reach other
        // tests.
        QSettings().remove(QStringLiteral("eraseRadius"));
        QSettings().remove(QStringLiteral("eraseSoftness"));
        Layer b = image(QStringLiteral("B"));
        // B is moved aside so that the two images have different frames.
        b.frame.moveTo(200, 0);
        open({image(QStringLiteral("A")), b, shape(QStringLiteral("r"), QRectF(0, 200, 10, 10))});
    }
    void TearDown() override
    {
        QSettings().remove(QStringLiteral("eraseRadius"));
        QSettings().remove(QStringLiteral("eraseSoftness"));
    }
    // Gives null when the layer has no image section, as for the shape "r".
    ImageSection* section(const QString& id = QStringLiteral("A")) { return show<ImageSection>(id, Slot::image); }
};

// Fields show percentages while the layer stores fractions: "250" is 2.5, which is cut to 1 and
// shown as "100". Contrast has a lower limit of 0.25, so "10" comes back as "25"; saturation runs
// from 0 to 2. The percent sign may be typed, with or without a blank.
TEST_F(ImageSectionTest, AdjustmentsAreClampedShownAsPercentagesAndResetInOneStep)
{
    ImageSection* s = section();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->resetButton()->isHidden());
    const struct {
        const char* label;
        const char* typed;
        double stored;
        const char* shown;
    } cases[] = {
        {"Bright", "250", 1, "100"},   {"Bright", "-30", -0.3, "-30"}, {"Contrast", "10", 0.25, "25"},
        {"Contrast", "150%", 1.5, "150"}, {"Sat", "-5", 0, "0"},       {"Sat", "500 %", 2, "200"},
    };
    for (const auto& c : cases) {
        NumberField* f = fieldOf(s, QString::fromLatin1(c.label));
        type(f, QString::fromLatin1(c.typed));
        // Read again in each round, so that it shows the layer as it is after this edit.
        const ImageAdjustments& a = layer("A").imageEdits->adjustments;
        // The first letter of the label is enough to tell the three adjustments apart.
        const double stored = c.label[0] == 'B' ? a.brightness : c.label[0] == 'C' ? a.contrast : a.saturation;
        EXPECT_DOUBLE_EQ(stored, c.stored) << c.label << " " << c.typed;
        EXPECT_EQ(f->lineEdit()->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(lastStep(), QStringLiteral("Change ") + QString::fromLatin1(c.label));
    }
    EXPECT_FALSE(s->resetButton()->isHidden());
    // All three adjustments are off neutral by now (-0.3, 1.5 and 2), so one added step proves
    // that the reset is not done one by one.
    const int before = store.undoManager().undoCount();
    s->resetButton()->click();
    EXPECT_TRUE(layer("A").imageEdits->adjustments.isNeutral());
    EXPECT_EQ(lastStep(), QStringLiteral("Reset Adjustments"));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_TRUE(s->resetButton()->isHidden());
}

TEST_F(ImageSectionTest, CropModeMovesBetweenImagesAndTheCropComesOffInOneStep)
{
    ImageSection* s = section(QStringLiteral("B"));
    s->cropButton()->click();
    EXPECT_EQ(store.croppingID(), QStringLiteral("B"));
    EXPECT_EQ(s->cropButton()->text(), QStringLiteral("Cropping… (⏎ / esc)"));
    // Showing A while B is being cropped has to give a button in its resting state; clicking it
    // then moves the crop from B to A, and a second click ends it.
    s = section(QStringLiteral("A"));
    EXPECT_EQ(s->cropButton()->text(), QStringLiteral("Crop"));
    s->cropButton()->click();
    EXPECT_EQ(store.croppingID(), QStringLiteral("A"));
    s->cropButton()->click();
    EXPECT_EQ(store.croppingID(), std::nullopt);
    // Entering, moving and leaving crop mode change no layer, so there is nothing to undo.
    EXPECT_FALSE(store.undoManager().canUndo());

    EXPECT_TRUE(s->removeCropButton()->isHidden());
    // Crops A to its right half by hand: the crop is in fractions of the whole image, and the
    // frame shrinks with it. Removing the crop has to work backwards: width 50 / 0.5 = 100 and
    // left edge 50 - 0.5 * 100 = 0, which gives the full frame expected below.
    ASSERT_TRUE(store.edit({QStringLiteral("A")}, QStringLiteral("Crop"), std::nullopt, [](Layer& l) {
        l.imageEdits.edit().crop = QRectF(0.5, 0, 0.5, 1);
        l.frame = QRectF(50, 0, 50, 80);
    }));
    EXPECT_FALSE(s->removeCropButton()->isHidden());
    const int before = store.undoManager().undoCount();
    s->removeCropButton()->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Remove Crop"));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    EXPECT_EQ(layer("A").frame, QRectF(0, 0, 100, 80));
    EXPECT_FALSE(layer("A").imageEdits->crop);
    EXPECT_TRUE(s->removeCropButton()->isHidden());
}

// Every pick is clicked in turn on the same section, so fields left over from the pick before
// would show up in the comparison.
TEST_F(ImageSectionTest, EachPickShowsItsFieldsAndHint)
{
    ImageSection* s = section();
    const struct {
        PixelPick pick;
        QStringList fields;
        const char* hint;
    } cases[] = {
        {PixelPick::box, {}, "Drag a box, then Delete."},
        {PixelPick::oval, {}, "Drag an oval, then Delete. Shift keeps it round."},
        {PixelPick::wand, {"Range"}, "Click a color to select it, then Delete."},
        {PixelPick::brush, {"Size", "Soft"}, "Press E, then paint over the picture."},
    };
    for (const auto& c : cases) {
        s->pickButton(c.pick)->click();
        EXPECT_EQ(store.pixelPick(), c.pick);
        EXPECT_TRUE(s->pickButton(c.pick)->isChecked());
        QStringList shown;
        for (NumberField* f : s->eraserFields())
            shown << f->label();
        EXPECT_EQ(shown, c.fields);
        EXPECT_EQ(s->hintLabel()->text(), QString::fromUtf8(c.hint));
        // The store takes it from there: the brush arms the eraser, the others select pixels
        // of this picture.
        const bool brush = c.pick == PixelPick::brush;
        EXPECT_EQ(store.tool(), brush ? Tool::erase : Tool::select);
        // The optional is spelled out because both branches of the conditional need a common type,
        // to which nullopt can convert.
        EXPECT_EQ(store.pixelSelectID(), brush ? std::nullopt : std::optional<QString>(QStringLiteral("A")));
        // The hint also goes to the status line for the pixel selections, but the brush leaves
        // that line empty.
        EXPECT_EQ(store.status(), brush ? QString() : QString::fromUtf8(c.hint));
    }
    EXPECT_EQ(s->pickButton(PixelPick::wand)->toolTip(), QStringLiteral("Same color"));
}

// These numbers belong to the tool and not to a layer: they are kept as settings or in the store,
// and changing them must not fill the undo history. Size goes no lower than 1, and softness stays
// within 0 and 100.
TEST_F(ImageSectionTest, BrushAndWandNumbersAreSettingsClampedAndNeverSteps)
{
    ImageSection* s = section();
    EXPECT_EQ(fieldOf(s, QStringLiteral("Size"))->value(), 24);
    EXPECT_EQ(fieldOf(s, QStringLiteral("Soft"))->value(), 50);
    const struct {
        const char* label;
        const char* typed;
        double shown;
    } cases[] = {
        {"Size", "0", 1}, {"Size", "30", 30}, {"Soft", "150", 100}, {"Soft", "-10", 0}, {"Soft", "25%", 25},
    };
    for (const auto& c : cases) {
        type(fieldOf(s, QString::fromLatin1(c.label)), QString::fromLatin1(c.typed));
        EXPECT_EQ(fieldOf(s, QString::fromLatin1(c.label))->value(), c.shown) << c.label << " " << c.typed;
    }
    // What the last valid entries left behind: 30 is kept as it is, 25% as the fraction 0.25.
    EXPECT_EQ(EraserSettings::radius(), 30);
    EXPECT_EQ(EraserSettings::softness(), 0.25);

    s->pickButton(PixelPick::wand)->click();
    EXPECT_EQ(fieldOf(s, QStringLiteral("Range"))->value(), 32);
    // The tolerance is a whole number from 1 to 160, and decimals are cut off, not rounded: 12.7
    // gives 12. The limit has to be applied before the conversion, since turning 1e300 into an int
    // is undefined in C++.
    const struct {
        const char* typed;
        int tolerance;
    } ranges[] = {{"500", 160}, {"0", 1}, {"12.7", 12}, {"1e300", 160}};
    for (const auto& r : ranges) {
        type(fieldOf(s, QStringLiteral("Range")), QString::fromLatin1(r.typed));
        EXPECT_EQ(store.wandTolerance(), r.tolerance) << r.typed;
    }
    EXPECT_FALSE(store.undoManager().canUndo());
}

TEST_F(ImageSectionTest, RestoreNarrowsTheSelectionAndClearsErasuresInOneStep)
{
    ImageSection* s = section();
    EXPECT_TRUE(s->restoreRow()->isHidden());
    // Adds its strokes through the store in one edit, without the section's help, so the row and
    // the count must follow by themselves.
    const auto erase = [&](const QString& id, int strokes) {
        store.edit({id}, QStringLiteral("Erase"), std::nullopt, [strokes](Layer& l) {
            for (int i = 0; i < strokes; ++i)
                l.imageEdits.edit().erasures.push_back(EraseStroke::brush({QPointF(i, i), QPointF(i + 5, i)}, 4, 0.5));
        });
    };
    erase(QStringLiteral("A"), 1);
    EXPECT_FALSE(s->restoreRow()->isHidden());
    EXPECT_EQ(s->strokeCount()->text(), QStringLiteral("1 stroke"));
    erase(QStringLiteral("A"), 1);
    EXPECT_EQ(s->strokeCount()->text(), QStringLiteral("2 strokes"));
    EXPECT_EQ(s->restoreButton()->toolTip(), QStringLiteral("Bring the whole image back. Nothing was ever removed from it."));

    // Both images have erasures and both are selected, but the button belongs to the section shown
    // for A. It restores A alone, narrows the selection to A and leaves B its stroke.
    erase(QStringLiteral("B"), 1);
    store.setSelection({QStringLiteral("A"), QStringLiteral("B")});
    const int before = store.undoManager().undoCount();
    s->restoreButton()->click();
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("A")});
    EXPECT_TRUE(layer("A").imageEdits->erasures.empty());
    EXPECT_EQ(layer("B").imageEdits->erasures.size(), 1u);
    EXPECT_EQ(lastStep(), QStringLiteral("Restore Erased"));
    EXPECT_EQ(store.undoManager().undoCount(), before + 1);
}

// A shape has no image section, and neither have two images selected together: the section works
// on a single layer.
TEST_F(ImageSectionTest, OnlyImagesShowTheSections)
{
    EXPECT_EQ(section(QStringLiteral("r")), nullptr);
    store.setSelection({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(panel->section(Slot::image), nullptr);
}

} // namespace
} // namespace ql::test::sections
