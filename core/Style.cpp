/*
 * Hands out item tags and builds, measures and shifts erase strokes, whose point list is read by
 * shape: a rectangle keeps just two opposite corners where a brush or polygon keeps its whole run
 * of points.
 */
#include "core/Style.h"

#include <algorithm>
#include <atomic>

namespace ql {

quint64 ItemTag::next()
{
    // Items are made on several threads (a file read in parts).
    static std::atomic<quint64> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

EraseStroke EraseStroke::brush(std::vector<QPointF> points, double radius, double softness)
{
    EraseStroke s;
    s.shape = Shape::brush;
    s.points = std::move(points);
    s.radius = radius;
    s.softness = softness;
    return s;
}

EraseStroke::EraseStroke(const QRectF& rect)
    : shape(Shape::rect)
    , points{rect.topLeft(), rect.bottomRight()}
{
}

EraseStroke::EraseStroke(std::vector<QPointF> polygon)
    : shape(Shape::polygon)
    , points(std::move(polygon))
{
}

// The box around the points, widened by the radius for a brush only: points (10,10) and (30,20)
// with radius 5 give (5,5) to (35,25). A stroke without points gives a null rectangle.
QRectF EraseStroke::rect() const
{
    if (points.empty())
        return {};
    double x0 = points[0].x(), x1 = x0, y0 = points[0].y(), y1 = y0;
    for (const QPointF& p : points) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    QRectF r(QPointF(x0, y0), QPointF(x1, y1));
    if (shape == Shape::brush)
        r.adjust(-radius, -radius, radius, radius);
    return r;
}

EraseStroke EraseStroke::moved(double dx, double dy) const
{
    EraseStroke s = *this;
    for (QPointF& p : s.points)
        p += QPointF(dx, dy);
    return s;
}

} // namespace ql
