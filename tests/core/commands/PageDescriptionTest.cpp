/*
 * Checks the plain text that describes a page: one line for the page, then one for each layer up
 * to a limit. Where the text gives a point count, it is also held against the query that selects
 * by points, so a reader of the description can use the number in a command.
 */
#include "CommandFixtures.h"

#include "core/commands/LayerQuery.h"
#include "core/commands/PageDescription.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace cmdtest;

TEST(PageDescription, DescribesTheTreeWithPointCounts)
{
    ql::Page page = boardsPage();
    // Opacity and visibility are written only when they differ from the default, so one layer gets
    // both.
    page.updateLayer(QStringLiteral("back-red"), [](ql::Layer& l) {
        l.visible = false;
        l.opacity = 0.25;
    });
    const QString expected = QString::fromUtf8(
        "page \u201CPage 1\u201D, 9 layers\n"
        "artboard \u201CBack color\u201D 500\u00D7500 at 0,0, background #FFFFFF, 3 layers inside\n"
        "  path \u201Cback-black\u201D 50\u00D750 at 10,10, fill #000000, 4 points\n"
        "  path \u201Cback-red\u201D 50\u00D750 at 100,10, fill #FF0000, 4 points, opacity 25%, hidden\n"
        "  group \u201CInner\u201D 100\u00D7100 at 200,200, 1 layer inside\n"
        "    path \u201Cinner-black\u201D 10\u00D710 at 0,0, fill #000000, 4 points\n"
        "artboard \u201CFront\u201D 500\u00D7500 at 600,0, background #FFFFFF, 2 layers inside\n"
        "  path \u201Cfront-black\u201D 50\u00D750 at 10,10, fill #000000, 4 points\n"
        "  text \u201Ccaption\u201D 200\u00D730 at 10,100, \u201CHello World\u201D, Helvetica 16, color #000000\n"
        "path \u201Cloose-black\u201D 80\u00D780 at 1200,0, fill #000000, 90 points");
    // Layers are listed from back to front, indented by two spaces per level, with positions
    // relative to the parent.
    EXPECT_EQ(ql::describe(page, 200), expected);

    const QString cut = ql::describe(page, 3);
    // The page line, three layers and the closing note make five lines, so four breaks. 9 - 3 = 6
    // layers are left over.
    EXPECT_EQ(cut.count(QLatin1Char('\n')), 4);
    EXPECT_TRUE(cut.endsWith(QString::fromUtf8("\u2026 and 6 more layers not shown")));
}

// The "N points" a description shows is the count the point selectors match on.
TEST(PageDescription, PointCountsAgreeWithPointSelectors)
{
    ql::Page page = pageOf({polygonPath(QStringLiteral("p"), QRectF(0, 0, 10, 10), black, 12)});
    // This outline returns to its start before it is closed. The repeated point must not count, so
    // it has 3 points and not 4.
    ql::Layer closedOnStart = rectPath(QStringLiteral("r"), QRectF(0, 0, 10, 10));
    closedOnStart.path = ql::PathData();
    closedOnStart.path.moveTo({0, 0});
    closedOnStart.path.lineTo({10, 0});
    closedOnStart.path.lineTo({10, 10});
    closedOnStart.path.lineTo({0, 0});
    closedOnStart.path.close();
    page.insertLayer(closedOnStart, std::nullopt);
    EXPECT_TRUE(ql::describe(page, 10).contains(QLatin1String("12 points")));
    EXPECT_TRUE(ql::describe(page, 10).contains(QLatin1String("3 points")));
    const auto q = ql::LayerQuery::fromJson(QJsonDocument::fromJson(R"({"minPoints":3,"maxPoints":3})").object()).query;
    // Only r matches. The polygon has 12 points.
    EXPECT_EQ(ql::find(page, *q, {}), QStringList{QStringLiteral("r")});
}

TEST(PageDescription, EmptyPageAndOddNumbers)
{
    ql::Page page(QStringLiteral("Blank"));
    EXPECT_EQ(ql::describe(page, 200), QString::fromUtf8("page \u201CBlank\u201D, 0 layers"));
    page.insertLayer(rectPath(QStringLiteral("odd"), QRectF(0.25, -3.04, 10.55, 2)), std::nullopt);
    // Numbers are rounded to one decimal and a trailing zero is dropped: 10.55 gives 10.6, 0.25
    // gives 0.3 and -3.04 gives -3.
    EXPECT_TRUE(ql::describe(page, 200).contains(QString::fromUtf8("10.6\u00D72 at 0.3,-3")));
}
