#include "canvas/PageCanvas.h"
#include "canvas/TileCache.h"

#include "canvas/CanvasActions.h"
#include "canvas/CanvasMenu.h"
#include "canvas/DashedFrames.h"
#include "canvas/Rects.h"
#include "canvas/tools/BoxTool.h"
#include "canvas/tools/CropTool.h"
#include "canvas/tools/DistortTool.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/ResizeRotateTool.h"
#include "canvas/tools/TextEditTool.h"
#include "core/geom/Geometry.h"
#include "core/render/PageGeometry.h"
#include "core/render/Compose.h"
#include "core/Parallel.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <tuple>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

namespace ql {

namespace {

const QString kLiveSuffix = QStringLiteral("|live");

// Past a few roots, composing each on its own (a list and its holding each, every step) costs
// more than the items: they are composed from one list of their layers.
constexpr size_t kRootsComposedAlone = 8;

// Compositions from this many items on have their next room made ahead.
constexpr size_t kRoomAheadFrom = 1000;

QThreadPool& roomPool()
{
    static QThreadPool* const pool = newPool(1);
    return *pool;
}

// Large pages shown anew are composed here, one at a time.
QThreadPool& composePool()
{
    static QThreadPool* const pool = newPool(1, "compose");
    return *pool;
}

QString composeKey(const Page& page, bool live)
{
    return live ? page.name + kLiveSuffix : page.name;
}

// Assistive tools see the canvas as one group, whose description is the viewport.
QAccessibleInterface* canvasAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(PageCanvas::staticMetaObject.className()))
        if (auto* widget = qobject_cast<QWidget*>(object))
            return new QAccessibleWidget(widget, QAccessible::Grouping);
    return nullptr;
}

// A large page's canvas works with blocks of a megabyte and more (tiles, pictures of the
// view, compositions) made and freed on several threads. The allocator would keep freed ones
// in its per-thread heaps and raise its own threshold for mapping them, so a process that drew
// a large page once would hold hundreds of megabytes it no longer uses. Blocks from this size
// up are mapped on their own and handed back when freed. Freed room at the top of a heap is
// kept up to a megabyte (setting the threshold above would leave it at 128 KB): a gesture's
// frames free and ask again for the same few hundred kilobytes each, and each time handed back
// the memory would be taken from every core's address cache and touched afresh.
void mapLargeBlocks()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace

PageCanvas::PageCanvas(QWidget* parent)
    : QWidget(parent)
    , move_(std::make_unique<MoveTool>(*this))
    , resizeRotate_(std::make_unique<ResizeRotateTool>(*this))
    , distort_(std::make_unique<DistortTool>(*this))
    , box_(std::make_unique<BoxTool>(*this))
    , pen_(std::make_unique<PenTool>(*this))
    , points_(std::make_unique<PointEditTool>(*this))
    , text_(std::make_unique<TextEditTool>(*this))
    , crop_(std::make_unique<CropTool>(*this))
    , pixel_(std::make_unique<PixelTool>(*this))
    , menu_(std::make_unique<CanvasMenu>(*this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A press with any tool takes the keyboard (CanvasInput.cpp).
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Once for every canvas.
    static const bool setUp = (QAccessible::installFactory(canvasAccessible), mapLargeBlocks(), startThreads(), true);
    Q_UNUSED(setUp);
    publishViewport();
}

// ---- Pushed fields and their observers ------------------------------------------------------

void PageCanvas::setSelected(const QSet<QString>& ids)
{
    waitForAsyncStep();
    takeSelectionRoom();
    const bool changed = ids != selected_;
    // The same selection again keeps the set held: what was worked out for it (the frames, a
    // held frame) holds that same set, so telling whether it is still current stays a pointer
    // comparison instead of a lookup of every id.
    if (changed) {
        selected_ = ids;
        letGoOfMovePrep();
    }
    points_->selectionChanged(changed);
    points_->rebuild();
    // The selection shows only in the overlays; the same selection again (a press on what is
    // selected) shows as it did.
    if (changed)
        updateChanged();
}

void PageCanvas::setTool(Tool tool)
{
    waitForAsyncStep();
    const Tool previous = tool_;
    tool_ = tool;
    if (previous == tool)
        return;
    // Leaving the pen keeps what was drawn as an open path.
    if (previous == Tool::pen)
        pen_->finish(false, actions());
    points_->toolChanged();
    points_->rebuild();
    refreshCursor();
    update();
}

void PageCanvas::setCroppingID(const std::optional<QString>& id)
{
    if (id == croppingID_)
        return;
    croppingID_ = id;
    if (id)
        crop_->begin(*id);
    update();
}

void PageCanvas::setPlaceholders(const std::vector<QRectF>& frames)
{
    if (frames == placeholders_)
        return;
    placeholders_ = frames;
    update();
}

void PageCanvas::setPixelSelectID(const std::optional<QString>& id)
{
    if (id == pixelSelectID_)
        return;
    pixelSelectID_ = id;
    pixel_->clearPicks();
    update();
}

void PageCanvas::setActions(CanvasActions* actions)
{
    actions_ = actions;
}

CanvasActions& PageCanvas::actions() const
{
    static NoCanvasActions none;
    return actions_ ? *actions_ : none;
}

void PageCanvas::setEnteredGroup(const std::optional<QString>& id)
{
    if (id == enteredGroup_)
        return;
    enteredGroup_ = id;
    update();
}

// ---- Composition ------------------------------------------------------------------------------

namespace {

std::optional<std::vector<QRectF>> editedAreas(const std::vector<Drawable>& a, const std::vector<Drawable>& b);
bool sameItem(const Drawable& x, const Drawable& y);

} // namespace

void PageCanvas::adoptPage()
{
    waitForAsyncStep();
    if (page) {
        if (pageToken != boundsToken) {
            boundsToken = pageToken;
            composedFor.reset();
            shownAnew_ = true;
        }
        recompose();
        shownAnew_ = false;
    } else {
        boundsToken = -1;
        dropComposeApart();
    }
}

void PageCanvas::recompose()
{
    // A gesture step being drawn on another thread reads and changes the composition.
    waitForAsyncStep();
    // A move of everything by whole device pixels draws from the still composition, which the
    // tiles being drawn ahead around the view read.
    if (contentShift())
        return;
    // The picture being drawn on other threads reads the composition, and so may the work
    // ahead of a move (let go of below before the composition changes).
    stopBackdropJob();
    if (!page) {
        dropComposeApart();
        dropMovePrep();
        composed.clear();
        composedPage_.reset();
        composedFor.reset();
        letGoOfLiveParts();
        maskReach_.reset();
        refreshIndex();
        return;
    }
    if (const std::optional<QTransform> live = liveGesture()) {
        composeStep(*live);
        return;
    }
    const QString key = composeKey(*page, false);
    if (composedFor == key && !composed.empty())
        return;
    // The composition being made apart is this very page's.
    if (composesApart() && apart_.key == key && apart_.page == page->contentSignature())
        return;
    if ((shownAnew_ || composesApart()) && page->layers().deepCount() >= kComposedApartFrom && !lastLive_ && !handoff_) {
        composeApart(key);
        return;
    }
    dropComposeApart();
    dropMovePrep();
    if (editedStill_ && !lastLive_ && !handoff_ && recomposeInPlace()) {
        editedStill_ = false;
        return;
    }
    // The old composition's items go first: a large page's would double the memory while the
    // new one is built. After a gesture they are kept until the new one is compared with them.
    // The room of the list is kept for the next composition.
    std::vector<Drawable> was;
    const bool edited = std::exchange(editedStill_, false) && !lastLive_ && !handoff_;
    if (lastLive_ || handoff_ || edited) {
        was = std::move(composed);
        takeRoom();
        composed = std::exchange(spareItems_, {});
    }
    Compose::flattenInto(composed, page->layers());
    std::optional<std::vector<QRectF>> changed = edited ? editedAreas(was, composed) : std::nullopt;
    noteComposed(key);
    handOff(was);
    if (was.size() >= kRoomAheadFrom) {
        // Thousands of items and what they alone held (the page before an edit) take
        // milliseconds to free; room for the next composition is made ahead on another thread.
        TileCache::letGoOf(std::move(was));
    } else {
        was.clear();
        if (was.capacity() > spareItems_.capacity())
            spareItems_ = std::move(was);
    }
    keepTilesAfterEdit(std::move(changed));
    // Each layer's items. A composition that lists the same layers' items in the same order as
    // the last one (after a move or a change of style) keeps the table as it is.
    std::vector<int> masks;
    size_t points = 0; // of the longest path
    const bool sameOrder = tabulate(composed, itemIDs_, itemsOf_, masks, points);
    composedMasks_ = !masks.empty();
    heavy_ = points > kHeavyPath;
    findMaskReach(masks);
    refreshIndex(true, sameOrder);
    move_->prepareSnapTargets();
    prepareRoom();
    prepareSelectionRoom();
}

bool PageCanvas::tabulate(const std::vector<Drawable>& items, std::vector<QString>& ids,
                          QHash<QString, std::pair<int, int>>& itemsOf, std::vector<int>& masks, size_t& points)
{
    bool sameOrder = ids.size() == items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        const Layer& l = *items[i].layer;
        points = std::max(points, l.path.elements().size());
        if (l.isMask)
            masks.push_back(int(i));
        sameOrder = sameOrder && ids[i].constData() == l.id.constData();
    }
    if (sameOrder)
        return true;
    itemsOf.clear();
    itemsOf.reserve(qsizetype(items.size()));
    ids.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ids[i] = items[i].layer->id;
        const auto it = itemsOf.find(items[i].layer->id);
        if (it == itemsOf.end())
            itemsOf.insert(items[i].layer->id, {int(i), 1});
        else if (it->second >= 0 && it->first + it->second == int(i))
            ++it->second;
        else
            it->second = -1;
    }
    return false;
}

