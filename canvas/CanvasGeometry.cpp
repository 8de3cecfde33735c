// Where layers lie on the page, and the small geometry that drawing, hit testing and the
// gestures share.
#include "canvas/PageCanvas.h"

#include "canvas/Rects.h"
#include "core/Numbers.h"
#include "core/geom/Geometry.h"

#include <cmath>

namespace ql {

// Composes the layer's own transform, with both skews zeroed, and then the parent's; QTransform
// applies the left operand first. Empty when there is no page, no such layer or no parent
// transform.
std::optional<QTransform> PageCanvas::unskewedTransform(const QString& id) const
{
    if (!page)
        return std::nullopt;
    const Layer* l = page->layer(id);
    const auto parent = PageGeometry(*page).parentTransform(id);
    if (!l || !parent)
        return std::nullopt;
    // Zero the skews on a copy, so the layer on the page keeps its own.
    Layer copy = *l;
    copy.skewX = 0;
    copy.skewY = 0;
    return layerTransform(copy) * *parent;
}

// With shift, the longer side sets both: a drag from (10,10) to (4,13) has dx -6 and dy 3, becomes
// -6 and 6, and gives a 6 by 6 square at (4,10).
QRectF PageCanvas::shapeRect(QPointF start, QPointF current, bool shift)
{
    double dx = current.x() - start.x(), dy = current.y() - start.y();
    if (shift) {
        const double m = std::max(std::abs(dx), std::abs(dy));
        // A zero delta counts as positive, so a purely horizontal or vertical drag still yields a
        // square.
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

// The corner that stays put in a resize. Edge handles also get a corner on the opposite side, not
// its midpoint, so n shares the bottom left with ne.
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

// Projects p onto the nearest multiple of 45 degrees around from, rather than keeping its
// distance: from (0,0), the point (10,8) lies at about 39 degrees and lands on (9,9).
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

// Each factor is anchor-to-pointer over anchor-to-grip. Dragging se of a 100 by 50 rect at the
// origin to (150,100) gives 1.5 and 2, or 2 and 2 when proportional. Past the anchor a factor
// turns negative.
QSizeF PageCanvas::resizeFactors(Handle h, const QRectF& r, QPointF p, bool proportional)
{
    const QRectF n = r.normalized();
    const QPointF anchor = anchorPoint(h, n), grip = handlePoint(h, n);
    auto factor = [](double to, double from, double span) {
        // The negated test catches a NaN span as well as zero; a flat rect keeps factor 1 on that
        // axis.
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
            // The absolute value keeps the undragged axis from flipping when the pointer crosses
            // the anchor.
            sy = std::abs(sx);
        } else {
            sx = std::abs(sy);
        }
    }
    return {sx, sy};
}

} // namespace ql
