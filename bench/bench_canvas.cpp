// Canvas frames on busy pages at 1920x1080 and a device pixel ratio of 2: a full frame
// (composition and picture rebuilt), a pan frame (tiles shown, the uncovered ones drawn), the
// first frame of a move and the frames that follow it (also for a mask, for a layer inside a
// group composited as one picture, for every fifth layer of the page and for what a marquee
// took), the first frame of a resize and of a rotation, the frames of a wheel or pinch zoom,
// the sharp frame after a zoom step, the frames of a marquee and the frame that shows what it
// selected (also for other layers straight after), the dashes of such a selection found anew,
// and hit testing; an arrow-key nudge of one layer in a window until its frame, and a drag
// begun right after one; and gestures of thousands of layers as a hand makes them in a window
// (the store told of the press, snapping on), up to the frames after their release. Each frame
// benchmark reports the median, the 90th percentile and the worst frame as counters. A frame
// paints the area the canvas asked to be repainted, as a window would.
#include "BenchPages.h"
#include "canvas/CanvasActions.h"
#include "canvas/CanvasRepresentable.h"
#include "canvas/DashedFrames.h"
#include "support/Timings.h"
#include "canvas/PageCanvas.h"
#include "canvas/tools/MoveTool.h"
#include "core/ops/Arrange.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

using namespace ql;
using ql::bench::FreshMemory;
using ql::bench::Timings;

namespace {

enum class Special { none, mask, opacityGroup };

// `special` puts a mask (with the next 20 layers above it) or an opacity group of 20 layers
// in the middle of the stack.
Page busyPage(int count, Special special = Special::none)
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
    const size_t mid = size_t(count / 2);
    if (special == Special::mask) {
        top[mid].isMask = true;
        top[mid].frame = QRectF(900, 500, 120, 90);
        top[mid].path = PathData::ellipse(QRectF(0, 0, 120, 90));
        for (size_t i = mid + 1; i < mid + 21; ++i)
            top[i].frame.moveTo(880 + (i - mid) * 7, 480 + (i - mid) * 5);
    } else if (special == Special::opacityGroup) {
        Layer g(LayerKind::group);
        g.name = QStringLiteral("Group");
        g.opacity = 0.5;
        g.frame = QRectF(880, 480, 200, 150);
        std::vector<Layer> kids(top.begin() + long(mid), top.begin() + long(mid) + 20);
        for (size_t k = 0; k < kids.size(); ++k)
            kids[k].frame.moveTo(double(k) * 8, double(k) * 6);
        g.children = LayerList(kids);
        top.erase(top.begin() + long(mid), top.begin() + long(mid) + 20);
        top.insert(top.begin() + long(mid), std::move(g));
    }
    Page p(QStringLiteral("bench"));
    // Moved in, as a file's layers are when it is read: a copy would leave the originals'
    // outlines and fills behind as freed heap that the process still holds. Its geometry
    // checked as a file's is when read, so that the first edit does not check every layer.
    p.setLayers(LayerList(std::move(top)));
    return p.repairingGeometry().first;
}


// Paints what the canvas asked to be repainted into the window's picture, as the window would:
// nothing when it asked for nothing.
void paintAsked(PageCanvas& canvas, QImage& target)
{
    const QRegion area = canvas.takeDirtyRegion();
    if (area.isEmpty())
        return;
    QPainter p(&target);
    canvas.paintFrame(p, area);
}

// Paints until the content is drawn for the current viewport (a canvas may show a scaled
// picture first and finish the sharp one on other threads) and `pending` has nothing more.
void paintUntilSharp(PageCanvas& canvas, QImage& target, const std::function<bool()>& pending = {})
{
    paintAsked(canvas, target);
    while ((pending && pending()) || canvas.composesApart() || canvas.backdropKey != canvas.currentBackdropKey()) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
        paintAsked(canvas, target);
    }
}

struct Frame {
    PageCanvas canvas; // never shown: a backing factor of 2
    QImage target{3840, 2160, QImage::Format_ARGB32_Premultiplied};

    explicit Frame(int count, Special special = Special::none)
    {
        target.setDevicePixelRatio(2);
        canvas.resize(1920, 1080);
        canvas.page = busyPage(count, special);
        // As the store does with every page it holds: the page's index of layers by id is
        // built on another thread before anyone asks for it.
        canvas.page->prepareIndex();
        canvas.adoptPage();
        canvas.finishComposing();
        canvas.fit(QRectF(0, 0, 1920, 1080));
        paint();
    }
    void paint() { paintAsked(canvas, target); }
    void paintSharp() { paintUntilSharp(canvas, target); }
    // What the window's event loop takes after a frame, and the frame it then asks for.
    void afterFrame()
    {
        QCoreApplication::processEvents();
        paint();
    }
};

