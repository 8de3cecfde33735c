#include "core/render/ComposeMeasures.h"

#include "core/Layer.h"

#include <QHash>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace ql {

namespace {

// Composing a page again after an edit measures only the layers that changed or moved. The
// entries are kept in two generations of hash tables rather than behind a recency list: a
// look-up reads one entry, where a list would relink its neighbours, and on a large page those
// lie in main memory. When the newer table is full it becomes the older one, and entries still
// asked for move back to the newer.
class MeasuredLayers {
public:
    std::optional<Measured> find(const Signature& sig)
    {
        const Key key{sig};
        std::lock_guard lock(mutex_);
        if (const auto it = newer_.constFind(key); it != newer_.cend())
            return *it;
        const auto it = older_.constFind(key);
        if (it == older_.cend())
            return std::nullopt;
        Measured found = *it;
        addLocked(key, found);
        return found;
    }
    void store(const Signature& sig, Measured measured)
    {
        std::lock_guard lock(mutex_);
        addLocked(Key{sig}, std::move(measured));
    }

private:
    struct Key {
        Signature sig;
        friend bool operator==(const Key& a, const Key& b) { return a.sig == b.sig; }
        friend size_t qHash(const Key& k, size_t seed = 0) { return size_t(k.sig.a ^ (k.sig.b * 0x9e3779b97f4a7c15ULL)) ^ seed; }
    };
    void addLocked(const Key& key, Measured measured)
    {
        const qsizetype cost = 1 + (measured.local ? qsizetype(measured.local->elements().size()) : 0);
        if ((newerCost_ + cost > kGenerationCost || newer_.size() >= kGenerationEntries) && !newer_.isEmpty()) {
            older_ = std::exchange(newer_, {});
            newerCost_ = 0;
        }
        newer_.insert(key, std::move(measured));
        newerCost_ += cost;
    }
    // Counted in entries and the elements of the built outlines they keep alive (mostly shared
    // with the outline cache): two generations hold about 36 MB of path elements and 40 MB of
    // entries at most, room for the layers of several pages of 50,000.
    static constexpr qsizetype kGenerationCost = 750'000;
    static constexpr qsizetype kGenerationEntries = 200'000;
    std::mutex mutex_;
    QHash<Key, Measured> newer_, older_;
    qsizetype newerCost_ = 0;
};

MeasuredLayers& measuredLayers()
{
    static MeasuredLayers table;
    return table;
}

// The trails of the large pages composed last, within a budget of steps: the shown page's,
// composed again after each edit, and those of a few smaller ones. When a trail put back takes
// the kept ones over the budget, the smallest others go first, so that the parts of a page
// composed one by one (a cover drawn run by run) do not push the page's own trail out, while
// another large page does. A trail holds the list it was made of, so the trails of compositions
// no longer held elsewhere are dropped whenever one is put back. A composition takes the trail out while it follows it, so two
// compositions at once never share one.
class Trails {
public:
    struct Found {
        ComposeMeasures::Trail trail;
        size_t index = 0; // of the step with the key asked for
    };
    // The trail with a step for that layer in a list placed by `parent` among its first steps,
    // taken out.
    std::optional<Found> take(const Layer* layer, const ComposeMeasures::Map& parent)
    {
        std::lock_guard lock(mutex_);
        for (auto slot = slots_.rbegin(); slot != slots_.rend(); ++slot) {
            const size_t head = std::min(slot->size(), kHead);
            for (size_t i = 0; i < head; ++i)
                if (slot->isFor(slot->steps[i], layer, parent)) {
                    Found found{std::move(*slot), i};
                    steps_ -= found.trail.size();
                    slots_.erase(std::next(slot).base());
                    return found;
                }
        }
        return std::nullopt;
    }
    void put(ComposeMeasures::Trail trail)
    {
        std::vector<ComposeMeasures::Trail> dropped; // freed outside the lock
        std::lock_guard lock(mutex_);
        dropUnheld(dropped);
        steps_ += trail.size();
        slots_.push_back(std::move(trail));
        while (steps_ > kBudget && slots_.size() > 1) {
            const auto smallest = std::min_element(slots_.begin(), slots_.end() - 1, [](const auto& a, const auto& b) {
                return a.size() < b.size();
            });
            steps_ -= smallest->size();
            keepRoomLocked(smallest->steps);
            dropped.push_back(std::move(*smallest));
            slots_.erase(smallest);
        }
    }

    void dropUnheld()
    {
        std::vector<ComposeMeasures::Trail> dropped; // freed outside the lock
        std::lock_guard lock(mutex_);
        dropUnheld(dropped);
    }

