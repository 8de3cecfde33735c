// Select All plus a move gesture through the store on a page of 50,000 layers, of which Select
// All picks the 10,000 top-level groups: the begin remembers the start origins, the end applies
// the offset as one page step (move, artboard check, signature compare, commit, undo step).
// BM_StoreMoveSelection times that end alone. BM_StoreNudgeAll times the store's part of an
// arrow-key nudge of everything Select All picks. BM_StoreMoveAcrossBoards times the end of a
// move of thousands of layers across artboards.
#include "core/DocumentSource.h"
#include "core/Page.h"
#include "store/DocumentStore.h"

#include "BenchPages.h"
#include "support/Timings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>

using namespace ql;
using ql::bench::FreshMemory;
using ql::bench::Timings;

namespace {

Page bigPage()
{
    return bench::groupedRectanglesPage();
}

// Holds the page the way the window holds an opened page when the user first moves layers: read
// from its file, whose reading checks every layer's geometry (then not checked again until it
// changes), and shown, for which the canvas signs it.
void adoptAsShown(DocumentStore& store, Page page = bigPage())
{
    store.adopt(Document({std::move(page)}), {});
    (void)store.page()->repairingGeometry();
    (void)store.page()->contentSignature();
}

void BM_StoreSelectAllAndMove(benchmark::State& state)
{
    DocumentStore store;
    adoptAsShown(store);
    int step = 0;
    qsizetype selected = 0;
    Timings times(state);
    FreshMemory fresh(state);
    for (auto _ : state) {
        times.start();
        fresh.start();
        store.selectAll();
        selected = store.selection().size();
        const QString grabbed = *store.selection().begin();
        store.beginDrag(grabbed);
        const bool moved = store.endDrag(QPointF(15, 7 + step % 3));
        benchmark::DoNotOptimize(moved);
        fresh.stop();
        times.stop();
        ++step;
        state.PauseTiming();
        store.setSelection({});
        state.ResumeTiming();
    }
    state.counters["layers"] = store.page()->layerCount();
    state.counters["selected"] = double(selected);
}
BENCHMARK(BM_StoreSelectAllAndMove)->Unit(benchmark::kMillisecond);

// The end of that gesture alone: the 10,000 selected layers moved as one page step.
void BM_StoreMoveSelection(benchmark::State& state)
{
    DocumentStore store;
    adoptAsShown(store);
    store.selectAll();
    const QString grabbed = *store.selection().begin();
    int step = 0;
    int moves = 0;
    Timings times(state);
    FreshMemory fresh(state);
    for (auto _ : state) {
        state.PauseTiming();
        store.beginDrag(grabbed);
        state.ResumeTiming();
        times.start();
        fresh.start();
        moves += store.endDrag(QPointF(15, 7 + step % 3)) ? 1 : 0;
        fresh.stop();
        times.stop();
        ++step;
    }
    state.counters["layers"] = store.page()->layerCount();
    state.counters["selected"] = double(store.selection().size());
    state.counters["moved"] = double(moves) / double(std::max(step, 1));
}
BENCHMARK(BM_StoreMoveSelection)->Iterations(30)->Unit(benchmark::kMillisecond);

// The end of a move of everything on the page the outside latency tool drags (20 artboards of
// 499 layers, Select All taking their layers) by 400 points, out and back by turns: most layers
// leave their artboard or go into the next one.
void BM_StoreMoveAcrossBoards(benchmark::State& state)
{
    DocumentStore store;
    adoptAsShown(store, bench::boardsPage());
    store.selectAll();
    const QString grabbed = *store.selection().begin();
    int step = 0;
    Timings times(state);
    for (auto _ : state) {
        state.PauseTiming();
        store.beginDrag(grabbed);
        state.ResumeTiming();
        times.start();
        benchmark::DoNotOptimize(store.endDrag(QPointF(step % 2 ? -400 : 400, 0)));
        times.stop();
        ++step;
    }
    state.counters["selected"] = double(store.selection().size());
}
BENCHMARK(BM_StoreMoveAcrossBoards)->Iterations(12)->Unit(benchmark::kMillisecond);

// A nudge of everything selected, as the arrow keys give it: one layer edit of every
// top-level layer of 50,000 (0), or of the 10,000 groups of four rectangles (1), each kept
// for undo. Nothing else listens to the store.
void BM_StoreNudgeAll(benchmark::State& state)
{
    DocumentStore store;
    adoptAsShown(store, state.range(0) == 0 ? bench::flatLargePage() : bench::groupedRectanglesPage());
    store.selectAll();
    Timings times(state);
    FreshMemory fresh(state);
    for (auto _ : state) {
        times.start();
        fresh.start();
        benchmark::DoNotOptimize(store.nudge(state.iterations() % 2 ? -1 : 1, 0));
        fresh.stop();
        times.stop();
    }
    state.counters["selected"] = double(store.selection().size());
}
BENCHMARK(BM_StoreNudgeAll)->Arg(0)->Arg(1)->Iterations(12)->Unit(benchmark::kMillisecond);

// The end of a resize of everything selected, larger and back by turns: the 10,000 layers of
// the 20 artboards of 499 (0), the 50,000 top-level layers (1), or the 10,000 groups of four
// rectangles (2), each kept for undo. Nothing else listens to the store.
void BM_StoreResizeAll(benchmark::State& state)
{
    DocumentStore store;
    const int64_t kind = state.range(0);
    adoptAsShown(store, kind == 0 ? bench::boardsPage() : kind == 1 ? bench::flatLargePage() : bench::groupedRectanglesPage());
    store.selectAll();
    Timings times(state);
    FreshMemory fresh(state);
    for (auto _ : state) {
        state.PauseTiming();
        store.beginResize();
        const double f = state.iterations() % 2 ? 1 / 1.25 : 1.25;
        state.ResumeTiming();
        times.start();
        fresh.start();
        benchmark::DoNotOptimize(store.endResize(QSizeF(f, f), QPointF(0, 0)));
        fresh.stop();
        times.stop();
    }
    state.counters["selected"] = double(store.selection().size());
}
BENCHMARK(BM_StoreResizeAll)->Arg(0)->Arg(1)->Arg(2)->Iterations(12)->Unit(benchmark::kMillisecond);

// Select All then Delete on a page of 10,000 top-level layers, then Undo: the store's part of
// each (`delete_` and `undo_` counters), the deleted layers and their undo step included.
void BM_StoreDeleteAll(benchmark::State& state)
{
    DocumentStore store;
    adoptAsShown(store, bench::flatLargePage(10000));
    Timings deletes(state, "delete_");
    Timings undos(state, "undo_");
    int left = -1;
    for (auto _ : state) {
        store.selectAll();
        deletes.start();
        benchmark::DoNotOptimize(store.deleteSelection());
        deletes.stop();
        left = store.page()->layerCount();
        undos.start();
        store.undo();
        undos.stop();
    }
    state.counters["left"] = left;
    state.counters["layers"] = store.page()->layerCount();
}
BENCHMARK(BM_StoreDeleteAll)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
