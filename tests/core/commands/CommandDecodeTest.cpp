/*
 * Pins down how JSON written by a model turns into commands, from the strict vocabulary to sloppy
 * or broken replies. Single commands and lists go through DocumentCommand::decodeReport, which
 * returns the decoded commands beside a list of problems; whole replies go through
 * ModelTurn::decode, which adds the words to show. Most tests walk a table of JSON texts, with a
 * trace naming the failing row. Together they hold one rule: what cannot be understood is dropped
 * and reported, never widened into a command that touches more layers.
 */
#include "core/commands/DocumentCommand.h"
#include "core/commands/ModelTurn.h"

#include <gtest/gtest.h>

#include <functional>

using ql::CommandOp;
using ql::DocumentCommand;
using ql::ModelTurn;

namespace {

// Decodes JSON that must give exactly one command and no problem. The expectations are non-fatal,
// so on failure a default command is returned and the caller's check still runs without reading an
// empty list.
DocumentCommand decodeOne(const char* json)
{
    const auto report = DocumentCommand::decodeReport(QByteArray(json));
    EXPECT_EQ(report.commands.size(), 1u) << json << " problems: " << report.problems.join(QLatin1String("; ")).toStdString();
    EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join(QLatin1String("; ")).toStdString();
    return report.commands.empty() ? DocumentCommand{} : report.commands.front();
}

} // namespace

