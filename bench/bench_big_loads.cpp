// Files that are small or ordinary on disk but huge once read, brought into a shown window (the
// canvas, the layer and page lists and the properties panel at 1920×1080): a page of a million
// empty layers opened from a file of a few hundred bytes, a 121-megapixel picture dropped as a
// file and as picture data, pasted as picture data and placed by an agent (place_image), one of
// 1 bit a pixel dropped as a file, and a 56 MB SVG of seven paths pasted as text. `longest_stall_ms` is
// the longest the main thread went without answering its events from the start until the window
// has settled (a 1 ms timer's longest gap; `call_ms` is the part of it spent in the call that
// starts the load), `load_peak_MB` the most resident memory the process
// held meanwhile (the high-water mark is reset after the file is made), and `outcome` tells
// whether the content arrived (1) or was refused with a message (0). Targets: stall < 100 ms,
// peak < 1 GB. `BM_LargePageOpened` opens a page of 50,000 layers (10,000 groups of four
// rectangles, input_latency's busiest page) or 500,000 (flat rectangles) in the same window, and
// also gives `first_frame_ms`, from the open until the canvas first paints the page, and
// `sharp_ms`, until it is drawn sharp (targets: stall < 100 ms, first frame < 1 s).
#include "BenchPages.h"
#include "agents/HttpExchange.h"
#include "agents/MCPServer.h"
#include "agents/StoreToolHost.h"
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/LayerOutline.h"
#include "app/LayerOutlineModel.h"
#include "canvas/PageCanvas.h"
#include "app/WindowDrop.h"
#include "core/file/QuillaneFile.h"
#include "core/render/Pictures.h"
#include "store/DocumentStore.h"
#include "store/Shell.h"
#include "support/ClipboardShell.h"
#include "support/HighWater.h"
#include "support/Stalls.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>


#include <algorithm>
#include <functional>
#include <map>

namespace {

using namespace ql;

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& millionLayerFile()
{
    static const QString path = [] {
        std::vector<Layer> layers(1'000'000, Layer(LayerKind::group));
        for (size_t i = 0; i < layers.size(); ++i)
            layers[i].id = QString::number(i);
        Page page(QStringLiteral("Page 1"));
        page.setLayers(LayerList(layers));
        const QString p = folder().filePath(QStringLiteral("million.ql.png"));
        const Result<void> saved = QuillaneFile::save(p, Document({page}), {}, {0, true, 64, {}});
        if (!saved)
            qFatal("%s", qPrintable(saved.error()));
        return p;
    }();
    return path;
}

const QByteArray& hugePng()
{
    static const QByteArray bytes = [] {
        QImage image(11000, 11000, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }();
    return bytes;
}

const QString& hugePngFile()
{
    static const QString path = [] {
        const QString p = folder().filePath(QStringLiteral("huge.png"));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(hugePng()) != hugePng().size())
            qFatal("can't write the picture");
        return p;
    }();
    return path;
}

// The same size as 1-bit palette picture (a scan), left half red, right half blue.
const QString& hugeOneBitPngFile()
{
    static const QString path = [] {
        QImage image(11000, 11000, QImage::Format_Mono);
        image.setColorTable({qRgb(200, 30, 30), qRgb(30, 30, 200)});
        for (int y = 0; y < image.height(); ++y) {
            uchar* line = image.scanLine(y);
            std::fill(line, line + image.width() / 16, uchar(0));
            std::fill(line + image.width() / 16, line + image.bytesPerLine(), uchar(0xff));
        }
        const QString p = folder().filePath(QStringLiteral("scan.png"));
        if (!image.save(p, "PNG"))
            qFatal("can't write the picture");
        return p;
    }();
    return path;
}

// Seven paths of 8 MB of path data each.
const QString& bigSvg()
{
    static const QString text = [] {
        QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">\n");
        QString d = QStringLiteral("M0 0");
        while (d.size() < (8 << 20) - 64)
            d += QStringLiteral(" L%1 %2").arg(d.size() % 997).arg(d.size() % 991);
        for (int i = 0; i < 7; ++i)
            svg += QStringLiteral("<path id=\"p%1\" fill=\"none\" stroke=\"#000\" d=\"%2\"/>\n").arg(i).arg(d);
        return svg + QStringLiteral("</svg>\n");
    }();
    return text;
}

// A page of `count` layers: 50,000 as `bench::groupedRectanglesPage`, any other count flat
// (paths with a frame and no outline: a page of 500,000 drawn ones needs more than the window
// may hold).
const QString& largePageFile(int count)
{
    static std::map<int, QString> paths;
    if (auto it = paths.find(count); it != paths.end())
        return it->second;
    Page page = count == 50'000 ? bench::groupedRectanglesPage() : Page(QStringLiteral("Flat"));
    if (count != 50'000) {
        std::vector<Layer> layers;
        layers.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            Layer r(LayerKind::path);
            r.id = QString::number(i);
            r.frame = QRectF(i % 1000 * 4, i / 1000 * 4, 3, 3);
            layers.push_back(std::move(r));
        }
        page.setLayers(LayerList(std::move(layers)));
    }
    const QString p = folder().filePath(QStringLiteral("large-%1.ql.png").arg(count));
    const Result<void> saved = QuillaneFile::save(p, Document({page}), {}, {0, false, 1024, {}});
    if (!saved)
        qFatal("%s", qPrintable(saved.error()));
    return paths.emplace(count, p).first->second;
}

