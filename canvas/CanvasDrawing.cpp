// Painting a frame: the page content from a cached backdrop at device resolution (or directly
// while a gesture animates it), then the overlays of what the user is doing.
#include "canvas/PageCanvas.h"

#include "canvas/AreaRecorder.h"
#include "canvas/CanvasMenu.h"
#include "canvas/CoverGrid.h"
#include "canvas/DashedFrames.h"
#include "canvas/OverlayPens.h"
#include "canvas/Rects.h"
#include "canvas/Regions.h"
#include "canvas/TileCache.h"
#include "canvas/WindowPixels.h"
#include "canvas/tools/BoxTool.h"
#include "canvas/tools/CropTool.h"
#include "canvas/tools/DistortTool.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/ResizeRotateTool.h"
#include "canvas/tools/TextEditTool.h"
#include "core/Numbers.h"
#include "core/Parallel.h"
#include "core/Signature.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRunnable>
#include <QThreadPool>
#include <QWindow>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace ql {

namespace {

// The shortest decimal form that reads back as the same double, always with a fraction or an
// exponent (1.0, 0.7351).
QString doubleText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

using overlay::dashedPen;
using overlay::drawDashedFrames;
using overlay::SelectionDashes;
using overlay::selectionDashes;
using overlay::solidPen;
using overlay::withAlpha;

constexpr int kMaxBackdropSide = 16384;

// From this many selection outlines on, where their dashes lie is measured apart from the other
// overlays, once a step.
constexpr size_t kOutlinesApartFrom = 128;

// From this many selected layers on, the work ahead of a move starts once the frame is done:
// the dashes of so many outlines are found on every core, and the work's threads would take
// cores from them in the very frame that first shows the selection; and starting it takes a
// while (the layers compared with those of the work under way, or that work waited for as it
// stops). A smaller selection's work starts before the overlays are drawn (its dashes take
// little), so that a move pressed at once finds more of it done.
constexpr size_t kPrepareAfterFrameFrom = 4096;

// The canvas's own threads for drawing pictures in bands; not the global pool, which Qt's own
// painting may use.
QThreadPool& bandPool()
{
    static QThreadPool* const pool = newReadyPool(std::max(1, QThread::idealThreadCount()));
    return *pool;
}

// Rows of a picture drawn as one task: a few per thread, so that uneven content still
// spreads over all of them.
struct Band {
    int top = 0;
    int rows = 0;
};

std::vector<Band> bandsFor(int height)
{
    const int wanted = std::max(1, bandPool().maxThreadCount() * 4);
    const int rows = std::max(32, (height + wanted - 1) / wanted);
    std::vector<Band> bands;
    for (int top = 0; top < height; top += rows)
        bands.push_back(Band{top, std::min(rows, height - top)});
    return bands;
}

} // namespace

PageCanvas::~PageCanvas()
{
    endAsyncFrames();
    dropMovePrep();
    stopBackdropJob();
    // Once this canvas's compositions, and most likely its window's document, are gone, what
    // was kept to compose their pages again goes too, rather than when the next large page is
    // composed.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { Compose::forgetUnheldPages(); }, Qt::QueuedConnection);
}

void PageCanvas::TileCacheDeleter::operator()(TileCache* cache) const
{
    delete cache;
}

double PageCanvas::backingScaleFactor() const
{
    const QWidget* top = window();
    if (!top || !top->windowHandle())
        return 2.0;
    const double f = devicePixelRatioF();
    return std::isfinite(f) && f > 0 ? f : 1.0;
}

QString PageCanvas::currentBackdropKey() const
{
    if (drawingStep_)
        return drawingStep_->backdropKey;
    QString key = QString::number(composedGen);
    key += QLatin1Char('|') + doubleText(scale_);
    key += QLatin1Char('|') + doubleText(origin_.x()) + QLatin1Char(',') + doubleText(origin_.y());
    key += QStringLiteral("|(") + doubleText(width()) + QStringLiteral(", ") + doubleText(height()) + QLatin1Char(')');
    key += QLatin1Char('|') + doubleText(backingScaleFactor());
    key += QLatin1Char('|') + QString::number(images.size());
    key += QLatin1Char('|') + Palette::name(appearance());
    key += QLatin1Char('|');
    if (text_->editsText())
        key += *text_->editingID();
    return key;
}

void PageCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    windowFrame_ = true;
    paintFrame(painter, event->region());
    windowFrame_ = false;
}

void PageCanvas::update()
{
    dirtyAll_ = true;
    QWidget::update();
}

void PageCanvas::update(const QRegion& region)
{
    dirty_ += region;
    QWidget::update(region);
}

QRegion PageCanvas::takeDirtyRegion()
{
    const QRegion area = dirtyAll_ ? QRegion(rect()) : dirty_.intersected(rect());
    dirtyAll_ = false;
    dirty_ = QRegion();
    return area;
}

namespace {

// The device pixels of view points `r`, `factor` to a point.
QRegion devicePixels(const QRegion& r, double factor)
{
    if (factor == 1)
        return r;
    QRegion out;
    for (const QRect& v : r)
        out += QRectF(QPointF(v.topLeft()) * factor, QSizeF(v.size()) * factor).toAlignedRect();
    return out;
}

// The view points that hold device pixels `r`.
QRegion viewPoints(const QRegion& r, double factor)
{
    if (factor == 1)
        return r;
    QRegion out;
    for (const QRect& d : r)
        out += QRectF(QPointF(d.topLeft()) / factor, QSizeF(d.size()) / factor).toAlignedRect();
    return out;
}

} // namespace

void PageCanvas::paintFrame(QPainter& painter, const QRegion& dirty)
{
    dirtyAll_ = false;
    dirty_ = QRegion();
    const Palette::Appearance look = appearance();
    const bool whole = (QRegion(rect()) - dirty).isEmpty();
    const double factor = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    if (!whole)
        painter.setClipRegion(dirty, Qt::IntersectClip);
    paintArea_ = devicePixels(whole ? QRegion(rect()) : dirty, factor);
    if (!page) {
        painter.fillRect(rect(), Palette::canvas(look));
        painter.restore();
        painted_.reset();
        return;
    }
    // A gesture of many layers draws its content on another thread, and composes it there.
    bool async = drawsAsync();
    if (!async && (liveGesture() || (composedFor && composedFor->endsWith(QStringLiteral("|live")))))
        recompose();

    bool prepare = false; // the work ahead of a move of many layers, once the frame is done
    PaintedFrame now;
    now.view = currentBackdropKey().section(QLatin1Char('|'), 1);
    const bool erasing = pixel_->stroke().has_value();
    if (async) {
        paintAsync(painter, factor);
    } else if (const std::optional<QPointF> shift = erasing ? std::nullopt : contentShift()) {
        // Everything moves by whole device pixels: the still frame's tiles where the move takes
        // them, as a pan the other way shows them, and tiles drawn for what comes into view.
        const QPointF was = origin_;
        origin_ -= *shift;
        drawStatic(painter, true);
        origin_ = was;
        gesturePictures_.reset();
    } else if (liveGesture() || erasing) {
        if (!erasing && !gesturePictures_)
            offerShownPicture();
        liveDrawn_.reset();
        const bool drawn = !erasing && drawLiveParts(painter, paintArea_);
        if (!drawn && !erasing && beginStepsApart()) {
            // Too much to draw again: from this frame on the gesture's steps are drawn apart.
            async = true;
            paintAsync(painter, factor);
        } else {
            if (!drawn) {
                lastLive_.reset();
                drawLiveContent(painter);
            } else if (liveParts_ && liveDrawn_) {
                now.liveSerial = liveParts_->serial;
                now.changing = viewPoints(*liveDrawn_, factor);
            }
            stopBackdropJob();
            // A gesture always ends in a new composition, so the tiles of this one will not be
            // shown again: the gesture's picture holds what it needs.
            if (!erasing && tiles_)
                tiles_->release();
            shownTiles_.reset();
            backdrop = QImage();
            backdropKey.clear();
            backdropView_.reset();
        }
    } else {
        gesturePictures_.reset();
        lastLive_.reset();
        drawStatic(painter);
        if (selected_.size() < qsizetype(kPrepareAfterFrameFrom))
            prepareMove(factor);
        else
            prepare = true;
        // Sharp all over when this frame drew all of it sharp, or its part of a sharp frame
        // of the same content and view.
        // The bare page shown while its items are composed apart is not the page drawn.
        now.sharp = backdropKey == currentBackdropKey() && !composesApart()
                    && (whole || (painted_ && painted_->sharp && painted_->view == now.view && painted_->gen == composedGen));
    }
    now.gen = composedGen;

    drawOverlays(painter);
    painter.restore();
    if (prepare)
        prepareMoveLater(factor);
    // The next frame repaints only what changed since a sharp still frame or a gesture frame
    // from its pictures; after any other it repaints everything, and the overlays' area is not
    // needed.
    if (now.sharp || now.liveSerial >= 0) {
        now.marks = overlayMarks();
        now.changing += now.marks + outlinesApart();
    }
    if (async)
        markAsyncFrame();
    const bool drawnSharp = now.sharp && !(painted_ && painted_->sharp);
    painted_ = std::move(now);
    if (drawnSharp)
        Q_EMIT this->drawnSharp();
}

PageCanvas::ContentView PageCanvas::contentView() const
{
    if (drawingStep_) {
        // A step no longer wanted (the gesture ended) stops drawing at its next item.
        ContentView v = drawingStep_->view;
        v.stop = &stepStopped_;
        return v;
    }
    ContentView v;
    v.origin = origin_;
    v.scale = scale_;
    v.look = appearance();
    if (text_->editsText())
        v.hidden = *text_->editingID();
    v.boards.reserve(artboards.size());
    for (const ArtboardLabel& board : artboards)
        v.boards.push_back(board.frame);
    v.images = images;
    return v;
}

void PageCanvas::drawContent(QPainter& painter, QSizeF viewSize, const std::vector<Drawable>& list, const QRectF* clip,
                             bool background, bool outlines)
{
    drawContent(painter, contentView(), viewSize, list, clip, background, outlines);
}