void BM_FullFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    Timings worst(state);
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
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        // Ten view points a frame, 120 frames one way (onto content not drawn before), then back.
        const double d = (step++ % 240 < 120 ? 10 : -10) / f.canvas.scale();
        // As a scroll of the wheel or trackpad does it.
        f.canvas.setOriginX(f.canvas.origin().x() + d);
        f.canvas.update();
        f.paint();
        worst.stop();
    }
}

// A gesture of many layers draws its content on another thread, its frames showing the content
// drawn last, and once its moving layers are drawn apart, those carried to the step now:
// `carried_ms` is the time from the press to the first frame that shows them so (the pointer
// stepping and frames painted meanwhile), after which the timed frames follow. A gesture drawn
// in its frames shows each step in its frame; a rotation carries nothing.
template<typename StepTo>
void carriedFollow(benchmark::State& state, Frame& f, StepTo stepTo, std::chrono::steady_clock::time_point begun)
{
    for (int k = 0; f.canvas.drawsStepsApart() && !f.canvas.showedCarriedLayers() && ql::bench::msSince(begun) < 20000; ++k) {
        stepTo(QPointF(k % 50, k % 30));
        f.paint();
        QThread::msleep(4);
        QCoreApplication::processEvents();
    }
    if (f.canvas.showedCarriedLayers())
        state.counters["carried_ms"] = ql::bench::msSince(begun);
}

// `content_ms` is the longest a step of a few (after the timed frames) waited to be drawn as it
// is, from the step through the drawing under way when it came and its own, to the frame that
// shows it.
template<typename StepTo>
void contentFollows(benchmark::State& state, Frame& f, StepTo stepTo)
{
    double worst = 0;
    for (int k = 1; k <= 4; ++k) {
        const auto start = std::chrono::steady_clock::now();
        stepTo(QPointF(k * 7 % 50, k * 5 % 30));
        f.paint();
        f.canvas.finishLiveFrame();
        f.paint();
        worst = std::max(worst, ql::bench::msSince(start));
    }
    state.counters["content_ms"] = worst;
}

// The frames of a gesture the pointer drives from view point to view point: `begin` (the press
// and the first step) and its frame are the benchmark's `first_ms`, then each iteration's frame
// follows `stepTo` a step of the pointer from where it pressed (once the moving layers are
// carried, for a gesture that draws its steps apart).
template<typename Begin, typename StepTo>
void stepFrames(benchmark::State& state, Frame& f, Begin begin, StepTo stepTo)
{
    const auto first = std::chrono::steady_clock::now();
    begin();
    f.paint();
    state.counters["first_ms"] = ql::bench::msSince(first);
    carriedFollow(state, f, stepTo, first);
    int step = 0;
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        ++step;
        stepTo(QPointF(step % 50, step % 30));
        f.paint();
        worst.stop();
    }
    contentFollows(state, f, stepTo);
}

// The frames that follow the pointer during a move of the layers `ids`, pressed on `target`,
// after the frame that began it. The first frame (the press, the first step and its frame,
// from the selection shown, or from a pause of `pauseMs` after it, as a person takes before
// pressing) is the benchmark's `first_ms`.
void moveFrames(benchmark::State& state, Frame& f, const QSet<QString>& ids, const QString& target, int pauseMs = 0)
{
    f.canvas.setSelected(ids);
    f.paint(); // the selection shown, as selecting does
    f.afterFrame(); // before the press
    QElapsedTimer paused;
    paused.start();
    while (paused.elapsed() < pauseMs) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    // A move held with Command (no snapping), driven through the move tool.
    MoveTool& move = f.canvas.moveTool();
    NoCanvasActions none;
    // The processor time of all threads and the fresh memory of the first frame and of the
    // frames after it (`first_cpu_ms`, `cpu_ms`, ...): on a busy machine the frames' times
    // wait for cores, their processor time much less.
    FreshMemory fresh(state);
    fresh.start();
    const auto first = std::chrono::steady_clock::now();
    move.startMove(QPointF(0, 0), target, ids, none);
    move.drag(Pointer{QPointF(1, 1), Qt::ControlModifier}, none);
    f.paint();
    state.counters["first_ms"] = ql::bench::msSince(first);
    fresh.stop();
    carriedFollow(state, f, [&](QPointF to) { move.drag(Pointer{to, Qt::ControlModifier}, none); }, first);
    int step = 0;
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        fresh.start();
        ++step;
        // Back at the press point every 150 steps: the gesture stays live there too.
        move.drag(Pointer{QPointF(step % 50, step % 30), Qt::ControlModifier}, none);
        f.paint();
        fresh.stop();
        worst.stop();
    }
    contentFollows(state, f, [&](QPointF to) { move.drag(Pointer{to, Qt::ControlModifier}, none); });
}

