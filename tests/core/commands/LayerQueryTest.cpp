/*
 * Checks which layers a JSON query picks from a page. The query is decoded by query() and handed
 * to find() along with the selected ids, and the ids that come back are compared in order. The
 * table shares one page, which is safe because find() only reads it. A second test covers what
 * counts as a selector and what happens to a bad type.
 */
#include "CommandFixtures.h"

#include "core/commands/DocumentCommand.h"
#include "core/commands/LayerQuery.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace cmdtest;

namespace {

// For queries that must decode. A failure is recorded with the JSON, and an empty query is
// returned so that the test can go on.
ql::LayerQuery query(const char* json)
{
    const auto decoded = ql::LayerQuery::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    EXPECT_TRUE(decoded.query) << json;
    return decoded.query.value_or(ql::LayerQuery{});
}

} // namespace

TEST(LayerQuery, MatchingRules)
{
    ql::Page page = boardsPage();
    // Gives the page its only hidden layer and its only border, for the "visible" and "stroke"
    // rows.
    page.updateLayer(QStringLiteral("back-red"), [](ql::Layer& l) {
        l.visible = false;
        ql::Border b;
        b.color = ql::Color{0, 0, 1, 1};
        l.borders = {b};
    });
    // A half-transparent black separates the two ways of writing a color in the table below.
    page.updateLayer(QStringLiteral("front-black"), [](ql::Layer& l) { l.fills.front().paint = ql::Paint(ql::Color{0, 0, 0, 0.5}); });
    page.insertLayer(container(QStringLiteral("Empty box"), QRectF(0, 600, 10, 10), {}, false), std::nullopt);

    struct Case {
        const char* json;
        QSet<QString> selection;
        QStringList expected;
    };
    // Results come in document order, parents before children, whatever the order of the
    // selection. Names match in part and without regard to case. "#000000" ignores alpha and so
    // finds front-black, while "#000000FF" compares it and does not. For a text "fill" means its
    // color, for a board its background. Layers without points, such as caption, fail even
    // maxPoints. The selected id "gone" is on no layer and is skipped, and a limit of 0 returns
    // nothing.
    const Case cases[] = {
        {"{}", {}, {"Back color", "back-black", "back-red", "Inner", "inner-black", "Front", "front-black", "caption", "loose-black", "Empty box"}},
        {R"({"name":"BLACK"})", {}, {"back-black", "inner-black", "front-black", "loose-black"}},
        {R"({"in":"back"})", {}, {"back-black", "back-red", "Inner", "inner-black"}},
        {R"({"in":"back color","fill":"#000000"})", {}, {"back-black", "inner-black"}},
        {R"({"in":"no such board"})", {}, {}},
        {R"({"in":"inner"})", {}, {"inner-black"}},
        {R"({"type":"artboard"})", {}, {"Back color", "Front"}},
        {R"({"type":"group"})", {}, {"Inner", "Empty box"}},
        {R"({"type":"text"})", {}, {"caption"}},
        {R"({"fill":"#000000"})", {}, {"back-black", "inner-black", "front-black", "caption", "loose-black"}},
        {R"({"fill":"#000000FF"})", {}, {"back-black", "inner-black", "caption", "loose-black"}},
        {R"({"fill":"#FFFFFF"})", {}, {"Back color", "Front"}},
        {R"({"stroke":"#0000ff"})", {}, {"back-red"}},
        {R"({"text":"world"})", {}, {"caption"}},
        {R"({"visible":false})", {}, {"back-red"}},
        {R"({"minWidth":100,"maxWidth":200,"type":"group"})", {}, {"Inner"}},
        {R"({"minPoints":5})", {}, {"loose-black"}},
        {R"({"maxPoints":4})", {}, {"back-black", "back-red", "inner-black", "front-black"}},
        {R"({"minPoints":90,"maxPoints":90})", {}, {"loose-black"}},
        {R"({"empty":true})", {}, {"Empty box"}},
        {R"({"selectedOnly":true})", {"caption", "Inner", "gone"}, {"Inner", "caption"}},
        {R"({"selectedOnly":true,"fill":"#000000"})", {"caption", "Inner"}, {"caption"}},
        {R"({"fill":"#000000","limit":2})", {}, {"back-black", "inner-black"}},
        {R"({"limit":0})", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        EXPECT_EQ(ql::find(page, query(k.json), k.selection), k.expected);
    }
}

TEST(LayerQuery, SelectorPresenceIgnoresLimit)
{
    EXPECT_FALSE(ql::LayerQuery{}.hasSelector());
    EXPECT_FALSE(query(R"({"limit":3})").hasSelector());
    EXPECT_TRUE(query(R"({"selectedOnly":true})").hasSelector());
    // Set to false it narrows nothing, so it is the same as leaving it out.
    EXPECT_FALSE(query(R"({"selectedOnly":false})").hasSelector());
    // An unknown type makes the whole query fail to decode. Dropping just that condition would
    // leave a query that matches every layer.
    EXPECT_FALSE(ql::LayerQuery::fromJson(QJsonDocument::fromJson(R"({"type":"shape"})").object()).query);
}