namespace {

// The frame of content drawing around `drawItems(renderer, visible)`: the canvas colour, the
// clip to `clip`, the view's scale and origin, and the artboard outlines.
template<typename DrawItems>
void drawContentWith(QPainter& painter, const PageCanvas::ContentView& v, QSizeF viewSize, const QRectF* clip,
                     bool background, bool outlines, DrawItems drawItems)
{
    const QRectF area = clip ? *clip : QRectF(QPointF(0, 0), viewSize);
    if (background)
        painter.fillRect(area, Palette::canvas(v.look));
    painter.save();
    if (clip)
        painter.setClipRect(*clip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(v.scale, v.scale);
    painter.translate(-v.origin);

    const QRectF visible(v.origin + area.topLeft() / v.scale, area.size() / v.scale);
    Renderer renderer(v.images, std::nullopt, false);
    renderer.stopWhen(v.stop);
    drawItems(renderer, visible);

    if (outlines) {
        const double u = std::max(v.scale, PageCanvas::kMinScale);
        painter.setPen(solidPen(Palette::divider(v.look), 1.0 / u));
        painter.setBrush(Qt::NoBrush);
        for (const QRectF& board : v.boards)
            if (rects::isFinite(board))
                painter.drawRect(board);
    }
    painter.restore();
}

// `list` without the text layer edited in place.
std::vector<Drawable> shownOf(const PageCanvas::ContentView& v, const std::vector<Drawable>& list)
{
    std::vector<Drawable> shown;
    shown.reserve(list.size());
    for (const Drawable& d : list)
        if (d.layer->id != *v.hidden)
            shown.push_back(d);
    return shown;
}

} // namespace

void PageCanvas::drawContent(QPainter& painter, const ContentView& v, QSizeF viewSize, const std::vector<Drawable>& list,
                             const QRectF* clip, bool background, bool outlines)
{
    drawContentWith(painter, v, viewSize, clip, background, outlines, [&](const Renderer& renderer, const QRectF& visible) {
        if (v.hidden)
            renderer.draw(shownOf(v, list), painter, visible);
        else
            renderer.draw(list, painter, visible);
    });
}

namespace {

void drawBand(uchar* bits, qsizetype bytesPerLine, QSize pixels, QPoint corner, const Band& band, double factor,
              const PageCanvas::ContentView& view, const std::vector<Drawable>& list, bool background, bool outlines,
              void (*draw)(QPainter&, const PageCanvas::ContentView&, QSizeF, const std::vector<Drawable>&, const QRectF*, bool, bool))
{
    // The band's rows of the shared picture, as a picture of their own.
    QImage part(bits + qsizetype(band.top) * bytesPerLine, pixels.width(), band.rows, bytesPerLine,
                QImage::Format_ARGB32_Premultiplied);
    QPainter p(&part);
    p.translate(-corner.x(), -band.top - corner.y());
    p.scale(factor, factor);
    const QRectF area(corner.x() / factor, (band.top + corner.y()) / factor, pixels.width() / factor, band.rows / factor);
    draw(p, view, QSizeF(pixels) / factor, list, &area, background, outlines);
}

} // namespace

void PageCanvas::drawContentInBands(QImage& image, double factor, const std::vector<Drawable>& list, QPoint corner,
                                    bool background, bool outlines) const
{
    const ContentView view = contentView();
    const QSize pixels = image.size();
    uchar* bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    const std::vector<Band> bands = bandsFor(pixels.height());
    const bool step = drawingStep_ != nullptr;
    QtConcurrent::blockingMap(&bandPool(), bands, [&](const Band& band) {
        if (stepStopped(step))
            return;
        drawBand(bits, bpl, pixels, corner, band, factor, view, list, background, outlines, &PageCanvas::drawContent);
    });
}

void PageCanvas::stopBackdropJob()
{
    if (tiles_)
        tiles_->stop();
}

void PageCanvas::drawLiveContent(QPainter& painter)
{
    // The items a moving mask clips keep their clip of where the gesture began in the parts;
    // drawn directly, the page is composed as it is now.
    if (liveParts_ && liveParts_->reach) {
        if (const auto live = liveGesture()) {
            dropMovePrep();
            composed = composeLive(*live);
        }
        letGoOfLiveParts();
        gestureIndex_.clear();
    }
    // Drawn off screen at a ratio of 1 with the device's ratio as an explicit scale, as the
    // backdrop is, so a live frame and the static frame after it agree.
    const double factor = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(std::max(1, int(std::floor(width() * factor))), std::max(1, int(std::floor(height() * factor))));
    if (liveFrame_.size() != pixels)
        liveFrame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    const bool erasing = pixel_->stroke().has_value();
    if (liveFrame_.isNull()) {
        drawContent(painter, size(), erasing ? liveErasePreview() : composed);
        return;
    }
    liveFrame_.setDevicePixelRatio(1);
    {
        QPainter p(&liveFrame_);
        p.scale(factor, factor);
        const QSizeF view(pixels.width() / factor, pixels.height() / factor);
        if (erasing)
            drawContent(p, view, liveErasePreview());
        else
            drawContent(p, view, composed);
    }
    liveFrame_.setDevicePixelRatio(factor);
    painter.drawImage(QRectF(0, 0, width(), height()), liveFrame_);
}

namespace {

// The part of `list` in [first, end) that `keep` lets through.
template<typename Keep>
std::vector<Drawable> slice(const std::vector<Drawable>& list, size_t first, size_t end, Keep keep)
{
    std::vector<Drawable> out;
    for (size_t i = first; i < end && i < list.size(); ++i)
        if (keep(i))
            out.push_back(list[i]);
    return out;
}

} // namespace

namespace {

// The places of a piece of forEachInPieces, all but the last.
constexpr size_t kPieceSize = 4096;

// Calls `each(first, last)` for the pieces of `count` places, on several threads when there
// are many.
template<typename Each>
void forEachInPieces(size_t count, Each each)
{
    const size_t pieces = (count + kPieceSize - 1) / kPieceSize;
    if (pieces <= 1) {
        each(size_t(0), count);
        return;
    }
    parallelFor(int(pieces), [&](int p) { each(size_t(p) * kPieceSize, std::min(count, size_t(p + 1) * kPieceSize)); });
}

using rects::deviceRect;

// A band of rows of one of several rectangles of device pixels (`of`, its position).
struct RectBand {
    size_t of = 0;
    QRect rows;
};

// Draws the rectangles in bands of rows at once on the canvas's threads and waits for them:
// `paint(band)` paints one band through a painter of its own. A band is worth its start and
// the items it draws again only for some 64 of the `items` drawn, and two bands per thread at
// most; one band is drawn on the calling thread.
template<typename Paint>
void paintInBands(const std::vector<QRect>& rects, size_t items, Paint paint)
{
    qint64 rows = 0;
    for (const QRect& r : rects)
        rows += std::max(0, r.height());
    const qint64 wanted = std::clamp<qint64>(qint64(items / 64), 1, std::max(1, bandPool().maxThreadCount() * 2));
    const int height = int(std::max<qint64>(32, (rows + wanted - 1) / wanted));
    std::vector<RectBand> bands;
    for (size_t k = 0; k < rects.size(); ++k)
        for (int top = rects[k].top(); top <= rects[k].bottom(); top += height)
            bands.push_back(RectBand{k, QRect(rects[k].left(), top, rects[k].width(), std::min(height, rects[k].bottom() + 1 - top))});
    if (bands.size() == 1)
        paint(bands.front());
    else if (!bands.empty())
        QtConcurrent::blockingMap(&bandPool(), bands, paint);
}

// The rows `rows` (all of their width) of the picture whose pixels are `bits`, as a picture of
// their own that shares them, so that bands of one picture can be painted at once.
QImage rowsOf(uchar* bits, qsizetype bytesPerLine, int width, int top, int count)
{
    return QImage(bits + qsizetype(top) * bytesPerLine, width, count, bytesPerLine, QImage::Format_ARGB32_Premultiplied);
}

// The region of rectangles in device pixels within `frame`: a few joined exactly, many (the
// places of thousands of moving layers, each piece costing a look-up and a picture of its own)
// as the cells of the tile grid they meet.
QRegion regionOf(const std::vector<QRect>& rects, const QRect& frame)
{
    return regionOfRects(rects, frame, 64, kTileSide);
}

// The items of runs (first, count) in drawing order, each once.
std::vector<int> itemsOfRuns(const std::vector<std::pair<int, int>>& runs)
{
    std::vector<int> items;
    for (const auto& [start, count] : runs)
        for (int i = start; i < start + count; ++i)
            items.push_back(i);
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

// One of `spares` that nothing else holds, for a frame to fill in the room it has; else a new
// one from `make`, kept among them while they are few.
template<typename T, typename Make>
std::shared_ptr<T> spareOf(std::vector<std::shared_ptr<T>>& spares, Make make)
{
    for (const std::shared_ptr<T>& spare : spares)
        if (spare.use_count() == 1)
            return spare;
    std::shared_ptr<T> made = make();
    if (spares.size() < 4)
        spares.push_back(made);
    return made;
}

// The side of a cell of a gesture's cover grid, in device pixels.
constexpr int kCoverCell = 8;
// The region a frame draws again is made of blocks of this many cells across and down.
constexpr int kCoverBlock = kTileSide / kCoverCell;
// A gesture of fewer moving items than this draws again all there is where they are: the
// grid costs more than it saves.
constexpr size_t kCoverFrom = 64;

// The opaque areas a cover grid takes, in chunks of items in order: those of the still items in
// the view's device pixels, those of the moving ones in page coordinates.
struct CoverAreas {
    std::vector<std::vector<std::pair<int, QRectF>>> still, moving;
};

// The opaque areas of the items of `list` a cover grid takes, found on the canvas's threads: the
// still items (those `moving` leaves out, and not the one `hidden`) in the view `frame` of device
// pixels at `origin`, `scale` and `factor`, and the moving ones wherever they are. None once
// `stop` is set. With `places`, every item's device pixels in the frame as well, read in the
// same pass (the frame for an item drawn everywhere, none for the one hidden); left empty when a
// moving item is drawn everywhere.
CoverAreas opaqueAreasOf(const std::vector<Drawable>& list, const std::vector<bool>& moving, const std::optional<QString>& hidden,
                         QPointF origin, double scale, double factor, const QRect& frame, const std::atomic<bool>* stop = nullptr,
                         std::vector<QRect>* places = nullptr)
{
    const double k = scale * factor;
    const QRectF view(frame);
    // An item smaller than a cell covers none.
    const double least = kCoverCell + 2;
    // Each chunk's items that have an opaque area, in order: lists of their own, small enough
    // to come from memory freed before rather than fresh pages.
    std::vector<std::pair<size_t, size_t>> chunks;
    for (size_t first = 0; first < list.size(); first += 2048)
        chunks.emplace_back(first, std::min(list.size(), first + 2048));
    CoverAreas areas;
    areas.still.resize(chunks.size());
    areas.moving.resize(chunks.size());
    std::atomic<bool> unbounded{false};
    if (places)
        places->assign(list.size(), QRect());
    QtConcurrent::blockingMap(&bandPool(), chunks, [&](const std::pair<size_t, size_t>& chunk) {
        if (stop && *stop)
            return;
        std::vector<std::pair<int, QRectF>>& still = areas.still[chunk.first / 2048];
        std::vector<std::pair<int, QRectF>>& movingAreas = areas.moving[chunk.first / 2048];
        for (size_t i = chunk.first; i < chunk.second; ++i) {
            const Drawable& d = list[i];
            const QRectF device = rects::pageToDevice(d.bounds, origin, k);
            const bool isHidden = hidden && d.layer->id == *hidden;
            if (places && d.bounds.isNull() && moving[i])
                unbounded = true;
            if (places && !isHidden)
                (*places)[i] = d.bounds.isNull() ? frame
                                                 : deviceRect(d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5), origin, scale, factor, frame);
            // A moving item may move into the view.
            if (device.width() < least || device.height() < least || (!moving[i] && !device.intersects(view)) || isHidden)
                continue;
            if (const std::optional<QRectF> area = Renderer::opaqueArea(d)) {
                if (moving[i])
                    movingAreas.emplace_back(int(i), *area);
                else
                    still.emplace_back(int(i), rects::pageToDevice(*area, origin, k));
            }
        }
    });
    if (places && (unbounded || (stop && *stop)))
        places->clear();
    return areas;
}

// The memory of the cover grids the work ahead of a move fills, written before they are filled:
// a view's grid is about half a megabyte, and the first write of fresh memory is slow.
struct GridRooms {
    // With `atRest`, those that findsTooMuchAtRest fills too.
    GridRooms(const QRect& frame, bool atRest)
        : still(frame, kCoverCell), atRest(atRest ? frame : QRect(), kCoverCell), shown(this->atRest.none())
    {
    }
    CoverGrid still;  // the still items' grid
    CoverGrid atRest; // that grid with the moving items covering where they are still
    ShownCells shown; // the cells of `atRest` a first frame would draw again
};

// The cover grid of the still items' opaque areas `areas` in the view `frame`; the moving items'
// areas (page coordinates) go to `movingCovers`. With `room`, a grid of that frame not covered yet,
// it is filled instead of a new one.
std::shared_ptr<const CoverGrid> gridOf(const CoverAreas& areas, const QRect& frame,
                                        std::vector<std::pair<int, QRectF>>& movingCovers, CoverGrid* room = nullptr)
{
    auto grid = room && room->frame() == frame ? std::make_shared<CoverGrid>(std::move(*room))
                                               : std::make_shared<CoverGrid>(frame, kCoverCell);
    movingCovers.clear();
    for (const std::vector<std::pair<int, QRectF>>& found : areas.moving)
        movingCovers.insert(movingCovers.end(), found.begin(), found.end());
    grid->coverAll(areas.still);
    return grid;
}

// The cover grid of the still items of `list` (see opaqueAreasOf and gridOf).
std::shared_ptr<const CoverGrid> coverOf(const std::vector<Drawable>& list, const std::vector<bool>& moving,
                                         const std::optional<QString>& hidden, QPointF origin, double scale, double factor,
                                         const QRect& frame, std::vector<std::pair<int, QRectF>>& movingCovers)
{
    return gridOf(opaqueAreasOf(list, moving, hidden, origin, scale, factor, frame), frame, movingCovers);
}

// Whether the first frame of a move of the `moving` items would find kSlowLiveItems items or
// more to draw again, counted as changedItems finds them (each once): the items, at `places`
// (device pixels), seen in the blocks where a moving item shows, with the still items' cover
// grid and the moving ones covering where they are.
bool findsTooMuchAtRest(const CoverGrid& still, const std::vector<std::pair<int, QRectF>>& movingCovers,
                        const std::vector<bool>& moving, const std::vector<QRect>& places, QPointF origin, double k,
                        const std::atomic<bool>& stop, GridRooms* rooms = nullptr)
{
    CoverGrid grid = rooms ? std::move(rooms->atRest) : CoverGrid(still);
    if (rooms)
        grid = still; // into the room's memory
    std::vector<std::pair<int, QRectF>> areas;
    areas.reserve(movingCovers.size());
    for (const auto& [i, a] : movingCovers)
        areas.emplace_back(i, rects::pageToDevice(a, origin, k));
    grid.coverAll(areas);
    std::vector<std::pair<int, QRect>> movingPlaces;
    for (size_t i = 0; i < places.size(); ++i)
        if (moving[i])
            movingPlaces.emplace_back(int(i), places[i]);
    ShownCells shown = rooms ? std::move(rooms->shown) : grid.none();
    if (rooms)
        grid.clear(shown);
    grid.showBlocksOfAll(shown, movingPlaces, kCoverBlock);
    if (!shown.any())
        return false;
    // From the front, where items are seen most: a move that finds too much finds it soonest.
    size_t seen = 0;
    for (size_t i = places.size(); i-- > 0 && !stop;)
        if (grid.seen(shown, places[i], int(i)) && ++seen >= PageCanvas::kSlowLiveItems)
            return true;
    return false;
}

} // namespace

namespace {

// The threads of the work ahead of a move: its cover grid and its live parts at once.
QThreadPool& movePrepPool()
{
    static QThreadPool* const pool = newReadyPool(2);
    return *pool;
}

} // namespace

void PageCanvas::startThreads()
{
    bandPool();
    movePrepPool();
    keepReady(*QThreadPool::globalInstance());
}

struct PageCanvas::MovePrep {
    // What it is found for.
    Signature page;
    int gen = 0;
    QSet<QString> ids;
    PrepView view;

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool rootsFound = false; // `parts` is there
    bool read = false;       // the composition and its items by layer are not read any more
    bool done = false;       // the cover grid is there
    bool roomMade = false;   // `room` is there
    bool slow = false;       // with `done`: a move's first frame finds too much to draw again
    std::optional<LiveParts> parts; // without its list of layers: those of `tops`
    std::vector<int> tops;
    std::vector<LiveParts::StepRoom> rooms;
    std::vector<bool> moving;
    std::shared_ptr<const CoverGrid> cover;
    std::vector<std::pair<int, QRectF>> movingCovers;
    std::optional<GridRooms> gridRooms; // made while the opaque areas are found, when in time
    bool gridsTaken = false;            // too late for them
    // Tiles drawn ahead of need wait while the first frame of a move may wait for this work.
    std::shared_ptr<void> aheadHold;
    // A gesture's first frame waits for the work: the hold stays until the canvas lets go of the
    // work or draws a still frame. The gesture stops those tiles anyway, and would wait for the
    // ones begun.
    std::atomic<bool> awaited{false};

