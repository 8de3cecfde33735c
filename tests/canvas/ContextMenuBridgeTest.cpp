// The context menu's items carried out by the window's bridge on a real store.
#include "CanvasFixtures.h"

#include "canvas/CanvasMenu.h"
#include "canvas/CanvasRepresentable.h"

#include <QMenu>

using namespace ql;
using namespace ql::test;

namespace {

// Compares the exact text of the menu's own actions and takes the first match; entries inside a
// submenu are not searched, and no match gives null.
QAction* item(QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

TEST(ContextMenuBridge, PickingALayerHereAndHidingReachTheStore)
{
    DocumentStore store;
    store.adopt(Document({pageOf({box("back", 0, 0, 400, 300), box("front", 100, 100, 100, 100)}, "A")}), {});
    settle();
    CanvasRepresentable bridge(&store);
    PageCanvas& canvas = *bridge.canvas();
    canvas.resize(800, 600);
    store.setSelection({"front"});
    settle();
    ASSERT_EQ(canvas.selected(), QSet<QString>{"front"});

    // This point lies in both boxes: front spans 100 to 200 on each axis, back 0 to 400 by 0 to
    // 300, so the menu can offer the covered layer.
    const QPointF under = canvas.viewPoint(QPointF(150, 150));
    std::unique_ptr<QMenu> menu = canvas.contextMenu().menu(canvas.pagePoint(under), &canvas);
    ASSERT_TRUE(menu);
    QAction* back = item(*menu, "back");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isChecked());
    back->trigger();
    settle();
    EXPECT_EQ(store.selection(), QSet<QString>{"back"}) << "the entry replaces the selection";

    // The assignment destroys the first menu. Front still covers back at this point, so the check
    // below shows that Hide acts on the selected layer, not the topmost one.
    menu = canvas.contextMenu().menu(QPointF(150, 150), &canvas);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(item(*menu, "Hide"));
    item(*menu, "Hide")->trigger();
    settle();
    const Layer* l = store.page()->layer("back");
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->visible);
}
