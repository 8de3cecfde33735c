// Opening a large own-format document: the first page must show quickly, and what opening costs
// must not grow with the number of pages (only the index and the shown page are read). The
// `BM_Window…` rows do what a window does: open the file through the store, wait until the page
// is in, and paint the canvas's first sharp frame at 1920×1080 (device pixel ratio 2); and save
// through the store until the file is written. Each reports the median and worst iteration, and
// the resident memory with the document open.
#include "BenchPages.h"
#include "support/Timings.h"
#include "canvas/CanvasRepresentable.h"
#include "canvas/PageCanvas.h"
#include "core/DocumentSource.h"
#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/render/Pictures.h"
#include "store/DocumentStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

using namespace ql;
using ql::bench::Timings;
using ql::bench::msSince;

namespace {

// About 200 MB of pictures, incompressible like photos (they are stored as placed).
constexpr int kImageCount = 40;
constexpr int kImageBytes = 5 << 20;

Page makePage(int index, const QStringList& imageKeys)
{
    Page page(QStringLiteral("Page %1").arg(index + 1));
    Layer board(LayerKind::group);
    board.name = page.name;
    board.isArtboard = true;
    board.frame = QRectF(0, 0, 1440, 1024);
    board.artboardBackground = Color::white();
    std::vector<Layer> children;
    for (int i = 0; i < 150; ++i) {
        Layer l(i % 5 == 4 ? LayerKind::text : LayerKind::path);
        l.name = QStringLiteral("Layer %1").arg(i);
        l.frame = QRectF(i * 9 % 1300, i * 7 % 900, 40 + i % 60, 20 + i % 40);
        if (l.kind == LayerKind::text) {
            l.text.edit().text = QStringLiteral("Heading number %1 with some words").arg(i);
        } else {
            l.path.moveTo({0, 0});
            for (int k = 1; k < 24; ++k)
                l.path.cubicTo({k * 2.0, k * 3.0}, {k * 4.0, k * 1.5}, {k * 3.0, k * 2.5});
            l.path.close();
            l.fills = {Fill{Color{i / 150.0, 0.4, 0.6, 1}, 1, true}};
            l.borders = {Border{}};
        }
        children.push_back(l);
    }
    for (int i = 0; i < 2; ++i) {
        Layer photo(LayerKind::image);
        photo.imageKey = imageKeys[(index * 2 + i) % imageKeys.size()];
        photo.frame = QRectF(100 + i * 500, 100, 400, 300);
        children.push_back(photo);
    }
    board.children = LayerList(children);
    page.setLayers(LayerList({board}));
    return page;
}

struct Sample {
    QString path;
    qint64 fileBytes = 0;
};

// One file per page count, written once into a temporary folder that lives for the run.
const Sample& sample(int pages)
{
    static QTemporaryDir dir;
    static std::map<int, Sample> samples;
    static DocumentSource::Images images;
    static QStringList keys;
    if (images.isEmpty()) {
        QRandomGenerator random(42);
        for (int i = 0; i < kImageCount; ++i) {
            QByteArray bytes(kImageBytes, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            const QString key = imageContentKey(bytes);
            images.insert(key, bytes);
            keys << key;
        }
        keys.sort();
    }
    auto it = samples.find(pages);
    if (it != samples.end())
        return it->second;
    Document doc;
    for (int i = 0; i < pages; ++i)
        doc.pages.push_back(makePage(i, keys));
    Sample s;
    s.path = dir.filePath(QStringLiteral("doc-%1.ql.png").arg(pages));
    const Result<void> saved = QuillaneFile::save(s.path, doc, images, {0, true, 1024, {}});
    if (!saved)
        qFatal("%s", qPrintable(saved.error()));
    s.fileBytes = QFileInfo(s.path).size();
    return samples.emplace(pages, s).first->second;
}

// Open the file and show its first page, as the window does.
void BM_OpenAndShowFirstPage(benchmark::State& state)
{
    const Sample& s = sample(int(state.range(0)));
    auto& counters = QuillaneFile::readCounters();
    const qint64 before = counters.bytes;
    int64_t opens = 0;
    for (auto _ : state) {
        Result<Imported> opened = DocumentSource::ql(s.path, ImportContext());
        if (!opened) {
            state.SkipWithError(qPrintable(opened.error()));
            return;
        }
        std::shared_ptr<DocumentSource> source = opened->source;
        std::optional<Page> first = source->page(0);
        benchmark::DoNotOptimize(first);
        ++opens;
    }
    state.counters["file_MB"] = double(s.fileBytes) / (1 << 20);
    state.counters["read_KB_per_open"] = double(counters.bytes - before) / 1024.0 / double(std::max<int64_t>(opens, 1));
}
BENCHMARK(BM_OpenAndShowFirstPage)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Switching to a page that is still on disk.
void BM_LoadOnePage(benchmark::State& state)
{
    const Sample& s = sample(100);
    std::shared_ptr<DocumentSource> source = DocumentSource::ql(s.path, ImportContext())->source;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        source = DocumentSource::ql(s.path, ImportContext())->source; // fresh, so the page is not cached
        state.ResumeTiming();
        benchmark::DoNotOptimize(source->page(++i % 100));
    }
}
BENCHMARK(BM_LoadOnePage)->Unit(benchmark::kMicrosecond);

// Saving the whole 100-page document with its 200 MB of pictures.
void BM_SaveDocument(benchmark::State& state)
{
    const Sample& s = sample(100);
    std::shared_ptr<DocumentSource> source = DocumentSource::ql(s.path, ImportContext())->source;
    const std::optional<Document> doc = source->fullDocument();
    const DocumentSource::Images images = source->images();
    QTemporaryDir dir;
    for (auto _ : state) {
        const Result<void> saved = QuillaneFile::save(dir.filePath("copy.ql.png"), *doc, images, {0, true, 1024, {}});
        if (!saved) {
            state.SkipWithError(qPrintable(saved.error()));
            return;
        }
    }
}
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- As a window does it ---------------------------------------------------------------------

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Processor time of this process so far, user and system, on all threads.
double processorMs(const rusage& usage)
{
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A figure of this process's memory from the kernel, in bytes: "VmRSS" resident now, "VmHWM"
// the peak.
double statusBytes(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() * 1024;
    return -1;
}

double residentBytes()
{
    return statusBytes("VmRSS");
}

// After writing a sample: hands the heap back and starts the kernel's high-water mark anew, so
// the benchmark's peak is what opening holds, not what making the file took.
void forgetSetup()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}


// A photo-like picture: smooth colour fields with grain, so it compresses as photos do.
QByteArray photo(int index)
{
    const bool png = index % 4 == 3;
    const int w = png ? 760 : 1800, h = png ? 560 : 1350;
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(quint32(index + 1));
    const int hue = int(random.bounded(360));
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = int(random.bounded(48)) - 24;
            const QColor c = QColor::fromHsv((hue + x / 12) % 360, 120 + (y * 100) / h, 110 + (x + y) % 100);
            row[x] = qRgb(std::clamp(c.red() + grain, 0, 255), std::clamp(c.green() + grain, 0, 255),
                          std::clamp(c.blue() + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, png ? "PNG" : "JPEG", 95);
    return bytes;
}

// 25 artboards of 2,000 layers each (50,000): every tenth a text layer, the rest filled
// rectangles and circles, every fourth with a border.
Page boardsOf50000()
{
    std::vector<Layer> boards;
    for (int b = 0; b < 25; ++b) {
        Layer board(LayerKind::group);
        board.isArtboard = true;
        board.name = QStringLiteral("Board %1").arg(b);
        board.frame = QRectF(b % 5 * 1100, b / 5 * 900, 1000, 800);
        board.artboardBackground = Color::white();
        std::vector<Layer> kids;
        kids.reserve(1999);
        for (int i = 0; i < 1999; ++i) {
            Layer l(i % 10 == 0 ? LayerKind::text : LayerKind::path);
            l.name = QStringLiteral("Layer %1").arg(i);
            l.frame = QRectF(i % 50 * 20, i / 50 * 20, 18, 16);
            if (l.kind == LayerKind::text) {
                l.text.edit().text = QStringLiteral("Label %1").arg(i);
                l.text.edit().size = 9;
                l.frame.setWidth(60);
            } else {
                l.path = i % 3 ? PathData::rect(QRectF(0, 0, 18, 16)) : PathData::ellipse(QRectF(0, 0, 18, 16));
                l.fills = {Fill{Paint(Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}), 1, true}};
                if (i % 4 == 1)
                    l.borders = {Border{Color::black(), 1, BorderPosition::center, {}}};
            }
            kids.push_back(std::move(l));
        }
        board.children = LayerList(kids);
        boards.push_back(std::move(board));
    }
    Page page(QStringLiteral("Boards"));
    page.setLayers(LayerList(boards));
    return page;
}

enum class WindowFile { groups, boards, photos };

// Files written once for the run: 100 pages with two different photos each (about 200 MB),
// and two pages of 50,000 layers.
QString windowSample(WindowFile which)
{
    static QTemporaryDir dir;
    static std::map<WindowFile, QString> paths;
    if (auto it = paths.find(which); it != paths.end())
        return it->second;
    const QString path = dir.filePath(QStringLiteral("sample-%1.ql.png").arg(int(which)));
    Result<void> saved = Failure{QStringLiteral("not written")};
    if (which == WindowFile::photos) {
        DocumentSource::Images images;
        QStringList keys;
        for (int i = 0; i < 200; ++i) {
            const QByteArray bytes = photo(i);
            keys << imageContentKey(bytes);
            images.insert(keys.back(), bytes);
        }
        Document doc;
        for (int i = 0; i < 100; ++i)
            doc.pages.push_back(makePage(i, keys)); // photos 2i and 2i + 1
        saved = QuillaneFile::save(path, doc, images, {0, false, 1024, {}});
    } else {
        const Page page = which == WindowFile::groups ? bench::groupedRectanglesPage() : boardsOf50000();
        saved = QuillaneFile::save(path, Document({page}), {}, {0, false, 1024, {}});
    }
    if (!saved)
        qFatal("%s", qPrintable(saved.error()));
    paths[which] = path;
    forgetSetup();
    return path;
}

void waitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

// A window's store and canvas; the canvas laid out at 1920×1080 and painted at twice that.
struct Window {
    DocumentStore store;
    CanvasRepresentable canvas{&store};
    QImage target{3840, 2160, QImage::Format_ARGB32_Premultiplied};

