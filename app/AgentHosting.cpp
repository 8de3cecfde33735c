#include "app/AgentHosting.h"

#include "agents/MCPServer.h"
#include "agents/StoreToolHost.h"
#include "app/AppDelegate.h"

#include <QSettings>

namespace ql {

AgentToolHost& frontDocumentToolHost()
{
    static StoreToolHost host([]() -> DocumentStore* {
        AppDelegate* delegate = AppDelegate::shared();
        return delegate ? delegate->active() : nullptr;
    });
    return host;
}

void startAgentServer()
{
    // Anything but a stored false (a missing key, a value of another type) leaves it on.
    const QVariant enabled = QSettings().value(QStringLiteral("mcp.enabled"));
    if (enabled.typeId() == QMetaType::Bool && !enabled.toBool())
        return;
    MCPServer& server = MCPServer::shared();
    server.setToolHost(&frontDocumentToolHost());
    server.start(MCPServer::kDefaultPort, 0);
}

} // namespace ql
