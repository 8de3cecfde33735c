/*
 * Slants layers, moves the corners of pictures, and turns other layers into paths drawn in
 * perspective. Input is checked or clamped first where a command does so, then a callback handed
 * to edit changes one layer at a time. A layer of an unsuitable kind is left as it is by returning
 * early from the callback.
 */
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

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

bool DocumentStore::skew(const QString& id, double x, double y)
{
    // Angles that are not finite count as 0, and the rest are held to 85 either way: 120 becomes
    // 85.
    const double sx = std::clamp(finiteOr(x, 0), -85.0, 85.0);
    const double sy = std::clamp(finiteOr(y, 0), -85.0, 85.0);
    return edit({id}, QStringLiteral("Skew"), EditKey::skew(id), [&](Layer& l) {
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
    return edit({id}, QStringLiteral("Distort"), EditKey::warp(id), [&](Layer& l) {
        if (l.kind != LayerKind::image)
            return;
        // Corners run from (0, 0) through (1, 0) and (1, 1) to (0, 1). A picture without a warp
        // starts from that square, so moving corner 2 leaves the other three in place.
        std::array<QPointF, 4> quad =
            l.imageEdits->warp.value_or(std::array<QPointF, 4>{QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)});
        quad[size_t(corner)] = to;
        l.imageEdits.edit().warp = quad;
    });
}

bool DocumentStore::perspective(const QString& id, const PathData& outline, const QRectF& frame,
                                const std::array<QPointF, 4>& corners)
{
    return edit({id}, QStringLiteral("Perspective"), EditKey::warp(id), [&](Layer& l) {
        if (l.isArtboard || l.kind == LayerKind::image)
            return;
        // Read before the kind is overwritten below: a path stays open or closed as it was, while
        // other kinds become closed outlines.
        const bool closed = l.kind == LayerKind::path ? l.closed : true;
        if (l.kind != LayerKind::path)
            l.children = LayerList(); // a former container's members are no longer part of it
        l.kind = LayerKind::path;
        l.path = outline;
        l.closed = closed;
        l.frame = frame;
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
    return edit(listOf(selection()), QStringLiteral("Flatten Distort"), std::nullopt,
                [](Layer& l) { l.imageEdits.edit().warp.reset(); });
}

} // namespace ql
