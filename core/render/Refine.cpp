/*
 * Searches for a better placement of a drawing by greedy trial. Each candidate is rendered and
 * scored against the picture; four moves are tried first, the scale factors only when no move
 * helps, and the step is halved when neither does. The search ends when the budget is spent or the
 * step has become too small.
 */
#include "core/render/Refine.h"

#include "core/render/Compare.h"

namespace ql {

namespace {

// The layers moved by `shift` and scaled by `scale` about `centre` (frames only: a drawing's
// placement, not its shapes).
std::vector<Layer> placed(const std::vector<Layer>& layers, QPointF shift, double scale, QPointF centre)
{
    std::vector<Layer> out = layers;
    for (Layer& l : out) {
        const QPointF topLeft = centre + (l.frame.topLeft() - centre) * scale + shift;
        l.frame = QRectF(topLeft, l.frame.size());
    }
    return out;
}

} // namespace

Refine::Outcome Refine::polish(const Page& page, const QRectF& bounds, const QImage& matching, int budget,
                               const std::function<void(const QString&)>& progress)
{
    std::vector<Layer> start;
    for (const Layer& l : page.layers())
        start.push_back(l);
    Page scratch = page;
    auto score = [&](const std::vector<Layer>& layers) {
        scratch.setLayers(LayerList(layers));
        const std::optional<QImage> drawn = Compare::render(scratch, bounds, matching, {});
        // A placement that cannot be rendered scores 0 and so is not taken over a better one.
        return drawn ? Compare::inkAgreement(*drawn, matching, 240) : 0.0;
    };
    Outcome outcome;
    outcome.layers = start;
    outcome.from = outcome.to = score(start);
    outcome.tries = 1;
    const QPointF centre = bounds.center();
    QPointF shift;
    double scale = 1;
    double step = std::max(bounds.width(), bounds.height()) / 64.0;
    // For bounds 1024 long the steps are 16, 8, 4, 2 and 1; at 0.5 the search stops.
    while (outcome.tries < budget && step > std::max(bounds.width(), bounds.height()) / 2048.0) {
        bool improved = false;
        const QPointF moves[] = {{step, 0}, {-step, 0}, {0, step}, {0, -step}};
        for (const QPointF& move : moves) {
            if (outcome.tries >= budget)
                break;
            // Built from `start` with the shift and scale gathered so far, not from the last
            // trial, so rounding does not pile up.
            const std::vector<Layer> trial = placed(start, shift + move, scale, centre);
            const double s = score(trial);
            ++outcome.tries;
            if (progress)
                progress(QString());
            // Equal scores are refused, so the search cannot wander between placements that are
            // equally good.
            if (s > outcome.to) {
                outcome.to = s, outcome.layers = trial, shift += move, improved = true;
                break;
            }
        }
        if (!improved) {
            for (double factor : {1.02, 0.98}) {
                if (outcome.tries >= budget)
                    break;
                const std::vector<Layer> trial = placed(start, shift, scale * factor, centre);
                const double s = score(trial);
                ++outcome.tries;
                if (s > outcome.to) {
                    outcome.to = s, outcome.layers = trial, scale *= factor, improved = true;
                    break;
                }
            }
        }
        if (!improved)
            step /= 2;
    }
    return outcome;
}

} // namespace ql