void moveFrames(benchmark::State& state, Frame& f, const QString& id)
{
    moveFrames(state, f, {id}, id);
}

// Every layer of the page, as Select All takes them.
QSet<QString> everyID(const Frame& f)
{
    QSet<QString> ids;
    for (const Layer& l : f.canvas.page->layers())
        ids.insert(l.id);
    return ids;
}

QString middleID(const Frame& f)
{
    return f.canvas.page->layers()[f.canvas.page->layers().size() / 2].id;
}

// A child of the opacity group.
QString groupChildID(const Frame& f)
{
    for (const Layer& l : f.canvas.page->layers())
        if (l.kind == LayerKind::group)
            return l.children[5].id;
    return {};
}

QString maskID(const Frame& f)
{
    for (const Layer& l : f.canvas.page->layers())
        if (l.isMask)
            return l.id;
    return {};
}

void BM_DragPreviewFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    moveFrames(state, f, middleID(f));
}

// The frames of a move of every `nth` layer of the page.
void moveEveryNth(benchmark::State& state, int nth, int pauseMs = 0)
{
    Frame f(int(state.range(0)));
    QSet<QString> ids;
    const LayerList& layers = f.canvas.page->layers();
    for (int i = 0; i < layers.size(); i += nth)
        ids.insert(layers[i].id);
    moveFrames(state, f, ids, layers[0].id, pauseMs);
}

// Every fifth layer (10,000 of 50,000), spread over the whole view.
void BM_ManyMoveFrame(benchmark::State& state)
{
    moveEveryNth(state, 5);
}

// The frames of a move of every 50th layer: 1,000 layers on the 50,000-layer page, spread over
// the whole view, so that a frame drawn as the pointer moves would draw most of the view again.
void BM_SpreadMoveFrame(benchmark::State& state)
{
    moveEveryNth(state, 50);
}

// The same, pressed half a second after the selection is shown.
void BM_SpreadMovePausedFrame(benchmark::State& state)
{
    moveEveryNth(state, 50, 500);
}

// The frames of a move of every layer of the page (Select All, then a drag), the pointer
// going from view point to view point as the mouse does.
void BM_AllMoveFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    const QSet<QString> ids = everyID(f);
    f.canvas.setSelected(ids);
    f.paint(); // the selection shown, as selecting does
    MoveTool& move = f.canvas.moveTool();
    NoCanvasActions none;
    const QPointF press(400, 300);
    stepFrames(
        state, f,
        [&] {
            move.startMove(f.canvas.pagePoint(press), f.canvas.page->layers()[0].id, ids, none);
            move.drag(Pointer{f.canvas.pagePoint(press + QPointF(1, 1)), Qt::ControlModifier}, none);
        },
        [&](QPointF by) { move.drag(Pointer{f.canvas.pagePoint(press + by), Qt::ControlModifier}, none); });
}

// The frames of a move of what a marquee took: the layers in a quarter of the page (a quarter
// of them), drawn with their selection outlines.
void marqueeSelectionMove(benchmark::State& state, int pauseMs)
{
    Frame f(int(state.range(0)));
    const QSet<QString> ids = f.canvas.marqueeHits(QRectF(-5, -5, 950, 530));
    QString target;
    for (const Layer& l : f.canvas.page->layers())
        if (ids.contains(l.id)) {
            target = l.id;
            break;
        }
    moveFrames(state, f, ids, target, pauseMs);
}

void BM_MarqueeSelectionMoveFrame(benchmark::State& state)
{
    marqueeSelectionMove(state, 0);
}

// The same, pressed half a second after the selection is shown (a press follows a marquee's
// release no sooner than a person can press again).
void BM_MarqueeSelectionMovePausedFrame(benchmark::State& state)
{
    marqueeSelectionMove(state, 500);
}

void BM_MaskMoveFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)), Special::mask);
    moveFrames(state, f, maskID(f));
}

void BM_OpacityGroupChildMoveFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)), Special::opacityGroup);
    moveFrames(state, f, groupChildID(f));
}

