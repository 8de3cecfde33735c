// Copy of a large selection as the Edit menu makes it: the own flavour is encoded at once, the
// picture and SVG flavours only when a program asks the clipboard for them.
#include "core/Page.h"
#include "store/DocumentStore.h"
#include "store/Shell.h"
#include "support/ClipboardShell.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <benchmark/benchmark.h>

using namespace ql;

namespace {

Layer makeRect(int i)
{
    Layer l;
    l.id = QStringLiteral("L%1").arg(i);
    l.name = l.id;
    l.frame = QRectF((i % 200) * 12, (i / 200) * 12, 10, 10);
    l.path = PathData::rect(QRectF(0, 0, 10, 10));
    l.fills.push_back(Fill{Paint(Color{0.2, 0.4, 0.6, 1}), 1});
    return l;
}

// A page of `n` rectangles with every one of them selected.
void prepare(DocumentStore& store, int n)
{
    std::vector<Layer> layers;
    QSet<QString> ids;
    for (int i = 0; i < n; ++i) {
        layers.push_back(makeRect(i));
        ids.insert(layers.back().id);
    }
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList(layers));
    store.adopt(Document({page}), {});
    store.setSelection(ids);
}

void BM_CopySelection(benchmark::State& state)
{
    ql::bench::ClipboardShell shell;
    DocumentStore store;
    store.setShell(&shell);
    prepare(store, int(state.range(0)));
    for (auto _ : state)
        store.copySelection();
}
BENCHMARK(BM_CopySelection)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// What a program pays when it pastes the copy as a picture.
void BM_CopyThenPastePicture(benchmark::State& state)
{
    ql::bench::ClipboardShell shell;
    DocumentStore store;
    store.setShell(&shell);
    prepare(store, int(state.range(0)));
    for (auto _ : state) {
        store.copySelection();
        benchmark::DoNotOptimize(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")).size());
    }
}
BENCHMARK(BM_CopyThenPastePicture)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