    void set(bool MovePrep::*flag)
    {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    void waitFor(bool MovePrep::*flag)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return this->*flag; });
    }
    // Work told to stop fits nothing: what it found may be cut short.
    bool fits(const Signature& p, int g, const QSet<QString>& s) const { return !stop && gen == g && page == p && ids == s; }
    bool finished()
    {
        std::lock_guard lock(mutex);
        return done && roomMade;
    }
    bool isDone()
    {
        std::lock_guard lock(mutex);
        return done;
    }
};

bool PageCanvas::movePrepared() const
{
    return !movePrep_ || movePrep_->finished();
}

void PageCanvas::prepareMoveLater(double factor)
{
    if (std::exchange(movePrepPosted_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, factor] {
            movePrepPosted_ = false;
            prepareMove(factor);
        },
        Qt::QueuedConnection);
}

void PageCanvas::prepareMove(double factor)
{
    // A still frame: no gesture waits for the work any more (and a gesture that did waited until
    // it was done, after which the work does not touch the hold).
    if (movePrep_ && movePrep_->awaited)
        movePrep_->aheadHold.reset();
    if (!page || tool_ != Tool::select || selected_.size() < qsizetype(kCoverFrom) || liveGesture() || !composedFor
        || composedFor->endsWith(QStringLiteral("|live")) || !composedFromPage() || carriesEverything())
        return;
    const std::optional<QRect> frame = viewPixels(factor);
    if (!frame)
        return;
    const PrepView view = prepView(factor, *frame);
    const Signature sig = page->contentSignature();
    if (movePrep_ && movePrep_->fits(sig, composedGen, selected_)) {
        // Found for this view, or still being found for another (a pan or zoom goes on): the
        // work starts again for the view once it is done, not with every frame of the way.
        if (movePrep_->view == view || !movePrep_->finished())
            return;
    }
    dropMovePrep();
    auto prep = std::make_shared<MovePrep>();
    prep->page = sig;
    prep->gen = composedGen;
    prep->ids = selected_;
    prep->view = view;
    prep->aheadHold = TileCache::holdAhead();
    // The composition and its items by layer stay as they are until the work has stopped
    // reading them (settleMovePrep, dropMovePrep); the page is its own copy of shared data.
    const std::vector<Drawable>* list = &composed;
    const QHash<QString, std::pair<int, int>>* itemsOf = &itemsOf_;
    const std::optional<QString> reachMask = maskReach_ ? std::optional<QString>(maskReach_->mask) : std::nullopt;
    const Page pageNow = *page;
    // Whether the work finds every item's place too, for whether the first frame finds too much
    // to draw again (when it could: no mask reaches beyond the moving layers).
    const bool placed = !maskReach_ && composed.size() >= kSlowLiveItems;
    // The live parts, as the first step would find them.
    auto findParts = [prep, list, itemsOf, reachMask, pageNow, placed] {
        std::optional<LiveParts> parts;
        std::vector<int> tops;
        try {
            // The list of the layers is picked where the parts are taken: a list made here
            // would come from this thread's fresh memory, page by page.
            if (const auto roots = findTopLevelRoots(pageNow, *list, *itemsOf, reachMask ? &*reachMask : nullptr, std::as_const(prep->ids), &prep->stop))
                parts = plainParts(pageNow, *list, *roots, &tops);
            if (parts)
                parts->ids = std::as_const(prep->ids);
        } catch (...) {
            parts.reset();
        }
        // The room the steps compose the moving layers into (as much as composing the list
        // of those layers makes), its memory touched here rather than by the first step; taken
        // with the parts when it is made by then.
        size_t items = 0;
        std::vector<size_t> itemsOfPieces; // the items of each piece of roots the steps compose
        if (parts && parts->ranges.size() == tops.size()) {
            itemsOfPieces.assign(LiveParts::piecesOf(tops.size()), 0);
            for (size_t k = 0; k < parts->ranges.size(); ++k) {
                items += size_t(parts->ranges[k].second);
                itemsOfPieces[k / LiveParts::kRootsPerPiece] += size_t(parts->ranges[k].second);
            }
        }
        {
            std::lock_guard lock(prep->mutex);
            prep->parts = std::move(parts);
            prep->tops = std::move(tops);
        }
        prep->set(&MovePrep::rootsFound);
        // The cover grids' memory, while the opaque areas are still being found.
        bool gridsWanted = false;
        {
            std::lock_guard lock(prep->mutex);
            gridsWanted = !prep->gridsTaken;
        }
        if (gridsWanted && !prep->stop) {
            std::optional<GridRooms> grids;
            try {
                grids.emplace(prep->view.frame, placed);
            } catch (...) {
                grids.reset();
            }
            std::lock_guard lock(prep->mutex);
            prep->gridRooms = std::move(grids);
        }
        // As the steps compose them: in pieces of roots, each into a room of its own.
        std::vector<LiveParts::StepRoom> made;
        try {
            if (items > 0 && !prep->stop) {
                const std::vector<int>& tops = std::as_const(prep->tops);
                made.resize(itemsOfPieces.size());
                for (size_t piece = 0; piece < made.size() && !prep->stop; ++piece) {
                    const size_t first = piece * LiveParts::kRootsPerPiece;
                    const size_t last = std::min(tops.size(), first + LiveParts::kRootsPerPiece);
                    size_t room = 0;
                    for (size_t k = first; k < last; ++k)
                        room += size_t(pageNow.layers()[tops[k]].subtreeCount()) + 1;
                    std::vector<Drawable>& into = made[piece].items;
                    into.reserve(std::max(room, itemsOfPieces[piece]));
                    into.resize(itemsOfPieces[piece]);
                    into.clear();
                    made[piece].ends.reserve(last - first);
                }
            }
        } catch (...) {
            made = {};
        }
        {
            std::lock_guard lock(prep->mutex);
            prep->rooms = std::move(made);
        }
        prep->set(&MovePrep::roomMade);
    };
    // Meanwhile, the moving layers' items and the opaque areas of all, then the cover grid
    // (when every selected layer draws one run of items of its own).
    auto findCover = [prep, list, itemsOf, placed] {
        CoverAreas areas;
        bool known = true;
        // Every item's device pixels, for whether the first frame finds too much to draw again
        // (when it could, and no moving item is drawn everywhere).
        std::vector<QRect> places;
        try {
            prep->moving.assign(list->size(), false);
            size_t count = 0;
            for (const QString& id : std::as_const(prep->ids)) {
                const auto it = itemsOf->constFind(id);
                if (it == itemsOf->constEnd() || it->second <= 0 || size_t(it->first) + size_t(it->second) > list->size()) {
                    known = false;
                    break;
                }
                std::fill(prep->moving.begin() + it->first, prep->moving.begin() + it->first + it->second, true);
                count += size_t(it->second);
            }
            known = known && count >= kCoverFrom;
            if (known) {
                const PrepView& v = prep->view;
                areas = opaqueAreasOf(*list, prep->moving, v.hidden, v.origin, v.scale, v.factor, v.frame, &prep->stop,
                                      placed ? &places : nullptr);
            }
        } catch (...) {
            known = false;
        }
        prep->waitFor(&MovePrep::rootsFound);
        prep->set(&MovePrep::read);
        std::shared_ptr<const CoverGrid> grid;
        std::vector<std::pair<int, QRectF>> movingCovers;
        bool slow = false;
        std::optional<GridRooms> rooms;
        {
            std::lock_guard lock(prep->mutex);
            rooms = std::exchange(prep->gridRooms, std::nullopt);
            prep->gridsTaken = true;
        }
        try {
            const PrepView& v = prep->view;
            if (known && !prep->stop)
                grid = gridOf(areas, v.frame, movingCovers, rooms ? &rooms->still : nullptr);
            if (grid && !places.empty() && !prep->stop)
                slow = findsTooMuchAtRest(*grid, movingCovers, prep->moving, places, v.origin, v.scale * v.factor, prep->stop,
                                          rooms ? &*rooms : nullptr);
        } catch (...) {
            grid.reset();
            slow = false;
        }
        {
            std::lock_guard lock(prep->mutex);
            prep->cover = std::move(grid);
            prep->movingCovers = std::move(movingCovers);
            prep->slow = slow;
        }
        if (!prep->awaited)
            prep->aheadHold.reset();
        prep->set(&MovePrep::done);
    };
    startOrdered(movePrepPool(), std::move(findParts));
    startOrdered(movePrepPool(), std::move(findCover));
    movePrep_ = std::move(prep);
}

