#pragma once

#include "core/PathData.h"
#include "core/Signature.h"

#include <QRectF>
#include <QTransform>
#include <memory>
#include <optional>
#include <vector>

namespace ql {

// What composing measures of a layer, by the layer's content and where it is placed: the
// page-space box of a shape's outline, with the outline when it is built rather than the
// layer's own path, or the box of a text's glyphs in its own coordinates.
struct Measured {
    QRectF box;
    std::shared_ptr<const PathData> local; // null when the outline is the layer's own path
};

// The measures one composition looks up and records. Costly measures (built outlines, large
// outlines, glyphs) are kept in a table shared by all compositions. A large page also keeps its
// trail: every measure in the order the composition asked for it. Composing that page again
// walks its trail from one entry to the next, where looking the measures up in the table, or
// measuring small outlines again, would reach a different place in memory for every layer.
class ComposeMeasures {
public:
    // With `trailed`, the trail of an earlier composition of the same page is followed and the
    // trail of this one is kept for the next.
    explicit ComposeMeasures(bool trailed);
    ~ComposeMeasures();
    ComposeMeasures(const ComposeMeasures&) = delete;
    ComposeMeasures& operator=(const ComposeMeasures&) = delete;

    // The measure recorded for the layer of that signature placed by `t`; `kept` says whether
    // it was kept in the shared table (or only in the trail: cheap measures, taken again when
    // the trail lacks them).
    std::optional<Measured> find(const Signature& layer, const QTransform& t, bool kept);
    void store(const Signature& layer, const QTransform& t, Measured measured, bool kept);

    // One measure of a trail, with what it was measured for compared in full rather than
    // hashed: hashing the transform costs more than walking the trail.
    struct Step {
        Signature layer;
        double map[6]; // the transform: m11, m12, m21, m22, dx, dy
        Measured measured;

        bool isFor(const Signature& layer, const QTransform& t) const;
    };
    using Trail = std::vector<Step>;

private:
    void leaveTrail();
    void record(const Signature& layer, const QTransform& t, const Measured& measured);

    bool trailed_ = false;
    std::optional<Trail> last_; // the earlier composition's trail, while it is followed
    size_t at_ = 0;             // the next step of it expected
    int tries_ = 0;             // look-ups that tried to find the earlier trail
    bool left_ = false;         // whether this composition left the earlier trail
    Trail next_;                // this composition's trail, from where it left the earlier one
};

} // namespace ql