// The seven worked examples of the vocabulary, exactly as it writes the replies.
TEST(CommandDecode, WorkedExamplesDecodeAsTheVocabularySays)
{
    // One reply with its expected words and a check of its commands. The ASSERT macros inside a
    // check return from that lambda alone, so a wrong count stops the indexing below it but the
    // loop still goes on to the next reply.
    struct Case {
        const char* reply;
        const char* say;
        std::function<void(const std::vector<DocumentCommand>&)> check;
    };
    const Case cases[] = {
        {R"({"say":"Simplified the paths carrying far more points than they need.",
 "commands":[{"op":"simplify","type":"path","minPoints":80,"detail":0.5}]})",
         "Simplified the paths carrying far more points than they need.",
         [](const auto& c) {
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].op, CommandOp::simplify);
             EXPECT_EQ(c[0].query.type, ql::QueryKind::path);
             EXPECT_EQ(c[0].query.minPoints, 80);
             EXPECT_EQ(c[0].detail, 0.5);
             // Only detail was sent, so tolerance must stay unset instead of picking up a default.
             EXPECT_FALSE(c[0].tolerance);
         }},
        {R"({"say":"Deleted the black layers on back color. The other boards are untouched.",
 "commands":[{"op":"delete","in":"back color","fill":"#000000"}]})",
         "Deleted the black layers on back color. The other boards are untouched.",
         [](const auto& c) {
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].op, CommandOp::delete_);
             EXPECT_EQ(c[0].query.in, QStringLiteral("back color"));
             ASSERT_TRUE(c[0].query.fill);
             EXPECT_TRUE(c[0].query.fill->color.matches(ql::Color::black()));
             // The board's name arrives through "in"; it must not leak into the name selector as
             // well, or the delete would look for layers called "back color".
             EXPECT_FALSE(c[0].query.name);
         }},
        {R"({"say":"Dropped the black paths to 50%.",
 "commands":[{"op":"setOpacity","type":"path","fill":"#000000","value":0.5}]})",
         "Dropped the black paths to 50%.",
         [](const auto& c) {
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].op, CommandOp::setOpacity);
             EXPECT_EQ(c[0].query.type, ql::QueryKind::path);
             EXPECT_TRUE(c[0].query.fill);
             // A value of 0.5 is already a fraction and is kept; the looser spellings are covered
             // in the next test.
             EXPECT_DOUBLE_EQ(c[0].opacity, 0.5);
         }},
        {"{\"say\":\"Added a 500\xC3\x97" "500 artboard.\",\n \"commands\":[{\"op\":\"add\",\"kind\":\"artboard\",\"name\":\"Artboard\"}]}",
         "Added a 500\xC3\x97" "500 artboard.",
         [](const auto& c) {
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].op, CommandOp::add);
             EXPECT_EQ(c[0].add.kind, ql::AddKind::artboard);
             EXPECT_EQ(c[0].add.name, QStringLiteral("Artboard"));
             // For add, kind and name describe the new layer, so neither may be read as a
             // selector.
             EXPECT_FALSE(c[0].query.hasSelector());
         }},
        {R"({"say":"Reordered the layer list to match the canvas, top-left first.",
 "commands":[{"op":"sort","by":"position"}]})",
         "Reordered the layer list to match the canvas, top-left first.",
         [](const auto& c) {
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].op, CommandOp::sort);
             EXPECT_EQ(c[0].sortBy, ql::SortKey::position);
             // "by" is the sort key and no selector was given, so the query stays empty.
             EXPECT_FALSE(c[0].query.hasSelector());
         }},
        {R"({"say":"Do you mean the artboards themselves, or the shapes inside them?",
 "commands":[]})",
         "Do you mean the artboards themselves, or the shapes inside them?",
         [](const auto& c) { EXPECT_TRUE(c.empty()); }},
        {R"({"say":"Added the artboard and curved the text along its bottom.",
 "commands":[{"op":"add","kind":"artboard","name":"Back"},
             {"op":"add","kind":"text","text":"8760 HOURS","parent":"Back"},
             {"op":"curve","radius":200,"angle":180,"flipped":true}]})",
         "Added the artboard and curved the text along its bottom.",
         [](const auto& c) {
             ASSERT_EQ(c.size(), 3u);
             EXPECT_EQ(c[0].add.kind, ql::AddKind::artboard);
             EXPECT_EQ(c[0].add.name, QStringLiteral("Back"));
             EXPECT_EQ(c[1].add.kind, ql::AddKind::text);
             EXPECT_EQ(c[1].add.text, QStringLiteral("8760 HOURS"));
             EXPECT_EQ(c[1].add.parent, QStringLiteral("Back"));
             EXPECT_FALSE(c[1].query.hasSelector()); // "text" is the new words, not a selector
             EXPECT_EQ(c[2].op, CommandOp::curve);
             EXPECT_EQ(c[2].radius, 200);
             EXPECT_EQ(c[2].angle, 180);
             EXPECT_EQ(c[2].flipped, true);
             // Radius, angle and flipped are arguments of the curve. The command names no target,
             // and decoding must leave that visible as an empty query instead of inventing one.
             EXPECT_FALSE(c[2].query.hasSelector());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        const ModelTurn turn = ModelTurn::decode(QByteArray(k.reply));
        // The artboard reply spells the multiplication sign as the UTF-8 bytes C3 97, so the
        // expected words are decoded as UTF-8 too. Its literal is split before "500" because a hex
        // escape would otherwise swallow the digits that follow.
        EXPECT_EQ(turn.say, QString::fromUtf8(k.say));
        EXPECT_TRUE(turn.problems.isEmpty()) << turn.problems.join(QLatin1String("; ")).toStdString();
        k.check(turn.commands);
    }
}

