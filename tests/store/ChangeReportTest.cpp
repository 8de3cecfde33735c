// Every commit, undo and redo reports what it changed on which page.
#include "StoreFixture.h"

#include <QSignalSpy>

#include <functional>

namespace ql {
// GoogleTest finds this through the argument's namespace, so it has to stay in ql beside
// PageChange. A failed comparison then reads, for example, "page 0 changed {g,g1} added {} removed
// {}".
void PrintTo(const PageChange& c, std::ostream* os)
{
    auto list = [](const QSet<QString>& s) {
        QStringList l(s.begin(), s.end());
        // QSet has no fixed iteration order; sorting keeps failure messages the same from run to
        // run.
        l.sort();
        return l.join(',').toStdString();
    };
    *os << "page " << c.page << " changed {" << list(c.changed) << "} added {" << list(c.added) << "} removed {"
        << list(c.removed) << "}" << (c.wholePage ? " whole page" : "");
}
} // namespace ql

using namespace ql;
using namespace ql::test;

namespace {

QSet<QString> ids(std::initializer_list<const char*> names)
{
    QSet<QString> out;
    for (const char* n : names)
        out.insert(QString::fromLatin1(n));
    return out;
}

// Builds the expected report of a layer-level commit on the first page. Commits on another page,
// or on a whole page, need a PageChange written out in full.
PageChange change(QSet<QString> changed, QSet<QString> added = {}, QSet<QString> removed = {})
{
    return PageChange{0, std::move(changed), std::move(added), std::move(removed), false};
}

// Gives the report expected from an undo. Adding x reports it as added, so undoing that reports it
// as removed, while changed layers stay in the changed set both ways. The argument is a copy, so
// the caller can still compare the redo with the original.
PageChange inverse(PageChange c)
{
    std::swap(c.added, c.removed);
    return c;
}

// Collects the reports of one action.
class Reports {
public:
    explicit Reports(DocumentStore& store)
    {
        // context_ is the receiver, so the connection ends with this object and the captured this
        // is not used afterwards.
        QObject::connect(&store, &DocumentStore::committed, &context_, [this, &store](const PageChange& c) {
            reports.push_back(c);
            // Read while the signal is being handled, which is how the test can tell whether the
            // revision had already risen at that moment.
            revisions.push_back(store.revision());
        });
    }
    // Hands over the reports so far and leaves the list empty, so the next take() holds just what
    // came later. The revisions are not cleared.
    std::vector<PageChange> take() { return std::exchange(reports, {}); }
    std::vector<PageChange> reports;
    std::vector<int> revisions; // the revision each report saw

private:
    // Declared last and so destroyed first, which cuts the connection before the vectors it writes
    // to are gone.
    QObject context_;
};

// Page "A" holds a1, a2 and group g (holding g1).
struct ReportCase {
    const char* name;
    std::function<bool(DocumentStore&)> commit;
    // A default PageChange marks the grouping case, whose expected value the test works out after
    // the commit.
    PageChange expected;
};

// The expected sets follow a few rules. A group counts as changed when a layer inside it is edited
// or a layer moves into it. Removing a group lists its children as removed too. An edit that names
// an existing layer commits and reports it even if the lambda alters nothing.
const ReportCase kCases[] = {
    {"layer edit", [](DocumentStore& s) { return s.edit({"a1"}, "Hide", std::nullopt, [](Layer& l) { l.visible = false; }); },
     change(ids({"a1"}))},
    {"layer edit that changes nothing",
     [](DocumentStore& s) { return s.edit({"a2"}, "Nothing", std::nullopt, [](Layer&) {}); }, change(ids({"a2"}))},
    {"layer edit inside a group: the group changed too",
     [](DocumentStore& s) { return s.edit({"g1"}, "Hide", std::nullopt, [](Layer& l) { l.visible = false; }); },
     change(ids({"g1", "g"}))},
    {"nudge",
     [](DocumentStore& s) {
         s.setSelection({"a1", "a2"});
         return s.nudge(1, 0);
     },
     change(ids({"a1", "a2"}))},
    {"page transaction adding a layer",
     [](DocumentStore& s) { return s.mutatePage("Add", [](Page& p) { p.insertLayer(rectLayer("x"), std::nullopt); }); },
     change({}, ids({"x"}))},
    {"page transaction removing a group with its child",
     [](DocumentStore& s) { return s.mutatePage("Remove", [](Page& p) { p.removeLayer("g"); }); },
     change({}, {}, ids({"g", "g1"}))},
    {"moving a layer into a group",
     [](DocumentStore& s) {
         // The layer is taken out and put back within one transaction, so a1 is reported as
         // changed and not as removed and added.
         return s.mutatePage("Move", [](Page& p) { p.insertLayer(*p.removeLayer("a1"), QStringLiteral("g"), 0); });
     },
     change(ids({"a1", "g"}))},
    {"bringing a layer to the front: only it changed place",
     [](DocumentStore& s) {
         // Layers that a1 passes on its way get a new index, yet they are not expected in the
         // report.
         s.setSelection({"a1"});
         return s.bringToFront();
     },
     change(ids({"a1"}))},
    {"grouping", [](DocumentStore& s) {
         s.setSelection({"a1", "a2"});
         if (!s.groupSelection())
             return false;
         // The test dereferences selectedLayerID() to learn the group's id, so the case succeeds
         // only if there is one.
         return s.selectedLayerID().has_value();
     },
     PageChange()}, // checked apart below: the group's id is made by the command
    {"adding a layer", [](DocumentStore& s) { return s.addLayer(rectLayer("x", 5, 5), "Draw"); }, change({}, ids({"x"}))},
    {"deleting the selection",
     [](DocumentStore& s) {
         // g1 is not selected but goes with its group, hence three removed ids for two selected.
         s.setSelection({"a2", "g"});
         return s.deleteSelection();
     },
     change({}, {}, ids({"a2", "g", "g1"}))},
};

} // namespace