void PageCanvas::composeApart(const QString& key)
{
    // What showed the page before goes now: its tiles and hit tests would answer for the wrong
    // page, and its memory would double the new one's while that is made. Its items and their
    // table are let go of on the job's thread.
    stopBackdropJob();
    dropMovePrep();
    auto before = std::make_shared<std::tuple<std::vector<Drawable>, QHash<QString, std::pair<int, int>>, std::vector<QString>>>(
        std::exchange(composed, {}), std::exchange(itemsOf_, {}), std::exchange(itemIDs_, {}));
    index_.clear();
    gestureIndex_.clear();
    indexOfStill_ = false;
    composedPage_.reset();
    composedSignature_.reset();
    composedFor.reset();
    letGoOfLiveParts();
    maskReach_.reset();
    letGoOfHeld();
    carry_.reset();
    artboards.clear();
    ++composedGen;
    apart_.key = key;
    apart_.page = page->contentSignature();
    const Page shown = *page;
    apart_.future = QtConcurrent::run(&composePool(), [shown, before]() mutable {
        before.reset();
        auto out = std::make_shared<ComposedApart>();
        Compose::flattenInto(out->items, shown.layers());
        tabulate(out->items, out->ids, out->itemsOf, out->masks, out->points);
        if (out->masks.empty())
            out->index.rebuild(out->items.size(), [&](size_t i) { return out->items[i].bounds; });
        out->contentBounds = contentBounds(shown, out->items);
        return out;
    });
    if (!apartWatcher_) {
        apartWatcher_ = new QFutureWatcher<std::shared_ptr<ComposedApart>>(this);
        connect(apartWatcher_, &QFutureWatcherBase::finished, this, &PageCanvas::takeComposedApart);
    }
    apartWatcher_->setFuture(apart_.future);
    update();
}

void PageCanvas::takeComposedApart()
{
    // A job let go of, or one replaced by a newer one still running, brings nothing.
    if (!apart_.future.isValid() || !apart_.future.isFinished() || !page)
        return;
    waitForAsyncStep();
    stopBackdropJob();
    const std::shared_ptr<ComposedApart> made = apart_.future.result();
    apart_.future = {};
    if (!made || apart_.page != page->contentSignature() || apart_.key != composeKey(*page, false)) {
        shownAnew_ = true;
        recompose();
        shownAnew_ = false;
        return;
    }
    composed = std::move(made->items);
    noteComposed(apart_.key, made->contentBounds);
    keepTilesAfterEdit(std::nullopt);
    itemIDs_ = std::move(made->ids);
    itemsOf_ = std::move(made->itemsOf);
    composedMasks_ = !made->masks.empty();
    heavy_ = made->points > kHeavyPath;
    findMaskReach(made->masks);
    if (composedMasks_) {
        refreshIndex(true, false);
    } else {
        std::swap(index_, made->index);
        indexOfStill_ = true;
    }
    move_->prepareSnapTargets();
    prepareRoom();
    prepareSelectionRoom();
    if (std::exchange(fitWhenComposed_, false))
        fitPageContent();
    update();
    emit composedApart();
}

void PageCanvas::finishComposing()
{
    if (!composesApart())
        return;
    apart_.future.waitForFinished();
    takeComposedApart();
}

void PageCanvas::dropComposeApart()
{
    // The job runs on and its result goes with it.
    apart_.future = {};
    fitWhenComposed_ = false;
}

