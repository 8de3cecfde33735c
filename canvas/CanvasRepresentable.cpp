#include "canvas/CanvasRepresentable.h"

#include "canvas/Rects.h"
#include "core/render/PageGeometry.h"

#include <QTimer>

#include <utility>

namespace ql {

CanvasRepresentable::CanvasRepresentable(DocumentStore* store, QObject* parent)
    : QObject(parent), store_(store), canvas_(new PageCanvas())
{
    canvas_->resize(0, 0); // an empty frame until a window lays it out
    wire(*canvas_);
    if (store) {
        const auto changes = {&DocumentStore::sourceChanged, &DocumentStore::pageIndexChanged,
                              &DocumentStore::selectionChanged, &DocumentStore::pixelPickChanged,
                              &DocumentStore::toolChanged, &DocumentStore::pendingTextEditChanged,
                              &DocumentStore::selectedPointsChanged, &DocumentStore::pageChanged, &DocumentStore::pageTokenChanged,
                              &DocumentStore::revisionChanged, &DocumentStore::pixelSelectIDChanged,
                              &DocumentStore::editPathTokenChanged, &DocumentStore::croppingIDChanged,
                              &DocumentStore::sourceContentChanged};
        for (auto signal : changes)
            connect(store, signal, this, &CanvasRepresentable::scheduleUpdate);
        // Requests are carried out at the next update, the latest of each kind.
        connect(store, &DocumentStore::zoomRequested, this, [this](ZoomIntent intent) {
            zoomRequest_ = intent;
            scheduleUpdate();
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
    }
    scheduleUpdate();
}

CanvasRepresentable::~CanvasRepresentable()
{
    if (canvas_ && !canvas_->parent())
        delete canvas_.data();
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
    if (!imagesStale_)
        return;
    imagesStale_ = false;
    images_ = store_ && store_->source() ? store_->source()->images() : PageCanvas::Images();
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

    // 1. The token the last fit was for, before anything below changes it.
    const int fittedToken = lastPageToken;
    // 2. Pictures.
    refreshImages();
    canvas.images = images_;
    canvas.update();
    // 3. The page; adopting an unchanged page costs one key comparison.
    canvas.page = store.page();
    canvas.adoptPage();
    canvas.update();
    // 4. Selection (its observer runs on every assignment).
    canvas.setSelected(store.selection());
    // 5. Page token.
    const int oldToken = canvas.pageToken;
    canvas.pageToken = store.pageToken();
    if (oldToken != canvas.pageToken) {
        canvas.adoptPage();
        canvas.update();
    }
    // 6. Revision.
    const int oldRevision = canvas.revision;
    canvas.revision = store.revision();
    if (oldRevision != canvas.revision) {
        canvas.composedFor.reset();
        canvas.recompose();
        canvas.rebuildEditPath();
        canvas.update();
    }
    // 7, 8. Tool and crop (their observers act only on a change).
    canvas.setTool(store.tool());
    canvas.setCroppingID(store.croppingID());
    // 9. Callbacks.
    wire(canvas);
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
    if (const auto intent = std::exchange(zoomRequest_, std::nullopt))
        apply(*intent, canvas);
    // 14. A new page is fitted; before the canvas is laid out, one turn later.
    if (store.pageToken() != fittedToken && store.page()) {
        lastPageToken = store.pageToken();
        if (canvas.width() > 1) {
            canvas.fit(canvas.pageContentBounds());
        } else {
            QPointer<PageCanvas> weakCanvas = canvas_;
            QTimer::singleShot(0, &canvas, [weakCanvas] {
                if (!weakCanvas)
                    return;
                if (weakCanvas->page)
                    weakCanvas->fit(weakCanvas->pageContentBounds());
                else
                    weakCanvas->fit(QRectF(weakCanvas->rect()));
            });
        }
    }
    updating_ = false;
}

void CanvasRepresentable::apply(ZoomIntent intent, PageCanvas& canvas)
{
    const QPointF centre = QPointF(canvas.width() / 2.0, canvas.height() / 2.0) / canvas.scale() + canvas.origin();
    auto fitPage = [&] {
        if (canvas.page)
            canvas.fit(canvas.pageContentBounds());
        else
            canvas.fit(QRectF(canvas.rect()));
    };
    switch (intent) {
    case ZoomIntent::fit:
        fitPage();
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
            fitPage();
        else
            canvas.fit(r);
        break;
    }
    }
}

void CanvasRepresentable::wire(PageCanvas& canvas)
{
    // Every closure holds the store weakly: a callback that outlives its window does nothing.
    // The image callbacks (crop, erase, remove, extend, wand, pixel select) stay unset until the
    // store can carry them out; the canvas then does nothing for them.
    QPointer<DocumentStore> store = store_;
    canvas.onSelect = [store](const std::optional<QString>& id, bool extend) {
        if (store)
            store->select(id, extend);
    };
    canvas.onRenameLayer = [store](const QString& id, const QString& name) {
        if (store)
            store->rename(id, name);
    };
    canvas.onEditTextContent = [store](const QString& id, const QString& text) {
        if (store)
            store->editText(id, QStringLiteral("Edit Text"), std::nullopt, [&text](TextRun& run) { run.text = text; });
    };
    canvas.onToggleLock = [store] {
        if (store)
            store->toggleLock();
    };
    canvas.onToggleHide = [store] {
        if (store)
            store->toggleLockOrHide(true);
    };
    canvas.onCancelCrop = [store] {
        if (store)
            store->setCroppingID(std::nullopt);
    };
    canvas.onPlaceShape = [store](const QRectF& rect) {
        if (store)
            store->placeShape(store->tool(), rect);
    };
    if (store)
        canvas.setPixelSelectID(store->pixelSelectID());
    if (store && store->editPathToken() != canvas.editPathToken) {
        canvas.editPathToken = store->editPathToken();
        canvas.beginPathEditing();
    }
    if (store) {
        canvas.wandMode = store->pixelPick() == DocumentStore::PixelPick::wand;
        canvas.ovalMode = store->pixelPick() == DocumentStore::PixelPick::oval;
    }
    canvas.onPixelRect = [store](const QRectF& rect) {
        if (store)
            store->windowState().pixelSelectRect = rect;
    };
    canvas.onExitPixelSelect = [store] {
        if (!store)
            return;
        store->setPixelSelectID(std::nullopt);
        store->windowState().pixelSelectRect.reset();
        store->setStatus(QString());
    };
    canvas.onWarpCorner = [store](const QString& id, int corner, QPointF to) {
        if (store)
            store->warpCorner(id, corner, to);
    };
    canvas.onSkew = [store](const QString& id, double x, double y) {
        if (store)
            store->skew(id, x, y);
    };
    canvas.onPerspective = [store](const QString& id, const QPainterPath& outline, const QRectF& frame,
                                   const std::array<QPointF, 4>& corners) {
        if (store)
            store->perspective(id, PathData::fromQPainterPath(outline), frame, corners);
    };
    canvas.onWarpEnd = [store] {
        if (store)
            store->endCoalescing();
    };
    canvas.onFlattenDistort = [store] {
        if (store)
            store->flattenDistort();
    };
    canvas.onUnskew = [store] {
        if (store)
            store->unskew();
    };
    canvas.onMarquee = [store](const QRectF& rect, bool extend) {
        if (store && store->page())
            store->selectAll(rect, *store->page(), extend);
    };
    canvas.onDragBegin = [store](const QString& id) {
        if (store)
            store->beginDrag(id);
    };
    canvas.onDragEnd = [store](QPointF offset) {
        if (store)
            store->endDrag(offset);
    };
    canvas.onNudge = [store](double dx, double dy) {
        if (store)
            store->nudge(dx, dy);
    };
    canvas.onDelete = [store] {
        if (store)
            store->deleteSelection();
    };
    canvas.onZoom = [store](ZoomIntent intent) {
        if (store)
            store->requestZoom(intent);
    };
    canvas.onPointSelected = [store](std::optional<int> index, std::optional<CurveMode> mode) {
        if (!store)
            return;
        if (index && mode)
            store->setEditingPoint(DocumentStore::EditingPoint{*index, *mode});
        else
            store->setEditingPoint(std::nullopt);
    };
    canvas.onResizeBegin = [store] {
        if (store)
            store->beginResize();
    };
    canvas.onResizeEnd = [store](QSizeF scale, QPointF anchor) {
        if (store)
            store->endResize(scale, anchor);
    };
    canvas.onRotateBegin = [store] {
        if (store)
            store->beginRotate();
    };
    canvas.onRotateEnd = [store](double degrees, QPointF centre) {
        if (store)
            store->endRotate(degrees, centre);
    };
    canvas.onDrawPath = [store](const VectorPath& path) {
        if (store)
            store->commitDrawnPath(path);
    };
    canvas.onEditPath = [store](const VectorPath& path, const QString& id, const QString& actionName) {
        if (store)
            store->commitEditedPath(path, id, actionName);
    };
    canvas.onSplitPath = [store](const VectorPath& kept, const VectorPath& cutOff, const QString& id) {
        if (store)
            store->splitEditedPath(kept, cutOff, id);
    };
    canvas.onExitTool = [store] {
        if (store)
            store->setTool(DocumentStore::Tool::select);
    };
    canvas.onPointSelection = [store](const QSet<int>& points) {
        if (store && store->selectedPoints() != points)
            store->setSelectedPoints(points);
    };
    canvas.onCanvasShortcut = [store](const QString& id) {
        if (!store)
            return false;
        using Tool = DocumentStore::Tool;
        static const QHash<QString, Tool> tools{{QStringLiteral("select"), Tool::select},
                                                {QStringLiteral("vector"), Tool::pen},
                                                {QStringLiteral("erase"), Tool::erase},
                                                {QStringLiteral("insertRect"), Tool::rect},
                                                {QStringLiteral("insertOval"), Tool::oval},
                                                {QStringLiteral("insertText"), Tool::text}};
        if (id == QLatin1String("scissors")) {
            store->armScissors();
            return true;
        }
        const auto it = tools.find(id);
        if (it == tools.end())
            return false;
        store->setTool(*it);
        return true;
    };
}

} // namespace ql
