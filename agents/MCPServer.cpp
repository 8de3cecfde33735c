/*
 * Answers JSON-RPC requests over HTTP on the loopback interface and turns tool calls into calls on
 * the host of the open document. The listener hands each socket to serve(), which wraps it in an
 * MCPConnection; that object reads one request, passes it to handle() and writes the framed reply.
 * handle() answers protocol methods itself and sends tool calls through call(), whose result comes
 * by callback, at once or later. The server lists its connections to cap their number, and each
 * removes itself when destroyed, so the server must still be whole when they go.
 */
#include "agents/MCPServer.h"

#include "agents/HttpExchange.h"
#include "core/picture/PictureFile.h"
#include "store/Task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>


namespace ql {

namespace {

// Only a list or an object is written; any other value gives no data, as the agent gave none.
QByteArray jsonData(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return {};
}

// Whether the text is one JSON value other than an object or a list, which the document reader
// refuses at the top level.
bool isJSONScalar(const QByteArray& text)
{
    QJsonParseError error;
    // In brackets a bare value becomes legal: 42 turns into [42], one element. Empty text gives
    // none and "1,2" gives two, so neither counts as a scalar.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
    return error.error == QJsonParseError::NoError && wrapped.array().size() == 1;
}

QJsonObject textContent(const MCPServer::ToolResult& reply)
{
    QJsonObject result{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", reply.text}}}}};
    // A failed tool is still an RPC result with a text the agent can read, not an RPC error; the
    // flag is left out on success.
    if (reply.failed)
        result.insert("isError", true);
    return result;
}

MCPServer::ToolResult failure(QString text)
{
    return {std::move(text), true};
}

QJsonObject schemaOf(QJsonObject properties, QStringList required = {})
{
    QJsonObject schema{{"type", "object"}, {"properties", properties}};
    if (!required.isEmpty())
        schema.insert("required", QJsonArray::fromStringList(required));
    return schema;
}

QJsonObject tool(const char* name, const char* description, QJsonObject inputSchema)
{
    return QJsonObject{{"name", QString::fromUtf8(name)},
                       {"description", QString::fromUtf8(description)},
                       {"inputSchema", inputSchema}};
}

// Every selector key the search takes, inline or under "where".
QJsonObject findLayersProperties()
{
    const QJsonObject string{{"type", "string"}};
    const QJsonObject hex{{"type", "string"}, {"description", "Hex colour, e.g. \"#000000\"."}};
    const QJsonObject number{{"type", "number"}};
    const QJsonObject boolean{{"type", "boolean"}};
    QJsonObject selector{
        {"name", string},
        {"in", QJsonObject{{"type", "string"},
                           {"description", "Name of the artboard or group to look inside. Only what sits on it matches."}}},
        {"type", QJsonObject{{"type", "string"},
                             {"enum", QJsonArray{"artboard", "group", "shapeGroup", "path", "text", "image"}}}},
        {"fill", hex},
        {"stroke", hex},
        {"text", string},
        {"visible", boolean},
        {"minWidth", number},
        {"maxWidth", number},
        {"minPoints", number},
        {"maxPoints", number},
        {"empty", boolean},
        {"selectedOnly", boolean},
        {"limit", number},
    };
    // The selector is copied before "where" goes in, so the nested object offers the same keys but
    // no further "where".
    QJsonObject properties = selector;
    properties.insert("where", QJsonObject{{"type", "object"},
                                           {"description", "The same selector keys as one object, instead of inline."},
                                           {"properties", selector}});
    return properties;
}

QString expandTilde(const QString& path)
{
    if (path == u"~")
        return QDir::homePath();
    // The slash is kept by mid(1): "~/a.png" becomes the home path plus "/a.png". A form such as
    // "~other/a.png" is returned unchanged.
    if (path.startsWith(u"~/"))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The file name without its last extension: logo.png gives logo, archive.tar.gz archive.tar.
QString layerNameFor(const QString& path)
{
    const QString file = QFileInfo(path).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    // A dot in first place starts a hidden file's name, not an extension, so ".png" stays ".png".
    return dot > 0 ? file.left(dot) : file;
}

struct FileRead {
    QByteArray bytes;
    QString error; // empty when the bytes were read
};

// Runs on a file-read thread: only regular files, never more than the cap. The picture is
// decoded by the host as it places it.
FileRead readImageFile(const QString& path, qint64 maxBytes)
{
    const QString cannot = QStringLiteral("Can't read ") + path;
    PictureFileRead read = readPictureFile(path, maxBytes);
    switch (read.fault) {
    case PictureFileRead::Fault::none:
        return {std::move(read.bytes), {}};
    case PictureFileRead::Fault::cannotOpen:
        return {{}, cannot};
    case PictureFileRead::Fault::notRegular:
        return {{}, cannot + QStringLiteral(": not a regular file.")};
    case PictureFileRead::Fault::tooLarge:
        // The cap is given in whole megabytes, rounded down: 20971520 bytes reads as 20 MB.
        return {{}, cannot + QStringLiteral(": larger than %1 MB.").arg(maxBytes / (1024 * 1024))};
    case PictureFileRead::Fault::changed:
        return {{}, cannot + QStringLiteral(": the file changed while it was read.")};
    }
    return {{}, cannot};
}

// A number the agent gave, when it is one; anything else counts as not given.
std::optional<double> numberArgument(const QJsonObject& arguments, QLatin1StringView key)
{
    const QJsonValue value = arguments.value(key);
    // Only JSON numbers count; the string "12" is not converted. Dropping non-finite values here
    // keeps the promise AgentToolHost makes about its numbers.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

} // namespace

// One connection: reads its one request as it arrives, answers it and closes. A peer that pauses
// longer than the idle timeout, or has not sent its whole request by the deadline, is answered
// 408; one that never reads the reply is dropped.
class MCPConnection : public QObject {
public:
    // The socket is the parent, so deleting the socket deletes the connection and, through its
    // destructor, takes it off the server's list.
    MCPConnection(QTcpSocket* socket, MCPServer* server)
        : QObject(socket)
        , m_socket(socket)
        , m_server(server)
        , m_reader({.maxHeaderBytes = 64 * 1024, .maxBodyBytes = MCPServer::kMaxBodyBytes},
                   [port = socket->localPort()](const http::Request& request) {
                       // Foreign requests are refused before path and method are looked at, so
                       // they get 403 whatever they ask for. The port is the one this socket was
                       // accepted on, which stays right if the listener moves later.
                       if (std::optional<http::Refusal> refusal = http::refuseForeign(request, port))
                           return refusal;
                       return http::refuseUnserved(request);
                   })
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(server->idleTimeout());
        connect(&m_idle, &QTimer::timeout, this, [this] { timedOut(); });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(server->requestDeadline());
        connect(&m_deadline, &QTimer::timeout, this, [this] { timedOut(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        // A closed connection ends here, whichever side closed it: the socket goes, and this
        // object with it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_idle.start();
        m_deadline.start();
        read(); // bytes may have come with the connection
    }

    ~MCPConnection() override { m_server->forget(this); }

    // Connected and nothing of a request has come yet.
    bool isIdle() const { return !m_answering && !m_reader.hasStarted(); }

    // Closes it now, to make room for another.
    void drop()
    {
        // Done now rather than left to the destructor, which runs only once deleteLater() is
        // served; serve() counts the list again right after the drop.
        m_server->forget(this);
        m_socket->abort();
        m_socket->deleteLater();
    }

private:
    void read()
    {
        const QByteArray bytes = m_socket->readAll();
        if (m_answering || bytes.isEmpty())
            return; // whatever follows the one request is drained and never read
        // Each piece of input gives the peer a fresh idle interval, but leaves the deadline as it
        // was.
        m_idle.start();
        switch (m_reader.feed(bytes)) {
        case http::RequestReader::Progress::needMore:
            return;
        case http::RequestReader::Progress::refused:
            send(http::frame(m_reader.refusal().status, m_reader.refusal().body, m_reader.refusal().extraHeaders));
            return;
        case http::RequestReader::Progress::complete:
            // Set before handle(), which may reply before it returns. Both timers stop, since a
            // tool may take longer than a peer is allowed to pause.
            m_answering = true;
            m_idle.stop();
            m_deadline.stop();
            // The reply may come after the peer has left and this object is gone; the guarded
            // pointer then drops it. This object is also the context, which placeImage() uses as
            // the parent of its pending call.
            m_server->handle(m_reader.request(), this, [self = QPointer<MCPConnection>(this)](QByteArray reply) {
                if (self)
                    self->send(reply);
            });
            return;
        }
    }

    void send(const QByteArray& reply)
    {
        // Refusals and timeouts get here without passing through the complete case, so the flag is
        // set here too and later input is ignored.
        m_answering = true;
        m_deadline.stop();
        m_socket->write(reply);
        m_socket->disconnectFromHost(); // after the reply has been written
        m_idle.start();                 // a peer that never reads is dropped
    }

    void timedOut()
    {
        // Only a peer that has begun a request and has no answer yet is told 408. One that sent
        // nothing, or leaves its reply unread, is cut off without a word.
        if (!m_answering && m_reader.hasStarted()) {
            send(http::frame(408, R"({"error":"request timed out"})"));
            return;
        }
        m_socket->abort();
        m_socket->deleteLater();
    }

    QTcpSocket* m_socket;
    MCPServer* m_server;
    http::RequestReader m_reader;
    QTimer m_idle;
    // Started once and never restarted by input, so a peer that sends a byte within every idle
    // interval still runs into it.
    QTimer m_deadline;
    // Never cleared once set, because a connection serves one request.
    bool m_answering = false;
};

MCPServer::MCPServer(QObject* parent)
    : QObject(parent)
    , m_listener(new QTcpServer(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &MCPServer::acceptConnections);
    connect(m_listener, &QTcpServer::acceptError, this, &MCPServer::listenerFailed);
}

// Accepted sockets are children of the listener and each connection is a child of its socket, so
// deleting the listener ends them all, and each calls forget() on this object.
MCPServer::~MCPServer()
{
    // Open connections count themselves out as they go, which they must do while this is whole.
    delete m_listener;
    m_listener = nullptr;
}

MCPServer& MCPServer::shared()
{
    // Created on first use and not destroyed at exit, when the application object its sockets and
    // timers rely on may already be gone.
    static MCPServer* const server = new MCPServer;
    return *server;
}

// Tries port base + attempt and, when listening fails, calls itself for the next one up to
// kLastAttempt: base 8000 with attempt 2 tries 8002. Only the last call in the chain emits
// stateChanged(), so listeners hear one outcome, not each try.
void MCPServer::start(quint16 base, int attempt)
{
    // A QTcpServer that is already listening refuses to listen again, so a restart has to close it
    // first.
    m_listener->close();
    m_running = false;
    m_base = base;
    m_attempt = attempt;
    const int port = int(base) + attempt;
    // The sum is an int, so 65535 + 1 is seen as too large instead of wrapping to 0. Base 0 lets
    // the system choose the port, which leaves no next port to try.
    if (attempt < 0 || port > 65535 || (base == 0 && attempt != 0)) {
        m_lastError = QStringLiteral("bad port");
        emit stateChanged();
        return;
    }
    m_port = quint16(port);
    if (m_listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        // With base 0 the real port is known only after listening has begun.
        m_port = m_listener->serverPort();
        m_running = true;
        m_lastError.reset();
        emit stateChanged();
        return;
    }
    const QString error = m_listener->errorString();
    if (base != 0 && attempt < kLastAttempt) {
        start(base, attempt + 1);
        return;
    }
    m_lastError = error;
    emit stateChanged();
}

void MCPServer::stop()
{
    // Only listening ends here; sockets already accepted go on to finish their exchange.
    m_listener->close();
    m_running = false;
    emit stateChanged();
}

void MCPServer::listenerFailed()
{
    // A listener that stops accepting moves on to the next port, as a failed bind does.
    const QString error = m_listener->errorString();
    // With base 0, or with the attempts used up, there is no next port: the server stops and
    // publishes the error.
    if (m_base != 0 && m_attempt < kLastAttempt) {
        start(m_base, m_attempt + 1);
        return;
    }
    m_listener->close();
    m_running = false;
    m_lastError = error;
    emit stateChanged();
}

void MCPServer::acceptConnections()
{
    // Empties the queue, since more than one socket may be waiting by the time this slot runs.
    while (QTcpSocket* socket = m_listener->nextPendingConnection())
        serve(socket);
}

void MCPServer::serve(QTcpSocket* socket)
{
    if (int(m_connections.size()) >= m_maxConnections) {
        // The oldest connection that has sent nothing makes room: a peer that opens connections
        // and holds them never locks every other agent out.
        const auto idle = std::find_if(m_connections.begin(), m_connections.end(), [](const MCPConnection* c) { return c->isIdle(); });
        // New connections are added at the back, so the first idle one from the front is the
        // oldest. drop() shortens the list at once, which the second count below relies on.
        if (idle != m_connections.end())
            (*idle)->drop();
    }
    if (int(m_connections.size()) >= m_maxConnections) {
        // Said at once and closed, so that a flood of connections never takes the app's file
        // descriptors (and with them Save) away.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(http::frame(503, R"({"error":"too many connections"})"));
        socket->disconnectFromHost();
        // Bounds how long a refused peer that never reads can hold its socket. With the socket as
        // context, the timer is void if the socket is deleted first.
        QTimer::singleShot(m_idleTimeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
        return;
    }
    // Owned by the socket, which goes when the peer is gone.
    m_connections.push_back(new MCPConnection(socket, this));
}

void MCPServer::forget(MCPConnection* connection)
{
    // Both drop() and the destructor come here, so for a dropped connection the second call finds
    // nothing left to remove.
    m_connections.remove(connection);
}

const QJsonArray& MCPServer::tools()
{
    // Built on the first call and then kept. The names must match those call() compares, and the
    // argument keys those the tool methods read; nothing else ties them together.
    static const QJsonArray table = [] {
        const QJsonObject string{{"type", "string"}};
        const QJsonObject number{{"type", "number"}};
        return QJsonArray{
            tool("describe_document",
                 "The open document: pages, selection, and the layer tree with names, types, sizes and fills. "
                 "Geometry is summarized, never dumped.",
                 schemaOf({})),
            tool("find_layers",
                 "Find layers by name, type, fill, stroke, text, visibility or width without changing anything. "
                 "Pass `in` to look inside one artboard or group.",
                 schemaOf(findLayersProperties())),
            tool("run_commands",
                 "Apply a batch of edits as a single undo step. Call `schema` for the command vocabulary.",
                 schemaOf({{"commands", QJsonObject{{"type", "array"}, {"items", QJsonObject{{"type", "object"}}}}}},
                          {"commands"})),
            tool("schema", "The command vocabulary accepted by run_commands.", schemaOf({})),
            tool("list_pages", "Pages in the open document.", schemaOf({})),
            tool("select_page", "Switch the open document to a page by index.",
                 schemaOf({{"index", QJsonObject{{"type", "integer"}}}}, {"index"})),
            tool("export_svg", "The current page as SVG.", schemaOf({})),
            tool("place_image",
                 "Place an image file from disk as a bitmap layer, optionally inside a named artboard. x/y are "
                 "relative to the artboard; give width or height to size it, or omit both for natural size "
                 "capped to fit.",
                 schemaOf({{"path", string},
                           {"artboard", string},
                           {"x", number},
                           {"y", number},
                           {"width", number},
                           {"height", number}},
                          {"path"})),
        };
    }();
    return table;
}

void MCPServer::handle(const http::Request& request, QObject* context, Reply reply)
{
    // Ill-formed UTF-8 becomes U+FFFD rather than failing the whole body.
    const QByteArray body = QString::fromUtf8(request.body).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A bare 42 is valid JSON although the document reader refuses it. It passes this test with a
    // document that is no object, and so is answered as an invalid request, not as a parse error.
    if (error.error != QJsonParseError::NoError && !isJSONScalar(body)) {
        reply(rpcError(400, QJsonValue::Null, kParseError, QStringLiteral("Parse error")));
        return;
    }
    // Lists stop here as well, so a JSON-RPC batch is refused as a whole.
    if (!document.isObject()) {
        reply(rpcError(400, QJsonValue::Null, kInvalidRequest, QStringLiteral("Invalid Request")));
        return;
    }
    const QJsonObject object = document.object();
    // Echoed with the type it came with, number or string, so the client can match the reply; a
    // missing id is answered as null.
    const QJsonValue id = object.contains(u"id") ? object.value(u"id") : QJsonValue(QJsonValue::Null);
    // A value of the wrong type turns into an empty string or object, so a numeric method ends as
    // "Method not found".
    const QString method = object.value(u"method").toString();
    const QJsonObject params = object.value(u"params").toObject();

    if (method == u"initialize") {
        // The protocol version is fixed: whatever version the client proposes in its params is not
        // looked at.
        reply(rpc(id, QJsonObject{{"protocolVersion", "2024-11-05"},
                                  {"capabilities", QJsonObject{{"tools", QJsonObject{}}}},
                                  {"serverInfo", QJsonObject{{"name", "quillane"}, {"version", "0.1"}}}}));
    } else if (method.startsWith(u"notifications/")) {
        // A notification is never answered, whatever it announces: accepted, with no body.
        reply(http::frame(202, {}));
    } else if (method == u"ping") {
        reply(rpc(id, QJsonObject{}));
    } else if (method == u"tools/list") {
        reply(rpc(id, QJsonObject{{"tools", tools()}}));
    } else if (method == u"tools/call") {
        // The id and the reply are copied into the callback, because a tool may finish after this
        // function has returned and the request is gone.
        call(params.value(u"name").toString(), params.value(u"arguments").toObject(), context,
             [this, id, reply](const ToolResult& result) { reply(rpc(id, textContent(result))); });
    } else {
        // The HTTP exchange itself succeeded, so the status is 200 and the error stands only in
        // the JSON body, unlike the 400 for a body that cannot be understood.
        reply(rpcError(200, id, kMethodNotFound, QStringLiteral("Method not found: ") + method));
    }
}

QByteArray MCPServer::rpc(const QJsonValue& id, const QJsonObject& result) const
{
    const QJsonObject envelope{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
    return http::frame(200, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

QByteArray MCPServer::rpcError(int status, const QJsonValue& id, int code, const QString& message) const
{
    const QJsonObject envelope{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}};
    return http::frame(status, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

void MCPServer::call(const QString& name, const QJsonObject& arguments, QObject* context, ToolReply done)
{
    // Comes before the name is looked at, so even "schema" and unknown names get this answer
    // without a document. The tool methods below rely on it and use m_host unchecked, except where
    // they resume later.
    if (!m_host || !m_host->hasFrontDocument()) {
        done(failure(QStringLiteral("No document is open in Quillane.")));
        return;
    }
    if (name == u"describe_document")
        done({m_host->describeDocument()});
    else if (name == u"find_layers")
        done(findLayers(arguments));
    else if (name == u"run_commands")
        runCommands(arguments, std::move(done));
    else if (name == u"schema")
        done({m_host->schema()});
    else if (name == u"list_pages")
        done({listPages()});
    else if (name == u"select_page")
        done(selectPage(arguments));
    else if (name == u"export_svg")
        done(exportSVG());
    else if (name == u"place_image")
        placeImage(arguments, context, std::move(done));
    else
        done(failure(QStringLiteral("Unknown tool ") + name + u'.'));
}

MCPServer::ToolResult MCPServer::findLayers(const QJsonObject& arguments)
{
    // Selector keys may stand inline or under "where".
    const QJsonValue source = arguments.contains(u"where") ? arguments.value(u"where") : QJsonValue(arguments);
    const std::optional<QList<AgentToolHost::FoundLayer>> found = m_host->findLayers(jsonData(source));
    if (!found)
        return failure(QStringLiteral("No page."));
    if (found->isEmpty())
        return {QStringLiteral("No matching layers.")}; // an answer, not a failure
    QStringList lines;
    // One line for each layer, its kind and then the name in curly quotes, such as: text “Title”.
    for (const AgentToolHost::FoundLayer& layer : *found)
        lines.append(layer.kind + u' ' + QChar(0x201C) + layer.name + QChar(0x201D));
    return {lines.join(u'\n')};
}

void MCPServer::runCommands(const QJsonObject& arguments, ToolReply done)
{
    // The host may answer later, so the server is held by a guarded pointer; if it is gone, the
    // reply still goes out, without the vocabulary. Otherwise an undecodable batch gets the
    // vocabulary in the same reply and needs no extra call to schema.
    m_host->runCommandsLater(jsonData(arguments.value(u"commands")),
                             [self = QPointer<MCPServer>(this), done = std::move(done)](std::optional<ToolResult> outcome) {
                                 if (outcome)
                                     done(*outcome);
                                 else
                                     done(failure(QStringLiteral("No valid commands. Schema:\n")
                                                  + (self && self->m_host ? self->m_host->schema() : QString())));
                             });
}

QString MCPServer::listPages()
{
    QStringList lines;
    const QList<AgentToolHost::PageSummary> pages = m_host->listPages();
    // The number in front is the index select_page takes, counted from 0: "0: Cover (12 layers)".
    for (qsizetype i = 0; i < pages.size(); ++i)
        lines.append(QStringLiteral("%1: %2 (%3 layers)").arg(i).arg(pages[i].name).arg(pages[i].layerCount));
    return lines.join(u'\n');
}

MCPServer::ToolResult MCPServer::selectPage(const QJsonObject& arguments)
{
    const QJsonValue value = arguments.value(u"index");
    const double index = value.toDouble();
    if (!value.isDouble() || !std::isfinite(index) || index != std::floor(index))
        return failure(QStringLiteral("index required"));
    // Checked here, in floating point, so that no huge or negative value is ever made an int.
    const qsizetype count = m_host->listPages().size();
    // With three pages 0 to 2 pass, while -1 and 3 are refused. A document without pages refuses
    // every index.
    if (index < 0 || index >= double(count))
        return failure(QStringLiteral("No page %1. The document has %2 %3, numbered from 0.")
                           .arg(QString::number(index, 'g', 16))
                           .arg(count)
                           .arg(count == 1 ? QStringLiteral("page") : QStringLiteral("pages")));
    // The value is whole and below the page count by now, so the conversion loses nothing.
    const int page = int(index);
    m_host->selectPage(page);
    return {QStringLiteral("Now on page %1.").arg(page)};
}

MCPServer::ToolResult MCPServer::exportSVG()
{
    const std::optional<QString> svg = m_host->exportSVG();
    if (!svg)
        return failure(QStringLiteral("No page."));
    // Counted in UTF-8 bytes, the form the reply is sent in, not in QString's UTF-16 units: "é"
    // counts as two.
    const qsizetype bytes = svg->toUtf8().size();
    if (bytes <= kMaxInlineSVGBytes)
        return {*svg};
    // Over the limit no part of the SVG is returned, since a cut-off document would not parse.
    return failure(QStringLiteral("SVG is %1 bytes — too large to inline. Use File ▸ Export.").arg(bytes));
}

// Checks the path, gathers the options, reads the file in the background and hands the bytes to
// the host. The read and a timeout race each other, and the shared flag lets only the first of
// them answer.
void MCPServer::placeImage(const QJsonObject& arguments, QObject* context, ToolReply done)
{
    const QJsonValue pathValue = arguments.value(u"path");
    if (!pathValue.isString() || pathValue.toString().isEmpty()) {
        done(failure(QStringLiteral("path required")));
        return;
    }
    // A relative path is resolved against the application's current directory. The absolute form
    // also goes into the error texts, so the agent sees which file was meant.
    const QString path = QFileInfo(expandTilde(pathValue.toString())).absoluteFilePath();

    AgentToolHost::ImagePlacement placement;
    placement.name = layerNameFor(path);
    // An artboard that is not a string counts as not given, just as the numbers below do.
    if (const QJsonValue artboard = arguments.value(u"artboard"); artboard.isString())
        placement.artboard = artboard.toString();
    placement.x = numberArgument(arguments, QLatin1StringView("x"));
    placement.y = numberArgument(arguments, QLatin1StringView("y"));
    placement.width = numberArgument(arguments, QLatin1StringView("width"));
    placement.height = numberArgument(arguments, QLatin1StringView("height"));

    // The file may be large or slow (a network volume): read it off the main thread and place
    // it back here, on whatever document is in front by then. A read that has not ended by the
    // deadline is answered as a failure, and its bytes, should they still come, are dropped.
    auto answered = std::make_shared<bool>(false);
    // Shared because the timeout, the finished read and the host's own callback each need the one
    // reply function.
    auto reply = std::make_shared<ToolReply>(std::move(done));
    // A child of the connection: when the peer leaves, this object goes too, and the timeout tied
    // to it never fires.
    auto* call = new QObject(context);
    QTimer::singleShot(kFileReadTimeout, call, [call, answered, reply, path] {
        if (*answered)
            return;
        *answered = true;
        (*reply)(failure(QStringLiteral("Can't read %1: it could not be read within %2 seconds.")
                             .arg(path)
                             .arg(kFileReadTimeout.count())));
        // Deleted later, not at once, because the callback now running has this object as its
        // context.
        call->deleteLater();
    });
    // The reading lambda runs on another thread and so takes only its own copy of the path;
    // members are used only in the one that follows.
    runInBackground(
        call, [path] { return readImageFile(path, kMaxImageBytes); },
        [this, call, answered, reply, placement = std::move(placement)](FileRead read) mutable {
            if (*answered)
                return;
            *answered = true;
            // Also voids the pending timeout, whose context this object is.
            call->deleteLater();
            // The host is tested again because the document that call() saw may have been closed
            // while the file was being read.
            if (!read.error.isEmpty()) {
                (*reply)(failure(read.error));
            } else if (!m_host || !m_host->hasFrontDocument()) {
                (*reply)(failure(QStringLiteral("No document is open in Quillane.")));
            } else {
                placement.bytes = std::move(read.bytes);
                // The flag is already set, so the read timeout no longer covers this step: the
                // agent's answer now depends on the host calling back.
                m_host->placeImage(std::move(placement), [reply](ToolResult result) { (*reply)(std::move(result)); });
            }
        },
        fileReadPool());
}

} // namespace ql
