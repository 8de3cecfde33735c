#pragma once

namespace ql {

class AgentToolHost;

// The agent server's tools act on the front document of the application delegate, whichever
// window that is when a request comes.
AgentToolHost& frontDocumentToolHost();

// Starts the app's agent server on the front document, at the default port or one of the next
// eight, unless the user default "mcp.enabled" holds false.
void startAgentServer();

} // namespace ql
