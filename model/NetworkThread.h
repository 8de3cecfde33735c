#pragma once

#include "model/ModelConnector.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace ql {

struct HttpRequest {
    QUrl url;
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutSeconds = 60;
    // The most reply bytes read: past it the request is cut short and fails. No real reply of
    // the chat services comes near 4 MB.
    qint64 replyLimit = qint64(4) << 20;
};

// A reply with an HTTP status (any status), or a transport failure (no connection, timeout,
// cancelled) with the platform's text and no status, or a reply cut short because its body
// passed the request's limit (no status, no body).
struct HttpReply {
    std::optional<QString> transportError;
    int status = 0;
    QByteArray body;
    bool tooLarge = false;
};

struct CallState;

// One request operation on the network thread: it sends, and hands its outcome to the caller.
class NetworkCall {
public:
    explicit NetworkCall(std::shared_ptr<CallState> state) : state_(std::move(state)) {}

    // Sends on the network thread; `then` runs there with the whole reply. Redirects are not
    // followed: one request, one reply.
    void send(HttpRequest request, std::function<void(const HttpReply&)> then) const;
    // Runs `deliver` on the caller's context thread, unless the context is gone. Once per call.
    void deliver(std::function<void()> deliver) const;

private:
    std::shared_ptr<CallState> state_;
};

// The thread every model request runs on, so that callers on the main thread never wait for
// encoding, the network or the keychain.
namespace NetworkThread {

// Runs `body` on the network thread; the handle cancels what it sends.
ModelConnector::Handle start(const QObject* context, std::function<void(const NetworkCall&)> body);

// Qt's network categories may write requests (their headers carry tokens) to the log at debug
// level; they stay off whatever logging rules are set.
void silenceNetworkDebugLogging();

} // namespace NetworkThread

} // namespace ql