std::optional<QRect> PageCanvas::viewPixels(double factor) const
{
    const double fw = std::floor(width() * factor), fh = std::floor(height() * factor);
    if (!std::isfinite(factor) || factor <= 0 || !std::isfinite(fw) || !std::isfinite(fh))
        return std::nullopt;
    return QRect(0, 0, int(std::clamp(fw, 1.0, double(kMaxBackdropSide))), int(std::clamp(fh, 1.0, double(kMaxBackdropSide))));
}

bool PageCanvas::foreseesSlowMove()
{
    if (!movePrep_ || !move_->isMoving() || maskReach_ || !page || !movePrep_->fits(page->contentSignature(), composedGen, selected_))
        return false;
    const double factor = backingScaleFactor();
    const std::optional<QRect> frame = viewPixels(factor);
    if (!frame || !(movePrep_->view == prepView(factor, *frame)))
        return false;
    // Finding it for so many items takes a while, which the first frame would wait for (as long
    // as the frames of a move take, or longer when it was pressed at once); the step drawn apart
    // takes it when it is done.
    if (composed.size() >= kSlowLiveItems && !movePrep_->isDone())
        return true;
    // The first frame waits for it as well when it takes the cover grid.
    movePrep_->awaited = true;
    movePrep_->waitFor(&MovePrep::done);
    std::lock_guard lock(movePrep_->mutex);
    return movePrep_->slow;
}

PageCanvas::PrepView PageCanvas::prepView(double factor, const QRect& frame) const
{
    return PrepView{origin_, scale_, factor, frame, contentView().hidden, composed.size()};
}

void PageCanvas::settleMovePrep()
{
    if (!movePrep_)
        return;
    // The still composition, or the gesture's made from it in place (a composition made anew
    // lets the work go first).
    if (page && liveGesture() && composedFor && (*composedFor == page->name || *composedFor == page->name + QStringLiteral("|live"))
        && movePrep_->fits(page->contentSignature(), composedGen, selected_)) {
        movePrep_->waitFor(&MovePrep::read);
        return;
    }
    dropMovePrep();
}

void PageCanvas::letGoOfMovePrep()
{
    // Work for another selection, which work for this one will replace: told to stop now, waited
    // for when that starts. Work for a selection that gets none of its own is kept, for when the
    // same selection comes back. Only a count tells them apart here: comparing the layers of
    // two large selections takes a while, and is left to the work's start.
    if (movePrep_ && selected_.size() >= qsizetype(kCoverFrom) && movePrep_->ids.size() != selected_.size())
        movePrep_->stop = true;
}

void PageCanvas::dropMovePrep()
{
    if (!movePrep_)
        return;
    movePrep_->stop = true;
    movePrep_->waitFor(&MovePrep::done);
    movePrep_->waitFor(&MovePrep::roomMade);
    // Past `done` the work does not touch the hold.
    movePrep_->aheadHold.reset();
    movePrep_.reset();
}

std::optional<PageCanvas::LiveParts> PageCanvas::preparedParts()
{
    if (!movePrep_ || !page || !movePrep_->fits(page->contentSignature(), composedGen, selected_))
        return std::nullopt;
    movePrep_->waitFor(&MovePrep::read);
    std::optional<LiveParts> parts = std::exchange(movePrep_->parts, std::nullopt);
    if (parts) {
        parts->rootLayers = page->layers().picked(movePrep_->tops);
        std::lock_guard lock(movePrep_->mutex);
        if (movePrep_->roomMade)
            parts->stepRooms = std::move(movePrep_->rooms);
    }
    return parts;
}

bool PageCanvas::takePreparedCover(const std::vector<bool>& moving, double factor, const QRect& frame, GesturePictures& pictures)
{
    if (!movePrep_)
        return false;
    MovePrep& prep = *movePrep_;
    const bool fits = page && prep.fits(page->contentSignature(), composedGen, selected_) && prep.view == prepView(factor, frame);
    if (fits) {
        prep.awaited = true;
        prep.waitFor(&MovePrep::done);
    }
    const bool taken = fits && prep.cover && prep.moving == moving;
    if (taken) {
        pictures.cover = std::move(prep.cover);
        pictures.movingCovers = std::move(prep.movingCovers);
        // The moving items' areas are where they were still.
        pictures.coverAt = QTransform();
    }
    dropMovePrep();
    return taken;
}

const CoverGrid* PageCanvas::coverFor(double factor, const QRect& frame) const
{
    if (!gesturePictures_ || !gesturePictures_->cover || !liveParts_)
        return nullptr;
    const GesturePictures& g = *gesturePictures_;
    if (g.cover->frame() != frame || g.coverFactor != factor || g.coverScale != scale_ || g.coverOrigin != origin_
        || g.coverItems != composed.size() || g.coverSerial != liveParts_->serial)
        return nullptr;
    return g.cover.get();
}

bool PageCanvas::buildGesturePictures(const QString& key, double factor, QSize pixels, std::optional<ViewTiles> shown)
{
    gesturePictures_.reset();
    std::vector<bool> moving(composed.size(), false);
    for (const auto& [start, count] : liveParts_->changing)
        if (count > 0)
            std::fill(moving.begin() + start, moving.begin() + start + count, true);
    if (liveParts_->reach)
        for (int i : maskReach_->items)
            moving[size_t(i)] = true;
    const QSizeF view(pixels.width() / factor, pixels.height() / factor);
    const QRect frame(QPoint(0, 0), pixels);
    GesturePictures pictures;
    pictures.key = key;
    size_t movingCount = 0;
    for (const auto& [start, count] : liveParts_->changing)
        movingCount += size_t(std::max(0, count));
    if (!liveParts_->reach && movingCount >= kCoverFrom) {
        if (!takePreparedCover(moving, factor, frame, pictures)) {
            pictures.cover = coverOf(composed, moving, contentView().hidden, origin_, scale_, factor, frame, pictures.movingCovers);
            pictures.coverAt = liveParts_->composedAt;
        }
        pictures.coverOrigin = origin_;
        pictures.coverScale = scale_;
        pictures.coverFactor = factor;
        pictures.coverItems = composed.size();
        pictures.coverSerial = liveParts_->serial;
    }
    if (liveParts_->staticBounds && shown && shown->factor == factor && shown->covers(pixels)) {
        // The tiles on screen hold everything already: only where the moving items were are
        // they drawn again without them.
        pictures.tiles = std::move(*shown);
        const std::vector<QRectF>& was = *liveParts_->staticBounds;
        if (pictures.cover && was.size() == liveParts_->changing.size()) {
            // Only where a moving item showed, in blocks of cells, and not before a frame shows
            // the picture there.
            ShownCells showed = pictures.cover->none();
            for (size_t k = 0; k < was.size(); ++k) {
                const auto [start, count] = liveParts_->changing[k];
                if (count > 0 && !was[k].isNull())
                    pictures.cover->show(showed, deviceRect(was[k], origin_, scale_, factor, frame), start + count - 1);
            }
            pictures.cover->widen(showed, kCoverBlock);
            pictures.stale = pictures.cover->region(showed);
            pictures.moving.assign(moving.begin(), moving.end());
            gesturePictures_ = std::move(pictures);
            return true;
        }
        std::vector<QRect> places;
        for (const QRectF& b : was)
            if (!b.isNull())
                places.push_back(deviceRect(b, origin_, scale_, factor, frame));
        const QRegion region = regionOf(places, frame);
        const ContentView content = contentView();
        // The pixels of the tiles drawn into, found before the bands are drawn on other threads;
        // the others stay shared with the tiles on screen, uncopied.
        std::vector<std::pair<uchar*, qsizetype>> tileBits;
        for (size_t t = 0; t < pictures.tiles.images.size(); ++t) {
            QImage& image = pictures.tiles.images[t];
            tileBits.emplace_back(region.intersects(pictures.tiles.rect(t)) ? std::pair(image.bits(), image.bytesPerLine())
                                                                             : std::pair<uchar*, qsizetype>(nullptr, 0));
        }
        const std::vector<QRect> rects(region.begin(), region.end());
        std::vector<std::vector<Drawable>> kept(rects.size());
        size_t items = 0;
        for (size_t k = 0; k < rects.size(); ++k) {
            const QRectF area(QPointF(rects[k].topLeft()) / factor, QSizeF(rects[k].size()) / factor);
            const QRectF visible(origin_ + area.topLeft() / scale_, area.size() / scale_);
            auto keep = [&](size_t i) {
                const Drawable& d = composed[i];
                return !moving[i] && (d.bounds.isNull() || d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(visible));
            };
            if (gestureIndex_.size() == int(composed.size())) {
                for (int i : gestureIndex_.query(visible.adjusted(-0.5, -0.5, 0.5, 0.5)))
                    if (keep(size_t(i)))
                        kept[k].push_back(composed[size_t(i)]);
            } else {
                kept[k] = slice(composed, 0, composed.size(), keep);
            }
            items += kept[k].size();
        }
        // Each band draws its rectangle's items over the tiles it crosses, through pictures of
        // its rows of them; the items outside the band are skipped.
        pictures.tilesDrawn = true;
        paintInBands(rects, items, [&](const RectBand& band) {
            const QRect& r = band.rows;
            const QRectF area(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor);
            for (size_t t = 0; t < tileBits.size(); ++t) {
                const QRect tile = pictures.tiles.rect(t);
                const QRect part = tile.intersected(r);
                if (part.isEmpty() || !tileBits[t].first)
                    continue;
                QImage rows = rowsOf(tileBits[t].first, tileBits[t].second, kTileSide, part.top() - tile.top(), part.height());
                QPainter p(&rows);
                p.translate(-tile.left(), -part.top());
                p.scale(factor, factor);
                drawContent(p, content, view, kept[band.of], &area, true, true);
            }
        });
    } else {
        pictures.whole = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (pictures.whole.isNull())
            return false;
        drawContentInBands(pictures.whole, factor, slice(composed, 0, composed.size(), [&](size_t i) { return !moving[i]; }));
    }
    gesturePictures_ = std::move(pictures);
    return true;
}