void PageCanvas::fitPageContent()
{
    if (composesApart())
        fitWhenComposed_ = true;
    else if (page)
        fit(pageContentBounds());
}

void PageCanvas::noteComposed(const QString& key, std::optional<QRectF> bounds)
{
    // The page before an edit may hold thousands of layers no other page does.
    if (composedPage_)
        TileCache::letGoOf(std::exchange(composedPage_, *page));
    else
        composedPage_ = *page;
    composedFor = key;
    composedSignature_ = page->contentSignature();
    // The page's content bounds come with its composition (no second compose to fit or map it).
    contentBounds_ = std::make_pair(page->contentSignature(), bounds ? *bounds : contentBounds(*page, composed));
    letGoOfLiveParts();
    // A gesture's index goes, its memory to the index made next.
    if (gestureIndex_.size() > 0)
        std::swap(gestureIndex_, index_);
    gestureIndex_.clear();
    ++composedGen;
    // The frame held at the end of a gesture stands for the composition made after it only.
    if (held_ && held_->gen < 0)
        held_->gen = composedGen;
    else
        letGoOfHeld();
}

bool PageCanvas::recomposeInPlace()
{
    // Beyond a few, composing the page whole costs no more. A large container composed on its
    // own measures every layer in it again, where the page's composition follows its trail
    // past the layers it composed before.
    constexpr size_t kMostReplaced = 16;
    constexpr size_t kMostItems = 1024;
    if (!composedPage_ || maskReach_ || composed.empty() || composedPage_->layers().size() != page->layers().size())
        return false;
    // The top-level layers the edit replaced; the rest are the very layers composed before.
    std::vector<std::pair<const Layer*, const Layer*>> replaced; // before, now
    bool few = true;
    page->layers().forEachUnshared(composedPage_->layers(), [&](int, LayerList::Entry now, LayerList::Entry was) {
        few = few && replaced.size() < kMostReplaced;
        if (few)
            replaced.emplace_back(&was.layer(), &now.layer());
    });
    if (!few || replaced.empty())
        return false;
    QSet<QString> ids;
    for (const auto& [was, now] : replaced) {
        // A mask clips the layers after it: their items change too.
        if (was->id != now->id || was->isMask || now->isMask)
            return false;
        ids.insert(now->id);
    }
    // In drawing order, as the layers were found. Where no mask clips the top level, a layer
    // there is placed by the page itself; else the page is walked for what clips them. A hidden
    // layer is placed nowhere.
    std::vector<Compose::Placement> placed;
    if (composedMasks_) {
        placed = Compose::placements(page->layers(), ids);
    } else {
        for (const auto& [was, now] : replaced)
            if (now->visible)
                placed.push_back(Compose::Placement{*now, QTransform(), std::nullopt, false});
    }
    if (placed.size() != replaced.size())
        return false;
    std::vector<std::pair<size_t, std::vector<Drawable>>> spans;
    for (size_t k = 0; k < placed.size(); ++k) {
        const std::optional<std::pair<size_t, size_t>> span = itemSpan(*replaced[k].first);
        if (placed[k].layer.id != replaced[k].first->id || placed[k].grouped || !span || span->second > kMostItems)
            return false;
        std::vector<Drawable> items = Compose::flatten(placed[k], QTransform());
        if (items.size() != span->second)
            return false;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].layer->id != itemIDs_[span->first + i])
                return false;
        spans.emplace_back(span->first, std::move(items));
    }
    std::optional<std::vector<QRectF>> changed(std::in_place);
    for (auto& [first, items] : spans)
        for (size_t i = 0; i < items.size(); ++i) {
            Drawable& was = composed[first + i];
            if (changed && !sameItem(was, items[i])) {
                if (was.scope() || items[i].scope() || !rects::isFinite(was.bounds) || !rects::isFinite(items[i].bounds)) {
                    changed.reset();
                } else {
                    changed->push_back(was.bounds);
                    changed->push_back(items[i].bounds);
                }
            }
            was = std::move(items[i]);
        }
    noteComposed(composeKey(*page, false));
    keepTilesAfterEdit(std::move(changed));
    refreshIndex(true, true);
    move_->prepareSnapTargets();
    prepareRoom();
    prepareSelectionRoom();
    return true;
}

std::optional<std::pair<size_t, size_t>> PageCanvas::itemSpan(const Layer& layer) const
{
    size_t first = SIZE_MAX, end = 0, count = 0;
    bool together = true;
    std::function<void(const Layer&)> visit = [&](const Layer& l) {
        if (const auto it = itemsOf_.constFind(l.id); it != itemsOf_.constEnd()) {
            together = together && it->second > 0;
            if (it->second > 0) {
                first = std::min(first, size_t(it->first));
                end = std::max(end, size_t(it->first + it->second));
                count += size_t(it->second);
            }
        }
        for (const Layer& child : l.children)
            visit(child);
    };
    visit(layer);
    if (!together || count == 0 || end - first != count || end > composed.size())
        return std::nullopt;
    return std::make_pair(first, count);
}

void PageCanvas::keepTilesAfterEdit(std::optional<std::vector<QRectF>> changed)
{
    const std::vector<ArtboardLabel> boardsWas = std::exchange(artboards, {});
    collectArtboards(page->layers(), QTransform(), artboards);
    // Artboards' outlines are drawn with the tiles: a move of one draws them all again.
    const bool sameBoards = std::equal(boardsWas.begin(), boardsWas.end(), artboards.begin(), artboards.end(),
                                       [](const ArtboardLabel& a, const ArtboardLabel& b) { return a.frame == b.frame; });
    if (!changed || !sameBoards) {
        carry_.reset();
    } else if (carry_ && carry_->to == composedGen - 1) {
        // Edits composed before a frame took the tiles add to what they cover.
        carry_->to = composedGen;
        carry_->changed.insert(carry_->changed.end(), changed->begin(), changed->end());
    } else {
        carry_ = TileCarry{composedGen - 1, composedGen, std::move(*changed)};
    }
}

void PageCanvas::recomposeEdited()
{
    waitForAsyncStep();
    editedStill_ = page && composedFor == composeKey(*page, false) && !composed.empty() && !liveGesture();
    composedFor.reset();
    recompose();
    editedStill_ = false;
}

void PageCanvas::composeStep(const QTransform& live)
{
    const QString key = composeKey(*page, true);
    settleMovePrep();
    // Rebuilding the index for every frame would cost as much as the frame; until the gesture
    // ends, hit tests look at every item.
    if (updateLiveParts(live)) {
        index_.clear();
        return;
    }
    // A gesture beginning on the static composition moves its items in place: only the moving
    // layers are composed anew.
    if (composedFor == composeKey(*page, false) && !composed.empty()) {
        buildLiveParts(true);
        composedFor = key;
        if (updateLiveParts(live)) {
            // The index the gesture began from, its memory kept for the next one.
            std::swap(gestureIndex_, index_);
            index_.clear();
            return;
        }
    }
    gestureIndex_.clear();
    dropMovePrep();
    composed = composeLive(live);
    maskReach_.reset();
    buildLiveParts(false);
    refreshIndex();
    composedFor = key;
}

