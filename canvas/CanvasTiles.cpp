// Still frames from tiles of the page: a pan shows the tiles it already has and draws only
// those it uncovers (the ring around the view is drawn ahead on the cache's threads); a zoom
// step shows the last sharp tiles scaled at once while the sharp ones are drawn, the visible
// ones first, and swapped in as they come.
#include "canvas/PageCanvas.h"
#include "canvas/DashedFrames.h"

#include "canvas/TileCache.h"
#include "canvas/WindowPixels.h"
#include "core/Parallel.h"
#include "core/render/Pictures.h"
#include "store/Task.h"

#include <QPaintEngine>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QRegion>
#include <QSet>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ql {

namespace {

// What the tile cache keeps for a view of that many device pixels: the view's tiles with the
// ring around them (about 54 MB at 3840x2160), and while a zoom step's sharp tiles come in, the
// view's tiles once more for the grid before it (its preview; about 94 MB in all).
qint64 tileBudget(double pw, double ph, bool preview)
{
    const qint64 columns = qint64(std::ceil(pw / kTileSide)) + 1, rows = qint64(std::ceil(ph / kTileSide)) + 1;
    return ((columns + 2) * (rows + 2) + (preview ? columns * rows : 0)) * kTileSide * kTileSide * qint64(sizeof(QRgb));
}

// What a tile needs of the canvas, taken on the canvas's thread.
struct TileSource {
    PageCanvas::ContentView view;
    TileGrid grid;
    double factor = 1;
    const std::vector<Drawable>* list = nullptr;
    // The composition's index, when it matches it: each tile then looks only at its items.
    const SpatialIndex* index = nullptr;
};

// Starts reading the pictures of the items over `area` (page points) on the global pool, one
// task each. A tile that shows a picture waits for the one read of it, so the tiles of a view,
// drawn middle first, would otherwise come to its pictures one after another.
void readPicturesAhead(const std::vector<Drawable>& list, const SpatialIndex* index, const QRectF& area,
                       const PageCanvas::Images& images)
{
    if (images.isEmpty())
        return;
    QSet<QString> started;
    const auto read = [&](const Drawable& d) {
        if (!d.image || !d.bounds.intersects(area))
            return;
        const Layer& layer = *d.layer;
        if (started.contains(layer.imageKey))
            return;
        const auto bytes = images.constFind(layer.imageKey);
        if (bytes == images.cend())
            return;
        started.insert(layer.imageKey);
        startOrdered(*QThreadPool::globalInstance(),
                     [layer, bytes = *bytes] { Pictures::shown(layer.imageKey, bytes, layer); });
    };
    if (index) {
        for (const int k : index->query(area))
            read(list[size_t(k)]);
    } else {
        for (const Drawable& d : list)
            read(d);
    }
}

// The cells of the grid pixels [from, from + length).
std::pair<int, int> cellSpan(qint64 from, qint64 length)
{
    const auto floorDiv = [](qint64 a) { return int(a >= 0 ? a / kTileSide : -((-a + kTileSide - 1) / kTileSide)); };
    return {floorDiv(from), floorDiv(from + std::max<qint64>(length, 1) - 1)};
}

// The threads that help write a frame; the tiles' threads are busy drawing.
QThreadPool& framePool()
{
    static QThreadPool* const pool = newPool(std::max(1, QThread::idealThreadCount()));
    return *pool;
}

// Runs `piece(0)` ... `piece(count - 1)` on the calling thread and the frame threads, and
// returns once each has run. A piece goes to whichever thread asks first, and the caller
// waits only for pieces begun elsewhere: on a busy machine a helper thread may get a core
// only after the frame is done, and then finds nothing left to do.
void runPieces(int count, const std::function<void(int)>& piece)
{
    struct Shared {
        std::atomic<int> next = 0;
        std::atomic<int> done = 0;
        int count = 0;
        const std::function<void(int)>* piece = nullptr;
        // Runs pieces until none is left.
        void work()
        {
            for (int k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
                (*piece)(k);
                if (done.fetch_add(1) + 1 == count)
                    done.notify_all();
            }
        }
    };
    if (count <= 0)
        return;
    auto shared = std::make_shared<Shared>();
    shared->count = count;
    shared->piece = &piece;
    QThreadPool& pool = framePool();
    // With the caller, one thread to a core.
    const int helpers = std::min(count - 1, pool.maxThreadCount() - 1);
    for (int k = 0; k < helpers; ++k)
        if (!tryRunInBackground(pool, [shared] { shared->work(); }))
            break;
    shared->work();
    // `piece` is not touched once every piece is done, so helpers may outlive this call.
    for (int d = shared->done.load(); d < count; d = shared->done.load())
        shared->done.wait(d);
}

// Where each device pixel of a row or column of the frame falls in an earlier grid: the
// cell (counted from the first one met) and the pixel inside it, nearest sampling.
struct Sampling {
    std::vector<int> cell;
    std::vector<int> pixel;
    int first = 0, count = 0;
};

std::optional<Sampling> sampling(int pixels, double origin, double factor, double viewScale, const TileGrid& was, double phase)
{
    Sampling s;
    s.cell.resize(size_t(pixels));
    s.pixel.resize(size_t(pixels));
    std::vector<qint64> grid(static_cast<size_t>(pixels), 0);
    qint64 lo = 0, hi = 0;
    for (int k = 0; k < pixels; ++k) {
        const double g = std::floor((origin + (k + 0.5) / factor / viewScale) * was.scale + phase);
        if (!std::isfinite(g) || std::abs(g) > 1e12)
            return std::nullopt;
        grid[size_t(k)] = qint64(g);
        lo = k == 0 ? grid[0] : std::min(lo, grid[size_t(k)]);
        hi = k == 0 ? grid[0] : std::max(hi, grid[size_t(k)]);
    }
    const auto [c0, c1] = cellSpan(lo, hi - lo + 1);
    s.first = c0;
    s.count = c1 - c0 + 1;
    for (int k = 0; k < pixels; ++k) {
        const auto [c, unused] = cellSpan(grid[size_t(k)], 1);
        s.cell[size_t(k)] = c - c0;
        s.pixel[size_t(k)] = int(grid[size_t(k)] - qint64(c) * kTileSide);
    }
    return s;
}

// Copies opaque `image` with its top-left corner at device pixel `at`, set up by
// beginTileCopy(), where it meets `area` (device pixels): a copy of its own for each
// rectangle of the area, as a clip of several rectangles would make the copy walk the whole
// picture's rows.
void copyPart(QPainter& painter, const QImage& image, QPoint at, bool devicePixels, double factor, const QRegion& area)
{
    const QRect whole(at, image.size());
    if (!devicePixels) {
        if (area.intersects(whole))
            painter.drawImage(QRectF(QPointF(at) / factor, QSizeF(image.size()) / factor), image);
        return;
    }
    if (area.rectCount() == 1 && area.boundingRect().contains(whole)) {
        painter.drawImage(at, image);
        return;
    }
    for (const QRect& r : area.intersected(whole))
        painter.drawImage(r.topLeft(), image, r.translated(-at));
}

// Stores past the caches: a frame's 33 MB go to the screen, not back through these threads, and
// a plain store reads each line before it writes it. A piece ends with streamed(), after which
// other threads see what it wrote.
#if defined(__SSE2__)
void streamPixel(QRgb* to, QRgb pixel)
{
    _mm_stream_si32(reinterpret_cast<int*>(to), int(pixel));
}

void streamCopy(QRgb* to, const QRgb* from, int count)
{
    int k = 0;
    for (; k < count && (reinterpret_cast<quintptr>(to + k) & 15); ++k)
        streamPixel(to + k, from[k]);
    for (; k + 4 <= count; k += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    for (; k < count; ++k)
        streamPixel(to + k, from[k]);
}

void streamed()
{
    _mm_sfence();
}
#else
void streamPixel(QRgb* to, QRgb pixel)
{
    *to = pixel;
}

void streamCopy(QRgb* to, const QRgb* from, int count)
{
    std::memcpy(to, from, size_t(count) * sizeof(QRgb));
}

void streamed() {}
#endif

// The view from the tiles of an earlier grid of the same content, nearest sampling (a zoom's
// preview); the canvas colour where it has none. Set up on the canvas's thread, written on the
// frame threads a piece at a time.
class Preview {
public:
    Preview(QSize pixels, QPointF origin, double factor, double viewScale, TileCache& cache, const TileGrid& was, QRgb bare)
        : bare_(bare)
    {
        const auto across = sampling(pixels.width(), origin.x(), factor, viewScale, was, was.phase.x());
        const auto down = sampling(pixels.height(), origin.y(), factor, viewScale, was, was.phase.y());
        if (!across || !down || qint64(across->count) * down->count > 65536)
            return;
        across_ = std::move(*across);
        down_ = std::move(*down);
        // The tiles at hand, by cell; and the runs of each row that fall in one column of cells.
        tiles_.assign(size_t(across_.count) * size_t(down_.count), nullptr);
        for (int j = 0; j < down_.count; ++j)
            for (int i = 0; i < across_.count; ++i) {
                const QImage* t = cache.tile(was, QPoint(across_.first + i, down_.first + j));
                tiles_[size_t(j) * size_t(across_.count) + size_t(i)] = t && t->format() == QImage::Format_RGB32 ? t : nullptr;
            }
        for (int x = 0; x < pixels.width(); ++x) {
            if (runs_.empty() || runs_.back().cell != across_.cell[size_t(x)])
                runs_.push_back(Run{x, x + 1, across_.cell[size_t(x)]});
            else
                runs_.back().to = x + 1;
        }
        scaled_ = true;
    }

    // Writes the view's device pixels `r` (inside the view).
    void write(const Pixels& out, const QRect& r) const
    {
        const int left = r.left(), right = r.right() + 1;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            QRgb* to = out.row(y);
            if (!scaled_) {
                for (int x = left; x < right; ++x)
                    streamPixel(to + x, bare_);
                continue;
            }
            const int cellY = down_.cell[size_t(y)], pixelY = down_.pixel[size_t(y)];
            for (const Run& run : runs_) {
                const int from = std::max(run.from, left), end = std::min(run.to, right);
                if (from >= end)
                    continue;
                const QImage* t = tiles_[size_t(cellY) * size_t(across_.count) + size_t(run.cell)];
                if (!t) {
                    for (int x = from; x < end; ++x)
                        streamPixel(to + x, bare_);
                    continue;
                }
                const auto* in = reinterpret_cast<const QRgb*>(t->constScanLine(pixelY));
                const int* pixel = across_.pixel.data();
                for (int x = from; x < end; ++x)
                    streamPixel(to + x, in[pixel[x]]);
            }
        }
    }

private:
    struct Run {
        int from, to, cell;
    };
    QRgb bare_;
    bool scaled_ = false;
    Sampling across_, down_;
    std::vector<const QImage*> tiles_;
    std::vector<Run> runs_;
};

// A tile of the view at hand: its place in the view's device pixels.
struct PlacedTile {
    QRect place;
    const QImage* image;
};

// Device pixels below which a gesture's tiles are copied by the painter rather than written
// on the frame threads.
constexpr qint64 kWrittenAlone = 128 * 1024;

// Copies the tiles' pixels inside the view's device pixels `r`.
void writeTiles(const Pixels& out, const std::vector<PlacedTile>& tiles, const QRect& r)
{
    for (const PlacedTile& t : tiles) {
        const QRect part = t.place.intersected(r);
        if (part.isEmpty())
            continue;
        for (int y = part.top(); y <= part.bottom(); ++y)
            streamCopy(out.row(y) + part.left(),
                       reinterpret_cast<const QRgb*>(t.image->constScanLine(y - t.place.top())) + (part.left() - t.place.left()),
                       part.width());
    }
}

// Writes the preview where `scaled` is and the tiles where `copied` is (the two apart: each
// pixel is written by one thread), in pieces of a few rows on the frame threads.
void writeFrame(const Pixels& out, const Preview* preview, const QRegion& scaled, const std::vector<PlacedTile>& tiles,
                const QRegion& copied)
{
    struct Piece {
        QRect r;
        bool scaled;
    };
    constexpr int kRows = 32;
    std::vector<Piece> pieces;
    const auto cut = [&](const QRegion& area, bool isScaled) {
        for (const QRect& r : area)
            for (int top = r.top(); top <= r.bottom(); top += kRows)
                pieces.push_back(Piece{QRect(r.left(), top, r.width(), std::min(kRows, r.bottom() + 1 - top)), isScaled});
    };
    if (preview)
        cut(scaled, true);
    cut(copied, false);
    runPieces(int(pieces.size()), [&](int k) {
        const Piece& p = pieces[size_t(k)];
        if (p.scaled)
            preview->write(out, p.r);
        else
            writeTiles(out, tiles, p.r);
        streamed();
    });
}

// Premultiplied `top` over `below`.
inline QRgb over(QRgb top, QRgb below)
{
    const uint a = qAlpha(top);
    if (a == 255)
        return top;
    if (a == 0)
        return below;
    const uint keep = 255 - a;
    uint rb = (below & 0xff00ff) * keep;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint ag = ((below >> 8) & 0xff00ff) * keep;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return top + (ag | rb);
}

// Where the pixels of the moving picture come from for the frame's pixels: `back` takes a
// frame pixel's centre to the picture's pixels (its corner taken off), nearest sampling; a
// translation reads rows as they are, shifted by whole pixels.
struct Carried {
    const QImage* still = nullptr;
    const QImage* moving = nullptr; // none: the still picture alone, unless it is in tiles
    QTransform back;
    bool shift = false;
    QPoint by; // with `shift`: the picture's pixel of frame pixel p is p + by
    // A scale without turning: the picture's column of each of the frame's (-1 for none).
    std::vector<int> columns;
    // Dashes over both, where they stay.
    const overlay::DashBits* dashes = nullptr;
    // The moving picture's size, and, when it is in tiles (`moving` none), their pixels: the
    // picture's pixel p lies in tile (p + tileOffset) / kTileSide, `tileColumns` to a row.
    int w = 0, h = 0;
    std::vector<const uchar*> tileBits;
    int tileColumns = 0;
    qsizetype tileBytesPerLine = 0;
    QPoint tileOffset;

