#pragma once

namespace ql {

class AgentToolHost;

// The agent server's tools act on the front document of the application delegate, whichever
// window that is when a request comes.
AgentToolHost& frontDocumentToolHost();

} // namespace ql