void PageCanvas::mendGesturePicture(const QRegion& area, double factor, QSize pixels)
{
    GesturePictures& g = *gesturePictures_;
    if (g.stale.isEmpty())
        return;
    const QRegion touched = g.stale & area;
    if (touched.isEmpty())
        return;
    // Whole blocks of cells, as the stale region is made of: a few large pieces draw sooner
    // than many thin ones, and the next frames will likely show the rest of them.
    const int side = kCoverBlock * kCoverCell;
    QRegion blocks;
    for (const QRect& r : touched)
        blocks += QRect(QPoint(r.left() / side * side, r.top() / side * side),
                        QPoint((r.right() / side + 1) * side - 1, (r.bottom() / side + 1) * side - 1));
    const QRegion mend = blocks & g.stale;
    g.stale -= mend;
    g.tilesDrawn = g.tilesDrawn || !mend.isEmpty();
    // Each part of a tile is drawn as one task: the still items there (through the index while
    // it holds every item), but those the cover grid shows hidden all over the part.
    struct Part {
        size_t tile;
        QRect rect;
    };
    std::vector<Part> parts;
    for (const QRect& r : mend)
        for (size_t t = 0; t < g.tiles.images.size(); ++t) {
            const QRect part = g.tiles.rect(t) & r;
            if (!part.isEmpty())
                parts.push_back(Part{t, part});
        }
    // Only the tiles drawn into are made pictures of their own: the others stay shared with
    // the tiles they were taken from, uncopied.
    std::vector<std::pair<uchar*, qsizetype>> tileBits(g.tiles.images.size(), {nullptr, 0});
    for (const Part& part : parts)
        if (!tileBits[part.tile].first) {
            QImage& image = g.tiles.images[part.tile];
            tileBits[part.tile] = {image.bits(), image.bytesPerLine()};
        }
    const ContentView content = contentView();
    const QSizeF view = QSizeF(pixels) / factor;
    const QRect frame(QPoint(0, 0), pixels);
    const bool indexed = gestureIndex_.size() == int(composed.size());
    const CoverGrid& cover = *g.cover;
    const bool step = drawingStep_ != nullptr;
    QtConcurrent::blockingMap(&bandPool(), parts, [&](const Part& part) {
        if (stepStopped(step))
            return;
        const QRect& r = part.rect;
        const QRectF area(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor);
        const QRectF seen(origin_ + area.topLeft() / scale_, area.size() / scale_);
        std::vector<const Drawable*> items;
        auto take = [&](size_t i) {
            const Drawable& d = composed[i];
            if (g.moving[i] || (content.hidden && d.layer->id == *content.hidden))
                return;
            if (!d.bounds.isNull()) {
                const QRectF b = d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5);
                if (!b.intersects(seen) || !cover.shows(deviceRect(b, origin_, scale_, factor, frame) & r, int(i)))
                    return;
            }
            items.push_back(&d);
        };
        if (indexed)
            for (int i : gestureIndex_.query(seen.adjusted(-0.5, -0.5, 0.5, 0.5)))
                take(size_t(i));
        else
            for (size_t i = 0; i < composed.size(); ++i)
                take(i);
        const QRect tile = g.tiles.rect(part.tile);
        QImage rows = rowsOf(tileBits[part.tile].first, tileBits[part.tile].second, kTileSide, r.top() - tile.top(), r.height());
        QPainter p(&rows);
        p.translate(-tile.left(), -r.top());
        p.scale(factor, factor);
        drawContentWith(p, content, view, &area, true, true,
                        [&](const Renderer& renderer, const QRectF& visible) { renderer.draw(items, p, visible); });
    });
}

namespace {

// Rows of a region drawn as one task, and the region's rectangles within them.
struct RegionBand {
    QRect rows; // the rectangles' bounds
    std::vector<QRect> parts;
};

// The runs of rows `region` covers (first row, past the last): its rectangles come in bands of
// rows, top to bottom.
std::vector<std::pair<int, int>> rowSpans(const QRegion& region)
{
    std::vector<std::pair<int, int>> spans;
    for (const QRect& r : region) {
        if (!spans.empty() && r.top() <= spans.back().second)
            spans.back().second = std::max(spans.back().second, r.bottom() + 1);
        else
            spans.emplace_back(r.top(), r.bottom() + 1);
    }
    return spans;
}

// The rows `region` covers, in bands of about `height` rows (a short rest joins the band above
// it), each with the region's rectangles within its rows.
std::vector<RegionBand> regionBands(const QRegion& region, int height)
{
    const QRect bounds = region.boundingRect();
    std::vector<RegionBand> bands;
    for (const auto& [first, end] : rowSpans(region))
        for (int top = first; top < end;) {
            int bottom = end - top > height ? top + height : end;
            if (end - bottom < height / 2)
                bottom = end;
            RegionBand band;
            const QRect rows(bounds.left(), top, bounds.width(), bottom - top);
            for (const QRect& r : region) {
                const QRect part = r & rows;
                if (!part.isEmpty()) {
                    band.parts.push_back(part);
                    band.rows |= part;
                }
            }
            if (!band.parts.empty())
                bands.push_back(std::move(band));
            top = bottom;
        }
    return bands;
}

} // namespace

const std::vector<int>& PageCanvas::movingItems()
{
    if (movingItems_.first != liveParts_->serial)
        movingItems_ = {liveParts_->serial, itemsOfRuns(liveParts_->ranges)};
    return movingItems_.second;
}

struct PageCanvas::ChangedItems {
    std::vector<RegionBand> bands;
    std::vector<std::vector<const Drawable*>> items; // each band's, in drawing order
    size_t total = 0;                                // an item two bands draw counts twice
};

PageCanvas::ChangedItems PageCanvas::changedItems(const LiveArea& live, double factor, QSize pixels, size_t enough)
{
    ChangedItems changed;
    const QRegion& region = live.region;
    if (region.isEmpty())
        return changed;
    const bool indexed = live.indexed;
    // With the cover grid, an item is drawn only where it shows in the region's cells.
    const CoverGrid* cover = live.shown ? live.cover.get() : nullptr;
    const QRect frame(QPoint(0, 0), pixels);
    // The moving items in drawing order.
    const std::vector<int>& movingItems = this->movingItems();
    // A band is worth its start and the items it draws again only for some 64 items, and two
    // bands per thread at most; the items are guessed from the moving ones and the share of
    // the view the region covers.
    qint64 rows = 0, area = 0;
    for (const QRect& r : region)
        area += qint64(r.width()) * r.height();
    for (const auto& [first, end] : rowSpans(region))
        rows += end - first;
    const double share = double(area) / std::max<double>(1, double(pixels.width()) * pixels.height());
    const qint64 guessed = qint64(movingItems.size()) + qint64(double(composed.size()) * share);
    const qint64 wanted = std::clamp<qint64>(guessed / 64, 1, std::max(1, bandPool().maxThreadCount() * 2));
    const int height = int(std::max<qint64>(32, (rows + wanted - 1) / wanted));
    changed.bands = regionBands(region, height);
    changed.items.resize(changed.bands.size());

    const ContentView content = contentView();
    // The page rectangle of device pixels `r`.
    auto pageRect = [&](const QRect& r) {
        const QRectF area(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor);
        return QRectF(origin_ + area.topLeft() / scale_, area.size() / scale_);
    };
    std::atomic<size_t> total{0};
    auto findBand = [&](int k) {
        const RegionBand& band = changed.bands[size_t(k)];
        std::vector<QRectF> seen;
        seen.reserve(band.parts.size());
        for (const QRect& part : band.parts)
            seen.push_back(pageRect(part));
        // The items whose bounds meet the band's rectangles, as the renderer culls them.
        auto near = [&](const Drawable& d) {
            if (d.bounds.isNull())
                return true;
            const QRectF b = d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5);
            return std::any_of(seen.begin(), seen.end(), [&](const QRectF& v) { return b.intersects(v); });
        };
        std::vector<const Drawable*>& items = changed.items[size_t(k)];
        // The bands' count so far, added to in steps: all stop once it is enough.
        size_t counted = 0;
        auto full = [&] {
            if (items.size() - counted < 512)
                return false;
            const size_t more = items.size() - counted;
            counted = items.size();
            return total.fetch_add(more, std::memory_order_relaxed) + more >= enough;
        };
        auto take = [&](int i) {
            const Drawable& d = composed[size_t(i)];
            if (content.hidden && d.layer->id == *content.hidden)
                return;
            if (cover) {
                if (d.bounds.isNull()
                    || cover->seen(*live.shown,
                                   deviceRect(d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5), origin_, scale_, factor, frame) & band.rows, i))
                    items.push_back(&d);
                return;
            }
            if (near(d))
                items.push_back(&d);
        };
        if (indexed) {
            // The index holds the moving items where they were: those near the band now join
            // its answer in drawing order.
            const std::vector<int> still = gestureIndex_.query(pageRect(band.rows).adjusted(-0.5, -0.5, 0.5, 0.5));
            items.reserve(still.size() + movingItems.size() / 8);
            size_t a = 0, b = 0;
            int last = -1;
            while ((a < still.size() || b < movingItems.size()) && !full()) {
                const int i = b == movingItems.size() || (a < still.size() && still[a] < movingItems[b]) ? still[a++] : movingItems[b++];
                if (i != last)
                    take(i);
                last = i;
            }
        } else {
            for (size_t i = 0; i < composed.size() && !full(); ++i)
                take(int(i));
        }
        total += items.size() - counted;
    };
    if (changed.bands.size() == 1)
        findBand(0);
    else
        parallelFor(bandPool(), int(changed.bands.size()), findBand);
    changed.total = total;
    return changed;
}