    bool carries() const { return moving || !tileBits.empty(); }
    // The tiled picture's pixel (x, y), inside it.
    QRgb tilePixel(int x, int y) const
    {
        const auto tx = unsigned(x + tileOffset.x()), ty = unsigned(y + tileOffset.y());
        const uchar* tile = tileBits[size_t(ty / kTileSide) * size_t(tileColumns) + tx / kTileSide];
        return reinterpret_cast<const QRgb*>(tile + qsizetype(ty % kTileSide) * tileBytesPerLine)[tx % kTileSide];
    }
    // Row y of the tiled picture; `at` reads its pixel x at x + tileOffset.x().
    struct TileRow {
        const uchar* const* tiles;
        qsizetype line;
        QRgb at(unsigned tx) const { return reinterpret_cast<const QRgb*>(tiles[tx / kTileSide] + line)[tx % kTileSide]; }
    };
    TileRow tileRow(int y) const
    {
        const auto ty = unsigned(y + tileOffset.y());
        return {tileBits.data() + size_t(ty / kTileSide) * size_t(tileColumns), qsizetype(ty % kTileSide) * tileBytesPerLine};
    }

    // Each row is put together in a row of this thread's own, then streamed out.
    void write(const Pixels& out, const QRect& r) const
    {
        thread_local std::vector<QRgb> room;
        room.resize(size_t(r.width()));
        QRgb* row = room.data() - r.left(); // indexed by the frame's x
        for (int y = r.top(); y <= r.bottom(); ++y) {
            writeRow(row, y, r.left(), r.right());
            if (dashes)
                dashes->write(row, y, r.left(), r.right());
            streamCopy(out.row(y) + r.left(), row + r.left(), r.width());
        }
    }

