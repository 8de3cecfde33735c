// Frames of a move, resize or rotation of many layers: the content of each step is drawn on a
// thread of its own while the frames show the content drawn last under the overlays of the step
// now, so that the pointer, the handles and the selection's bounds keep up with the hand however
// long the layers take to draw.

#include "canvas/PageCanvas.h"

#include "canvas/DashedFrames.h"
#include "canvas/Palette.h"
#include "canvas/OverlayPens.h"
#include "canvas/Rects.h"
#include "canvas/TileCache.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/ResizeRotateTool.h"
#include "core/Parallel.h"

#include <QPainter>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace ql {

thread_local const PageCanvas::StepTaken* PageCanvas::drawingStep_ = nullptr;

namespace {

// The thread that draws the steps (each on the canvas's band threads in turn): one, as a step
// begins only once the one before is shown.
QThreadPool& stepPool()
{
    static QThreadPool* const pool = newPool(1);
    return *pool;
}

constexpr int kMaxSide = 16384;

// How long the pointer holds still before the step is drawn while the moving layers are
// carried (as long as a zoom waits for sharp tiles).
constexpr int kRestMs = 30;

// The room of a step's picture: the view's pixels, whole tiles across and down.
QSize roomFor(QSize pixels)
{
    return QSize((pixels.width() + kTileSide - 1) / kTileSide * kTileSide, (pixels.height() + kTileSide - 1) / kTileSide * kTileSide);
}

} // namespace

struct PageCanvas::AsyncFrames {
    // The view the shown content is of (the backdrop key without the composition's generation),
    // at `factor` device pixels a view point, `pixels` in all.
    QString view;
    double factor = 0;
    QSize pixels;
    // What the frames show: the still frame's tiles until a step is drawn, then the picture of
    // the step drawn last (`picture`), as tiles that are views into it.
    ViewTiles shown;
    QImage picture;
    std::optional<QTransform> shownStep;
    int shownSerial = 0; // a new one whenever what is shown changes
    // Where the overlays of the last frame were (view points, without the selection's many
    // outlines), and the serial of the content it showed.
    QRegion marks;
    int markedSerial = -1;
    // The step being drawn into `drawn` on the step thread; `spare` is a picture shown before,
    // for the next step to draw into.
    QFuture<void> drawing;
    StepTaken taken;
    QImage drawn, spare;
    // The view without the moving layers and the moving layers alone with their outlines, drawn
    // at the step `carriedAt` on the step thread before the first step: the frames of steps not
    // drawn yet show the moving picture carried from there to the step now, over the still one.
    // `carriedWanted` once a step has been begun with them; `carriedDrawn` set by the step
    // thread when they are done, `carriedTaken` once the frames have taken them.
    CarriedPictures carried;
    std::optional<QTransform> carriedAt;
    bool carriedWanted = false;
    // Every item drawn moves and nothing else is drawn: until a step is drawn, the frames carry
    // the still frame's tiles from rest to the step now, over the canvas colour.
    bool fromRest = false;
    // Else, when the layers that stay are few: the still frame's tiles where they differ from
    // the view without the moving layers, over that view (`screen`), drawn on the step thread
    // before the moving layers are, and carried from rest by the frames until those are.
    CarriedPictures screen;
    // Device pixels: what clips the moving layers (artboards), and where those it does not clip
    // were (a few), which the frames carry with them.
    std::optional<QRegion> screenClip;
    std::vector<QRectF> screenFree;
    std::atomic<bool> screenDrawn{false};
    bool screenTaken = false;
    std::atomic<bool> carriedDrawn{false};
    bool carriedTaken = false;
    // Whether the last frame showed them, and where (view points).
    bool carriedShown = false;
    QRect carriedArea;
    // Whether the last frame showed the moving layers as the still frame's tiles had them,
    // carried from rest.
    bool stillCarried = false;
    // While the frames carry the moving layers, a step is drawn once the pointer has held still
    // this long: one drawn while it moves would be behind it when done, and would take the
    // cores the frames need.
    QTimer rest;
    // Taken and let go of by each thread where the step passes from one to the other, so that
    // the thread sanitizer sees their order too (the pool and the future hand it over inside
    // Qt, whose own locks it does not see).
    std::mutex handoff;
    void handOver() { std::lock_guard lock(handoff); }
    // Waits for the step being drawn and takes what it did.
    void waitDrawn()
    {
        drawing.waitForFinished();
        handOver();
    }
};