// The first frame of a move, from a static frame on screen: the press, the first drag step and
// its frame. Also for a mask and a child of an opacity group.
void firstFrames(benchmark::State& state, Frame& f, const QString& id)
{
    f.canvas.setSelected({id});
    f.paint();
    MoveTool& move = f.canvas.moveTool();
    NoCanvasActions none;
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        move.startMove(QPointF(0, 0), id, {id}, none);
        move.drag(Pointer{QPointF(3, 2), Qt::ControlModifier}, none);
        f.paint();
        worst.stop();
        state.PauseTiming();
        move.release(Pointer{QPointF(0, 0), Qt::ControlModifier}, none);
        f.canvas.composedFor.reset(); // as after the store's answer to the move
        f.canvas.recompose();
        f.paintSharp();
        state.ResumeTiming();
    }
}

void BM_FirstMoveFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    firstFrames(state, f, middleID(f));
}

void BM_FirstMaskMoveFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)), Special::mask);
    firstFrames(state, f, maskID(f));
}

void BM_FirstOpacityGroupChildMoveFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)), Special::opacityGroup);
    firstFrames(state, f, groupChildID(f));
}

// The first frame of a resize (the south-east handle) or a rotation (just outside that
// corner), pressed through the canvas as the pointer does, from a static frame on screen.
// Where the pointer presses to resize the selection shown (its south-east handle) or to rotate
// it (just outside that corner), in view points.
QPointF handlePress(Frame& f, bool rotate)
{
    const QRectF b = *f.canvas.selectionBounds();
    const double t = f.canvas.handleTolerance();
    return f.canvas.viewPoint(PageCanvas::handlePoint(PageCanvas::Handle::se, b) + (rotate ? QPointF(2 * t, 0) : QPointF()));
}

void firstHandleFrames(benchmark::State& state, Frame& f, const QString& id, bool rotate)
{
    f.canvas.setSelected({id});
    f.paint();
    const QPointF at = handlePress(f, rotate);
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        f.canvas.press(at, Qt::NoModifier);
        f.canvas.drag(at + QPointF(6, 4), Qt::NoModifier);
        f.paint();
        worst.stop();
        state.PauseTiming();
        f.canvas.release(at, Qt::NoModifier);
        f.canvas.composedFor.reset();
        f.canvas.recompose();
        f.paintSharp();
        state.ResumeTiming();
    }
}

// The frames of a resize or rotation of every layer of the page (Select All, then a drag of
// a corner handle or just outside it), the pointer going from view point to view point.
void allHandleFrames(benchmark::State& state, bool rotate)
{
    Frame f(int(state.range(0)));
    f.canvas.setSelected(everyID(f));
    f.paint();
    const QPointF at = handlePress(f, rotate);
    stepFrames(
        state, f,
        [&] {
            f.canvas.press(at, Qt::NoModifier);
            f.canvas.drag(at + QPointF(-1, -1), Qt::NoModifier);
        },
        [&](QPointF by) { f.canvas.drag(at - by, Qt::NoModifier); });
}

void BM_AllResizeFrame(benchmark::State& state)
{
    allHandleFrames(state, false);
}

void BM_AllRotateFrame(benchmark::State& state)
{
    allHandleFrames(state, true);
}

void BM_FirstResizeFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    firstHandleFrames(state, f, middleID(f), false);
}

void BM_FirstRotateFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    firstHandleFrames(state, f, middleID(f), true);
}

// Frames of a wheel or pinch zoom: a small scale step about the pointer every frame, in and
// then out again.
void BM_WheelZoomFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    const double base = f.canvas.scale();
    int step = 0;
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        const int k = step++ % 20;
        f.canvas.zoom(base * std::pow(1.03, k < 10 ? k + 1 : 19 - k), QPointF(1200, 600));
        f.paint();
        QCoreApplication::processEvents();
        worst.stop();
    }
}

// The sharp frame after one zoom step (as with Command-plus or a notch of the wheel): from
// the step until the content is drawn at the new scale.
void BM_ZoomStepSharpFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    const double base = f.canvas.scale();
    int step = 0;
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        // In and out by a step, at a scale a little off every time, so no picture drawn before
        // fits.
        const double drift = 1 + 0.001 * step;
        f.canvas.zoom(base * drift * (step++ % 2 ? 1 : 1.25), QPointF(900, 500));
        f.paintSharp();
        worst.stop();
    }
}

// The frames of a marquee drawn from empty canvas across the page, growing a little every
// frame, then shrinking back.
void BM_MarqueeFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    MoveTool& move = f.canvas.moveTool();
    NoCanvasActions none;
    const QPointF from(-5, -5);
    move.press(Pointer{from}, none);
    int step = 0;
    Timings worst(state);
    for (auto _ : state) {
        worst.start();
        const int k = step++ % 200;
        const double d = 10.0 * (k < 100 ? k + 1 : 200 - k);
        move.drag(Pointer{from + QPointF(d, d * 0.55)}, none);
        f.paint();
        worst.stop();
    }
    move.release(Pointer{from}, none);
}

