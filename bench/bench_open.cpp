// Opening a large own-format document: the first page must show quickly, and what opening costs
// must not grow with the number of pages (only the index and the shown page are read).
#include "core/DocumentSource.h"
#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace ql;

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

} // namespace
