#include "agents/HttpExchange.h"
#include "agents/MCPServer.h"
#include "core/commands/LayerQuery.h"
#include "tests/agents/FakeToolHost.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ql::MCPServer;
namespace http = ql::http;

namespace {

struct HttpReply {
    QByteArray raw;
    int status = 0;
    QByteArray head; // status line and headers, without the blank line
    QByteArray body;
    bool closed = false;
};

// Sends `pieces` as separate TCP writes with a pause between them, then waits for the server to
// close the connection.
HttpReply exchange(quint16 port, const QList<QByteArray>& pieces, int pauseMs = 30)
{
    QTcpSocket socket;
    HttpReply reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply.raw += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { reply.closed = true; });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000))
        return reply;
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.flush();
        QTest::qWait(pauseMs);
    }
    (void)QTest::qWaitFor([&] { return reply.closed; }, 30000);
    const qsizetype end = reply.raw.indexOf("\r\n\r\n");
    if (end >= 0) {
        reply.head = reply.raw.left(end);
        reply.body = reply.raw.mid(end + 4);
        reply.status = reply.head.mid(9, 3).toInt();
    }
    return reply;
}

QByteArray post(quint16 port, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray rpcBody(const QString& method, const QJsonObject& params = {}, const QJsonValue& id = 1)
{
    QJsonObject request{{"jsonrpc", "2.0"}, {"method", method}};
    if (!id.isUndefined())
        request.insert("id", id);
    if (!params.isEmpty())
        request.insert("params", params);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QByteArray framed(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

class AgentServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setToolHost(&host);
        server.start(0);
        ASSERT_TRUE(server.running()) << server.lastError().value_or("").toStdString();
        port = server.port();
        ASSERT_NE(port, 0);
    }

    QJsonObject rpc(const QString& method, const QJsonObject& params = {}, const QJsonValue& id = 1)
    {
        const HttpReply reply = exchange(port, {post(port, rpcBody(method, params, id))});
        EXPECT_EQ(reply.raw, framed(reply.body)) << "framing";
        return QJsonDocument::fromJson(reply.body).object();
    }

    // The reply's text; `lastIsError` keeps whether the result was flagged as a failure.
    QString callTool(const QString& name, const QJsonObject& arguments = {})
    {
        const QJsonObject reply = rpc("tools/call", {{"name", name}, {"arguments", arguments}});
        const QJsonObject result = reply.value("result").toObject();
        const QJsonArray content = result.value("content").toArray();
        EXPECT_EQ(content.size(), 1);
        EXPECT_EQ(content.at(0).toObject().value("type").toString(), "text");
        EXPECT_TRUE(!result.contains("isError") || result.value("isError").isBool());
        lastIsError = result.value("isError").toBool();
        return content.at(0).toObject().value("text").toString();
    }

    FakeToolHost host;
    MCPServer server;
    quint16 port = 0;
    bool lastIsError = false;
};

TEST_F(AgentServerTest, InitializeAnswersTheFixedVersionAndEchoesTheId)
{
    const QJsonObject reply = rpc("initialize", {{"protocolVersion", "2099-01-01"}}, "a");
    EXPECT_EQ(reply.value("jsonrpc").toString(), "2.0");
    EXPECT_EQ(reply.value("id").toString(), "a");
    EXPECT_FALSE(reply.contains("error"));
    const QJsonObject result = reply.value("result").toObject();
    EXPECT_EQ(result.value("protocolVersion").toString(), "2024-11-05");
    EXPECT_EQ(result.value("capabilities").toObject(), (QJsonObject{{"tools", QJsonObject{}}}));
    EXPECT_EQ(result.value("serverInfo").toObject(), (QJsonObject{{"name", "quillane"}, {"version", "0.1"}}));

    EXPECT_EQ(rpc("initialize", {}, 7).value("id"), QJsonValue(7));
    const QJsonObject noId = rpc("initialize", {}, QJsonValue(QJsonValue::Undefined));
    ASSERT_TRUE(noId.contains("id"));
    EXPECT_TRUE(noId.value("id").isNull());
}

TEST_F(AgentServerTest, NotificationsAreAcceptedWithNoBody)
{
    for (const char* method : {"notifications/initialized", "notifications/cancelled"}) {
        const HttpReply reply = exchange(port, {post(port, rpcBody(method, {}, QJsonValue(QJsonValue::Undefined)))});
        EXPECT_EQ(reply.raw, "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            << method;
        EXPECT_TRUE(reply.closed);
    }
}

TEST_F(AgentServerTest, PingGetsAnEmptyResult)
{
    const QJsonObject reply = rpc("ping", {}, "p");
    EXPECT_EQ(reply, (QJsonObject{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", QJsonObject{}}}));
}

TEST_F(AgentServerTest, UnknownMethodsGetMethodNotFound)
{
    for (const QString& method :
         {QStringLiteral("Initialize"), QStringLiteral("resources/list"), QString(), QStringLiteral("—")}) {
        const QJsonObject reply = rpc(method, {}, 9);
        EXPECT_EQ(reply.value("jsonrpc").toString(), "2.0");
        EXPECT_EQ(reply.value("id"), QJsonValue(9));
        EXPECT_FALSE(reply.contains("result")) << method.toStdString();
        EXPECT_EQ(reply.value("error").toObject().value("code"), QJsonValue(-32601)) << method.toStdString();
        EXPECT_FALSE(reply.value("error").toObject().value("message").toString().isEmpty());
    }
    EXPECT_EQ(host.calls, 0);
}

TEST_F(AgentServerTest, ToolsListHasTheEightToolsInOrder)
{
    const QJsonArray tools = rpc("tools/list").value("result").toObject().value("tools").toArray();
    const QStringList names{"describe_document", "find_layers", "run_commands", "schema",
                            "list_pages",        "select_page", "export_svg",   "place_image"};
    const QMap<QString, QStringList> required{{"run_commands", {"commands"}}, {"select_page", {"index"}}, {"place_image", {"path"}}};
    ASSERT_EQ(tools.size(), names.size());
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const QJsonObject tool = tools.at(i).toObject();
        EXPECT_EQ(tool.value("name").toString(), names[i]);
        EXPECT_FALSE(tool.value("description").toString().isEmpty());
        const QJsonObject schema = tool.value("inputSchema").toObject();
        EXPECT_EQ(schema.value("type").toString(), "object");
        EXPECT_TRUE(schema.value("properties").isObject());
        QStringList req;
        for (const QJsonValue& v : schema.value("required").toArray())
            req.append(v.toString());
        EXPECT_EQ(req, required.value(names[i])) << names[i].toStdString();
    }
    EXPECT_EQ(tools.at(1).toObject().value("description").toString(),
              "Find layers by name, type, fill, stroke, text, visibility or width without changing anything. "
              "Pass `in` to look inside one artboard or group.");
    EXPECT_EQ(tools.at(7).toObject().value("inputSchema").toObject().value("properties").toObject().keys(),
              (QStringList{"artboard", "height", "path", "width", "x", "y"}));
}

TEST_F(AgentServerTest, BodiesThatAreNoJSONRPCRequestGetJSONRPCErrors)
{
    struct Case {
        QByteArray request;
        int code;
    };
    const QList<Case> cases{
        {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n", -32700},
        {post(port, "{not json"), -32700},
        {post(port, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\""), -32700},
        {post(port, "[1,2]"), -32600},
        {post(port, "42"), -32600},
    };
    for (const Case& c : cases) {
        const HttpReply reply = exchange(port, {c.request});
        EXPECT_EQ(reply.status, 400) << c.request.constData();
        EXPECT_TRUE(reply.head.contains("\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n"));
        const QJsonObject envelope = QJsonDocument::fromJson(reply.body).object();
        EXPECT_EQ(envelope.value("jsonrpc").toString(), "2.0") << c.request.constData();
        EXPECT_TRUE(envelope.contains("id") && envelope.value("id").isNull());
        EXPECT_EQ(envelope.value("error").toObject().value("code"), QJsonValue(c.code)) << c.request.constData();
        EXPECT_FALSE(envelope.contains("result"));
    }
    EXPECT_EQ(host.calls, 0);
}

TEST_F(AgentServerTest, FindLayersSchemaListsExactlyTheSelectorsTheSearchTakes)
{
    const QJsonObject properties =
        MCPServer::tools().at(1).toObject().value("inputSchema").toObject().value("properties").toObject();
    QStringList expected = ql::LayerQuery::keys();
    expected.append("where");
    expected.sort();
    EXPECT_EQ(properties.keys(), expected);
    EXPECT_EQ(properties.value("where").toObject().value("properties").toObject().keys(), [] {
        QStringList keys = ql::LayerQuery::keys();
        keys.sort();
        return keys;
    }());

    // A value of each listed type decodes as that selector.
    const QMap<QString, QJsonValue> sample{{"string", "#000000"}, {"number", 2}, {"boolean", true}};
    for (const QString& key : ql::LayerQuery::keys()) {
        const QJsonObject property = properties.value(key).toObject();
        const QJsonArray choices = property.value("enum").toArray();
        const QJsonValue value = choices.isEmpty() ? sample.value(property.value("type").toString()) : choices.at(0);
        const ql::LayerQuery::Decoded decoded = ql::LayerQuery::fromJson(QJsonObject{{key, value}});
        EXPECT_TRUE(decoded.query.has_value()) << key.toStdString() << ": " << decoded.problems.join("; ").toStdString();
    }
    for (const QJsonValue& kind : properties.value("type").toObject().value("enum").toArray())
        EXPECT_TRUE(ql::LayerQuery::fromJson(QJsonObject{{"type", kind}}).query.has_value()) << kind.toString().toStdString();
}

TEST_F(AgentServerTest, ToolResultsThatReportAFailureAreFlagged)
{
    struct Case {
        const char* tool;
        QJsonObject arguments;
        bool isError;
    };
    const QList<Case> cases{
        {"describe_document", {}, false},
        {"schema", {}, false},
        {"list_pages", {}, false},
        {"find_layers", {}, false},
        {"find_layers", {{"name", "Nope"}}, false}, // an empty answer, not a failure
        {"export_svg", {}, false},
        {"run_commands", {{"commands", QJsonArray{QJsonObject{{"rename", "Line"}, {"to", "Rule"}}}}}, false},
        {"run_commands", {{"commands", QJsonArray{QJsonObject{{"rename", "Missing"}, {"to", "X"}}}}}, true},
        {"run_commands", {{"commands", "add a star"}}, true},
        {"select_page", {{"index", 1}}, false},
        {"select_page", {{"index", 1.5}}, true},
        {"select_page", {{"index", 9}}, true},
        {"place_image", {}, true},
        {"place_image", {{"path", "/nonexistent/picture.png"}}, true},
        {"nope", {}, true},
    };
    for (const Case& c : cases) {
        const QString text = callTool(c.tool, c.arguments);
        EXPECT_FALSE(text.isEmpty()) << c.tool; // the failure's own text stays in the content
        EXPECT_EQ(lastIsError, c.isError) << c.tool << " " << QJsonDocument(c.arguments).toJson().constData();
    }
    host.svgOverride = QString(MCPServer::kMaxInlineSVGBytes + 1, u'x');
    EXPECT_TRUE(callTool("export_svg").startsWith("SVG is "));
    EXPECT_TRUE(lastIsError);
    host.open = false;
    EXPECT_EQ(callTool("describe_document"), "No document is open in Quillane.");
    EXPECT_TRUE(lastIsError);
}

TEST_F(AgentServerTest, ReadingTools)
{
    EXPECT_TRUE(callTool("describe_document").startsWith("document: Fake\npages: Page 1, Page 2\n"));
    EXPECT_EQ(callTool("schema"), "VOCABULARY: add, rename");
    EXPECT_EQ(callTool("list_pages"), "0: Page 1 (3 layers)\n1: Page 2 (0 layers)");

    const QString all = "artboard “Board”\npath “Line”\ntext “Title”";
    EXPECT_EQ(callTool("find_layers"), all);
    EXPECT_EQ(callTool("find_layers", {{"type", "text"}}), "text “Title”");
    EXPECT_EQ(callTool("find_layers", {{"where", QJsonObject{{"type", "text"}}}}), "text “Title”");
    EXPECT_EQ(callTool("find_layers", {{"where", "text"}}), all); // not a selector: matches everything
    EXPECT_EQ(callTool("find_layers", {{"name", "Nope"}}), "No matching layers.");

    EXPECT_EQ(callTool("export_svg"), R"(<svg xmlns="http://www.w3.org/2000/svg"><g id="Board"/><g id="Line"/><g id="Title"/></svg>)");
    EXPECT_EQ(callTool("nope"), "Unknown tool nope.");
    EXPECT_EQ(rpc("tools/call", {}).value("result").toObject().value("content").toArray().at(0).toObject().value("text"),
              "Unknown tool .");
}

TEST_F(AgentServerTest, ExportSVGInlinesUpToTheLimitInBytes)
{
    const QString prefix = "<svg>—"; // the dash is three bytes in UTF-8
    const auto svgOfBytes = [&](qsizetype bytes) { return prefix + QString(bytes - prefix.toUtf8().size(), u'x'); };
    host.svgOverride = svgOfBytes(200'000);
    EXPECT_EQ(callTool("export_svg"), *host.svgOverride);
    host.svgOverride = svgOfBytes(200'001);
    EXPECT_EQ(callTool("export_svg"), "SVG is 200001 bytes — too large to inline. Use File ▸ Export.");
}

TEST_F(AgentServerTest, RunCommandsIsOneStepPerBatch)
{
    const QJsonArray batch{QJsonObject{{"add", "path"}, {"name", "Star"}}, QJsonObject{{"bogus", 1}},
                           QJsonObject{{"rename", "Line"}, {"to", "Rule"}}};
    EXPECT_EQ(callTool("run_commands", {{"commands", batch}}), "Added path “Star”.\nRenamed “Line”.");
    EXPECT_EQ(host.undoSteps, 1);
    EXPECT_EQ(callTool("find_layers", {{"type", "path"}}), "path “Rule”\npath “Star”");

    for (const QJsonValue& commands : {QJsonValue("add a star"), QJsonValue(3), QJsonValue(QJsonValue::Null), QJsonValue(QJsonArray{})}) {
        EXPECT_EQ(callTool("run_commands", {{"commands", commands}}), "No valid commands. Schema:\nVOCABULARY: add, rename");
    }
    EXPECT_EQ(callTool("run_commands"), "No valid commands. Schema:\nVOCABULARY: add, rename");
    EXPECT_EQ(host.undoSteps, 1);
}

TEST_F(AgentServerTest, SelectPageTakesOnlyAWholeIndexOfAnExistingPage)
{
    struct Case {
        QJsonValue index;
        QString reply;
        int page; // the page shown afterwards
    };
    const QList<Case> cases{
        {1, "Now on page 1.", 1},
        {0.0, "Now on page 0.", 0},
        {2.0, "No page 2. The document has 2 pages, numbered from 0.", 0},
        {-1, "No page -1. The document has 2 pages, numbered from 0.", 0},
        {1e300, "No page 1e+300. The document has 2 pages, numbered from 0.", 0},
        {1.5, "index required", 0},
        {"1", "index required", 0},
        {QJsonValue(QJsonValue::Null), "index required", 0},
        {QJsonValue(QJsonValue::Undefined), "index required", 0},
    };
    for (const Case& c : cases) {
        QJsonObject arguments;
        if (!c.index.isUndefined())
            arguments.insert("index", c.index);
        EXPECT_EQ(callTool("select_page", arguments), c.reply) << QJsonDocument(arguments).toJson().constData();
        EXPECT_EQ(host.current, c.page);
    }
}

TEST_F(AgentServerTest, WithoutADocumentEveryToolSaysSo)
{
    host.open = false;
    for (const QJsonValue& tool : MCPServer::tools())
        EXPECT_EQ(callTool(tool.toObject().value("name").toString()), "No document is open in Quillane.");
    EXPECT_EQ(callTool("nope"), "No document is open in Quillane.");
    server.setToolHost(nullptr);
    EXPECT_EQ(callTool("schema"), "No document is open in Quillane.");
}

TEST_F(AgentServerTest, PlaceImageReadsRegularFilesOffTheMainThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QString png = dir.filePath("archive.tar.png");
    ASSERT_TRUE(picture.save(png));

    const QString placed = callTool("place_image", {{"path", png}, {"artboard", "Board"}, {"x", 5}, {"width", "wide"}});
    EXPECT_EQ(placed, "Placed “archive.tar” (40×20).");
    ASSERT_EQ(host.placements.size(), 1);
    const FakeToolHost::ImagePlacement& p = host.placements.front();
    EXPECT_EQ(p.bytes.left(4), QByteArray("\x89PNG"));
    EXPECT_EQ(p.artboard, QString("Board"));
    EXPECT_EQ(p.x, 5.0);
    EXPECT_FALSE(p.y.has_value());
    EXPECT_FALSE(p.width.has_value());

    // A leading "~" is the home folder.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    EXPECT_EQ(callTool("place_image", {{"path", "~/archive.tar.png"}}), "Placed “archive.tar” (40×20).");
    EXPECT_EQ(callTool("place_image", {{"path", "~/missing.png"}}), "Can't read " + dir.filePath("missing.png"));
    qputenv("HOME", oldHome);

    QFile big(dir.filePath("big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(MCPServer::kMaxImageBytes + 1)); // sparse
    big.close();
    QFile text(dir.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("hello") == 5);
    text.close();

    const int before = host.placements.size();
    EXPECT_EQ(callTool("place_image", {{"path", dir.path()}}), "Can't read " + dir.path() + ": not a regular file.");
    EXPECT_EQ(callTool("place_image", {{"path", big.fileName()}}), "Can't read " + big.fileName() + ": larger than 64 MB.");
    EXPECT_EQ(callTool("place_image", {{"path", text.fileName()}}), "That file isn't a readable image.");
    EXPECT_EQ(callTool("place_image", {{"path", ""}}), "path required");
    EXPECT_EQ(callTool("place_image", {{"path", 3}}), "path required");
    EXPECT_EQ(host.placements.size(), before);
}

TEST_F(AgentServerTest, PlaceImageNeverWaitsOnAPipeSwappedInForTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath("picture.png")));
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const QString target = dir.filePath("swapped.png");

    // The path keeps turning from a picture into a pipe and back while the calls read it.
    std::atomic<bool> stop{false};
    std::thread swapper([&, png = QFile::encodeName(dir.filePath("picture.png")),
                         spare = QFile::encodeName(dir.filePath("spare")), to = QFile::encodeName(target)] {
        while (!stop) {
            for (const QByteArray& from : {png, pipe}) {
                ::unlink(spare.constData());
                if (::link(from.constData(), spare.constData()) == 0)
                    ::rename(spare.constData(), to.constData());
            }
        }
    });

    constexpr int kCalls = 300;
    http::Request request;
    request.method = "POST";
    request.target = "/mcp";
    request.body = rpcBody("tools/call", {{"name", "place_image"}, {"arguments", QJsonObject{{"path", target}}}});
    int answered = 0;
    QObject context;
    for (int i = 0; i < kCalls; ++i) {
        server.handle(request, &context, [&](const QByteArray&) { ++answered; });
        QCoreApplication::processEvents();
    }
    (void)QTest::qWaitFor([&] { return answered == kCalls; }, 20000);
    const int answeredInTime = answered;
    stop = true;
    swapper.join();
    // Let any read that did wait on the pipe go, so that a failure here never hangs the run.
    for (int i = 0; i < 1000 && answered < kCalls; ++i) {
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        QTest::qWait(10);
    }
    EXPECT_EQ(answeredInTime, kCalls) << "calls left waiting on the pipe";
    const auto placed = std::count_if(host.placements.begin(), host.placements.end(), [](const auto& p) { return !p.bytes.isEmpty(); });
    EXPECT_GT(placed, 0); // the swapping did let some calls see the picture
    EXPECT_LT(placed, kCalls);

    // A pipe, a device and a folder are refused as they are, without waiting.
    EXPECT_EQ(callTool("place_image", {{"path", QFile::decodeName(pipe)}}),
              "Can't read " + QFile::decodeName(pipe) + ": not a regular file.");
    EXPECT_EQ(callTool("place_image", {{"path", "/dev/zero"}}), "Can't read /dev/zero: not a regular file.");
}

TEST_F(AgentServerTest, PlaceImageSurvivesAClientThatLeavesBeforeTheReply)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(800, 800, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(dir.filePath("blue.png")));
    const QByteArray request = post(port, rpcBody("tools/call", {{"name", "place_image"}, {"arguments", QJsonObject{{"path", dir.filePath("blue.png")}}}}));
    for (int i = 0; i < 10; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000));
        socket.write(request);
        socket.flush();
        QTest::qWait(i); // leave at different moments of the read
        socket.abort();
    }
    QTest::qWait(300);
    EXPECT_LE(host.placements.size(), 10);
    EXPECT_EQ(callTool("place_image", {{"path", dir.filePath("blue.png")}}), "Placed “blue” (800×800).");
}

TEST_F(AgentServerTest, ForeignOrMalformedRequestsAreRefusedBeforeTheDocument)
{
    const QByteArray body = rpcBody("tools/call", {{"name", "run_commands"},
                                                   {"arguments", QJsonObject{{"commands", QJsonArray{QJsonObject{{"add", "path"}}}}}}});
    const QByteArray p = QByteArray::number(port);
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const auto request = [&](const QByteArray& headers) { return "POST / HTTP/1.1\r\n" + headers + "\r\n" + body; };
    const QByteArray host = "Host: 127.0.0.1:" + p + "\r\n";
    const QByteArray json = "Content-Type: application/json\r\n";
    struct Case {
        const char* what;
        QByteArray request;
        int status;
    };
    const QList<Case> cases{
        {"foreign origin", request(host + json + "Origin: https://evil.example\r\n" + length), 403},
        {"another local server's page", request(host + json + "Origin: http://localhost:3000\r\n" + length), 403},
        {"a page on another loopback port", request(host + json + "Origin: http://127.0.0.1:" + QByteArray::number(port + 1) + "\r\n" + length), 403},
        {"own port over https", request(host + json + "Origin: https://127.0.0.1:" + p + "\r\n" + length), 403},
        {"own port, IPv6 loopback", request(host + json + "Origin: http://[::1]:" + p + "\r\n" + length), 403},
        {"opaque origin", request(host + json + "Origin: null\r\n" + length), 403},
        {"origin with a look-alike host", request(host + json + "Origin: http://127.0.0.1.evil.example\r\n" + length), 403},
        {"rebound host name", request("Host: evil.example:" + p + "\r\n" + json + length), 403},
        {"other port", request("Host: 127.0.0.1:" + QByteArray::number(port + 1) + "\r\n" + json + length), 403},
        {"host without port", request("Host: localhost\r\n" + json + length), 403},
        {"no host", request(json + length), 403},
        {"two hosts", request(host + host + json + length), 403},
        {"plain text", request(host + "Content-Type: text/plain\r\n" + length), 403},
        {"form", request(host + "Content-Type: application/x-www-form-urlencoded\r\n" + length), 403},
        {"no content type", request(host + length), 403},
        {"oversized body", "POST / HTTP/1.1\r\n" + host + json + "Content-Length: 5000000\r\n\r\n" + body, 413},
        {"chunked body", "POST / HTTP/1.1\r\n" + host + json + "Transfer-Encoding: chunked\r\n\r\n" + body, 411},
        {"bad length", request(host + json + "Content-Length: -5\r\n"), 400},
        {"header line without colon", request(host + json + length + "garbage\r\n"), 400},
    };
    for (const Case& c : cases) {
        const HttpReply reply = exchange(port, {c.request});
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.body.startsWith(R"({"error":")")) << c.what;
        EXPECT_EQ(reply.raw.size(), reply.head.size() + 4 + reply.body.size());
        EXPECT_TRUE(reply.head.contains("\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n")) << c.what;
        EXPECT_TRUE(reply.closed) << c.what;
    }
    EXPECT_EQ(this->host.calls, 0);
    EXPECT_EQ(this->host.pages[0].layers.size(), 3);

    // No origin (programs) or the server's own, either host spelling and a charset parameter
    // are all fine.
    const QList<QByteArray> accepted{
        request(host + json + "Origin: http://localhost:" + p + "\r\n" + length),
        request(host + json + "Origin: http://127.0.0.1:" + p + "\r\n" + length),
        request("Host: LocalHost:" + p + "\r\nContent-Type: Application/JSON; charset=utf-8\r\n" + length),
    };
    for (const QByteArray& r : accepted)
        EXPECT_EQ(exchange(port, {r}).status, 200) << r.constData();
    EXPECT_EQ(this->host.undoSteps, 3);
}

TEST_F(AgentServerTest, OnlyAPostToTheServersAddressIsServed)
{
    const QByteArray body = rpcBody("tools/call", {{"name", "run_commands"},
                                                   {"arguments", QJsonObject{{"commands", QJsonArray{QJsonObject{{"add", "path"}}}}}}});
    const auto request = [&](const QByteArray& method, const QByteArray& target, const QByteArray& payload) {
        return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n"
            + payload;
    };
    struct Case {
        QByteArray method, target;
        int status;
    };
    const QList<Case> cases{
        {"GET", "/mcp", 405},
        {"DELETE", "/mcp", 405},
        {"OPTIONS", "/mcp", 405},
        {"PUT", "/mcp", 405},
        {"GET", "/", 405},
        {"post", "/mcp", 405},
        {"POST", "/../../etc/passwd", 404},
        {"POST", "/mcp/", 404},
        {"POST", "/mcp?x=1", 404},
        {"POST", "/MCP", 404},
        {"POST", "http://127.0.0.1/mcp", 404},
        {"POST", "", 404},
        {"GET", "/favicon.ico", 404},
    };
    for (const Case& c : cases) {
        const QByteArray payload = c.method == "POST" || c.method == "post" ? body : QByteArray();
        const HttpReply reply = exchange(port, {request(c.method, c.target, payload)});
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << ' ' << c.target.constData();
        EXPECT_TRUE(reply.body.startsWith(R"({"error":")")) << c.method.constData() << ' ' << c.target.constData();
        EXPECT_EQ(reply.head.contains("\r\nAllow: POST"), c.status == 405) << c.method.constData() << ' ' << c.target.constData();
        EXPECT_TRUE(reply.closed);
    }
    EXPECT_EQ(host.calls, 0);

    for (const QByteArray target : {"/mcp", "/"}) {
        const HttpReply reply = exchange(port, {request("POST", target, body)});
        EXPECT_EQ(reply.status, 200) << target.constData();
    }
    EXPECT_EQ(host.undoSteps, 2);
}

TEST_F(AgentServerTest, ARequestMustArriveWithinItsDeadlineHoweverSteadily)
{
    server.setRequestDeadline(std::chrono::milliseconds(300));
    // One byte at a time, each well within the idle timeout.
    const QByteArray request = post(port, rpcBody("tools/list"));
    QTcpSocket socket;
    QByteArray raw;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000));
    qsizetype sent = 0;
    while (!closed && sent < request.size()) {
        socket.write(request.mid(sent++, 1));
        socket.flush();
        QTest::qWait(25);
    }
    (void)QTest::qWaitFor([&] { return closed; }, 30000);
    EXPECT_LT(sent, request.size()) << "the trickle was read to its end";
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 408 ")) << raw.constData();
    EXPECT_TRUE(raw.endsWith(R"({"error":"request timed out"})"));
    EXPECT_EQ(host.calls, 0);
}

// At the cap, the oldest connection that has sent nothing makes room, so that a peer that opens
// connections and holds them locks no other agent out; when every one is busy with a request,
// the new one is told and closed.
TEST_F(AgentServerTest, ConnectionsBeyondTheCapTakeTheOldestIdleOnesPlace)
{
    server.setMaxConnections(3);
    const QByteArray request = post(port, rpcBody("tools/list"));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    const auto hold = [&](const QByteArray& start) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 30000));
        socket->write(start);
        socket->flush();
        QTest::qWait(50); // the server takes it in
        held.push_back(std::move(socket));
    };

    // A peer holding every slot idle, and reconnecting as each is taken.
    for (int i = 0; i < 3; ++i)
        hold({});
    for (int round = 0; round < 3; ++round) {
        const HttpReply served = exchange(port, {request});
        EXPECT_EQ(served.status, 200) << round;
        EXPECT_TRUE(QTest::qWaitFor([&] { return held[size_t(round)]->state() == QAbstractSocket::UnconnectedState; }, 10000))
            << "the oldest idle connection was left open";
        hold({});
    }

    // Every slot busy with a request under way: the new one is told.
    held.clear();
    QTest::qWait(50);
    for (int i = 0; i < 3; ++i)
        hold(request.left(20));
    const HttpReply refused = exchange(port, {request});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"error":"too many connections"})");
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(host.calls, 0);

    held.front()->disconnectFromHost();
    held.erase(held.begin());
    EXPECT_TRUE(QTest::qWaitFor([&] { return exchange(port, {request}).status == 200; }, 10000));
}