    // The room of a trail's steps that went, kept for the next trail made: a large page's steps
    // take megabytes that fresh memory would cost again after every edit.
    void recycle(std::vector<ComposeMeasures::Step> steps)
    {
        std::lock_guard lock(mutex_);
        keepRoomLocked(steps);
    }
    // Room for a trail as long as the longest kept, with every page of it written to.
    void prepare(size_t extra)
    {
        size_t size = 0;
        {
            std::lock_guard lock(mutex_);
            for (const ComposeMeasures::Trail& slot : slots_)
                size = std::max(size, slot.size());
            if (size == 0 || spare_.capacity() >= size + extra)
                return;
        }
        std::vector<ComposeMeasures::Step> steps(size + extra);
        recycle(std::move(steps));
    }
    // The room kept when it holds `size` steps and not more than twice as many: a small
    // composition (a cover drawn run by run) leaves a large page's room to the page.
    std::vector<ComposeMeasures::Step> room(size_t size)
    {
        std::vector<ComposeMeasures::Trail> dropped; // freed outside the lock
        std::lock_guard lock(mutex_);
        // The trail of the composition this one replaces, let go of by now, lends its room.
        dropUnheld(dropped);
        if (spare_.capacity() < size || spare_.capacity() / 2 > size)
            return {};
        return std::exchange(spare_, {});
    }

private:
    // Keeps the room of `steps` when it is larger than the room kept (the smaller one is then
    // left in `steps`). Called with the lock held.
    void keepRoomLocked(std::vector<ComposeMeasures::Step>& steps)
    {
        if (steps.capacity() <= spare_.capacity())
            return;
        steps.clear();
        std::swap(spare_, steps);
    }

    // Trails of compositions that nothing else holds any more (a page replaced or closed, an
    // export drawn, parts of a page composed one by one): they would keep the layers of those
    // lists alive. The room of the largest is kept. Called with the lock held.
    void dropUnheld(std::vector<ComposeMeasures::Trail>& dropped)
    {
        for (auto slot = slots_.begin(); slot != slots_.end();) {
            if (slot->list.use_count() > 1) {
                ++slot;
                continue;
            }
            steps_ -= slot->size();
            keepRoomLocked(slot->steps);
            dropped.push_back(std::move(*slot));
            slot = slots_.erase(slot);
        }
    }

    std::vector<ComposeMeasures::Step> spare_;
    // About 6.7 MB of steps: a page of 50,000 layers and a few runs of a cover beside it. One
    // trail alone is kept whatever its size.
    static constexpr size_t kBudget = 60'000;
    static constexpr size_t kHead = 16;
    std::mutex mutex_;
    std::vector<ComposeMeasures::Trail> slots_; // least recently put first
    size_t steps_ = 0;
};

Trails& trails()
{
    static Trails kept;
    return kept;
}

// Plain layers without a step, and layers of any kind, that search the kept trails for the
// page's before the composition goes on without.
constexpr int kTrailTries = 4;
constexpr int kTrailLooks = 64;
// How many steps of the earlier trail a look-up compares: layers removed since are passed over.
constexpr size_t kLookAhead = 3;
// Steps are asked for well ahead: each is read a few layers before its own for its group's parts.
constexpr size_t kStepsAhead = 24;
constexpr size_t kGroupsAhead = 16;
constexpr size_t kGroupListsAhead = 10;
constexpr size_t kGroupPartsAhead = 5;
// The steps a trail has room for beyond those of the trail it leaves.
constexpr size_t kRoomBeyond = 16;

// What identifies a layer placed by `t` in the shared table: the layer's content and the transform.
Signature keyOf(const Signature& layer, const QTransform& t)
{
    Hasher h;
    h.add(layer);
    for (double v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()})
        h.add(v);
    return h.finish();
}

} // namespace

std::optional<ComposeMeasures::Map> ComposeMeasures::mapOf(const QTransform& t)
{
    if (t.m13() != 0 || t.m23() != 0 || t.m33() != 1)
        return std::nullopt;
    return Map(t);
}

ComposeMeasures::ComposeMeasures(std::shared_ptr<const void> trailed, size_t layers)
    : trailed_(std::move(trailed))
    , layers_(layers)
{
}

ComposeMeasures::~ComposeMeasures()
{
    if (!trailed_)
        return;
    if (!left_ && last_ && at_ == last_->size()) {
        // Followed to its end: still this page's trail, now of the list composed.
        last_->list = trailed_;
        trails().put(std::move(*last_));
        return;
    }
    leaveTrail();
    if (last_)
        trails().recycle(std::move(last_->steps));
    if (!next_.steps.empty()) {
        next_.list = trailed_;
        trails().put(std::move(next_));
    }
}

void ComposeMeasures::prepareRoom()
{
    trails().prepare(kRoomBeyond);
}

void ComposeMeasures::dropUnheldTrails()
{
    trails().dropUnheld();
}

std::optional<Measured> ComposeMeasures::find(const Signature& layer, const QTransform& t)
{
    return measuredLayers().find(keyOf(layer, t));
}

