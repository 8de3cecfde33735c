// Round trip of one describe_document call through the agent server: connect, send the
// request, read the reply until the server closes, on 127.0.0.1 in one process.
#include "agents/MCPServer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <benchmark/benchmark.h>

namespace {

// Answers describe_document with a description about as long as a 200-layer page gives.
class DescribingHost : public ql::AgentToolHost {
public:
    DescribingHost()
    {
        // Built once here, so the timed calls don't pay for formatting 200 lines. Each position
        // follows from i: shape 5 is at (15, 10).
        m_text = "document: Bench\npages: Page 1\nselection: 0 layers\n\n";
        for (int i = 0; i < 200; ++i)
            m_text += QStringLiteral("  path “Shape %1” 120×80 at (%2, %3) fill #3366FF, 4 points\n").arg(i).arg(i * 3).arg(i * 2);
    }
    bool hasFrontDocument() const override { return true; }
    QString describeDocument() override { return m_text; }
    std::optional<QList<FoundLayer>> findLayers(const QByteArray&) override { return QList<FoundLayer>{}; }
    std::optional<Outcome> runCommands(const QByteArray&) override { return std::nullopt; }
    QString schema() override { return {}; }
    QList<PageSummary> listPages() override { return {{"Page 1", 200}}; }
    void selectPage(int) override {}
    std::optional<QString> exportSVG() override { return std::nullopt; }
    void placeImage(ImagePlacement, std::function<void(Outcome)> done) override { done({}); }

private:
    QString m_text;
};

void BM_DescribeDocumentRoundTrip(benchmark::State& state)
{
    DescribingHost host;
    ql::MCPServer server;
    server.setToolHost(&host);
    // Port 0 lets the system pick a free port, so the Host header and the connection below both
    // ask the server which one it got.
    server.start(0);
    if (!server.running()) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"describe_document","arguments":{}}})";
    // Content-Length is taken from the body itself, so the request stays valid when the JSON is
    // edited.
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    qint64 bytes = 0;
    for (auto _ : state) {
        // A new socket for each pass, so connecting is part of the measured time.
        QTcpSocket socket;
        QEventLoop loop;
        QByteArray reply;
        QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
        // A reply may arrive in several pieces, so they are appended until the connection ends.
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        // A refused connection never emits disconnected; without this the loop would wait forever.
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
        loop.exec();
        bytes += reply.size();
        benchmark::DoNotOptimize(reply);
    }
    // Counts reply bytes only, summed over the passes, so the reported throughput leaves out the
    // requests.
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DescribeDocumentRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