// The timed frame of a marquee over `rect` let go of: its layers picked, selected and drawn with
// their selection. The marquee is dragged over the page first, as a person does (eight frames
// 16 ms apart, the window's events taken between them): what the page or the last selection
// started on other threads (the tiles drawn ahead around the view, the work ahead of a move) is
// under way or done, as it would be.
void marqueeFrame(benchmark::State& state, Frame& f, Timings& worst, const QRectF& rect)
{
    state.PauseTiming();
    MoveTool& move = f.canvas.moveTool();
    NoCanvasActions none;
    move.press(Pointer{rect.topLeft()}, none);
    for (int k = 1; k <= 8; ++k) {
        move.drag(Pointer{rect.topLeft() + (rect.bottomRight() - rect.topLeft()) * (k / 8.0)}, none);
        f.paint();
        QCoreApplication::processEvents();
        QThread::msleep(16);
    }
    move.release(Pointer{rect.bottomRight()}, none);
    state.ResumeTiming();
    worst.start();
    const QSet<QString> hits = f.canvas.marqueeHits(rect);
    f.canvas.setSelected(hits);
    f.paint();
    worst.stop();
    state.counters["selected"] = double(hits.size());
}

// The frame that shows what a marquee took: the layers in a quarter of the page (about a
// quarter of them), then none selected between the frames.
void BM_MarqueeSelectFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    const QRectF rect(-5, -5, 950, 530);
    Timings worst(state);
    for (auto _ : state) {
        marqueeFrame(state, f, worst, rect);
        state.PauseTiming();
        f.afterFrame();
        f.canvas.setSelected({});
        f.paint();
        f.afterFrame();
        state.ResumeTiming();
    }
}

// The same frame when the marquee takes other layers, dragged straight after the last took
// theirs: two marquees taken in turn, about as many layers each.
void BM_MarqueeReselectFrame(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    const QRectF rects[2] = {QRectF(-5, -5, 950, 530), QRectF(-5, -5, 950, 520)};
    f.canvas.setSelected(f.canvas.marqueeHits(rects[1]));
    f.paint();
    int turn = 0;
    Timings worst(state);
    for (auto _ : state) {
        marqueeFrame(state, f, worst, rects[turn++ % 2]);
        state.PauseTiming();
        f.afterFrame(); // before the next marquee's
        state.ResumeTiming();
    }
}

// A page in a window's canvas: the store, the bridge between them and the window's picture
// (1920x1080 at a device pixel ratio of 2). The store's answers reach the canvas after the
// current event, as in a window.
struct Shown {
    DocumentStore store;
    CanvasRepresentable bridge{&store};
    PageCanvas& canvas = *bridge.canvas();
    QImage target{3840, 2160, QImage::Format_ARGB32_Premultiplied};

    explicit Shown(int count) : Shown(busyPage(count)) {}
    explicit Shown(Page page)
    {
        target.setDevicePixelRatio(2);
        canvas.resize(1920, 1080);
        store.adopt(Document({std::move(page)}), {});
        bridge.update();
        paintSharp();
    }
    void paint() { paintAsked(canvas, target); }
    // Takes the store's answers and paints until the page is drawn sharp.
    void paintSharp()
    {
        QCoreApplication::processEvents();
        paintUntilSharp(canvas, target, [this] { return bridge.isUpdateScheduled(); });
    }
};

// The frame after a move ends: the release, the store's new page reaching the canvas through
// its bridge, and the frame that shows it (a layer in the middle of the stack, moved a few
// frames' worth first).
void BM_MoveReleaseFrame(benchmark::State& state)
{
    Shown shown(int(state.range(0)));
    DocumentStore& store = shown.store;
    PageCanvas& canvas = shown.canvas;
    auto paint = [&] { shown.paint(); };
    auto paintSharp = [&] { shown.paintSharp(); };
    const QString id = canvas.page->layers()[canvas.page->layers().size() / 2].id;
    Timings frames(state);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.select(std::nullopt, false);
        paintSharp();
        const QPointF at = canvas.viewPoint(canvas.page->layer(id)->frame.center());
        // Out and back by turns, so the page does not drift.
        const double way = step++ % 2 ? -1 : 1;
        canvas.press(at, Qt::NoModifier);
        for (int k = 1; k <= 5; ++k) {
            canvas.drag(at + way * QPointF(k * 2, k), Qt::NoModifier);
            paint();
        }
        state.ResumeTiming();
        frames.start();
        canvas.release(at + way * QPointF(10, 5), Qt::NoModifier);
        QCoreApplication::processEvents();
        paint();
        frames.stop();
    }
}