TEST_F(StoreTest, CommitsUndoAndRedoReportWhatChanged)
{
    for (const ReportCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Adopting comes before the listener is created, so the log starts with the case's own
        // commit.
        store.adopt(twoPageDocument(), {});
        Reports reports(store);
        ASSERT_TRUE(c.commit(store));
        std::vector<PageChange> done = reports.take();
        ASSERT_EQ(done.size(), 1u);
        PageChange expected = c.expected;
        // No other case expects an empty report, so this comparison picks out grouping alone.
        if (expected == PageChange()) {
            // Grouping: a new group holding a1 and a2, which left the top level.
            const QString group = *store.selectedLayerID();
            expected = change(ids({"a1", "a2"}), {group});
        }
        EXPECT_EQ(done.front(), expected);
        EXPECT_EQ(reports.revisions.front(), store.revision()); // reported after the revision rose

        // The log was emptied above, so exactly one report here belongs to the undo; the redo is
        // checked the same way.
        store.undo();
        std::vector<PageChange> undone = reports.take();
        ASSERT_EQ(undone.size(), 1u);
        EXPECT_EQ(undone.front(), inverse(expected));

        store.redo();
        std::vector<PageChange> redone = reports.take();
        ASSERT_EQ(redone.size(), 1u);
        EXPECT_EQ(redone.front(), expected);
    }
}

// A resize scales a group's children with it: they changed too, in the resize, its undo and redo.
TEST_F(StoreTest, AResizeReportsTheChildrenOfTheGroupsItScaled)
{
    store.adopt(twoPageDocument(), {});
    // Sets up the group's size before anyone listens, which keeps this commit out of the three
    // reports counted below.
    ASSERT_TRUE(store.edit({"g"}, "Size", std::nullopt, [](Layer& l) { l.frame = QRectF(0, 40, 20, 20); }));
    Reports reports(store);
    store.setSelection({"g"});
    // The gesture yields a single report at endResize; undo and redo bring the total to three.
    // Nothing is added or removed, so all three are equal.
    store.beginResize();
    ASSERT_TRUE(store.endResize({2, 3}, {0, 0}));
    store.undo();
    store.redo();
    const std::vector<PageChange> done = reports.take();
    ASSERT_EQ(done.size(), 3u);
    for (const PageChange& c : done)
        EXPECT_EQ(c, change(ids({"g", "g1"})));
}

TEST_F(StoreTest, ReportsNameThePageTheyChanged)
{
    Reports reports(store);
    store.setPageIndex(1);
    ASSERT_TRUE(store.edit({"b1"}, "Hide", std::nullopt, [](Layer& l) { l.visible = false; }));
    // Page 0 is shown again before the undo, so a report naming the shown page instead of the
    // edited one would be caught.
    store.setPageIndex(0);
    EXPECT_TRUE(reports.take().front().page == 1);
    store.undo(); // shows page B again
    const std::vector<PageChange> undone = reports.take();
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone.front(), (PageChange{1, ids({"b1"}), {}, {}, false}));
    EXPECT_EQ(store.pageIndex(), 1);
}

TEST_F(StoreTest, PageCommandsReportTheWholePage)
{
    Reports reports(store);
    ASSERT_TRUE(store.addPage());
    ASSERT_TRUE(store.renamePage(1, QStringLiteral("Renamed")));
    ASSERT_TRUE(store.deletePage(0));
    // Brings back the page deleted just before and is the fourth report, after add, rename and
    // delete.
    store.undo();
    const std::vector<PageChange> all = reports.take();
    ASSERT_EQ(all.size(), 4u);
    for (const PageChange& c : all)
        EXPECT_TRUE(c.wholePage);
    EXPECT_EQ(all[0].page, 1); // the added page is shown
    EXPECT_EQ(all.back().page, store.pageIndex());
}

TEST_F(StoreTest, NothingCommittedReportsNothing)
{
    Reports reports(store);
    // An id that matches no layer commits nothing, unlike the no-op edit of the existing a2 in the
    // table above.
    EXPECT_FALSE(store.edit({"nowhere"}, "X", std::nullopt, [](Layer& l) { l.visible = false; }));
    EXPECT_FALSE(store.mutatePage("X", [](Page&) {}));
    // Selection and tool are not document content, so changing them must stay silent.
    store.setSelection({"a1"});
    store.setTool(DocumentStore::Tool::pen);
    EXPECT_TRUE(reports.reports.empty());
}

// What a commit changed is found only while someone listens: steps committed before the first
// listener still report what they change when undone and redone after it.
TEST_F(StoreTest, StepsCommittedBeforeAnyListenerReportOnceListenedTo)
{
    store.setSelection({"a1", "g1"});
    ASSERT_TRUE(store.nudge(1, 0));
    ASSERT_TRUE(store.mutatePage("Add", [](Page& p) { p.insertLayer(rectLayer("x"), std::nullopt); }));
    Reports reports(store);
    // Undo runs backwards: the first takes x away again and the second reverts the nudge. The redo
    // then repeats the nudge, so the second and third reports match, with g listed because g1
    // moved inside it.
    store.undo();
    store.undo();
    store.redo();
    ASSERT_TRUE(store.edit({"a2"}, "Hide", std::nullopt, [](Layer& l) { l.visible = false; }));
    const std::vector<PageChange> all = reports.take();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], change({}, {}, ids({"x"})));
    EXPECT_EQ(all[1], change(ids({"a1", "g1", "g"})));
    EXPECT_EQ(all[2], change(ids({"a1", "g1", "g"})));
    EXPECT_EQ(all[3], change(ids({"a2"})));
}