bool PageCanvas::makesRoomAhead() const
{
    return page && composed.size() >= kRoomAheadFrom && composedFromPage();
}

void PageCanvas::prepareRoom()
{
    if (roomJob_.future.isValid()) {
        if (!roomJob_.future.isFinished())
            return;
        takeRoom();
    }
    if (!makesRoomAhead())
        return;
    const size_t room = Compose::roomFor(page->layers());
    if (spareItems_.capacity() >= room)
        return;
    roomJob_.future = QtConcurrent::run(&roomPool(), [room, items = composed.size()] { return Compose::prepareRoom(room, items); });
}

void PageCanvas::prepareSelectionRoom()
{
    if (selectionRoomJob_.future.isValid() && !selectionRoomJob_.future.isFinished())
        return;
    takeSelectionRoom();
    if (!makesRoomAhead())
        return;
    // As many frames as the page has items is room for most selections; the dashes' room is
    // the whole view's.
    const size_t count = composed.size();
    const double factor = backingScaleFactor();
    const QSize pixels(int(std::ceil(width() * factor)), int(std::ceil(height() * factor)));
    const bool lists = count > selectionRoomItems_;
    const bool dashes = pixels.width() > selectionRoomPixels_.width() || pixels.height() > selectionRoomPixels_.height();
    if (!lists && !dashes)
        return;
    selectionRoomItems_ = std::max(selectionRoomItems_, count);
    selectionRoomPixels_ = selectionRoomPixels_.expandedTo(pixels);
    selectionRoomJob_.future = QtConcurrent::run(&roomPool(), [count, pixels, lists, dashes] {
        // Each written once: room reserved and never written would be mapped in by its first use.
        SelectionRoom room;
        room.pixels = pixels;
        if (lists)
            for (std::vector<QRectF>* list : {&room.frames, &room.outlines}) {
                list->resize(count);
                list->clear();
            }
        if (dashes)
            room.dashes = overlay::keepDashes(pixels);
        return room;
    });
}

void PageCanvas::takeSelectionRoom()
{
    if (!selectionRoomJob_.future.isValid() || !selectionRoomJob_.future.isFinished())
        return;
    SelectionRoom room = selectionRoomJob_.future.takeResult();
    selectionRoomJob_.future = {};
    if (room.frames.capacity() > spareFrames_.capacity())
        spareFrames_ = std::move(room.frames);
    // The outlines are found again in the new room; none is taken while a step holds them.
    if (room.outlines.capacity() > (outlines_ ? outlines_->capacity() : 0) && (!outlines_ || outlines_.use_count() == 1)) {
        outlines_ = std::make_shared<std::vector<QRectF>>(std::move(room.outlines));
        outlinesMade_.reset();
    }
    // Dashes kept for a smaller view would be found anew anyway.
    if (room.dashes && (!keptDashes_ || !overlay::hasRoomFor(*keptDashes_, room.pixels)))
        keptDashes_ = std::move(room.dashes);
}

void PageCanvas::takeRoom()
{
    if (!roomJob_.future.isValid())
        return;
    std::vector<Drawable> room = roomJob_.future.takeResult();
    roomJob_.future = {};
    if (room.capacity() > spareItems_.capacity())
        spareItems_ = std::move(room);
}

namespace {

bool near(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * (1 + std::abs(a) + std::abs(b));
}

bool near(const QRectF& a, const QRectF& b)
{
    return near(a.x(), b.x()) && near(a.y(), b.y()) && near(a.width(), b.width()) && near(a.height(), b.height());
}

bool sameScope(const GroupScope* a, const GroupScope* b)
{
    for (; a || b; a = a->parent.get(), b = b->parent.get()) {
        if (!a || !b)
            return false;
        if (a == b)
            return true;
        if (a->layerID != b->layerID || a->opacity != b->opacity || a->blend != b->blend || a->depth != b->depth
            || a->mask || b->mask || !near(a->bounds, b->bounds) || a->shadows.size() != b->shadows.size())
            return false;
        for (size_t k = 0; k < a->shadows.size(); ++k)
            if (!(a->shadows[k] == b->shadows[k]))
                return false;
    }
    return true;
}

// The look of a layer, wherever it lies: a layer moved, and nothing else changed, looks the same.
Signature lookOf(const Layer& l, const Layer& placedLike)
{
    Layer moved = l;
    moved.frame = placedLike.frame;
    moved.rotation = placedLike.rotation;
    return moved.signature();
}

// Whether two items draw the same: placed and clipped alike, from layers that look alike.
bool sameItem(const Drawable& x, const Drawable& y)
{
    if (x.role != y.role || x.text != y.text || x.image != y.image || x.layerBorders != y.layerBorders
        || !near(x.bounds, y.bounds) || !near(x.transform.m11(), y.transform.m11())
        || !near(x.transform.m12(), y.transform.m12()) || !near(x.transform.m21(), y.transform.m21())
        || !near(x.transform.m22(), y.transform.m22()) || !near(x.transform.dx(), y.transform.dx())
        || !near(x.transform.dy(), y.transform.dy()))
        return false;
    if (x.layer.get() != y.layer.get() && (x.layer->id != y.layer->id || lookOf(*x.layer, *y.layer) != y.layer->signature()))
        return false;
    if (x.clip().has_value() != y.clip().has_value() || (x.clip() && !(*x.clip() == *y.clip())))
        return false;
    if (!sameScope(x.scope().get(), y.scope().get()))
        return false;
    if (!x.layerBorders && x.borders().size() != y.borders().size())
        return false;
    return true;
}

// Whether two compositions draw the same: the same items in the same order, drawn alike.
bool drawSame(const std::vector<Drawable>& a, const std::vector<Drawable>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameItem(a[i], b[i]))
            return false;
    return true;
}

// Where two compositions of the same items in the same order draw differently: the bounds of
// each item that changed, before and after. None when the items are not the same, when one that
// changed is composited with others (a group's picture and shadow reach beyond the item), or
// when so many changed that drawing everything again costs no more.
std::optional<std::vector<QRectF>> editedAreas(const std::vector<Drawable>& a, const std::vector<Drawable>& b)
{
    constexpr size_t kMost = 256;
    if (a.size() != b.size())
        return std::nullopt;
    std::vector<QRectF> out;
    for (size_t i = 0; i < a.size(); ++i) {
        const Drawable& x = a[i];
        const Drawable& y = b[i];
        if (sameItem(x, y))
            continue;
        if (x.layer->id != y.layer->id || x.scope() || y.scope() || out.size() >= 2 * kMost || !rects::isFinite(x.bounds)
            || !rects::isFinite(y.bounds))
            return std::nullopt;
        out.push_back(x.bounds);
        out.push_back(y.bounds);
    }
    return out;
}

} // namespace