    // Row `y` from `left` to `right` into `to` (indexed by the frame's x).
    void writeRow(QRgb* to, int y, int left, int right) const
    {
        const auto* below = reinterpret_cast<const QRgb*>(still->constScanLine(still->height() == 1 ? 0 : y));
        if (!carries()) {
            std::copy(below + left, below + right + 1, to + left);
            return;
        }
        const uchar* bits = moving ? moving->constBits() : nullptr;
        const qsizetype bpl = moving ? moving->bytesPerLine() : 0;
        if (shift) {
            const int my = y + by.y();
            const bool inside = my >= 0 && my < h;
            const int from = inside ? std::clamp(-by.x(), left, right + 1) : right + 1;
            const int end = inside ? std::clamp(w - by.x(), from, right + 1) : right + 1;
            std::copy(below + left, below + from, to + left);
            if (bits) {
                const auto* row = reinterpret_cast<const QRgb*>(bits + qsizetype(my) * bpl);
                for (int x = from; x < end; ++x)
                    to[x] = over(row[x + by.x()], below[x]);
            } else {
                const TileRow row = tileRow(my);
                auto tx = unsigned(from + by.x() + tileOffset.x());
                for (int x = from; x < end; ++x, ++tx)
                    to[x] = over(row.at(tx), below[x]);
            }
            std::copy(below + end, below + right + 1, to + end);
            return;
        }
        if (!columns.empty()) {
            const int my = int(std::floor(back.m22() * (y + 0.5) + back.dy()));
            if (my < 0 || my >= h) {
                std::copy(below + left, below + right + 1, to + left);
                return;
            }
            if (bits) {
                const auto* row = reinterpret_cast<const QRgb*>(bits + qsizetype(my) * bpl);
                for (int x = left; x <= right; ++x) {
                    const int mx = columns[size_t(x)];
                    to[x] = mx < 0 ? below[x] : over(row[mx], below[x]);
                }
            } else {
                const TileRow row = tileRow(my);
                const auto ox = unsigned(tileOffset.x());
                for (int x = left; x <= right; ++x) {
                    const int mx = columns[size_t(x)];
                    to[x] = mx < 0 ? below[x] : over(row.at(unsigned(mx) + ox), below[x]);
                }
            }
            return;
        }
        // Along the row the sample point moves by the transform's first column: stepped in
        // fixed point, 16 bits of fraction. The pixels whose samples fall in the picture are
        // one run, found first.
        constexpr double kOne = 65536.0;
        const QPointF start = back.map(QPointF(left + 0.5, y + 0.5));
        if (std::abs(start.x()) > 1e9 / kOne || std::abs(start.y()) > 1e9 / kOne) {
            std::copy(below + left, below + right + 1, to + left);
            return;
        }
        const qint64 u = qint64(std::floor(start.x() * kOne)), v = qint64(std::floor(start.y() * kOne));
        const qint64 du = qint64(std::llround(back.m11() * kOne)), dv = qint64(std::llround(back.m12() * kOne));
        const auto [fromU, endU] = inside(u, du, qint64(w) << 16, right + 1 - left);
        const auto [fromV, endV] = inside(v, dv, qint64(h) << 16, right + 1 - left);
        const int from = left + std::max(fromU, fromV), end = std::max(from, left + std::min(endU, endV));
        std::copy(below + left, below + from, to + left);
        qint64 su = u + (from - left) * du, sv = v + (from - left) * dv;
        if (!bits) {
            for (int x = from; x < end; ++x, su += du, sv += dv)
                to[x] = over(tilePixel(int(su >> 16), int(sv >> 16)), below[x]);
            std::copy(below + end, below + right + 1, to + end);
            return;
        }
        // Turned a little, the samples stay on one of the picture's rows for several pixels:
        // each stretch reads that row alone.
        constexpr qint64 kStretch = 8;
        if (dv == 0 || std::abs(dv) * kStretch > (qint64(1) << 16)) {
            for (int x = from; x < end; ++x, su += du, sv += dv)
                to[x] = over(reinterpret_cast<const QRgb*>(bits + qsizetype(sv >> 16) * bpl)[su >> 16], below[x]);
        } else {
            for (int x = from; x < end;) {
                const qint64 line = sv >> 16;
                // The pixels until the sample leaves the row: the first step past its edge.
                const qint64 edge = dv > 0 ? ((line + 1) << 16) - sv : sv - (line << 16) + 1;
                const int stop = int(std::min<qint64>(end, x + (edge + std::abs(dv) - 1) / std::abs(dv)));
                const auto* row = reinterpret_cast<const QRgb*>(bits + qsizetype(line) * bpl);
                sv += dv * (stop - x);
                for (; x < stop; ++x, su += du)
                    to[x] = over(row[su >> 16], below[x]);
            }
        }
        std::copy(below + end, below + right + 1, to + end);
    }

