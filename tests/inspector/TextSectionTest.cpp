/*
 * Exercises the text section: number fields, alignment buttons, the curve controls and the font
 * and face pop-ups. Most tests build the section themselves on a fixed font catalogue, so the
 * expected lists do not depend on the fonts installed, and refresh it whenever the store reports a
 * new revision. Actions go in through the widgets, and results are read from the stored text
 * layer, its frame and the name of the last undo step.
 */
#include "FakeFonts.h"
#include "SectionFixture.h"

#include "inspector/FontPopUp.h"
#include "inspector/TextSection.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QWheelEvent>

namespace ql::test::sections {
namespace {

// Opens a text layer in a bold face with natural alignment, a text layer whose frame has no
// height, and a plain shape for the case without a text section.
class TextSectionTest : public PanelTest {
protected:
    void SetUp() override
    {
        Layer t = text(QStringLiteral("t"), QRectF(10, 20, 300, 80));
        t.text.edit().font = QStringLiteral("Zeta Sans-Bold");
        t.text.edit().alignment = TextAlignment::natural;
        Layer flat = text(QStringLiteral("flat"), QRectF(0, 200, 120, 0));
        open({t, flat, shape(QStringLiteral("r"), QRectF(0, 300, 10, 10))});
    }
    // The section as the panel would make it, on a fixed font catalogue.
    TextSection* section(const QString& id)
    {
        section_ = std::make_unique<TextSection>(store, layer(id), faces);
        // The section is the context object of the connection, so replacing or destroying it also
        // ends the refreshes. The layer is looked up again by id at each revision, so no reference
        // to an older one is kept.
        QObject::connect(&store, &DocumentStore::revisionChanged, section_.get(),
                         [this, id] { section_->refresh(layer(id)); });
        return section_.get();
    }
    static QStringList items(FontPopUp* popUp)
    {
        QStringList out;
        for (int i = 0; i < popUp->count(); ++i)
            out << popUp->itemText(i);
        return out;
    }