// A page shown in a window's canvas and moved as the pointer does it: a press on a layer,
// 30 drag frames and the release, which the store keeps as an undo step; then the frames until
// the page is drawn sharp again. Each repetition is one move (all kept for undo). After the
// moves the store writes its recovery snapshot, as it does a few seconds after an edit. The
// frames of the drag (the press with the first one) are timed; `peak_RSS` is the figure to watch.
void BM_ShownAndMoved(benchmark::State& state)
{
    QTemporaryDir recovery;
    DocumentStore::setRecoveryDirOverride(recovery.path());
    {
        Shown shown(int(state.range(0)));
        DocumentStore& store = shown.store;
        PageCanvas& canvas = shown.canvas;
        auto paint = [&] { shown.paint(); };
        auto paintSharp = [&] { shown.paintSharp(); };
        // The front layer: nothing covers it where it goes.
        const QString id = canvas.page->layers().back().id;
        const QRectF was = canvas.page->layer(id)->frame;
        Timings frames(state);
        for (auto _ : state) {
            // Pressed unselected, so that the press takes the layer and not a handle of it.
            state.PauseTiming();
            store.select(std::nullopt, false);
            paintSharp();
            const QPointF at = canvas.viewPoint(canvas.page->layer(id)->frame.center());
            state.ResumeTiming();
            frames.start();
            canvas.press(at, Qt::NoModifier);
            for (int k = 1; k <= 30; ++k) {
                canvas.drag(at + QPointF(k, k / 2), Qt::NoModifier);
                paint();
                frames.stop();
                frames.start();
            }
            canvas.release(at + QPointF(30, 15), Qt::NoModifier);
            state.PauseTiming();
            paintSharp();
            state.ResumeTiming();
        }
        if (!store.canUndo() || canvas.page->layer(id)->frame == was)
            state.SkipWithError("the move was not kept for undo");
        store.autosaveNow();
        if (!DocumentStore::flushRecoveryQueue())
            state.SkipWithError("the recovery snapshot was not written");
        QCoreApplication::processEvents();
    }
    DocumentStore::setRecoveryDirOverride({});
}

// One layer nudged with an arrow key as the canvas's key does it, until the frame that shows it
// moved (`BM_HandNudgeShown`); and a drag of one layer begun straight after such a nudge, the
// press, the first step and its frame timed (`BM_HandDragAfterNudge`), which the page's snap
// targets, found again after every edit, must not hold up. A layer in the middle of the stack,
// moved right and back by turns.
void BM_HandNudgeShown(benchmark::State& state)
{
    Shown shown(int(state.range(0)));
    PageCanvas& canvas = shown.canvas;
    const QString id = canvas.page->layers()[canvas.page->layers().size() / 2].id;
    shown.store.select(id, false);
    shown.paintSharp();
    Timings frames(state);
    int turn = 0;
    for (auto _ : state) {
        frames.start();
        shown.store.nudge(turn++ % 2 ? -1 : 1, 0);
        QCoreApplication::processEvents();
        shown.paint();
        frames.stop();
        state.PauseTiming();
        shown.paintSharp();
        state.ResumeTiming();
    }
}

void BM_HandDragAfterNudge(benchmark::State& state)
{
    Shown shown(int(state.range(0)));
    PageCanvas& canvas = shown.canvas;
    const QString id = canvas.page->layers()[canvas.page->layers().size() / 2].id;
    shown.store.select(id, false);
    shown.paintSharp();
    Timings first(state);
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double way = turn++ % 2 ? -1 : 1;
        shown.store.nudge(way, 0);
        QCoreApplication::processEvents();
        shown.paint();
        const QPointF at = canvas.viewPoint(canvas.page->layer(id)->frame.center());
        state.ResumeTiming();
        first.start();
        canvas.press(at, Qt::NoModifier);
        canvas.drag(at + way * QPointF(12, 0), Qt::NoModifier);
        shown.paint();
        first.stop();
        state.PauseTiming();
        for (int k = 2; k <= 4; ++k) {
            canvas.drag(at + way * QPointF(12 + 8 * k, 0), Qt::NoModifier);
            shown.paint();
        }
        canvas.release(at + way * QPointF(44, 0), Qt::NoModifier);
        shown.paintSharp();
        state.ResumeTiming();
    }
}