    // The steps k of [0, count) at which `start + k * step` lies in [0, limit), as [from, end).
    static std::pair<int, int> inside(qint64 start, qint64 step, qint64 limit, int count)
    {
        if (step == 0)
            return start >= 0 && start < limit ? std::pair(0, count) : std::pair(0, 0);
        // First k with start + k * step >= 0 (step > 0) or < limit (step < 0), and the first
        // past the other end.
        auto ceilDiv = [](qint64 a, qint64 b) { return a / b + ((a % b != 0) && ((a < 0) == (b < 0)) ? 1 : 0); };
        qint64 lo = 0, hi = 0;
        if (step > 0) {
            lo = ceilDiv(-start, step);
            hi = ceilDiv(limit - start, step);
        } else {
            lo = ceilDiv(limit - 1 - start, step);
            hi = ceilDiv(-1 - start, step);
        }
        lo = std::clamp<qint64>(lo, 0, count);
        hi = std::clamp<qint64>(hi, lo, count);
        return {int(lo), int(hi)};
    }
};

} // namespace

void PageCanvas::drawOpaque(QPainter& painter, const QImage& picture, double factor, const QRegion& area) const
{
    painter.save();
    if (beginTileCopy(painter, factor)) {
        // A large area is written straight into the painter's pixels on the frame threads, as
        // tiles are.
        qint64 size = 0;
        for (const QRect& r : area)
            size += qint64(r.width()) * r.height();
        const std::optional<DirectTarget> direct = size >= kWrittenAlone ? directTarget(painter) : std::nullopt;
        if (direct)
            writeFrame(direct->pixels, nullptr, QRegion(), {PlacedTile{picture.rect(), &picture}}, area & direct->clip);
        else
            copyPart(painter, picture, QPoint(0, 0), true, factor, area);
    } else {
        painter.drawImage(QRectF(0, 0, width(), height()), picture);
    }
    painter.restore();
}