void ComposeMeasures::store(const Signature& layer, const QTransform& t, Measured measured)
{
    measuredLayers().store(keyOf(layer, t), std::move(measured));
}

bool ComposeMeasures::keep(Step step, const Map& parent, std::shared_ptr<const PathData> outline)
{
    if (!next_.outlines)
        next_.outlines = std::make_shared<Trail::Outlines>();
    if (next_.outlines->size() >= kMaxOutlines)
        return false;
    if (next_.parents.empty() || !(next_.parents.back() == parent))
        next_.parents.push_back(parent);
    step.parent = std::uint32_t(next_.parents.size() - 1);
    step.outline = 0;
    if (outline) {
        next_.outlines->push_back(std::move(outline));
        step.outline = std::uint32_t(next_.outlines->size());
    }
    next_.steps.push_back(step);
    return true;
}

void ComposeMeasures::leaveTrail()
{
    if (left_)
        return;
    left_ = true;
    // Room for as many steps as the earlier trail has, or, with none followed (every layer
    // moved or new), as the list has layers: the room kept from an earlier trail when it is
    // large enough, so that a large page's steps are not written into fresh memory.
    const size_t room = (last_ ? last_->size() : layers_) + kRoomBeyond;
    if (next_.steps.empty())
        next_.steps = trails().room(room);
    next_.steps.reserve(room);
    // The outlines of the earlier trail's steps are copied over, not moved: items made of them
    // hold the earlier trail's outlines, and only those.
    if (last_) {
        for (size_t i = 0; i < at_; ++i) {
            const Step& step = last_->steps[i];
            keep(step, last_->parents[step.parent], step.outline ? (*last_->outlines)[step.outline - 1] : nullptr);
        }
    }
}

const ComposeMeasures::Step* ComposeMeasures::follow(const Layer* layer, const Map& parent)
{
    if (!trailed_)
        return nullptr;
    if (!last_ && tries_ < kTrailTries && looks_ < kTrailLooks) {
        ++looks_;
        if (std::optional<Trails::Found> found = trails().take(layer, parent)) {
            last_ = std::move(found->trail);
            if (found->index > 0)
                leaveTrail(); // its first steps are not this composition's
            at_ = found->index;
        }
    }
    if (!last_)
        return nullptr;
    // The steps a few layers on, asked for from memory ahead of their layers; and of the groups
    // among the nearer ones, what following them reads of the layer: its first line (the id and
    // the list of children), then the list's root and where it keeps the children, and for a
    // group composited as one picture, its opacity and the id's text, which it names its scope
    // by.
    if (at_ + kStepsAhead < last_->size()) {
        const char* ahead = reinterpret_cast<const char*>(&last_->steps[at_ + kStepsAhead]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(Step) - 1);
    }
    if (at_ + kGroupsAhead < last_->size()) {
        if (const Step& step = last_->steps[at_ + kGroupsAhead]; step.group) {
            __builtin_prefetch(step.layer);
            __builtin_prefetch(reinterpret_cast<const char*>(&step.layer->children) + sizeof(LayerList) - 1);
            if (step.composited)
                __builtin_prefetch(&step.layer->opacity);
        }
    }
    if (at_ + kGroupListsAhead < last_->size()) {
        if (const Step& step = last_->steps[at_ + kGroupListsAhead]; step.group)
            step.layer->children.prefetchRoot();
    }
    if (at_ + kGroupPartsAhead < last_->size()) {
        if (const Step& step = last_->steps[at_ + kGroupPartsAhead]; step.group) {
            step.layer->children.prefetchFirst();
            if (step.composited)
                __builtin_prefetch(step.layer->id.constData());
        }
    }
    const size_t end = std::min(at_ + kLookAhead, last_->size());
    for (size_t k = at_; k < end; ++k) {
        const Step& step = last_->steps[k];
        if (!last_->isFor(step, layer, parent))
            continue;
        if (k != at_)
            leaveTrail();
        at_ = k + 1;
        if (!left_)
            return &step;
        if (!keep(step, parent, step.outline ? (*last_->outlines)[step.outline - 1] : nullptr))
            return nullptr;
        return &next_.steps.back();
    }
    return nullptr;
}

const PathData* ComposeMeasures::outlineAt(const Step& step) const
{
    return (*outlinesOf(step))[step.outline - 1].get();
}

const std::shared_ptr<ComposeMeasures::Trail::Outlines>& ComposeMeasures::outlinesOf(const Step&) const
{
    return (left_ ? next_ : *last_).outlines;
}

void ComposeMeasures::record(Step step, const Map& parent, std::shared_ptr<const PathData> outline)
{
    if (!trailed_)
        return;
    if (!last_)
        ++tries_;
    leaveTrail();
    keep(step, parent, std::move(outline));
}

} // namespace ql
