#include "app/AppDelegate.h"
#include "app/LayerNode.h"
#include "app/LayerOutline.h"
#include "app/LayerOutlineModel.h"
#include "app/TestFixture.h"
#include "tests/store/StoreFixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <random>

using namespace ql;
using namespace ql::test;

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

namespace {

Layer textLayer(const QString& id, const QString& text)
{
    Layer l(LayerKind::text);
    l.id = id;
    l.text.edit().text = text;
    l.frame = QRectF(0, 0, 40, 20);
    return l;
}

// "Page": backdrop "a1", group "g" (holding "g1" behind "g2"), an unnamed text, artboard "art"
// holding an empty group "e"; frontmost last.
Document outlineDocument()
{
    Layer unnamedText = textLayer(QStringLiteral("t"), QStringLiteral("two\nlines"));
    Layer unnamedPath = rectLayer(QStringLiteral("p"));
    unnamedPath.name.clear();
    Layer board = groupLayer(QStringLiteral("art"), {groupLayer(QStringLiteral("e"), {})});
    board.isArtboard = true;
    Page page(QStringLiteral("Page"));
    page.setLayers(LayerList{rectLayer(QStringLiteral("a1")), unnamedPath,
                             groupLayer(QStringLiteral("g"), {rectLayer(QStringLiteral("g1")), rectLayer(QStringLiteral("g2"))}),
                             unnamedText, board});
    Page other(QStringLiteral("Other"));
    other.setLayers(LayerList{groupLayer(QStringLiteral("og"), {rectLayer(QStringLiteral("o1"))})});
    return Document({page, other});
}

// The rows as the outline shows them: one line per row, indented two spaces per level.
QStringList rows(const QAbstractItemModel& model, const QModelIndex& parent = {}, int depth = 0)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        out << QString(depth * 2, QLatin1Char(' ')) + i.data().toString();
        out << rows(model, i, depth + 1);
    }
    return out;
}

// The same for a page, built from the layers themselves.
QStringList rows(const ql::LayerList& layers, int depth = 0)
{
    QStringList out;
    for (int i = layers.size() - 1; i >= 0; --i) {
        out << QString(depth * 2, QLatin1Char(' ')) + LayerNode(layers[i]).name;
        if (layers[i].isContainer())
            out << rows(layers[i].children, depth + 1);
    }
    return out;
}

// Checks the model's consistency on every signal and fails the test on any complaint.
class CheckedModel {
public:
    explicit CheckedModel(QAbstractItemModel* model)
        : tester_(model, QAbstractItemModelTester::FailureReportingMode::Warning)
    {
        complaints = 0;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString&) {
            if (context.category && QByteArray(context.category) == "qt.modeltest")
                ++complaints;
        });
    }
    ~CheckedModel()
    {
        qInstallMessageHandler(previous_);
        EXPECT_EQ(complaints, 0);
    }

private:
    static inline int complaints = 0;
    QtMessageHandler previous_;
    QAbstractItemModelTester tester_;
};

class LayerOutlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.adopt(outlineDocument(), {});
        outline = std::make_unique<LayerOutline>(store);
        outline->resize(300, 600);
        outline->show();
        QCoreApplication::processEvents();
    }

    QModelIndex indexOf(const QString& id) const
    {
        return outline->model().indexOf(outline->model().itemFor(id));
    }
    QStringList shown() const { return rows(outline->model()); }

    DocumentStore store;
    std::unique_ptr<LayerOutline> outline;
};

TEST_F(LayerOutlineTest, MirrorsThePageFrontmostFirst)
{
    EXPECT_EQ(shown(), (QStringList{"art", "  e", "two lines", "g", "  g2", "  g1", "Path", "a1"}));
    const LayerNode text(*store.page()->layer(QStringLiteral("t")));
    EXPECT_EQ(text.kindLabel, QStringLiteral("two lines"));
    EXPECT_EQ(text.systemImage, QStringLiteral("textformat"));
    const LayerNode board(*store.page()->layer(QStringLiteral("art")));
    EXPECT_EQ(board.kindLabel, QStringLiteral("Artboard"));
    EXPECT_EQ(board.systemImage, QStringLiteral("rectangle.dashed"));
    ASSERT_TRUE(board.children.has_value());
    EXPECT_EQ(board.children->size(), 1u);
    EXPECT_FALSE(text.children.has_value());
    // An empty group still has a disclosure triangle; its row is marked secondary.
    EXPECT_TRUE(outline->model().hasChildren(indexOf(QStringLiteral("e"))));
    EXPECT_EQ(indexOf(QStringLiteral("g")).data(LayerOutlineModel::IdentifierRole).toString(), QStringLiteral("layer-g"));

    // Another page replaces the rows.
    store.setPageIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), (QStringList{"og", "  o1"}));
}

