/*
 * Collects one HTTP request from bytes as they arrive, decides whether it may be answered and
 * builds response bytes. RequestReader buffers input through feed(); once the blank line is in,
 * readHeaders() fills the request, settles the body length and runs the caller's check, and only
 * then is the body awaited. refuseForeign() and refuseUnserved() have the form of such checks:
 * they give a refusal or nothing. A reader that has left needMore stays in its final state, so
 * each connection needs its own.
 */
#include "agents/HttpExchange.h"

#include <QUrl>

namespace ql::http {

namespace {

QByteArrayView reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// A non-negative decimal number of at most 18 digits, so it always fits.
std::optional<qsizetype> parseLength(const QByteArray& text)
{
    // An empty value is refused rather than read as 0, and leading zeros count towards the 18
    // digits.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qsizetype n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A page this server itself served, were it to serve one; any other page, a local one on
// another port included, is foreign.
bool isOwnOrigin(const QByteArray& origin, quint16 port)
{
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    // QUrl gives port -1 when the origin names none, so that never matches. The opaque origin
    // "null" has no scheme and fails here too.
    if (!url.isValid() || url.scheme() != u"http" || url.port() != port)
        return false;
    // An origin is only scheme, host and port; anything beyond these makes it some other URL.
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    return host == u"127.0.0.1" || host == u"localhost";
}

bool isJsonContentType(const QByteArray& value)
{
    // Parameters are cut off, so "application/json; charset=utf-8" still counts as JSON.
    const qsizetype semicolon = value.indexOf(';');
    const QByteArray type = (semicolon < 0 ? value : value.left(semicolon)).trimmed().toLower();
    return type == "application/json";
}

} // namespace

QList<QByteArray> Request::values(QByteArrayView name) const
{
    QList<QByteArray> found;
    for (const auto& [key, value] : headers)
        if (key == name)
            found.append(value);
    return found;
}

QByteArray frame(int status, QByteArrayView body, QByteArrayView extraHeaders)
{
    QByteArray out;
    out.reserve(body.size() + 120);
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reasonPhrase(status);
    out += "\r\nContent-Type: application/json\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\nConnection: close\r\n";
    // Extra lines bring their own CR LF, so the blank line that follows ends the headers with or
    // without them.
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

std::optional<Refusal> refuseForeign(const Request& request, quint16 port)
{
    const QList<QByteArray> hosts = request.values("host");
    const QByteArray portText = QByteArray::number(port);
    // Both a missing Host and a repeated one are refused, as neither names one host.
    if (hosts.size() != 1)
        return Refusal{403, R"({"error":"forbidden host"})", {}};
    // Host names ignore case, so "LocalHost:8080" passes on port 8080, while "localhost" without
    // the port does not.
    const QByteArray host = hosts.front().toLower();
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText)
        return Refusal{403, R"({"error":"forbidden host"})", {}};

    const QList<QByteArray> origins = request.values("origin");
    if (origins.size() > 1 || (origins.size() == 1 && !isOwnOrigin(origins.front(), port)))
        return Refusal{403, R"({"error":"forbidden origin"})", {}};

    const QList<QByteArray> lengths = request.values("content-length");
    // A length that does not parse counts as 1, so the content type is still demanded; "0" or no
    // length needs none.
    const bool hasBody = !lengths.isEmpty() && parseLength(lengths.front()).value_or(1) > 0;
    if (hasBody) {
        const QList<QByteArray> types = request.values("content-type");
        if (types.size() != 1 || !isJsonContentType(types.front()))
            return Refusal{403, R"({"error":"content type must be application/json"})", {}};
    }
    return std::nullopt;
}

std::optional<Refusal> refuseUnserved(const Request& request)
{
    // The path is tested before the method, so a GET of an unknown path gives 404, not 405. The
    // target is compared whole: "/mcp/" is not found.
    if (request.target != "/mcp" && request.target != "/")
        return Refusal{404, R"({"error":"not found"})", {}};
    if (request.method != "POST")
        return Refusal{405, R"({"error":"method not allowed"})", "Allow: POST\r\n"};
    return std::nullopt;
}

RequestReader::RequestReader(Limits limits, HeaderCheck check)
    : m_limits(limits)
    , m_check(std::move(check))
{
}

RequestReader::Progress RequestReader::refuse(int status, QByteArrayView body)
{
    m_refusal = Refusal{status, body.toByteArray(), {}};
    m_buffer.clear();
    return m_progress = Progress::refused;
}

RequestReader::Progress RequestReader::feed(QByteArrayView bytes)
{
    if (m_progress != Progress::needMore)
        return m_progress; // bytes after the one request are never read
    m_buffer.append(bytes);
    if (!m_headersDone) {
        const Progress p = readHeaders();
        // Goes on only when the headers have just been completed, since the same piece may already
        // hold the body.
        if (p != Progress::needMore || !m_headersDone)
            return p;
    }
    // With a length of 10, four body bytes keep waiting, while twelve complete the request and the
    // last two are dropped. A length of 0 completes at once.
    if (m_buffer.size() < m_bodyLength)
        return m_progress;
    m_request.body = m_buffer.left(m_bodyLength);
    m_buffer.clear();
    return m_progress = Progress::complete;
}

RequestReader::Progress RequestReader::readHeaders()
{
    // With a cap of 65536, 65539 bytes without a blank line may still be a full-size header block
    // followed by CR LF CR.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // Keep the three bytes that could start the blank line when the cap is checked.
        if (m_buffer.size() > m_limits.maxHeaderBytes + 3)
            return refuse(431, R"({"error":"headers too large"})");
        return m_progress;
    }
    if (end > m_limits.maxHeaderBytes)
        return refuse(431, R"({"error":"headers too large"})");

    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    // value() gives an empty array for a missing word, so a short request line leaves the target
    // empty instead of reading out of range.
    m_request.method = requestLine.value(0);
    m_request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a name with a space before its colon, and continuation lines, which begin with a
        // space or tab.
        if (colon <= 0 || line.left(colon).contains(' ') || line.left(colon).contains('\t'))
            return refuse(400, R"({"error":"bad request"})");
        m_request.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }
    // From here the buffer holds body bytes only, which lets feed() compare its size with the body
    // length directly.
    m_buffer.remove(0, end + 4);
    m_headersDone = true;

    // A chunked body has no length up front; refusing it beats answering an empty body.
    if (!m_request.values("transfer-encoding").isEmpty())
        return refuse(411, R"({"error":"length required"})");
    const QList<QByteArray> lengths = m_request.values("content-length");
    if (!lengths.isEmpty()) {
        const std::optional<qsizetype> length = parseLength(lengths.front());
        // Repeats must agree byte for byte: "5" and "5" pass, "5" and "05" are refused.
        for (const QByteArray& other : lengths)
            if (!length || other != lengths.front())
                return refuse(400, R"({"error":"bad request"})");
        m_bodyLength = *length;
    }
    // Runs before the size test, so a request the check refuses gets that answer rather than 413.
    if (m_check) {
        if (std::optional<Refusal> refusal = m_check(m_request)) {
            m_refusal = std::move(*refusal);
            m_buffer.clear();
            return m_progress = Progress::refused;
        }
    }
    // Judged by the announced length, before feed() waits for the rest of the body.
    if (m_bodyLength > m_limits.maxBodyBytes)
        return refuse(413, R"({"error":"request body too large"})");
    return m_progress;
}

} // namespace ql::http
