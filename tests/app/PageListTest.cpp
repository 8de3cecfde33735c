/*
 * Checks the page list against the document store it shows: selecting, adding, duplicating,
 * deleting, dragging and renaming pages. Edits go in through the view, its context menu, its model
 * or the store, and the tests then compare the names in the store with the rows in the model. The
 * fixture owns one store and a content view built on it. Several tests call SetUp again for each
 * case, which adopts the document anew and replaces the view, so references into the old view must
 * be fetched again afterwards.
 */
#include "app/ContentView.h"
#include "app/PageListView.h"
#include "app/PlainText.h"
#include "tests/store/StoreFixture.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::test;

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of QString. It
// therefore has to stay in the global namespace, outside the unnamed one below. With it, failures
// print the text itself.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

namespace {

Document pagesDocument(const QStringList& names)
{
    std::vector<Page> pages;
    for (const QString& name : names) {
        Page p(name);
        // The layer's id comes from the page name, so page A holds a1 and page C holds c1. The
        // tests use these ids to tell whose layer is selected.
        p.setLayers(LayerList{rectLayer(name.toLower() + QStringLiteral("1"))});
        pages.push_back(p);
    }
    return Document(pages);
}

class PageList : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.adopt(pagesDocument({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}), {});
        content = std::make_unique<ContentView>(store);
        content->resize(1100, 700);
        content->show();
        // Lets the shown window finish its layout, since the tests click at row rectangles taken
        // from the table.
        QCoreApplication::processEvents();
    }

    PageListView& list() const { return content->pageList(); }
    // Reads the names from the store, while rowsShown reads them from the list's model. Comparing
    // the two shows whether the list kept up with an edit.
    QStringList names() const
    {
        QStringList out;
        for (const auto& ref : store.source()->pageRefs())
            out << ref.name;
        return out;
    }
    QStringList rowsShown() const { return list().model().names(); }
    int selectedRow() const
    {
        const QModelIndexList rows = list().table().selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Matches the exact title and does nothing if no item has it. A disabled item is left alone
    // too, because QAction ignores the trigger.
    void trigger(QMenu& menu, const QString& title)
    {
        for (QAction* a : menu.actions())
            if (a->text() == title)
                a->trigger();
    }

    // Declared before content so that it is destroyed after it; the view is built on this store.
    DocumentStore store;
    std::unique_ptr<ContentView> content;
};

