// The heaviest run_commands requests an agent may send within the batch limits, each applied to
// a window's store as the agent server applies it (worked out off the main thread, then
// committed as one undo step), then undone. The time is until the request is answered;
// `longest_stall_ms` is the longest the main thread went without answering its events meanwhile
// (a 1 ms timer's longest gap), which is what a user feels.
#include "agents/StoreToolHost.h"
#include "core/commands/CommandRun.h"
#include "store/DocumentStore.h"
#include "support/Stalls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace ql;

QJsonArray repeated(const QJsonObject& command, int times)
{
    QJsonArray commands;
    for (int i = 0; i < times; ++i)
        commands.append(command);
    return commands;
}

QString zigzag(int elements)
{
    QString d = QStringLiteral("M0 0");
    for (int i = 1; i < elements; ++i)
        d += QStringLiteral(" L%1 %2").arg(i % 500).arg(i % 2 ? 10 : 0);
    return d;
}

// A page of 1,000 rectangles for the commands to match against.
Document busyDocument()
{
    LayerList layers;
    for (int i = 0; i < 1000; ++i) {
        Layer l(LayerKind::path);
        l.id = QStringLiteral("r%1").arg(i);
        l.name = QStringLiteral("Rect %1").arg(i);
        l.frame = QRectF((i % 40) * 30, (i / 40) * 30, 24, 24);
        l.path = PathData::rect(QRectF(0, 0, 24, 24));
        layers.append(l);
    }
    Page page(QStringLiteral("Page 1"));
    page.setLayers(std::move(layers));
    return Document({page});
}

QByteArray request(int which)
{
    const QJsonObject addRect{{"op", "add"}, {"kind", "rect"}};
    QJsonArray commands;
    switch (which) {
    case 0: // as many commands as allowed, each matching every layer by type
        commands = repeated(QJsonObject{{"op", "move"}, {"type", "path"}, {"dx", 1}}, int(BatchLimits::commands));
        break;
    case 1: // as many new layers as allowed
        commands = {addRect, QJsonObject{{"op", "duplicate"}, {"times", int(BatchLimits::newLayers) - 1}}};
        break;
    case 2: // as much text as allowed, at a huge size
        commands = {QJsonObject{{"op", "add"}, {"kind", "text"}, {"text", QString(int(BatchLimits::textCharacters), u'W')}, {"fontSize", 10000}}};
        break;
    case 3: // as many path points as allowed
        commands = {QJsonObject{{"op", "add"}, {"kind", "path"}, {"d", zigzag(int(BatchLimits::pathPoints))}}};
        break;
    }
    return QJsonDocument(commands).toJson(QJsonDocument::Compact);
}

void BM_LargestAgentRequest(benchmark::State& state)
{
    DocumentStore store;
    store.adopt(busyDocument(), {});
    QCoreApplication::processEvents();
    StoreToolHost host([&] { return &store; });
    const QByteArray commands = request(int(state.range(0)));
    double worst = 0;
    double stall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        std::optional<ql::AgentToolHost::Outcome> outcome;
        bool answered = false;
        timer.start();
        ql::bench::MainThreadStalls stalls;
        host.runCommandsLater(commands, [&](std::optional<ql::AgentToolHost::Outcome> o) {
            outcome = std::move(o);
            answered = true;
        });
        stalls.mark();
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = timer.nsecsElapsed() / 1e6;
        stall = std::max(stall, stalls.longestMs());
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000);
        if (!outcome || outcome->failed) {
            state.SkipWithError("the request was refused");
            return;
        }
        state.PauseTiming();
        store.undo();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_LargestAgentRequest)
    ->ArgName("request")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
