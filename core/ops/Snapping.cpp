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

// Whether any of `lines` lies in [lo, hi] widened by a hair: a target with none there meets none
// of the moving lines within the tolerance, and is passed over with three comparisons.
bool anyWithin(const double (&lines)[3], double lo, double hi)
{
    const double slack = 1e-9 * (std::abs(lo) + std::abs(hi)) + 1e-300;
    lo -= slack;
    hi += slack;
    return (lines[0] >= lo && lines[0] <= hi) || (lines[1] >= lo && lines[1] <= hi) || (lines[2] >= lo && lines[2] <= hi);
}

// Calls `f` with every target not skipped, in order.
template <typename F>
void forEachKept(std::span<const QRectF> targets, Snapping::Skipped skipped, F&& f)
{
    std::size_t i = 0;
    auto upTo = [&](std::size_t end) {
        for (end = std::min(end, targets.size()); i < end; ++i)
            f(targets[i]);
    };
    for (const auto& [first, second] : skipped) {
        upTo(first);
        i = std::max(i, std::min(second, targets.size()));
    }
    upTo(targets.size());
}

// The best correction along one axis: lines of the moving rectangle against lines of targets.
std::optional<double> bestDelta(const double (&mine)[3], std::span<const QRectF> targets, Snapping::Skipped skipped,
                                bool horizontal, double tolerance)
{
    std::optional<double> best;
    const double lo = std::min({mine[0], mine[1], mine[2]}) - tolerance, hi = std::max({mine[0], mine[1], mine[2]}) + tolerance;
    forEachKept(targets, skipped, [&](const QRectF& t) {
        const double theirs[3] = {horizontal ? t.left() : t.top(), horizontal ? t.center().x() : t.center().y(),
                                  horizontal ? t.right() : t.bottom()};
        if (!anyWithin(theirs, lo, hi))
            return;
        for (double m : mine)
            for (double o : theirs) {
                const double d = o - m;
                if (std::abs(d) <= tolerance && (!best || std::abs(d) < std::abs(*best)))
                    best = d;
            }
    });
    return best;
}

} // namespace

Snapping::Result Snapping::snap(const QRectF& moving, std::span<const QRectF> targets, double tolerance, Skipped skipped)
{
    Result result;
    if (!std::isfinite(tolerance) || tolerance < 0 || !std::isfinite(moving.x()) || !std::isfinite(moving.y())
        || !std::isfinite(moving.width()) || !std::isfinite(moving.height()))
        return result;
    const double xs[3] = {moving.left(), moving.center().x(), moving.right()};
    const double ys[3] = {moving.top(), moving.center().y(), moving.bottom()};
    const auto dx = bestDelta(xs, targets, skipped, true, tolerance);
    const auto dy = bestDelta(ys, targets, skipped, false, tolerance);
    result.correction = QPointF(dx.value_or(0), dy.value_or(0));
    const QRectF placed = moving.translated(result.correction);
    constexpr double same = 1e-6;
    // One guide per line that now meets, spanning the moved rectangle and every target on it;
    // the three lines of an axis are matched in one walk over the targets.
    auto addGuides = [&](bool vertical) {
        const double mine[3] = {vertical ? placed.left() : placed.top(), vertical ? placed.center().x() : placed.center().y(),
                                vertical ? placed.right() : placed.bottom()};
        const double lo = std::min({mine[0], mine[1], mine[2]}) - same, hi = std::max({mine[0], mine[1], mine[2]}) + same;
        std::optional<Guide> g[3];
        forEachKept(targets, skipped, [&](const QRectF& t) {
            const double theirs[3] = {vertical ? t.left() : t.top(), vertical ? t.center().x() : t.center().y(),
                                      vertical ? t.right() : t.bottom()};
            if (!anyWithin(theirs, lo, hi))
                return;
            for (int k = 0; k < 3; ++k) {
                const double m = mine[k];
                if (std::none_of(std::begin(theirs), std::end(theirs), [&](double o) { return std::abs(o - m) <= same; }))
                    continue;
                const double from = std::min(vertical ? placed.top() : placed.left(), vertical ? t.top() : t.left());
                const double to = std::max(vertical ? placed.bottom() : placed.right(), vertical ? t.bottom() : t.right());
                if (!g[k])
                    g[k] = Guide{vertical, m, from, to};
                else {
                    g[k]->from = std::min(g[k]->from, from);
                    g[k]->to = std::max(g[k]->to, to);
                }
            }
        });
        for (const std::optional<Guide>& guide : g)
            if (guide && std::none_of(result.guides.begin(), result.guides.end(), [&](const Guide& o) { return o == *guide; }))
                result.guides.push_back(*guide);
    };
    if (dx)
        addGuides(true);
    if (dy)
        addGuides(false);
    return result;
}

} // namespace ql
