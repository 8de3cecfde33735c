/*
 * Checks that noteText fills printf-style patterns with whole numbers rounded half to even, so 2.5
 * prints as 2 but 3.5 as 4.
 */
#include "imaging/NoteText.h"

#include <gtest/gtest.h>

using namespace ql;

TEST(NoteText, WholeNumbersRoundHalvesToEven)
{
    struct Case {
        double value;
        const char* printed;
    };
    for (const Case& c : {Case{0.5, "0"}, Case{1.5, "2"}, Case{2.5, "2"}, Case{3.5, "4"}, Case{9.6, "10"},
                          Case{-2.5, "-2"}, Case{25, "25"}})
        EXPECT_EQ(noteText("%.0f", c.value), QString::fromLatin1(c.printed)) << c.value;
    EXPECT_EQ(noteText("The box covers %.0f%% of it", 0.5 * 0.5 * 100), "The box covers 25% of it");
    // 12.5 lies halfway between 12 and 13 and goes to the even 12.
    EXPECT_EQ(noteText("Carried the edge outward by %.0f\u00d7%.0f pixels", 12.5, 40.0),
              QString::fromUtf8("Carried the edge outward by 12\u00d740 pixels"));
    // Both halves drop here: 62 and 70 are even.
    EXPECT_EQ(noteText("Tidied up: %.0f%% \u2192 %.0f%% in %d tries", 62.5, 70.5, 3),
              QString::fromUtf8("Tidied up: 62% \u2192 70% in 3 tries"));
}
