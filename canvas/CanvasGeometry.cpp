// Where layers lie on the page, and the small geometry that drawing, hit testing and the
// gestures share.
#include "canvas/PageCanvas.h"

#include "canvas/Rects.h"
#include "core/Numbers.h"
#include "core/render/Compose.h"

#include <cmath>

namespace ql {

namespace {

QSizeF frameSize(const Layer& l)
{
    return {clampFinite(l.frame.width(), 0, kMaxCoordinate, 0), clampFinite(l.frame.height(), 0, kMaxCoordinate, 0)};
}

// The page bounds of a layer whose parent maps into the page by `parent`.
std::optional<QRectF> boundsOf(const Layer& l, const QTransform& parent)
{
    const QTransform full = Compose::transform(l) * parent;
    if (l.kind == LayerKind::group && !l.isArtboard) {
        const QRectF b = Compose::visibleBounds(l, parent);
        if (b.isNull() || !rects::isFinite(b))
            return std::nullopt;
        return b;
    }
    if (!l.isArtboard) {
        if (const auto outline = Compose::resolvedPath(l)) {
            const QRectF b = outline->transformed(full).bounds();
            if (!rects::isFinite(b))
                return std::nullopt;
            return b;
        }
    }
    return rects::mappedBox(full, QRectF(QPointF(0, 0), frameSize(l)));
}

// The map of a layer's parent into the page, through the page's id index.
std::optional<QTransform> parentChain(const Page& page, const QString& id)
{
    QTransform t;
    for (const QString& a : page.ancestors(id)) {
        const Layer* l = page.layer(a);
        if (!l)
            return std::nullopt;
        t = Compose::transform(*l) * t;
    }
    return t;
}

} // namespace

std::optional<QTransform> PageCanvas::transformOf(const QString& id, const LayerList& layers, const QTransform& base)
{
    for (const Layer& l : layers) {
        const QTransform full = Compose::transform(l) * base;
        if (l.id == id)
            return full;
        if (l.isContainer())
            if (auto found = transformOf(id, l.children, full))
                return found;
    }
    return std::nullopt;
}

std::optional<QRectF> PageCanvas::frameOf(const QString& id, const LayerList& layers, const QTransform& base)
{
    for (const Layer& l : layers) {
        if (l.id == id)
            return boundsOf(l, base);
        if (l.isContainer())
            if (auto found = frameOf(id, l.children, Compose::transform(l) * base))
                return found;
    }
    return std::nullopt;
}

std::optional<QTransform> PageCanvas::pageTransformOf(const QString& id) const
{
    if (!page)
        return std::nullopt;
    const Layer* l = page->layer(id);
    if (!l)
        return std::nullopt;
    const auto parent = parentChain(*page, id);
    if (!parent)
        return std::nullopt;
    return Compose::transform(*l) * *parent;
}

std::optional<QRectF> PageCanvas::pageFrameOf(const QString& id) const
{
    if (!page)
        return std::nullopt;
    const Layer* l = page->layer(id);
    if (!l)
        return std::nullopt;
    const auto parent = parentChain(*page, id);
    if (!parent)
        return std::nullopt;
    return boundsOf(*l, *parent);
}

std::optional<QTransform> PageCanvas::unskewedTransform(const QString& id) const
{
    if (!page)
        return std::nullopt;
    const Layer* l = page->layer(id);
    const auto full = pageTransformOf(id);
    if (!l || !full)
        return std::nullopt;
    bool invertible = false;
    const QTransform own = Compose::transform(*l).inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    const QTransform parent = own * *full;
    Layer copy = *l;
    copy.skewX = 0;
    copy.skewY = 0;
    return Compose::transform(copy) * parent;
}

void PageCanvas::updateDragSet()
{
    dragSet.clear();
    if (!page)
        return;
    for (const QString& id : std::as_const(selected_))
        if (const Layer* l = page->layer(id))
            for (const QString& sub : l->subtreeIDs())
                dragSet.insert(sub);
}

QRectF PageCanvas::shapeRect(QPointF start, QPointF current, bool shift)
{
    double dx = current.x() - start.x(), dy = current.y() - start.y();
    if (shift) {
        const double m = std::max(std::abs(dx), std::abs(dy));
        dx = dx < 0 ? -m : m;
        dy = dy < 0 ? -m : m;
    }
    return QRectF(std::min(start.x(), start.x() + dx), std::min(start.y(), start.y() + dy), std::abs(dx), std::abs(dy));
}

QPointF PageCanvas::handlePoint(Handle h, const QRectF& r)
{
    const QRectF n = r.normalized();
    const double midX = n.left() + n.width() / 2, midY = n.top() + n.height() / 2;
    switch (h) {
    case Handle::nw: return {n.left(), n.top()};
    case Handle::n: return {midX, n.top()};
    case Handle::ne: return {n.right(), n.top()};
    case Handle::e: return {n.right(), midY};
    case Handle::se: return {n.right(), n.bottom()};
    case Handle::s: return {midX, n.bottom()};
    case Handle::sw: return {n.left(), n.bottom()};
    case Handle::w: return {n.left(), midY};
    }
    return n.topLeft();
}

QPointF PageCanvas::anchorPoint(Handle h, const QRectF& r)
{
    const QRectF n = r.normalized();
    switch (h) {
    case Handle::nw: return {n.right(), n.bottom()};
    case Handle::n:
    case Handle::ne: return {n.left(), n.bottom()};
    case Handle::e:
    case Handle::se:
    case Handle::s: return {n.left(), n.top()};
    case Handle::sw:
    case Handle::w: return {n.right(), n.top()};
    }
    return n.topLeft();
}

QPointF PageCanvas::constrained(QPointF p, QPointF from)
{
    const double dx = p.x() - from.x(), dy = p.y() - from.y();
    if (dx == 0 && dy == 0)
        return p;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return p;
    const double step = M_PI / 4;
    const double theta = std::round(std::atan2(dy, dx) / step) * step;
    const double length = dx * std::cos(theta) + dy * std::sin(theta);
    return {from.x() + length * std::cos(theta), from.y() + length * std::sin(theta)};
}

QSizeF PageCanvas::resizeFactors(Handle h, const QRectF& r, QPointF p, bool proportional)
{
    const QRectF n = r.normalized();
    const QPointF anchor = anchorPoint(h, n), grip = handlePoint(h, n);
    auto factor = [](double to, double from, double span) {
        if (!(std::abs(span) > 0) || !std::isfinite(to) || !std::isfinite(from))
            return 1.0;
        const double f = (to - from) / span;
        return std::isfinite(f) ? f : 1.0;
    };
    const bool horizontal = h != Handle::n && h != Handle::s;
    const bool vertical = h != Handle::e && h != Handle::w;
    double sx = horizontal ? factor(p.x(), anchor.x(), grip.x() - anchor.x()) : 1.0;
    double sy = vertical ? factor(p.y(), anchor.y(), grip.y() - anchor.y()) : 1.0;
    if (proportional) {
        if (horizontal && vertical) {
            const double m = std::max(std::abs(sx), std::abs(sy));
            sx = sx < 0 ? -m : m;
            sy = sy < 0 ? -m : m;
        } else if (horizontal) {
            sy = std::abs(sx);
        } else {
            sx = std::abs(sy);
        }
    }
    return {sx, sy};
}

std::optional<int> PageCanvas::anchorNear(QPointF p) const
{
    if (!editPath)
        return std::nullopt;
    const double t = handleTolerance();
    for (int i = 0; i < editPath->count(); ++i) {
        const QPointF a = editPath->points[size_t(i)].anchor;
        if (std::hypot(a.x() - p.x(), a.y() - p.y()) <= t)
            return i;
    }
    return std::nullopt;
}

std::optional<int> PageCanvas::indexOf(const QString& id, const LayerList& layers)
{
    int i = 0;
    for (const Layer& l : layers) {
        if (l.id == id)
            return i;
        ++i;
    }
    return std::nullopt;
}

} // namespace ql
