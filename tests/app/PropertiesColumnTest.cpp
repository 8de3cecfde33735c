/*
 * Builds a ContentView over a bare store, with no app or document window around it, and checks
 * that selection changes made in the store alone reach the panel's state and its layer label.
 */
#include "app/ContentView.h"
#include "inspector/PropertiesPanel.h"
#include "tests/store/StoreFixture.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace ql;

namespace {

// The right column holds the window's properties panel, which follows the window's selection.
TEST(PropertiesColumn, ThePanelFollowsTheWindowsSelection)
{
    DocumentStore store;
    store.adopt(test::twoPageDocument(), {});
    ContentView view(store);
    auto* panel = view.propertiesSlot()->findChild<PropertiesPanel*>();
    ASSERT_TRUE(panel);
    // Adopting a document leaves nothing selected, so the panel starts out empty.
    EXPECT_EQ(panel->state(), PropertiesPanel::State::empty);
    store.setSelection({QStringLiteral("g1")});
    EXPECT_EQ(panel->state(), PropertiesPanel::State::oneLayer);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("selected-layer"))->text(), QStringLiteral("g1"));
    store.setSelection({QStringLiteral("a1"), QStringLiteral("a2")});
    EXPECT_EQ(panel->state(), PropertiesPanel::State::severalLayers);
}

} // namespace
