// Rendering a busy page: composing 10,000 (and 50,000) mixed layers and drawing them at
// 1920x1080, the way the canvas redraws (composition reused) and the way an export renders
// (composed afresh).
#include "core/ImageKey.h"
#include "core/render/Compose.h"
#include "core/render/Renderer.h"

#include "support/Timings.h"

#include <QPainter>
#include <benchmark/benchmark.h>
#include <map>

using namespace ql;
using ql::bench::FreshMemory;
using ql::bench::Timings;

namespace {

struct Fixture {
    Page page{"bench"};
    Renderer::Images images;
};

// A page of about `count` layers.
Fixture makeFixture(int count)
{
    Fixture fx;
    QImage pic(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pic.setPixelColor(x, y, QColor(x * 4, y * 4, 128));
    const QByteArray png = Renderer::png(pic).value();
    const QString key = imageContentKey(png);
    fx.images.insert(key, png);

    std::vector<Layer> top;
    int made = 0;
    int i = 0;
    while (made < count) {
        const double x = (i * 37) % 1880, y = (i * 53) % 1040;
        const Color c{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1};
        Layer l(LayerKind::path);
        l.name = QStringLiteral("Layer %1").arg(i);
        l.frame = QRectF(x, y, 20 + i % 30, 15 + i % 25);
        l.fills = {Fill{Paint(c), 1, true}};
        switch (i % 10) {
        case 0: l.path = PathData::ellipse(QRectF(QPointF(0, 0), l.frame.size())); break;
        case 1:
            l.path = PathData::rect(QRectF(QPointF(0, 0), l.frame.size()));
            l.cornerRadius = 6;
            l.borders = {Border{Color::black(), 2, BorderPosition::inside, {}}};
            break;
        case 2: {
            Layer t(LayerKind::text);
            t.name = l.name;
            t.frame = QRectF(x, y, 120, 20);
            t.text.edit().text = QStringLiteral("Label %1").arg(i);
            t.text.edit().size = 12;
            l = t;
            break;
        }
        case 3: {
            Layer img(LayerKind::image);
            img.name = l.name;
            img.frame = QRectF(x, y, 40, 40);
            img.imageKey = key;
            l = img;
            break;
        }
        case 4:
            l.path = PathData::rect(QRectF(QPointF(0, 0), l.frame.size()));
            l.rotation = 30;
            l.shadows = i % 50 == 4 ? std::vector<Shadow>{Shadow{}} : std::vector<Shadow>{};
            break;
        case 5: {
            // A group of three at half opacity.
            Layer g(LayerKind::group);
            g.name = l.name;
            g.frame = QRectF(x, y, 60, 60);
            g.opacity = i % 20 == 5 ? 0.5 : 1;
            std::vector<Layer> kids;
            for (int k = 0; k < 3; ++k) {
                Layer kid(LayerKind::path);
                kid.frame = QRectF(k * 10, k * 10, 30, 30);
                kid.path = PathData::rect(QRectF(0, 0, 30, 30));
                kid.fills = {Fill{Paint(c), 1, true}};
                kids.push_back(kid);
            }
            g.children = LayerList(kids);
            made += 3;
            l = g;
            break;
        }
        case 6: {
            // A combined shape of two circles.
            Layer s(LayerKind::shapeGroup);
            s.name = l.name;
            s.frame = QRectF(x, y, 50, 30);
            s.fills = l.fills;
            Layer a(LayerKind::path);
            a.frame = QRectF(0, 0, 30, 30);
            a.path = PathData::ellipse(QRectF(0, 0, 30, 30));
            Layer b = a;
            b.id = Layer::newID();
            b.frame = QRectF(20, 0, 30, 30);
            b.booleanOp = BooleanOp::unite;
            s.children = LayerList{a, b};
            made += 2;
            l = s;
            break;
        }
        default:
            l.path = PathData::rect(QRectF(QPointF(0, 0), l.frame.size()));
            if (i % 10 == 7) {
                Gradient g;
                g.stops = {{c, 0}, {Color::white(), 1}};
                l.fills = {Fill{Paint(g), 1, true}};
            }
            break;
        }
        top.push_back(l);
        ++made;
        ++i;
    }
    fx.page.setLayers(LayerList(top));
    return fx;
}

const Fixture& fixture(int count = 10000)
{
    static std::map<int, Fixture> made;
    auto it = made.find(count);
    if (it == made.end())
        it = made.emplace(count, makeFixture(count)).first;
    return it->second;
}

// Composing the page of `range(0)` layers: the mean, and the median, 90th percentile and worst
// composition, with the memory each touches for the first time.
void BM_ComposePage(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    Compose::flatten(f.page); // outlines and text layouts cached, as on a shown page
    Timings times(state);
    FreshMemory fresh(state);
    for (auto _ : state) {
        times.start();
        fresh.start();
        {
            auto items = Compose::flatten(f.page);
            benchmark::DoNotOptimize(items.data());
        } // freeing the drawables is part of the cost: the canvas drops the last composition
        fresh.stop();
        times.stop();
    }
    state.counters["layers"] = f.page.layerCount();
}
BENCHMARK(BM_ComposePage)->Arg(10000)->Arg(50000)->MinTime(2)->Unit(benchmark::kMillisecond);

// The canvas: the composition is reused and only drawing runs.
void BM_DrawComposed1080(benchmark::State& state)
{
    const Fixture& f = fixture();
    const auto items = Compose::flatten(f.page);
    const Renderer renderer(f.images);
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::white);
        QPainter p(&target);
        renderer.draw(items, p, QRectF(0, 0, 1920, 1080));
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_DrawComposed1080)->Unit(benchmark::kMillisecond);

// Drawing many small shapes with one painter at a device pixel ratio of 2, as the canvas
// draws the layers where a move of many of them changes the frame: 50,000 rectangles and
// ellipses with a solid fill, every fourth with a thin centred border. The renderer's cost per
// item is what this measures (its median, 90th percentile and worst frame).
void BM_DrawSmallShapes(benchmark::State& state)
{
    std::vector<Layer> top;
    const int count = int(state.range(0));
    top.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Layer l(LayerKind::path);
        l.frame = QRectF((i * 37) % 1880, (i * 53) % 1040, 10 + i % 30, 8 + i % 25);
        l.fills = {Fill{Paint(Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}), 1, true}};
        const QRectF box(QPointF(0, 0), l.frame.size());
        l.path = i % 3 == 0 ? PathData::ellipse(box) : PathData::rect(box);
        if (i % 4 == 1)
            l.borders = {Border{Color::black(), 1, BorderPosition::center, {}}};
        top.push_back(std::move(l));
    }
    Page page(QStringLiteral("shapes"));
    page.setLayers(LayerList(std::move(top)));
    const auto items = Compose::flatten(page);
    // Handed over as the canvas hands over the items of a band: a list of them in drawing order.
    std::vector<const Drawable*> list;
    for (const Drawable& d : items)
        list.push_back(&d);
    const Renderer renderer({});
    QImage target(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    Timings times(state);
    for (auto _ : state) {
        times.start();
        target.fill(Qt::white);
        QPainter p(&target);
        p.scale(2, 2);
        renderer.draw(list, p, QRectF(0, 0, 1920, 1080));
        p.end();
        benchmark::DoNotOptimize(target.constBits());
        times.stop();
    }
}
BENCHMARK(BM_DrawSmallShapes)->Arg(50000)->Iterations(5)->Unit(benchmark::kMillisecond);

// An export: composed and drawn afresh.
void BM_RenderPage1920(benchmark::State& state)
{
    const Fixture& f = fixture();
    const Renderer renderer(f.images, Color::white(), true);
    for (auto _ : state) {
        auto img = renderer.render(f.page, 1920, QRectF(0, 0, 1920, 1080));
        benchmark::DoNotOptimize(img);
    }
}
BENCHMARK(BM_RenderPage1920)->Unit(benchmark::kMillisecond);

} // namespace