void PageCanvas::handOff(const std::vector<Drawable>& was)
{
    const QString view = currentBackdropKey().section(QLatin1Char('|'), 1);
    if (handoff_) {
        // Tiles handed on before, for a composition made again the same.
        if (handoff_->view == view && handoff_->gen == composedGen - 1 && drawSame(was, composed))
            handoff_->gen = composedGen;
        else
            handoff_.reset();
        return;
    }
    std::optional<LastLiveFrame> last = std::exchange(lastLive_, std::nullopt);
    std::optional<GesturePictures> pictures = std::exchange(gesturePictures_, std::nullopt);
    if (!last || !pictures || last->key != pictures->key || !pictures->whole.isNull() || pictures->tiles.images.empty()
        || pictures->key.section(QLatin1Char('|'), 1, -2) != view || !drawSame(was, composed))
        return;
    // Tiles that still show moving items where the gesture began, and that no piece of the
    // last frame covers, are not this composition's view.
    if (!pictures->stale.isEmpty()) {
        QRegion pieces;
        for (const auto& piece : last->pieces)
            pieces += piece.first;
        if (!(pictures->stale - pieces).isEmpty())
            return;
    }
    // The last frame's pieces over the pictures: the whole of that frame, which is this
    // composition's view.
    ViewTiles tiles = std::move(pictures->tiles);
    for (const auto& [rect, part] : last->pieces)
        for (size_t k = 0; k < tiles.images.size(); ++k) {
            const QRect tile = tiles.rect(k);
            const QRect common = tile.intersected(rect);
            if (common.isEmpty())
                continue;
            QImage& image = tiles.images[k];
            for (int y = common.top(); y <= common.bottom(); ++y)
                std::memcpy(reinterpret_cast<QRgb*>(image.scanLine(y - tile.top())) + (common.left() - tile.left()),
                            reinterpret_cast<const QRgb*>(part.constScanLine(y - rect.top())) + (common.left() - rect.left()),
                            size_t(common.width()) * sizeof(QRgb));
        }
    handoff_ = Handoff{composedGen, view, std::move(tiles)};
}

void PageCanvas::findMaskReach(const std::vector<int>& masks)
{
    maskReach_.reset();
    std::optional<QString> mask;
    for (int i : masks) {
        const QString& id = composed[size_t(i)].layer->id;
        if (id == mask || !page->ancestors(id).isEmpty())
            continue;
        if (mask)
            return; // more than one
        mask = id;
    }
    if (!mask)
        return;
    const auto [first, count] = itemsOf_.value(*mask);
    const Layer* m = page->layer(*mask);
    if (!m || m->maskMode != MaskMode::outline || m->isContainer())
        return;
    for (int i = first; i < first + count; ++i)
        if (composed[size_t(i)].clip() || composed[size_t(i)].scope())
            return;
    MaskReach r;
    r.mask = *mask;
    r.after = first + count;
    r.masked.assign(composed.size(), 0);
    for (size_t i = size_t(r.after); i < composed.size(); ++i) {
        const Drawable& d = composed[i];
        if (!d.clip()) {
            r.allMasked = false; // a layer that ignores the mask
            continue;
        }
        if (r.items.empty())
            r.area = *d.clip();
        if (!d.localPath || d.scope() || !(*d.clip() == r.area))
            return;
        for (const Shadow& s : d.layer->shadows)
            if (s.enabled && !s.inner)
                return;
        double outset = 0;
        for (const Border& b : d.borders())
            outset = std::max(outset, std::isfinite(b.thickness) ? std::abs(b.thickness) * 4 : 0.0);
        outset *= std::max(std::hypot(d.transform.m11(), d.transform.m12()), std::hypot(d.transform.m21(), d.transform.m22()));
        r.masked[i] = 1;
        r.items.push_back(int(i));
        r.reach.push_back(d.localPath->bounds(d.transform).adjusted(-outset - 1, -outset - 1, outset + 1, outset + 1));
    }
    maskReach_ = std::move(r);
}

void PageCanvas::refreshIndex(bool still, bool sameItems)
{
    // The items a mask clips are found where they would show if it moved over them: hit tests
    // check what the index offers, and a moving mask draws them where its outline is then.
    const bool reach = maskReach_ && maskReach_->masked.size() == composed.size();
    auto boundsOf = [&](size_t i) {
        if (reach && maskReach_->masked[i]) {
            const auto at = std::lower_bound(maskReach_->items.begin(), maskReach_->items.end(), int(i));
            return maskReach_->reach[size_t(at - maskReach_->items.begin())];
        }
        return composed[i].bounds;
    };
    // A still composition of the same items, in the same order, as the one the index was made
    // for (after a move or an edit of a few layers): only the items whose bounds changed are
    // given their new ones.
    const bool same = still && sameItems && indexOfStill_ && index_.size() == int(composed.size());
    indexOfStill_ = still;
    if (same) {
        std::vector<std::pair<int, QRectF>> moved;
        bool few = true;
        for (size_t i = 0; i < composed.size() && few; ++i) {
            const QRectF b = boundsOf(i).normalized();
            const QRectF was = index_.bounds(int(i));
            if (b.x() != was.x() || b.y() != was.y() || b.width() != was.width() || b.height() != was.height()) {
                moved.emplace_back(int(i), b);
                few = moved.size() <= 256;
            }
        }
        if (few && index_.move(moved))
            return;
    }
    index_.rebuild(composed.size(), boundsOf);
}

std::optional<QTransform> PageCanvas::liveGesture() const
{
    if (drawingStep_)
        return drawingStep_->step;
    if (auto r = resizeRotate_->liveRotation())
        return r;
    if (auto m = move_->liveTransform())
        return m;
    return resizeRotate_->liveResize();
}

QRectF PageCanvas::previewed(const QRectF& r) const
{
    if (move_->isMoving())
        return r.translated(move_->offset());
    return resizeRotate_->previewed(r);
}

