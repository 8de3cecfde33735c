#include "imaging/PictureJobs.h"
#include "canvas/CanvasRepresentable.h"

#include "canvas/Rects.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/TextEditTool.h"
#include "core/render/PageGeometry.h"
#include "store/window/EraserSettings.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace ql {

CanvasRepresentable::CanvasRepresentable(DocumentStore* store, QObject* parent)
    : QObject(parent), store_(store), canvas_(new PageCanvas())
{
    canvas_->resize(0, 0); // an empty frame until a window lays it out
    canvas_->setActions(this);
    if (store) {
        const auto changes = {&DocumentStore::sourceChanged, &DocumentStore::pageIndexChanged,
                              &DocumentStore::selectionChanged, &DocumentStore::pixelPickChanged,
                              &DocumentStore::toolChanged, &DocumentStore::pendingTextEditChanged,
                              &DocumentStore::selectedPointsChanged, &DocumentStore::pageChanged, &DocumentStore::pageTokenChanged,
                              &DocumentStore::revisionChanged, &DocumentStore::pixelSelectIDChanged,
                              &DocumentStore::editPathTokenChanged, &DocumentStore::croppingIDChanged,
                              &DocumentStore::sourceContentChanged, &DocumentStore::placingChanged};
        // Connected before the panels that follow the page, so that the frame showing the end of
        // a move reaches the screen before they take their turn with thousands of layers. A page
        // composed on another thread shows once it is in, as its frames always do.
        connect(store, &DocumentStore::pageChanged, this, [this] {
            if (std::exchange(showsEditAtOnce_, false) && canvas_ && canvas_->isVisible()) {
                // Composed as a new revision, which the store numbers only after telling the page.
                showingEdit_ = true;
                update();
                showingEdit_ = false;
                if (!canvas_->composesApart())
                    canvas_->repaint();
            }
        });
        for (auto signal : changes)
            connect(store, signal, this, &CanvasRepresentable::scheduleUpdate);
        // Requests are carried out at the next update: every zoom, in order (Zoom In three
        // times zooms three times), and the latest of the other kinds.
        connect(store, &DocumentStore::zoomRequested, this, [this](ZoomIntent intent) {
            zoomRequests_.push_back(intent);
            scheduleUpdate();
        });
        // Undo while typing in place: what was typed lands first, so the undo takes that back
        // and not the layer under the open field.
        connect(store, &DocumentStore::aboutToUndo, this, [this] {
            if (canvas_)
                canvas_->textTool().close(true, *this);
        });
        connect(store, &DocumentStore::alignPointsRequested, this, [this](AlignEdge edge) {
            alignPointsRequest_ = edge;
            scheduleUpdate();
        });
        connect(store, &DocumentStore::pointModeRequested, this, [this](CurveMode mode) {
            pointModeRequest_ = mode;
            scheduleUpdate();
        });
        connect(store, &DocumentStore::sourceChanged, this, [this] { imagesStale_ = true; });
        connect(store, &DocumentStore::sourceContentChanged, this, [this] { imagesStale_ = true; });
        // The brush outline follows the eraser settings as any window's panel writes them.
        // They are read again when a tool is chosen too.
        connect(&EraserSettings::shared(), &EraserSettings::changed, this, [this] {
            eraserStale_ = true;
            scheduleUpdate();
        });
        connect(store, &DocumentStore::toolChanged, this, [this] { eraserStale_ = true; });
        connect(canvas_, &PageCanvas::drawnSharp, store, [store] { store->files().pageDrawn(); });
    }
    scheduleUpdate();
}

CanvasRepresentable::~CanvasRepresentable()
{
    if (canvas_ && !canvas_->parent())
        delete canvas_.data();
    else if (canvas_)
        canvas_->setActions(nullptr);
}

void CanvasRepresentable::scheduleUpdate()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            update();
        },
        Qt::QueuedConnection);
}

