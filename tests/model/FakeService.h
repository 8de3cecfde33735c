#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <optional>

namespace ql::testing {

// A real HTTP/1.1 server on 127.0.0.1 that plays the account service and OpenRouter: it records
// every request and answers each path with the reply set for it (404 otherwise).
class FakeService : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names lower-cased
        QList<QByteArray> headerNames;         // in arrival order, lower-cased
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hold = false; // never answer (for cancellation and timeouts)
        bool noLength = false; // no Content-Length: the body ends where the connection closes
    };

    FakeService()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    void answer(const QByteArray& path, Reply reply) { replies_.insert(path, std::move(reply)); }
    void answer(const QByteArray& path, int status, const QByteArray& body) { answer(path, Reply{status, body, {}, false}); }

    const QList<Request>& requests() const { return requests_; }
    // The next `count` requests are read, then their connections closed without a reply.
    void dropNext(int count) { drops_ = count; }
    // Answers every request held so far, oldest first, on its own connection (a connection the
    // client has dropped takes nothing). The paths' replies stay as they are.
    void answerHeld(const Reply& reply)
    {
        for (const QPointer<QTcpSocket>& socket : std::exchange(held_, {}))
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                write(socket, reply);
    }
    bool waitForRequests(qsizetype count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return requests_.size() >= count; }, timeoutMs);
    }

private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.insert(name, value);
                request.headerNames.append(name);
                if (name == "content-length")
                    length = value.toLongLong();
            }
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests_.append(request);
            const Reply reply = replies_.value(request.path, Reply{404, "{}", {}, false});
            if (drops_ > 0) {
                --drops_;
                socket->disconnectFromHost();
                return;
            }
            if (reply.hold) {
                held_.append(socket);
                return;
            }
            write(socket, reply);
        });
    }

    static void write(QTcpSocket* socket, const Reply& reply)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        if (!reply.noLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QByteArray, Reply> replies_;
    QList<Request> requests_;
    QList<QPointer<QTcpSocket>> held_;
    int drops_ = 0;
};

// Waits for a request's outcome on the main thread's event loop.
template <class T>
std::optional<T> waitFor(std::optional<T>& slot, int timeoutMs = 10000)
{
    QTest::qWaitFor([&] { return slot.has_value(); }, timeoutMs);
    return slot;
}

} // namespace ql::testing
