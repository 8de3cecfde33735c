/*
 * Answers HTTP requests on the loopback interface with canned replies, so chat code can be tested
 * without a real model. A new connection hands its socket to read(), which gathers bytes until the
 * request is complete, records its JSON body and writes the next reply. Everything runs through Qt
 * signals, so the test has to keep an event loop turning while it waits. Replies should be queued
 * before the request that needs them arrives.
 */
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// A stand-in for the model services on 127.0.0.1: every request gets the next queued reply (or
// the last one again), and what was asked is kept for the test to read.
class FakeModelService : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    FakeModelService()
    {
        // Port 0 lets the system pick a free port, which address() then reads back, so parallel
        // test runs do not collide.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

    // The model's answer as a chat-completions reply.
    static Reply answer(const QByteArray& content)
    {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                                  {QStringLiteral("content"), QString::fromUtf8(content)}};
        const QJsonObject choice{{QStringLiteral("message"), message}};
        return {200, QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact)};
    }
    static Reply status(int code, const QByteArray& body = {}) { return {code, body}; }

    void queue(const Reply& reply) { replies_.append(reply); }
    // The JSON bodies received, oldest first.
    const QList<QJsonObject>& requests() const { return requests_; }

private:
    void read(QTcpSocket* socket)
    {
        // A request may arrive in several pieces, so the bytes are kept per socket and both early
        // returns simply wait for the next readyRead.
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        // The header name is matched without regard to case; its 15 characters are cut off and the
        // number trimmed, which also removes the trailing carriage return. Without the header the
        // length stays 0.
        for (const QByteArray& line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        // The body starts 4 bytes after headEnd, past the blank line. A body that is not a JSON
        // object is recorded as an empty object, so the request still counts.
        requests_.append(QJsonDocument::fromJson(buffer.mid(headEnd + 4, length)).object());
        // This ends the life of the buffer reference, so it must stay below the last use of it.
        buffers_.remove(socket);
        if (!replies_.isEmpty())
            last_ = replies_.takeFirst();
        // With nothing ever queued this is a default Reply: status 200 and an empty body.
        const Reply reply = last_;
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        socket->flush();
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QList<Reply> replies_;
    Reply last_;
    QList<QJsonObject> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
