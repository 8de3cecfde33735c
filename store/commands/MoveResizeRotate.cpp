#include "store/DocumentStore.h"

#include "core/Numbers.h"
#include "core/ops/Arrange.h"
#include "core/geom/Geometry.h"
#include "core/ops/Shapes.h"
#include "core/Parallel.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace ql {

namespace {

QStringList listOf(const QSet<QString>& ids)
{
    return QStringList(ids.begin(), ids.end());
}

// Where the start of a rotation is found: a thread of its own, off the pools that draw the
// gesture's first frames.
QThreadPool& rotateStartPool()
{
    static QThreadPool* const pool = newPool(1);
    return *pool;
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
    windowState_.rotateStart = {};
    // The layers are looked up here (on several threads when many; the page's index is built for
    // the page shown, which the release's step reuses). Their tables are made on another thread,
    // which the release waits for: those of a large selection take longer than the gesture's
    // first frame. The copy of the page, shared data, keeps the layers there until then; it is
    // let go of before the start is handed over, so nothing holds them once the rotation is kept.
    const QSet<QString>& ids = selection();
    auto shown = std::make_shared<const Page>(*page());
    std::vector<const Layer*> layers = page()->layersOf(ids);
    rotateStartFound_ = QtConcurrent::run(&rotateStartPool(), [page = std::move(shown), ids, layers = std::move(layers)]() mutable {
        RotateStart start;
        start.angles.reserve(ids.size());
        start.frames.reserve(ids.size());
        auto id = ids.cbegin();
        for (const Layer* l : layers) {
            if (l && l->id == *id) {
                start.angles.insert(*id, l->rotation);
                start.frames.insert(*id, l->frame);
            }
            ++id;
        }
        page.reset();
        return start;
    });
}

bool DocumentStore::endRotate(double degrees, QPointF centre)
{
    if (rotateStartFound_.isValid())
        windowState_.rotateStart = std::exchange(rotateStartFound_, {}).result();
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
