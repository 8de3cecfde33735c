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
    EXPECT_EQ(user, QStringLiteral("The document now:\ndocument: Poster\npages: Page 1\n\nThe request:\nmake it red"));
}

TEST(ModelTurn, AsksBeforeLargeOrDestructiveBatches)
{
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
        EXPECT_EQ(turn.needsConfirmation(c.affecting), c.asks) << c.reply << " " << c.affecting;
    }
}
