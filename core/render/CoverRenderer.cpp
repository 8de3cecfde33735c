#include "core/render/CoverRenderer.h"

#include "core/Layer.h"
#include "core/Parallel.h"
#include "core/render/Compose.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace ql {

namespace {

// Top-level layers composed at a time on one thread: a large page's drawables are never all
// held at once (a snapshot composes its cover beside the window's own composition).
constexpr int kLayersPerRun = 2048;
// A page of this many layers or more is composed in runs on all cores for a save's cover, in
// about this many runs of its top level.
constexpr int kLayersToShare = 4096;
constexpr int kSharedRuns = 32;

// Pixels of covers kept from one save to the next: a picture's memory taken fresh is faulted in
// page by page on every save, at a cost that a busy machine multiplies. One buffer is kept, as
// large as a cover of the default size; larger covers, and covers drawn while another is held,
// take their own.
constexpr qsizetype kKeptPixelBytes = qsizetype(1024) * 1024 * 4;

struct KeptPixels {
    std::mutex mutex;
    uchar* bytes = nullptr;

    static KeptPixels& instance()
    {
        static KeptPixels* const kept = new KeptPixels; // never destroyed: a cover may outlive statics
        return *kept;
    }
    static void giveBack(void* bytes)
    {
        KeptPixels& kept = instance();
        {
            std::lock_guard lock(kept.mutex);
            if (!kept.bytes) {
                kept.bytes = static_cast<uchar*>(bytes);
                return;
            }
        }
        std::free(bytes);
    }
};

// An uninitialised picture in the kept pixels when they are free and large enough.
QImage coverImage(int width, int height)
{
    const QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (qsizetype(width) * height * 4 > kKeptPixelBytes)
        return QImage(width, height, format);
    KeptPixels& kept = KeptPixels::instance();
    uchar* bytes = nullptr;
    {
        std::lock_guard lock(kept.mutex);
        bytes = std::exchange(kept.bytes, nullptr);
    }
    if (!bytes)
        bytes = static_cast<uchar*>(std::malloc(size_t(kKeptPixelBytes)));
    if (!bytes)
        return QImage(width, height, format);
    return QImage(bytes, width, height, qsizetype(width) * 4, format, &KeptPixels::giveBack, bytes);
}

// The page's top level in runs of at most `perRun` layers that compose alone into exactly the
// drawables the whole page composes into. A mask reaches every layer above it in its list, so
// the run that holds the first mask of the top level goes on to the end.
std::vector<LayerList> runsOf(const LayerList& layers, int perRun)
{
    const int count = layers.size();
    if (count <= perRun)
        return {layers};
    std::vector<LayerList> runs;
    std::vector<int> run;
    run.reserve(size_t(perRun));
    bool masked = false;
    int index = 0;
    for (const Layer& l : layers) {
        masked = masked || l.isMask;
        if (!masked && int(run.size()) == perRun) {
            runs.push_back(layers.picked(run));
            run.clear();
        }
        run.push_back(index++);
    }
    if (!run.empty())
        runs.push_back(layers.picked(run));
    return runs;
}

// What `Compose::drawnBounds` gives for all the runs' drawables together: the runs are
// composed on several threads, and their boxes then joined in drawing order (the same sums,
// so the same area to the last bit).
QRectF drawnBounds(const std::vector<LayerList>& runs)
{
    std::vector<std::vector<QRectF>> boxes(runs.size());
    parallelFor(int(runs.size()), [&](int i) {
        const std::vector<Drawable> items = Compose::flatten(runs[size_t(i)]);
        std::vector<QRectF>& mine = boxes[size_t(i)];
        mine.reserve(items.size());
        for (const Drawable& d : items)
            if (!d.bounds.isNull())
                mine.push_back(d.bounds);
    });
    QRectF out;
    for (const std::vector<QRectF>& run : boxes)
        for (const QRectF& b : run)
            out = out.isNull() ? b : out.united(b);
    return out;
}

// All of the page's drawables, its runs composed on all cores: the drawables of each run in a
// part of their own, in drawing order (they are drawn as they are, never joined into one list).
std::vector<std::vector<Drawable>> composedOnAllCores(const Page& page)
{
    const int count = page.layers().size();
    std::vector<std::vector<Drawable>> parts;
    if (page.layerCount() < kLayersToShare || count < 2) {
        parts.push_back(Compose::flatten(page));
        return parts;
    }
    const std::vector<LayerList> runs = runsOf(page.layers(), std::max(1, (count + kSharedRuns - 1) / kSharedRuns));
    parts.resize(runs.size());
    parallelFor(int(runs.size()), [&](int i) { parts[size_t(i)] = Compose::flatten(runs[size_t(i)]); });
    return parts;
}

// What `Compose::drawnBounds` gives for the parts joined: their boxes joined in drawing order.
QRectF drawnBounds(const std::vector<std::vector<Drawable>>& parts)
{
    QRectF out;
    for (const std::vector<Drawable>& part : parts)
        for (const Drawable& d : part)
            if (!d.bounds.isNull())
                out = out.isNull() ? d.bounds : out.united(d.bounds);
    return out;
}

// The area of the page's picture for what is drawn there: what `contentBounds` gives for the
// drawables, for drawn bounds found already.
QRectF pictureArea(const Page& page, const QRectF& drawn)
{
    std::vector<Drawable> measured;
    if (!drawn.isNull())
        measured.emplace_back().bounds = drawn;
    return contentBounds(page, measured);
}

QImage drawCover(const Page& page, const DocumentSource::Images& images, int maxSide, bool onAllCores)
{
    // The renderer's picture of the whole page (`Renderer::render`): its area is what is drawn
    // and every artboard. On all cores the page is composed at once, in runs on several threads;
    // on one thread a small page is composed once and a large one run by run, once to measure
    // and once to draw, so that only one run's drawables are held at a time.
    std::vector<LayerList> runs; // those of a large page drawn on one thread
    std::vector<Drawable> items;
    std::vector<std::vector<Drawable>> parts; // those of a page composed on all cores
    QRectF area;
    if (onAllCores) {
        parts = composedOnAllCores(page);
        area = pictureArea(page, drawnBounds(parts));
    } else if (runs = runsOf(page.layers(), kLayersPerRun); runs.size() == 1) {
        runs.clear();
        items = Compose::flatten(page);
        area = contentBounds(page, items);
    } else {
        area = pictureArea(page, drawnBounds(runs));
    }
    const double longest = std::max(area.width(), area.height());
    if (!std::isfinite(area.x()) || !std::isfinite(area.y()) || !std::isfinite(longest) || !(longest > 0) || maxSide < 1)
        return {};
    const double scale = maxSide / longest;
    const double pw = std::max(1.0, std::ceil(area.width() * scale - 1e-6));
    const double ph = std::max(1.0, std::ceil(area.height() * scale - 1e-6));
    if (!std::isfinite(pw) || !std::isfinite(ph) || pw > Renderer::kMaxSide || ph > Renderer::kMaxSide
        || pw * ph > double(Renderer::kMaxPixels))
        return {};
    QImage image = coverImage(int(pw), int(ph));
    if (image.isNull())
        return {};
    if (!onAllCores)
        image.fill(Qt::white);
    const QTransform base = QTransform::fromTranslate(-area.left(), -area.top()) * QTransform::fromScale(scale, scale);
    const Renderer renderer(images, Color::white(), false);
    auto draw = [&](const std::vector<Drawable>& drawn) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setWorldTransform(base);
        renderer.draw(drawn, painter, area);
    };
    if (onAllCores) {
        renderer.drawInBands(parts, image, base, area, Qt::white);
    } else if (runs.empty()) {
        draw(items);
    } else {
        for (const LayerList& run : runs)
            draw(Compose::flatten(run));
    }
    return image;
}

} // namespace

QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide)
{
    return drawCover(page, images, maxSide, true);
}

QImage renderCoverOnOneThread(const Page& page, const DocumentSource::Images& images, int maxSide)
{
    return drawCover(page, images, maxSide, false);
}

} // namespace ql
