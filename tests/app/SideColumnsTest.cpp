/*
 * Exercises the window's three-column layout and the parts beside the canvas: the chat header's
 * help text, the selected layer, the warning counter and the empty state. The fixture shows a
 * ContentView over a store holding a two-page document, with user settings redirected to a
 * temporary directory. Tests change the store or the settings, usually let the event loop run so
 * the widgets catch up, then read the result back through the view's accessors.
 */
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/Preferences.h"
#include "tests/store/StoreFixture.h"

#include <QSplitter>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace ql;
using namespace ql::test;

// Lets failed expectations print a QString as text. GoogleTest finds it by argument-dependent
// lookup, so it has to stay in the global namespace with QString, outside the anonymous one below.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

namespace {

class SideColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        // Affects only QSettings objects created afterwards, so it comes before the view is built.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        store.adopt(twoPageDocument(), {});
        content = std::make_unique<ContentView>(store);
        content->resize(1100, 700);
        content->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the temporary directory
        // still exists when this object writes its removals.
        QSettings settings;
        settings.remove(QStringLiteral("ai.backend"));
        settings.remove(QStringLiteral("ai.openRouterModel"));
    }

    // Members are destroyed in reverse order: the view goes first, then the store it was built on,
    // then the settings directory.
    QTemporaryDir settingsDir;
    DocumentStore store;
    std::unique_ptr<ContentView> content;
};

// Narrower than the ideal widths, the side columns give way first, down to their minimums:
// at 1024 points the canvas keeps more than half the window.
TEST(ColumnWidths, SideColumnsGiveWayFirst)
{
    // The sides can give up 120 points together, 50 on the left and 70 on the right, and they
    // share a shortage in that ratio. At 1240 the shortage is 60, half of that, so they lose 25
    // and 35. Below 1180 the canvas shrinks, but not under 320: at 700 the columns add up to 780,
    // more than the width.
    const struct {
        int width;
        QList<int> columns;
    } cases[] = {
        {1600, {250, 1020, 330}}, {1300, {250, 720, 330}}, {1180, {200, 720, 260}},
        {1240, {225, 720, 295}},  {1024, {200, 564, 260}}, {700, {200, 320, 260}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentView::columnWidths(c.width), c.columns) << c.width;

    DocumentStore store;
    store.adopt(twoPageDocument(), {});
    ContentView content(store);
    content.resize(1024, 700);
    content.show();
    QCoreApplication::processEvents();
    const QList<int> sizes = content.columns().sizes();
    ASSERT_EQ(sizes.size(), 3);
    // The dividers take their width from the canvas, so it gets slightly less than the table's 564
    // and is compared with half the window instead.
    EXPECT_GT(sizes[1], content.width() / 2);
    EXPECT_EQ(sizes[0], 200);
    EXPECT_EQ(sizes[2], 260);

    // Wider, the side columns take their ideal widths again, until the user moves a divider:
    // from then on the widths are theirs and a resize goes to the canvas.
    const int handles = 2 * content.columns().handleWidth();
    // Adding the two dividers leaves exactly 1300 for the columns, matching the table's row.
    content.resize(1300 + handles, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(content.columns().sizes(), (QList<int>{250, 720, 330}));
    content.columns().setSizes({300, 670, 330});
    // setSizes() doesn't emit splitterMoved, so the signal is sent by hand to stand for a user's
    // drag of the first divider.
    emit content.columns().splitterMoved(300, 1);
    content.resize(1400 + handles, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(content.columns().sizes().at(0), 300);
    EXPECT_EQ(content.columns().sizes().at(2), 330);
}

TEST_F(SideColumns, ChatHeaderNamesTheModelInUse)
{
    struct Case {
        const char* name;
        // An empty optional leaves the key absent, which differs from storing an empty string.
        std::optional<QString> backend;
        std::optional<QString> model;
        QString help;
    };
    // The model counts only when the backend is exactly "openRouter"; another capitalisation falls
    // back to the account text, even with a model set.
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, QStringLiteral("Using your Quillane account")},
        {"account", QStringLiteral("quillane"), QStringLiteral("some/model"), QStringLiteral("Using your Quillane account")},
        {"OpenRouter, default model", QStringLiteral("openRouter"), std::nullopt, QStringLiteral("Using anthropic/claude-sonnet-4.5")},
        {"OpenRouter, chosen model", QStringLiteral("openRouter"), QStringLiteral("openai/gpt-5"), QStringLiteral("Using openai/gpt-5")},
        {"other spelling", QStringLiteral("openrouter"), QStringLiteral("openai/gpt-5"), QStringLiteral("Using your Quillane account")},
    };
    QLabel* title = nullptr;
    for (QLabel* l : content->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Quillane Chat"))
            title = l;
    ASSERT_NE(title, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings settings;
        settings.remove(QStringLiteral("ai.backend"));
        settings.remove(QStringLiteral("ai.openRouterModel"));
        if (c.backend)
            settings.setValue(QStringLiteral("ai.backend"), *c.backend);
        if (c.model)
            settings.setValue(QStringLiteral("ai.openRouterModel"), *c.model);
        EXPECT_EQ(ContentView::chatHelp(), c.help);
        // A settings change made anywhere shows the next time the help is asked for.
        QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), title->mapToGlobal(QPoint(2, 2)));
        // sendEvent() delivers synchronously, so the tooltip can be read on the next line.
        QCoreApplication::sendEvent(title, &ask);
        EXPECT_TRUE(title->toolTip().contains(c.help));
    }
}

