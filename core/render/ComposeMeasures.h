#pragma once

#include "core/Layer.h"
#include "core/PathData.h"
#include "core/Signature.h"
#include "core/render/Drawable.h"

#include <QRectF>
#include <QTransform>
#include <cstdint>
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
// trail: what the composition made of each plain layer (a shape, text or picture drawn on its
// own, a group that only places its children), in drawing order, with the layer's address and
// the map of the list it lies in. The trail holds the list it was made of, so no layer it names
// is freed and another made in its place while it is kept: a layer the page still holds at the
// same address is the very one, unchanged (layers in a list are never changed, only replaced).
// Composing that page again walks its trail from one step to the next and makes the drawable of
// an unchanged layer from its step alone, reading nothing of the layer: on a large page the
// layers do not stay in the processor's caches between compositions, and reading each one again
// would reach a place in main memory for every layer.
class ComposeMeasures {
public:
    // With what holds the list composed (its composition holds it too), the trail of an
    // earlier composition of the same page is followed and the trail of this one is kept for
    // the next; `layers` (the list's layers, deep) sizes that trail when none is followed.
    explicit ComposeMeasures(std::shared_ptr<const void> trailed, size_t layers = 0);
    ~ComposeMeasures();
    ComposeMeasures(const ComposeMeasures&) = delete;
    ComposeMeasures& operator=(const ComposeMeasures&) = delete;

    // The costly measure kept for the layer of that signature placed by `t`, and storing one.
    std::optional<Measured> find(const Signature& layer, const QTransform& t);
    void store(const Signature& layer, const QTransform& t, Measured measured);

    // Makes the room of the next trail of the largest page kept, its memory touched, unless
    // that room is kept already: the first edit of a large page shown then writes its trail
    // into memory the system has handed out already. For another thread, ahead of need.
    static void prepareRoom();
    // Drops the kept trails of compositions that nothing else holds (a window closed), which
    // would otherwise keep those pages' layers alive until the next trail is put back.
    static void dropUnheldTrails();

    // The map of a list's coordinates into the page, compared in full rather than hashed.
    using Map = AffineMap;
    // The map, unless `t` is not plainly affine.
    static std::optional<Map> mapOf(const QTransform& t);

    // One plain layer as the composition drew it: everything of its drawable but what the
    // layer's place in the page gives (what clips it, the scope it is composited in) and what
    // the layer itself holds (its outline when drawn as stored, its borders). Or a group that
    // only places its children: the map of their list.
    struct Step {
        const Layer* layer = nullptr; // held by the trail's list
        Map full;      // the layer's own coordinates to the page
        QRectF bounds; // before any clip
        std::uint32_t parent = 0;      // the map of the list it lies in, among the trail's maps
        std::uint32_t outline : 26 = 0; // its built outline among the trail's outlines, from 1
        std::uint32_t group : 1 = 0;    // a group: its children placed by `full`
        std::uint32_t composited : 1 = 0; // a group composited as one picture at its opacity (below 1)
        std::uint32_t role : 2 = 0;     // a Drawable::Role
        std::uint32_t ownPath : 1 = 0;  // draws the layer's own path
        std::uint32_t borders : 1 = 0;  // strokes the layer's own borders (all drawn)
    };
    static constexpr std::uint32_t kMaxOutlines = (1u << 26) - 1;
    struct Trail {
        std::shared_ptr<const void> list; // holds every layer the steps name
        std::vector<Step> steps;
        std::vector<Map> parents;
        // The built outlines of its steps, held together: an item drawing one of them holds
        // them all through one count, rather than the count of each outline, which on a large
        // page lies in main memory.
        using Outlines = std::vector<std::shared_ptr<const PathData>>;
        std::shared_ptr<Outlines> outlines;

        bool isFor(const Step& step, const Layer* layer, const Map& parent) const
        {
            return step.layer == layer && parents[step.parent] == parent;
        }
        size_t size() const { return steps.size(); }
    };

    // The earlier composition's step for that layer of a list placed by `parent`, when the
    // trail has it next (layers removed since are passed over): valid until the next call.
    // Layers that no step is found for are composed in full, and `record`ed when plain.
    const Step* follow(const Layer* layer, const Map& parent);
    // The built outline of a step that `follow` gave (it has one), and what holds it with the
    // other outlines of its trail.
    const PathData* outlineAt(const Step& step) const;
    const std::shared_ptr<Trail::Outlines>& outlinesOf(const Step& step) const;
    // Records what the composition made of a plain layer that no step was found for.
    void record(Step step, const Map& parent, std::shared_ptr<const PathData> outline);
    // Whether the composition follows an earlier trail (its layers are then mostly not read).
    bool following() const { return last_.has_value(); }
    bool trailed() const { return trailed_ != nullptr; }

private:
    void leaveTrail();
    bool keep(Step step, const Map& parent, std::shared_ptr<const PathData> outline);

    std::shared_ptr<const void> trailed_; // what holds the list composed
    size_t layers_ = 0;                   // how many layers it holds, deep
    std::optional<Trail> last_; // the earlier composition's trail, while it is followed
    size_t at_ = 0;             // the next step of it expected
    int tries_ = 0;             // plain layers without a step while no earlier trail was found
    int looks_ = 0;             // searches of the kept trails
    bool left_ = false;         // whether this composition left the earlier trail
    Trail next_;                // this composition's trail, from where it left the earlier one
};

} // namespace ql