// Notes the canvas's paint events.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// A window on a one-page document; `start` brings the content in, `arrived` says when it is in
// (or refused). The window then runs half a second more so that what follows the arrival (the
// lists, the canvas's frames) is measured too.
void measure(benchmark::State& state, const std::function<void(DocumentStore&, ContentView&)>& start,
             const std::function<std::optional<bool>(DocumentStore&)>& arrived)
{
    for (auto _ : state) {
        ql::bench::ClipboardShell shell;
        auto store = std::make_unique<DocumentStore>();
        store->setShell(&shell);
        store->newDocument();
        auto view = std::make_unique<ContentView>(*store);
        view->resize(1920, 1080);
        view->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Each run decodes its picture itself, not one an earlier run left decoded.
        Pictures::clearCache();
        ql::bench::resetHighWater();
        std::optional<bool> outcome;
        double stall = 0;
        {
            ql::bench::MainThreadStalls stalls;
            QElapsedTimer call;
            call.start();
            start(*store, *view);
            state.counters["call_ms"] = double(call.nsecsElapsed()) / 1e6;
            stalls.mark();
            QElapsedTimer clock;
            clock.start();
            while (!outcome && clock.elapsed() < 120'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                outcome = arrived(*store);
            }
            QElapsedTimer after;
            after.start();
            while (after.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            stall = stalls.longestMs();
        }
        state.counters["longest_stall_ms"] = stall;
        state.counters["load_peak_MB"] = ql::bench::highWaterMB();
        state.counters["outcome"] = outcome.value_or(false) ? 1 : 0;
        state.SetLabel(store->status().toStdString());
        view.reset();
        store.reset();
        QCoreApplication::processEvents();
    }
}

bool hasLayerNamed(const DocumentStore& store, const QString& name)
{
    bool found = false;
    if (store.page())
        for (const Layer& l : store.page()->layers())
            found = found || l.name == name;
    return found;
}

void BM_MillionLayerPage(benchmark::State& state)
{
    const QString path = millionLayerFile();
    measure(state, [&](DocumentStore& store, ContentView&) { store.open(path); },
            [](DocumentStore& store) -> std::optional<bool> {
                if (store.isLoading() || store.isPageLoading())
                    return std::nullopt;
                if (store.page() && store.page()->layers().size() >= 1'000'000)
                    return true;
                return store.status().startsWith(QStringLiteral("This page can't be read")) || store.status().startsWith(QStringLiteral("Could not open"))
                           ? std::optional<bool>(false)
                           : std::nullopt;
            });
}
BENCHMARK(BM_MillionLayerPage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LargePageOpened(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString path = largePageFile(count);
    QElapsedTimer clock;
    PaintWatch watch;
    bool sharp = false;
    double firstFrame = -1, sharpMs = -1;
    PageCanvas* canvas = nullptr;
    measure(state,
            [&](DocumentStore& store, ContentView& view) {
                canvas = &view.canvasColumn().canvas();
                canvas->installEventFilter(&watch);
                clock.start();
                store.open(path);
            },
            [&](DocumentStore& store) -> std::optional<bool> {
                // In once the canvas holds the page's composition (a large one is made apart).
                const bool in = store.page() && store.page()->layers().deepCount() >= count && canvas->composedFromPage();
                if (!in)
                    watch.painted = false;
                sharp = in && watch.painted && canvas->backdropKey == canvas->currentBackdropKey();
                if (in && watch.painted && firstFrame < 0)
                    firstFrame = double(clock.nsecsElapsed()) / 1e6;
                if (in && sharp && sharpMs < 0)
                    sharpMs = double(clock.nsecsElapsed()) / 1e6;
                if (sharpMs >= 0)
                    return true;
                if (!store.isLoading() && !store.isPageLoading() && !in && store.status().contains(QStringLiteral("open")))
                    return false;
                return std::nullopt;
            });
    state.counters["first_frame_ms"] = firstFrame;
    state.counters["sharp_ms"] = sharpMs;
}
BENCHMARK(BM_LargePageOpened)->Arg(50'000)->Arg(500'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The page of 500,000 flat layers edited as soon as it is in, before the layer list has made
// its rows: all of it selected (0) or one layer deleted (1). `edit_stall_ms` is the longest
// stall from the edit on (`edit_call_ms` the edit's own call), `made_rows` how many of the
// list's top-level rows were made just after it.
void BM_LargePageEditedOnArrival(benchmark::State& state)
{
    const int count = 500'000;
    const QString path = largePageFile(count);
    PageCanvas* canvas = nullptr;
    ContentView* shown = nullptr;
    std::unique_ptr<ql::bench::MainThreadStalls> editStalls;
    double editCall = -1;
    int madeRows = -1;
    measure(state,
            [&](DocumentStore& store, ContentView& view) {
                canvas = &view.canvasColumn().canvas();
                shown = &view;
                editStalls.reset();
                store.open(path);
            },
            [&](DocumentStore& store) -> std::optional<bool> {
                if (editStalls) {
                    madeRows = shown->layerList().model().madeRoots();
                    return true;
                }
                const bool in = store.page() && store.page()->layers().size() >= count && canvas->composedFromPage();
                if (!in)
                    return !store.isLoading() && !store.isPageLoading() && store.status().contains(QStringLiteral("open"))
                               ? std::optional<bool>(false)
                               : std::nullopt;
                editStalls = std::make_unique<ql::bench::MainThreadStalls>();
                QElapsedTimer call;
                call.start();
                if (state.range(0) == 0) {
                    store.selectAll();
                } else {
                    store.setSelection({QString::number(count / 2)});
                    store.deleteSelection();
                }
                editCall = double(call.nsecsElapsed()) / 1e6;
                editStalls->mark();
                return std::nullopt;
            });
    state.counters["edit_call_ms"] = editCall;
    state.counters["edit_stall_ms"] = editStalls ? editStalls->longestMs() : -1;
    state.counters["made_rows"] = madeRows;
    editStalls.reset();
}
BENCHMARK(BM_LargePageEditedOnArrival)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

std::optional<bool> pictureArrived(DocumentStore& store, const QString& name)
{
    if (hasLayerNamed(store, name))
        return true;
    if (store.status().contains(QStringLiteral("couldn't")) || store.status().startsWith(QStringLiteral("Can't"))
        || store.status().startsWith(QStringLiteral("Could not")))
        return false;
    return std::nullopt;
}

void BM_HugePictureDroppedAsFile(benchmark::State& state)
{
    const QString path = hugePngFile();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    measure(state, [&](DocumentStore&, ContentView& view) { view.drop().drop(&data); },
            [](DocumentStore& store) { return pictureArrived(store, QStringLiteral("huge")); });
}
BENCHMARK(BM_HugePictureDroppedAsFile)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugeOneBitPictureDroppedAsFile(benchmark::State& state)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(hugeOneBitPngFile())});
    measure(state, [&](DocumentStore&, ContentView& view) { view.drop().drop(&data); },
            [](DocumentStore& store) { return pictureArrived(store, QStringLiteral("scan")); });
}
BENCHMARK(BM_HugeOneBitPictureDroppedAsFile)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugePictureDroppedAsData(benchmark::State& state)
{
    QMimeData data;
    data.setData(QStringLiteral("image/png"), hugePng());
    measure(state, [&](DocumentStore&, ContentView& view) { view.drop().drop(&data); },
            [](DocumentStore& store) { return pictureArrived(store, QStringLiteral("Dropped image")); });
}
BENCHMARK(BM_HugePictureDroppedAsData)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugePicturePasted(benchmark::State& state)
{
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), hugePng());
    QGuiApplication::clipboard()->setMimeData(data);
    measure(state, [&](DocumentStore& store, ContentView&) { store.paste(); },
            [](DocumentStore& store) -> std::optional<bool> {
                if (hasLayerNamed(store, QStringLiteral("Pasted Image")))
                    return true;
                return store.status() == QStringLiteral("Nothing to paste") ? std::optional<bool>(false) : std::nullopt;
            });
    QGuiApplication::clipboard()->clear();
}
BENCHMARK(BM_HugePicturePasted)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugePicturePlacedByAgent(benchmark::State& state)
{
    const QString path = hugePngFile();
    DocumentStore* front = nullptr;
    StoreToolHost host([&] { return front; });
    MCPServer server;
    server.setToolHost(&host);
    QObject context;
    std::optional<QByteArray> reply;
    measure(state,
            [&](DocumentStore& store, ContentView&) {
                front = &store;
                reply.reset();
                http::Request request;
                request.method = "POST";
                request.target = "/mcp";
                const QJsonObject call{{"name", "place_image"}, {"arguments", QJsonObject{{"path", path}}}};
                request.body = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", call}})
                                   .toJson(QJsonDocument::Compact);
                server.handle(request, &context, [&](QByteArray bytes) { reply = std::move(bytes); });
            },
            [&](DocumentStore& store) -> std::optional<bool> {
                if (hasLayerNamed(store, QStringLiteral("huge")))
                    return true;
                return reply ? std::optional<bool>(false) : std::nullopt;
            });
    front = nullptr;
}
BENCHMARK(BM_HugePicturePlacedByAgent)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BigSvgPasted(benchmark::State& state)
{
    QGuiApplication::clipboard()->setText(bigSvg());
    measure(state, [&](DocumentStore& store, ContentView&) { store.paste(); },
            [](DocumentStore& store) -> std::optional<bool> {
                if (store.status().startsWith(QStringLiteral("Pasted")))
                    return true;
                if (store.status().contains(QStringLiteral("SVG")) || store.status().contains(QStringLiteral("paste")))
                    return false;
                return std::nullopt;
            });
    QGuiApplication::clipboard()->clear();
}
BENCHMARK(BM_BigSvgPasted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
