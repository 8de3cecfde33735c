/*
 * Lends out one shared tool host, built on first use, whose callback asks for the active store.
 */
#include "app/AgentHosting.h"

#include "agents/StoreToolHost.h"
#include "app/AppDelegate.h"

namespace ql {

AgentToolHost& frontDocumentToolHost()
{
    static StoreToolHost host([]() -> DocumentStore* {
        AppDelegate* delegate = AppDelegate::shared();
        return delegate ? delegate->active() : nullptr;
    });
    return host;
}

} // namespace ql
