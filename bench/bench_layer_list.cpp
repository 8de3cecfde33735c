// The layer list's refresh after one edit on a page of 20,000 layers: the store commits the
// edit and the list, shown in a window, brings its rows in line and paints. Flat: 20,000
// top-level layers; boards: 40 expanded artboards of 499. Each edit is timed from the store
// call to the painted list (worst and median per edit as counters); the same edits without a
// list show what the store alone costs, and a list that rebuilds every row per edit is the
// approach the row-by-row update replaces. `list_` counters time the list's refresh alone
// (without painting). `BM_SelectAllShown` times a Select All on a 50,000-layer page shown in
// a window's views: the list, the properties panel and the canvas, each painted;
// `BM_NudgeAllShown` an arrow-key nudge of all of it.
#include "app/LayerOutline.h"
#include "BenchPages.h"
#include "support/Timings.h"
#include "app/LayerOutlineModel.h"
#include "canvas/CanvasRepresentable.h"
#include "canvas/PageCanvas.h"
#include "core/Page.h"
#include "inspector/PropertiesPanel.h"
#include "store/DocumentStore.h"

#include <QApplication>
#include <QPainter>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

using namespace ql;
using ql::bench::Timings;

namespace {

Layer rect(int i)
{
    Layer l(LayerKind::path);
    l.name = QStringLiteral("Layer %1").arg(i);
    l.frame = QRectF(i % 100 * 12, i / 100 * 12, 10, 10);
    l.path = PathData::rect(QRectF(0, 0, 10, 10));
    return l;
}

Page flatPage()
{
    std::vector<Layer> top;
    top.reserve(20000);
    for (int i = 0; i < 20000; ++i)
        top.push_back(rect(i));
    Page p(QStringLiteral("Flat"));
    p.setLayers(LayerList(top));
    return p;
}

Page boardsPage()
{
    std::vector<Layer> boards;
    for (int b = 0; b < 40; ++b) {
        Layer board(LayerKind::group);
        board.isArtboard = true;
        board.name = QStringLiteral("Board %1").arg(b);
        board.frame = QRectF(b * 1300, 0, 1200, 1200);
        std::vector<Layer> kids;
        for (int i = 0; i < 499; ++i)
            kids.push_back(rect(i));
        board.children = LayerList(kids);
        boards.push_back(std::move(board));
    }
    Page p(QStringLiteral("Boards"));
    p.setLayers(LayerList(boards));
    return p;
}


enum class Edit { rename, reorder, deleteAndUndo };
enum class Shape { flat, boards };
enum class List { none, rows, rebuild };

// The ids edited in turn: spread over the page, so edits hit its back, middle and front.
QStringList targets(const Page& page)
{
    QStringList ids;
    int n = 0;
    page.forEachLayer([&](const Layer& l, int depth) {
        if (!l.isContainer() && ++n % 997 == 0 && (depth > 0 || page.layers().size() > 1000))
            ids << l.id;
    });
    return ids;
}

void BM_LayerListRefresh(benchmark::State& state)
{
    const auto shape = Shape(state.range(0));
    const auto edit = Edit(state.range(1));
    const auto list = List(state.range(2));
    DocumentStore store;
    store.adopt(Document({shape == Shape::flat ? flatPage() : boardsPage()}), {});
    std::unique_ptr<LayerOutline> outline;
    QMetaObject::Connection rebuild;
    // The list's own refresh: slots run in the order they were connected, so these two
    // bracket the list's.
    Timings refresh(state, "list_");
    if (list != List::none)
        QObject::connect(&store, &DocumentStore::pageChanged, [&] { refresh.start(); });
    if (list != List::none) {
        outline = std::make_unique<LayerOutline>(store);
        outline->resize(260, 700);
        outline->show();
        for (const auto& root : outline->model().roots())
            outline->view().expand(outline->model().indexOf(root.get()));
        if (list == List::rebuild)
            rebuild = QObject::connect(&store, &DocumentStore::pageChanged, outline.get(),
                                       [&] { outline->model().reset(store.page()->layers()); });
        QObject::connect(&store, &DocumentStore::pageChanged, [&] { refresh.stopAdding(); });
        QCoreApplication::processEvents();
    }
    const QStringList ids = targets(*store.page());
    Timings times(state, "");
    int turn = 0;
    for (auto _ : state) {
        const QString id = ids[turn % ids.size()];
        refresh.next();
        times.start();
        switch (edit) {
        case Edit::rename:
            store.rename(id, QStringLiteral("Renamed %1").arg(turn));
            break;
        case Edit::reorder:
            store.setSelection({id});
            store.bringToFront();
            break;
        case Edit::deleteAndUndo:
            store.setSelection({id});
            store.deleteSelection();
            if (outline)
                outline->view().viewport()->repaint();
            store.undo();
            break;
        }
        if (outline)
            outline->view().viewport()->repaint();
        times.stop();
        ++turn;
    }
    state.counters["layers"] = store.page()->layerCount();
}

void editsOfEveryShape(benchmark::internal::Benchmark* b)
{
    for (int shape : {0, 1})
        for (int edit : {0, 1, 2})
            for (int list : {0, 1, 2})
                b->Args({shape, edit, list});
    b->ArgNames({"boards", "edit", "list"});
}
BENCHMARK(BM_LayerListRefresh)->Apply(editsOfEveryShape)->Iterations(40)->Unit(benchmark::kMillisecond);

// Select All, from nothing selected, until the list, the properties panel and the canvas have
// painted what it changed: 50,000 top-level layers (0), or 10,000 groups of four (1). With
// `nudges`, then an arrow-key nudge of everything selected, timed instead (the store's edit
// with its undo step, and the views brought up to date and painted).
void selectAllShown(benchmark::State& state, bool nudges)
{
    DocumentStore store;
    store.adopt(Document({state.range(0) == 0 ? bench::flatLargePage() : bench::groupedRectanglesPage()}), {});
    CanvasRepresentable bridge(&store);
    PageCanvas& canvas = *bridge.canvas();
    canvas.resize(1920, 1080);
    bridge.update();
    canvas.finishComposing();
    canvas.fit(QRectF(0, 0, 1920, 1080));
    QImage target(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    auto paintCanvas = [&] {
        const QRegion area = canvas.takeDirtyRegion();
        if (area.isEmpty())
            return;
        QPainter p(&target);
        canvas.paintFrame(p, area);
    };
    LayerOutline outline(store);
    outline.resize(260, 700);
    outline.show();
    PropertiesPanel panel(store);
    panel.resize(300, 700);
    panel.show();
    auto settle = [&] {
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            paintCanvas();
            QThread::msleep(2);
        }
        outline.view().viewport()->repaint();
        panel.repaint();
    };
    settle();
    if (nudges) {
        store.selectAll();
        settle();
    }
    Timings times(state, "");
    int turn = 0;
    for (auto _ : state) {
        times.start();
        if (nudges)
            store.nudge(turn++ % 2 ? -1 : 1, 0);
        else
            store.selectAll();
        QCoreApplication::processEvents();
        outline.view().viewport()->repaint();
        panel.repaint();
        paintCanvas();
        times.stop();
        state.PauseTiming();
        if (!nudges)
            store.setSelection({});
        settle();
        state.ResumeTiming();
    }
}

void BM_SelectAllShown(benchmark::State& state)
{
    selectAllShown(state, false);
}
BENCHMARK(BM_SelectAllShown)->Arg(0)->Arg(1)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_NudgeAllShown(benchmark::State& state)
{
    selectAllShown(state, true);
}
BENCHMARK(BM_NudgeAllShown)->Arg(0)->Arg(1)->Iterations(6)->Unit(benchmark::kMillisecond);

} // namespace