void PageCanvas::collectArtboards(const LayerList& layers, const QTransform& base, std::vector<ArtboardLabel>& labels)
{
    layers.forEachHolding(LayerList::Mark::artboard, [&](int, const Layer& l) {
        if (!l.visible)
            return;
        const QTransform t = layerTransform(l) * base;
        if (l.isArtboard) {
            const QSizeF size = ql::frameSize(l);
            ArtboardLabel label;
            label.id = l.id;
            label.name = l.name.isEmpty() ? QStringLiteral("Artboard") : l.name;
            label.frame = rects::mappedBox(t, QRectF(QPointF(0, 0), size)).value_or(QRectF());
            labels.push_back(std::move(label));
        }
        if (l.isContainer())
            collectArtboards(l.children, t, labels);
    });
}

bool PageCanvas::composedFromPage() const
{
    return page && !composed.empty() && composedFor == composeKey(*page, false) && composedSignature_ == page->contentSignature();
}

std::optional<QPointF> PageCanvas::contentShift() const
{
    if (!page || !move_->isMoving() || pixel_->stroke() || composed.empty() || composedFor != composeKey(*page, false))
        return std::nullopt;
    const std::optional<QTransform> live = liveGesture();
    if (!live || live->type() > QTransform::TxTranslate)
        return std::nullopt;
    // Whole device pixels keep every item's pixels as they are, only placed elsewhere.
    const double s = scale_ * backingScaleFactor();
    const QPointF device(live->dx() * s, live->dy() * s);
    const QPointF whole(std::round(device.x()), std::round(device.y()));
    if (!(s > 0) || !(std::abs(device.x() - whole.x()) <= 1e-6) || !(std::abs(device.y() - whole.y()) <= 1e-6))
        return std::nullopt;
    if (!carriesEverything())
        return std::nullopt;
    return QPointF(whole.x() / s, whole.y() / s);
}

bool PageCanvas::carriesEverything() const
{
    // Worked out once per composition and selection (an unchanged selection shares its data).
    if (carriedAll_.gen == composedGen && carriedAll_.ids == selected_)
        return carriedAll_.all;
    carriedAll_ = CarriedAll{composedGen, selected_, false};
    if (!page || selected_.isEmpty())
        return false;
    // Every item is carried when no layer outside the selected ones (and their contents) draws
    // any: the page's tree is walked, passing over the selected layers' contents, so a Select All
    // looks up each top-level layer once and nothing more. The top level in pieces on several
    // threads (50,000 look-ups take 6-8 ms on one); both tables are only read.
    std::function<bool(const Layer&)> stillDrawsNothing = [&](const Layer& l) {
        if (selected_.contains(l.id))
            return true;
        if (itemsOf_.contains(l.id))
            return false;
        for (const Layer& child : l.children)
            if (!stillDrawsNothing(child))
                return false;
        return true;
    };
    const LayerList& top = page->layers();
    constexpr int kPiece = 4096;
    std::atomic<bool> drawsStill{false};
    parallelFor((top.size() + kPiece - 1) / kPiece, [&](int piece) {
        auto it = top.iteratorAt(piece * kPiece);
        for (int k = piece * kPiece, last = std::min(top.size(), (piece + 1) * kPiece); k < last && !drawsStill; ++k, ++it)
            if (!stillDrawsNothing(*it))
                drawsStill = true;
    });
    carriedAll_.all = !drawsStill;
    return carriedAll_.all;
}

std::vector<Drawable> PageCanvas::composeLive(const QTransform& live) const
{
    return Compose::flatten(page->layers(), QTransform(), selected_, live);
}

bool PageCanvas::updateLiveParts(const QTransform& live)
{
    if (!liveParts_ || !page || liveParts_->page != page->contentSignature() || liveParts_->ids != selected_
        || !composedFor || !composedFor->endsWith(kLiveSuffix))
        return false;
    // Asked again for the same step (the repaint it asks for, then its frame).
    if (liveParts_->composedAt == live)
        return true;
    liveParts_->composedAt.reset();
    if (liveParts_->rootLayers) {
        // Many roots: composed in one pass, or in pieces on several threads, then each root's
        // items put in its run (the runs of the pieces' roots do not meet).
        LiveParts& parts = *liveParts_;
        const size_t count = parts.roots.empty() ? size_t(parts.rootLayers->size()) : parts.roots.size();
        if (count != parts.ranges.size())
            return false;
        const size_t pieces = LiveParts::piecesOf(count);
        parts.stepRooms.resize(pieces);
        std::atomic<bool> failed{false};
        auto composePiece = [&](int piece) {
            const size_t first = size_t(piece) * LiveParts::kRootsPerPiece;
            const size_t last = std::min(count, first + LiveParts::kRootsPerPiece);
            LiveParts::StepRoom& room = parts.stepRooms[size_t(piece)];
            if (parts.roots.empty())
                Compose::flattenEach(room.items, room.ends, *parts.rootLayers, live, first, last);
            else
                Compose::flattenEach(room.items, room.ends, *parts.rootLayers, parts.roots, live, first, last);
            if (room.ends.size() != last - first) {
                failed = true;
                return;
            }
            for (size_t k = first; k < last && !failed; ++k) {
                const size_t from = k == first ? 0 : room.ends[k - first - 1], to = room.ends[k - first];
                const int made = int(to - from);
                const auto [start, runLength] = parts.ranges[k];
                if (runLength == 0 && made == 0)
                    continue;
                if (made != runLength || start < 0 || size_t(start) + size_t(runLength) > composed.size()) {
                    failed = true;
                    return;
                }
                std::move(room.items.begin() + long(from), room.items.begin() + long(to), composed.begin() + start);
            }
            room.items.clear();
        };
        if (pieces == 1)
            composePiece(0);
        else
            parallelFor(int(pieces), composePiece);
        if (failed)
            return false;
        parts.composedAt = live;
        return true;
    }
    for (size_t k = 0; k < liveParts_->roots.size(); ++k) {
        std::vector<Drawable> items = liveParts_->widened ? Compose::flatten(liveParts_->roots[k], selected_, live)
                                                          : Compose::flatten(liveParts_->roots[k], live);
        const auto [start, count] = liveParts_->ranges[k];
        if (count == 0 && items.empty())
            continue;
        if (int(items.size()) != count || start < 0 || size_t(start) + size_t(count) > composed.size())
            return false;
        std::move(items.begin(), items.end(), composed.begin() + start);
    }
    liveParts_->composedAt = live;
    return true;
}

