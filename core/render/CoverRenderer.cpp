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
#include <functional>
#include <mutex>
#include <optional>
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
    parallelFor(int(runs.size()), [&](int i) { parts[size_t(i)] = Compose::flattenOnce(runs[size_t(i)]); });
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

// The cover's size in pixels for a drawn area, its longer side `maxSide`, and the scale from
// the page to it; none when the area is empty or not finite or the picture would be too large.
struct CoverScale {
    double scale;
    int width, height;
};
std::optional<CoverScale> coverScale(const QRectF& area, int maxSide)
{
    const double longest = std::max(area.width(), area.height());
    if (!std::isfinite(area.x()) || !std::isfinite(area.y()) || !std::isfinite(longest) || !(longest > 0) || maxSide < 1)
        return std::nullopt;
    const double scale = maxSide / longest;
    const double pw = std::max(1.0, std::ceil(area.width() * scale - 1e-6));
    const double ph = std::max(1.0, std::ceil(area.height() * scale - 1e-6));
    if (!std::isfinite(pw) || !std::isfinite(ph) || pw > Renderer::kMaxSide || ph > Renderer::kMaxSide
        || pw * ph > double(Renderer::kMaxPixels))
        return std::nullopt;
    return CoverScale{scale, int(pw), int(ph)};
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
    const std::optional<CoverScale> size = coverScale(area, maxSide);
    if (!size)
        return {};
    const double scale = size->scale;
    QImage image = coverImage(size->width, size->height);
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

struct CoverKeeper::Kept {
    LayerList layers;    // the top level drawn
    QStringList pictures; // the keys of the pictures it was drawn with
    int maxSide = 0;
    int perRun = 0; // top-level layers a run
    struct Run {
        std::vector<QRectF> boxes; // what its items draw, those with bounds, in drawing order
        QRectF bounds;             // their union
        bool unbounded = false;    // an item without bounds, drawn in every band
    };
    std::vector<Run> runs;
    QRectF area;
    int bandRows = 0;
    QImage image;
};

namespace {

LayerList runAt(const LayerList& layers, int run, int perRun)
{
    std::vector<int> indices;
    for (int i = run * perRun, end = std::min(layers.size(), (run + 1) * perRun); i < end; ++i)
        indices.push_back(i);
    return layers.picked(indices);
}

CoverKeeper::Kept::Run measured(const std::vector<Drawable>& items)
{
    CoverKeeper::Kept::Run run;
    run.boxes.reserve(items.size());
    for (const Drawable& d : items) {
        if (d.bounds.isNull()) {
            run.unbounded = true;
            continue;
        }
        run.boxes.push_back(d.bounds);
        run.bounds = run.bounds.isNull() ? d.bounds : run.bounds.united(d.bounds);
    }
    return run;
}

bool sameRect(const QRectF& a, const QRectF& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

} // namespace

CoverKeeper::CoverKeeper() = default;
CoverKeeper::~CoverKeeper() = default;

QImage CoverKeeper::render(const Page& page, const DocumentSource::Images& images, int maxSide)
{
    std::lock_guard lock(mutex_);
    // Whatever happens below, only a cover drawn in full or brought up to date is kept.
    std::unique_ptr<Kept> kept = std::move(kept_);
    const LayerList& layers = page.layers();
    const int count = layers.size();
    // A mask reaches every layer above it, and a small page is drawn quickly whole.
    if (page.layerCount() < kLayersToShare || count < 2
        || std::any_of(layers.begin(), layers.end(), [](const Layer& l) { return l.isMask; }))
        return renderCover(page, images, maxSide);
    QStringList pictures = images.keys();
    pictures.sort();
    // The runs the cover on all cores composes (`composedOnAllCores`), which a mask-free top
    // level cuts into runs of this many layers.
    const int perRun = std::max(1, (count + kSharedRuns - 1) / kSharedRuns);
    const int runCount = (count + perRun - 1) / perRun;
    const bool same = kept && kept->layers.size() == count && kept->perRun == perRun && kept->maxSide == maxSide
        && kept->pictures == pictures && !kept->image.isNull();
    if (same && kept->layers.sharesStorageWith(layers)) {
        kept_ = std::move(kept);
        return kept_->image;
    }
    std::vector<char> changed(size_t(runCount), same ? 0 : 1);
    if (same)
        layers.forEachUnshared(kept->layers, [&](int index, LayerList::Entry, LayerList::Entry) { changed[size_t(index / perRun)] = 1; });

    std::vector<std::vector<Drawable>> parts(static_cast<size_t>(runCount));
    std::vector<Kept::Run> runs(static_cast<size_t>(runCount));
    std::vector<char> composed(static_cast<size_t>(runCount), 0);
    auto compose = [&](const std::function<bool(int)>& wanted) {
        std::vector<int> which;
        for (int r = 0; r < runCount; ++r)
            if (!composed[size_t(r)] && wanted(r))
                which.push_back(r);
        parallelFor(int(which.size()), [&](int i) {
            const size_t r = size_t(which[size_t(i)]);
            parts[r] = Compose::flattenOnce(runAt(layers, int(r), perRun));
            runs[r] = measured(parts[r]);
        });
        for (int r : which)
            composed[size_t(r)] = 1;
    };
    compose([&](int r) { return changed[size_t(r)] != 0; });
    // What the runs left as they were draw is what they drew before.
    std::vector<Kept::Run> before(static_cast<size_t>(runCount));
    for (size_t r = 0; same && r < size_t(runCount); ++r) {
        if (changed[r])
            before[r] = Kept::Run{{}, kept->runs[r].bounds, kept->runs[r].unbounded};
        else
            runs[r] = std::move(kept->runs[r]);
    }
    // The area as `drawnBounds(parts)` finds it: every item's box joined in drawing order.
    QRectF drawn;
    for (const Kept::Run& run : runs)
        for (const QRectF& b : run.boxes)
            drawn = drawn.isNull() ? b : drawn.united(b);
    const QRectF area = pictureArea(page, drawn);
    const std::optional<CoverScale> size = coverScale(area, maxSide);
    if (!size)
        return {};
    const double scale = size->scale;
    const QTransform base = QTransform::fromTranslate(-area.left(), -area.top()) * QTransform::fromScale(scale, scale);
    const int height = size->height, rows = Renderer::bandRows(height);
    const int bandCount = (height + rows - 1) / rows;

    // The bands the changed runs reach, before and after, with a margin beyond the bands' own
    // culling; none when the picture's place or size changed (it is all drawn again).
    std::vector<bool> bands;
    auto reach = [&](const Kept::Run& run, const std::function<void(int)>& band) {
        if (run.unbounded) {
            for (int b = 0; b < bandCount; ++b)
                band(b);
            return;
        }
        if (run.bounds.isNull())
            return;
        const QRectF onDevice = base.mapRect(run.bounds.adjusted(-0.5, -0.5, 0.5, 0.5));
        double top = std::floor(onDevice.top()) - 3, bottom = std::ceil(onDevice.bottom()) + 3;
        if (!std::isfinite(top) || !std::isfinite(bottom)) {
            top = 0;
            bottom = height - 1;
        }
        if (bottom < 0 || top >= height)
            return;
        for (int b = int(std::max(0.0, top)) / rows, last = int(std::min(double(height - 1), bottom)) / rows; b <= last; ++b)
            band(b);
    };
    QImage image;
    if (same && sameRect(area, kept->area) && rows == kept->bandRows && kept->image.size() == QSize(size->width, height)) {
        image = std::move(kept->image);
        bands.assign(size_t(bandCount), false);
        for (int r = 0; r < runCount; ++r) {
            if (changed[size_t(r)]) {
                reach(before[size_t(r)], [&](int b) { bands[size_t(b)] = true; });
                reach(runs[size_t(r)], [&](int b) { bands[size_t(b)] = true; });
            }
        }
        // The runs left as they were that draw in those bands.
        compose([&](int r) {
            bool drawsThere = false;
            reach(runs[size_t(r)], [&](int b) { drawsThere = drawsThere || bands[size_t(b)]; });
            return drawsThere;
        });
    } else {
        compose([](int) { return true; });
        image = QImage(size->width, height, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return {};
    }
    if (bands.empty() || std::find(bands.begin(), bands.end(), true) != bands.end())
        Renderer(images, Color::white(), false).drawInBands(parts, image, base, area, Qt::white, bands);
    parts.clear();

    kept = std::make_unique<Kept>();
    kept->layers = layers;
    kept->pictures = std::move(pictures);
    kept->maxSide = maxSide;
    kept->perRun = perRun;
    kept->runs = std::move(runs);
    kept->area = area;
    kept->bandRows = rows;
    kept->image = image;
    kept_ = std::move(kept);
    return image;
}

} // namespace ql
