/*
 * Drives the colour field and the picker popover through typed text, key presses, clicks and
 * drags, and compares the colours they report. Both fixtures hand the widget a callback that
 * appends to a vector, so a test can tell a wrong colour from a missing or a doubled report. The
 * field tests are about when typed text is committed, the picker tests about clamping and about
 * what is kept when a colour has no hue or no opacity control. A fake sampler stands in for the
 * screen, and a last test covers the checkerboard's geometry.
 */
#include "InspectorFixture.h"

#include "inspector/ColorField.h"
#include "inspector/ColorPopover.h"
#include "inspector/ScreenSampler.h"

#include <QToolButton>

#include <cmath>
#include <vector>

using namespace ql;
using namespace ql::test;

namespace {

// ---- Colour field ---------------------------------------------------------------------------

class ColorFieldTest : public ::testing::Test {
protected:
    // Sets the member as well as returning the widget. Some tests delete the field themselves,
    // after which the member dangles until make is called again.
    ColorField* make(const Color& c, bool opacity = true)
    {
        field = host.hold(new ColorField(c, opacity, [this](const Color& got) { reported.push_back(got); }));
        return field;
    }
    QLineEdit* hex() const { return field->hexField(); }

    Host host;
    ColorField* field = nullptr;
    std::vector<Color> reported;
};

TEST_F(ColorFieldTest, InvalidOrUnchangedHexReportsNothing)
{
    // A half is 127.5 of 255 and is rounded up to 128, hence the 80 in the middle of the hex.
    make(Color{1, 0.5, 0, 1});
    EXPECT_EQ(hex()->text(), QStringLiteral("#FF8000"));
    // One text that is no colour and two spellings of the colour already shown. Return must bring
    // back the standard spelling without a report.
    for (const char* typed : {"zz", "#ff8000", "ff8000"}) {
        type(hex(), QString::fromLatin1(typed));
        QTest::keyClick(hex(), Qt::Key_Return);
        EXPECT_EQ(hex()->text(), QStringLiteral("#FF8000")) << typed;
    }
    // Entering and leaving the field without typing must not count as a commit either.
    focus(hex());
    host.focusElsewhere();
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(field->isEditing());
}

TEST_F(ColorFieldTest, ANewHexIsReportedOnceWithTheShownAlpha)
{
    // Six hex digits say nothing about opacity, so the reported alpha has to come from the colour
    // the field was given.
    make(Color{1, 0, 0, 0.5});
    type(hex(), QStringLiteral("00ff00"));
    host.focusElsewhere();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].matches(Color{0, 1, 0, 0.5}));
    EXPECT_EQ(reported[0].alpha, 0.5);
    EXPECT_EQ(hex()->text(), QStringLiteral("#00FF00"));
}

TEST_F(ColorFieldTest, TypedTextWinsOverOutsideChangesUntilCommitted)
{
    make(Color{1, 0, 0, 1});
    type(hex(), QStringLiteral("0000"));
    // An outside change during typing must not replace the half-typed text. Once the focus has
    // left, the next outside change shows again.
    field->setColor(Color{0, 0, 1, 1});
    EXPECT_EQ(hex()->text(), QStringLiteral("0000"));
    host.focusElsewhere();
    field->setColor(Color{0, 1, 0, 1});
    EXPECT_EQ(hex()->text(), QStringLiteral("#00FF00"));
}

TEST_F(ColorFieldTest, ATypedHexIsReportedWhenTheFieldGoes)
{
    make(Color{1, 0, 0, 1});
    type(hex(), QStringLiteral("0000FF"));
    // Neither Return nor a change of focus came before this, so the pending text has to be
    // committed while the widget is being destroyed.
    delete field;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].matches(Color{0, 0, 1, 1}));
}

TEST_F(ColorFieldTest, OpacityPercentFollowsAlpha)
{
    make(Color{1, 0, 0, 0.125});
    // 12.5 percent is rounded up to 13, while the signature below keeps the finer 125 after the
    // hex digits.
    EXPECT_EQ(field->percentText(), QStringLiteral("13%"));
    field->setColor(Color{1, 0, 0, 1});
    EXPECT_EQ(field->percentText(), QStringLiteral("100%"));
    EXPECT_EQ(ColorField::signature(Color{1, 0, 0, 0.125}), QStringLiteral("#FF0000125"));
    // Alphas no whole number holds still show something.
    field->setColor(Color{1, 0, 0, 1e300});
    // Converting 1e300 or NaN to an integer is undefined in C++. The text itself is left open
    // here; it only must not be empty.
    EXPECT_FALSE(field->percentText().isEmpty());
    field->setColor(Color{1, 0, 0, std::nan("")});
    EXPECT_FALSE(field->percentText().isEmpty());
    delete field;
    make(Color{1, 0, 0, 0.5}, false);
    field->swatch()->click();
    // Without opacity the pane has no alpha controls and returns null for them, so callers have to
    // check.
    EXPECT_EQ(field->swatch()->pane()->alphaRail(), nullptr);
    EXPECT_EQ(field->swatch()->pane()->alphaField(), nullptr);
}