void PageCanvas::drawCarried(QPainter& painter, const CarriedPictures& pictures, const QTransform& carry, double factor,
                             const QRegion& area, QSize pixels) const
{
    const QImage& still = pictures.still;
    const QImage& moving = pictures.moving;
    const ViewTiles& tiles = pictures.movingTiles;
    const bool tiled = !tiles.images.empty();
    if (still.width() != pixels.width() || (still.height() != pixels.height() && still.height() != 1)
        || still.format() != QImage::Format_ARGB32_Premultiplied
        || (!tiled && moving.format() != QImage::Format_ARGB32_Premultiplied))
        return;
    Carried carried;
    carried.still = &still;
    carried.moving = tiled ? nullptr : &moving;
    carried.dashes = pictures.dashes.get();
    if (tiled) {
        // The view's pixels, each tile read where it lies.
        if (!tiles.covers(pixels))
            return;
        carried.w = pixels.width();
        carried.h = pixels.height();
        carried.tileColumns = tiles.columns;
        carried.tileOffset = -tiles.corner;
        carried.tileBits.reserve(tiles.images.size());
        carried.tileBytesPerLine = tiles.images.front().bytesPerLine();
        for (const QImage& tile : tiles.images) {
            if (tile.size() != QSize(kTileSide, kTileSide) || tile.depth() != 32 || tile.bytesPerLine() != carried.tileBytesPerLine)
                return;
            carried.tileBits.push_back(tile.constBits());
        }
    } else {
        carried.w = moving.width();
        carried.h = moving.height();
    }
    bool invertible = false;
    const QTransform back = carry.inverted(&invertible) * QTransform::fromTranslate(-pictures.at.x(), -pictures.at.y());
    if (!invertible || back.type() > QTransform::TxShear || (!tiled && moving.isNull())) {
        // Carried to nothing (a resize to no width): the still picture alone.
        carried.moving = nullptr;
        carried.tileBits.clear();
    } else if (back.type() <= QTransform::TxTranslate && std::abs(back.dx()) < 1e7 && std::abs(back.dy()) < 1e7) {
        // The nearest pixel of each is as far off as the nearest of the first.
        carried.shift = true;
        carried.by = QPoint(int(std::floor(back.dx() + 0.5)), int(std::floor(back.dy() + 0.5)));
    } else {
        carried.back = back;
        if (back.type() <= QTransform::TxScale) {
            carried.columns.resize(size_t(pixels.width()));
            for (int x = 0; x < pixels.width(); ++x) {
                const double mx = std::floor(back.m11() * (x + 0.5) + back.dx());
                carried.columns[size_t(x)] = mx >= 0 && mx < carried.w ? int(mx) : -1;
            }
        }
    }
    const QRegion frame = area & QRect(QPoint(0, 0), pixels);
    painter.save();
    const bool devicePixels = beginTileCopy(painter, factor);
    const std::optional<DirectTarget> direct = devicePixels ? directTarget(painter) : std::nullopt;
    // Written straight into the painter's pixels on the frame threads, in pieces of a few rows;
    // else into a picture of the view the painter copies.
    QImage own;
    Pixels out;
    QRegion written = frame;
    if (direct) {
        out = direct->pixels;
        written &= direct->clip;
    } else {
        own = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (own.isNull()) {
            painter.restore();
            return;
        }
        out = Pixels{own.bits(), own.bytesPerLine(), QPoint(0, 0)};
    }
    constexpr int kRows = 32;
    std::vector<QRect> pieces;
    for (const QRect& r : written)
        for (int top = r.top(); top <= r.bottom(); top += kRows)
            pieces.emplace_back(r.left(), top, r.width(), std::min(kRows, r.bottom() + 1 - top));
    runPieces(int(pieces.size()), [&](int k) {
        carried.write(out, pieces[size_t(k)]);
        streamed();
    });
    painter.restore();
    if (!direct)
        drawOpaque(painter, own, factor, frame);
}

TileCache& PageCanvas::tiles()
{
    if (!tiles_) {
        tiles_.reset(new TileCache(tileBudget(std::ceil(width() * backingScaleFactor()), std::ceil(height() * backingScaleFactor()), false)));
        tiles_->setFinishedHook([this](QPoint cell) {
            QMetaObject::invokeMethod(
                this,
                [this, cell] {
                    // Tiles drawn ahead are taken in by the frame that shows them.
                    if (viewCells_.contains(cell) && !shownCells_.contains(cell))
                        update();
                },
                Qt::QueuedConnection);
        });
    }
    return *tiles_;
}

int PageCanvas::tilesDrawn() const
{
    return tiles_ ? tiles_->drawn() : 0;
}

bool PageCanvas::drawsTiles() const
{
    return tiles_ && tiles_->busy();
}

qint64 PageCanvas::tileBytes() const
{
    return tiles_ ? tiles_->heldBytes() : 0;
}