// Items sorted for showing (a selection's rows, a drag's layers) come in the order of the rows:
// a container before what it holds, the frontmost first at every level.
TEST_F(LayerOutlineTest, ItemsSortInTheOrderOfTheirRows)
{
    const LayerOutlineModel& model = outline->model();
    std::vector<const LayerItem*> inRows;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            inRows.push_back(model.itemAt(i));
            walk(i);
        }
    };
    walk({});
    ASSERT_EQ(inRows.size(), 8u);
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<const LayerItem*> items = inRows;
        std::shuffle(items.begin(), items.end(), random);
        std::sort(items.begin(), items.end(), LayerOutlineModel::showsBefore);
        EXPECT_EQ(items, inRows);
    }
    for (const LayerItem* item : inRows)
        EXPECT_FALSE(LayerOutlineModel::showsBefore(item, item));
}

TEST_F(LayerOutlineTest, LookupFindsNestedLayersDepthFirst)
{
    const ql::LayerList& layers = store.page()->layers();
    EXPECT_EQ(LayerLookup::find(QStringLiteral("g2"), layers)->id, QStringLiteral("g2"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("e"), layers)->id, QStringLiteral("e"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("nowhere"), layers), nullptr);
}

// Every edit updates the rows in place: the tree always matches the page, the model never
// resets, and expansion and selection stay with their layers.
TEST_F(LayerOutlineTest, EditsUpdateRowsInPlace)
{
    CheckedModel checked(&outline->model());
    QSignalSpy resets(&outline->model(), &QAbstractItemModel::modelReset);
    outline->view().expand(indexOf(QStringLiteral("g")));
    const LayerItem* groupItem = outline->model().itemFor(QStringLiteral("g"));

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"rename", [&] { store.rename(QStringLiteral("g1"), QStringLiteral("Renamed")); }},
        {"bring to front", [&] { store.setSelection({QStringLiteral("a1")}); store.bringToFront(); }},
        {"send to back", [&] { store.setSelection({QStringLiteral("a1")}); store.sendToBack(); }},
        {"hide", [&] { store.setSelection({QStringLiteral("g2")}); store.toggleLockOrHide(true); }},
        {"delete", [&] { store.setSelection({QStringLiteral("p")}); store.deleteSelection(); }},
        {"group two", [&] { store.setSelection({QStringLiteral("a1"), QStringLiteral("t")}); store.groupSelection(); }},
        {"move into group", [&] { store.moveLayers({QStringLiteral("g2")}, QStringLiteral("e"), 0); }},
        {"undo", [&] { store.undo(); }},
        {"undo", [&] { store.undo(); }},
        {"undo", [&] { store.undo(); }},
        {"redo", [&] { store.redo(); }},
        {"kept", [&] {
             // The group survived all of the above with its item, and with it its expansion.
             EXPECT_EQ(outline->model().itemFor(QStringLiteral("g")), groupItem);
             EXPECT_TRUE(outline->view().isExpanded(indexOf(QStringLiteral("g"))));
         }},
        {"ungroup", [&] { store.setSelection({QStringLiteral("g")}); store.ungroupSelection(); }},
        {"undo", [&] { store.undo(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), rows(store.page()->layers()));
    }
    EXPECT_EQ(resets.count(), 0);
    // Ungrouping and undoing it made the group anew; the expansion is remembered by its id.
    EXPECT_TRUE(outline->view().isExpanded(indexOf(QStringLiteral("g"))));
    // The selection the store holds is the one the rows show.
    store.setSelection({QStringLiteral("g1")});
    store.rename(QStringLiteral("g1"), QStringLiteral("Again"));
    const QModelIndexList selected = outline->view().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first(), indexOf(QStringLiteral("g1")));
}

