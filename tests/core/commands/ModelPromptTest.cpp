/*
 * Checks the texts sent to a model and the rule for asking the user before its reply is carried
 * out. The prompts are tested mostly by the phrases they must contain, so their other wording can
 * change freely. The reply side decodes a JSON turn and asks it whether a given number of affected
 * layers needs a confirmation.
 */
#include "core/commands/CommandVocabulary.h"
#include "core/commands/ModelPrompt.h"
#include "core/commands/ModelTurn.h"

#include <gtest/gtest.h>

using namespace ql;

TEST(ModelPrompt, TeachesTheWholeVocabularyAndTheReplyShape)
{
    const QString system = ModelPrompt::system();
    EXPECT_TRUE(system.contains(commandVocabulary()));
    EXPECT_TRUE(system.contains(QStringLiteral("{\"say\": \"...\", \"commands\":[ ... ]}")));
    EXPECT_TRUE(system.contains(QStringLiteral("selectedOnly")));

    const QString user = ModelPrompt::user(QStringLiteral("document: Poster\npages: Page 1"), QStringLiteral("make it red"));
    // The whole text is compared, since the description has to come before the request, each under
    // its own heading.
    EXPECT_EQ(user, QStringLiteral("The document now:\ndocument: Poster\npages: Page 1\n\nThe request:\nmake it red"));
}

TEST(ModelTurn, AsksBeforeLargeOrDestructiveBatches)
{
    // The rows sit on both sides of the limits: setFill passes at 12 layers and asks at 13, delete
    // passes at 3 and asks at 4. In the union row the harmless select comes first, so the whole
    // batch has to be looked at.
    const struct {
        const char* reply;
        int affecting;
        bool asks;
    } cases[] = {
        {R"({"commands":[{"op":"setFill","value":"#ff0000"}]})", 12, false},
        {R"({"commands":[{"op":"setFill","value":"#ff0000"}]})", 13, true},
        {R"({"commands":[{"op":"delete","type":"path"}]})", 3, false},
        {R"({"commands":[{"op":"delete","type":"path"}]})", 4, true},
        {R"({"commands":[{"op":"select","type":"path"},{"op":"union"}]})", 4, true},
        {R"({"commands":[{"op":"ungroup"}]})", 5, true},
        {R"({"say":"nothing"})", 0, false},
    };
    for (const auto& c : cases) {
        const ModelTurn turn = ModelTurn::decode(c.reply);
        // The count is passed in, as the turn alone does not know the page.
        EXPECT_EQ(turn.needsConfirmation(c.affecting), c.asks) << c.reply << " " << c.affecting;
    }
}

TEST(ModelPrompt, TracingPromptsCarryTheAreaAndTheFeedback)
{
    const QString lineArt = ModelPrompt::trace(320, 200, true);
    EXPECT_TRUE(lineArt.contains(QStringLiteral("(320, 200)")));
    EXPECT_TRUE(lineArt.contains(QStringLiteral("line art")));
    EXPECT_FALSE(ModelPrompt::trace(320, 200, false).contains(QStringLiteral("line art")));

    const QString again = ModelPrompt::traceAgain(QStringLiteral("x 0–10: missing"), 2, QStringLiteral("sky, then hills"), true);
    EXPECT_TRUE(again.contains(QStringLiteral("pass 2")));
    EXPECT_TRUE(again.contains(QStringLiteral("x 0–10: missing")));
    EXPECT_TRUE(again.contains(QStringLiteral("sky, then hills")));
    EXPECT_TRUE(again.contains(QStringLiteral("draw its lines as strokes")));
    // With no plan to repeat, its heading is left out too.
    EXPECT_FALSE(ModelPrompt::traceAgain({}, 1, {}, false).contains(QStringLiteral("plan so far")));
}
