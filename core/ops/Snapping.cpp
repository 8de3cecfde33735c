#include "core/ops/Snapping.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ql {

namespace {

struct Match {
    double delta;
    double line; // where the lines meet after the correction
};

// The best correction along one axis: lines of the moving rectangle against lines of targets.
std::optional<double> bestDelta(const double (&mine)[3], const std::vector<QRectF>& targets, bool horizontal, double tolerance)
{
    std::optional<double> best;
    for (const QRectF& t : targets) {
        const double theirs[3] = {horizontal ? t.left() : t.top(), horizontal ? t.center().x() : t.center().y(),
                                  horizontal ? t.right() : t.bottom()};
        for (double m : mine)
            for (double o : theirs) {
                const double d = o - m;
                if (std::abs(d) <= tolerance && (!best || std::abs(d) < std::abs(*best)))
                    best = d;
            }
    }
    return best;
}

} // namespace

Snapping::Result Snapping::snap(const QRectF& moving, const std::vector<QRectF>& targets, double tolerance)
{
    Result result;
    if (!std::isfinite(tolerance) || tolerance < 0 || !std::isfinite(moving.x()) || !std::isfinite(moving.y())
        || !std::isfinite(moving.width()) || !std::isfinite(moving.height()))
        return result;
    const double xs[3] = {moving.left(), moving.center().x(), moving.right()};
    const double ys[3] = {moving.top(), moving.center().y(), moving.bottom()};
    const auto dx = bestDelta(xs, targets, true, tolerance);
    const auto dy = bestDelta(ys, targets, false, tolerance);
    result.correction = QPointF(dx.value_or(0), dy.value_or(0));
    const QRectF placed = moving.translated(result.correction);
    constexpr double same = 1e-6;
    // One guide per line that now meets, spanning the moved rectangle and every target on it.
    auto addGuides = [&](bool vertical) {
        const double mine[3] = {vertical ? placed.left() : placed.top(), vertical ? placed.center().x() : placed.center().y(),
                                vertical ? placed.right() : placed.bottom()};
        for (double m : mine) {
            std::optional<Guide> g;
            for (const QRectF& t : targets) {
                const double theirs[3] = {vertical ? t.left() : t.top(), vertical ? t.center().x() : t.center().y(),
                                          vertical ? t.right() : t.bottom()};
                if (std::none_of(std::begin(theirs), std::end(theirs), [&](double o) { return std::abs(o - m) <= same; }))
                    continue;
                const double lo = std::min(vertical ? placed.top() : placed.left(), vertical ? t.top() : t.left());
                const double hi = std::max(vertical ? placed.bottom() : placed.right(), vertical ? t.bottom() : t.right());
                if (!g)
                    g = Guide{vertical, m, lo, hi};
                else {
                    g->from = std::min(g->from, lo);
                    g->to = std::max(g->to, hi);
                }
            }
            if (g && std::none_of(result.guides.begin(), result.guides.end(), [&](const Guide& o) { return o == *g; }))
                result.guides.push_back(*g);
        }
    };
    if (dx)
        addGuides(true);
    if (dy)
        addGuides(false);
    return result;
}

} // namespace ql