void PageCanvas::drawStatic(QPainter& painter, bool whole)
{
    const QString key = currentBackdropKey();
    const double factor = backingScaleFactor();
    const double s = scale_ * factor;
    const double x0 = origin_.x() * s, y0 = origin_.y() * s;
    const double pw = std::ceil(width() * factor), ph = std::ceil(height() * factor);
    if (!(s > 0) || !std::isfinite(x0) || !std::isfinite(y0) || std::abs(x0) > 1e12 || std::abs(y0) > 1e12 || !(pw > 0)
        || !(ph > 0) || pw > 65536 || ph > 65536) {
        viewCells_ = QRect();
        shownCells_.clear();
        drawContent(painter, size(), composed);
        return;
    }

    // Everything but the viewport: the composition, the device's ratio and what else is drawn.
    TileGrid wanted;
    wanted.content = QString::number(composedGen) + QLatin1Char('|') + key.section(QLatin1Char('|'), 4);
    wanted.scale = s;
    wanted.phase = QPointF(std::ceil(x0) - x0, std::ceil(y0) - y0);
    TileCache& cache = tiles();
    // Room for the last sharp grid's tiles (a preview) only until this one is drawn sharp: then
    // the tiles of other grids go, and the cache holds the view and its ring.
    const bool previewed = cache.lastSharp && !cache.lastSharp->sameAs(wanted);
    cache.setBudget(tileBudget(pw, ph, previewed));
    if (const std::optional<TileCarry> carry = std::exchange(carry_, std::nullopt); carry && carry->to == composedGen) {
        // An edit of a few layers: the tiles away from them show the new composition too. A
        // pixel more all round for antialiasing.
        const TileGrid& was = cache.grid();
        std::vector<QRectF> changed;
        changed.reserve(carry->changed.size());
        for (const QRectF& r : carry->changed)
            changed.push_back(QRectF(r.topLeft() * was.scale + was.phase, r.size() * was.scale).adjusted(-2, -2, 2, 2));
        for (const QPoint& cell : cache.carry(QString::number(carry->from) + QLatin1Char('|') + key.section(QLatin1Char('|'), 4),
                                              wanted.content, changed))
            shownCells_.remove(cell);
    }
    const bool moved = cache.setGrid(wanted);
    const TileGrid grid = cache.grid();
    // The grid pixel at the view's top-left corner.
    const qint64 left = qint64(std::llround(x0 + grid.phase.x())), top = qint64(std::llround(y0 + grid.phase.y()));
    const auto [i0, i1] = cellSpan(left, qint64(pw));
    const auto [j0, j1] = cellSpan(top, qint64(ph));
    viewCells_ = QRect(QPoint(i0, j0), QPoint(i1, j1));
    if (moved)
        shownCells_.clear();

    if (handoff_) {
        // The last frame of a gesture showed this very composition in this view: its tiles
        // are this grid's.
        Handoff handed = std::move(*handoff_);
        handoff_.reset();
        ViewTiles& tiles = handed.tiles;
        if (handed.gen == composedGen && handed.view == key.section(QLatin1Char('|'), 1) && tiles.factor == factor
            && tiles.columns > 0 && (tiles.corner.x() + left) % kTileSide == 0 && (tiles.corner.y() + top) % kTileSide == 0)
            for (size_t k = 0; k < tiles.images.size(); ++k) {
                const QPoint cell(int((tiles.corner.x() + left) / kTileSide) + int(k % size_t(tiles.columns)),
                                  int((tiles.corner.y() + top) / kTileSide) + int(k / size_t(tiles.columns)));
                QImage image = std::move(tiles.images[k]);
                image.reinterpretAsFormat(QImage::Format_RGB32);
                if (image.size() == QSize(kTileSide, kTileSide) && !cache.has(cell))
                    cache.put(cell, std::move(image));
            }
    }

    cache.beginFrame();
    // The view's tiles are this frame's before the finished ones are taken in: those that take
    // the cache over its budget (a ring drawn for a larger view) push out others, not these.
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i)
            cache.tile(QPoint(i, j));
    cache.adoptFinished();
    // The tiles of the view are all kept as shown; those outside the area painted are on
    // screen already.
    std::vector<QPoint> visible, missing;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            const bool painted = paintArea_.intersects(
                QRect(int(i * qint64(kTileSide) - left), int(j * qint64(kTileSide) - top), kTileSide, kTileSide));
            if (painted)
                visible.emplace_back(i, j);
            if (!cache.tile(QPoint(i, j)) && painted)
                missing.emplace_back(i, j);
        }

    auto source = std::make_shared<TileSource>();
    const auto draw = [&]() -> TileCache::Draw {
        if (!source->list) {
            source->view = contentView();
            source->grid = grid;
            source->factor = factor;
            // `composed` stays as it is while tiles are drawn: recompose() stops them first.
            source->list = &composed;
            if (index_.size() == int(composed.size()))
                source->index = &index_;
        }
        return [source](QImage& tile, QPoint corner, const std::function<bool()>& wanted) {
            const TileSource& src = *source;
            PageCanvas::ContentView view = src.view;
            view.origin = src.grid.pagePoint(corner);
            QPainter p(&tile);
            p.scale(src.factor, src.factor);
            const QSizeF size = QSizeF(kTileSide, kTileSide) / src.factor;
            if (!src.index) {
                PageCanvas::drawContent(p, view, size, *src.list);
                return true;
            }
            // A walk over the whole composition per tile would cost more than drawing it.
            const QRectF area(view.origin, QSizeF(kTileSide, kTileSide) / src.grid.scale);
            const std::vector<int> found = src.index->query(area.adjusted(-1, -1, 1, 1));
            // Drawn in runs that end where no group or mask is open, so a tile no longer wanted
            // is let go soon; the runs draw exactly what one pass would.
            constexpr size_t kRun = 48;
            std::vector<Drawable> run;
            bool first = true;
            for (size_t k = 0; k <= found.size(); ++k) {
                const bool last = k == found.size();
                if (!run.empty() && (last || (run.size() >= kRun && !(*src.list)[size_t(found[k])].scope()))) {
                    if (!wanted())
                        return false;
                    PageCanvas::drawContent(p, view, size, run, nullptr, first, last);
                    run.clear();
                    first = false;
                }
                if (!last)
                    run.push_back((*src.list)[size_t(found[k])]);
            }
            if (first)
                PageCanvas::drawContent(p, view, size, run);
            return true;
        };
    };

    // A pan or a zoom of what is shown never waits for tiles: its frame shows the tiles at
    // hand where they now are and the last sharp frame's tiles, scaled, where it lacks them,
    // and the tiles it lacks come in as they are drawn. Only new content waits for its tiles.
    const bool preview = !missing.empty() && cache.lastSharp && cache.lastSharp->content == grid.content
                         && !(whole && cache.lastSharp->sameAs(grid));
    // The frame after a gesture of many layers shows its last frame until the tiles are in.
    const bool held = !missing.empty() && !preview && holdsFrame(key, factor);
    if (missing.empty())
        letGoOfHeld();
    const bool zoomed = preview && !cache.lastSharp->sameAs(grid);
    // New content shown over the last sharp view until its tiles are drawn (below).
    bool stale = false;
    if (zoomed && moved) {
        // A zoom step: its sharp tiles are asked for by the next frame, once this one is out,
        // so they neither hold it up nor take its cores; a further step first drops them.
        if (!settle_) {
            settle_ = new QTimer(this);
            settle_->setSingleShot(true);
            settle_->setInterval(0);
            connect(settle_, &QTimer::timeout, this, [this] { update(); });
        }
        settle_->start();
    } else if (!missing.empty()) {
        // The middle of the view first.
        const QPointF centre((i0 + i1) / 2.0, (j0 + j1) / 2.0);
        std::sort(missing.begin(), missing.end(), [&](QPoint a, QPoint b) {
            return QLineF(centre, a).length() < QLineF(centre, b).length();
        });
        const TileCache::Draw drawTile = draw();
        if (!zoomed) {
            int ci0 = missing.front().x(), ci1 = ci0, cj0 = missing.front().y(), cj1 = cj0;
            for (const QPoint& c : missing) {
                ci0 = std::min(ci0, c.x()), ci1 = std::max(ci1, c.x());
                cj0 = std::min(cj0, c.y()), cj1 = std::max(cj1, c.y());
            }
            readPicturesAhead(composed, index_.size() == int(composed.size()) ? &index_ : nullptr,
                              QRectF(grid.pagePoint(QPointF(ci0, cj0) * kTileSide), grid.pagePoint(QPointF(ci1 + 1, cj1 + 1) * kTileSide)),
                              images);
        }
        for (size_t k = 0; k < missing.size(); ++k)
            cache.request(missing[k], int(TileCache::kAheadPriority + 1 + missing.size() - k), drawTile);
        // A large page just shown: its window gets a frame at once. New content that takes long
        // to draw does not wait either when a sharp view of what was there before can be shown
        // meanwhile: its tiles come in as they are drawn.
        const bool ready = windowFrame_ && sharpToken_ != pageToken && composed.size() >= kShowWhatIsReadyFrom;
        stale = !preview && !ready && !held && heavy_ && cache.lastSharp;
        if (!preview && !ready && !stale && !held) {
            // New content: the frame waits for its tiles.
            cache.wait(missing);
            for (const QPoint& c : missing)
                shownCells_.insert(c);
            missing.clear();
        }
    }

    // Shown before its tiles are drawn: the bare canvas where they are not yet.
    const bool early = !missing.empty() && !preview && !stale && !held;
    if (early)
        painter.fillRect(rect(), Palette::canvas(appearance()));
    std::vector<PlacedTile> shown;
    shown.reserve(visible.size());
    for (const QPoint& c : visible)
        if (const QImage* t = cache.tile(c); t && t->format() == QImage::Format_RGB32)
            shown.push_back(PlacedTile{QRect(QPoint(int(c.x() * kTileSide - left), int(c.y() * kTileSide - top)), t->size()), t});
    if (held) {
        // The held frame where the tiles at hand are not; they are copied over it below.
        QRegion covered;
        for (const PlacedTile& t : shown)
            covered += t.place;
        const QRegion rest = paintArea_ - covered;
        const HeldFrame& h = *held_;
        if (h.carry)
            drawCarried(painter, h.carried, *h.carry, factor, rest, h.pixels);
        else
            h.shown.draw(painter, rest, h.pixels);
    }
    painter.save();
    const bool devicePixels = beginTileCopy(painter, factor);
    const QRgb bare = Palette::canvas(appearance()).rgb() | 0xff000000u;
    const QSize pixels{int(pw), int(ph)};
    const std::optional<DirectTarget> direct = devicePixels ? directTarget(painter) : std::nullopt;
    if (held) {
        for (const PlacedTile& t : shown)
            copyPart(painter, *t.image, t.place.topLeft(), devicePixels, factor, paintArea_);
    } else if (direct) {
        // Straight into the painter's pixels: the tiles at hand, and the preview where they are
        // not (scaled again each frame, only there and only where the frame paints).
        const QRegion area = paintArea_ & direct->clip & QRegion(QRect(QPoint(0, 0), pixels));
        QRegion covered;
        for (const PlacedTile& t : shown)
            covered += t.place;
        const QRegion copied = area & covered;
        std::optional<Preview> scaled;
        if (!missing.empty() && !early)
            scaled.emplace(pixels, origin_, factor, scale_, cache, *cache.lastSharp, bare);
        writeFrame(direct->pixels, scaled ? &*scaled : nullptr, area - covered, shown, copied);
        previewFrame_ = QImage();
        previewKey_.clear();
    } else {
        if (!missing.empty() && !early) {
            // The last sharp tiles where their content now is, scaled on the frame threads.
            QImage& frame = previewFrame_;
            if (frame.size() != pixels || frame.format() != QImage::Format_RGB32)
                frame = QImage(pixels, QImage::Format_RGB32);
            if (!frame.isNull()) {
                // Frames between the tiles' arrivals show the same preview: scaled once.
                const TileGrid& was = *cache.lastSharp;
                const QString previewKey = key + QLatin1Char('|') + QString::number(was.scale, 'g', 17) + QLatin1Char('|')
                                           + QString::number(was.phase.x(), 'g', 17) + QLatin1Char(',')
                                           + QString::number(was.phase.y(), 'g', 17);
                if (previewKey_ != previewKey) {
                    const Preview preview(pixels, origin_, factor, scale_, cache, was, bare);
                    writeFrame(Pixels{frame.bits(), frame.bytesPerLine(), QPoint(0, 0)}, &preview, QRegion(frame.rect()),
                               {}, QRegion());
                    previewKey_ = previewKey;
                }
                if (devicePixels)
                    painter.drawImage(QPoint(0, 0), frame);
                else
                    painter.drawImage(QRectF(0, 0, pw / factor, ph / factor), frame);
            } else {
                painter.fillRect(rect(), Palette::canvas(appearance()));
            }
        }
        for (const PlacedTile& t : shown)
            copyPart(painter, *t.image, t.place.topLeft(), devicePixels, factor, paintArea_);
    }
    painter.restore();
    if (missing.empty()) {
        cache.markSharp(grid);
        cache.setBudget(tileBudget(pw, ph, false));
        backdropKey = key;
        // The bare page shown while its items are composed apart is not the page drawn sharp.
        if (!composesApart())
            sharpToken_ = pageToken;
        // The preview of a zoom is not shown again once its sharp tiles are in.
        previewFrame_ = QImage();
        previewKey_.clear();
        // The ring around the view, drawn ahead for the pans to come.
        std::optional<TileCache::Draw> drawTile;
        for (int j = j0 - 1; j <= j1 + 1; ++j)
            for (int i = i0 - 1; i <= i1 + 1; ++i) {
                if (i >= i0 && i <= i1 && j >= j0 && j <= j1)
                    continue;
                const QPoint c(i, j);
                if (cache.has(c) || cache.pending(c))
                    continue;
                if (!drawTile)
                    drawTile = draw();
                cache.request(c, TileCache::kAheadPriority, *drawTile);
            }
    }
}

