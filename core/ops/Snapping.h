#pragma once

#include <QPointF>
#include <QRectF>
#include <vector>

namespace ql {

// Snapping a moved rectangle to the edges and centres of other rectangles.
struct Snapping {
    // A line to draw where edges or centres met: vertical lines have a fixed x (`position`)
    // and run from `from` to `to` in y; horizontal ones the other way round.
    struct Guide {
        bool vertical = true;
        double position = 0;
        double from = 0;
        double to = 0;
        friend bool operator==(const Guide&, const Guide&) = default;
    };
    struct Result {
        QPointF correction; // add to the offset
        std::vector<Guide> guides;
    };

    // Per axis, the smallest move within the tolerance that lines up the rectangle's
    // left/centre/right (top/middle/bottom) with one of a target's; none beyond it.
    static Result snap(const QRectF& moving, const std::vector<QRectF>& targets, double tolerance);
};

} // namespace ql