void PageCanvas::buildLiveParts(bool fromStatic)
{
    letGoOfLiveParts();
    gesturePictures_.reset();
    if (!page)
        return;
    LiveParts parts;
    parts.page = page->contentSignature();
    parts.ids = selected_;
    if (fromStatic)
        if (std::optional<LiveParts> prepared = preparedParts()) {
            prepared->serial = ++liveSerial_;
            liveParts_ = std::move(prepared);
            return;
        }
    const std::optional<std::vector<PlacedRoot>> plain = fromStatic ? topLevelRoots(selected_) : std::nullopt;
    if (plain)
        if (std::optional<LiveParts> many = plainParts(*page, composed, *plain)) {
            many->ids = selected_;
            many->serial = ++liveSerial_;
            liveParts_ = std::move(many);
            return;
        }
    parts.roots = plain ? placementsOf(*plain) : Compose::placements(page->layers(), selected_);
    // A moving mask changes how the layers after it are clipped, and a group composited as
    // one picture changes as a whole: then what is composed anew is the container that holds
    // all of it (the mask's parent, the outermost group drawn as one picture), or the whole
    // page when there is none.
    QSet<QString> wide;
    parts.reach = fromStatic && maskReach_ && parts.roots.size() == 1 && parts.ids.size() == 1
                  && parts.roots[0].layer.id == maskReach_->mask && !parts.roots[0].grouped;
    for (const Compose::Placement& root : parts.roots) {
        if ((!root.grouped && !root.layer.isMask) || parts.reach) {
            wide.insert(root.layer.id);
            continue;
        }
        const QStringList up = page->ancestors(root.layer.id);
        std::optional<QString> holder;
        for (const QString& a : up) {
            const Layer* l = page->layer(a);
            if (l && (l->opacity < 1 || l->blendMode != BlendMode::normal
                      || std::any_of(l->shadows.begin(), l->shadows.end(), [](const Shadow& s) { return s.enabled && !s.inner; }))) {
                holder = a;
                break;
            }
        }
        if (!holder && root.layer.isMask && !up.isEmpty())
            holder = up.last();
        if (!holder)
            return;
        wide.insert(*holder);
        parts.widened = true;
    }
    if (parts.widened) {
        const std::optional<std::vector<PlacedRoot>> roots = fromStatic ? topLevelRoots(wide) : std::nullopt;
        parts.roots = roots ? placementsOf(*roots) : Compose::placements(page->layers(), wide);
    }
    QHash<QString, int> rootOf;
    std::function<void(const Layer&, int)> claim = [&](const Layer& l, int k) {
        rootOf.insert(l.id, k);
        for (const Layer& c : l.children)
            claim(c, k);
    };
    for (size_t k = 0; k < parts.roots.size(); ++k) {
        const Compose::Placement& root = parts.roots[k];
        if (root.grouped || (root.layer.isMask && !parts.reach))
            return;
        claim(root.layer, int(k));
    }
    parts.ranges.assign(parts.roots.size(), {-1, 0});
    // From the static composition, each root's items are found through the index of items by
    // layer; otherwise (or when that fails) by a walk over the composition.
    bool found = fromStatic;
    for (size_t k = 0; found && k < parts.roots.size(); ++k) {
        int first = int(composed.size()), total = 0;
        for (const QString& id : parts.roots[k].layer.subtreeIDs()) {
            const auto it = itemsOf_.constFind(id);
            if (it == itemsOf_.constEnd())
                continue;
            if (it->second < 0) {
                found = false;
                break;
            }
            first = std::min(first, it->first);
            total += it->second;
        }
        if (!found || total == 0)
            continue;
        if (size_t(first) + size_t(total) > composed.size()) {
            found = false;
            break;
        }
        for (int i = first; found && i < first + total; ++i)
            found = rootOf.value(composed[size_t(i)].layer->id, -1) == int(k);
        parts.ranges[k] = {first, total};
    }
    if (!found)
        parts.ranges.assign(parts.roots.size(), {-1, 0});
    for (size_t i = 0; !found && i < composed.size(); ++i) {
        const auto it = rootOf.constFind(composed[i].layer->id);
        if (it == rootOf.constEnd())
            continue;
        auto& [start, count] = parts.ranges[size_t(*it)];
        if (count == 0)
            start = int(i);
        else if (size_t(start) + size_t(count) != i)
            return; // not one run: the items of a root always are, so the composition is not ours
        ++count;
    }
    parts.changing = parts.ranges;
    if (parts.widened)
        if (auto narrow = changingItems(parts))
            parts.changing = std::move(*narrow);
    if (fromStatic) {
        std::vector<QRectF> bounds;
        for (const auto& [start, count] : parts.changing) {
            QRectF b;
            for (int i = start; i < start + count; ++i)
                b = b.united(composed[size_t(i)].bounds);
            bounds.push_back(b);
        }
        if (parts.reach)
            bounds.push_back(maskReach_->area.boundingRect());
        parts.staticBounds = std::move(bounds);
    }
    if (!parts.widened && !parts.reach && parts.roots.size() > kRootsComposedAlone) {
        std::vector<Layer> layers;
        layers.reserve(parts.roots.size());
        for (const Compose::Placement& root : parts.roots)
            layers.push_back(root.layer);
        parts.rootLayers = LayerList(std::move(layers));
    }
    parts.serial = ++liveSerial_;
    liveParts_ = std::move(parts);
}

std::optional<PageCanvas::LiveParts> PageCanvas::plainParts(const Page& page, const std::vector<Drawable>& composed,
                                                            const std::vector<PlacedRoot>& roots, std::vector<int>* topsLeft)
{
    if (roots.size() <= kRootsComposedAlone || !std::all_of(roots.begin(), roots.end(), [](const PlacedRoot& r) {
            return !r.held && r.top >= 0 && r.count > 0 && !r.layer->isMask;
        }))
        return std::nullopt;
    // Many layers at the top level, each drawn as a run of items of its own: their runs are
    // known, and the page's list gives them in one list without copying any.
    LiveParts parts;
    parts.page = page.contentSignature();
    std::vector<int> tops;
    tops.reserve(roots.size());
    parts.ranges.reserve(roots.size());
    std::vector<QRectF> bounds;
    bounds.reserve(roots.size());
    for (const PlacedRoot& r : roots) {
        tops.push_back(r.top);
        parts.ranges.emplace_back(r.first, r.count);
        QRectF b;
        for (int i = r.first; i < r.first + r.count; ++i)
            b = b.united(composed[size_t(i)].bounds);
        bounds.push_back(b);
    }
    parts.changing = parts.ranges;
    parts.staticBounds = std::move(bounds);
    if (topsLeft)
        *topsLeft = std::move(tops);
    else
        parts.rootLayers = page.layers().picked(tops);
    return parts;
}