void PageCanvas::AsyncFramesDeleter::operator()(AsyncFrames* frames) const
{
    // Its pictures are the view's size several times over: let go of on another thread.
    std::vector<QImage> pictures = std::move(frames->shown.images);
    for (QImage* image : {&frames->picture, &frames->drawn, &frames->spare, &frames->carried.still, &frames->carried.moving,
                          &frames->screen.still, &frames->screen.moving})
        pictures.push_back(std::exchange(*image, QImage()));
    TileCache::letGo(std::move(pictures));
    delete frames;
}

void PageCanvas::letGoOfHeld()
{
    if (held_)
        TileCache::letGoOf(std::exchange(held_, std::nullopt));
}

void PageCanvas::letGoOfLiveParts()
{
    if (liveParts_)
        TileCache::letGoOf(std::exchange(liveParts_, std::nullopt));
}

bool PageCanvas::drawsAsync()
{
    const std::optional<QTransform> live = liveGesture();
    if (!live || !page || pixel_->stroke()) {
        endAsyncFrames();
        return false;
    }
    if (async_)
        return true;
    // Fewer layers draw their steps apart once a frame of them has found too many items to draw
    // again (moving layers spread over a crowded view), or from the first step of a move the
    // work ahead found would. A move of everything by whole device pixels shows the still tiles
    // moved instead.
    const bool slow = liveParts_ && liveParts_->serial == slowLiveSerial_;
    if ((selected_.size() < kAsyncFramesFrom && !slow && (liveParts_ || !foreseesSlowMove())) || contentShift())
        return false;
    async_.reset(new AsyncFrames);
    // Read here, before the step thread composes anything.
    const ContentView view = contentView();
    async_->fromRest = liveParts_ ? drawsMovingLayersAlone(view) : view.boards.empty() && carriesEverything();
    async_->rest.setSingleShot(true);
    connect(&async_->rest, &QTimer::timeout, this, [this] {
        if (async_ && liveGesture())
            beginAsyncStep(false);
    });
    // The still frame's tiles show until the first step is drawn, when they are of this view.
    if (!gesturePictures_)
        offerShownPicture();
    showStill(backingScaleFactor());
    // Begun on this thread: the frames show what the last of its frames showed.
    if (async_->shown.images.empty())
        showLastLiveFrame();
    return true;
}

bool PageCanvas::beginStepsApart()
{
    if (async_ || !liveParts_ || liveParts_->serial != slowLiveSerial_)
        return false;
    // The gesture's first frame: its pictures still hold the still frame's tiles as the screen
    // shows them, where its steps begin.
    if (gesturePictures_ && gesturePictures_->whole.isNull() && !gesturePictures_->tilesDrawn && painted_ && painted_->sharp
        && painted_->liveSerial < 0 && painted_->gen == composedGen && painted_->view == currentBackdropKey().section(QLatin1Char('|'), 1))
        shownTiles_ = gesturePictures_->tiles;
    return drawsAsync();
}