TEST_F(PageList, ShowsThePagesAndSelectsTheShownOne)
{
    EXPECT_EQ(rowsShown(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(list().model().index(1).data(PageListModel::IdentifierRole).toString(), QStringLiteral("page-B"));

    // Clicking a row shows that page and clears the layer selection.
    store.setSelection({QStringLiteral("a1")});
    // The click goes to the viewport because visualRect gives its rectangle in viewport
    // coordinates.
    QTest::mouseClick(list().table().viewport(), Qt::LeftButton, {},
                      list().table().visualRect(list().model().index(2)).center());
    EXPECT_EQ(store.pageIndex(), 2);
    EXPECT_TRUE(store.selection().isEmpty());
    EXPECT_EQ(store.page()->name, QStringLiteral("C"));

    // Opening the context menu on another row shows that page but keeps the layer selection.
    store.setSelection({QStringLiteral("c1")});
    auto menu = list().menuFor(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(store.pageIndex(), 0);
    // c1 belongs to page C, yet it stays selected while page A is shown. A plain click on the row
    // would have cleared it.
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("c1")});
    EXPECT_EQ(list().menuFor(-1), nullptr);
}

TEST_F(PageList, ReloadsOnlyWhenNamesChange)
{
    // Counts full resets of the model. Adding a layer changes the document but no page name, so it
    // must not cause one, while a rename causes exactly one.
    QSignalSpy reloads(&list().model(), &QAbstractItemModel::modelReset);
    store.insert(QStringLiteral("star"), QStringLiteral("Insert Star"));
    EXPECT_EQ(reloads.count(), 0);
    store.renamePage(1, QStringLiteral("Bee"));
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(rowsShown(), names());
}

TEST_F(PageList, AddsDuplicatesDeletesAndNeverTheLast)
{
    QToolButton& add = content->addPageButton();
    EXPECT_TRUE(add.isEnabled());
    EXPECT_EQ(add.objectName(), QStringLiteral("add-page"));
    EXPECT_EQ(add.toolTip(), PlainText::toolTip(QStringLiteral("Add a page")));
    add.click();
    EXPECT_EQ(names().size(), 4);
    EXPECT_EQ(store.pageIndex(), 1); // after the shown page, and shown
    EXPECT_EQ(rowsShown(), names());
    EXPECT_EQ(selectedRow(), 1);

    // "Duplicate" on a row that is not the shown page shows it first, then duplicates it.
    auto menu = list().menuFor(3);
    // The new page went in after A, so C now sits in row 3. Its copy follows it at index 4.
    trigger(*menu, QStringLiteral("Duplicate"));
    EXPECT_EQ(names().size(), 5);
    EXPECT_EQ(names()[4], QStringLiteral("C copy"));
    EXPECT_EQ(rowsShown(), names());

    // Delete removes the shown page; the menu's Delete the clicked one.
    store.setPageIndex(0);
    list().table().setFocus();
    QTest::keyClick(&list().table(), Qt::Key_Delete);
    EXPECT_FALSE(names().contains(QStringLiteral("A")));
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Delete Page"));
    // Each round deletes the first page through a newly built menu, because a menu belongs to the
    // row it was opened on. The loop only ends if Delete really removes a page.
    while (names().size() > 1)
        trigger(*list().menuFor(0), QStringLiteral("Delete"));
    EXPECT_EQ(rowsShown(), names());

    // With one page left nothing deletes it, and the menu's Delete is off.
    auto last = list().menuFor(0);
    for (QAction* a : last->actions())
        if (a->text() == QStringLiteral("Delete")) {
            EXPECT_FALSE(a->isEnabled());
        }
    // The shortcut doesn't pass through the menu's disabled item, so the last page has to be
    // protected on this way as well.
    QTest::keyClick(&list().table(), Qt::Key_Delete);
    EXPECT_EQ(names().size(), 1);

    // Without a document the button is off and the list empty.
    store.setSource(nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(add.isEnabled());
}

TEST_F(PageList, DragReordersBetweenRowsOnly)
{
    struct Case {
        const char* name;
        int from;
        int dropRow; // the row the drop lands above; -1 with no row: below the last
        QStringList expected;
    };
    // The drop row counts positions before the page is taken out. Moving A from 0 to 2 puts it
    // above C, and once its old place closes up it stands at index 1. Dropping it at 0 or 1
    // therefore changes nothing.
    const Case cases[] = {
        {"A between B and C", 0, 2, {"B", "A", "C"}},
        {"A below C", 0, 3, {"B", "C", "A"}},
        {"A onto the space below the rows", 0, -1, {"B", "C", "A"}},
        {"C above A", 2, 0, {"C", "A", "B"}},
        {"A just above A", 0, 0, {"A", "B", "C"}},
        {"A just above B", 0, 1, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PageListModel& model = list().model();
        // mimeData returns a new object that the caller owns.
        std::unique_ptr<QMimeData> data(model.mimeData({model.index(c.from)}));
        ASSERT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, c.dropRow, 0, {}));
        model.dropMimeData(data.get(), Qt::MoveAction, c.dropRow, 0, {});
        EXPECT_EQ(names(), c.expected);
        EXPECT_EQ(rowsShown(), c.expected);
    }
    SetUp();
    // SetUp has just replaced the view, so the model is fetched again.
    PageListModel& model = list().model();
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0)}));
    model.dropMimeData(data.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Move Page"));
    store.undo();
    EXPECT_EQ(names(), (QStringList{"A", "B", "C"}));

    // Onto the middle of a row: refused. A payload that is not a number: refused.
    EXPECT_FALSE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, model.index(1)));
    // Text, a fraction, nothing, a leading space and a number too large for a 32-bit int: none may
    // be read as a row.
    for (const char* payload : {"x", "1.5", "", " 1", "99999999999999"}) {
        SCOPED_TRACE(payload);
        QMimeData bad;
        bad.setData(PageListModel::pageType, payload);
        EXPECT_FALSE(model.dropMimeData(&bad, Qt::MoveAction, 2, 0, {}));
    }
    // A sign is accepted, so +0 means row 0: A moves above C and the order becomes B, A, C.
    QMimeData signedRow;
    signedRow.setData(PageListModel::pageType, "+0");
    EXPECT_TRUE(model.dropMimeData(&signedRow, Qt::MoveAction, 2, 0, {}));
    EXPECT_EQ(names(), (QStringList{"B", "A", "C"}));

    // A page drag from anywhere but this table is not taken.
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // The payload is a valid page row, so only its origin can get it refused: an event built by
    // hand has no drag from the table behind it.
    QCoreApplication::sendEvent(list().table().viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(names(), (QStringList{"B", "A", "C"}));
}