    // The order of these members matters: the faces are built on the fonts, and the section on the
    // faces. Destruction runs the other way, so the section goes first.
    FakeFonts fonts;
    Faces faces{fonts};
    std::unique_ptr<TextSection> section_;
};

TEST_F(TextSectionTest, TheAppInstallsTheSectionForTextOnly)
{
    // This goes through the panel, not through section(), because it checks which layers the panel
    // itself gives a text section.
    EXPECT_NE(show<TextSection>(QStringLiteral("t"), PropertiesPanel::Slot::text), nullptr);
    EXPECT_EQ(show<TextSection>(QStringLiteral("r"), PropertiesPanel::Slot::text), nullptr);
}

TEST_F(TextSectionTest, NumbersAreClampedAsEachFieldSaysAndNamedAfterIt)
{
    TextSection* s = section(QStringLiteral("t"));
    // Size is held at 1 or more and line height at 0 or more, while a negative kern is stored as
    // typed. The readers are lambdas without captures, so they convert to plain function pointers.
    const struct {
        const char* label;
        const char* typed;
        double (*read)(const TextRun&);
        double stored;
    } cases[] = {
        {"Size", "0", [](const TextRun& r) { return r.size; }, 1},
        {"Size", "24", [](const TextRun& r) { return r.size; }, 24},
        {"Kern", "-5", [](const TextRun& r) { return r.kern; }, -5},
        {"Line", "-2", [](const TextRun& r) { return r.lineHeight; }, 0},
        {"Line", "1.5", [](const TextRun& r) { return r.lineHeight; }, 1.5},
    };
    for (const auto& c : cases) {
        const int before = store.undoManager().undoCount();
        type(s->field(QString::fromLatin1(c.label)), QString::fromLatin1(c.typed));
        EXPECT_EQ(c.read(layer("t").text), c.stored) << c.label << " " << c.typed;
        EXPECT_EQ(lastStep(), QStringLiteral("Change ") + QString::fromLatin1(c.label));
        // Size and Line are each edited twice in a row, and the second edit still adds a step of
        // its own instead of merging with the first.
        EXPECT_EQ(store.undoManager().undoCount(), before + 1);
    }
}

TEST_F(TextSectionTest, NaturalAlignmentShowsAsLeftAndAPickIsOneStep)
{
    TextSection* s = section(QStringLiteral("t"));
    // The stored value is still natural at this point; only the button shows it as left.
    EXPECT_TRUE(s->alignmentButton(TextAlignment::left)->isChecked());
    s->alignmentButton(TextAlignment::center)->click();
    EXPECT_EQ(layer("t").text->alignment, TextAlignment::center);
    EXPECT_EQ(lastStep(), QStringLiteral("Align Text"));
    EXPECT_TRUE(s->alignmentButton(TextAlignment::center)->isChecked());
    const int before = store.undoManager().undoCount();
    // Picking the alignment that is already set changes nothing and must not leave an empty undo
    // step.
    s->alignmentButton(TextAlignment::center)->click();
    EXPECT_EQ(store.undoManager().undoCount(), before);
}

TEST_F(TextSectionTest, CurveOnRadiusAngleFlipAndOff)
{
    TextSection* s = section(QStringLiteral("t"));
    EXPECT_TRUE(s->curveFields()->isHidden());
    // Taken as a value before the switch, since curving replaces the frame.
    const QPointF centre = layer("t").frame.center();
    s->curveSwitch()->click();
    EXPECT_EQ(lastStep(), QStringLiteral("Curve Text"));
    ASSERT_TRUE(layer("t").text->arc);
    // The first radius is 40, half of the frame's height of 80; the angle starts at 0 and the
    // curve is not flipped.
    EXPECT_EQ(*layer("t").text->arc, (TextArc{40, 0, false}));
    EXPECT_NE(layer("t").frame, QRectF(10, 20, 300, 80)); // refitted around the circle
    EXPECT_NEAR(layer("t").frame.center().x(), centre.x(), 1e-6);
    EXPECT_FALSE(s->curveFields()->isHidden());
    EXPECT_EQ(s->field(QStringLiteral("Radius"))->value(), 40);

    const QRectF curved = layer("t").frame;
    type(s->field(QStringLiteral("Angle")), QStringLiteral("45°"));
    EXPECT_EQ(layer("t").text->arc->angle, 45);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Angle"));
    // Turning the text along the circle leaves the frame alone, whereas the new radius further
    // down must refit it.
    EXPECT_EQ(layer("t").frame, curved);
    // The radius is held at 1 or more, so 0.5 is stored as 1.
    type(s->field(QStringLiteral("Radius")), QStringLiteral("0.5"));
    EXPECT_EQ(layer("t").text->arc->radius, 1);
    EXPECT_EQ(lastStep(), QStringLiteral("Change Radius"));
    EXPECT_NE(layer("t").frame, curved);
    s->flipSwitch()->click();
    EXPECT_TRUE(layer("t").text->arc->flip);
    EXPECT_EQ(lastStep(), QStringLiteral("Flip Curve"));

    // The same switch turns the curve off again. The arc is removed altogether, and its fields are
    // hidden with it.
    s->curveSwitch()->click();
    EXPECT_FALSE(layer("t").text->arc);
    EXPECT_EQ(lastStep(), QStringLiteral("Straighten Text"));
    EXPECT_TRUE(s->curveFields()->isHidden());
}

TEST_F(TextSectionTest, CurvingAFlatFrameStillGivesACircle)
{
    TextSection* s = section(QStringLiteral("flat"));
    s->curveSwitch()->click();
    ASSERT_TRUE(layer("flat").text->arc);
    // Half of a height of 0 would be a circle without size, so the radius is raised to the minimum
    // of 1.
    EXPECT_EQ(layer("flat").text->arc->radius, 1);
}

TEST_F(TextSectionTest, PickingAFamilyKeepsTheFaceWhereItCan)
{
    TextSection* s = section(QStringLiteral("t"));
    EXPECT_EQ(s->fontPicker()->currentText(), QStringLiteral("Zeta Sans"));
    EXPECT_EQ(items(s->fontPicker()), (QStringList{"Zeta Sans", "Alpha Serif", "Broken", "Two-Part", "Gamma"}));
    EXPECT_EQ(s->facePicker()->currentText(), QStringLiteral("Bold"));
    EXPECT_EQ(items(s->facePicker()), (QStringList{"Light", "Regular", "Bold Italic", "Bold"}));

    // Each pick starts from the font the previous one left. The second visit to Alpha Serif
    // therefore gives its plain face: Two-Part had no bold, so the bold was already lost.
    const struct {
        const char* family;
        const char* font;
    } picks[] = {
        {"Alpha Serif", "Alpha Serif-bold"}, // the same face in another letter case
        {"Two-Part", "Two-Part"},            // no bold: its plain face
        {"Alpha Serif", "Alpha Serif"},      // its plain face, called Book
        {"Gamma", "Gamma-Oblique"},          // no plain face: its first
    };
    for (const auto& p : picks) {
        emit s->fontPicker()->picked(QString::fromLatin1(p.family));
        EXPECT_EQ(layer("t").text->font, QString::fromLatin1(p.font)) << p.family;
        EXPECT_EQ(lastStep(), QStringLiteral("Change Font"));
    }
    emit s->fontPicker()->picked(QStringLiteral("Alpha Serif"));
    // The family pop-up sends a family name, but the face pop-up sends the full font name, while
    // its own text shows just the face.
    emit s->facePicker()->picked(QStringLiteral("Alpha Serif-Italic"));
    EXPECT_EQ(layer("t").text->font, QStringLiteral("Alpha Serif-Italic"));
    EXPECT_EQ(lastStep(), QStringLiteral("Change Style"));
    EXPECT_EQ(s->facePicker()->currentText(), QStringLiteral("Italic"));
}

TEST_F(TextSectionTest, AFontThisMachineLacksIsListedByItsNameWithOneFace)
{
    // The font is changed before the section is built, so the section meets the unknown name from
    // the start.
    ASSERT_TRUE(store.editText(QStringLiteral("t"), QStringLiteral("x"), std::nullopt,
                               [](TextRun& r) { r.font = QStringLiteral("Helvetica-Bold"); }));
    TextSection* s = section(QStringLiteral("t"));
    // The missing font's name is shown whole, not split into a family and a face at the hyphen. It
    // takes its place in the sorted family list, with "Regular" as the one face on offer.
    EXPECT_EQ(s->fontPicker()->currentText(), QStringLiteral("Helvetica-Bold"));
    EXPECT_EQ(items(s->fontPicker()), (QStringList{"Alpha Serif", "Broken", "Gamma", "Helvetica-Bold", "Two-Part", "Zeta Sans"}));
    EXPECT_EQ(items(s->facePicker()), (QStringList{"Regular"}));
}

} // namespace
} // namespace ql::test::sections

namespace ql::test::sections {
namespace {

// Scrolling the panel with the wheel over a pop-up leaves the pop-up's choice alone.
TEST_F(TextSectionTest, TheWheelOverAPopUpNeverChangesTheFont)
{
    TextSection* s = section(QStringLiteral("t"));
    for (FontPopUp* popUp : {s->fontPicker(), s->facePicker()}) {
        const int index = popUp->currentIndex();
        // The angle delta of -120 is one notch of an ordinary wheel, turned downwards.
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(popUp, &wheel);
        // An ignored event can travel on to the parent widgets, which is how the panel gets to
        // scroll.
        EXPECT_FALSE(wheel.isAccepted());
        EXPECT_EQ(popUp->currentIndex(), index);
    }
    // Opening the document leaves no undo step, so any step found here would come from the wheel.
    EXPECT_FALSE(store.undoManager().canUndo());
}

} // namespace
} // namespace ql::test::sections
