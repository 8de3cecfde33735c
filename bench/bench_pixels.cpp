// Pixel work on a 24-megapixel photo (6000 × 4000, JPEG) through the store, as a user reaches
// it: a colour-wand click, and a box erasure with its trim (and the two undos). The first call
// decodes the photo; later ones find it decoded. Each iteration's time is kept: the mean and
// the worst become counters, beside the peak memory every benchmark reports.

#include "core/ImageKey.h"
#include "core/picture/Trim.h"
#include "core/picture/Wand.h"
#include "core/render/Pictures.h"
#include "store/DocumentStore.h"

#include <QBuffer>
#include <QImage>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

using namespace ql;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A sky of slowly changing blue with a little grain above a wavy horizon, busy ground below.
QImage photo()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-6, 6), ground(0, 255);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double horizon = kHeight * 0.45 + 120 * std::sin(x / 300.0) + 40 * std::sin(x / 37.0);
            if (y < horizon) {
                const int g = grain(random);
                row[x] = qRgb(90 + g + y / 200, 140 + g, 220 + g / 2);
            } else {
                const int v = ground(random);
                row[x] = qRgb(60 + v / 4, 90 + v / 3, 40 + v / 5);
            }
        }
    }
    return img;
}

const QByteArray& photoBytes()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        photo().save(&buffer, "JPEG", 90);
        return out;
    }();
    return bytes;
}

// The photo as a picture layer "photo" in a frame of 1500 × 1000 points.
void adopt(DocumentStore& store)
{
    const QString key = imageContentKey(photoBytes());
    Layer l(LayerKind::image);
    l.id = "photo";
    l.imageKey = key;
    l.frame = QRectF(0, 0, 1500, 1000);
    Page page(QStringLiteral("bench"));
    page.setLayers(LayerList{l});
    store.adopt(Document({page}), {{key, photoBytes()}});
}

class Times {
public:
    explicit Times(benchmark::State& state) : state_(state) {}
    ~Times()
    {
        if (times_.empty())
            return;
        state_.counters["mean_ms"] = std::accumulate(times_.begin(), times_.end(), 0.0) / double(times_.size());
        state_.counters["worst_ms"] = *std::max_element(times_.begin(), times_.end());
        state_.counters["first_ms"] = times_.front();
        // Once the photo is decoded: what every later click or erasure costs.
        if (times_.size() > 1) {
            state_.counters["warm_mean_ms"] = std::accumulate(times_.begin() + 1, times_.end(), 0.0) / double(times_.size() - 1);
            state_.counters["warm_worst_ms"] = *std::max_element(times_.begin() + 1, times_.end());
        }
    }
    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop() { times_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_).count()); }

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point begin_;
    std::vector<double> times_;
};

void BM_WandClickOnPhoto(benchmark::State& state)
{
    (void)photoBytes();
    Pictures::clearCache();
    DocumentStore store;
    adopt(store);
    Times times(state);
    size_t points = 0;
    for (auto _ : state) {
        times.start();
        const auto outline = store.wandOutline(QStringLiteral("photo"), QPointF(750, 100));
        times.stop();
        points = outline ? outline->size() : 0;
    }
    state.counters["outline_points"] = double(points);
}
BENCHMARK(BM_WandClickOnPhoto)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_EraseAndTrimOnPhoto(benchmark::State& state)
{
    (void)photoBytes();
    Pictures::clearCache();
    DocumentStore store;
    adopt(store);
    Times times(state);
    int round = 0;
    for (auto _ : state) {
        // A new box each time, so the erased picture is made again and not found in its cache.
        const QRectF box(0, 0, 375 + round++, 1000);
        times.start();
        store.eraseRect(QStringLiteral("photo"), box);
        times.stop();
        state.PauseTiming();
        state.counters["trimmed"] = store.page()->layer(QStringLiteral("photo"))->frame.width() < 1500;
        store.undo();
        store.undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EraseAndTrimOnPhoto)->Unit(benchmark::kMillisecond)->Iterations(8);

// The two bitmap algorithms alone on the decoded photo.
void BM_WandAlone(benchmark::State& state)
{
    QImage img = photo().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        benchmark::DoNotOptimize(Wand::outline(img, QPointF(3000, 200), 32));
}
BENCHMARK(BM_WandAlone)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_TrimAlone(benchmark::State& state)
{
    QImage img = photo().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A quarter erased on the left: every row is read up to its first visible pixel.
    for (int y = 0; y < kHeight; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(img.scanLine(y)), kWidth / 4, QRgb(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Trim::contentBounds(img, 8));
}
BENCHMARK(BM_TrimAlone)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace
