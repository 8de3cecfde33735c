#pragma once

#include <QPointF>
#include <QRectF>
#include <cstddef>
#include <span>
#include <utility>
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

    // Entries [first, second) of the targets to pass over, in ascending order, none overlapping.
    using Skipped = std::span<const std::pair<std::size_t, std::size_t>>;

    // Per axis, the smallest move within the tolerance that lines up the rectangle's
    // left/centre/right (top/middle/bottom) with one of a target's; none beyond it. Targets in
    // `skipped` take no part, as if they were not in the list.
    static Result snap(const QRectF& moving, std::span<const QRectF> targets, double tolerance, Skipped skipped = {});
};

} // namespace ql
