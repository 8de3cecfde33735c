// An agent's run_commands with a 50-command batch on a page of 10,000 layers, through the tool
// host and the document store: decoding, the run on a page copy, the commit with geometry
// repair and the undo step.
#include "agents/StoreToolHost.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "BenchPages.h"

#include <benchmark/benchmark.h>

namespace {

ql::Document bigDocument()
{
    return ql::Document({ql::bench::boardsPage()});
}

// The commands as an agent sends them: restyling, a select and the edits that follow it.
QByteArray batch()
{
    QJsonArray commands;
    for (int i = 0; i < 10; ++i) {
        commands.append(QJsonObject{{"op", "setFill"}, {"in", QStringLiteral("Board %1").arg(i)}, {"fill", "#000000"}, {"color", "#00FF00"}});
        commands.append(QJsonObject{{"op", "setOpacity"}, {"in", QStringLiteral("Board %1").arg(i + 10)}, {"type", "text"}, {"value", 50}});
        commands.append(QJsonObject{{"op", "select"}, {"name", QStringLiteral("Layer %1").arg(i * 7)}, {"limit", 20}});
        commands.append(QJsonObject{{"op", "move"}, {"dx", 3}, {"dy", -2}});
        commands.append(QJsonObject{{"op", "rename"}, {"in", QStringLiteral("Board %1").arg(i)}, {"type", "path"}, {"limit", 50}, {"pattern", "{name} {i}"}});
    }
    return QJsonDocument(commands).toJson(QJsonDocument::Compact);
}

void BM_RunCommandsThroughStore(benchmark::State& state)
{
    ql::DocumentStore store;
    store.adopt(bigDocument(), {});
    ql::StoreToolHost host([&store] { return &store; });
    const QByteArray commands = batch();
    if (store.page()->layerCount() != 10000 || QJsonDocument::fromJson(commands).array().size() != 50) {
        state.SkipWithError("fixture is not 50 commands on 10,000 layers");
        return;
    }
    for (auto _ : state) {
        const std::optional<ql::AgentToolHost::Outcome> report = host.runCommands(commands);
        benchmark::DoNotOptimize(report);
        state.PauseTiming();
        // Close the batch's undo group and take it back, so every round starts from the same page.
        QCoreApplication::processEvents();
        store.undo();
        store.setSelection({});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RunCommandsThroughStore)->Unit(benchmark::kMillisecond);

} // namespace