TEST_F(SideColumns, SelectedLayerIsTheSingleSelectionFoundInGroups)
{
    EXPECT_EQ(content->selectedLayer(), nullptr);
    store.setSelection({QStringLiteral("g1")});
    ASSERT_NE(content->selectedLayer(), nullptr);
    EXPECT_EQ(content->selectedLayer()->id, QStringLiteral("g1"));
    // Two selected layers give null, just as no selection does, so callers must check the pointer.
    store.setSelection({QStringLiteral("a1"), QStringLiteral("a2")});
    EXPECT_EQ(content->selectedLayer(), nullptr);
    store.setSelection({QStringLiteral("not-here")});
    EXPECT_EQ(content->selectedLayer(), nullptr);
}

TEST_F(SideColumns, WarningCounterOpensItsList)
{
    CanvasColumn& column = content->canvasColumn();
    EXPECT_TRUE(column.warningButton()->isHidden());
    store.setFontWarnings({{QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")},
                           {QStringLiteral("Import"), QStringLiteral("Filters were left out")},
                           {QStringLiteral("Import"), QStringLiteral("A mesh gradient became flat")}});
    QCoreApplication::processEvents();
    ASSERT_FALSE(column.warningButton()->isHidden());
    // The button lies over the counter and takes its clicks.
    EXPECT_GT(column.warningButton()->width(), 0);
    // childAt() returns the topmost visible child at that point, so anything covering the button's
    // centre would fail here.
    EXPECT_EQ(column.childAt(column.warningButton()->geometry().center()), column.warningButton());
    column.warningButton()->click();
    // The list is inspected straight after click(), so opening it must not block in a nested event
    // loop.
    ASSERT_NE(column.warningList(), nullptr);
    QStringList entries;
    for (const QAction* a : column.warningList()->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Inter → DejaVu Sans", "Import → Filters were left out",
                                    "Import → A mesh gradient became flat"}));
    // With the warnings gone the counter and its list go too.
    store.setFontWarnings({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(column.warningButton()->isHidden());
}

TEST_F(SideColumns, EmptyStateWithoutADocument)
{
    EXPECT_FALSE(content->showsEmptyState());
    // A null source leaves the store without a document while the view stays alive.
    store.setSource(nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(content->showsEmptyState());
    EXPECT_FALSE(content->addPageButton().isEnabled());
}

} // namespace