TEST_F(AgentServerTest, ARequestInPiecesIsReadWhole)
{
    const QByteArray request = post(port, rpcBody("tools/call", {{"name", "list_pages"}}));
    const qsizetype split = request.indexOf("\r\n\r\n") + 4;
    const QByteArray expected = exchange(port, {request}).raw;
    ASSERT_TRUE(expected.contains("0: Page 1 (3 layers)"));

    QList<QByteArray> bytewise;
    for (char c : request.left(40))
        bytewise.append(QByteArray(1, c));
    bytewise.append(request.mid(40));
    const QList<QList<QByteArray>> splits{
        {request.left(split), request.mid(split)},
        {request.left(split - 2), request.mid(split - 2, 5), request.mid(split + 3, 4), request.mid(split + 7)},
        bytewise,
    };
    for (const QList<QByteArray>& pieces : splits)
        EXPECT_EQ(exchange(port, pieces, 5).raw, expected) << pieces.size();
}

TEST_F(AgentServerTest, OnlyTheFirstOfTwoRequestsOnOneConnectionIsAnswered)
{
    const HttpReply reply =
        exchange(port, {post(port, rpcBody("tools/call", {{"name", "schema"}})) + post(port, rpcBody("tools/list"))});
    const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
    EXPECT_EQ(object.value("result").toObject().value("content").toArray().at(0).toObject().value("text"),
              "VOCABULARY: add, rename");
    EXPECT_EQ(reply.raw, framed(reply.body));
}