bool PageCanvas::drawChangedInBands(QPainter& painter, const LiveArea& live, const ChangedItems& changed, double factor, QSize pixels)
{
    const QRegion& region = live.region;
    if (region.isEmpty() || changed.bands.empty()) {
        lastLive_ = LastLiveFrame{gesturePictures_->key, {}, {}};
        liveDrawn_ = QRegion();
        return true;
    }
    // Drawn into a picture of the region's bounds, with its top-left corner at theirs, kept
    // for the next frames while they fit in it; then put where the frame paints.
    const QRect bounds = region.boundingRect();
    QImage& drawn = gesturePictures_->drawn;
    if (drawn.width() < bounds.width() || drawn.height() < bounds.height())
        drawn = QImage(bounds.size().expandedTo(drawn.size()), QImage::Format_ARGB32_Premultiplied);
    if (drawn.isNull())
        return false;
    uchar* bits = drawn.bits();
    const qsizetype bytesPerLine = drawn.bytesPerLine();
    // The drawn picture's pixel of the view's device pixel `x`, `y`.
    auto drawnAt = [&](int x, int y) { return reinterpret_cast<QRgb*>(bits + qsizetype(y - bounds.top()) * bytesPerLine) + (x - bounds.left()); };
    const ContentView content = contentView();
    const QSizeF view = QSizeF(pixels) / factor;
    // The frame's pixels, when they can be written without the painter: each band puts its
    // own rows there as soon as they are drawn.
    painter.save();
    const bool devicePixels = beginTileCopy(painter, factor);
    const std::optional<DirectTarget> direct = devicePixels ? directTarget(painter) : std::nullopt;
    const QRegion put = direct ? region & direct->clip : QRegion();
    const bool step = drawingStep_ != nullptr;
    auto drawBand = [&](int k) {
        if (stepStopped(step))
            return;
        const RegionBand& band = changed.bands[size_t(k)];
        const std::vector<const Drawable*>& items = changed.items[size_t(k)];
        const QRect& r = band.rows;
        QImage rows(reinterpret_cast<uchar*>(drawnAt(r.left(), r.top())), r.width(), r.height(), bytesPerLine,
                    QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&rows);
            p.translate(-r.left(), -r.top());
            p.scale(factor, factor);
            const QRectF area(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor);
            drawContentWith(p, content, view, &area, true, true,
                            [&](const Renderer& renderer, const QRectF& visible) { renderer.draw(items, p, visible); });
        }
        if (!direct)
            return;
        // Opaque pixels: a copy is what the painter would draw.
        for (const QRect& to : put) {
            const QRect part = to & r;
            for (int y = part.top(); y <= part.bottom(); ++y)
                std::copy_n(drawnAt(part.left(), y), part.width(), direct->pixels.row(y) + part.left());
        }
    };
    if (changed.bands.size() == 1)
        drawBand(0);
    else
        parallelFor(bandPool(), int(changed.bands.size()), drawBand);
    if (!direct) {
        for (const QRect& r : region) {
            if (devicePixels)
                painter.drawImage(r.topLeft(), drawn, r.translated(-bounds.topLeft()));
            else
                painter.drawImage(QRectF(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor), drawn,
                                  QRectF(r.translated(-bounds.topLeft())));
        }
    }
    painter.restore();
    // The region's pixels, for the still frame after the gesture: parts of the picture, which
    // is held (and so left as it is) until the next frame.
    LastLiveFrame last{gesturePictures_->key, {}, drawn};
    last.pieces.reserve(size_t(region.rectCount()));
    for (const QRect& r : region)
        last.pieces.emplace_back(r, QImage(reinterpret_cast<const uchar*>(drawnAt(r.left(), r.top())), r.width(), r.height(),
                                           bytesPerLine, QImage::Format_ARGB32_Premultiplied));
    lastLive_ = std::move(last);
    liveDrawn_ = region;
    return true;
}

std::optional<QSize> PageCanvas::readyGesturePictures(double factor)
{
    const std::optional<QRect> frame = viewPixels(factor);
    if (!liveParts_ || !frame)
        return std::nullopt;
    const QSize pixels = frame->size();
    // The static key without its generation (a gesture keeps the generation of the static
    // composition it began from), with the moving set's serial and the device's ratio.
    const QString staticKey = currentBackdropKey();
    const QString key = QString::number(liveParts_->serial) + QLatin1Char('|') + staticKey.section(QLatin1Char('|'), 1)
                        + QLatin1Char('|') + doubleText(factor);
    if (!gesturePictures_ || gesturePictures_->key != key) {
        // The static picture on screen, when it shows this very viewport, is where the gesture
        // begins.
        std::optional<ViewTiles> shown;
        if (shownTiles_ && backdropKey == staticKey) {
            stopBackdropJob();
            shown = std::exchange(shownTiles_, std::nullopt);
            backdropKey.clear();
            backdropView_.reset();
        }
        if (!buildGesturePictures(key, factor, pixels, std::move(shown)))
            return std::nullopt;
    }
    return pixels;
}