// Many random moves between levels, deletions and undos: after each, the rows are the page's.
TEST_F(LayerOutlineTest, RandomRegroupingKeepsRowsInStep)
{
    CheckedModel checked(&outline->model());
    std::vector<Layer> many;
    for (int i = 0; i < 12; ++i) {
        std::vector<Layer> kids;
        for (int k = 0; k < 4; ++k)
            kids.push_back(rectLayer(QStringLiteral("r%1_%2").arg(i).arg(k), k * 3, i * 3));
        many.push_back(groupLayer(QStringLiteral("G%1").arg(i), kids));
    }
    Page page(QStringLiteral("Many"));
    page.setLayers(ql::LayerList(many));
    store.adopt(Document({page}), {});
    QCoreApplication::processEvents();
    std::mt19937 random(7);
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        QStringList ids;
        QStringList containers;
        store.page()->forEachLayer([&](const Layer& l, int) {
            ids << l.id;
            if (l.isContainer())
                containers << l.id;
        });
        if (ids.isEmpty())
            break;
        const int choice = int(random() % 10);
        if (choice == 5) {
            QSet<QString> chosen{ids[int(random() % ids.size())]};
            if (random() % 2)
                chosen << ids[int(random() % ids.size())];
            store.setSelection(chosen);
            switch (random() % 4) {
            case 0: store.bringToFront(); break;
            case 1: store.sendToBack(); break;
            case 2: store.bringForward(); break;
            default: store.sendBackward(); break;
            }
        } else if (choice < 6) {
            QStringList moving{ids[int(random() % ids.size())]};
            if (random() % 2)
                moving << ids[int(random() % ids.size())];
            std::optional<QString> into;
            if (random() % 3)
                into = containers[int(random() % containers.size())];
            store.moveLayers(moving, into, int(random() % 6));
        } else if (choice < 8) {
            store.undo();
        } else if (choice < 9) {
            store.setSelection({ids[int(random() % ids.size())]});
            store.deleteSelection();
        } else {
            store.redo();
        }
        ASSERT_EQ(shown(), rows(store.page()->layers()));
    }
}

TEST_F(LayerOutlineTest, RepeatedIdsEachGetARow)
{
    LayerOutlineModel model;
    model.reset(ql::LayerList{rectLayer("x"), rectLayer("y")});
    const ql::LayerList repeated{rectLayer("y"), rectLayer("x"), rectLayer("y", 5)};
    model.update(repeated);
    EXPECT_EQ(rows(model), rows(repeated));
    model.update(ql::LayerList{rectLayer("x")});
    EXPECT_EQ(rows(model), (QStringList{"x"}));
}

