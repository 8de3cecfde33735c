/*
 * Checks how clicks, select-all and a marquee change the store's selection, and which selected
 * layer counts as frontmost. The click table starts from one set, performs a single click and
 * compares the whole result; the other tests cover sequences and page contents. Selection is also
 * tied to merging of edits: a click that changes the set ends the running merge.
 */
#include "EditCases.h"

using namespace ql;
using namespace ql::test;

namespace {

struct ClickCase {
    const char* name;
    QSet<QString> before;
    // nullopt is a click on empty canvas, which clears the selection unless the click extends it.
    std::optional<QString> id;
    bool extend;
    QSet<QString> after;
};

// GoogleTest finds this by argument-dependent lookup, so failures show the case name instead of
// the struct's raw bytes.
void PrintTo(const ClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class Click : public EditTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(Click, SetsTheSelection)
{
    const ClickCase& c = GetParam();
    store.setSelection(c.before);
    store.select(c.id, c.extend);
    EXPECT_EQ(store.selection(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Selection, Click,
    ::testing::Values(ClickCase{"emptyCanvasClears", {"a1", "a2"}, std::nullopt, false, {}},
                      ClickCase{"emptyCanvasExtendedKeeps", {"a1", "a2"}, std::nullopt, true, {"a1", "a2"}},
                      ClickCase{"extendAdds", {"a1"}, QString("a2"), true, {"a1", "a2"}},
                      ClickCase{"extendRemoves", {"a1", "a2"}, QString("a2"), true, {"a1"}},
                      ClickCase{"plainReplaces", {"a1", "a2"}, QString("g1"), false, {"g1"}},
                      ClickCase{"plainOnOnlySelected", {"a1"}, QString("a1"), false, {"a1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditTest, TwoExtendedClicksLeaveTheSelection)
{
    store.setSelection({"a1"});
    store.select(QStringLiteral("a2"), true);
    store.select(QStringLiteral("a2"), true);
    EXPECT_EQ(store.selection(), QSet<QString>{"a1"});
}

TEST_F(EditTest, ClickOnTheOnlySelectedLayerKeepsTheRunningMerge)
{
    store.setSelection({"a1"});
    store.skew(QStringLiteral("a1"), 5, 0);
    // The set is {a1} before and after, so the merge opened by the skew must survive.
    store.select(QStringLiteral("a1"), false);
    EXPECT_TRUE(store.coalescing().has_value());
    store.select(QStringLiteral("a2"), false);
    EXPECT_FALSE(store.coalescing().has_value());
}

TEST_F(EditTest, SelectAllTakesArtboardChildrenAndLooseLayers)
{
    store.selectAll();
    const QSet<QString> got = store.selection();
    EXPECT_TRUE(got.contains("b1"));
    EXPECT_TRUE(got.contains("a1"));
    EXPECT_TRUE(got.contains("g"));
    // An artboard gives way to its children, while a group is taken whole without its members.
    EXPECT_FALSE(got.contains("board"));
    EXPECT_FALSE(got.contains("g1"));
    EXPECT_EQ(got.size(), store.page()->layers().size());
}

TEST_F(EditTest, SelectAllOnEmptyPageSelectsNothing)
{
    store.setSelection({"a1"});
    store.adopt(Document({Page(QStringLiteral("Empty"))}), {});
    // Set after adopt, so that an empty result can come only from selectAll itself.
    store.setSelection({"stale"});
    store.selectAll();
    EXPECT_TRUE(store.selection().isEmpty());
}

TEST_F(EditTest, MarqueeSelectsWhatItCatches)
{
    store.setSelection({"g"});
    store.selectAll(QRectF(-1, -1, 12, 12), *store.page(), false);
    EXPECT_EQ(store.selection(), QSet<QString>{"a1"});
    // Spans x 19 to 24 and catches a2; extending adds it to a1, whereas the plain marquee above
    // dropped g.
    store.selectAll(QRectF(19, -1, 5, 5), *store.page(), true);
    EXPECT_EQ(store.selection(), (QSet<QString>{"a1", "a2"}));
    store.selectAll(QRectF(-500, -500, 1, 1), *store.page(), true);
    EXPECT_EQ(store.selection(), (QSet<QString>{"a1", "a2"}));
    store.selectAll(QRectF(-500, -500, 1, 1), *store.page(), false);
    EXPECT_TRUE(store.selection().isEmpty());
}

TEST_F(EditTest, FrontmostSelectedIsTheSelectedLayerDrawnLast)
{
    // A local copy that is never put in the store: the selected ids come from the store, the
    // layers and their order from the argument.
    Page page = *store.page();
    // A combined shape on the board: its members are never the answer.
    Layer shape = groupLayer("shape", {rectLayer("m1")});
    shape.kind = LayerKind::shapeGroup;
    page.insertLayer(shape, QString("board"));
    const struct {
        QSet<QString> selection;
        std::optional<QString> want;
    } rows[] = {
        {{"board", "b1"}, QString("b1")},
        {{"board"}, std::nullopt},
        {{"a1", "g1", "a2"}, QString("g1")},
        {{"b1", "a1"}, QString("a1")},
        {{"m1"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) {
        store.setSelection(row.selection);
        EXPECT_EQ(store.frontmostSelected(page), row.want) << QStringList(row.selection.begin(), row.selection.end()).join(',').toStdString();
    }
}

} // namespace