// Gestures of many layers as a hand makes them in a window: the selection made through the
// store, the press through the canvas (the store told where the drag began), snapping on (no
// Command held), eight steps of the pointer with their frames, and the release. `first_ms` is
// the press, the first step and its frame; `release_ms` the release, the store's new page
// reaching the canvas and the frame after (`released_ms` of it the release alone, which waits for
// a step being drawn); `shown_ms` the release until the page is drawn sharp.
// `BM_HandMoveAllAcrossBoards` moves all of the page the outside latency tool drags at 10,000
// layers (20 artboards of 499, Select All taking their layers): many leave their artboard or
// go into the next one. `BM_HandResizeGroupsRelease` resizes all of the page it resizes at
// 50,000 layers (10,000 groups of four rectangles, Select All taking the groups).
enum class Hand { moveAll, moveMarquee, resizeAll, rotateAll, moveAcrossBoards, resizeGroups };

void handGesture(benchmark::State& state, Hand hand)
{
    Shown shown = hand == Hand::moveAcrossBoards ? Shown(bench::boardsPage())
                  : hand == Hand::resizeGroups   ? Shown(bench::groupedRectanglesPage())
                                                 : Shown(int(state.range(0)));
    DocumentStore& store = shown.store;
    PageCanvas& canvas = shown.canvas;
    if (hand == Hand::moveMarquee)
        store.selectAll(QRectF(-5, -5, 950, 530), *store.page(), false);
    else
        store.selectAll();
    shown.paintSharp();
    state.counters["selected"] = double(store.selection().size());
    Timings first(state, "first_");
    Timings release(state, "release_");
    Timings sharp(state, "shown_");
    Timings wait(state, "released_");
    int turn = 0;
    for (auto _ : state) {
        const QRectF bounds = *canvas.selectionBounds();
        QPointF at;
        if (hand == Hand::resizeAll || hand == Hand::rotateAll || hand == Hand::resizeGroups) {
            const double t = canvas.handleTolerance();
            at = canvas.viewPoint(PageCanvas::handlePoint(PageCanvas::Handle::se, bounds)
                                  + (hand == Hand::rotateAll ? QPointF(2 * t, 0) : QPointF()));
        } else if (hand == Hand::moveAcrossBoards) {
            // A layer in the middle of the middle artboard (its frame is the board's own).
            const Layer& board = store.page()->layers()[10]; // layers that leave boards go after them
            const Layer& l = board.children[board.children.size() / 2];
            at = canvas.viewPoint(board.frame.topLeft() + l.frame.center());
        } else {
            // A selected layer near the middle of the selection, pressed at its centre.
            const std::optional<Layer> hit = canvas.layerHit(canvas.viewPoint(bounds.center()));
            at = canvas.viewPoint(hit ? hit->frame.center() : bounds.center());
        }
        // Out and back by turns, so the page does not drift; a resize grows, then shrinks back.
        const double way = turn++ % 2 ? -1 : 1;
        first.start();
        canvas.press(at, Qt::NoModifier);
        canvas.drag(at + way * QPointF(3, 2), Qt::NoModifier);
        shown.paint();
        first.stop();
        QPointF to = at;
        for (int k = 2; k <= 8; ++k) {
            QCoreApplication::processEvents();
            to = at + way * QPointF(3 * k, 2 * k);
            canvas.drag(to, Qt::NoModifier);
            shown.paint();
        }
        const auto released = std::chrono::steady_clock::now();
        release.start();
        canvas.release(to, Qt::NoModifier);
        // The part of it the release itself takes, before the store's answer and the frame.
        wait.add(ql::bench::msSince(released));
        QCoreApplication::processEvents();
        shown.paint();
        release.stop();
        shown.paintSharp();
        sharp.add(ql::bench::msSince(released));
    }
}

void BM_HandMoveAllRelease(benchmark::State& state)
{
    handGesture(state, Hand::moveAll);
}

void BM_HandMoveAllAcrossBoards(benchmark::State& state)
{
    handGesture(state, Hand::moveAcrossBoards);
}

void BM_HandMoveMarqueeRelease(benchmark::State& state)
{
    handGesture(state, Hand::moveMarquee);
}

void BM_HandResizeAllRelease(benchmark::State& state)
{
    handGesture(state, Hand::resizeAll);
}

void BM_HandResizeGroupsRelease(benchmark::State& state)
{
    handGesture(state, Hand::resizeGroups);
}

void BM_HandRotateAllRelease(benchmark::State& state)
{
    handGesture(state, Hand::rotateAll);
}