std::optional<std::vector<std::pair<int, int>>> PageCanvas::changingItems(const LiveParts& parts) const
{
    // Inside a group drawn as one picture, a moving layer that is no mask changes the group's
    // picture only where it draws, unless a shadow of the group spreads it further: only its
    // own items differ from the picture of everything else.
    QSet<QString> moving;
    for (const QString& id : parts.ids)
        if (const Layer* l = page->layer(id)) {
            for (const QString& sub : l->subtreeIDs())
                moving.insert(sub);
            if (l->isMask)
                return std::nullopt;
        }
    std::vector<std::pair<int, int>> runs;
    for (const auto& [start, count] : parts.ranges)
        for (int i = start; i < start + count; ++i) {
            const Drawable& d = composed[size_t(i)];
            for (const GroupScope* s = d.scope().get(); s; s = s->parent.get())
                if (!s->shadows.empty())
                    return std::nullopt;
            if (d.layer->isMask && moving.contains(d.layer->id))
                return std::nullopt;
            if (!moving.contains(d.layer->id))
                continue;
            if (!runs.empty() && runs.back().first + runs.back().second == i)
                ++runs.back().second;
            else
                runs.emplace_back(i, 1);
        }
    return runs;
}

std::optional<std::vector<PageCanvas::PlacedRoot>> PageCanvas::topLevelRoots(const QSet<QString>& ids) const
{
    return findTopLevelRoots(*page, composed, itemsOf_, maskReach_ ? &maskReach_->mask : nullptr, ids);
}

std::optional<std::vector<PageCanvas::PlacedRoot>>
PageCanvas::findTopLevelRoots(const Page& page, const std::vector<Drawable>& composed, const QHash<QString, std::pair<int, int>>& itemsOf,
                              const QString* reachMask, const QSet<QString>& ids, const std::atomic<bool>* stop)
{
    // The placements are read off the static composition where that is certain: a layer drawn
    // as items in one run, none of them clipped from outside it (some item unclipped) and none
    // held by a picture of a layer outside it, sits plainly at the top level of the page, or,
    // below it, inside a group drawn as one picture (then only `grouped` and the layer are
    // used: the group is composed anew). Masks are walked for, but the one of `maskReach_`,
    // which nothing clips. Elsewhere the page is walked.
    // Sorted by their first items; thousands of layers moved with a marquee's selection are
    // found without copying any, in pieces on several threads (the page, its index and the
    // composition are only read).
    const QList<QString> wanted(ids.begin(), ids.end());
    std::vector<std::optional<PlacedRoot>> each(size_t(wanted.size()));
    std::atomic<bool> walk{false};
    auto find = [&](const QString& id) -> std::optional<PlacedRoot> {
        const Page::Path* path = page.pathTo(id);
        const Layer* l = path ? page.layerAt(*path) : nullptr;
        if (!l)
            return std::nullopt;
        const QStringList up = path->size() > 1 ? page.ancestors(id) : QStringList();
        if ((l->isMask && !(reachMask && *reachMask == id))
            || std::any_of(up.begin(), up.end(), [&](const QString& a) { return ids.contains(a); })) {
            walk = true;
            return std::nullopt;
        }
        // A layer alone (no container) is its own subtree: its id is the one to compare with.
        const QStringList subtree = l->isContainer() ? l->subtreeIDs() : QStringList();
        const QSet<QString> own(subtree.begin(), subtree.end());
        auto isOwn = [&](const QString& layerID) { return subtree.isEmpty() ? layerID == l->id : own.contains(layerID); };
        int first = int(composed.size()), total = 0;
        bool unclipped = false, held = false;
        auto items = [&](const QString& sub) {
            const auto it = itemsOf.constFind(sub);
            if (it == itemsOf.constEnd())
                return true;
            if (it->second < 0 || size_t(it->first) + size_t(it->second) > composed.size())
                return false;
            first = std::min(first, it->first);
            total += it->second;
            for (int i = it->first; i < it->first + it->second; ++i) {
                const Drawable& d = composed[size_t(i)];
                unclipped = unclipped || !d.clip();
                for (const GroupScope* s = d.scope().get(); s; s = s->parent.get())
                    held = held || !isOwn(s->layerID);
            }
            return true;
        };
        // Nothing drawn (invisible, or hidden with its container), or clipped from outside.
        if ((subtree.isEmpty() ? !items(id) : !std::all_of(subtree.begin(), subtree.end(), items))
            || first == int(composed.size()) || (!held && (!up.isEmpty() || !unclipped))) {
            walk = true;
            return std::nullopt;
        }
        // A container's items are one run of its own when they fill the span they start.
        bool run = size_t(first) + size_t(total) <= composed.size();
        for (int i = first; run && !subtree.isEmpty() && i < first + total; ++i)
            run = own.contains(composed[size_t(i)].layer->id);
        return PlacedRoot{first, run ? total : -1, l, held, path->size() == 1 ? path->front() : -1};
    };
    // The page's index, made (or waited for) before the threads share it.
    if (!wanted.isEmpty())
        page.pathTo(wanted.front());
    constexpr qsizetype kPiece = 512;
    parallelFor(int((wanted.size() + kPiece - 1) / kPiece), [&](int piece) {
        const qsizetype end = std::min(wanted.size(), qsizetype(piece + 1) * kPiece);
        for (qsizetype k = qsizetype(piece) * kPiece; k < end && !walk && !(stop && *stop); ++k)
            each[size_t(k)] = find(wanted[k]);
    });
    if (walk || (stop && *stop))
        return std::nullopt;
    std::vector<PlacedRoot> found;
    found.reserve(each.size());
    for (const std::optional<PlacedRoot>& r : each)
        if (r)
            found.push_back(*r);
    std::stable_sort(found.begin(), found.end(), [](const PlacedRoot& a, const PlacedRoot& b) { return a.first < b.first; });
    return found;
}

std::vector<Compose::Placement> PageCanvas::placementsOf(const std::vector<PlacedRoot>& roots)
{
    std::vector<Compose::Placement> out;
    out.reserve(roots.size());
    for (const PlacedRoot& r : roots)
        out.push_back(Compose::Placement{*r.layer, QTransform(), std::nullopt, r.held});
    return out;
}

// ---- Editing the bridge drives ------------------------------------------------------------------

void PageCanvas::beginPathEditing()
{
    points_->beginEditing();
}

void PageCanvas::rebuildEditPath()
{
    points_->rebuild();
}

void PageCanvas::applyPointMode(CurveMode mode)
{
    points_->applyPointMode(mode, actions());
}

void PageCanvas::alignSelectedPoints(AlignEdge edge)
{
    points_->alignSelected(edge, actions());
}

void PageCanvas::beginTextEdit(const Layer& layer, const TextRun& run)
{
    text_->beginText(layer, run, actions());
}

// ---- Widget plumbing ------------------------------------------------------------------------------

void PageCanvas::changeEvent(QEvent* event)
{
    waitForAsyncStep();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void PageCanvas::showEvent(QShowEvent* event)
{
    publishViewport();
    QWidget::showEvent(event);
}

} // namespace ql
