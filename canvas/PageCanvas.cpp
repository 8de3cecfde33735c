#include "canvas/PageCanvas.h"

#include "canvas/Rects.h"
#include "core/Numbers.h"
#include "core/geom/Geometry.h"
#include "core/render/Compose.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>

#include <cmath>
#include <set>

namespace ql {

namespace {

const QString kLiveSuffix = QStringLiteral("|live");

QString composeKey(const Page& page, bool live)
{
    return live ? page.name + kLiveSuffix : page.name;
}

} // namespace

PageCanvas::PageCanvas(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    publishViewport();
}

PageCanvas::~PageCanvas() = default;

// ---- Pushed fields and their observers ------------------------------------------------------

void PageCanvas::setSelected(const QSet<QString>& ids)
{
    const bool changed = ids != selected_;
    selected_ = ids;
    if (changed && editingLayerID && !(ids.size() == 1 && ids.contains(*editingLayerID))) {
        editingLayerID.reset();
        rebuildEditPath();
        refreshCursor();
        update();
    }
    if (tool_ == Tool::scissors && !editingLayerID)
        beginPathEditing();
    updateDragSet();
    rebuildEditPath();
    update();
}

void PageCanvas::setTool(Tool tool)
{
    const Tool previous = tool_;
    tool_ = tool;
    if (previous == tool)
        return;
    if (previous == Tool::pen) {
        // Leaving the pen keeps what was drawn as an open path.
        if (penPoints.size() >= 2 && onDrawPath)
            onDrawPath(VectorPath(penPoints, false));
        penPoints.clear();
        penCursor.reset();
    }
    if (tool != Tool::scissors) {
        hoveredSegment.reset();
    } else if (!editingLayerID) {
        beginPathEditing();
    }
    rebuildEditPath();
    refreshCursor();
    update();
}

void PageCanvas::setCroppingID(const std::optional<QString>& id)
{
    if (id == croppingID_)
        return;
    croppingID_ = id;
    if (id) {
        if (const auto frame = page ? PageGeometry(*page).bounds(*id) : std::nullopt) {
            cropFrame = *frame;
            cropDraft = *frame;
            setFocus(Qt::OtherFocusReason);
        }
    }
    update();
}

void PageCanvas::setPixelSelectID(const std::optional<QString>& id)
{
    if (id == pixelSelectID_)
        return;
    pixelSelectID_ = id;
    pixelDrag.reset();
    pixelDraft.reset();
    pixelPolygon.reset();
    update();
}

// ---- Composition ------------------------------------------------------------------------------

void PageCanvas::adoptPage()
{
    if (page) {
        if (pageToken != boundsToken) {
            boundsToken = pageToken;
            composedFor.reset();
        }
        recompose();
    } else {
        boundsToken = -1;
    }
}

void PageCanvas::recompose()
{
    if (!page) {
        composed.clear();
        composedFor.reset();
        liveParts_.reset();
        refreshIndex();
        return;
    }
    const std::optional<QTransform> live = liveGesture();
    const QString key = composeKey(*page, live.has_value());
    if (live) {
        if (updateLiveParts(*live)) {
            // Rebuilding the index for every frame would cost as much as the frame; until the
            // gesture ends, hit tests look at every item.
            index_.clear();
        } else {
            composed = composeLive(*live);
            buildLiveParts();
            refreshIndex();
        }
        composedFor = key;
        return;
    }
    if (composedFor == key && !composed.empty())
        return;
    composed = Compose::flatten(page->layers(), QTransform(), {}, QTransform());
    composedFor = key;
    liveParts_.reset();
    ++composedGen;
    artboards.clear();
    collectArtboards(page->layers(), QTransform(), artboards);
    refreshIndex();
}

void PageCanvas::refreshIndex()
{
    std::vector<QRectF> bounds;
    bounds.reserve(composed.size());
    for (const Drawable& d : composed)
        bounds.push_back(d.bounds);
    index_.rebuild(bounds);
}

std::optional<QTransform> PageCanvas::liveGesture() const
{
    if (rotating && rotationDelta != 0 && std::isfinite(rotationDelta)) {
        const QPointF c = rotating->centre;
        QTransform r;
        r.rotate(-rotationDelta);
        return QTransform::fromTranslate(-c.x(), -c.y()) * r * QTransform::fromTranslate(c.x(), c.y());
    }
    if (dragging && !dragOffset.isNull())
        return QTransform::fromTranslate(dragOffset.x(), dragOffset.y());
    if (!activeHandle)
        return std::nullopt;
    if (resizeScale.width() == 1 && resizeScale.height() == 1)
        return std::nullopt;
    const QPointF a = resizeAnchor;
    // A zero factor would make the content vanish into a line that nothing can be mapped back
    // from; the preview keeps a sliver instead.
    auto safe = [](double f) { return !std::isfinite(f) ? 1.0 : (std::abs(f) < 1e-6 ? (f < 0 ? -1e-6 : 1e-6) : f); };
    return QTransform::fromTranslate(-a.x(), -a.y()) * QTransform::fromScale(safe(resizeScale.width()), safe(resizeScale.height()))
        * QTransform::fromTranslate(a.x(), a.y());
}

QRectF PageCanvas::previewed(const QRectF& r) const
{
    if (dragging && !dragOffset.isNull())
        return r.translated(dragOffset);
    if (!activeHandle)
        return r;
    const double sx = finiteOr(resizeScale.width(), 1), sy = finiteOr(resizeScale.height(), 1);
    const QPointF a = resizeAnchor;
    const QRectF out(a.x() + (r.left() - a.x()) * sx, a.y() + (r.top() - a.y()) * sy, r.width() * sx, r.height() * sy);
    return out.normalized();
}

void PageCanvas::collectArtboards(const LayerList& layers, const QTransform& base, std::vector<ArtboardLabel>& labels)
{
    for (const Layer& l : layers) {
        if (!l.visible)
            continue;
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
    }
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
    for (size_t k = 0; k < liveParts_->roots.size(); ++k) {
        std::vector<Drawable> items = Compose::flatten(liveParts_->roots[k], live);
        const auto [start, count] = liveParts_->ranges[k];
        if (count == 0 && items.empty())
            continue;
        if (int(items.size()) != count || start < 0 || size_t(start) + size_t(count) > composed.size())
            return false;
        std::move(items.begin(), items.end(), composed.begin() + start);
    }
    return true;
}

void PageCanvas::buildLiveParts()
{
    liveParts_.reset();
    gesturePictures_.reset();
    if (!page)
        return;
    LiveParts parts;
    parts.page = page->contentSignature();
    parts.ids = selected_;
    parts.roots = Compose::placements(page->layers(), selected_);
    // A moving mask changes how the layers after it are clipped, and a group composited as
    // one picture changes as a whole: those frames are composed in full.
    QHash<QString, int> rootOf;
    std::function<void(const Layer&, int)> claim = [&](const Layer& l, int k) {
        rootOf.insert(l.id, k);
        for (const Layer& c : l.children)
            claim(c, k);
    };
    for (size_t k = 0; k < parts.roots.size(); ++k) {
        const Compose::Placement& root = parts.roots[k];
        if (root.grouped || root.layer.isMask)
            return;
        claim(root.layer, int(k));
    }
    parts.ranges.assign(parts.roots.size(), {-1, 0});
    for (size_t i = 0; i < composed.size(); ++i) {
        const auto it = rootOf.constFind(composed[i].layer.id);
        if (it == rootOf.constEnd())
            continue;
        auto& [start, count] = parts.ranges[size_t(*it)];
        if (count == 0)
            start = int(i);
        else if (size_t(start) + size_t(count) != i)
            return; // not one run: the items of a root always are, so the composition is not ours
        ++count;
    }
    parts.serial = ++liveSerial_;
    liveParts_ = std::move(parts);
}

// ---- Point editing ------------------------------------------------------------------------------

void PageCanvas::beginPathEditing()
{
    if ((tool_ != Tool::select && tool_ != Tool::scissors) || !page || selected_.size() != 1)
        return;
    const QString id = *selected_.begin();
    const Layer* l = page->layer(id);
    if (!l || l->kind != LayerKind::path)
        return;
    if (const auto parent = page->parent(id)) {
        const Layer* p = page->layer(*parent);
        if (p && p->isContainer()) {
            enteredGroup = *parent;
            update();
        }
    }
    editingLayerID = id;
    rebuildEditPath();
    refreshCursor();
    update();
    setFocus(Qt::OtherFocusReason);
}

void PageCanvas::rebuildEditPath()
{
    const std::optional<QString> previous = editLayerID;
    editPath.reset();
    editLayerID.reset();
    editTransform = QTransform();
    if (tool_ != Tool::pen && page && selected_.size() == 1 && editingLayerID && selected_.contains(*editingLayerID)) {
        const Layer* l = page->layer(*editingLayerID);
        if (l && l->kind == LayerKind::path) {
            if (const auto t = PageGeometry(*page).transform(l->id)) {
                editTransform = *t;
                editLayerID = l->id;
                editPath = VectorPath(l->path.transformed(*t), l->curveModes, l->pointRadii);
            }
        }
    }
    reconcilePointSelection(previous);
}

void PageCanvas::reconcilePointSelection(const std::optional<QString>& previousLayer)
{
    if (editPath && editLayerID && editLayerID == previousLayer) {
        const int n = editPath->count();
        QSet<int> kept;
        for (int i : std::as_const(selectedPoints))
            if (i >= 0 && i < n)
                kept.insert(i);
        selectedPoints = kept;
        if (lastTouchedPoint && (*lastTouchedPoint < 0 || *lastTouchedPoint >= n))
            lastTouchedPoint.reset();
    } else {
        selectedPoints.clear();
        lastTouchedPoint.reset();
    }
}

void PageCanvas::commitEditPath(const QString& actionName)
{
    if (!editPath || !editLayerID || !onEditPath)
        return;
    bool invertible = false;
    const QTransform back = editTransform.inverted(&invertible);
    if (!invertible)
        return;
    VectorPath local(editPath->toPathData().transformed(back));
    if (local.count() == editPath->count() && local.count() > 0) {
        for (int i = 0; i < local.count(); ++i) {
            local.points[size_t(i)].mode = editPath->points[size_t(i)].mode;
            local.points[size_t(i)].radius = editPath->points[size_t(i)].radius;
        }
    }
    onEditPath(local, *editLayerID, actionName);
}

void PageCanvas::applyPointMode(CurveMode mode)
{
    if (!editPath || !lastTouchedPoint || *lastTouchedPoint < 0 || *lastTouchedPoint >= editPath->count())
        return;
    const int i = *lastTouchedPoint;
    auto anchor = [&](std::optional<int> j) -> std::optional<QPointF> {
        if (!j)
            return std::nullopt;
        return editPath->points[size_t(*j)].anchor;
    };
    editPath->points[size_t(i)].convert(mode, anchor(editPath->previous(i)), anchor(editPath->next(i)));
    if (onPointSelected)
        onPointSelected(i, mode);
    commitEditPath(QStringLiteral("Change Point Type"));
    update();
}

void PageCanvas::alignSelectedPoints(AlignEdge edge)
{
    if (!editPath || selectedPoints.size() < 2)
        return;
    VectorPath copy = *editPath;
    const std::set<int> indices(selectedPoints.begin(), selectedPoints.end());
    if (!copy.align(indices, edge))
        return;
    editPath = copy;
    commitEditPath(QStringLiteral("Align Points"));
    update();
}

void PageCanvas::refreshCursor()
{
    // Cursor shapes come with the mouse handling; until then the arrow stays.
    unsetCursor();
}

void PageCanvas::beginTextEdit(const Layer& layer, const TextRun& run)
{
    if (layer.kind != LayerKind::text)
        return;
    labelEditingID = layer.id;
    labelEditIsText = true;
    labelNameBeforeEdit = run.text;
    update();
}

// ---- Widget plumbing ------------------------------------------------------------------------------

void PageCanvas::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void PageCanvas::showEvent(QShowEvent* event)
{
    publishViewport();
    QWidget::showEvent(event);
}

bool PageCanvas::shiftHeld()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

} // namespace ql