bool PageCanvas::drawLiveParts(QPainter& painter, const QRegion& area)
{
    std::optional<LastLiveFrame> lastFrame = std::exchange(lastLive_, std::nullopt);
    const double factor = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const std::optional<QSize> ready = readyGesturePictures(factor);
    if (!ready)
        return false;
    const QSize pixels = *ready;
    GesturePictures& pictures = *gesturePictures_;
    // Only where the changing items now are does the content differ from the whole picture:
    // there everything is drawn again, found through the index while it still matches.
    const QRect frame(QPoint(0, 0), pixels);
    const std::optional<LiveArea> live = liveArea(factor, frame);
    if (!live)
        return false;
    const QRegion& region = live->region;
    // What the frame would draw again, found before anything is drawn: a frame that would draw
    // too many (moving layers spread over a crowded view) draws nothing, and the gesture's steps
    // are drawn apart from then on.
    ChangedItems changed;
    if (!live->reach) {
        const bool mayHandOver = !drawingStep_ && !pixel_->stroke();
        changed = changedItems(*live, factor, pixels, mayHandOver ? kSlowLiveItems : SIZE_MAX);
        if (changed.total >= kSlowLiveItems && mayHandOver) {
            slowLiveSerial_ = liveParts_->serial;
            lastLive_ = std::move(lastFrame); // what the screen shows
            return false;
        }
    }
    // Let go of before the frame draws into the picture it holds.
    lastFrame.reset();
    // The picture goes where nothing is drawn again; without a moving mask, nowhere else.
    const QRegion behind = live->reach ? area : area - region;
    if (pictures.whole.isNull()) {
        mendGesturePicture(behind, factor, pixels);
        pictures.tiles.draw(painter, behind, pixels);
    } else {
        drawOpaque(painter, pictures.whole, factor, behind);
    }
    if (!live->reach)
        return drawChangedInBands(painter, *live, changed, factor, pixels);
    const bool indexed = live->indexed;
    // The items a moving mask clips show only inside its outline, where it is now.
    const bool reach = live->reach;
    QPainterPath liveOutline = live->outline;
    if (reach)
        readyToShare(liveOutline); // the bands clip to it at once
    const ContentView content = contentView();
    // When the mask clips every layer after it and no artboard outline lies over the content,
    // the whole picture holds exactly what lies below the mask: the mask and what it clips are
    // drawn over it.
    const bool onTop = reach && maskReach_->allMasked && artboards.empty();
    auto moving = [&](int i) {
        return std::any_of(liveParts_->ranges.begin(), liveParts_->ranges.end(),
                           [i](const std::pair<int, int>& run) { return i >= run.first && i < run.first + run.second; });
    };
    // Each rectangle of the region: its picture, and runs of items in drawing order; those of
    // a run under the outline are drawn with the outline set as the painter's clip once for
    // the run rather than once for each, which gives the same pixels (each would rasterise the
    // same clip) at a fraction of the cost.
    struct Piece {
        QRect rect;
        QImage part;
        std::vector<std::pair<bool, std::vector<Drawable>>> runs;
    };
    // The moving items in drawing order.
    const std::vector<int>& movingItems = this->movingItems();
    std::vector<Piece> pieces;
    for (const QRect& r : region) {
        if (r.isEmpty())
            continue;
        QImage part = onTop ? pictures.copy(r) : QImage(r.size(), QImage::Format_ARGB32_Premultiplied);
        if (part.isNull())
            return false;
        pieces.push_back(Piece{r, std::move(part), {}});
        auto& runs = pieces.back().runs;
        const QRectF area(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor);
        const QRectF visible(origin_ + area.topLeft() / scale_, area.size() / scale_);
        auto near = [&](size_t i) {
            const Drawable& d = composed[i];
            return d.bounds.isNull() || d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(visible);
        };
        auto add = [&](Drawable d, bool underOutline) {
            if (runs.empty() || runs.back().first != underOutline)
                runs.emplace_back(underOutline, std::vector<Drawable>());
            runs.back().second.push_back(std::move(d));
        };
        if (indexed) {
            // The index holds the moving items where they were: those near the piece now join
            // its answer in drawing order.
            const std::vector<int> still = gestureIndex_.query(visible.adjusted(-0.5, -0.5, 0.5, 0.5));
            std::vector<int> candidates;
            candidates.reserve(still.size());
            for (int i : movingItems)
                if (near(size_t(i)) || (reach && maskReach_->masked[size_t(i)]))
                    candidates.push_back(i);
            const size_t nearMoving = candidates.size();
            candidates.insert(candidates.end(), still.begin(), still.end());
            std::inplace_merge(candidates.begin(), candidates.begin() + long(nearMoving), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            for (int i : candidates) {
                if (reach && maskReach_->masked[size_t(i)]) {
                    const auto at = std::lower_bound(maskReach_->items.begin(), maskReach_->items.end(), i);
                    const QRectF reachOf = maskReach_->reach[size_t(at - maskReach_->items.begin())];
                    const QRectF b = reachOf.intersected(liveOutline.boundingRect());
                    if (b.isEmpty() || !b.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(visible))
                        continue;
                    Drawable d = composed[size_t(i)];
                    d.bounds = b;
                    // A translucent item is painted into a picture of its own first, clipped
                    // there: it keeps a clip of its own.
                    const bool own = clampFinite(d.opacity(), 0, 1, 1) < 1;
                    if (own)
                        d.setClip(liveOutline);
                    else
                        d.setClip(std::nullopt);
                    add(std::move(d), !own);
                } else if (near(size_t(i)) && (!onTop || moving(i))) {
                    add(composed[size_t(i)], false);
                }
            }
        } else {
            runs.emplace_back(false, slice(composed, 0, composed.size(), near));
        }
        if (content.hidden)
            for (auto& run : runs)
                run.second = shownOf(content, run.second);
    }
    // The pieces are drawn in bands on the canvas's threads, then put on the painter.
    std::vector<QRect> rects;
    std::vector<std::pair<uchar*, qsizetype>> bits;
    size_t items = 0;
    for (Piece& piece : pieces) {
        rects.push_back(piece.rect);
        bits.emplace_back(piece.part.bits(), piece.part.bytesPerLine());
        for (const auto& run : piece.runs)
            items += run.second.size();
    }
    paintInBands(rects, items, [&](const RectBand& band) {
        const Piece& piece = pieces[band.of];
        const QRect& r = band.rows;
        QImage rows = rowsOf(bits[band.of].first, bits[band.of].second, piece.rect.width(), r.top() - piece.rect.top(), r.height());
        QPainter p(&rows);
        p.translate(-r.left(), -r.top());
        p.scale(factor, factor);
        const QRectF area(QPointF(r.topLeft()) / factor, QSizeF(r.size()) / factor);
        drawContentWith(p, content, QSizeF(pixels) / factor, &area, !onTop, !onTop, [&](const Renderer& renderer, const QRectF& seen) {
            for (const auto& [underOutline, items] : piece.runs) {
                if (!underOutline) {
                    renderer.draw(items, p, seen);
                    continue;
                }
                p.save();
                p.setClipPath(liveOutline, Qt::IntersectClip);
                renderer.draw(items, p, seen);
                p.restore();
            }
        });
    });
    LastLiveFrame last{pictures.key, {}, {}};
    last.pieces.reserve(pieces.size());
    for (Piece& piece : pieces) {
        painter.drawImage(QRectF(QPointF(piece.rect.topLeft()) / factor, QSizeF(piece.rect.size()) / factor), piece.part);
        last.pieces.emplace_back(piece.rect, std::move(piece.part));
    }
    lastLive_ = std::move(last);
    liveDrawn_ = region;
    return true;
}

std::optional<PageCanvas::LiveArea> PageCanvas::liveArea(double factor, const QRect& frame) const
{
    if (!liveParts_ || !liveParts_->composedAt) {
        liveAreaFound_.reset();
        return liveParts_ ? findLiveArea(factor, frame) : std::nullopt;
    }
    LiveAreaFound now{liveParts_->serial, *liveParts_->composedAt, liveGesture().value_or(QTransform()), factor, scale_, frame,
                      origin_, composed.size(), gestureIndex_.size(), maskReach_ ? maskReach_->masked.size() + 1 : 0, nullptr,
                      std::nullopt};
    if (coverFor(factor, frame))
        now.cover = gesturePictures_->cover;
    const LiveAreaFound* was = liveAreaFound_ ? &*liveAreaFound_ : nullptr;
    if (was && was->serial == now.serial && was->composedAt == now.composedAt && was->gesture == now.gesture
        && was->factor == now.factor && was->scale == now.scale && was->frame == now.frame && was->origin == now.origin
        && was->items == now.items && was->indexed == now.indexed && was->masked == now.masked && was->cover == now.cover)
        return was->area;
    now.area = findLiveArea(factor, frame);
    liveAreaFound_ = std::move(now);
    return liveAreaFound_->area;
}

std::optional<PageCanvas::LiveArea> PageCanvas::findLiveArea(double factor, const QRect& frame) const
{
    LiveArea area;
    area.indexed = gestureIndex_.size() == int(composed.size());
    area.reach = liveParts_->reach && maskReach_ && maskReach_->masked.size() == composed.size();
    // With the cover grid, only the cells where a moving item is not behind a still one that
    // covers them.
    const CoverGrid* cover = liveParts_->reach ? nullptr : coverFor(factor, frame);
    if (cover) {
        // The moving items cover what lies below them where they are now, when they moved only.
        const GesturePictures& g = *gesturePictures_;
        std::shared_ptr<const CoverGrid> now = g.cover;
        const std::optional<QTransform>& at = liveParts_->composedAt;
        if (!g.movingCovers.empty() && g.coverAt && at && g.coverAt->type() <= QTransform::TxScale && at->type() <= QTransform::TxScale
            && g.coverAt->isInvertible()) {
            const double k = scale_ * factor;
            std::shared_ptr<CoverGrid> moved = spareOf(g.spareCovers, [&] { return std::make_shared<CoverGrid>(*g.cover); });
            *moved = *g.cover;
            // Their areas in device pixels where they are now (in room kept for the next step),
            // then the cells they cover.
            std::vector<std::pair<int, QRectF>>& areas = g.movedCovers;
            areas.resize(g.movingCovers.size());
            if (g.coverAt->type() <= QTransform::TxTranslate && at->type() <= QTransform::TxTranslate) {
                const QPointF shift(at->dx() - g.coverAt->dx(), at->dy() - g.coverAt->dy());
                forEachInPieces(areas.size(), [&](size_t first, size_t last) {
                    for (size_t n = first; n < last; ++n) {
                        const auto& [i, a] = g.movingCovers[n];
                        areas[n] = {i, rects::pageToDevice(a.translated(shift), origin_, k)};
                    }
                });
            } else {
                // A resize: the layers' outlines are scaled about the anchor, and with them the
                // upright rectangles inside them.
                const QTransform step = g.coverAt->inverted() * *at;
                forEachInPieces(areas.size(), [&](size_t first, size_t last) {
                    for (size_t n = first; n < last; ++n) {
                        const auto& [i, a] = g.movingCovers[n];
                        areas[n] = {i, rects::pageToDevice(step.mapRect(a), origin_, k)};
                    }
                });
            }
            moved->coverAll(areas);
            now = std::move(moved);
            cover = now.get();
        }
        std::shared_ptr<ShownCells> shown = spareOf(g.spareShown, [] { return std::make_shared<ShownCells>(); });
        cover->clear(*shown);
        // Where the changing items are now in device pixels (in room kept for the next step),
        // then the blocks where they show.
        const std::vector<std::pair<int, int>>& runs = liveParts_->changing;
        std::vector<size_t>& starts = g.placeStarts;
        starts.resize(runs.size() + 1);
        size_t total = 0;
        for (size_t r = 0; r < runs.size(); ++r) {
            starts[r] = total;
            total += size_t(std::max(runs[r].second, 0));
        }
        starts[runs.size()] = total;
        std::vector<std::pair<int, QRect>>& places = g.places;
        places.resize(total);
        std::atomic<bool> unbounded{false};
        forEachInPieces(total, [&](size_t first, size_t last) {
            // The run that holds the piece's first place (runs of no items end where they start).
            size_t run = size_t(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
            for (size_t n = first; n < last; ++n) {
                while (n >= starts[run + 1])
                    ++run;
                const int i = runs[run].first + int(n - starts[run]);
                const QRectF& b = composed[size_t(i)].bounds;
                if (b.isNull())
                    unbounded = true;
                places[n] = {i, deviceRect(b, origin_, scale_, factor, frame)};
            }
        });
        const bool bounded = !unbounded;
        if (bounded)
            cover->showBlocksOfAll(*shown, places, kCoverBlock);
        if (bounded) {
            area.region = cover->region(*shown);
            area.cover = std::move(now);
            area.shown = std::move(shown);
        }
    }
    if (!area.shown) {
        // Everywhere the changing items are now.
        std::vector<QRect> places;
        for (const auto& [start, count] : liveParts_->changing) {
            if (count <= 0)
                continue;
            QRectF b;
            for (int i = start; i < start + count; ++i)
                b = b.united(composed[size_t(i)].bounds);
            if (!b.isNull())
                places.push_back(deviceRect(b, origin_, scale_, factor, frame));
        }
        area.region = regionOf(places, frame);
    }
    if (liveParts_->reach && (!area.reach || !area.indexed))
        return std::nullopt;
    if (area.reach) {
        area.outline = liveGesture().value_or(QTransform()).map(maskReach_->area);
        area.region += deviceRect(area.outline.boundingRect(), origin_, scale_, factor, frame);
    }
    return area;
}

std::optional<QRegion> PageCanvas::changedRegion()
{
    if (!page || !painted_ || dirtyAll_ || pixel_->stroke())
        return std::nullopt;
    if (drawsAsync())
        return asyncChangedRegion();
    if (painted_->view != currentBackdropKey().section(QLatin1Char('|'), 1))
        return std::nullopt;
    QRegion region = painted_->changing;
    if (liveGesture()) {
        // The composition of this step, as its frame will have it.
        recompose();
        if (!liveParts_)
            return std::nullopt;
        const double factor = backingScaleFactor();
        const QRect frame(0, 0, int(std::floor(width() * factor)), int(std::floor(height() * factor)));
        if (painted_->liveSerial != liveParts_->serial) {
            // The first step: the frame on screen is the still one the gesture began from, and
            // its picture differs from the gesture's only where the moving items were.
            if (painted_->liveSerial >= 0 || !painted_->sharp || painted_->gen != composedGen || !liveParts_->staticBounds)
                return std::nullopt;
            std::vector<QRect> places;
            for (const QRectF& b : *liveParts_->staticBounds)
                if (!b.isNull())
                    places.push_back(deviceRect(b, origin_, scale_, factor, frame));
            region += viewPoints(regionOf(places, frame), factor);
        }
        const std::optional<LiveArea> live = liveArea(factor, frame);
        if (!live)
            return std::nullopt;
        region += viewPoints(live->region, factor);
    } else if (painted_->liveSerial >= 0 || !painted_->sharp || painted_->gen != composedGen
               || (composedFor && composedFor->endsWith(QStringLiteral("|live"))) || backdropKey != currentBackdropKey()) {
        return std::nullopt;
    }
    return region + overlayMarks() + outlinesApart();
}

void PageCanvas::updateChanged()
{
    if (const std::optional<QRegion> region = changedRegion())
        update(*region);
    else
        update();
}

std::vector<Drawable> PageCanvas::liveErasePreview() const
{
    const auto& stroke = pixel_->stroke();
    if (!stroke)
        return composed;
    std::vector<Drawable> out = composed;
    const double radius = std::max(finiteOr(eraseRadius, 24), 0.5);
    const double softness = clampFinite(eraseSoftness, 0, 1, 0.5);
    for (Drawable& d : out)
        if (d.layer->id == stroke->layer && d.image) {
            auto erased = std::make_shared<Layer>(*d.layer);
            erased->imageEdits.edit().erasures.push_back(EraseStroke::brush(stroke->points, radius, softness));
            d.setLayer(std::move(erased));
        }
    return out;
}

// ---- Overlays ---------------------------------------------------------------------------------

void PageCanvas::drawOverlays(QPainter& painter)
{
    drawOverlayMarks(painter);
    if (page && !points_->isEditing())
        drawMinimap(painter);
}

QRegion PageCanvas::outlinesApart()
{
    return selectionFrames().size() >= kOutlinesApartFrom ? outlinesArea() : QRegion();
}

QRegion PageCanvas::overlayMarks()
{
    AreaRecorder marks(size());
    {
        QPainter p(&marks);
        drawOverlays(p);
    }
    QRegion region = marks.area();
    for (const ArtboardLabel& label : artboards)
        if (!label.hit.isNull() && rects::isFinite(label.hit)) {
            const QRectF r(viewPoint(label.hit.topLeft()), viewPoint(label.hit.bottomRight()));
            if (rects::isFinite(r))
                region += r.normalized().toAlignedRect().adjusted(-2, -2, 2, 2).intersected(rect());
        }
    return region;
}

void PageCanvas::drawOverlayMarks(QPainter& painter)
{
    const OverlayStyle style{palette().color(QPalette::Highlight), std::max(scale_, kMinScale)};

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale_, scale_);
    painter.translate(-origin_);

    // Selection outlines, moved or resized with the gesture in progress. A move's outlines are
    // dashed where they were and moved by its offset: the same dashes moved, which need not be
    // found again. Where many lie is measured apart (outlinesArea).
    if (dynamic_cast<const AreaRecorder*>(painter.device())) {
        if (selectionFrames().size() < kOutlinesApartFrom) {
            // Where the dashes lie: each outline's four edges, the dashes' width wide.
            const std::vector<QRectF>& outlines = selectionOutlines(false);
            painter.setPen(solidPen(style.accent, selectionDashes(style.u).width));
            painter.drawRects(outlines.data(), int(outlines.size()));
        }
    } else if (!outlinesShownAsync()) {
        // A move or resize whose content is drawn on another thread shows them where the still
        // frame had them until its first step is shown.
        const bool carried = move_->isMoving() || (async_ && resizesOutlines());
        if (!keptDashes_)
            keptDashes_ = overlay::keepDashes();
        const SelectionDashes d = selectionDashes(style.u);
        const std::vector<QRectF>& outlines = selectionOutlines(carried);
        drawDashedFrames(painter, outlines, style.accent, d.width, d.dash, d.gap,
                         move_->isMoving() && !async_ ? move_->offset() : QPointF(), keptDashes_.get(), outlinesVersion_);
    }
    // Such a move's outlines go with its layers as they are drawn; the selection's bounds follow
    // the pointer.
    if (async_ && move_->isMoving())
        if (const std::optional<QRectF> bounds = selectionBounds(); bounds && rects::isFinite(*bounds)) {
            const SelectionDashes d = selectionDashes(style.u);
            drawDashedFrames(painter, {bounds->translated(move_->offset()).adjusted(-1, -1, 1, 1)}, style.accent, d.width, d.dash,
                             d.gap);
        }
    // A picture on its way: the frame it will land in, drawn as a box being drawn is.
    if (!placeholders_.empty()) {
        painter.setPen(dashedPen(style.accent, 1 / style.u, style.u));
        painter.setBrush(Qt::NoBrush);
        painter.drawRects(placeholders_.data(), int(placeholders_.size()));
    }
    // Each tool's own overlay, in a fixed order; the artboard titles sit between the path
    // tools and the picture tools.
    move_->paint(painter, style);
    resizeRotate_->paint(painter, style);
    points_->paint(painter, style);
    pen_->paint(painter, style);
    drawArtboardTitles(painter, style.u);
    crop_->paint(painter, style);
    box_->paint(painter, style);
    pixel_->paint(painter, style);
    painter.restore();
}

PageCanvas::OutlinesFor PageCanvas::outlinesFor(bool carried) const
{
    OutlinesFor key;
    selectionFrames(); // made anew when they are out of date (none without a page)
    key.frames = page && selectionFrames_ ? selectionFrames_->serial : -1;
    key.carried = carried;
    key.moving = move_->isMoving();
    if (key.moving)
        key.offset = move_->offset();
    key.resizing = !key.moving && resizeRotate_->handle().has_value();
    if (key.resizing) {
        key.scale = resizeRotate_->resizeScale();
        key.anchor = resizeRotate_->resizeAnchor();
    }
    return key;
}

const std::vector<QRectF>& PageCanvas::selectionOutlines(bool carried)
{
    return *sharedOutlines(carried);
}

namespace {

// The outlines of `frames` (each as `place` puts it, a point wider all round) into `out`, those
// that are not finite left out, and their version for their kept dashes: a digest, the same for
// the same outlines however they came (a selection shown again, a page composed anew around
// it, a marquee's). Many in pieces on several threads.
template <typename Place>
std::uint64_t outlinesOf(const std::vector<QRectF>& frames, std::vector<QRectF>& out, Place place)
{
    out.resize(frames.size());
    std::atomic<bool> unfinite{false};
    // Each piece's digest, joined in order.
    std::vector<Signature> digests(std::max<size_t>(1, (frames.size() + kPieceSize - 1) / kPieceSize));
    forEachInPieces(frames.size(), [&](size_t first, size_t last) {
        Hasher digest;
        for (size_t k = first; k < last; ++k) {
            const QRectF r = place(frames[k]);
            out[k] = r.adjusted(-1, -1, 1, 1);
            digest.add(out[k]);
            if (!rects::isFinite(r))
                unfinite = true;
        }
        digests[first / kPieceSize] = digest.finish();
    });
    Hasher digest;
    digest.add(int(frames.size()));
    for (const Signature& d : digests)
        digest.add(d);
    const Signature version = digest.finish();
    if (unfinite)
        out.erase(std::remove_if(out.begin(), out.end(), [](const QRectF& r) { return !rects::isFinite(r); }), out.end());
    return version.a ^ (version.b * 0x9e3779b97f4a7c15ULL);
}

// The view points that the dashes of `outlines`, `width` wide, touch in a view of `view` points
// showing the page at `scale` from `origin`, as the overlays draw them: each outline's four
// edges. Many outlines in pieces on several threads, their areas joined.
QRegion dashesArea(const std::vector<QRectF>& outlines, QSize view, double scale, QPointF origin, double width)
{
    constexpr size_t kPiece = 8192;
    const size_t pieces = std::max<size_t>(1, (outlines.size() + kPiece - 1) / kPiece);
    std::vector<QRegion> areas(pieces);
    const QPen pen = solidPen(Qt::black, width);
    auto measure = [&](int piece) {
        const size_t first = size_t(piece) * kPiece, last = std::min(outlines.size(), first + kPiece);
        AreaRecorder marks(view);
        {
            QPainter p(&marks);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.translate(-origin);
            p.setPen(pen);
            p.drawRects(outlines.data() + first, int(last - first));
        }
        areas[size_t(piece)] = marks.area();
    };
    if (pieces == 1)
        measure(0);
    else
        parallelFor(int(pieces), measure);
    QRegion area;
    for (const QRegion& a : areas)
        area += a;
    return area;
}

} // namespace

PageCanvas::SharedOutlines PageCanvas::sharedOutlines(bool carried)
{
    const OutlinesFor key = outlinesFor(carried);
    if (outlines_ && outlinesMade_ == key)
        return outlines_;
    if (selectionFrames_ && selectionFrames_->picked) {
        // A marquee's selection shown still: its outlines and their area were found as it was
        // picked.
        PickedOutlines picked = std::move(*selectionFrames_->picked);
        selectionFrames_->picked.reset();
        OutlinesFor still;
        still.frames = selectionFrames_->serial;
        if (key == still && picked.outlines) {
            outlines_ = std::move(picked.outlines);
            outlinesVersion_ = picked.version;
            outlinesMade_ = key;
            outlinesArea_ = OutlinesArea{key, picked.scale, picked.origin, picked.size, std::move(picked.area)};
            return outlines_;
        }
    }
    // In room kept from frame to frame, unless a step holds them (steps are taken and let go of
    // on this thread).
    if (!outlines_ || outlines_.use_count() > 1)
        outlines_ = std::make_shared<std::vector<QRectF>>();
    outlinesVersion_ = outlinesOf(selectionFrames(), *outlines_, [&](const QRectF& r) { return carried ? r : previewed(r); });
    outlinesMade_ = key;
    return outlines_;
}

PageCanvas::PickedOutlines PageCanvas::pickedOutlinesRoom()
{
    PickedOutlines picked;
    // The outlines shown now lend their room, unless a step holds them.
    if (outlines_ && outlines_.use_count() == 1)
        picked.outlines = std::move(outlines_);
    else
        picked.outlines = std::make_shared<std::vector<QRectF>>();
    outlines_.reset();
    outlinesMade_.reset();
    picked.scale = scale_;
    picked.origin = origin_;
    picked.size = size();
    picked.width = selectionDashes(std::max(scale_, kMinScale)).width;
    return picked;
}

void PageCanvas::findPickedOutlines(PickedOutlines& picked, const std::vector<QRectF>& frames)
{
    // Shown still, where the marquee found them.
    picked.version = outlinesOf(frames, *picked.outlines, [](const QRectF& r) { return r; });
    picked.area = dashesArea(*picked.outlines, picked.size, picked.scale, picked.origin, picked.width);
}

QRegion PageCanvas::outlinesArea()
{
    const OutlinesFor key = outlinesFor(false);
    // Made first: the outlines of a marquee's selection come with their area.
    const std::vector<QRectF>& outlines = selectionOutlines(false);
    if (outlinesArea_ && outlinesArea_->outlines == key && outlinesArea_->scale == scale_ && outlinesArea_->origin == origin_
        && outlinesArea_->size == size())
        return outlinesArea_->area;
    const double width = selectionDashes(std::max(scale_, kMinScale)).width;
    outlinesArea_ = OutlinesArea{key, scale_, origin_, size(), dashesArea(outlines, size(), scale_, origin_, width)};
    return outlinesArea_->area;
}

void PageCanvas::drawArtboardTitles(QPainter& painter, double u)
{
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.5);
    const bool moving = move_->isMoving();
    for (ArtboardLabel& label : artboards) {
        if (text_->editingID() && label.id == *text_->editingID())
            continue;
        if (!rects::isFinite(label.frame))
            continue;
        const bool isSelected = selected_.contains(label.id);
        QFont f = QApplication::font();
        f.setPixelSize(11);
        f.setWeight(isSelected ? QFont::DemiBold : QFont::Normal);
        const QFontMetricsF metrics(f);
        // Names are plain text: drawn as given, never interpreted as markup.
        const double w = metrics.horizontalAdvance(label.name) / u, h = metrics.height() / u;
        QPointF at(label.frame.left(), label.frame.top() - h - 5 / u);
        if (moving && move_->carries(label.id))
            at += move_->offset();
        painter.save();
        painter.translate(at);
        painter.scale(1 / u, 1 / u);
        painter.setFont(f);
        painter.setPen(isSelected ? accent : secondary);
        painter.drawText(QPointF(0, metrics.ascent()), label.name);
        painter.restore();
        label.hit = QRectF(at.x() - 5 / u, at.y() - 2.5 / u, w + 10 / u, h + 5 / u);
    }
}

