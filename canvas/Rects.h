#pragma once

#include "core/Numbers.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <optional>

// Rectangle rules of the canvas. Qt's own differ where it matters here: QRectF::united drops
// rectangles of zero size (a selected point or line would vanish from the selection bounds),
// and QRectF::contains counts the far edges as inside. The canvas treats a rectangle as the
// half-open area [minX, maxX) × [minY, maxY), and a zero-size rectangle as a place.
namespace ql::rects {

inline bool isFinite(const QRectF& r)
{
    return isFiniteRect(r);
}

// Width or height zero or less (also for the "no rectangle" case).
inline bool isEmpty(const QRectF& r)
{
    return !(r.width() > 0) || !(r.height() > 0);
}

// A page rectangle in the device pixels of a view at `origin` with `k` device pixels a page point.
inline QRectF pageToDevice(const QRectF& r, QPointF origin, double k)
{
    return QRectF((r.topLeft() - origin) * k, r.size() * k);
}

// The device pixels of a page rectangle in a view at `origin`, `scale` and `factor` device
// pixels a view point, widened for antialiasing and kept inside `frame`; the whole frame when
// the rectangle is out of range.
inline QRect deviceRect(const QRectF& b, QPointF origin, double scale, double factor, const QRect& frame)
{
    const QRectF device((b.topLeft() - origin) * scale * factor, b.size() * scale * factor);
    if (!isFinite(device) || std::abs(device.left()) > 1e9 || std::abs(device.top()) > 1e9 || device.width() > 1e9
        || device.height() > 1e9)
        return frame;
    return device.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(frame);
}

// The smallest rectangle holding both; a zero-size rectangle adds its point. Non-finite
// rectangles are left out. Start from none.
inline std::optional<QRectF> united(const std::optional<QRectF>& acc, const QRectF& r)
{
    if (!isFinite(r))
        return acc;
    const QRectF n = r.normalized();
    if (!acc)
        return n;
    const double x0 = std::min(acc->left(), n.left()), y0 = std::min(acc->top(), n.top());
    const double x1 = std::max(acc->right(), n.right()), y1 = std::max(acc->bottom(), n.bottom());
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// Half-open containment: the left and top edges are inside, the right and bottom edges not.
inline bool contains(const QRectF& r, QPointF p)
{
    const QRectF n = r.normalized();
    return p.x() >= n.left() && p.x() < n.right() && p.y() >= n.top() && p.y() < n.bottom();
}

// The axis-aligned box around a rectangle mapped by a transform; none when it is not finite.
inline std::optional<QRectF> mappedBox(const QTransform& t, const QRectF& r)
{
    const QRectF m = t.mapRect(r);
    if (!isFinite(m))
        return std::nullopt;
    return m;
}

// A rectangle mapped by a transform that keeps rectangles rectangles (scale, move, flips and
// quarter turns): exactly the mapped rectangle. None for a rotation by any other angle, a skew,
// a perspective or a result that is not finite, where a box would stand for other points.
inline std::optional<QRectF> exactBox(const QTransform& t, const QRectF& r)
{
    if (!t.isAffine())
        return std::nullopt;
    const double scale = std::max({std::abs(t.m11()), std::abs(t.m12()), std::abs(t.m21()), std::abs(t.m22())});
    const double eps = 1e-9 * scale;
    const bool upright = std::abs(t.m12()) <= eps && std::abs(t.m21()) <= eps;
    const bool quarter = std::abs(t.m11()) <= eps && std::abs(t.m22()) <= eps;
    if (!upright && !quarter)
        return std::nullopt;
    return mappedBox(t, r);
}

// The rectangle spanned by two points (smaller coordinates as origin, sizes positive).
inline QRectF spanned(QPointF a, QPointF b)
{
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

} // namespace ql::rects