TEST_F(AgentServerTest, IdleConnectionsAreClosed)
{
    server.setIdleTimeout(std::chrono::milliseconds(150));
    const HttpReply silent = exchange(port, {});
    EXPECT_TRUE(silent.closed);
    EXPECT_TRUE(silent.raw.isEmpty());

    const HttpReply partial = exchange(port, {"POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n"});
    EXPECT_TRUE(partial.closed);
    EXPECT_EQ(partial.status, 408);

    const QByteArray request = post(port, rpcBody("tools/list"));
    const HttpReply shortBody = exchange(port, {request.chopped(3)});
    EXPECT_EQ(shortBody.status, 408);
    EXPECT_EQ(host.calls, 0);
}

// A run of nine consecutive loopback ports that are all free right now, held by blockers.
std::optional<quint16> holdNinePorts(std::vector<std::unique_ptr<QTcpServer>>& blockers)
{
    for (int tries = 0; tries < 50; ++tries) {
        blockers.clear();
        const quint16 base = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        for (int i = 0; i <= MCPServer::kLastAttempt; ++i) {
            auto blocker = std::make_unique<QTcpServer>();
            if (!blocker->listen(QHostAddress(QHostAddress::LocalHost), quint16(base + i)))
                break;
            blockers.push_back(std::move(blocker));
        }
        if (blockers.size() == size_t(MCPServer::kLastAttempt + 1))
            return base;
    }
    return std::nullopt;
}

TEST(AgentServerListener, MovesToTheNextPortAndGivesUpAfterNine)
{
    std::vector<std::unique_ptr<QTcpServer>> blockers;
    const std::optional<quint16> base = holdNinePorts(blockers);
    if (!base)
        GTEST_SKIP() << "no run of nine free loopback ports";

    MCPServer server;
    server.start(*base);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.port(), *base + 8);
    ASSERT_TRUE(server.lastError().has_value());
    EXPECT_FALSE(server.lastError()->isEmpty());

    blockers[3].reset();
    server.start(*base);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.port(), *base + 3);
    EXPECT_FALSE(server.lastError().has_value());

    // Off and on again starts over from the base port.
    blockers[0].reset();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.port(), *base + 3);
    server.start(*base);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.port(), *base);

    server.start(65535, 1);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.lastError(), QString("bad port"));
}

TEST(AgentServerListener, ClientThatSendsNothingGetsNothing)
{
    FakeToolHost host;
    MCPServer server;
    server.setToolHost(&host);
    server.start(0);
    ASSERT_TRUE(server.running());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000));
    socket.disconnectFromHost();
    QTest::qWait(50);
    EXPECT_EQ(host.calls, 0);
}

} // namespace