// Overloaded keys and the loose spellings models use.
TEST(CommandDecode, ToleratesOverloadedKeysAndLooseValues)
{
    // One command and a check of the fields it fills; decodeOne has already made sure that it
    // decoded without problems.
    struct Case {
        const char* json;
        std::function<void(const DocumentCommand&)> check;
    };
    // The rows also fix scales and defaults. An opacity of 50 or "30%" is a percentage, giving 0.5
    // and 0.3, while 1 stays 1 and means fully opaque. A move without dy gets 0, a duplicate
    // without dx gets 20, and a combine without an operation unites.
    const Case cases[] = {
        {R"({"op":"delete","where":{"type":"text","name":"Title"}})",
         [](const auto& c) {
             // Selectors nested under "where" land in the same query as those written beside "op".
             EXPECT_EQ(c.query.type, ql::QueryKind::text);
             EXPECT_EQ(c.query.name, QStringLiteral("Title"));
         }},
        {R"({"op":"show","name":"a"})", [](const auto& c) { EXPECT_EQ(c.op, CommandOp::setVisible); EXPECT_TRUE(c.visible); }},
        {R"({"op":"hide"})", [](const auto& c) { EXPECT_FALSE(c.visible); EXPECT_FALSE(c.query.hasSelector()); }},
        {R"({"op":"setVisible","value":"false"})", [](const auto& c) { EXPECT_FALSE(c.visible); }},
        {R"({"op":"SetFill","fill":"#ff0000"})",
         [](const auto& c) {
             EXPECT_EQ(c.op, CommandOp::setFill);
             EXPECT_EQ(c.color->hex(), QStringLiteral("#FF0000"));
             EXPECT_FALSE(c.query.fill); // the colour to set, not a selector
         }},
        {R"({"op":"setFill","color":"#ff0000","fill":"#000"})",
         [](const auto& c) {
             // With "color" present the colour to set is already known, so "fill" goes back to
             // being a selector. The short form #000 must match full black.
             EXPECT_EQ(c.color->hex(), QStringLiteral("#FF0000"));
             ASSERT_TRUE(c.query.fill);
             EXPECT_TRUE(c.query.fill->color.matches(ql::Color::black()));
         }},
        {R"({"op":"setStroke","stroke":"#00ff00","width":"3"})",
         [](const auto& c) { EXPECT_EQ(c.color->hex(), QStringLiteral("#00FF00")); EXPECT_EQ(c.width, 3); }},
        {R"({"op":"setOpacity","value":50})", [](const auto& c) { EXPECT_DOUBLE_EQ(c.opacity, 0.5); }},
        {R"({"op":"setOpacity","value":"30%"})", [](const auto& c) { EXPECT_DOUBLE_EQ(c.opacity, 0.3); }},
        {R"({"op":"setOpacity","value":1})", [](const auto& c) { EXPECT_DOUBLE_EQ(c.opacity, 1); }},
        {R"({"op":"setText","text":"New words","where":{"text":"Old"}})",
         [](const auto& c) {
             // The outer text is the new wording and the one inside "where" picks the layers, so
             // the same key can serve both roles in one command.
             EXPECT_EQ(c.text, QStringLiteral("New words"));
             EXPECT_EQ(c.query.text, QStringLiteral("Old"));
         }},
        {R"({"op":"group","name":"Logo","type":"path"})",
         [](const auto& c) {
             // For group the name belongs to the new group, while type still selects what goes
             // into it.
             EXPECT_EQ(c.name, QStringLiteral("Logo"));
             EXPECT_FALSE(c.query.name);
             EXPECT_EQ(c.query.type, ql::QueryKind::path);
         }},
        {R"({"op":"order","where":"front","name":"Logo"})",
         [](const auto& c) { EXPECT_EQ(c.order, ql::StackOrder::front); EXPECT_EQ(c.query.name, QStringLiteral("Logo")); }},
        {R"({"op":"subtract","type":"path"})",
         [](const auto& c) { EXPECT_EQ(c.op, CommandOp::combine); EXPECT_EQ(c.combine, ql::CombineOp::subtract); }},
        {R"({"op":"combine","operation":"intersect"})", [](const auto& c) { EXPECT_EQ(c.combine, ql::CombineOp::intersect); }},
        {R"({"op":"combine"})", [](const auto& c) { EXPECT_EQ(c.combine, ql::CombineOp::unite); }},
        {R"({"op":"move","dx":"12.5"})", [](const auto& c) { EXPECT_EQ(c.dx, 12.5); EXPECT_EQ(c.dy, 0); }},
        {R"({"op":"duplicate","times":3})", [](const auto& c) { EXPECT_EQ(c.times, 3); EXPECT_EQ(c.dx, 20); }},
        {R"({"op":"add","kind":"star","sides":7,"innerRatio":0.3,"fill":"#123456","name":"Sun"})",
         [](const auto& c) {
             // Kind, fill and name all describe the layer to add, so the query stays empty.
             EXPECT_EQ(c.add.kind, ql::AddKind::star);
             EXPECT_EQ(c.add.sides, 7);
             EXPECT_EQ(c.add.fill->hex(), QStringLiteral("#123456"));
             EXPECT_FALSE(c.query.hasSelector());
         }},
        {R"({"op":"add","d":"M0 0 L10 0 L10 10 Z"})",
         [](const auto& c) { EXPECT_EQ(c.add.kind, ql::AddKind::path); EXPECT_TRUE(c.add.path); }},
        {R"({"op":"warp","corners":[[0,0],[1,0.1],[1,0.9],[0,1]]})",
         [](const auto& c) { EXPECT_EQ(c.op, CommandOp::distort); EXPECT_EQ(c.corners[1], QPointF(1, 0.1)); }},
        {R"({"op":"distort","straighten":true})", [](const auto& c) { EXPECT_TRUE(c.straighten); }},
        {R"({"op":"select","minPoints":80.2,"maxPoints":1e300,"limit":"2"})",
         [](const auto& c) {
             // A lower bound is rounded up: a whole number of points that is at least 80.2 is at
             // least 81. The huge upper bound is clamped to INT_MAX instead of overflowing, and a
             // number in quotes is accepted.
             EXPECT_EQ(c.query.minPoints, 81);
             EXPECT_EQ(c.query.maxPoints, INT_MAX);
             EXPECT_EQ(c.query.limit, 2);
         }},
        {R"({"op":"select","name":null,"type":"Path"})",
         [](const auto& c) { EXPECT_FALSE(c.query.name); EXPECT_EQ(c.query.type, ql::QueryKind::path); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        k.check(decodeOne(k.json));
    }
}

// A selector that does not decode never becomes a match-all: the command is dropped.
TEST(CommandDecode, RejectsBadSelectorsAndArguments)
{
    // Bad selectors come first: dropping just the selector from a delete would leave one without
    // limits. The rest are unknown operations, missing arguments and values out of range. Some
    // limits are close to accepted input: opacity 50 is a percentage but 150 is refused,
    // "where":"front" suits order but not delete, and a fractional minPoints is rounded while
    // times 2.5 is refused. The first corners row has seven numbers, one short of four points.
    const char* cases[] = {
        R"({"op":"delete","type":"rectangle"})",
        R"({"op":"delete","type":5})",
        R"({"op":"delete","fill":"black"})",
        R"({"op":"delete","name":""})",
        R"({"op":"delete","name":42})",
        R"({"op":"delete","visible":"maybe"})",
        R"({"op":"delete","where":"front"})",
        R"({"op":"delete","where":{"in":["a"]}})",
        R"({"op":"delete","limit":-1})",
        R"({"op":"delete","minWidth":"wide"})",
        R"({"op":"explode"})",
        R"({"name":"no op"})",
        R"({"op":"setFill"})",
        R"({"op":"setOpacity","value":150})",
        R"({"op":"setOpacity","value":-0.5})",
        R"({"op":"move","dx":1e300})",
        R"({"op":"move"})",
        R"({"op":"resize","width":0})",
        R"({"op":"align","edge":"diagonal"})",
        R"({"op":"flip"})",
        R"({"op":"order","where":"up"})",
        R"({"op":"duplicate","times":1e12})",
        R"({"op":"duplicate","times":2.5})",
        R"({"op":"duplicate","times":0})",
        R"({"op":"add","kind":"hexagon"})",
        R"({"op":"add","kind":"star","sides":2})",
        R"({"op":"add","kind":"path","d":"M 0 0 Q"})",
        R"({"op":"add","kind":"path"})",
        R"({"op":"add","kind":"path","d":"M0 0 L1e300 1e300"})",
        R"({"op":"add","fontSize":1e400})",
        R"({"op":"curve","radius":-5})",
        R"({"op":"distort","corners":[0,0,1,0,1,1,0]})",
        R"({"op":"distort","corners":[0,0,1,0,1,1,0,1e9]})",
        R"({"op":"simplify","detail":2})",
        R"({"op":"rename","pattern":"  "})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        const auto report = DocumentCommand::decodeReport(QByteArray(json));
        EXPECT_TRUE(report.commands.empty());
        // One bad command gives exactly one problem.
        EXPECT_EQ(report.problems.size(), 1);
    }
}

// A bad entry costs only itself; its neighbours decode in their original order.
TEST(CommandDecode, KeepsGoodCommandsBesideBadOnes)
{
    const auto report = DocumentCommand::decodeReport(
        R"([{"op":"select","type":"path"},{"op":"nope"},7,{"op":"delete"}])");
    ASSERT_EQ(report.commands.size(), 2u);
    EXPECT_EQ(report.commands[0].op, CommandOp::select);
    EXPECT_EQ(report.commands[1].op, CommandOp::delete_);
    ASSERT_EQ(report.problems.size(), 2);
    // Problems count from one by position in the reply, not among the survivors: "nope" is command
    // 2 and the bare 7 is command 3, although the delete after them ends up at index 1.
    EXPECT_TRUE(report.problems[0].startsWith(QLatin1String("command 2:")));
    EXPECT_TRUE(report.problems[1].startsWith(QLatin1String("command 3:")));

    // Besides a bare array, an object holding "commands" and a lone command object are both
    // accepted.
    EXPECT_EQ(DocumentCommand::decodeReport(R"({"commands":[{"op":"select"}]})").commands.size(), 1u);
    EXPECT_EQ(DocumentCommand::decodeReport(R"({"op":"select"})").commands.size(), 1u);
    EXPECT_EQ(DocumentCommand::decodeReport("not json").problems.size(), 1);
    // Prose in place of the list must not turn into a command, however much it reads like one.
    EXPECT_TRUE(DocumentCommand::decodeReport(R"({"commands":"delete everything"})").commands.empty());
}

// Checks that unwrap strips whatever a model puts around its JSON, returning the JSON bytes
// unchanged.
TEST(CommandDecode, UnwrapFindsTheJsonInsideProseAndFences)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The row starting with "Sure [1]" is the hard one: the bracketed 1 looks like JSON but must
    // be passed over for the object, and the brace inside the string "b }" must not end that
    // object early. Text without JSON comes back trimmed.
    const Case cases[] = {
        {"{\"say\":\"hi\"}", "{\"say\":\"hi\"}"},
        {"```json\n{\"say\":\"hi\"}\n```", "{\"say\":\"hi\"}"},
        {"Here you go:\n```\n{\"say\":\"a\"}\n```\nDone.", "{\"say\":\"a\"}"},
        {"Sure [1]: {\"say\":\"b }\",\"commands\":[]} hope it helps", "{\"say\":\"b }\",\"commands\":[]}"},
        {"  plain words  ", "plain words"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(DocumentCommand::unwrap(QByteArray(k.in)), QByteArray(k.out)) << k.in;
}

// Whatever the model sends, decode returns a usable turn: anything it could not read shows up in
// problems, and the commands hold just what was understood.
TEST(CommandDecode, ModelTurnNeverFails)
{
    // A reply without JSON becomes the words to show, and the single problem records that no
    // commands could be read.
    const ModelTurn prose = ModelTurn::decode("I can't do that, sorry.");
    EXPECT_EQ(prose.say, QStringLiteral("I can't do that, sorry."));
    EXPECT_TRUE(prose.commands.empty());
    EXPECT_EQ(prose.problems.size(), 1);

    // The fence is removed first, then the unknown "?" operation is dropped with one problem while
    // the delete beside it and the plan survive.
    const ModelTurn fenced = ModelTurn::decode("```json\n{\"say\":\"ok\",\"commands\":[{\"op\":\"delete\"},{\"op\":\"?\"}],\"plan\":\"p\"}\n```");
    EXPECT_EQ(fenced.say, QStringLiteral("ok"));
    EXPECT_EQ(fenced.commands.size(), 1u);
    EXPECT_EQ(fenced.plan, QStringLiteral("p"));
    EXPECT_EQ(fenced.problems.size(), 1);

    // Both values have the wrong type. The number is not turned into the word "5", and a single
    // object under "commands" is not taken as a one-item list, so the delete inside it is not
    // decoded.
    const ModelTurn odd = ModelTurn::decode(R"({"say":5,"commands":{"op":"delete"}})");
    EXPECT_TRUE(odd.say.isEmpty());
    EXPECT_TRUE(odd.commands.empty());
    EXPECT_EQ(odd.problems.size(), 2);

    // An empty reply is the smallest input; it has to come back as a turn without commands.
    EXPECT_TRUE(ModelTurn::decode("").commands.empty());
}
