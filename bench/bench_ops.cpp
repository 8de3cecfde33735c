/*
 * Times two core operations without a store: selecting and moving the layers of a large page, and
 * uniting two wavy outlines. Inputs are built before each timed loop, while everything inside it
 * counts, including the page copy and the counters.
 */
#include "core/geom/PathBoolean.h"
#include "core/ops/Arrange.h"
#include "core/geom/Geometry.h"

#include "BenchPages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

using namespace ql;

namespace {

Page bigPage()
{
    return bench::groupedRectanglesPage();
}

void BM_SelectAllAndMove(benchmark::State& state)
{
    const Page original = bigPage();
    for (auto _ : state) {
        // A fresh copy each round keeps moves from adding up: every round starts from the original
        // frames.
        Page page = original;
        const QSet<QString> selection = selectAllIDs(page);
        QHash<QString, QPointF> origins;
        for (const QString& id : selection)
            origins.insert(id, page.layer(id)->frame.topLeft());
        const auto before = PageGeometry(page).unionBounds(selection);
        moveLayers(page, origins, QPointF(15, 7));
        const auto after = PageGeometry(page).unionBounds(selection);
        // The dereference needs a non-empty selection, since empty bounds would hold no rectangle.
        const QStringList hits = marqueeHits(page, *after);
        benchmark::DoNotOptimize(before);
        benchmark::DoNotOptimize(hits.size());
        state.counters["layers"] = page.layerCount();
    }
}
BENCHMARK(BM_SelectAllAndMove)->Unit(benchmark::kMillisecond);

// A wavy closed outline of cubic segments.
PathData wobble(QPointF centre, double radius, int points, double phase)
{
    PathData d;
    auto at = [&](int i) {
        const double a = 2 * M_PI * i / points;
        // Seven whole waves per turn make the last point meet the first; for radius 100, r stays
        // within 95 to 105.
        const double r = radius * (1 + 0.05 * std::sin(7 * a + phase));
        return centre + QPointF(r * std::cos(a), r * std::sin(a));
    };
    d.moveTo(at(0));
    for (int i = 1; i <= points; ++i) {
        const QPointF a = at(i - 1), b = at(i);
        // The half-unit shifts take the control points off the chord's thirds, so segments
        // generally bend instead of being straight lines.
        d.cubicTo(a + (b - a) / 3 + QPointF(0.5, 0), a + (b - a) * 2 / 3 - QPointF(0.5, 0), b);
    }
    d.close();
    return d;
}

void BM_UnionOfTwoThousandPointPaths(benchmark::State& state)
{
    // Each outline has 1000 cubics; centres 60 apart with radii near 100 make them cross.
    const PathData a = wobble({0, 0}, 100, 1000, 0);
    const PathData b = wobble({60, 0}, 100, 1000, 1);
    for (auto _ : state) {
        const PathData u = pathBoolean(a, b, PathOp::unite);
        benchmark::DoNotOptimize(u.elements().size());
        state.counters["cubics"] = double(std::count_if(u.elements().begin(), u.elements().end(),
                                                        [](const PathElement& e) { return e.type == PathElement::Type::cubic; }));
    }
}
BENCHMARK(BM_UnionOfTwoThousandPointPaths)->Unit(benchmark::kMillisecond);

} // namespace

