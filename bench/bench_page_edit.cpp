// Cost of one layer edit as the store makes it on every mouse move: copy the page, update one
// layer, sign the page, commit it (repair check and write into the document source).
// `BM_CoreEditEveryLayer` times one batched edit of every layer of a 50,000-layer page, each
// version kept (as undo steps keep them), so every edit writes memory nothing used before.
#include "core/DocumentSource.h"
#include "core/Page.h"
#include "support/Timings.h"
#include "store/DocumentStore.h"

#include <benchmark/benchmark.h>

using namespace ql;

namespace {

Layer makeRect(int i)
{
    Layer l;
    l.id = QStringLiteral("L%1").arg(i);
    l.name = l.id;
    l.frame = QRectF(i % 300, i / 300, 10, 10);
    l.path = PathData::rect(QRectF(0, 0, 10, 10));
    l.fills.push_back(Fill{Paint(Color{0.2, 0.4, 0.6, 1}), 1});
    return l;
}

// Half the layers at the top level, half in groups of 10, so lookups go through nesting.
Page makePage(int layers)
{
    std::vector<Layer> top;
    int i = 0;
    while (i < layers) {
        if ((i / 10) % 2 == 0) {
            top.push_back(makeRect(i++));
        } else {
            std::vector<Layer> kids;
            for (int k = 0; k < 9 && i < layers; ++k)
                kids.push_back(makeRect(i++));
            Layer g;
            g.id = QStringLiteral("G%1").arg(i++);
            g.kind = LayerKind::group;
            g.children = LayerList(kids);
            top.push_back(g);
        }
    }
    Page p(QStringLiteral("Page 1"));
    p.setLayers(LayerList(top));
    return p;
}

void BM_CorePageEdit(benchmark::State& state)
{
    const int n = int(state.range(0));
    Page page = makePage(n);
    auto source = DocumentSource::eager(Document({page}));
    (void)page.contentSignature();
    (void)page.repairingGeometry();
    int step = 0;
    for (auto _ : state) {
        const QString id = QStringLiteral("L%1").arg((step * 7919) % (n - 20));
        Page copy = page;
        const Signature before = copy.contentSignature();
        copy.updateLayer(id, [step](Layer& l) { l.frame.translate(step % 3 + 1, 0); });
        const Signature after = copy.contentSignature();
        benchmark::DoNotOptimize(before == after);
        auto [repaired, names] = copy.repairingGeometry();
        source->replacePage(repaired, 0);
        page = repaired;
        ++step;
    }
}
BENCHMARK(BM_CorePageEdit)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_StoreLayerEdit(benchmark::State& state)
{
    const int n = int(state.range(0));
    DocumentStore store;
    store.adopt(Document({makePage(n)}), {});
    int step = 0;
    const EditKey drag = EditKey::skew(QStringLiteral("L0")); // one key: every edit merges into one step
    for (auto _ : state) {
        const QString id = QStringLiteral("L%1").arg((step * 7919) % (n - 20));
        store.edit({id}, QStringLiteral("Move"), drag, [step](Layer& l) { l.frame.translate(step % 3 + 1, 0); });
        ++step;
    }
}
BENCHMARK(BM_StoreLayerEdit)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_CoreEditEveryLayer(benchmark::State& state)
{
    std::vector<Page> versions{makePage(int(state.range(0)))};
    versions.back().prepareIndex();
    QStringList ids;
    versions.back().forEachLayer([&](const Layer& l, int) {
        if (l.kind != LayerKind::group)
            ids.push_back(l.id);
    });
    const std::vector<const Page::Path*> paths = versions.back().pathsTo(ids);
    ql::bench::Timings times(state);
    int step = 0;
    for (auto _ : state) {
        times.start();
        Page next = versions.back();
        const double by = ++step % 2 ? 1 : -1;
        next.updateLayers(paths, ids, [by](Layer& l, qsizetype) { l.frame.translate(by, 0); });
        times.stop();
        versions.push_back(std::move(next));
    }
}
BENCHMARK(BM_CoreEditEveryLayer)->Arg(50000)->Iterations(12)->Unit(benchmark::kMillisecond);

} // namespace