void CanvasRepresentable::refreshImages()
{
    // Only the shown page's pictures: the others of a large document stay in its file until a
    // page that shows them comes up (the source reads each once and keeps it).
    const Page* page = store_ && store_->page() ? &*store_->page() : nullptr;
    const std::optional<Signature> signature = page ? std::optional(page->contentSignature()) : std::nullopt;
    if (!imagesStale_ && signature == imagesFor_)
        return;
    imagesStale_ = false;
    imagesFor_ = signature;
    const std::shared_ptr<DocumentSource> source = store_ ? store_->source() : nullptr;
    PageCanvas::Images shown;
    // Only the layers that are pictures or hold some are read: on a large page they are few.
    std::function<void(const LayerList&)> walk = [&](const LayerList& list) {
        list.forEachHolding(LayerList::Mark::picture, [&](int, const Layer& l) {
            if (l.isContainer())
                walk(l.children);
            if (l.kind != LayerKind::image || l.imageKey.isEmpty() || shown.contains(l.imageKey))
                return;
            // Pictures the canvas already holds are kept as they are: the same key is the same bytes.
            const auto held = images_.constFind(l.imageKey);
            const QByteArray bytes = held != images_.constEnd() ? *held : source->image(l.imageKey);
            if (!bytes.isEmpty())
                shown.insert(l.imageKey, bytes);
        });
    };
    if (page && source)
        walk(page->layers());
    images_ = std::move(shown);
}

void CanvasRepresentable::update()
{
    if (!store_ || !canvas_)
        return;
    if (updating_) {
        scheduleUpdate();
        return;
    }
    updating_ = true;
    DocumentStore& store = *store_;
    PageCanvas& canvas = *canvas_;
    // What follows changes what a gesture step being drawn on another thread reads.
    canvas.waitForLiveFrame();

    // 1. The token the last fit was for, before anything below changes it.
    const int fittedToken = lastPageToken;
    // 2. Pictures.
    refreshImages();
    canvas.images = images_;
    // 3. The page; adopting an unchanged page costs one key comparison. A page that comes with
    // a new token is composed once, for that token.
    const int oldToken = canvas.pageToken;
    canvas.page = store.page();
    canvas.pageToken = store.pageToken();
    canvas.adoptPage();
    // A new revision is composed here rather than with the rest of it (step 6), so that the
    // selection's overlays below are measured against the page as it is now; the whole view is
    // repainted then, from the tiles kept away from what changed. Unless the page was composed
    // just now, as it is (as when a gesture ends in an edit).
    const bool newRevision = canvas.revision != store.revision() || showingEdit_;
    if (newRevision && !canvas.composedFromPage())
        canvas.recomposeEdited();
    // Only what changed is repainted: a page composed anew, other pictures or another view
    // repaint the whole of it.
    if (!newRevision)
        canvas.updateChanged();
    // 4. Selection (its observer runs on every assignment).
    canvas.setSelected(store.selection());
    // 5. Page token (taken with the page above).
    if (oldToken != canvas.pageToken)
        canvas.update();
    // 6. Revision.
    const int oldRevision = canvas.revision;
    canvas.revision = store.revision();
    if (oldRevision != canvas.revision) {
        // Composed with the page above.
        canvas.rebuildEditPath();
        canvas.update();
    }
    // Pictures on their way to the page.
    canvas.setPlaceholders(std::vector<QRectF>(store.placing().cbegin(), store.placing().cend()));
    // 7, 8. Tool and crop (their observers act only on a change).
    canvas.setTool(store.tool());
    canvas.setCroppingID(store.croppingID());
    // 9. Pixel-select picture, path-editing token and the eraser's pick.
    pushPicks(canvas);
    // 10. Pending text edit, opened on the next turn once the page holds the layer. The store
    // may have dropped or replaced the request by then: only the same request opens an editor.
    if (const auto pending = store.pendingTextEdit(); pending && canvas.page && canvas.page->contains(*pending)) {
        QPointer<DocumentStore> weakStore = store_;
        QPointer<PageCanvas> weakCanvas = canvas_;
        const QString id = *pending;
        QTimer::singleShot(0, &canvas, [weakStore, weakCanvas, id] {
            if (!weakStore || weakStore->pendingTextEdit() != std::optional<QString>(id))
                return;
            weakStore->setPendingTextEdit(std::nullopt);
            if (!weakCanvas || !weakCanvas->page)
                return;
            if (const Layer* l = weakCanvas->page->layer(id); l && l->kind == LayerKind::text)
                weakCanvas->beginTextEdit(*l, l->text);
        });
    }
    // 11. Point mode.
    if (const auto mode = std::exchange(pointModeRequest_, std::nullopt))
        canvas.applyPointMode(*mode);
    // 12. Align points.
    if (const auto edge = std::exchange(alignPointsRequest_, std::nullopt))
        canvas.alignSelectedPoints(*edge);
    // 13. Zoom.
    for (const ZoomIntent intent : std::exchange(zoomRequests_, {}))
        apply(intent, canvas);
    // 14. A new page is fitted; before the canvas is laid out, one turn later, and in a tab
    // behind the front one (laid out only when it is first shown), when it shows.
    if (store.pageToken() != fittedToken && store.page()) {
        lastPageToken = store.pageToken();
        if (isLaidOut(canvas)) {
            canvas.fitPageContent();
        } else {
            QPointer<PageCanvas> weakCanvas = canvas_;
            QPointer<CanvasRepresentable> self = this;
            QTimer::singleShot(0, &canvas, [self, weakCanvas] {
                if (!weakCanvas)
                    return;
                if (self && weakCanvas->parentWidget() && !isLaidOut(*weakCanvas))
                    self->fitWhenShown();
                else
                    fitPage(*weakCanvas);
            });
        }
    }
    updating_ = false;
}

