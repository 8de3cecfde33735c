// Model replies answered by a stand-in model service on 127.0.0.1. The largest batches a reply
// may carry within the batch limits: a chat turn's (counted when the reply comes, held for
// "Do it", then run) and AI Draw's (every pass of a run drawing it). And a reply far past the size
// any real one reaches. The times are until the chat shows the outcome; `longest_stall_ms` is the
// longest the main thread went without answering its events meanwhile (a 1 ms timer's longest
// gap), which is what a user feels as a frozen window. On a busy machine much of that gap is the
// main thread waiting for a core; `busiest_turn_ms`, the most processor time the main thread
// spent in one pass of its event loop, is the part that is its own work.
#include "chat/ChatArchive.h"
#include "chat/ChatSession.h"
#include "core/ImageKey.h"
#include "core/picture/BitmapImage.h"
#include "core/commands/CommandRun.h"
#include "core/render/Renderer.h"
#include "imaging/PictureJobs.h"
#include "model/Credentials.h"
#include "model/SecretStore.h"
#include "store/DocumentStore.h"
#include "support/Stalls.h"
#include "tests/chat/FakeModelService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

namespace {

using namespace ql;

// Signed in, with conversations kept in a scratch folder, for the life of the program.
void signIn()
{
    static QTemporaryDir folder;
    static const bool done = [] {
        ChatArchive::setDirectoryOverride(folder.filePath(QStringLiteral("Conversations")));
        Credentials::setStore(std::make_shared<MemorySecretStore>());
        Credentials::set(Credentials::Slot::quillaneToken, QStringLiteral("token"));
        return true;
    }();
    (void)done;
}

ModelConnector connectorTo(const FakeModelService& service)
{
    ModelConnector::Settings settings;
    settings.backend = ModelConnector::Backend::quillane;
    return ModelConnector(settings, {service.address(), service.address()});
}

double threadProcessorMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Waited {
    double stallMs = 0;     // the longest the main thread went without answering its events
    double ms = 0;          // until done
    double busiestTurnMs = 0; // the most processor time one pass of the event loop took
};

// Calls `start`, then runs the event loop until `done`.
Waited waitFor(const std::function<void()>& start, const std::function<bool()>& done)
{
    Waited waited;
    QElapsedTimer timer;
    timer.start();
    bench::MainThreadStalls stalls;
    double before = threadProcessorMs();
    start();
    waited.busiestTurnMs = threadProcessorMs() - before;
    stalls.mark();
    while (!done()) {
        before = threadProcessorMs();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        waited.busiestTurnMs = std::max(waited.busiestTurnMs, threadProcessorMs() - before);
    }
    stalls.mark();
    waited.stallMs = stalls.longestMs();
    waited.ms = timer.nsecsElapsed() / 1e6;
    return waited;
}

QByteArray reply(const QJsonArray& commands)
{
    return FakeModelService::answer(QJsonDocument(QJsonObject{{"say", "Done."}, {"commands", commands}})
                                        .toJson(QJsonDocument::Compact))
        .body;
}

QJsonArray repeated(const QJsonObject& command, int times)
{
    QJsonArray commands;
    for (int i = 0; i < times; ++i)
        commands.append(command);
    return commands;
}

Document squares(int count)
{
    LayerList layers;
    for (int i = 0; i < count; ++i) {
        Layer l(LayerKind::path);
        l.id = QStringLiteral("r%1").arg(i);
        l.name = QStringLiteral("Square %1").arg(i);
        l.frame = QRectF((i % 64) * 30, (i / 64) * 30, 24, 24);
        l.path = PathData::rect(QRectF(0, 0, 24, 24));
        layers.append(l);
    }
    Page page(QStringLiteral("Page 1"));
    page.setLayers(std::move(layers));
    return Document({page});
}

struct ChatBatch {
    int squares;
    QJsonArray commands;
    int squaresAfter;
};

ChatBatch chatBatch(int which)
{
    const QJsonObject moveAll{{"op", "move"}, {"type", "path"}, {"dx", 1}};
    switch (which) {
    case 0: // doublings of one square, as many as the new-layer limit allows: 8,192 squares
        return {1, repeated(QJsonObject{{"op", "duplicate"}, {"type", "path"}}, 13), 8192};
    case 1: // 300 moves of 4,096 squares
        return {4096, repeated(moveAll, 300), 4096};
    default: // as many moves as allowed, of 4,096 squares
        return {4096, repeated(moveAll, int(BatchLimits::commands)), 4096};
    }
}

// A turn whose reply asks for the batch: counted when the reply comes (it affects too many
// layers to run unasked), then "Do it" and the run. Each iteration starts from a fresh window.
void BM_LargestChatBatch(benchmark::State& state)
{
    signIn();
    const ChatBatch batch = chatBatch(int(state.range(0)));
    const QByteArray answer = reply(batch.commands);
    FakeModelService service;
    double countStall = 0, runStall = 0, countWorst = 0, runWorst = 0, busiest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DocumentStore store;
        store.adopt(squares(batch.squares), {});
        ChatSession chat;
        QCoreApplication::processEvents();
        service.queue({200, answer});
        state.ResumeTiming();
        const Waited counted = waitFor([&] { chat.send(QStringLiteral("go"), store, connectorTo(service)); },
                                       [&] { return !chat.busy(); });
        const ChatMessage held = chat.messages().last();
        if (!held.awaitingConfirmation) {
            state.SkipWithError("the turn was not held for Do it");
            return;
        }
        const Waited ran = waitFor([&] { chat.confirm(held, store); },
                                   [&] { return !chat.messages().last().awaitingConfirmation; });
        if (store.page()->layers().size() != batch.squaresAfter) {
            state.SkipWithError("the batch did not run");
            return;
        }
        countStall = std::max(countStall, counted.stallMs);
        runStall = std::max(runStall, ran.stallMs);
        countWorst = std::max(countWorst, counted.ms);
        runWorst = std::max(runWorst, ran.ms);
        busiest = std::max({busiest, counted.busiestTurnMs, ran.busiestTurnMs});
        state.SetIterationTime((counted.ms + ran.ms) / 1000);
    }
    state.counters["count_stall_ms"] = countStall;
    state.counters["run_stall_ms"] = runStall;
    state.counters["longest_stall_ms"] = std::max(countStall, runStall);
    state.counters["count_worst_ms"] = countWorst;
    state.counters["run_worst_ms"] = runWorst;
    state.counters["busiest_turn_ms"] = busiest;
}
BENCHMARK(BM_LargestChatBatch)
    ->ArgName("batch")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// White, with a red block: line art, which AI Draw traces.
