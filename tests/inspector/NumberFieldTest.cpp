/*
 * Checks the inspector's number field: how it formats a value, which texts it reads as numbers,
 * and when it reports one. A typed number is reported to the owner, who may store something else
 * and hands that back through setValue, so the field ends up showing what was stored. The tests
 * play the owner, with real focus changes and key presses in an active window.
 */
#include "InspectorFixture.h"

#include "inspector/NumberField.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace ql;
using namespace ql::test;

namespace {

TEST(NumberFieldFormat, WholeNumbersPlainOthersOneDecimal)
{
    // A value that is not whole keeps its decimal even if it rounds to a whole number, so 2.96
    // gives "3.0". But 0.29 * 100 is 28.999999999999996 in floating point, and such noise must
    // still show as "29".
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, ""}, {3.0, "3"}, {-40, "-40"}, {-0.0, "0"}, {2.5, "2.5"}, {0.333, "0.3"}, {2.96, "3.0"},
        {0.29 * 100, "29"},   // a hair beside a whole number is that number
        {-0.04, "0.0"},       // never "-0.0"
        {10.24, "10.2"},
        {1e20, "1e+20"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(NumberField::format(value), QString::fromUtf8(text)) << (value ? *value : -1);
    // Values no whole number holds still show something.
    EXPECT_FALSE(NumberField::format(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_FALSE(NumberField::format(std::nan("")).isEmpty());
}

TEST(NumberFieldRead, OneFiniteNumberAfterTheSuffixAndBlanksGo)
{
    // Blanks here are spaces and tabs; a line break is not one of them. The number has to be
    // finite, so "1e999", which overflows, is refused just like "inf". The last entry is a
    // full-width digit, which is refused too.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"50%", 50}, {"50 %", 50}, {" \t12.5\t", 12.5}, {"-3", -3}, {"+4", 4}, {"1e2", 100}, {".5", 0.5},
        {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt}, {"1,5", std::nullopt}, {"12px", std::nullopt},
        {"\n12", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"-infinity", std::nullopt},
        {"1e999", std::nullopt}, {"+-1", std::nullopt}, {"５", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(NumberField::read(QString::fromUtf8(text), QStringLiteral("%")), value) << text;
    EXPECT_EQ(NumberField::read(QStringLiteral("7°"), QStringLiteral("°")), 7);
    EXPECT_EQ(NumberField::read(QStringLiteral("7%"), QString()), std::nullopt); // no suffix, no stripping
}

class NumberFieldTest : public ::testing::Test {
protected:
    // The owner stores each reported number, at most 100 (as opacity does), and hands back what
    // it stored.
    NumberField* make(std::optional<double> value, const QString& suffix = {})
    {
        // The callback uses the member, which is still unset while the field is being constructed;
        // that works because a number is reported on user input, later. It calls setValue from
        // within the field's own report, so the field has to allow that.
        field = host.hold(new NumberField(QStringLiteral("X"), value, suffix, [this](double v) {
            reported.push_back(v);
            field->setValue(std::min(v, 100.0));
        }));
        return field;
    }
    QLineEdit* edit() const { return field->lineEdit(); }

    Host host;
    NumberField* field = nullptr;
    std::vector<double> reported;
};

TEST_F(NumberFieldTest, ShowsItsValueOrTheMixedPlaceholder)
{
    make(std::nullopt);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(edit()->placeholderText(), QStringLiteral("Mixed"));
    EXPECT_EQ(edit()->objectName(), QStringLiteral("field-X"));
    type(edit(), QStringLiteral("7"));
    QTest::keyClick(edit(), Qt::Key_Return);
    EXPECT_EQ(reported, std::vector<double>{7});
    EXPECT_EQ(field->text(), QStringLiteral("7"));
}

TEST_F(NumberFieldTest, TypedNumbersCommitOnReturnEscapeAndFocusLoss)
{
    struct Case {
        const char* typed;
        int key; // 0: focus leaves
        std::vector<double> reported;
        const char* shown;
    };
    // Each case starts at 100. Text that is no number is dropped and 100 comes back. Escape
    // commits just like Return, but also gives up the focus. For "150" the owner is told 150,
    // stores 100, and the field has to show 100.
    const Case cases[] = {
        {"50%", Qt::Key_Return, {50}, "50"},
        {"50 %", Qt::Key_Return, {50}, "50"},
        {"12.0", Qt::Key_Return, {12}, "12"},
        {"9", Qt::Key_Escape, {9}, "9"},
        {"abc", 0, {}, "100"},
        {"nan", Qt::Key_Return, {}, "100"},
        {"100.0", Qt::Key_Return, {}, "100"}, // unchanged: nothing reported, the text normalised
        {"33", 0, {33}, "33"},
        // The field shows what was stored, not what was typed.
        {"150", Qt::Key_Return, {150}, "100"},
        {"150", 0, {150}, "100"},
    };
    for (const Case& c : cases) {
        reported.clear();
        make(100, QStringLiteral("%"));
        type(edit(), QString::fromUtf8(c.typed));
        if (c.key)
            QTest::keyClick(edit(), Qt::Key(c.key));
        else
            host.focusElsewhere();
        EXPECT_EQ(reported, c.reported) << c.typed;
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown)) << c.typed;
        if (c.key == Qt::Key_Escape) {
            EXPECT_FALSE(edit()->hasFocus());
        }
        // Deleting the field also takes it out of the host's layout, so the next case starts with
        // a fresh one.
        delete field;
    }
}

TEST_F(NumberFieldTest, AnUntouchedFieldNeverRewritesItsValue)
{
    // 10.24 shows as 10.2; focusing and leaving without typing must not store 10.2.
    make(10.24);
    EXPECT_EQ(field->text(), QStringLiteral("10.2"));
    focus(edit());
    host.focusElsewhere();
    focus(edit());
    QTest::keyClick(edit(), Qt::Key_Return);
    // Leaving, Return and Escape are each tried without typing, as all of them would commit a
    // typed text.
    QTest::keyClick(edit(), Qt::Key_Escape);
    EXPECT_TRUE(reported.empty());
}

TEST_F(NumberFieldTest, ArrowsStepFromTheTypedTextOrTheValue)
{
    make(12);
    EXPECT_FALSE(field->isStepping());
    focus(edit());
    EXPECT_TRUE(field->isStepping());
    // Steps are 1, or 10 with Shift: 12 goes to 13, 23 and back to 22, each reported at once.
    QTest::keyClick(edit(), Qt::Key_Up);
    QTest::keyClick(edit(), Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(edit(), Qt::Key_Down);
    EXPECT_EQ(reported, (std::vector<double>{13, 23, 22}));
    EXPECT_EQ(field->text(), QStringLiteral("22"));
    // With one of these modifiers the key is not a step, so the count stays at three.
    for (Qt::KeyboardModifier m : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        QTest::keyClick(edit(), Qt::Key_Up, m);
    EXPECT_EQ(reported.size(), 3u);
    // Arrow keys carry the keypad flag on some keyboards; it does not count.
    QTest::keyClick(edit(), Qt::Key_Up, Qt::KeypadModifier);
    EXPECT_EQ(reported.back(), 23);

    reported.clear();
    // The step starts from the uncommitted "4", not from the stored 23, and just the result 5 is
    // reported, not the 4 before it.
    type(edit(), QStringLiteral("4"));
    QTest::keyClick(edit(), Qt::Key_Up);
    EXPECT_EQ(reported, std::vector<double>{5});
    host.focusElsewhere();
    EXPECT_FALSE(field->isStepping());
}

TEST_F(NumberFieldTest, WithoutValueAnUnreadableTextStepsFromZero)
{
    make(std::nullopt);
    // Neither the text nor the value gives a number to start from, so it is 0 + 10.
    type(edit(), QStringLiteral("zz"));
    QTest::keyClick(edit(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(reported, std::vector<double>{10});
}

TEST_F(NumberFieldTest, ANewValueWaitsWhileTheUserTypes)
{
    make(1);
    type(edit(), QStringLiteral("8"));
    // The 2 from outside must not replace what is being typed. On leaving, the 8 is reported and
    // wins; after that, with no typing under way, the 3 shows at once.
    field->setValue(2);
    EXPECT_EQ(field->text(), QStringLiteral("8"));
    host.focusElsewhere();
    EXPECT_EQ(reported, std::vector<double>{8});
    field->setValue(3);
    EXPECT_EQ(field->text(), QStringLiteral("3"));
}

} // namespace