// ---- Picker ---------------------------------------------------------------------------------

class FakeSampler : public ScreenSampler {
public:
    explicit FakeSampler(std::optional<QColor> answer) : answer_(answer) {}
    // Answers before pick returns, so a test can check the result right after the click. An empty
    // answer stands for a cancelled pick.
    void pick(QWidget*, Done done) override { done(answer_); }

private:
    std::optional<QColor> answer_;
};

class PickerTest : public ::testing::Test {
protected:
    // The maker is shared by all samplers, so one set by a test would otherwise carry over into
    // the next.
    void TearDown() override { ScreenSampler::setMaker({}); }
    // Expects that nothing has been reported yet, so a second call in the same test works only if
    // the first pane reported nothing. The checks are EXPECT because ASSERT needs a function that
    // returns void.
    ColorPickerPane* open(const Color& c, bool opacity = true)
    {
        button = host.hold(new ColorPopoverButton(c, opacity, [this](const Color& got) { reported.push_back(got); }));
        button->click();
        EXPECT_TRUE(button->isOpen());
        EXPECT_TRUE(reported.empty()); // opening reports nothing
        return button->pane();
    }
    Host host;
    ColorPopoverButton* button = nullptr;
    std::vector<Color> reported;
};

TEST_F(PickerTest, GreysKeepTheHueTheyCameFrom)
{
    ColorPickerPane* pane = open(Color{0, 0, 1, 1});
    const double blue = pane->hue();
    // Pure blue lies at 240 of 360 degrees, which is 2/3.
    EXPECT_NEAR(blue, 2.0 / 3, 1e-3);
    // Left of the square the saturation stops at 0, which gives white. White, black and grey have
    // no hue of their own, so the pane must remember it instead of working it out again from the
    // colour.
    pane->dragSquare(QPointF(-30, 0));
    EXPECT_EQ(pane->saturation(), 0);
    EXPECT_EQ(pane->brightness(), 1); // above the top edge
    EXPECT_EQ(pane->hue(), blue);
    pane->dragSquare(QPointF(pane->square()->width() + 50, pane->square()->height() + 9));
    EXPECT_EQ(pane->saturation(), 1);
    EXPECT_EQ(pane->brightness(), 0);
    EXPECT_EQ(pane->hue(), blue);
    // A typed grey keeps the hue as well.
    type(pane->hexField(), QStringLiteral("808080"));
    QTest::keyClick(pane->hexField(), Qt::Key_Return);
    EXPECT_EQ(pane->saturation(), 0);
    EXPECT_EQ(pane->hue(), blue);
    // One report for each of the two drags and one for the typed hex.
    EXPECT_EQ(reported.size(), 3u);
}

TEST_F(PickerTest, AnEyedropperGreyMovesTheHueToRed)
{
    ScreenSampler::setMaker([] { return std::make_unique<FakeSampler>(QColor(128, 128, 128)); });
    ColorPickerPane* pane = open(Color{0, 0, 1, 0.5});
    ASSERT_TRUE(pane->eyedropper()->isEnabled());
    EXPECT_EQ(pane->eyedropper()->toolTip(), QStringLiteral("Pick a color from the screen"));
    pane->eyedropper()->click();
    // Unlike a typed grey, a sampled one replaces the hue, with 0 for a colour that has none. The
    // alpha stays, as the screen gives no opacity.
    EXPECT_EQ(pane->hue(), 0);
    EXPECT_EQ(pane->saturation(), 0);
    EXPECT_EQ(pane->alpha(), 0.5);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].matches(Color{128 / 255.0, 128 / 255.0, 128 / 255.0, 0.5}));
}

TEST_F(PickerTest, ACancelledOrImpossiblePickChangesNothing)
{
    ScreenSampler::setMaker([] { return std::make_unique<FakeSampler>(std::nullopt); });
    ColorPickerPane* pane = open(Color{0, 0, 1, 1});
    pane->eyedropper()->click();
    // A default QColor is invalid and must be ignored just like a cancelled pick.
    pane->takeSample(QColor());
    EXPECT_TRUE(reported.empty());
    ScreenSampler::setMaker([] { return std::unique_ptr<ScreenSampler>(); });
    button->setOpen(false);
    EXPECT_FALSE(open(Color{0, 0, 1, 1})->eyedropper()->isEnabled()); // no screen to read
}