void PageCanvas::showLastLiveFrame()
{
    AsyncFrames& a = *async_;
    if (!lastLive_ || !gesturePictures_ || !liveParts_ || !liveParts_->composedAt || !painted_
        || painted_->liveSerial != liveParts_->serial)
        return;
    const LastLiveFrame& last = *lastLive_;
    const GesturePictures& g = *gesturePictures_;
    if (last.key != g.key || g.key.section(QLatin1Char('|'), 1, -2) != a.view)
        return;
    // The pictures where that frame drew no piece, which must not still show moving layers
    // where they were, and its pieces over them.
    QRegion pieces;
    for (const auto& piece : last.pieces)
        pieces += piece.first;
    if (!(g.stale - pieces).isEmpty())
        return;
    QImage picture = g.copy(QRect(QPoint(0, 0), roomFor(a.pixels)));
    if (picture.isNull())
        return;
    // The pieces over it, in bands of rows on several threads.
    uchar* const bits = picture.bits();
    const qsizetype bytesPerLine = picture.bytesPerLine();
    const int bands = (picture.height() + kTileSide - 1) / kTileSide;
    parallelFor(bands, [&](int k) {
        const QRect rows(0, k * kTileSide, picture.width(), std::min(kTileSide, picture.height() - k * kTileSide));
        for (const auto& [rect, part] : last.pieces) {
            const QRect common = rect & rows;
            for (int y = common.top(); y <= common.bottom(); ++y)
                std::memcpy(reinterpret_cast<QRgb*>(bits + qsizetype(y) * bytesPerLine) + common.left(),
                            reinterpret_cast<const QRgb*>(part.constScanLine(y - rect.top())) + (common.left() - rect.left()),
                            size_t(common.width()) * sizeof(QRgb));
        }
    });
    picture.setDevicePixelRatio(a.factor);
    // With the selection's outlines at that step dashed over it, as a step drawn has them.
    const QTransform at = *liveParts_->composedAt;
    StepTaken step{at, contentView(), currentBackdropKey(), {}, QPointF(), palette().color(QPalette::Highlight), {}};
    if (move_->isMoving() || resizesOutlines()) {
        auto outlines = std::make_shared<std::vector<QRectF>>();
        for (const QRectF& frame : selectionFrames()) {
            const QRectF r = at.mapRect(frame);
            if (rects::isFinite(r))
                outlines->push_back(r.adjusted(-1, -1, 1, 1));
        }
        step.outlines = std::move(outlines);
    }
    {
        QPainter painter(&picture);
        dashOutlines(painter, step);
    }
    a.taken = std::move(step);
    a.drawn = std::move(picture);
    adoptAsyncStep();
}

void PageCanvas::showStill(double factor)
{
    AsyncFrames& a = *async_;
    waitForAsyncStep();
    a.drawing = QFuture<void>();
    a.shown = ViewTiles();
    a.picture = QImage();
    a.shownStep.reset();
    ++a.shownSerial;
    // The carried pictures are of the view they were drawn for.
    a.carried = CarriedPictures();
    a.carriedAt.reset();
    a.carriedWanted = false;
    a.carriedDrawn = false;
    a.carriedTaken = false;
    a.screen = CarriedPictures();
    a.screenClip.reset();
    a.screenFree.clear();
    a.screenDrawn = false;
    a.screenTaken = false;
    a.view = currentBackdropKey().section(QLatin1Char('|'), 1);
    a.factor = factor;
    a.pixels = QSize(int(std::clamp(std::floor(width() * factor), 1.0, double(kMaxSide))),
                     int(std::clamp(std::floor(height() * factor), 1.0, double(kMaxSide))));
    if (shownTiles_ && shownTiles_->factor == factor && shownTiles_->covers(a.pixels))
        a.shown = *shownTiles_;
}