// Select All as the menu does it, until the frame that shows the selection; then nothing
// selected between the timed frames. And a marquee dragged over a quarter of the page through
// the canvas and let go of, until the frame that shows what it took.
void BM_HandSelectAllShown(benchmark::State& state)
{
    Shown shown(int(state.range(0)));
    Timings frames(state);
    for (auto _ : state) {
        frames.start();
        shown.store.selectAll();
        QCoreApplication::processEvents();
        shown.paint();
        frames.stop();
        state.PauseTiming();
        shown.store.select(std::nullopt, false);
        shown.paintSharp();
        state.ResumeTiming();
    }
}

void BM_HandMarqueeReleaseShown(benchmark::State& state)
{
    Shown shown(int(state.range(0)));
    PageCanvas& canvas = shown.canvas;
    const QPointF from = canvas.viewPoint(QPointF(-5, -5)), to = canvas.viewPoint(QPointF(945, 525));
    Timings frames(state);
    for (auto _ : state) {
        state.PauseTiming();
        shown.store.select(std::nullopt, false);
        shown.paintSharp();
        canvas.press(from, Qt::NoModifier);
        for (int k = 1; k <= 8; ++k) {
            canvas.drag(from + (to - from) * (k / 8.0), Qt::NoModifier);
            shown.paint();
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
        frames.start();
        canvas.release(to, Qt::NoModifier);
        QCoreApplication::processEvents();
        shown.paint();
        frames.stop();
    }
    state.counters["selected"] = double(shown.store.selection().size());
}

// What the canvas's snap thread does after a move of one layer: the page's snap targets found
// again, by a walk of every layer (second argument 0) or from those found before the move (1),
// and those before let go of.
void BM_SnapTargetsAfterMove(benchmark::State& state)
{
    Page page = busyPage(int(state.range(0)));
    const bool fromLast = state.range(1) != 0;
    FoundSnapTargets last = findSnapTargets(page.layers());
    Timings steps(state);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = page.layers()[(step * 7919) % page.layers().size()].id;
        const double way = step++ % 2 ? -1 : 1;
        page.updateLayer(id, [way](Layer& l) { l.frame.translate(way * 3, way * 2); });
        state.ResumeTiming();
        steps.start();
        FoundSnapTargets found = findSnapTargets(page.layers(), fromLast ? &last : nullptr);
        last = std::move(found); // the targets before let go of on the same thread, as the canvas does
        steps.stop();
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

// The dashes of a marquee's selection found anew (none kept from an earlier frame): the outlines
// of the layers within a quarter of the 50,000-layer page on a picture of 3840x2160 device
// pixels at a ratio of 2, in processor time of all threads (the dashes are found in bands on
// several) as well as on the clock.
void BM_DashOutlines(benchmark::State& state)
{
    std::vector<QRectF> outlines;
    for (int i = 0; i < 50000; ++i) {
        const QRectF frame((i * 37) % 1880, (i * 53) % 1040, 10 + i % 30, 8 + i % 25);
        if (QRectF(-5, -5, 950, 530).contains(frame))
            outlines.push_back(frame.adjusted(-1, -1, 1, 1));
    }
    QImage target(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    target.fill(Qt::white);
    for (auto _ : state) {
        QPainter p(&target);
        overlay::drawDashedFrames(p, outlines, QColor(0, 122, 255), 1.5, 4, 3);
    }
    state.counters["outlines"] = double(outlines.size());
}

} // namespace

BENCHMARK(BM_DashOutlines)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragPreviewFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyMoveFrame)->Arg(10000)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadMoveFrame)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadMovePausedFrame)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllMoveFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeSelectionMoveFrame)->Arg(10000)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeSelectionMovePausedFrame)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskMoveFrame)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpacityGroupChildMoveFrame)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstMoveFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstMaskMoveFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstOpacityGroupChildMoveFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllResizeFrame)->Arg(10000)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllRotateFrame)->Arg(10000)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstResizeFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRotateFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelZoomFrame)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStepSharpFrame)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeFrame)->Arg(10000)->Arg(50000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeSelectFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarqueeReselectFrame)->Arg(50000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveReleaseFrame)->Arg(10000)->Arg(50000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShownAndMoved)->Arg(10000)->Arg(50000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandNudgeShown)->Arg(10000)->Arg(50000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandDragAfterNudge)->Arg(10000)->Arg(50000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandMoveAllRelease)->Arg(10000)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandMoveAllAcrossBoards)->Arg(10000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandMoveMarqueeRelease)->Arg(10000)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandResizeAllRelease)->Arg(10000)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandResizeGroupsRelease)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandRotateAllRelease)->Arg(10000)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandSelectAllShown)->Arg(10000)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandMarqueeReleaseShown)->Arg(10000)->Arg(50000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapTargetsAfterMove)->Args({50000, 0})->Args({50000, 1})->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitTest)->Arg(50000)->Unit(benchmark::kMicrosecond);