TEST_F(LayerOutlineTest, FollowsAndSetsTheSelection)
{
    QItemSelectionModel& rowsSelected = *outline->view().selectionModel();
    // From the store: ancestors open once for a new selection.
    store.moveLayers({QStringLiteral("a1")}, QStringLiteral("g"), 0);
    ASSERT_FALSE(outline->view().isExpanded(indexOf(QStringLiteral("g"))));
    store.setSelection({QStringLiteral("a1")});
    EXPECT_TRUE(outline->view().isExpanded(indexOf(QStringLiteral("g"))));
    EXPECT_EQ(rowsSelected.selectedRows(), (QModelIndexList{indexOf(QStringLiteral("a1"))}));
    // A group folded by the user stays folded through later updates of the same selection.
    outline->view().collapse(indexOf(QStringLiteral("g")));
    store.rename(QStringLiteral("t"), QStringLiteral("Note"));
    EXPECT_FALSE(outline->view().isExpanded(indexOf(QStringLiteral("g"))));

    // An edit that keeps the rows keeps them selected; a selection cleared and chosen again in
    // the store is shown again.
    const auto selectedIds = [&] {
        QSet<QString> ids;
        for (const QModelIndex& row : rowsSelected.selectedRows())
            ids.insert(outline->model().itemAt(row)->id);
        return ids;
    };
    const QSet<QString> pair{QStringLiteral("a1"), QStringLiteral("t")};
    outline->view().expand(indexOf(QStringLiteral("g")));
    store.setSelection(pair);
    store.nudge(1, 0);
    EXPECT_EQ(selectedIds(), pair);
    store.setSelection({});
    EXPECT_FALSE(rowsSelected.hasSelection());
    store.setSelection(pair);
    EXPECT_EQ(selectedIds(), pair);
    // Folding hides a selected row: it leaves the view's selection at the next update.
    outline->view().collapse(indexOf(QStringLiteral("g")));
    store.nudge(1, 0);
    EXPECT_EQ(selectedIds(), QSet<QString>{QStringLiteral("t")});

    // From the outline: several rows make one write of one set; the store's answer writes nothing back.
    QSignalSpy writes(&store, &DocumentStore::selectionChanged);
    QItemSelection both(indexOf(QStringLiteral("t")), indexOf(QStringLiteral("t")));
    both.select(indexOf(QStringLiteral("art")), indexOf(QStringLiteral("art")));
    rowsSelected.select(both, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(store.selection(), (QSet<QString>{QStringLiteral("t"), QStringLiteral("art")}));
    EXPECT_EQ(writes.count(), 1);

    // Escape clears; Delete removes the selected layers; with no row selected Delete does nothing.
    QTest::keyClick(&outline->view(), Qt::Key_Escape);
    EXPECT_TRUE(store.selection().isEmpty());
    const int layers = store.page()->layerCount();
    QTest::keyClick(&outline->view(), Qt::Key_Delete);
    EXPECT_EQ(store.page()->layerCount(), layers);
    store.setSelection({QStringLiteral("t")});
    QTest::keyClick(&outline->view(), Qt::Key_Delete);
    EXPECT_FALSE(store.page()->contains(QStringLiteral("t")));
    EXPECT_TRUE(store.undoManager().undoActionName().startsWith(QStringLiteral("Delete ")));
}

// Rows inside groups nobody opened yet are made only when reached: a layer selected deep inside
// them (as on the canvas) opens its groups and selects its row; edits made inside them show when
// they open; and groups opened once open again after another page was shown.
TEST_F(LayerOutlineTest, RowsInsideUnopenedGroupsFollowThePage)
{
    const auto nested = [] {
        Layer inner = groupLayer(QStringLiteral("inner"), {rectLayer(QStringLiteral("deep")), rectLayer(QStringLiteral("beside"))});
        Layer mid = groupLayer(QStringLiteral("mid"), {inner, rectLayer(QStringLiteral("m1"))});
        Page page(QStringLiteral("Nested"));
        page.setLayers(LayerList{groupLayer(QStringLiteral("outer"), {mid}), groupLayer(QStringLiteral("side"), {rectLayer(QStringLiteral("s1"))}),
                                 rectLayer(QStringLiteral("top"))});
        Page other(QStringLiteral("Other"));
        other.setLayers(LayerList{rectLayer(QStringLiteral("o"))});
        return Document({page, other});
    };
    struct Case {
        const char* name;
        std::function<void()> edit;
        const char* opened; // the group opened afterwards
    };
    const Case cases[] = {
        {"rename inside", [&] { store.rename(QStringLiteral("deep"), QStringLiteral("Renamed")); }, "inner"},
        {"move into", [&] { store.moveLayers({QStringLiteral("top")}, QStringLiteral("inner"), 1); }, "inner"},
        {"move out", [&] { store.moveLayers({QStringLiteral("beside")}, std::nullopt, 0); }, "inner"},
        {"empty a group", [&] { store.moveLayers({QStringLiteral("s1")}, std::nullopt, 0); }, "side"},
        {"undo inside", [&] { store.moveLayers({QStringLiteral("m1")}, QStringLiteral("side"), 0); store.undo(); }, "mid"},
    };
    // A fresh list for each: groups opened once open again by their ids.
    const auto freshList = [&] {
        store.adopt(nested(), {});
        outline = std::make_unique<LayerOutline>(store);
        outline->resize(300, 600);
        outline->show();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshList();
        c.edit();
        outline->view().expand(indexOf(QString::fromLatin1(c.opened)));
        EXPECT_TRUE(outline->view().isExpanded(indexOf(QString::fromLatin1(c.opened))));
        EXPECT_EQ(shown(), rows(store.page()->layers()));
    }

    freshList();
    ASSERT_FALSE(outline->view().isExpanded(indexOf(QStringLiteral("outer"))));
    store.setSelection({QStringLiteral("deep")});
    for (const char* id : {"outer", "mid", "inner"})
        EXPECT_TRUE(outline->view().isExpanded(indexOf(QString::fromLatin1(id)))) << id;
    EXPECT_EQ(outline->view().selectionModel()->selectedRows(), (QModelIndexList{indexOf(QStringLiteral("deep"))}));
    const QModelIndex deep = indexOf(QStringLiteral("deep"));
    EXPECT_EQ(deep.data().toString(), QStringLiteral("deep"));
    EXPECT_EQ(deep.parent(), indexOf(QStringLiteral("inner")));

    // Folded outside, the inner groups stay open for when the outer one opens again, also
    // after another page was shown.
    outline->view().collapse(indexOf(QStringLiteral("outer")));
    store.setSelection({});
    store.setPageIndex(1);
    store.setPageIndex(0);
    EXPECT_FALSE(outline->view().isExpanded(indexOf(QStringLiteral("outer"))));
    outline->view().expand(indexOf(QStringLiteral("outer")));
    for (const char* id : {"mid", "inner"})
        EXPECT_TRUE(outline->view().isExpanded(indexOf(QString::fromLatin1(id)))) << id;
}

// A flat page of many more top-level layers than are made at once: every row counts from the
// start and shows its own layer when reached, in any order, before the rest are made; a layer
// selected deep in the page selects its row; an edit meanwhile brings the rows in line; a group
// opened there opens again after another page was shown.
TEST_F(LayerOutlineTest, LargeFlatPageRowsAreMadeAsReached)
{
    const int count = LayerOutlineModel::kRootsMadeAtOnce * 3 + 5;
    std::vector<Layer> layers;
    for (int i = 0; i < count; ++i)
        layers.push_back(i == 2 ? groupLayer(QStringLiteral("g"), {rectLayer(QStringLiteral("inside"))})
                                : rectLayer(QStringLiteral("r%1").arg(i)));
    Page flat(QStringLiteral("Flat"));
    flat.setLayers(LayerList(layers));
    Page other(QStringLiteral("Other"));
    other.setLayers(LayerList{rectLayer(QStringLiteral("o"))});
    store.adopt(Document({flat, other}), {});
    const LayerOutlineModel& model = outline->model();
    ASSERT_EQ(model.rowCount(), count);
    const auto nameAt = [&](int row) { return model.index(row, 0).data().toString(); };
    for (const int i : {7, count - 1, 0, count / 2, 2})
        EXPECT_EQ(nameAt(count - 1 - i), i == 2 ? QStringLiteral("g") : QStringLiteral("r%1").arg(i)) << i;
    EXPECT_TRUE(model.hasChildren(model.index(count - 1 - 2, 0)));
    EXPECT_FALSE(model.hasChildren(model.index(count - 1 - 3, 0)));

    store.setSelection({QStringLiteral("r9")});
    const QModelIndexList selected = outline->view().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), count - 1 - 9);
    EXPECT_EQ(selected.front(), indexOf(QStringLiteral("r9")));
    EXPECT_EQ(model.itemAt(selected.front())->id, QStringLiteral("r9"));

    store.moveLayers({QStringLiteral("r4")}, std::nullopt, count);
    store.setSelection({QStringLiteral("r4")});
    EXPECT_EQ(outline->view().selectionModel()->selectedRows(), (QModelIndexList{model.index(0, 0)}));
    EXPECT_EQ(shown(), rows(store.page()->layers()));

    outline->view().expand(indexOf(QStringLiteral("g")));
    store.setPageIndex(1);
    store.setPageIndex(0);
    for (int i = 0; i < 50 && store.isPageLoading(); ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(model.rowCount(), count);
    EXPECT_TRUE(outline->view().isExpanded(indexOf(QStringLiteral("g"))));
    EXPECT_EQ(model.index(0, 0, indexOf(QStringLiteral("g"))).data().toString(), QStringLiteral("inside"));
    CheckedModel checked(&outline->model());
    EXPECT_EQ(shown(), rows(store.page()->layers()));
}

