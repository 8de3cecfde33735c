#include "store/DocumentStore.h"

#include "core/Numbers.h"
#include "core/ops/Arrange.h"
#include "core/geom/Geometry.h"
#include "core/ops/Shapes.h"

#include <utility>

namespace ql {

namespace {

QStringList listOf(const QSet<QString>& ids)
{
    return QStringList(ids.begin(), ids.end());
}

} // namespace

void DocumentStore::beginDrag(const QString& id)
{
    if (!page())
        return;
    const QStringList ids = selection().contains(id) ? listOf(selection()) : QStringList{id};
    DragStart start;
    start.page = pageIndex();
    start.origins.reserve(ids.size());
    for (const QString& each : ids)
        if (const Layer* l = page()->layer(each))
            start.origins.insert(each, l->frame.topLeft());
    windowState_.dragStart = std::move(start);
}

bool DocumentStore::endDrag(QPointF offset)
{
    const std::optional<DragStart> start = std::exchange(windowState_.dragStart, std::nullopt);
    if (!start || (offset.x() == 0 && offset.y() == 0) || start->page != pageIndex())
        return false;
    return moveOnPage(QStringLiteral("Move"), start->origins.keys(), [&](Page& p) { ql::moveLayers(p, start->origins, offset); });
}

bool DocumentStore::nudge(double dx, double dy)
{
    if (selection().isEmpty() || !page() || !std::isfinite(dx) || !std::isfinite(dy))
        return false;
    // A layer inside a nudged container moves with it; moving it again would move it twice.
    // Each layer is looked up once, here.
    const FoundIDs found = withoutMovedDescendantsInTreeOrder(*page(), selection());
    // Offsets in the space of each layer's container; a top-level layer's is the page's own.
    QHash<QString, QPointF> offsets;
    for (size_t k = 0; k < found.paths.size(); ++k)
        if (found.paths[k]->size() > 1)
            offsets.insert(found.ids[qsizetype(k)], ql::inParentSpace(QPointF(dx, dy), found.ids[qsizetype(k)], *page()));
    // Its undo step keeps the frames only. The paths were found on the page the body's copy
    // shares its structure with; read only: the layers are moved on several threads.
    return placeOnPage(QStringLiteral("Nudge"), DocumentSession::Placing::frames, [&](Page& p) {
        p.updateLayers(found.paths, found.ids, [&](Layer& l, qsizetype) {
            l.frame.moveTopLeft(l.frame.topLeft() + offsets.value(l.id, QPointF(dx, dy)));
        });
        return found.ids;
    });
}

void DocumentStore::beginResize()
{
    if (!page())
        return;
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
    // What the undo step keeps of each layer is taken as the layer is scaled.
    return placeOnPage(QStringLiteral("Resize"), DocumentSession::Placing::sizes, frames.size(),
                       [&](Page& p, const DocumentSession::Keep& keep) {
                           QStringList scaled;
                           ql::scaleLayers(p, frames.keys(), anchor, scale, frames, &scaled, keep);
                           return scaled;
                       });
}

void DocumentStore::beginRotate()
{
    if (!page())
        return;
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
    if (start.angles.isEmpty() || degrees == 0)
        return false;
    return placeOnPage(QStringLiteral("Rotate"), DocumentSession::Placing::turns, [&](Page& p) {
        QStringList turned;
        ql::rotateLayers(p, start.angles.keys(), centre, -degrees, start.angles, start.frames, &turned);
        return turned;
    });
}

QPointF DocumentStore::inParentSpace(QPointF offset, const QString& id, const Page& page)
{
    return ql::inParentSpace(offset, id, page);
}

} // namespace ql