TEST_F(PageList, RenamesThroughTheAlert)
{
    struct Case {
        const char* name;
        QString typed;
        bool rename; // press Rename (else Cancel)
        QString expected;
    };
    // The typed name is trimmed, so two spaces around Bee vanish. A name of spaces alone trims to
    // nothing, and the page keeps its old one.
    const Case cases[] = {
        {"rename", QStringLiteral("  Bee "), true, QStringLiteral("Bee")},
        {"blank", QStringLiteral("  "), true, QStringLiteral("B")},
        {"cancel", QStringLiteral("Other"), false, QStringLiteral("B")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A double click opens the alert with the page's name.
        const QPoint row = list().table().visualRect(list().model().index(1)).center();
        QTest::mouseClick(list().table().viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(list().table().viewport(), Qt::LeftButton, {}, row);
        // Stops before the lines below dereference the alert.
        ASSERT_NE(content->renameAlert(), nullptr);
        EXPECT_TRUE(content->renameAlert()->isVisible());
        EXPECT_EQ(content->renameField()->text(), QStringLiteral("B"));
        EXPECT_EQ(content->renameField()->placeholderText(), QStringLiteral("Name"));
        content->renameField()->setText(c.typed);
        if (c.rename)
            content->commitRename();
        else
            content->cancelRename();
        EXPECT_FALSE(content->renameAlert()->isVisible());
        EXPECT_EQ(names()[1], c.expected);
        EXPECT_EQ(rowsShown(), names());
    }
}

// An agent may change the pages while the alert is open: the rename still reaches the page
// it was opened for, and never an index outside the list.
TEST_F(PageList, RenameFollowsItsPageThroughOtherEdits)
{
    struct Case {
        const char* name;
        std::function<void(DocumentStore&)> meanwhile;
        QStringList expected;
    };
    // The alert is opened for C at index 2. After the move C is at 0, and after A is deleted it is
    // at 1; the new name must land there. In the last case index 2 exists again but holds Z, which
    // must keep its name, so a bounds check alone would not be enough.
    const Case cases[] = {
        {"page moved to the front", [](DocumentStore& s) { s.movePage(2, 0); }, {"Renamed", "A", "B"}},
        {"page before it deleted", [](DocumentStore& s) { s.deletePage(0); }, {"B", "Renamed"}},
        {"page itself deleted", [](DocumentStore& s) { s.deletePage(2); }, {"A", "B"}},
        {"another document installed",
         [](DocumentStore& s) { s.adopt(pagesDocument({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}), {}); },
         {"X", "Y", "Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        content->renamePage(2);
        c.meanwhile(store);
        content->renameField()->setText(QStringLiteral("Renamed"));
        // Must also cope with a page that is gone: the commit then leaves the remaining names as
        // they are.
        content->commitRename();
        EXPECT_EQ(names(), c.expected);
    }
}

} // namespace