    Window()
    {
        target.setDevicePixelRatio(2);
        canvas.canvas()->resize(1920, 1080);
    }
    // Where the time of the last open went: the file read and its page decoded (off the main
    // thread), the canvas given the page (composed, indexed, fitted), and the frames painted
    // until the picture is sharp.
    double readMs = 0, adoptMs = 0, paintMs = 0;

    // Opens the file and paints until the first page is drawn sharp.
    bool open(const QString& path)
    {
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point arrived;
        const QMetaObject::Connection pageIn = QObject::connect(&store, &DocumentStore::pageChanged, [&] {
            readMs = msSince(start);
            arrived = std::chrono::steady_clock::now();
        });
        store.open(path);
        waitUntil([&] { return !store.isLoading() && !store.isPageLoading(); });
        QObject::disconnect(pageIn);
        if (!store.page())
            return false;
        canvas.update();
        adoptMs = msSince(arrived);
        start = std::chrono::steady_clock::now();
        PageCanvas& c = *canvas.canvas();
        for (paintMs = 0;; paintMs = msSince(start)) {
            {
                QPainter p(&target);
                c.paintFrame(p, c.rect());
            }
            // A large page's items are composed apart: sharp once they are in and drawn.
            if (!c.composesApart() && c.backdropKey == c.currentBackdropKey()) {
                paintMs = msSince(start);
                return true;
            }
            QThread::usleep(500);
            QCoreApplication::processEvents();
        }
    }
};

void openInWindow(benchmark::State& state, WindowFile which)
{
    const QString path = windowSample(which);
    forgetSetup(); // what earlier benchmarks freed does not count
    const double base = residentBytes();
    Timings times(state);
    double resident = 0;
    std::vector<double> read, adopt, paint;
    for (auto _ : state) {
        Pictures::clearCache(); // every open decodes its pictures anew
        const auto start = std::chrono::steady_clock::now();
        auto window = std::make_unique<Window>();
        if (!window->open(path)) {
            state.SkipWithError("the page did not open");
            return;
        }
        times.add(msSince(start));
        read.push_back(window->readMs);
        adopt.push_back(window->adoptMs);
        paint.push_back(window->paintMs);
        resident = std::max(resident, residentBytes());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["read_ms"] = median(read);
    state.counters["adopt_ms"] = median(adopt);
    state.counters["paint_ms"] = median(paint);
    state.counters["resident_MB_open"] = resident / (1 << 20);
    state.counters["resident_MB_before"] = base / (1 << 20);
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1 << 20);
}

// 10,000 groups of four rectangles.
void BM_WindowOpenLargePage(benchmark::State& state)
{
    openInWindow(state, WindowFile::groups);
}
BENCHMARK(BM_WindowOpenLargePage)->Unit(benchmark::kMillisecond)->Iterations(5);

// 25 artboards of 2,000 shapes and labels.
void BM_WindowOpenLargeBoards(benchmark::State& state)
{
    openInWindow(state, WindowFile::boards);
}
BENCHMARK(BM_WindowOpenLargeBoards)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WindowOpenPhotoDocument(benchmark::State& state)
{
    openInWindow(state, WindowFile::photos);
}
BENCHMARK(BM_WindowOpenPhotoDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

// Save of an open 50,000-layer page after an edit, cover drawn, until the store reports the
// file written. The first save comes right after the page is drawn sharp (second argument 0), or
// after the window sat that many ms without an edit, as one looks at a page before editing it
// (what the window makes meanwhile for its first save is not counted in the save); it is also
// reported on its own, the worst of the later ones, and the memory the window holds just before
// it.
void BM_WindowSaveLargePage(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.ql.png"));
    QFile::copy(windowSample(state.range(0) ? WindowFile::boards : WindowFile::groups), path);
    forgetSetup();
    Window window;
    if (!window.open(path)) {
        state.SkipWithError("the page did not open");
        return;
    }
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(state.range(1));
    waitUntil([&] { return std::chrono::steady_clock::now() >= settled; });
    const bool prepared = !window.store.files().isPreparingSave();
    const double opened = residentBytes(), openPeak = statusBytes("VmHWM");
    // Each save follows an edit of the page: one layer nudged.
    window.store.setSelection({window.store.page()->layers()[0].id});
    forgetSetup(); // the peak is the saves' (the open has rows of its own)
    const double held = residentBytes(); // what the window holds, the heap's free memory handed back
    Timings times(state);
    double firstMs = -1, firstSaved = 0, laterWorst = 0;
    // Processor time of each save on all threads (the window's own work meanwhile included),
    // and the fresh memory it touched (minor page faults).
    std::vector<double> cpu, faults;
    for (auto _ : state) {
        state.PauseTiming();
        window.store.nudge(1, 0);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        bool finished = false, ok = false;
        window.store.save([&](bool written) {
            finished = true;
            ok = written;
        });
        waitUntil([&] { return finished; });
        times.add(msSince(start));
        if (firstMs < 0) {
            firstMs = msSince(start);
            firstSaved = residentBytes();
        } else {
            laterWorst = std::max(laterWorst, msSince(start));
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        cpu.push_back(processorMs(after) - processorMs(before));
        faults.push_back(double(after.ru_minflt - before.ru_minflt));
        if (!ok) {
            state.SkipWithError(qPrintable(window.store.status()));
            return;
        }
    }
    state.counters["cpu_ms"] = median(cpu);
    state.counters["faults"] = median(faults);
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1 << 20);
    state.counters["first_ms"] = firstMs;
    state.counters["later_worst_ms"] = laterWorst; // the saves after the first
    state.counters["prepared"] = prepared;
    state.counters["resident_MB_before_save"] = opened / (1 << 20);
    state.counters["peak_MB_open"] = openPeak / (1 << 20);
    state.counters["resident_MB_first_saved"] = firstSaved / (1 << 20);
    state.counters["held_MB_before_save"] = held / (1 << 20);
    malloc_trim(0);
    state.counters["held_MB_saved"] = residentBytes() / (1 << 20);
}
BENCHMARK(BM_WindowSaveLargePage)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 300})
    ->Args({1, 300})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

} // namespace