QByteArray redBlock()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(10, 10, 20, 20, QColor(220, 30, 30));
    return Renderer::png(image).value_or(QByteArray());
}

QJsonArray aiDrawBatch(int which)
{
    if (which == 0) // as many shapes as allowed, each on the red block: good enough at the first pass
        return {QJsonObject{{"op", "add"}, {"kind", "rect"}, {"x", 10}, {"y", 10}, {"width", 20}, {"height", 20}, {"fill", "#dc1e1e"}},
                QJsonObject{{"op", "duplicate"}, {"times", 999}},
                QJsonObject{{"op", "duplicate"}, {"type", "path"}, {"times", int(BatchLimits::newLayers / 1000) - 1}}};
    // as many path points as allowed, in as many commands as allowed, over the left half of the
    // block: better than nothing but not good enough, so the drawing is shown to the model and
    // drawn again
    QJsonArray commands;
    const int points = int(BatchLimits::pathPoints / BatchLimits::commands);
    for (int c = 0; c < int(BatchLimits::commands); ++c) {
        QString d = QStringLiteral("M%1 %2").arg(10 + c % 10).arg(10 + c % 20);
        for (int i = 1; i < points; ++i)
            d += QStringLiteral(" L%1 %2").arg(10 + (c + i) % 10).arg(10 + (c + 7 * i) % 20);
        commands.append(QJsonObject{{"op", "add"}, {"kind", "path"}, {"d", d}, {"stroke", "#dc1e1e"}});
    }
    return commands;
}

