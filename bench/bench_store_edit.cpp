// Select All plus a move gesture through the store on a page of 50,000 layers, of which Select
// All picks the 10,000 top-level groups: the begin remembers the start origins, the end applies
// the offset as one page step (move, artboard check, signature compare, commit, undo step).
#include "core/DocumentSource.h"
#include "core/Page.h"
#include "store/DocumentStore.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace ql;

namespace {

Page bigPage()
{
    std::vector<Layer> top;
    top.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        std::vector<Layer> kids;
        for (int k = 0; k < 4; ++k) {
            Layer r(LayerKind::path);
            r.frame = QRectF(k * 12, 0, 10, 10);
            r.path = PathData::rect(QRectF(0, 0, 10, 10));
            kids.push_back(r);
        }
        Layer g(LayerKind::group);
        g.frame = QRectF((i % 100) * 60, (i / 100) * 20, 46, 10);
        g.children = LayerList(kids);
        top.push_back(g);
    }
    Page p(QStringLiteral("Big"));
    p.setLayers(LayerList(top));
    return p;
}

void BM_StoreSelectAllAndMove(benchmark::State& state)
{
    DocumentStore store;
    store.adopt(Document({bigPage()}), {});
    int step = 0;
    qsizetype selected = 0;
    for (auto _ : state) {
        store.selectAll();
        selected = store.selection().size();
        const QString grabbed = *store.selection().begin();
        store.beginDrag(grabbed);
        const bool moved = store.endDrag(QPointF(15, 7 + step % 3));
        benchmark::DoNotOptimize(moved);
        ++step;
        state.PauseTiming();
        store.setSelection({});
        store.undoManager().closeOpenGroup();
        state.ResumeTiming();
    }
    state.counters["layers"] = store.page()->layerCount();
    state.counters["selected"] = double(selected);
}
BENCHMARK(BM_StoreSelectAllAndMove)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
