#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>
#include <optional>
#include <utility>

// The small HTTP/1.1 side of the agent server: one request per connection, read to the blank
// line and then exactly Content-Length bytes, and every reply closed after it is written.
namespace ql::http {

struct Request {
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased, values trimmed
    QByteArray body;

    // Every value of the header `name` (lower case), in arrival order.
    QList<QByteArray> values(QByteArrayView name) const;
};

// A reply that refuses a request before it reaches the server's dispatch.
struct Refusal {
    int status = 400;
    QByteArray body;         // short JSON
    QByteArray extraHeaders; // whole header lines, each ending in CR LF
};

// The complete response: status line, the fixed headers, any extra header lines and the body.
QByteArray frame(int status, QByteArrayView body, QByteArrayView extraHeaders = {});

// Refuses what a web page or a rebinding DNS name could send: a Host other than
// 127.0.0.1:<port> or localhost:<port>, an Origin other than this server's own (programs send
// none; any page of another local server would), and a body that does not say it is JSON. Such
// requests get 403 and touch nothing.
std::optional<Refusal> refuseForeign(const Request& request, quint16 port);

// Requests go to one address: a POST of "/mcp", or of "/" for clients registered with the bare
// server address. Other methods there get 405 (the server offers no event stream and no
// sessions to end), other paths 404.
std::optional<Refusal> refuseUnserved(const Request& request);

// Collects one request from the bytes of a connection as they arrive, in any number of pieces.
class RequestReader {
public:
    struct Limits {
        qsizetype maxHeaderBytes = 64 * 1024;
        qsizetype maxBodyBytes = 4 * 1024 * 1024;
    };
    enum class Progress { needMore, complete, refused };
    // Runs once the headers are in, before the body is read; a refusal ends the request there.
    using HeaderCheck = std::function<std::optional<Refusal>(const Request&)>;

    RequestReader(Limits limits, HeaderCheck check);

    Progress feed(QByteArrayView bytes);
    Progress progress() const { return m_progress; }
    bool hasStarted() const { return !m_buffer.isEmpty() || m_headersDone; }

    const Request& request() const { return m_request; }
    const Refusal& refusal() const { return m_refusal; }

private:
    Progress refuse(int status, QByteArrayView body);
    Progress readHeaders();

    Limits m_limits;
    HeaderCheck m_check;
    QByteArray m_buffer;
    bool m_headersDone = false;
    qsizetype m_bodyLength = 0;
    Request m_request;
    Refusal m_refusal;
    Progress m_progress = Progress::needMore;
};

} // namespace ql::http