bool PageCanvas::holdsFrame(const QString& key, double factor)
{
    const QSize pixels(int(std::floor(width() * factor)), int(std::floor(height() * factor)));
    if (!held_)
        return false;
    const HeldFrame& h = *held_;
    if (h.gen == composedGen && h.view == key.section(QLatin1Char('|'), 1) && h.factor == factor && h.pixels == pixels
        && h.selection == selected_)
        return true;
    letGoOfHeld();
    return false;
}

void PageCanvas::offerShownPicture()
{
    shownTiles_.reset();
    // Only when the sharp frame of this very viewport is what the screen shows.
    if (!tiles_ || backdropKey != currentBackdropKey())
        return;
    shownTiles_ = viewTilesAt(origin_, true);
}

void PageCanvas::holdShiftedTiles(QPointF shift)
{
    letGoOfHeld();
    std::optional<ViewTiles> tiles = viewTilesAt(origin_ - shift, false);
    if (!tiles)
        return;
    HeldFrame held;
    held.view = currentBackdropKey().section(QLatin1Char('|'), 1);
    held.factor = tiles->factor;
    held.pixels = QSize(int(std::floor(width() * held.factor)), int(std::floor(height() * held.factor)));
    held.selection = selected_;
    held.shown = std::move(*tiles);
    held_ = std::move(held);
}