// Edits of a large flat page made before its rows are made (all of them selected and nudged,
// some deleted, moved, renamed, undone) leave the rows not shown unmade, and the list shows the page
// in order with the store's selection selected.
TEST_F(LayerOutlineTest, LargeFlatPageEditsKeepRowsUnmade)
{
    const int count = LayerOutlineModel::kRootsMadeAtOnce * 2 + 7;
    std::vector<Layer> layers;
    for (int i = 0; i < count; ++i)
        layers.push_back(i == 3 ? groupLayer(QStringLiteral("g"), {rectLayer(QStringLiteral("inside"))})
                                : rectLayer(QStringLiteral("r%1").arg(i)));
    Page flat(QStringLiteral("Flat"));
    flat.setLayers(LayerList(layers));
    const auto id = [](int i) { return QStringLiteral("r%1").arg(i); };
    struct Case {
        const char* name;
        std::function<void(DocumentStore&)> edit;
    };
    const std::vector<Case> cases = {
        {"select all", [](DocumentStore& s) { s.selectAll(); }},
        {"delete some", [&](DocumentStore& s) { s.setSelection({id(0), id(count / 2), id(count - 1)}); s.deleteSelection(); }},
        {"select all and nudge", [](DocumentStore& s) { s.selectAll(); s.nudge(1, 0); }},
        {"delete one", [&](DocumentStore& s) { s.setSelection({id(100)}); s.deleteSelection(); }},
        {"delete and undo", [&](DocumentStore& s) { s.setSelection({id(100)}); s.deleteSelection(); s.undo(); }},
        {"bring to front", [&](DocumentStore& s) { s.setSelection({id(5)}); s.bringToFront(); }},
        {"rename", [&](DocumentStore& s) { s.rename(id(count / 2), QStringLiteral("Renamed")); s.setSelection({id(count / 2)}); }},
        {"select inside", [](DocumentStore& s) { s.setSelection({QStringLiteral("inside"), QStringLiteral("r1")}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.adopt(Document({flat}), {});
        QCoreApplication::processEvents();
        const LayerOutlineModel& model = outline->model();
        {
            CheckedModel checked(&outline->model());
            c.edit(store);
            QCoreApplication::processEvents();
        }
        EXPECT_LT(model.madeRoots(), LayerOutlineModel::kRootsMadeAtOnce);
        QSet<QString> selectedIds;
        for (const QModelIndex& row : outline->view().selectionModel()->selectedRows())
            selectedIds.insert(row.data(LayerOutlineModel::IdRole).toString());
        EXPECT_EQ(selectedIds, store.selection());
        EXPECT_EQ(shown(), rows(store.page()->layers()));
    }

    // A row shown far down the list deleted: the list stays where it was scrolled.
    store.adopt(Document({flat}), {});
    QCoreApplication::processEvents();
    QScrollBar& bar = *outline->view().verticalScrollBar();
    bar.setValue(bar.maximum() / 2);
    const int scrolled = bar.value();
    const QModelIndex top = outline->view().indexAt(QPoint(4, 4));
    ASSERT_TRUE(top.isValid());
    store.setSelection({outline->model().idAt(top)});
    ASSERT_EQ(bar.value(), scrolled);
    store.deleteSelection();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), scrolled);
    EXPECT_LT(outline->model().madeRoots(), LayerOutlineModel::kRootsMadeAtOnce);
}

// A page of more top-level layers than the view is told of at once comes to it in steps, the
// front rows first; a layer selected far down is shown and scrolled to at once, and a Select
// All made meanwhile reaches the rows that come after it.
TEST_F(LayerOutlineTest, LargeFlatPageRowsComeInSteps)
{
    const int count = LayerOutlineModel::kRootsShownAtOnce * 2 + 9;
    std::vector<Layer> layers;
    for (int i = 0; i < count; ++i)
        layers.push_back(rectLayer(QStringLiteral("r%1").arg(i)));
    Page flat(QStringLiteral("Flat"));
    flat.setLayers(LayerList(std::move(layers)));
    const LayerOutlineModel& model = outline->model();
    const auto comeIn = [&] {
        for (int i = 0; i < 100 && model.showsMore(); ++i)
            QCoreApplication::processEvents();
    };
    const auto selectedIds = [&] {
        QSet<QString> ids;
        for (const QModelIndex& row : outline->view().selectionModel()->selectedRows())
            ids.insert(row.data(LayerOutlineModel::IdRole).toString());
        return ids;
    };
    CheckedModel checked(&outline->model());

    store.adopt(Document({flat}), {});
    EXPECT_EQ(model.rowCount(), LayerOutlineModel::kRootsShownAtOnce);
    store.setSelection({QStringLiteral("r1")});
    const QModelIndex far = model.index(count - 2, 0);
    ASSERT_TRUE(far.isValid());
    EXPECT_EQ(outline->view().selectionModel()->selectedRows(), (QModelIndexList{far}));
    EXPECT_TRUE(outline->view().viewport()->rect().contains(outline->view().visualRect(far).center()));
    comeIn();
    EXPECT_EQ(model.rowCount(), count);
    EXPECT_EQ(shown(), rows(store.page()->layers()));

    store.adopt(outlineDocument(), {});
    store.adopt(Document({flat}), {});
    EXPECT_EQ(model.rowCount(), LayerOutlineModel::kRootsShownAtOnce);
    store.selectAll();
    comeIn();
    EXPECT_EQ(model.rowCount(), count);
    EXPECT_EQ(selectedIds(), store.selection());
    EXPECT_EQ(shown(), rows(store.page()->layers()));

    // A row far down deleted once they are all in, their items not made: the list stays where
    // it was scrolled.
    store.adopt(outlineDocument(), {});
    store.adopt(Document({flat}), {});
    comeIn();
    QScrollBar& bar = *outline->view().verticalScrollBar();
    bar.setValue(bar.maximum() - 100);
    const int scrolled = bar.value();
    const QModelIndex top = outline->view().indexAt(QPoint(4, 4));
    ASSERT_TRUE(top.isValid());
    store.setSelection({model.idAt(top)});
    ASSERT_EQ(bar.value(), scrolled);
    store.deleteSelection();
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), scrolled);
    EXPECT_EQ(model.rowCount(), count - 1);
}

