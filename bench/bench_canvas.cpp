// Canvas frames on busy pages at 1920x1080 and a device pixel ratio of 2: a full frame
// (composition and backdrop rebuilt), a pan frame (the backdrop shifted, strips drawn), a
// drag-preview frame (the selection moving live, after the frame that began the move), and
// hit testing.
#include "canvas/CanvasActions.h"
#include "canvas/PageCanvas.h"
#include "canvas/tools/MoveTool.h"

#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace ql;

namespace {

Page busyPage(int count)
{
    std::vector<Layer> top;
    top.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const double x = (i * 37) % 1880, y = (i * 53) % 1040;
        Layer l(LayerKind::path);
        l.name = QStringLiteral("Layer %1").arg(i);
        l.frame = QRectF(x, y, 10 + i % 30, 8 + i % 25);
        l.fills = {Fill{Paint(Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}), 1, true}};
        l.path = i % 3 == 0 ? PathData::ellipse(QRectF(QPointF(0, 0), l.frame.size()))
                            : PathData::rect(QRectF(QPointF(0, 0), l.frame.size()));
        if (i % 4 == 1)
            l.borders = {Border{Color::black(), 1, BorderPosition::center, {}}};
        top.push_back(std::move(l));
    }
    Page p(QStringLiteral("bench"));
    p.setLayers(LayerList(top));
    return p;
}

// The slowest frame of a run, beside Google Benchmark's mean.
class WorstFrame {
public:
    explicit WorstFrame(benchmark::State& state) : state_(state) {}
    ~WorstFrame() { state_.counters["worst_ms"] = worst_; }
    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop()
    {
        worst_ = std::max(worst_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_).count());
    }

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point begin_;
    double worst_ = 0;
};

struct Frame {
    PageCanvas canvas; // never shown: a backing factor of 2
    QImage target{3840, 2160, QImage::Format_ARGB32_Premultiplied};

    explicit Frame(int count)
    {
        target.setDevicePixelRatio(2);
        canvas.resize(1920, 1080);
        canvas.page = busyPage(count);
        canvas.adoptPage();
        canvas.fit(QRectF(0, 0, 1920, 1080));
        paint();
    }
    void paint()
    {
        QPainter p(&target);
        canvas.paintFrame(p, canvas.rect());
    }
};

void BM_FullFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    WorstFrame worst(state);
    for (auto _ : state) {
        worst.start();
        f.canvas.composedFor.reset();
        f.canvas.recompose();
        f.paint();
        worst.stop();
    }
}

void BM_PanFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    int step = 0;
    WorstFrame worst(state);
    for (auto _ : state) {
        worst.start();
        // Ten view points a frame, back and forth.
        const double d = (step++ % 20 < 10 ? 10 : -10) / f.canvas.scale();
        f.canvas.setOriginX(f.canvas.origin().x() + d);
        f.paint();
        worst.stop();
    }
}

void BM_DragPreviewFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    const QString id = f.canvas.page->layers()[f.canvas.page->layers().size() / 2].id;
    f.canvas.setSelected({id});
    // A move held with Command (no snapping), driven through the move tool. The first frame
    // of a move composes the page and draws what stays put; the frames measured are the ones
    // that follow the pointer.
    MoveTool& move = f.canvas.moveTool();
    NoCanvasActions none;
    move.startMove(QPointF(0, 0), id, {id}, none);
    move.drag(Pointer{QPointF(1, 1), Qt::ControlModifier}, none);
    f.paint();
    int step = 0;
    WorstFrame worst(state);
    for (auto _ : state) {
        worst.start();
        ++step;
        move.drag(Pointer{QPointF(step % 50, step % 30), Qt::ControlModifier}, none);
        f.paint();
        worst.stop();
    }
}

void BM_HitTest(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    QRandomGenerator rng(3);
    std::vector<QPointF> points;
    for (int i = 0; i < 1024; ++i)
        points.emplace_back(rng.bounded(1920.0), rng.bounded(1080.0));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.canvas.layerHit(points[i++ % points.size()]));
}

} // namespace

BENCHMARK(BM_FullFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragPreviewFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitTest)->Arg(50000)->Unit(benchmark::kMicrosecond);
