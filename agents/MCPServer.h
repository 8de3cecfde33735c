#pragma once

#include "agents/AgentToolHost.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <list>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace ql {

namespace http {
struct Request;
}

class MCPConnection;

// The agent server: the Model Context Protocol over HTTP on the loopback interface, so that
// programs on this machine (coding agents) can read and edit the front document with the same
// commands as the chat. One request per connection; every edit goes through the tool host on
// the main thread, so it never overlaps the user's own.
class MCPServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 31173;
    static constexpr int kLastAttempt = 8; // a fresh start tries the base port and the next eight
    static constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;
    static constexpr int kMaxConnections = 64;
    static constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;
    static constexpr qsizetype kMaxInlineSVGBytes = 200'000;
    // How long place_image waits for its file before it answers that the file did not answer.
    static constexpr std::chrono::seconds kFileReadTimeout{20};

    explicit MCPServer(QObject* parent = nullptr);
    ~MCPServer() override;

    // The app's one server, created on first use and kept until the process ends.
    static MCPServer& shared();

    // Listens on 127.0.0.1 at port + attempt, moving on to the next port while the attempt is
    // below kLastAttempt. Port 0 (attempt 0) takes any free port and never retries.
    void start(quint16 port = kDefaultPort, int attempt = 0);
    void stop();

    // The port of the latest start: the one listening, or the last one tried.
    quint16 port() const { return m_port; }
    bool running() const { return m_running; }
    // Why the server is not listening: "bad port", the last bind error, or none.
    const std::optional<QString>& lastError() const { return m_lastError; }

    // The front document's tools; not owned. Without a host every tool answers that no document
    // is open.
    void setToolHost(AgentToolHost* host) { m_host = host; }

    // How long a connection may sit without sending before it is closed.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }
    // How long a connection may take to send its whole request, however steadily it sends.
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }
    std::chrono::milliseconds requestDeadline() const { return m_requestDeadline; }
    // Beyond this many connections open at once, the oldest that has sent nothing is closed to
    // make room; when every one is busy, the new one is answered 503 and closed.
    void setMaxConnections(int count) { m_maxConnections = count; }

    // The eight tools as tools/list reports them.
    static const QJsonArray& tools();

    using Reply = std::function<void(QByteArray)>;
    using ToolResult = AgentToolHost::Outcome;
    using ToolReply = std::function<void(ToolResult)>;

    // JSON-RPC error codes.
    static constexpr int kParseError = -32700;
    static constexpr int kInvalidRequest = -32600;
    static constexpr int kMethodNotFound = -32601;

    // Answers one complete request with the whole HTTP response, now or (for place_image) once
    // the file has been read; `context` ends a pending answer when it goes away.
    void handle(const http::Request& request, QObject* context, Reply reply);

signals:
    // Listening started or stopped, or a start gave up (`running`, `port`, `lastError`).
    void stateChanged();

private:
    void acceptConnections();
    void serve(QTcpSocket* socket);
    void listenerFailed();
    friend class MCPConnection;
    void forget(MCPConnection* connection);
    QByteArray rpc(const QJsonValue& id, const QJsonObject& result) const;
    QByteArray rpcError(int status, const QJsonValue& id, int code, const QString& message) const;
    void call(const QString& name, const QJsonObject& arguments, QObject* context, ToolReply done);

    ToolResult findLayers(const QJsonObject& arguments);
    void runCommands(const QJsonObject& arguments, ToolReply done);
    QString listPages();
    ToolResult selectPage(const QJsonObject& arguments);
    ToolResult exportSVG();
    void placeImage(const QJsonObject& arguments, QObject* context, ToolReply done);

    QTcpServer* m_listener = nullptr;
    AgentToolHost* m_host = nullptr;
    quint16 m_port = kDefaultPort;
    quint16 m_base = kDefaultPort;
    int m_attempt = 0;
    bool m_running = false;
    std::optional<QString> m_lastError;
    std::chrono::milliseconds m_idleTimeout{10'000};
    std::chrono::milliseconds m_requestDeadline{30'000};
    int m_maxConnections = kMaxConnections;
    std::list<MCPConnection*> m_connections; // open ones, oldest first
};

} // namespace ql
