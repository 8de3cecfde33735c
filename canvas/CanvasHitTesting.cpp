// What lies under a page point. Queries go front to back and the first hit wins; the spatial
// index narrows the composition to the items near the point, in the same order.
#include "canvas/PageCanvas.h"

#include "canvas/Rects.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PointEditTool.h"
#include "core/Numbers.h"
#include "core/Parallel.h"
#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"
#include "core/ops/Arrange.h"
#include "core/render/Compose.h"
#include "core/render/Renderer.h"

#include <cmath>

namespace ql {

namespace {

// From this many layers taken by a marquee on, their ids and frames are gathered apart.
constexpr size_t kGatheredApartFrom = 4096;

// Containment under the nonzero winding rule, whatever rule the path was built with.
bool containsNonZero(QPainterPath path, QPointF p)
{
    path.setFillRule(Qt::WindingFill);
    return path.contains(p);
}

// The upright box of a text or picture item: its frame box mapped into the page.
bool uprightBoxContains(const Drawable& d, QPointF p)
{
    const auto box = rects::mappedBox(d.transform, QRectF(QPointF(0, 0), frameSize(*d.layer)));
    return box && rects::contains(*box, p);
}

QRectF around(QPointF p, double radius)
{
    return QRectF(p.x() - radius, p.y() - radius, 2 * radius, 2 * radius);
}

} // namespace

const std::vector<QRectF>& PageCanvas::selectionFrames() const
{
    static const std::vector<QRectF> none;
    if (!page)
        return none;
    const Signature sig = page->contentSignature();
    if (!selectionFrames_ || selectionFrames_->gen != composedGen || !(selectionFrames_->page == sig)
        || selectionFrames_->ids != selected_) {
        // The frames before lend their room: to the frames a marquee took, or to those
        // measured here.
        std::vector<QRectF> room;
        if (selectionFrames_)
            room = std::move(selectionFrames_->frames);
        SelectionFrames f;
        f.serial = ++framesSerial_;
        f.gen = composedGen;
        f.page = sig;
        f.ids = selected_;
        if (picked_ && picked_->page == sig && picked_->ids == selected_) {
            // What a marquee just took: measured as it was picked.
            f.frames = std::move(picked_->frames);
            f.picked = std::move(picked_->outlines);
            picked_.reset();
            spareFrames_ = std::move(room);
            spareFrames_.clear();
            selectionFrames_ = std::move(f);
            return selectionFrames_->frames;
        }
        f.frames = std::move(room);
        PageGeometry(*page).finiteBoundsOf(selected_, f.frames);
        selectionFrames_ = std::move(f);
    }
    return selectionFrames_->frames;
}

QSet<QString> PageCanvas::marqueeHits(const QRectF& rect)
{
    waitForAsyncStep(); // a gesture step drawn on another thread changes the composition
    picked_.reset();
    takeSelectionRoom();
    if (!page)
        return {};
    PickedFrames picked;
    picked.page = page->contentSignature();
    // The frames of an earlier selection lend their room: a large block taken anew would be
    // mapped in page by page.
    picked.frames = std::move(spareFrames_);
    picked.frames.clear();
    if (const auto targets = move_->foundTargets()) {
        // The page's targets were measured when it was composed.
        const std::vector<int> hits = ql::marqueeHits(*targets, rect);
        // The set of ids on one thread and the frames on another. When there are many, the
        // outlines the frame that shows them draws, and the area of those, are found after the
        // frames, while the ids are still gathered. Each is fresh memory, mapped in page by page
        // as it is first written.
        const bool apart = hits.size() >= kGatheredApartFrom;
        if (apart)
            picked.outlines = pickedOutlinesRoom();
        auto gather = [&](int part) {
            if (part == 0) {
                picked.ids.reserve(qsizetype(hits.size()));
                // Each id's characters lie apart from the others': asked for ahead of their hash.
                for (size_t k = 0; k < hits.size(); ++k) {
                    if (k + 8 < hits.size())
                        __builtin_prefetch((*targets)[size_t(hits[k + 8])].id.constData());
                    picked.ids.insert((*targets)[size_t(hits[k])].id);
                }
            } else {
                picked.frames.reserve(hits.size());
                for (const int i : hits)
                    if (const QRectF& bounds = (*targets)[size_t(i)].bounds; rects::isFinite(bounds))
                        picked.frames.push_back(bounds);
                if (picked.outlines)
                    findPickedOutlines(*picked.outlines, picked.frames);
            }
        };
        if (apart) {
            parallelFor(2, gather);
        } else {
            gather(0);
            gather(1);
        }
    } else {
        std::vector<MarqueeHit> hits = marqueeHitsWithBounds(*page, rect);
        picked.ids.reserve(qsizetype(hits.size()));
        picked.frames.reserve(hits.size());
        for (MarqueeHit& hit : hits) {
            picked.ids.insert(hit.id);
            if (hit.bounds)
                picked.frames.push_back(*hit.bounds);
        }
    }
    picked_ = std::move(picked);
    return picked_->ids;
}

std::optional<QRectF> PageCanvas::selectionBounds() const
{
    if (!page || selected_.isEmpty())
        return std::nullopt;
    const std::vector<QRectF>& frames = selectionFrames();
    if (selectionFrames_ && selectionFrames_->bounds)
        return *selectionFrames_->bounds;
    std::optional<QRectF> acc;
    for (const QRectF& frame : frames)
        acc = rects::united(acc, frame);
    if (selectionFrames_)
        selectionFrames_->bounds = acc;
    return acc;
}

std::optional<PageCanvas::Handle> PageCanvas::handleUnder(QPointF p) const
{
    const auto bounds = selectionBounds();
    if (!bounds)
        return std::nullopt;
    // Inside a small selection only the drawn squares count: their margins would cover it.
    const double t = insideSmallSelection(p) ? kHandleSide / 2 / std::max(scale_, kMinScale) : handleTolerance();
    for (Handle h : kHandles) {
        const QPointF hp = handlePoint(h, *bounds);
        if (std::abs(p.x() - hp.x()) <= t && std::abs(p.y() - hp.y()) <= t)
            return h;
    }
    return std::nullopt;
}

std::optional<PageCanvas::Handle> PageCanvas::rotateCornerUnder(QPointF p) const
{
    if (points_->isEditing() || tool_ != Tool::select)
        return std::nullopt;
    const auto bounds = selectionBounds();
    if (!bounds || insideSmallSelection(p))
        return std::nullopt;
    const double t = handleTolerance();
    for (Handle h : {Handle::nw, Handle::ne, Handle::se, Handle::sw}) {
        const QPointF c = handlePoint(h, *bounds);
        const double d = std::hypot(p.x() - c.x(), p.y() - c.y());
        if (d > t && d <= 3 * t)
            return h;
    }
    return std::nullopt;
}

bool PageCanvas::insideSmallSelection(QPointF p) const
{
    if (points_->isEditing() || tool_ != Tool::select)
        return false;
    const auto bounds = selectionBounds();
    if (!bounds || !bounds->contains(p))
        return false;
    return std::min(bounds->width(), bounds->height()) * std::max(scale_, kMinScale) < kSmallSelectionSide;
}

namespace {

double singleRotation(const std::optional<Page>& page, const QSet<QString>& selected)
{
    if (!page || selected.size() != 1)
        return 0;
    const Layer* l = page->layer(*selected.begin());
    return l ? finiteOr(l->rotation, 0) : 0;
}

} // namespace

double PageCanvas::handleAngle(Handle h) const
{
    double base = 0;
    switch (h) {
    case Handle::nw: case Handle::se: base = 45; break;
    case Handle::n: case Handle::s: base = 90; break;
    case Handle::ne: case Handle::sw: base = -45; break;
    case Handle::e: case Handle::w: base = 0; break;
    }
    return base + singleRotation(page, selected_);
}

double PageCanvas::rotateAngle(Handle h) const
{
    double base = 0;
    switch (h) {
    case Handle::nw: base = 225; break;
    case Handle::ne: base = 315; break;
    case Handle::se: base = 45; break;
    case Handle::sw: base = 135; break;
    default: base = 0; break;
    }
    return base + singleRotation(page, selected_);
}

bool PageCanvas::locked(const QString& id) const
{
    return lockedDeep(id);
}

bool PageCanvas::lockedDeep(const QString& id) const
{
    if (!page)
        return false;
    const Layer* l = page->layer(id);
    if (!l)
        return false;
    if (l->locked)
        return true;
    for (const QString& a : page->ancestors(id))
        if (const Layer* c = page->layer(a); c && c->locked)
            return true;
    return false;
}

const PageCanvas::ArtboardLabel* PageCanvas::artboardTitleUnder(QPointF p) const
{
    for (const ArtboardLabel& label : artboards)
        if (rects::contains(label.hit, p))
            return &label;
    return nullptr;
}

std::optional<Layer> PageCanvas::layerHit(QPointF p) const
{
    waitForAsyncStep();
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        return std::nullopt;
    if (const ArtboardLabel* label = artboardTitleUnder(p); label && page) {
        const Layer* board = page->layer(label->id);
        if (board && !board->locked)
            return *board;
    }
    const double slop = 4.0 / std::max(scale_, kMinScale);
    const std::vector<int> near = index_.size() == int(composed.size()) ? index_.query(around(p, slop)) : std::vector<int>();
    auto test = [&](const Drawable& d) {
        if (page && locked(d.layer->id))
            return false;
        if (d.clip() && !containsNonZero(*d.clip(), p))
            return false;
        if (d.localPath) {
            const std::optional<QPainterPath> outline = d.outline();
            return outline && Renderer::pathHit(*outline, p, d.borders(), slop);
        }
        if (d.text || d.image)
            return uprightBoxContains(d, p);
        return false;
    };
    if (index_.size() == int(composed.size())) {
        for (auto it = near.rbegin(); it != near.rend(); ++it)
            if (test(composed[size_t(*it)]))
                return *composed[size_t(*it)].layer;
        return std::nullopt;
    }
    for (auto it = composed.rbegin(); it != composed.rend(); ++it)
        if (test(*it))
            return *it->layer;
    return std::nullopt;
}

namespace {

// The item's filled outline (or, for text and pictures, its upright box) holds the point
// inside the item's clip; borders and slop do not count.
bool outlineUnder(const Drawable& d, QPointF p)
{
    if (d.clip() && !containsNonZero(*d.clip(), p))
        return false;
    if (d.localPath) {
        // What the item paints holds its outline: only items there map theirs.
        if (!d.bounds.contains(p))
            return false;
        const std::optional<QPainterPath> outline = d.outline();
        return outline && containsNonZero(*outline, p);
    }
    return (d.text || d.image) && uprightBoxContains(d, p);
}

} // namespace

std::vector<Layer> PageCanvas::stackUnder(QPointF p) const
{
    waitForAsyncStep();
    std::vector<Layer> out;
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        return out;
    for (auto it = composed.rbegin(); it != composed.rend(); ++it)
        if (!lockedDeep(it->layer->id) && outlineUnder(*it, p))
            out.push_back(*it->layer);
    return out;
}

std::vector<Layer> PageCanvas::listedUnder(QPointF p) const
{
    waitForAsyncStep();
    std::vector<Layer> out;
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        return out;
    for (auto it = composed.rbegin(); it != composed.rend(); ++it)
        if (!it->unlisted && outlineUnder(*it, p))
            out.push_back(*it->layer);
    return out;
}

Layer PageCanvas::selectionTarget(const Layer& hit, bool drill) const
{
    if (drill || !page)
        return hit;
    const QStringList containers = page->ancestors(hit.id);
    if (enteredGroup_) {
        const qsizetype k = containers.indexOf(*enteredGroup_);
        if (k >= 0) {
            const QString target = k + 1 < containers.size() ? containers[k + 1] : hit.id;
            if (const Layer* l = page->layer(target))
                return *l;
            return hit;
        }
    }
    for (const QString& id : containers) {
        const Layer* l = page->layer(id);
        if (l && !l->isArtboard)
            return *l;
    }
    return hit;
}

std::optional<QString> PageCanvas::memberPathHit(const Layer& container, QPointF p) const
{
    if (!page)
        return std::nullopt;
    const auto base = PageGeometry(*page).transform(container.id);
    if (!base)
        return std::nullopt;
    std::function<std::optional<QString>(const LayerList&, const QTransform&)> search =
        [&](const LayerList& layers, const QTransform& b) -> std::optional<QString> {
        for (int i = layers.size() - 1; i >= 0; --i) {
            const Layer& l = layers[i];
            if (!l.visible)
                continue;
            const QTransform t = layerTransform(l) * b;
            if (l.kind == LayerKind::path) {
                if (const auto outline = resolvedPath(l))
                    if (containsNonZero(t.map(outline->toQPainterPath(Qt::WindingFill)), p))
                        return l.id;
            } else if (l.isContainer()) {
                if (auto found = search(l.children, t))
                    return found;
            }
        }
        return std::nullopt;
    };
    return search(page->children(container.id), *base);
}

std::optional<Layer> PageCanvas::bitmapHit(QPointF p) const
{
    waitForAsyncStep();
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        return std::nullopt;
    const bool indexed = index_.size() == int(composed.size());
    const std::vector<int> near = indexed ? index_.query(around(p, 0)) : std::vector<int>();
    const int n = indexed ? int(near.size()) : int(composed.size());
    for (int k = n - 1; k >= 0; --k) {
        const Drawable& d = composed[size_t(indexed ? near[size_t(k)] : k)];
        if (d.image && uprightBoxContains(d, p))
            return *d.layer;
    }
    return std::nullopt;
}

std::optional<Layer> PageCanvas::eraseTarget(QPointF p) const
{
    if (page && selected_.size() == 1) {
        const QString id = *selected_.constBegin();
        const Layer* l = page->layer(id);
        if (l && l->kind == LayerKind::image && !lockedDeep(id))
            return *l;
    }
    return bitmapHit(p);
}

} // namespace ql