bool CanvasRepresentable::isLaidOut(const PageCanvas& canvas)
{
    // A canvas in a window has its size once it shows; one on its own has the size it was given.
    return canvas.width() > 1 && (canvas.isVisible() || !canvas.parentWidget());
}

void CanvasRepresentable::fitPage(PageCanvas& canvas)
{
    if (canvas.page)
        canvas.fitPageContent();
    else
        canvas.fit(QRectF(canvas.rect()));
}

namespace {

// Fits a canvas's page the first time the canvas shows with a size, then goes.
class FitWhenShown : public QObject {
public:
    explicit FitWhenShown(PageCanvas* canvas) : QObject(canvas) { canvas->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* canvas = static_cast<PageCanvas*>(watched);
        if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && canvas->isVisible()
            && canvas->width() > 1) {
            canvas->removeEventFilter(this);
            CanvasRepresentable::fitPage(*canvas);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void CanvasRepresentable::fitWhenShown()
{
    if (!canvas_ || fitWhenShown_)
        return;
    fitWhenShown_ = new FitWhenShown(canvas_);
}

void CanvasRepresentable::apply(ZoomIntent intent, PageCanvas& canvas)
{
    const QPointF centre = QPointF(canvas.width() / 2.0, canvas.height() / 2.0) / canvas.scale() + canvas.origin();
    switch (intent) {
    case ZoomIntent::fit:
        fitPage(canvas);
        break;
    case ZoomIntent::actualSize:
        canvas.zoom(1, centre);
        break;
    case ZoomIntent::zoomIn:
        canvas.zoom(canvas.scale() * 1.25, centre);
        break;
    case ZoomIntent::zoomOut:
        canvas.zoom(canvas.scale() / 1.25, centre);
        break;
    case ZoomIntent::toSelection: {
        const QRectF r = canvas.selectionBounds().value_or(QRectF());
        if (rects::isEmpty(r))
            fitPage(canvas);
        else
            canvas.fit(r);
        break;
    }
    }
}

void CanvasRepresentable::pushPicks(PageCanvas& canvas)
{
    DocumentStore& store = *store_;
    canvas.setPixelSelectID(store.pixelSelectID());
    canvas.pixelTool().keepPicks(store.windowState().pixelSelectRect.has_value(),
                                 !store.windowState().pixelSelectOutline.empty());
    if (store.editPathToken() != canvas.editPathToken) {
        canvas.editPathToken = store.editPathToken();
        canvas.beginPathEditing();
    }
    canvas.wandMode = store.pixelPick() == PixelPick::wand;
    canvas.ovalMode = store.pixelPick() == PixelPick::oval;
    // The brush outline follows the eraser settings as the properties write them; they are read
    // from the user settings only when they changed, not at every update.
    if (eraserStale_) {
        canvas.eraseRadius = DocumentStore::eraseRadius();
        canvas.eraseSoftness = DocumentStore::eraseSoftness();
        eraserStale_ = false;
    }
}

// ---- Actions ------------------------------------------------------------------------------------

void CanvasRepresentable::select(const std::optional<QString>& id, bool extend)
{
    if (store_)
        store_->select(id, extend);
}

void CanvasRepresentable::marquee(const QRectF& rect, bool extend)
{
    if (!store_ || !store_->page())
        return;
    // Picked on the page the canvas shows when it is the store's, so that the canvas keeps the
    // bounds it measured for the selection's outlines.
    if (!canvas_ || !canvas_->page || !(canvas_->page->contentSignature() == store_->page()->contentSignature())) {
        store_->selectAll(rect, *store_->page(), extend);
        return;
    }
    QSet<QString> hits = canvas_->marqueeHits(rect);
    if (extend)
        hits.unite(store_->selection());
    store_->setSelection(hits);
}

void CanvasRepresentable::beginDrag(const QString& id)
{
    if (store_)
        store_->beginDrag(id);
}

void CanvasRepresentable::endDrag(QPointF offset)
{
    if (!store_)
        return;
    showsEditAtOnce_ = true;
    store_->endDrag(offset);
    showsEditAtOnce_ = false;
}

void CanvasRepresentable::nudge(double dx, double dy)
{
    if (store_)
        store_->nudge(dx, dy);
}

void CanvasRepresentable::beginResize()
{
    if (store_)
        store_->beginResize();
}

void CanvasRepresentable::endResize(QSizeF scale, QPointF anchor)
{
    if (store_)
        store_->endResize(scale, anchor);
}

void CanvasRepresentable::beginRotate()
{
    if (store_)
        store_->beginRotate();
}

void CanvasRepresentable::endRotate(double degrees, QPointF centre)
{
    if (store_)
        store_->endRotate(degrees, centre);
}

void CanvasRepresentable::warpCorner(const QString& id, int corner, QPointF unit)
{
    if (store_)
        store_->warpCorner(id, corner, unit);
}

void CanvasRepresentable::skew(const QString& id, double x, double y)
{
    if (store_)
        store_->skew(id, x, y);
}

void CanvasRepresentable::perspective(const QString& id, const PathData& outline, const QRectF& frame,
                                      const std::array<QPointF, 4>& corners)
{
    if (store_)
        store_->perspective(id, outline, frame, corners);
}

void CanvasRepresentable::endDistort()
{
    if (store_)
        store_->endCoalescing();
}

void CanvasRepresentable::flattenDistort()
{
    if (store_)
        store_->flattenDistort();
}

void CanvasRepresentable::unskew()
{
    if (store_)
        store_->unskew();
}

void CanvasRepresentable::placeShape(const QRectF& box)
{
    if (store_)
        store_->placeShape(store_->tool(), box);
}

void CanvasRepresentable::drawPath(const VectorPath& path)
{
    if (store_)
        store_->commitDrawnPath(path);
}

void CanvasRepresentable::editPath(const VectorPath& path, const QString& id, const QString& actionName)
{
    if (store_)
        store_->commitEditedPath(path, id, actionName);
}

void CanvasRepresentable::splitPath(const VectorPath& kept, const VectorPath& cutOff, const QString& id)
{
    if (store_)
        store_->splitEditedPath(kept, cutOff, id);
}

void CanvasRepresentable::setSelectedPoints(const QSet<int>& points)
{
    if (store_ && store_->selectedPoints() != points)
        store_->setSelectedPoints(points);
}

void CanvasRepresentable::setEditingPoint(std::optional<int> index, std::optional<CurveMode> mode)
{
    if (!store_)
        return;
    if (index && mode)
        store_->setEditingPoint(DocumentStore::EditingPoint{*index, *mode});
    else
        store_->setEditingPoint(std::nullopt);
}

void CanvasRepresentable::renameLayer(const QString& id, const QString& name)
{
    if (store_)
        store_->rename(id, name);
}

void CanvasRepresentable::editTextContent(const QString& id, const QString& text)
{
    if (store_)
        store_->editText(id, QStringLiteral("Edit Text"), std::nullopt, [&text](TextRun& run) { run.text = text; });
}

void CanvasRepresentable::toggleLock()
{
    if (store_)
        store_->toggleLock();
}

void CanvasRepresentable::toggleHide()
{
    if (store_)
        store_->toggleLockOrHide(true);
}

void CanvasRepresentable::deleteSelection()
{
    if (store_)
        store_->deleteSelection();
}

void CanvasRepresentable::commitCrop(const QString& id, const QRectF& unit)
{
    if (!store_)
        return;
    store_->applyCrop(id, unit);
    store_->setCroppingID(std::nullopt);
}

void CanvasRepresentable::cancelCrop()
{
    if (store_)
        store_->setCroppingID(std::nullopt);
}

void CanvasRepresentable::enterPixelSelect(const QString& id)
{
    if (store_)
        store_->enterPixelSelect(id);
}

void CanvasRepresentable::setPixelRect(const QRectF& rect)
{
    if (!store_)
        return;
    // A box takes the place of the wand's region.
    store_->windowState().pixelSelectRect = rect;
    store_->windowState().pixelSelectOutline.clear();
}

void CanvasRepresentable::exitPixelSelect()
{
    if (!store_)
        return;
    store_->setPixelSelectID(std::nullopt);
    store_->windowState().pixelSelectRect.reset();
    store_->windowState().pixelSelectOutline.clear();
    store_->setStatus(QString());
}

std::optional<std::vector<QPointF>> CanvasRepresentable::wandOutline(const QString& id, QPointF at)
{
    return store_ ? store_->wandOutline(id, at) : std::nullopt;
}

void CanvasRepresentable::erase(const QString& id, const std::vector<QPointF>& points)
{
    if (store_)
        store_->erase(id, points);
}

void CanvasRepresentable::eraseRect(const QString& id, const QRectF& rect)
{
    if (store_)
        store_->eraseRect(id, rect);
}

void CanvasRepresentable::eraseOval(const QString& id, const QRectF& rect)
{
    if (store_)
        store_->eraseOval(id, rect);
}

void CanvasRepresentable::erasePolygon(const QString& id, const std::vector<QPointF>& points)
{
    if (store_)
        store_->erasePolygon(id, points);
}

void CanvasRepresentable::showStatus(const QString& text)
{
    if (store_)
        store_->setStatus(text);
}
void CanvasRepresentable::removeRegion(const QString& id, const QRectF& rect)
{
    if (PictureJobs* jobs = store_ ? PictureJobs::of(*store_) : nullptr)
        jobs->removeRegion(id, rect, store_->pendingUsesModel());
}

void CanvasRepresentable::extendRegion(const QString& id, const QRectF& rect)
{
    if (PictureJobs* jobs = store_ ? PictureJobs::of(*store_) : nullptr)
        jobs->extendRegion(id, rect, store_->pendingUsesModel());
}

void CanvasRepresentable::zoom(ZoomIntent intent)
{
    if (store_)
        store_->requestZoom(intent);
}

void CanvasRepresentable::exitTool()
{
    if (store_)
        store_->setTool(Tool::select);
}

bool CanvasRepresentable::shortcut(const QString& id)
{
    if (!store_)
        return false;
    static const QHash<QString, Tool> tools{{QStringLiteral("select"), Tool::select},
                                            {QStringLiteral("vector"), Tool::pen},
                                            {QStringLiteral("erase"), Tool::erase},
                                            {QStringLiteral("insertRect"), Tool::rect},
                                            {QStringLiteral("insertOval"), Tool::oval},
                                            {QStringLiteral("insertText"), Tool::text}};
    if (id == QLatin1String("scissors")) {
        store_->armScissors();
        return true;
    }
    const auto it = tools.find(id);
    if (it == tools.end())
        return false;
    store_->setTool(*it);
    return true;
}

} // namespace ql