void PageCanvas::drawMinimap(QPainter& painter)
{
    // The content's bounds come with the composition.
    if (composesApart())
        return;
    const QRectF content = pageContentBounds();
    const QRectF visible = visibleRect();
    if (content.isNull() || !rects::isFinite(content) || !Minimap::isNeeded(content, visible))
        return;
    const Palette::Appearance look = appearance();
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = palette().color(QPalette::WindowText);
    const QRectF box(16, height() - 160, 160, 120);
    const QTransform t = Minimap::transform(content, visible, QSizeF(160, 120), 10);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 10, 10);
    painter.fillPath(rounded, withAlpha(Palette::rail(look), 0.92));
    painter.setPen(solidPen(Palette::divider(look), 1));
    painter.drawPath(rounded);
    painter.setClipPath(rounded, Qt::IntersectClip);
    painter.translate(box.topLeft());
    std::vector<QRectF> blocks;
    for (const ArtboardLabel& board : artboards)
        blocks.push_back(board.frame);
    if (blocks.empty())
        blocks.push_back(content);
    for (const QRectF& b : blocks)
        if (const auto m = rects::mappedBox(t, b))
            painter.fillRect(m->adjusted(-0.5, -0.5, 0.5, 0.5), withAlpha(secondary, 0.35));
    if (const auto v = rects::mappedBox(t, visible)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(solidPen(accent, 1.5));
        painter.drawRect(*v);
    }
    painter.restore();
}

} // namespace ql