// The arrow keys move the selection of the front document by 1 point, 10 with Shift.
TEST_F(LayerOutlineTest, ArrowKeysNudgeTheFrontDocument)
{
    auto origin = [&] { return store.page()->layer(QStringLiteral("a1"))->frame.topLeft(); };
    // Without a front document the keys do nothing, and are taken all the same.
    store.setSelection({QStringLiteral("a1")});
    QTest::keyClick(&outline->view(), Qt::Key_Left);
    EXPECT_EQ(origin(), QPointF(0, 0));

    AppDelegate delegate;
    delegate.registerStore(&store);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QPointF moved;
    };
    const Case cases[] = {
        {Qt::Key_Left, Qt::ShiftModifier, {-10, 0}},
        {Qt::Key_Up, Qt::AltModifier, {0, -1}},
        {Qt::Key_Right, Qt::NoModifier, {1, 0}},
        {Qt::Key_Down, Qt::ShiftModifier | Qt::ControlModifier, {0, 10}},
    };
    for (const Case& c : cases) {
        const QPointF before = origin();
        QTest::keyClick(&outline->view(), c.key, c.modifiers);
        EXPECT_EQ(origin() - before, c.moved);
        EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Nudge"));
    }
    // With no row selected the arrows move the outline's own row selection.
    store.setSelection({});
    outline->view().setCurrentIndex(indexOf(QStringLiteral("art")));
    outline->view().selectionModel()->clear();
    const QPointF before = origin();
    QTest::keyClick(&outline->view(), Qt::Key_Down);
    EXPECT_EQ(origin(), before);
    EXPECT_FALSE(store.selection().isEmpty());
    delegate.unregisterStore(&store);
}

