/*
 * Turns a Command-drag on a selection handle into a warp, a perspective or a skew of one layer.
 * The press picks the gesture and fills one of three optional states, each holding the transform
 * from that moment. Every drag event maps the pointer back through that fixed transform and sends
 * the resulting position or angles, not a step since the last event. Release clears the states and
 * closes the edit with endDistort.
 */
#include "canvas/tools/DistortTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/PageCanvas.h"
#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"

namespace ql {

namespace {

using Handle = PageCanvas::Handle;

// The numbers index Perspective::quad and are passed on to warpCorner, so they must keep the order
// of the quad built in pressCorner.
std::optional<int> cornerIndex(Handle h)
{
    switch (h) {
    case Handle::nw: return 0;
    case Handle::ne: return 1;
    case Handle::se: return 2;
    case Handle::sw: return 3;
    default: return std::nullopt;
    }
}

std::optional<int> edgeIndex(Handle h)
{
    switch (h) {
    case Handle::n: return 0;
    case Handle::e: return 1;
    case Handle::s: return 2;
    case Handle::w: return 3;
    default: return std::nullopt;
    }
}

std::optional<QPointF> local(const QTransform& t, QPointF p)
{
    bool invertible = false;
    const QTransform back = t.inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    return back.map(p);
}

} // namespace

bool DistortTool::press(const Pointer& e, CanvasActions&)
{
    // The size check also makes it valid to dereference begin() below.
    if (!e.command() || canvas().selected().size() != 1 || !canvas().selectionBounds()
        || canvas().rotateCornerUnder(e.page))
        return false;
    const auto h = canvas().handleUnder(e.page);
    if (!h)
        return false;
    const QString id = *canvas().selected().begin();
    if (const auto corner = cornerIndex(*h))
        return pressCorner(*corner, id);
    // A handle that is no corner is taken to be an edge without a check, so cornerIndex and
    // edgeIndex together must cover every Handle value.
    return pressEdge(*edgeIndex(*h), id);
}

bool DistortTool::pressCorner(int corner, const QString& id)
{
    const Layer* l = canvas().page ? canvas().page->layer(id) : nullptr;
    if (!l || l->isArtboard)
        return false;
    if (l->kind == LayerKind::image) {
        const auto t = PageGeometry(*canvas().page).transform(id);
        if (!t)
            return false;
        warp_ = Warp{id, corner, *t};
        return true;
    }
    const auto outline = resolvedPath(*l);
    const auto t = canvas().unskewedTransform(id);
    if (!outline || !t)
        return false;
    // The quad starts as the unit square, which stands for the undistorted frame. Outline and
    // frame are copies from the press, so each event distorts the original shape and not the
    // result of the event before.
    perspective_ = Perspective{id, corner, *t, *outline, l->frame, {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)}};
    return true;
}

bool DistortTool::pressEdge(int edge, const QString& id)
{
    const Layer* l = canvas().page ? canvas().page->layer(id) : nullptr;
    if (!l || l->isArtboard || l->kind == LayerKind::image)
        return false;
    const auto t = canvas().unskewedTransform(id);
    if (!t)
        return false;
    skew_ = Skew{id, edge, *t};
    return true;
}

void DistortTool::drag(const Pointer& e, CanvasActions& actions)
{
    if (perspective_) {
        Perspective& d = *perspective_;
        const auto q = local(d.t, e.page);
        if (!q || !(d.frame.width() > 1) || !(d.frame.height() > 1))
            return;
        // Only the dragged corner changes, as a fraction of the frame: in a 200 by 100 frame, a
        // pointer at (150, 20) gives (0.75, 0.2). Values outside 0 to 1 are let through.
        d.quad[size_t(d.corner)] = QPointF(q->x() / d.frame.width(), q->y() / d.frame.height());
        actions.perspective(d.id, d.base, d.frame, d.quad);
        repaint();
        return;
    }
    const Page* page = canvas().page ? &*canvas().page : nullptr;
    if (skew_) {
        // The layer is looked up again at each event, so a drag whose layer is gone from the page
        // sends nothing.
        const Layer* l = page ? page->layer(skew_->id) : nullptr;
        const auto q = local(skew_->t, e.page);
        if (!l || !q)
            return;
        const auto [x, y] = skewAngles(skew_->edge, *q, *l);
        actions.skew(skew_->id, x, y);
        repaint();
        return;
    }
    if (warp_) {
        const Layer* l = page ? page->layer(warp_->id) : nullptr;
        if (!l || !(l->frame.width() > 0) || !(l->frame.height() > 0))
            return;
        const auto q = local(warp_->t, e.page);
        if (!q)
            return;
        actions.warpCorner(warp_->id, warp_->corner, QPointF(q->x() / l->frame.width(), q->y() / l->frame.height()));
        repaint();
    }
}

void DistortTool::release(const Pointer&, CanvasActions& actions)
{
    // Without this check endDistort would also be sent when no gesture had begun.
    if (!isActive())
        return;
    warp_.reset();
    skew_.reset();
    perspective_.reset();
    actions.endDistort();
}

} // namespace ql
