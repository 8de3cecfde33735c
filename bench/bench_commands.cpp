// A 50-command batch on a page of 10,000 layers, as a chat reply or an agent's run_commands
// would apply it.
#include "core/commands/CommandRun.h"
#include "core/commands/DocumentCommand.h"
#include "core/commands/PageDescription.h"

#include "BenchPages.h"

#include <benchmark/benchmark.h>

namespace {

// The layer count the timings assume is checked in BM_RunCommands, not here.
ql::Page bigPage()
{
    return ql::bench::boardsPage();
}

std::vector<ql::DocumentCommand> batch()
{
    // Ten rounds of five commands give 50. Each of the first four ends in its own comma and the
    // fifth gets a comma or, at i == 9, the closing bracket, so the array stays valid JSON. Round
    // 3 fills Board 3, fades Board 13 and selects "Layer 21".
    QByteArray json = "[";
    for (int i = 0; i < 10; ++i) {
        json += QStringLiteral(R"({"op":"setFill","in":"Board %1","fill":"#000000","color":"#00FF00"},)").arg(i).toUtf8();
        json += QStringLiteral(R"({"op":"setOpacity","in":"Board %1","type":"text","value":50},)").arg(i + 10).toUtf8();
        json += QStringLiteral(R"({"op":"select","name":"Layer %1","limit":20},)").arg(i * 7).toUtf8();
        json += R"({"op":"move","dx":3,"dy":-2},)";
        json += QStringLiteral(R"({"op":"rename","in":"Board %1","type":"path","limit":50,"pattern":"{name} {i}"})").arg(i).toUtf8();
        json += i == 9 ? "]" : ",";
    }
    return ql::DocumentCommand::decodeReport(json).commands;
}

void BM_RunCommands(benchmark::State& state)
{
    const ql::Page page = bigPage();
    const auto commands = batch();
    // A command lost in decoding would shorten the list, so a mismatch stops the run before a
    // smaller workload is timed.
    if (commands.size() != 50 || page.layerCount() != 10000) {
        state.SkipWithError("fixture is not 50 commands on 10,000 layers");
        return;
    }
    for (auto _ : state) {
        // run() changes the page it is given, so each iteration starts from a fresh copy, whose
        // cost is timed too.
        ql::Page copy = page;
        const ql::CommandRun r = ql::run(copy, commands, {});
        benchmark::DoNotOptimize(r.report);
    }
}
BENCHMARK(BM_RunCommands)->Unit(benchmark::kMillisecond);

void BM_DecodeCommands(benchmark::State& state)
{
    // The time includes building the JSON text as well as decoding it.
    for (auto _ : state)
        benchmark::DoNotOptimize(batch());
}
BENCHMARK(BM_DecodeCommands)->Unit(benchmark::kMicrosecond);

void BM_DescribePage(benchmark::State& state)
{
    const ql::Page page = bigPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(ql::describe(page, 200));
}
BENCHMARK(BM_DescribePage)->Unit(benchmark::kMicrosecond);

} // namespace