void PageCanvas::drawStep(QImage& image, const StepTaken& step, double factor, QSize pixels)
{
    const QSize room = roomFor(pixels);
    if (image.size() != room)
        image = QImage(room, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(factor);
    drawingStep_ = &step;
    composeStep(step.step);
    {
        QPainter painter(&image);
        liveDrawn_.reset();
        if (!drawLiveParts(painter, QRegion(QRect(QPoint(0, 0), pixels)))) {
            lastLive_.reset();
            drawLiveContent(painter);
        }
        // The outlines of the selection go with the layers, as they were at this step.
        dashOutlines(painter, step);
    }
    drawingStep_ = nullptr;
}

void PageCanvas::dashOutlines(QPainter& painter, const StepTaken& step)
{
    if (!step.outlines || step.outlines->empty())
        return;
    const overlay::SelectionDashes d = overlay::selectionDashes(std::max(step.view.scale, kMinScale));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(step.view.scale, step.view.scale);
    painter.translate(-step.view.origin);
    overlay::drawDashedFrames(painter, *step.outlines, step.accent, d.width, d.dash, d.gap, step.offset);
}

void PageCanvas::waitForAsyncStep() const
{
    if (async_ && async_->drawing.isValid())
        async_->waitDrawn();
}

void PageCanvas::stopAsyncStep()
{
    if (!async_)
        return;
    if (!async_->drawing.isValid()) {
        holdLastAsyncFrame();
        return;
    }
    stepStopped_ = true;
    async_->waitDrawn();
    stepStopped_ = false;
    holdLastAsyncFrame();
    // Their pictures are let go of on another thread: handing that much memory back to the
    // system here holds up the release.
    std::vector<QImage> pictures;
    for (QImage* image : {&async_->picture, &async_->drawn, &async_->spare, &async_->carried.still, &async_->carried.moving,
                          &async_->screen.still, &async_->screen.moving})
        pictures.push_back(std::exchange(*image, QImage()));
    for (QImage& tile : async_->shown.images)
        pictures.push_back(std::move(tile));
    async_->shown = ViewTiles();
    async_.reset();
    // What it was drawing into may be part drawn: the gesture's pictures and its last frame.
    if (gesturePictures_) {
        pictures.push_back(std::exchange(gesturePictures_->whole, QImage()));
        pictures.push_back(std::exchange(gesturePictures_->drawn, QImage()));
        for (QImage& tile : gesturePictures_->tiles.images)
            pictures.push_back(std::exchange(tile, QImage()));
    }
    gesturePictures_.reset();
    lastLive_.reset();
    TileCache::letGo(std::move(pictures));
}

void PageCanvas::holdLastAsyncFrame()
{
    letGoOfHeld();
    const std::optional<QTransform> now = liveGesture();
    if (!async_ || !now)
        return;
    AsyncFrames& a = *async_;
    if (a.view != currentBackdropKey().section(QLatin1Char('|'), 1))
        return;
    HeldFrame held;
    held.view = a.view;
    held.factor = a.factor;
    held.pixels = a.pixels;
    held.selection = selected_;
    if (a.carriedShown && carriedReady()) {
        held.carried = a.carried;
        held.carry = carriedTo(*now);
    } else if (a.shownStep == *now && !a.shown.images.empty() && !a.picture.isNull()) {
        held.shown = a.shown;
        held.picture = a.picture;
    } else if (carriesStillTiles()
               || (!a.shownStep && a.shown.factor == a.factor && a.shown.covers(a.pixels) && drawsMovingLayersAlone(contentView()))) {
        // Let go of before a step showed them: the still frame's tiles the frames showed,
        // carried from rest to where the gesture left them, as its carried pictures would be
        // (read where they lie: a copy of the view's would hold up the release).
        held.carried.still = bareRow(contentView(), a.pixels.width());
        held.carried.movingTiles = a.shown;
        held.carry = carriedBetween(QTransform(), *now);
    } else {
        return;
    }
    held_ = std::move(held);
}

void PageCanvas::endAsyncFrames()
{
    waitForAsyncStep();
    async_.reset();
}

bool PageCanvas::resizesOutlines() const
{
    return !move_->isMoving() && resizeRotate_->handle().has_value();
}

bool PageCanvas::outlinesShownAsync() const
{
    if (!async_)
        return false;
    const AsyncFrames& a = *async_;
    return ((a.shownStep || a.carriedShown) && (move_->isMoving() || resizesOutlines())) || (a.carriedShown && a.carried.dashes);
}

void PageCanvas::adoptAsyncStep()
{
    AsyncFrames& a = *async_;
    a.waitDrawn();
    a.drawing = QFuture<void>();
    // Not drawn (no room for it, or the carried pictures drawn instead): the frames show what
    // they did.
    if (a.drawn.isNull())
        return;
    // Its picture as tiles that are views into it, as the still frame's are tiles.
    ViewTiles tiles;
    tiles.factor = a.factor;
    tiles.columns = a.drawn.width() / kTileSide;
    for (int y = 0; y < a.drawn.height(); y += kTileSide)
        for (int x = 0; x < a.drawn.width(); x += kTileSide)
            tiles.images.emplace_back(a.drawn.bits() + qsizetype(y) * a.drawn.bytesPerLine() + qsizetype(x) * 4, kTileSide, kTileSide,
                                      a.drawn.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
    a.shown = std::move(tiles);
    a.spare = std::exchange(a.picture, std::exchange(a.drawn, QImage()));
    a.shownStep = a.taken.step;
    ++a.shownSerial;
    // The gesture's pictures hold what they need of the still frame's tiles.
    stopBackdropJob();
    if (tiles_)
        tiles_->release();
    shownTiles_.reset();
    backdrop = QImage();
    backdropKey.clear();
    backdropView_.reset();
}

void PageCanvas::beginAsyncStep(bool wait)
{
    AsyncFrames& a = *async_;
    const QTransform step = *liveGesture();
    if (a.drawing.isValid() || a.shownStep == step)
        return;
    // The outlines of a move or resize change with every step: they are dashed with its content
    // (a move's carried by its offset, as the still frame's dashes are).
    const bool moving = move_->isMoving();
    const bool dashed = moving || resizesOutlines();
    // The first step begun on the step thread draws the moving layers apart instead, for the
    // frames to carry (a rotation's outlines stay where they are, over them).
    const bool carried = !wait && !a.carriedWanted && (dashed || resizeRotate_->liveRotation().has_value());
    a.taken = StepTaken{step,
                        contentView(),
                        currentBackdropKey(),
                        dashed ? sharedOutlines(moving) : nullptr,
                        moving ? move_->offset() : QPointF(),
                        palette().color(QPalette::Highlight),
                        carried && !dashed ? sharedOutlines(false) : nullptr};
    a.drawn = std::exchange(a.spare, QImage());
    if (wait) {
        drawStep(a.drawn, a.taken, a.factor, a.pixels);
        adoptAsyncStep();
        return;
    }
    a.carriedWanted = a.carriedWanted || carried;
    a.handOver();
    // The still frame's tiles, while they are what the frames show.
    ViewTiles still = carried && !a.shownStep ? a.shown : ViewTiles();
    a.drawing = QtConcurrent::run(&stepPool(), [this, &a, carried, still = std::move(still)] {
        a.handOver();
        if (carried) {
            if (!a.fromRest && !still.images.empty() && drawScreenPictures(still)) {
                a.handOver();
                a.screenDrawn = true;
                QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
            }
            drawCarriedPictures(still);
            if (stepStopped_)
                return;
            // The frames after carry the moving layers; a step is drawn once the pointer rests.
            const bool made = a.carriedAt.has_value();
            if (made)
                a.spare = std::exchange(a.drawn, QImage());
            a.handOver();
            a.carriedDrawn = true;
            if (made) {
                QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
                return;
            }
        }
        drawStep(a.drawn, a.taken, a.factor, a.pixels);
        a.handOver();
        // The frame after shows it.
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    });
}

void PageCanvas::paintAsync(QPainter& painter, double factor)
{
    AsyncFrames& a = *async_;
    if (a.factor != factor || a.view != currentBackdropKey().section(QLatin1Char('|'), 1)) {
        // The view changed under the gesture: the step now is drawn for it at once.
        showStill(factor);
        a.shown = ViewTiles();
    }
    if (a.drawing.isValid() && a.drawing.isFinished())
        adoptAsyncStep();
    if (a.shown.images.empty())
        beginAsyncStep(true);
    // A step not drawn yet shows the moving layers carried to it, where they can be.
    const QTransform now = *liveGesture();
    a.carriedShown = a.shownStep != now && carriedReady();
    a.stillCarried = false;
    if (a.carriedShown) {
        drawCarried(painter, a.carried, carriedTo(now), factor, paintArea_, a.pixels);
        a.carriedArea = carriedArea(now);
    } else if (carriesStillTiles()) {
        CarriedPictures rest;
        rest.still = bareRow(contentView(), a.pixels.width());
        rest.movingTiles = a.shown;
        drawCarried(painter, rest, carriedBetween(QTransform(), now), factor, paintArea_, a.pixels);
        a.stillCarried = true;
    } else if (carriesScreen()) {
        const QTransform carry = carriedBetween(QTransform(), now);
        drawCarried(painter, a.screen, carry, factor, paintArea_, a.pixels);
        // Outside what clips them, the moving layers show nothing.
        if (a.screenClip) {
            QRegion shows = *a.screenClip;
            for (const QRectF& r : a.screenFree)
                shows += carry.mapRect(r).toAlignedRect();
            drawOpaque(painter, a.screen.still, factor, paintArea_ - shows);
        }
        a.stillCarried = true;
    } else {
        a.shown.draw(painter, paintArea_, a.pixels);
    }
}

bool PageCanvas::carriesStillTiles() const
{
    const AsyncFrames& a = *async_;
    return a.fromRest && !a.shownStep && a.shown.factor == a.factor && a.shown.covers(a.pixels);
}

bool PageCanvas::carriesScreen() const
{
    AsyncFrames& a = *async_;
    if (a.shownStep || !a.screenDrawn)
        return false;
    if (!a.screenTaken) {
        a.handOver();
        a.screenTaken = true;
    }
    return true;
}

bool PageCanvas::drawScreenPictures(const ViewTiles& still)
{
    AsyncFrames& a = *async_;
    const StepTaken& step = a.taken;
    if (maskReach_ || step.view.hidden || still.factor != a.factor || !still.covers(a.pixels) || !composedFromPage())
        return false;
    // The composition is the still one until the step composes it: the selected layers' items
    // are the moving ones (a layer inside a group drawn as one picture has none of its own).
    std::vector<char> moving(composed.size(), 0);
    for (const QString& id : std::as_const(selected_)) {
        const auto it = itemsOf_.constFind(id);
        if (it == itemsOf_.constEnd() || it->first < 0 || it->second < 0 || size_t(it->first) + size_t(it->second) > composed.size())
            return false;
        std::fill(moving.begin() + it->first, moving.begin() + it->first + it->second, 1);
    }
    std::vector<Drawable> rest;
    // Moving layers clipped by what stays (inside artboards) show only within it, when it is an
    // upright rectangle; beside them, a few clipped by nothing show where they are carried.
    std::vector<const QPainterPath*> clips;
    std::vector<QRectF> free;
    const double k = step.view.scale * a.factor;
    for (size_t i = 0; i < composed.size(); ++i) {
        if (!moving[i]) {
            rest.push_back(composed[i]);
            continue;
        }
        const std::optional<QPainterPath>& clip = composed[i].clip();
        if (!clip && composed[i].bounds.isNull()) // drawn everywhere
            return false;
        if (!clip)
            free.push_back(rects::pageToDevice(composed[i].bounds, step.view.origin, k).adjusted(-2, -2, 2, 2));
        else if (std::find(clips.rbegin(), clips.rend(), &*clip) == clips.rend())
            clips.push_back(&*clip);
        if (clips.size() > kScreenClips || (!clips.empty() && free.size() > kScreenClips))
            return false;
    }
    std::optional<QRegion> clipArea;
    if (!clips.empty()) {
        clipArea.emplace();
        for (const QPainterPath* clip : clips) {
            const QPolygonF corners = clip->toFillPolygon();
            const QRectF box = corners.boundingRect();
            if (!std::all_of(corners.begin(), corners.end(), [&](QPointF p) {
                    return (p.x() == box.left() || p.x() == box.right()) && (p.y() == box.top() || p.y() == box.bottom());
                }))
                return false;
            *clipArea += rects::pageToDevice(box, step.view.origin, k).toAlignedRect() & QRect(QPoint(0, 0), a.pixels);
        }
    } else {
        free.clear();
    }
    // Drawing many that stay would hold up the moving layers' own picture for little.
    if (rest.size() > composed.size() / kFewStayFor)
        return false;
    const QRect frame(QPoint(0, 0), a.pixels);
    CarriedPictures pictures;
    pictures.still = QImage(a.pixels, QImage::Format_ARGB32_Premultiplied);
    pictures.moving = still.copy(frame);
    if (pictures.still.isNull() || pictures.moving.isNull())
        return false;
    drawingStep_ = &step;
    drawContentInBands(pictures.still, a.factor, rest);
    drawingStep_ = nullptr;
    if (stepStopped_)
        return false;
    // What the moving layers showed: where the tiles differ from the view without them (their
    // edges as the tiles show them, over what lay behind).
    const QImage& behind = pictures.still;
    QImage& shown = pictures.moving;
    parallelFor((a.pixels.height() + kTileSide - 1) / kTileSide, [&](int band) {
        for (int y = band * kTileSide, last = std::min(a.pixels.height(), (band + 1) * kTileSide); y < last; ++y) {
            const QRgb* b = reinterpret_cast<const QRgb*>(behind.constScanLine(y));
            QRgb* m = reinterpret_cast<QRgb*>(shown.scanLine(y));
            for (int x = 0; x < a.pixels.width(); ++x)
                if (m[x] == b[x])
                    m[x] = 0;
        }
    });
    a.screen = std::move(pictures);
    a.screenClip = std::move(clipArea);
    a.screenFree = std::move(free);
    return true;
}

bool PageCanvas::showedCarriedLayers() const
{
    return async_ && (async_->carriedShown || async_->stillCarried);
}

bool PageCanvas::carriedReady() const
{
    AsyncFrames& a = *async_;
    if (!a.carriedTaken && a.carriedDrawn) {
        a.handOver();
        a.carriedTaken = true;
    }
    return a.carriedTaken && a.carriedAt;
}

QTransform PageCanvas::carriedTo(const QTransform& step) const
{
    return carriedBetween(*async_->carriedAt, step);
}

QTransform PageCanvas::carriedBetween(const QTransform& from, const QTransform& step) const
{
    // A page point at `from` goes back to where the layer was at rest, then to the step now;
    // device pixels from and to the view's page points.
    const double k = scale_ * async_->factor;
    const QTransform device = QTransform::fromTranslate(-origin_.x(), -origin_.y()) * QTransform::fromScale(k, k);
    return device.inverted() * from.inverted() * step * device;
}

bool PageCanvas::drawsMovingLayersAlone(const ContentView& view) const
{
    if (!liveParts_ || liveParts_->reach || liveParts_->widened || !view.boards.empty())
        return false;
    size_t moving = 0;
    for (const auto& [start, count] : liveParts_->changing)
        moving += size_t(std::max(count, 0));
    return moving == composed.size();
}

QImage PageCanvas::bareRow(const ContentView& view, int width)
{
    QImage row(QSize(width, 1), QImage::Format_ARGB32_Premultiplied);
    row.fill(Palette::canvas(view.look));
    return row;
}

QRect PageCanvas::carriedArea(const QTransform& step) const
{
    const AsyncFrames& a = *async_;
    const QRectF device = carriedTo(step).mapRect(QRectF(QRect(a.carried.at, a.carried.moving.size())));
    if (!rects::isFinite(device) || device.width() > 1e7 || device.height() > 1e7)
        return rect();
    const QRectF points(device.topLeft() / a.factor, device.size() / a.factor);
    return points.toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

void PageCanvas::drawCarriedPictures(const ViewTiles& still)
{
    AsyncFrames& a = *async_;
    const StepTaken& step = a.taken;
    drawingStep_ = &step;
    composeStep(step.step);
    if (liveParts_ && !liveParts_->reach && !liveParts_->widened) {
        std::vector<bool> moving(composed.size(), false);
        for (const auto& [start, count] : liveParts_->changing)
            if (count > 0)
                std::fill(moving.begin() + start, moving.begin() + start + count, true);
        const QRect frame(QPoint(0, 0), a.pixels);
        // The moving picture covers what of the moving layers and their outlines is in view.
        QRect where;
        std::vector<Drawable> carried, rest;
        for (size_t i = 0; i < composed.size(); ++i) {
            const Drawable& d = composed[i];
            if (!moving[i]) {
                rest.push_back(d);
                continue;
            }
            where |= d.bounds.isNull() ? frame : rects::deviceRect(d.bounds, origin_, scale_, a.factor, frame);
            carried.push_back(d);
        }
        const double u = std::max(step.view.scale, kMinScale);
        if (step.outlines)
            for (const QRectF& r : *step.outlines)
                where |= rects::deviceRect(r.translated(step.offset).adjusted(-2 / u, -2 / u, 2 / u, 2 / u), origin_, scale_, a.factor,
                                           frame);
        where &= frame;
        // With nothing else to draw (every layer moving, no artboard), the canvas colour: a row
        // of it stands for every row.
        const bool bare = drawsMovingLayersAlone(step.view);
        CarriedPictures pictures;
        pictures.at = where.topLeft();
        if (bare) {
            pictures.still = bareRow(step.view, a.pixels.width());
        } else if (const std::optional<QSize> ready = readyGesturePictures(a.factor); ready && *ready == a.pixels) {
            // The gesture's picture of everything but the moving layers: the still frame's tiles
            // drawn again only where moving layers showed in them (which the steps after use).
            GesturePictures& g = *gesturePictures_;
            if (g.whole.isNull()) {
                // Mended all over, its tiles become one picture that both share.
                mendGesturePicture(QRegion(frame), a.factor, a.pixels);
                if (stepStopped_) {
                    drawingStep_ = nullptr;
                    return;
                }
                g.whole = g.tiles.copy(frame);
                if (!g.whole.isNull())
                    g.tiles = ViewTiles();
            }
            pictures.still = g.whole;
        } else {
            pictures.still = QImage(a.pixels, QImage::Format_ARGB32_Premultiplied);
            if (!pictures.still.isNull())
                drawContentInBands(pictures.still, a.factor, rest);
        }
        if (stepStopped_) {
            drawingStep_ = nullptr;
            return;
        }
        // Every layer moves and nothing else is drawn: the still frame's tiles hold the moving
        // layers as they were over the canvas colour, to be carried from there.
        const bool fromRest = bare && still.factor == a.factor && still.covers(a.pixels);
        StepTaken asWas;
        if (fromRest) {
            pictures.moving = still.copy(frame);
            pictures.at = QPoint(0, 0);
            where = frame;
            // Their outlines as they were.
            const QTransform back = step.step.inverted();
            asWas.view = step.view;
            asWas.accent = step.accent;
            if (step.outlines) {
                auto outlines = std::make_shared<std::vector<QRectF>>();
                outlines->reserve(step.outlines->size());
                for (const QRectF& r : *step.outlines)
                    outlines->push_back(back.mapRect(r.translated(step.offset)));
                asWas.outlines = std::move(outlines);
            }
        } else {
            pictures.moving = QImage(where.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
            if (!pictures.moving.isNull()) {
                pictures.moving.fill(Qt::transparent);
                if (!where.isEmpty())
                    drawContentInBands(pictures.moving, a.factor, carried, where.topLeft(), false, false);
            }
        }
        if (!pictures.still.isNull() && !pictures.moving.isNull()) {
            if (!where.isEmpty()) {
                QPainter painter(&pictures.moving);
                painter.translate(-where.topLeft());
                painter.scale(a.factor, a.factor);
                dashOutlines(painter, fromRest ? asWas : step);
            }
            if (step.stillOutlines && !step.stillOutlines->empty()) {
                // Dashed as the frames' overlays dash them, through the painter's map.
                const overlay::SelectionDashes d = overlay::selectionDashes(std::max(step.view.scale, kMinScale));
                QTransform toDevice;
                toDevice.scale(step.view.scale, step.view.scale);
                toDevice.translate(-step.view.origin.x(), -step.view.origin.y());
                toDevice *= QTransform::fromScale(a.factor, a.factor);
                auto dashes = std::make_shared<overlay::DashBits>(
                    overlay::dashBits(*step.stillOutlines, toDevice, a.pixels, step.accent, d.width, d.dash, d.gap));
                if (!dashes->isEmpty())
                    pictures.dashes = std::move(dashes);
            }
            a.carried = std::move(pictures);
            a.carriedAt = fromRest ? QTransform() : step.step;
        }
    }
    drawingStep_ = nullptr;
}

void PageCanvas::markAsyncFrame()
{
    AsyncFrames& a = *async_;
    a.marks = overlayMarks();
    a.markedSerial = a.shownSerial;
    // The next step is drawn once this frame is painted, not against it; while the moving
    // layers are carried, once the pointer rests.
    if (carriedReady())
        a.rest.start(kRestMs);
    else
        beginAsyncStep(false);
}

std::optional<QRegion> PageCanvas::asyncChangedRegion()
{
    const AsyncFrames& a = *async_;
    const QString view = currentBackdropKey().section(QLatin1Char('|'), 1);
    if (a.view != view || (a.drawing.isValid() && a.drawing.isFinished()))
        return std::nullopt; // a step drawn is shown all over
    if (carriedReady() && a.shownStep != *liveGesture()) {
        // The moving layers carried from where the last frame had them to the step now.
        if (!a.carriedShown)
            return std::nullopt;
        return QRegion(a.carriedArea) + carriedArea(*liveGesture()) + a.marks + overlayMarks();
    }
    if (a.carriedShown || carriesStillTiles() || carriesScreen())
        return std::nullopt; // from them to a step drawn, or the still tiles carried anew
    if (a.markedSerial == a.shownSerial)
        return a.marks + overlayMarks();
    // The gesture's first frame shows the still frame's tiles, as the frame on screen does but
    // for its overlays.
    if (a.markedSerial < 0 && !a.shownStep && !a.shown.images.empty() && painted_->sharp && painted_->gen == composedGen
        && painted_->view == view)
        return painted_->marks + overlayMarks();
    return std::nullopt;
}

void PageCanvas::finishLiveFrame()
{
    if (!async_ || !liveGesture())
        return;
    // The step being drawn is taken, then the step now drawn, unless it is the one shown.
    waitForAsyncStep();
    if (async_->drawing.isValid())
        adoptAsyncStep();
    beginAsyncStep(true);
    update();
}

} // namespace ql
