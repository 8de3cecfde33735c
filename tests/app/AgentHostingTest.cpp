/*
 * Checks that one tool host, fetched before the delegate is built, looks up the front document
 * afresh on each call.
 */
#include "agents/AgentToolHost.h"
#include "app/AgentHosting.h"
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ql;

// The server's tools follow the application delegate's front document from call to call.
TEST(AgentHosting, ToolsActOnTheFrontDocument)
{
    AgentToolHost& host = frontDocumentToolHost();
    {
        AppDelegate delegate;
        EXPECT_FALSE(host.hasFrontDocument());

        QObject firstWindow, secondWindow;
        QObject* front = &firstWindow;
        // Captures `front` by reference, so assigning it later switches documents without
        // registering again.
        delegate.windows.frontWindow = [&] { return front; };
        DocumentStore first, second;
        first.window = &firstWindow;
        second.window = &secondWindow;
        first.adopt(Document({Page(QStringLiteral("First"))}), {});
        second.adopt(Document({Page(QStringLiteral("Second"))}), {});
        delegate.registerStore(&first);
        delegate.registerStore(&second);

        ASSERT_TRUE(host.hasFrontDocument());
        // The second store registered last, so "First" shows that the front window decides, not
        // the newest registration.
        EXPECT_EQ(host.listPages().front().name, QStringLiteral("First"));
        front = &secondWindow;
        EXPECT_EQ(host.listPages().front().name, QStringLiteral("Second"));
        // Declared after the delegate, the stores are destroyed before it, so they leave its list
        // while still alive.
        delegate.unregisterStore(&first);
        delegate.unregisterStore(&second);
    }
    EXPECT_FALSE(host.hasFrontDocument());
}