void BM_LargestAIDrawBatch(benchmark::State& state)
{
    signIn();
    const QByteArray answer = reply(aiDrawBatch(int(state.range(0))));
    const QByteArray picture = redBlock();
    // The image readers are loaded once a process, at the first picture read: not part of a batch.
    (void)BitmapImage::load(picture);
    FakeModelService service;
    double stall = 0, worst = 0, busiest = 0;
    int passes = 0, shapes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DocumentStore store;
        Layer pic(LayerKind::image);
        pic.id = QStringLiteral("pic");
        pic.name = QStringLiteral("Block");
        pic.imageKey = imageContentKey(picture);
        pic.frame = QRectF(0, 0, 64, 64);
        Page page(QStringLiteral("Page"));
        page.setLayers(LayerList({pic}));
        store.adopt(Document({page}), {{pic.imageKey, picture}});
        store.setSelection({pic.id});
        ChatSession chat;
        PictureJobs jobs(store, chat);
        jobs.connector = [&] { return connectorTo(service); };
        QCoreApplication::processEvents();
        service.queue({200, answer});
        const qsizetype asked = service.requests().size();
        state.ResumeTiming();
        const auto ended = [&] {
            for (const ChatMessage& m : chat.messages())
                if (m.activity && !m.running)
                    return true;
            return chat.messages().size() > 0 && chat.messages().last().role == ChatRole::error;
        };
        const Waited drawn = waitFor([&] { jobs.aiDrawSelection(); }, ended);
        const Layer* group = store.selectedLayerID() ? store.page()->layer(*store.selectedLayerID()) : nullptr;
        if (chat.messages().last().role == ChatRole::error || !group) {
            state.SkipWithError("AI Draw drew nothing");
            return;
        }
        shapes = group->children.size();
        stall = std::max(stall, drawn.stallMs);
        worst = std::max(worst, drawn.ms);
        busiest = std::max(busiest, drawn.busiestTurnMs);
        passes = int(service.requests().size() - asked) - 4; // the opening asks five times for pass 1
        state.SetIterationTime(drawn.ms / 1000);
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["worst_ms"] = worst;
    state.counters["busiest_turn_ms"] = busiest;
    state.counters["passes"] = passes;
    state.counters["shapes"] = shapes;
}
BENCHMARK(BM_LargestAIDrawBatch)
    ->ArgName("batch")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A stand-in model service on a thread of its own whose every answer is a chat reply with a "say"
// of `sayBytes`, made as it is sent, so the memory figure is the app's alone. With `withLength`
// the reply gives its length up front, as a service does; without, it ends when the connection
// closes.
class HugeReplyService {
public:
    HugeReplyService(qint64 sayBytes, bool withLength) : sayBytes_(sayBytes), withLength_(withLength)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HugeReplyService()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    void serve()
    {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            answer(connection);
            ::close(connection);
        }
    }
    void answer(int connection)
    {
        QByteArray request;
        char chunk[65536];
        qsizetype headEnd = -1;
        qint64 length = 0;
        while (headEnd < 0 || request.size() < headEnd + 4 + length) {
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            request.append(chunk, got);
            if (headEnd < 0 && (headEnd = request.indexOf("\r\n\r\n")) >= 0)
                for (const QByteArray& line : request.left(headEnd).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
        }
        const QByteArray lead = R"({"choices":[{"message":{"content":"{\"say\":\")";
        const QByteArray tail = R"(\",\"commands\":[]}"}}]})";
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (withLength_)
            head += "Content-Length: " + QByteArray::number(lead.size() + sayBytes_ + tail.size()) + "\r\n";
        if (!send(connection, head + "\r\n" + lead))
            return;
        const QByteArray say(64 * 1024, 'a');
        for (qint64 sent = 0; sent < sayBytes_; sent += say.size())
            if (stop_ || !send(connection, say.left(qsizetype(std::min<qint64>(say.size(), sayBytes_ - sent)))))
                return; // the app stopped reading
        send(connection, tail);
    }
    static bool send(int connection, const QByteArray& bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t put = ::send(connection, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            at += put;
        }
        return true;
    }

    qint64 sayBytes_;
    bool withLength_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A chat turn answered with a 50 MB "say": the time until the chat shows the error, the longest
// stall meanwhile, and the peak memory (run it alone: --benchmark_filter=BM_HugeChatReply).
void BM_HugeChatReply(benchmark::State& state)
{
    signIn();
    HugeReplyService service(50 << 20, state.range(0) == 0);
    ModelConnector::Settings settings;
    settings.backend = ModelConnector::Backend::quillane;
    const ModelConnector connector(settings, {service.address(), service.address()});
    double stall = 0, worst = 0, busiest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DocumentStore store;
        store.adopt(squares(6), {});
        ChatSession chat;
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const Waited answered = waitFor([&] { chat.send(QStringLiteral("say a lot"), store, connector); },
                                        [&] { return !chat.busy(); });
        if (chat.messages().last().role != ChatRole::error) {
            state.SkipWithError("the reply was read");
            return;
        }
        stall = std::max(stall, answered.stallMs);
        worst = std::max(worst, answered.ms);
        busiest = std::max(busiest, answered.busiestTurnMs);
        state.SetIterationTime(answered.ms / 1000);
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["worst_ms"] = worst;
    state.counters["busiest_turn_ms"] = busiest;
}
BENCHMARK(BM_HugeChatReply)
    ->ArgName("without_length")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
