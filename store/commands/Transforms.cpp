/*
 * Changes the geometry of layers for a document store: moving, resizing, rotating, skewing and
 * distorting them. A drag, resize or rotation comes in two halves: the begin method records the
 * layers' starting geometry in the window state, and the end method takes that record out and
 * applies the total change from it. An end without a begin therefore returns false and changes
 * nothing. The remaining operations finish in one call through `edit`, which runs a small function
 * on the layers named.
 */
#include "store/DocumentStore.h"

#include "core/Numbers.h"
#include "core/ops/Arrange.h"
#include "core/geom/Geometry.h"
#include "core/ops/Shapes.h"

#include <utility>

namespace ql {

namespace {

// The order is whatever the set's hashing gives, so nothing may rely on it.
QStringList listOf(const QSet<QString>& ids)
{
    return QStringList(ids.begin(), ids.end());
}

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

// ---- Move, nudge, resize, rotate ----------------------------------------------------------

void DocumentStore::beginDrag(const QString& id)
{
    if (!page())
        return;
    // A drag begun on a selected layer takes the whole selection along; one begun on an unselected
    // layer moves that layer alone.
    const QStringList ids = selection().contains(id) ? listOf(selection()) : QStringList{id};
    DragStart start;
    start.page = pageIndex();
    for (const QString& each : ids)
        if (const Layer* l = page()->layer(each))
            start.origins.insert(each, l->frame.topLeft());
    windowState_.dragStart = std::move(start);
}

bool DocumentStore::endDrag(QPointF offset)
{
    // The record is taken out before the checks, so a refused or zero-length drag leaves nothing
    // behind for a later call to apply.
    const std::optional<DragStart> start = std::exchange(windowState_.dragStart, std::nullopt);
    if (!start || (offset.x() == 0 && offset.y() == 0) || start->page != pageIndex())
        return false;
    return mutatePage(QStringLiteral("Move"), [&](Page& p) { ql::moveLayers(p, start->origins, offset); });
}

bool DocumentStore::nudge(double dx, double dy)
{
    if (selection().isEmpty() || !page() || !std::isfinite(dx) || !std::isfinite(dy))
        return false;
    // A layer inside a nudged container moves with it; moving it again would move it twice.
    const QStringList ids = withoutMovedDescendants(*page(), listOf(selection()));
    // Worked out per layer and before the edit, since the layers may have different parents and
    // each frame is moved in its own parent's space.
    QHash<QString, QPointF> offsets;
    for (const QString& id : ids)
        offsets.insert(id, ql::inParentSpace(QPointF(dx, dy), id, *page()));
    return edit(ids, QStringLiteral("Nudge"), std::nullopt, [&](Layer& l) {
        l.frame.moveTopLeft(l.frame.topLeft() + offsets.value(l.id, QPointF(dx, dy)));
    });
}

void DocumentStore::beginResize()
{
    if (!page())
        return;
    // Emptied first: frames left from a resize that was never ended would otherwise be scaled
    // along with the new ones.
    windowState_.resizeStart.clear();
    for (const QString& id : selection())
        if (const Layer* l = page()->layer(id))
            windowState_.resizeStart.insert(id, l->frame);
}

bool DocumentStore::endResize(QSizeF scale, QPointF anchor)
{
    const QHash<QString, QRectF> frames = std::exchange(windowState_.resizeStart, {});
    if (frames.isEmpty() || (scale.width() == 1 && scale.height() == 1))
        return false;
    return mutatePage(QStringLiteral("Resize"),
                      [&](Page& p) { ql::scaleLayers(p, frames.keys(), anchor, scale, frames); });
}

void DocumentStore::beginRotate()
{
    if (!page())
        return;
    // Both angle and frame are kept, because turning about a shared centre shifts a layer's
    // position as well as its angle.
    RotateStart start;
    for (const QString& id : selection())
        if (const Layer* l = page()->layer(id)) {
            start.angles.insert(id, l->rotation);
            start.frames.insert(id, l->frame);
        }
    windowState_.rotateStart = std::move(start);
}

bool DocumentStore::endRotate(double degrees, QPointF centre)
{
    const RotateStart start = std::exchange(windowState_.rotateStart, {});
    // Exactly zero is the case skipped; a full turn of 360 still goes through as an edit.
    if (start.angles.isEmpty() || degrees == 0)
        return false;
    return mutatePage(QStringLiteral("Rotate"), [&](Page& p) {
        ql::rotateLayers(p, start.angles.keys(), centre, degrees, start.angles, start.frames);
    });
}

QPointF DocumentStore::inParentSpace(QPointF offset, const QString& id, const Page& page)
{
    // The `ql::` is needed: without it the name would find this method again and call itself for
    // ever.
    return ql::inParentSpace(offset, id, page);
}

// ---- Skew, warp, perspective --------------------------------------------------------------

bool DocumentStore::skew(const QString& id, double x, double y)
{
    // `finiteOr` comes first because `std::clamp` lets NaN through. The limit stays short of 90
    // degrees, where a skew grows without bound: 120 is stored as 85.
    const double sx = std::clamp(finiteOr(x, 0), -85.0, 85.0);
    const double sy = std::clamp(finiteOr(y, 0), -85.0, 85.0);
    return edit({id}, QStringLiteral("Skew"), QStringLiteral("skew-") + id, [&](Layer& l) {
        if (l.isArtboard || l.kind == LayerKind::image)
            return;
        l.skewX = sx;
        l.skewY = sy;
    });
}

bool DocumentStore::warpCorner(const QString& id, int corner, QPointF to)
{
    if (corner < 0 || corner > 3 || !finitePoint(to))
        return false;
    return edit({id}, QStringLiteral("Distort"), QStringLiteral("warp-") + id, [&](Layer& l) {
        if (l.kind != LayerKind::image)
            return;
        // A layer without a warp starts from the unit square, its corners going round from (0, 0).
        // Moving corner 2 to (1.2, 1) thus replaces (1, 1) and leaves the other three.
        std::array<QPointF, 4> quad =
            l.warp.value_or(std::array<QPointF, 4>{QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)});
        quad[size_t(corner)] = to;
        l.warp = quad;
    });
}

bool DocumentStore::perspective(const QString& id, const PathData& outline, const QRectF& frame,
                                const std::array<QPointF, 4>& corners)
{
    return edit({id}, QStringLiteral("Perspective"), QStringLiteral("warp-") + id, [&](Layer& l) {
        if (l.isArtboard || l.kind == LayerKind::image)
            return;
        // Read before the kind is overwritten below: a path keeps its own open or closed state,
        // while other kinds count as closed.
        const bool closed = l.kind == LayerKind::path ? l.closed : true;
        if (l.kind != LayerKind::path)
            l.children = LayerList(); // a former container's members are no longer part of it
        l.kind = LayerKind::path;
        l.path = outline;
        l.closed = closed;
        l.frame = frame;
        // Comes last, so that it gets the layer with its new outline and frame.
        applyPerspective(l, corners);
    });
}

bool DocumentStore::unskew()
{
    return edit(listOf(selection()), QStringLiteral("Remove Skew"), std::nullopt, [](Layer& l) {
        l.skewX = 0;
        l.skewY = 0;
    });
}

bool DocumentStore::flattenDistort()
{
    // With the corners dropped, a later `warpCorner` starts again from the unit square.
    return edit(listOf(selection()), QStringLiteral("Flatten Distort"), std::nullopt,
                [](Layer& l) { l.warp.reset(); });
}

} // namespace ql