// In the interface-test mode every container is open after each update.
TEST_F(LayerOutlineTest, TestModeExpandsEveryContainer)
{
    TestFixture::configure({QStringLiteral("--ui-test-fixture")});
    store.setPageIndex(1);
    store.setPageIndex(0);
    store.groupSelection();
    store.setSelection({QStringLiteral("a1"), QStringLiteral("p")});
    store.groupSelection();
    TestFixture::configure({});
    for (const char* id : {"g", "art", "e"})
        EXPECT_TRUE(outline->view().isExpanded(indexOf(QString::fromLatin1(id)))) << id;
    const QString made = *store.selection().begin();
    EXPECT_TRUE(outline->view().isExpanded(indexOf(made)));
}

TEST_F(LayerOutlineTest, RenamesInPlace)
{
    struct Case {
        const char* name;
        QString typed;
        bool cancel;
        QString expected;
        bool step;
    };
    const Case cases[] = {
        {"new name, trimmed", QStringLiteral("  Hero \n"), false, QStringLiteral("Hero"), true},
        {"blank", QStringLiteral("   "), false, QStringLiteral("g"), false},
        {"unchanged", QStringLiteral("g"), false, QStringLiteral("g"), false},
        {"escape", QStringLiteral("Other"), true, QStringLiteral("g"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int steps = store.undoManager().undoCount();
        outline->beginRename(QStringLiteral("g"));
        auto* editor = outline->view().findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(c.typed);
        QTest::keyClick(editor, c.cancel ? Qt::Key_Escape : Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(store.page()->layer(QStringLiteral("g"))->name, c.expected);
        EXPECT_EQ(store.undoManager().undoCount(), steps + (c.step ? 1 : 0));
        EXPECT_EQ(indexOf(QStringLiteral("g")).data().toString(), c.expected);
        if (c.step) {
            EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Rename Layer"));
        }
    }
}

TEST_F(LayerOutlineTest, DropPlacesInPageOrder)
{
    // Three top-level rows of five: display row 0 is the frontmost place.
    struct Case {
        const char* name;
        QString parent; // empty: the top level
        int row;
        std::optional<QString> into;
        int at;
    };
    const int n = store.page()->layers().size();
    const Case cases[] = {
        {"above the first top-level row", {}, 0, std::nullopt, n},
        {"between the first and second", {}, 1, std::nullopt, n - 1},
        {"below the last", {}, n, std::nullopt, 0},
        {"onto the outline", {}, -1, std::nullopt, n},
        {"onto a group's row", QStringLiteral("g"), -1, QStringLiteral("g"), 2},
        {"top of a group", QStringLiteral("g"), 0, QStringLiteral("g"), 2},
        {"bottom of a group", QStringLiteral("g"), 2, QStringLiteral("g"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [into, at] = outline->model().dropTarget(c.row, c.parent.isEmpty() ? QModelIndex() : indexOf(c.parent));
        EXPECT_EQ(into, c.into);
        EXPECT_EQ(at, c.at);
    }
}

TEST_F(LayerOutlineTest, DragReordersAndRegroupsAsOneStep)
{
    LayerOutlineModel& model = outline->model();
    auto drag = [&](const QStringList& ids) {
        QModelIndexList rowsDragged;
        for (const QString& id : ids)
            rowsDragged << indexOf(id);
        return std::unique_ptr<QMimeData>(model.mimeData(rowsDragged));
    };

    // Two rows into a group: one step, both inside, their stacking kept; one undo restores both.
    const QStringList before = shown();
    const int steps = store.undoManager().undoCount();
    auto two = drag({QStringLiteral("t"), QStringLiteral("a1")});
    ASSERT_TRUE(model.canDropMimeData(two.get(), Qt::MoveAction, -1, 0, indexOf(QStringLiteral("g"))));
    ASSERT_TRUE(model.dropMimeData(two.get(), Qt::MoveAction, -1, 0, indexOf(QStringLiteral("g"))));
    EXPECT_EQ(store.page()->parent(QStringLiteral("t")), QStringLiteral("g"));
    EXPECT_EQ(store.page()->parent(QStringLiteral("a1")), QStringLiteral("g"));
    EXPECT_GT(store.page()->indexInParent(QStringLiteral("t")), store.page()->indexInParent(QStringLiteral("a1")));
    EXPECT_EQ(store.undoManager().undoCount(), steps + 1);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Move Layer"));
    EXPECT_EQ(shown(), rows(store.page()->layers()));
    store.undo();
    EXPECT_EQ(shown(), before);

    // Refused while dragging: onto a path row, into the dragged group itself or its descendants.
    auto group = drag({QStringLiteral("g")});
    EXPECT_FALSE(model.canDropMimeData(group.get(), Qt::MoveAction, -1, 0, indexOf(QStringLiteral("a1"))));
    EXPECT_FALSE(model.canDropMimeData(group.get(), Qt::MoveAction, -1, 0, indexOf(QStringLiteral("g"))));
    EXPECT_FALSE(model.canDropMimeData(group.get(), Qt::MoveAction, 0, 0, indexOf(QStringLiteral("g"))));
    EXPECT_FALSE(model.dropMimeData(group.get(), Qt::MoveAction, 0, 0, indexOf(QStringLiteral("g1"))));
    EXPECT_EQ(store.page()->parent(QStringLiteral("g")), std::nullopt);

    // A layer dropped back at its own place changes nothing and registers no step.
    const int g = store.page()->indexInParent(QStringLiteral("g"));
    const int n = store.page()->layers().size();
    const int ownRow = n - 1 - g;
    store.setIsDirty(false);
    const int unchanged = store.undoManager().undoCount();
    model.dropMimeData(group.get(), Qt::MoveAction, ownRow, 0, {});
    model.dropMimeData(group.get(), Qt::MoveAction, ownRow + 1, 0, {});
    EXPECT_EQ(store.undoManager().undoCount(), unchanged);
    EXPECT_FALSE(store.isDirty());

    // Something that is not a layer drag is never taken.
    QMimeData text;
    text.setText(QStringLiteral("g1"));
    EXPECT_FALSE(model.canDropMimeData(&text, Qt::MoveAction, 0, 0, {}));
}

TEST_F(LayerOutlineTest, OnlyItsOwnDragsAreTaken)
{
    // A drag of layer ids from another view or program arrives without this view as its source.
    QWidget window;
    auto* host = new QWidget(&window);
    host->setAcceptDrops(true);
    auto data = std::make_unique<QMimeData>();
    data->setData(LayerOutlineModel::layerType, QByteArray());
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(true);
    QCoreApplication::sendEvent(outline->view().viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    const int steps = store.undoManager().undoCount();
    QCoreApplication::sendEvent(outline->view().viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(store.undoManager().undoCount(), steps);
}

TEST_F(LayerOutlineTest, ContextMenuFollowsTheClickedLayer)
{
    auto titles = [](const QMenu& menu) {
        QStringList out;
        for (const QAction* a : menu.actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    };
    // Outside the rows: no menu.
    EXPECT_EQ(outline->menuFor(QModelIndex()), nullptr);

    store.edit({QStringLiteral("a1")}, QStringLiteral("Flags"), std::nullopt, [](Layer& l) {
        l.locked = true;
        l.visible = false;
        l.isMask = true;
        l.ignoresMask = true;
    });
    store.setSelection({QStringLiteral("g")});
    auto flagged = outline->menuFor(indexOf(QStringLiteral("a1")));
    ASSERT_NE(flagged, nullptr);
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("a1")}); // an unselected row is selected alone
    const QStringList a1 = titles(*flagged);
    for (const char* t : {"Unlock", "Show Layer", "Remove Mask", "Honour Mask"})
        EXPECT_TRUE(a1.contains(QString::fromUtf8(t))) << t;
    EXPECT_FALSE(a1.contains(QStringLiteral("Ungroup")));

    auto group = outline->menuFor(indexOf(QStringLiteral("g")));
    EXPECT_EQ(titles(*group),
              (QStringList{"Rename…", "Lock", "Cut", "Copy", "Paste", "Duplicate", "Group", "Ungroup", "Bring to Front",
                           "Bring Forward", "Send Backward", "Send to Back", "Use as Mask", "Ignore Mask", "Hide Layer",
                           "Delete"}));

    // Inside a multiple selection the selection stays, and Delete removes all of it.
    store.setSelection({QStringLiteral("t"), QStringLiteral("g")});
    auto several = outline->menuFor(indexOf(QStringLiteral("t")));
    EXPECT_EQ(store.selection().size(), 2);
    for (QAction* a : several->actions())
        if (a->text() == QStringLiteral("Delete"))
            a->trigger();
    EXPECT_FALSE(store.page()->contains(QStringLiteral("t")));
    EXPECT_FALSE(store.page()->contains(QStringLiteral("g")));
    EXPECT_EQ(shown(), rows(store.page()->layers()));
}

} // namespace