TEST_F(PickerTest, ChannelsAndAlphaAreClamped)
{
    ColorPickerPane* pane = open(Color{0, 0, 0, 1});
    struct Case {
        int channel;
        const char* typed;
        int expected;
    };
    // The cases run on one pane, one after the other. 1e300 has to be clamped before it becomes an
    // integer, and "abc" is no number, so channel 2 keeps the 0 it had.
    for (const Case& c : {Case{0, "300", 255}, Case{0, "-5", 0}, Case{1, "1e300", 255}, Case{2, "abc", 0}}) {
        type(pane->channelField(c.channel), QString::fromLatin1(c.typed));
        QTest::keyClick(pane->channelField(c.channel), Qt::Key_Return);
        EXPECT_EQ(pane->rgb255()[size_t(c.channel)], c.expected) << c.typed;
        EXPECT_EQ(pane->channelField(c.channel)->text(), QString::number(c.expected)) << c.typed;
    }
    // 250 and 5 lie five from the ends of the range. A Shift step must bring them to exactly 255
    // and 0, not past them.
    pane->setChannel(0, 250);
    focus(pane->channelField(0));
    QTest::keyClick(pane->channelField(0), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(pane->rgb255()[0], 255);
    pane->setChannel(1, 5);
    focus(pane->channelField(1));
    QTest::keyClick(pane->channelField(1), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(pane->rgb255()[1], 0);
    const size_t before = reported.size();
    // With Control held the arrow is not a step, so the number of reports stays the same.
    QTest::keyClick(pane->channelField(1), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(reported.size(), before);
    QTest::keyClick(pane->channelField(1), Qt::Key_Escape);
    EXPECT_FALSE(pane->channelField(1)->hasFocus());
    EXPECT_TRUE(button->isOpen()); // Escape went no further

    type(pane->alphaField(), QStringLiteral("150"));
    QTest::keyClick(pane->alphaField(), Qt::Key_Return);
    EXPECT_EQ(pane->alpha(), 1);
    pane->setAlphaPercent(5);
    focus(pane->alphaField());
    QTest::keyClick(pane->alphaField(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(pane->alpha(), 0);
    EXPECT_EQ(reported.back().red, 1); // a new alpha keeps the colour
}

TEST_F(PickerTest, RailsEndExactlyAtZeroAndOne)
{
    ColorPickerPane* pane = open(Color{1, 0, 0, 1});
    QWidget* rail = pane->hueRail();
    // The event goes straight to the rail, so x may lie outside it, as when a drag runs past the
    // end.
    const auto press = [](QWidget* w, double x) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, 7), w->mapToGlobal(QPointF(x, 7)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    press(rail, -40);
    EXPECT_EQ(pane->hue(), 0);
    press(rail, rail->width() + 40);
    // Hue 1 is the same red as hue 0 but must not wrap round to it, or the right end of the rail
    // could not be told from the left.
    EXPECT_EQ(pane->hue(), 1);
    press(pane->alphaRail(), -1);
    EXPECT_EQ(pane->alpha(), 0);
    // Each press is reported, even the two on the hue rail that leave the colour red.
    EXPECT_EQ(reported.size(), 3u);
}

TEST_F(PickerTest, AnUntouchedHexFieldReportsNothing)
{
    ColorPickerPane* pane = open(Color{1, 0, 0, 1});
    EXPECT_EQ(pane->hexText(), QStringLiteral("FF0000"));
    focus(pane->hexField());
    focus(pane->channelField(0));
    EXPECT_TRUE(reported.empty());
}

TEST_F(PickerTest, WithoutOpacityTheAlphaIsKept)
{
    ColorPickerPane* pane = open(Color{1, 0, 0, 0.4}, false);
    EXPECT_EQ(pane->alphaRail(), nullptr);
    // The pane has no control for alpha here, yet a new hue must still be reported with the 0.4 it
    // was opened with.
    pane->dragHue(0.5);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0].alpha, 0.4, 1e-3);
}

TEST(CheckerboardTest, RowsOfFivePointSquaresCutToTheRect)
{
    const QPainterPath path = Checkerboard::path(QRectF(0, 0, 12, 7));
    std::vector<QRectF> squares;
    for (const QPolygonF& poly : path.toSubpathPolygons())
        squares.push_back(poly.boundingRect());
    // The first row has squares at x 0 and 10, the second of them cut to 2 by the width of 12. The
    // next row is shifted by 5 and cut to 2 by the height of 7; its next square would start at 15,
    // outside.
    const std::vector<QRectF> expected{QRectF(0, 0, 5, 5), QRectF(10, 0, 2, 5), QRectF(5, 5, 5, 2)};
    EXPECT_EQ(squares, expected);
}

} // namespace