std::optional<PageCanvas::ViewTiles> PageCanvas::viewTilesAt(QPointF origin, bool take)
{
    if (!tiles_ || !tiles_->lastSharp || !tiles_->lastSharp->sameAs(tiles_->grid()))
        return std::nullopt;
    const double factor = backingScaleFactor();
    const TileGrid& grid = tiles_->grid();
    const double x0 = origin.x() * grid.scale, y0 = origin.y() * grid.scale;
    const int pw = int(std::floor(width() * factor)), ph = int(std::floor(height() * factor));
    if (pw <= 0 || ph <= 0 || !std::isfinite(x0) || !std::isfinite(y0) || std::abs(x0) > 1e12 || std::abs(y0) > 1e12)
        return std::nullopt;
    const qint64 left = qint64(std::llround(x0 + grid.phase.x())), top = qint64(std::llround(y0 + grid.phase.y()));
    const auto [i0, i1] = cellSpan(left, pw);
    const auto [j0, j1] = cellSpan(top, ph);
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            const QImage* t = tiles_->tile(QPoint(i, j));
            if (!t || t->format() != QImage::Format_RGB32)
                return std::nullopt;
        }
    ViewTiles shown;
    shown.columns = i1 - i0 + 1;
    shown.corner = QPoint(int(qint64(i0) * kTileSide - left), int(qint64(j0) * kTileSide - top));
    shown.factor = factor;
    if (!take) {
        // Shared with the cache: a tile drawn into again is a copy of its own by then.
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                shown.images.push_back(*tiles_->tile(QPoint(i, j)));
        return shown;
    }
    // Taken out of the cache, not copied: the gesture draws over them. The cache lets go of the
    // rest at once (the ring around the view), as the gesture ends in a new composition.
    tiles_->stop();
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            // Their opaque RGB32 pixels are premultiplied ARGB32 pixels as they are; as such
            // they are drawn to the screen by plain copies.
            QImage t = tiles_->take(QPoint(i, j));
            t.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
            shown.images.push_back(std::move(t));
        }
    tiles_->release();
    return shown;
}

QRect PageCanvas::ViewTiles::rect(size_t k) const
{
    const int i = int(k % size_t(columns)), j = int(k / size_t(columns));
    return QRect(corner + QPoint(i * kTileSide, j * kTileSide), QSize(kTileSide, kTileSide));
}

bool PageCanvas::ViewTiles::covers(QSize pixels) const
{
    if (images.empty() || columns <= 0 || corner.x() > 0 || corner.y() > 0)
        return false;
    const int rows = int(images.size() / size_t(columns));
    return corner.x() + columns * kTileSide >= pixels.width() && corner.y() + rows * kTileSide >= pixels.height();
}

void PageCanvas::ViewTiles::draw(QPainter& painter, const QRegion& area, QSize pixels) const
{
    painter.save();
    const bool devicePixels = beginTileCopy(painter, factor);
    // A large area (strips across the view: guides, outlines, each crossing many tiles) is
    // written straight into the painter's pixels on the frame threads; a small one (a moving
    // layer's places) is copied sooner by the painter than other threads would wake.
    qint64 size = 0;
    for (const QRect& r : area)
        size += qint64(r.width()) * r.height();
    const std::optional<DirectTarget> direct = devicePixels && size >= kWrittenAlone ? directTarget(painter) : std::nullopt;
    if (direct) {
        std::vector<PlacedTile> placed;
        placed.reserve(images.size());
        for (size_t k = 0; k < images.size(); ++k)
            placed.push_back(PlacedTile{rect(k), &images[k]});
        writeFrame(direct->pixels, nullptr, QRegion(), placed, area & direct->clip & QRegion(QRect(QPoint(0, 0), pixels)));
    } else {
        for (size_t k = 0; k < images.size(); ++k)
            copyPart(painter, images[k], rect(k).topLeft(), devicePixels, factor, area);
    }
    painter.restore();
}

QImage PageCanvas::ViewTiles::copy(const QRect& r) const
{
    QImage out(r.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    const bool partly = !covers(QSize(r.right() + 1, r.bottom() + 1)) || r.left() < 0 || r.top() < 0;
    uchar* const bits = out.bits();
    const qsizetype bytesPerLine = out.bytesPerLine();
    // In bands of a tile's rows on several threads: a large picture's memory is fresh.
    const int bands = (r.height() + kTileSide - 1) / kTileSide;
    parallelFor(bands, [&](int b) {
        const QRect rows(r.left(), r.top() + b * kTileSide, r.width(), std::min(kTileSide, r.height() - b * kTileSide));
        if (partly)
            for (int y = rows.top(); y <= rows.bottom(); ++y)
                std::memset(bits + qsizetype(y - r.top()) * bytesPerLine, 0, size_t(r.width()) * sizeof(QRgb));
        for (size_t k = 0; k < images.size(); ++k) {
            const QRect tile = rect(k);
            const QRect part = tile.intersected(rows);
            if (part.isEmpty())
                continue;
            for (int y = part.top(); y <= part.bottom(); ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(images[k].constScanLine(y - tile.top())) + (part.left() - tile.left());
                auto* to = reinterpret_cast<QRgb*>(bits + qsizetype(y - r.top()) * bytesPerLine) + (part.left() - r.left());
                std::memcpy(to, in, size_t(part.width()) * sizeof(QRgb));
            }
        }
    });
    return out;
}

} // namespace ql
