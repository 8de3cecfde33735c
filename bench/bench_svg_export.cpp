// SVG export (File > Export and the SVG flavour of Copy) of a page whose layers share one name:
// each needs an id of its own ("Rectangle", "Rectangle-2", ...).
#include "core/Page.h"
#include "core/render/SVGWriter.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace ql;

namespace {

Page sameNamedRectangles(int n)
{
    std::vector<Layer> layers;
    layers.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        Layer l(LayerKind::path);
        l.id = QStringLiteral("L%1").arg(i);
        l.name = QStringLiteral("Rectangle");
        l.frame = QRectF((i % 300) * 12, (i / 300) * 12, 10, 10);
        l.path = PathData::rect(QRectF(0, 0, 10, 10));
        l.fills.push_back(Fill{Paint(Color{0.2, 0.4, 0.6, 1}), 1});
        layers.push_back(std::move(l));
    }
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList(layers));
    return page;
}

void BM_SvgExportSameNames(benchmark::State& state)
{
    const Page page = sameNamedRectangles(int(state.range(0)));
    qsizetype length = 0;
    for (auto _ : state)
        length = SVGWriter({}).svg(page).size();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["chars"] = double(length);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_SvgExportSameNames)->Arg(10000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

} // namespace
