/*
 * Keeps a list of layers as a tree whose nodes can be shared between lists: leaves hold the
 * elements, inner nodes hold children and element counts. An edit copies the nodes from the root
 * down to the changed elements, puts the new elements into the copies and then swaps in the new
 * root, so lists holding the old root see no change. Counts, marks, depths and signatures are
 * computed on first request and cached in the nodes and elements through atomics, as several
 * threads may read the same node. Comparison and repair use pointer equality and cached flags to
 * pass over whole subtrees.
 */
#include "core/LayerList.h"

#include "core/BlockPool.h"
#include "core/Layer.h"
#include "core/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace ql {

namespace {

// The most elements in a leaf and the most children in an inner node: two full levels hold 1,024
// elements, three hold 32,768.
constexpr int kMaxFanOut = 32;

// Polynomial hashing with a per-lane multiplier makes a list's signature independent of how the
// tree happens to be shaped: H(A followed by B) = H(A) * P^|B| + H(B).
constexpr uint64_t kPA = 0x9e3779b97f4a7c55ULL;
// Both multipliers are odd. The arithmetic wraps at 2^64, where multiplying by an odd number can
// be undone, so early elements are not shifted out of the hash as the list grows.
constexpr uint64_t kPB = 0xd6e8feb86659fd93ULL;

// The default value stands for an empty sequence: with hash 0 and power 1, combining it with
// another on either side changes nothing.
struct SeqHash {
    uint64_t ha = 0, hb = 0; // hash lanes
    uint64_t pa = 1, pb = 1; // P^length per lane

    static SeqHash of(const Signature& element)
    {
        return {element.a, element.b, kPA, kPB};
    }
    SeqHash then(const SeqHash& next) const
    {
        // For single elements x, y and z, joining (x, y) with z gives (x*P + y)*P + z, and joining
        // x with (y, z) gives x*P^2 + (y*P + z), which is the same number.
        return {ha * next.pa + next.ha, hb * next.pb + next.hb, pa * next.pa, pb * next.pb};
    }
};

// A lazily computed, thread-safe cache. Racing writers compute the same value; the flag
// publishes it with release/acquire ordering.
struct CachedSeqHash {
    mutable std::atomic<bool> ready{false};
    mutable std::atomic<uint64_t> v[4];

    bool get(SeqHash& out) const
    {
        if (!ready.load(std::memory_order_acquire))
            return false;
        out = {v[0].load(std::memory_order_relaxed), v[1].load(std::memory_order_relaxed),
               v[2].load(std::memory_order_relaxed), v[3].load(std::memory_order_relaxed)};
        return true;
    }
    void put(const SeqHash& s) const
    {
        v[0].store(s.ha, std::memory_order_relaxed);
        v[1].store(s.hb, std::memory_order_relaxed);
        v[2].store(s.pa, std::memory_order_relaxed);
        v[3].store(s.pb, std::memory_order_relaxed);
        // Must stay the last store: a reader that saw the flag earlier could pick up a
        // half-written set of values.
        ready.store(true, std::memory_order_release);
    }
};

// One layer with the facts derived from it cached beside it; -1 means not computed yet. The caches
// are never reset, so the layer must not change once one of them is filled. The editing methods
// therefore build a new element and finish the edit before they ask it for anything.
struct Element {
    Element() = default;
    explicit Element(const Layer& l) : layer(l) {}
    explicit Element(Layer&& l) : layer(std::move(l)) {}
    Layer layer;
    // The larger first, so that the caches leave no padding between them.
    mutable std::atomic<uint64_t> sa{0}, sb{0};
    mutable std::atomic<int> deep{-1};
    mutable std::atomic<int> nesting{-1};
    mutable std::atomic<int> marks_{-1};
    mutable std::atomic<bool> ready{false};
    // Set once repairNode has accepted the layer or a concurrent edit has vouched for it; later
    // repairs then skip the element.
    mutable std::atomic<bool> sound{false};

    // The marks of this layer's tree, itself included.
    int marks() const
    {
        // Relaxed order is enough for a single number: racing threads work out the same value, and
        // no other data is published through it.
        int m = marks_.load(std::memory_order_relaxed);
        if (m < 0) {
            // Marks are bits joined with OR, so an artboard with a picture anywhere below it
            // carries both.
            m = (layer.isArtboard ? int(LayerList::Mark::artboard) : 0)
                | (layer.kind == LayerKind::image ? int(LayerList::Mark::picture) : 0)
                | (layer.isContainer() ? layer.children.marks() : 0);
            marks_.store(m, std::memory_order_relaxed);
        }
        return m;
    }
    int deepCount() const
    {
        int d = deep.load(std::memory_order_relaxed);
        if (d < 0) {
            d = 1 + (layer.isContainer() ? layer.children.deepCount() : 0);
            deep.store(d, std::memory_order_relaxed);
        }
        return d;
    }
    int nestingDepth() const
    {
        int d = nesting.load(std::memory_order_relaxed);
        if (d < 0) {
            // A layer without children has depth 1. The children are asked whatever the layer's
            // kind, unlike in deepCount.
            d = 1 + layer.children.nestingDepth();
            nesting.store(d, std::memory_order_relaxed);
        }
        return d;
    }

    Signature signature() const
    {
        // The signature is two words, which cannot be loaded as one, so it needs a flag of its own
        // where the counts above get by with -1.
        if (ready.load(std::memory_order_acquire))
            return {sa.load(std::memory_order_relaxed), sb.load(std::memory_order_relaxed)};
        Hasher h;
        layer.hash(h);
        const Signature s = h.finish();
        sa.store(s.a, std::memory_order_relaxed);
        sb.store(s.b, std::memory_order_relaxed);
        ready.store(true, std::memory_order_release);
        return s;
    }
};

using ElementPtr = std::shared_ptr<const Element>;

// Room for elements made together, on several threads: the room is one allocation of the
// calling thread (what the pool's threads allocate stays in heaps of their own, which the
// process then holds beside its main one), and each element is built in it by the thread that
// edits it. The block lives while any of its elements does. Full blocks take their room from a
// pool of huge pages: an edit of many layers fills megabytes of blocks, which in small pages
// would cost a page fault every 4 KB the first time they are written. A block of fewer elements
// (a small edit, the rest of a large one) takes just the room they need from the heap.
class ElementBlock {
public:
    static constexpr size_t kCapacity = 64;
    // A request above kCapacity is cut down to it, so a caller can pass the number of elements
    // still to be placed and get a full block until the last one.
    explicit ElementBlock(size_t capacity)
        : capacity_(std::min(capacity, kCapacity))
        , room_(capacity_ == kCapacity ? pool().allocate() : ::operator new(capacity_ * sizeof(Element)))
    {
    }
    // A copy would destroy the same elements and give back the same room a second time.
    ElementBlock(const ElementBlock&) = delete;
    ElementBlock& operator=(const ElementBlock&) = delete;
    // Room for `full` blocks of kCapacity made ahead, on several threads.
    static void reserve(size_t full)
    {
        if (full > 0)
            pool().reserve(full);
    }
    ~ElementBlock()
    {
        for (size_t i = 0; i < built_; ++i)
            at(i)->~Element();
        // The capacity also records where the room came from: a full block's goes back to the
        // pool, a smaller one's to the heap.
        if (capacity_ == kCapacity)
            pool().release(room_);
        else
            ::operator delete(room_);
    }
    // Builds the next element from a copy of the layer; called by one thread at a time.
    Element& add(const Layer& layer)
    {
        assert(built_ < capacity_);
        Element* e = new (at(built_)) Element(layer);
        // Counted only after the construction succeeded, so that the destructor does not touch a
        // place where copying the layer threw.
        ++built_;
        return *e;
    }

private:
    // The heap room comes from plain operator new, which promises no stricter alignment than this.
    static_assert(alignof(Element) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    Element* at(size_t i) { return std::launder(static_cast<Element*>(room_) + i); }
    // Never destroyed: blocks held by lists that live until the process ends (kept in statics)
    // are released after every static would have been.
    static BlockPool& pool()
    {
        static BlockPool* const blocks = new BlockPool(kCapacity * sizeof(Element));
        return *blocks;
    }

    // Declared before `room_`, whose initializer reads it; members are initialized in the order of
    // declaration.
    size_t capacity_;
    void* room_;
    size_t built_ = 0;
};

} // namespace

// A leaf uses `items`, an inner node uses `kids`, and `count` must match the elements below, since
// every lookup by index steers by it. Once a list's root leads to a node its contents stay fixed,
// because other lists may share it; only the caches and flags still change. An empty list has no
// node at all but a null root.
struct LayerList::Node {
    bool leaf = true;
    int count = 0; // elements below this node
    std::vector<ElementPtr> items; // leaf
    std::vector<std::shared_ptr<const Node>> kids; // inner
    CachedSeqHash hash;
    // Set when a repair has gone through everything below this node, so that the next one returns
    // it at once.
    mutable std::atomic<bool> sound{false};
    mutable std::atomic<int> deep{-1};
    mutable std::atomic<int> nesting{-1};
    mutable std::atomic<int> marks{-1}; // the marks of the forest below this node, joined

    Node() = default;

    int marksBelow() const
    {
        // A cached 0 is a full answer, no marks below; only -1 calls for the walk.
        int m = marks.load(std::memory_order_relaxed);
        if (m >= 0)
            return m;
        m = 0;
        if (leaf) {
            for (const ElementPtr& e : items)
                m |= e->marks();
        } else {
            for (const auto& k : kids)
                m |= k->marksBelow();
        }
        marks.store(m, std::memory_order_relaxed);
        return m;
    }

    // Visits the elements below this node whose trees hold `mark`; the first element below it
    // is at `offset`.
    void visitHolding(int mark, int offset, const std::function<void(int, const Layer&)>& visit) const
    {
        // The joined marks rule out a whole subtree with one test, so looking for a few artboards
        // among thousands of layers enters only the branches that hold them.
        if (!(marksBelow() & mark))
            return;
        if (leaf) {
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i]->marks() & mark)
                    visit(offset + int(i), items[i]->layer);
            return;
        }
        for (const auto& k : kids) {
            k->visitHolding(mark, offset, visit);
            // Advanced for skipped children too, which keeps the reported indices those of the
            // whole list: children of 32, 32 and 10 elements start at 0, 32 and 64.
            offset += k->count;
        }
    }

    int nestingDepth() const
    {
        int d = nesting.load(std::memory_order_relaxed);
        if (d >= 0)
            return d;
        // The tree's own levels add nothing here: the depth is that of the deepest element, and it
        // grows only where layers sit inside layers.
        d = 0;
        if (leaf) {
            for (const ElementPtr& e : items)
                d = std::max(d, e->nestingDepth());
        } else {
            for (const auto& k : kids)
                d = std::max(d, k->nestingDepth());
        }
        nesting.store(d, std::memory_order_relaxed);
        return d;
    }

    int deepCount() const
    {
        int d = deep.load(std::memory_order_relaxed);
        if (d >= 0)
            return d;
        d = 0;
        if (leaf) {
            for (const ElementPtr& e : items)
                d += e->deepCount();
        } else {
            for (const auto& k : kids)
                d += k->deepCount();
        }
        deep.store(d, std::memory_order_relaxed);
        return d;
    }
    // Leaves out the caches and the sound flag, which start unset in the copy. A node is copied in
    // order to be changed, and values carried over would describe the old contents.
    Node(const Node& o) : leaf(o.leaf), count(o.count), items(o.items), kids(o.kids) {}

    SeqHash seqHash() const
    {
        SeqHash s;
        if (hash.get(s))
            return s;
        s = SeqHash();
        if (leaf) {
            for (const ElementPtr& e : items)
                s = s.then(SeqHash::of(e->signature()));
        } else {
            for (const auto& k : kids)
                s = s.then(k->seqHash());
        }
        hash.put(s);
        return s;
    }
};

namespace {

using Node = LayerList::Node;
using NodePtr = std::shared_ptr<const Node>;

// Steers down by the counts: with children of 32 and 20 elements, index 40 passes the first and
// becomes index 8 in the second. The index must lie within the node; the list's methods run
// checkIndex before they come here.
const Element& elementAt(const Node* n, int index)
{
    while (!n->leaf) {
        for (const auto& k : n->kids) {
            if (index < k->count) {
                n = k.get();
                break;
            }
            index -= k->count;
        }
    }
    return *n->items[size_t(index)];
}

// Copies one node per level and shares all the siblings. A list of 1,000 elements from buildLeaves
// has 32 leaves under one root, so replacing a layer copies two nodes.
NodePtr setAt(const Node& n, int index, ElementPtr e)
{
    auto copy = std::make_shared<Node>(n);
    if (copy->leaf) {
        copy->items[size_t(index)] = std::move(e);
        return copy;
    }
    for (auto& k : copy->kids) {
        if (index < k->count) {
            k = setAt(*k, index, std::move(e));
            return copy;
        }
        index -= k->count;
    }
    assert(false);
    return copy;
}

using IndexIt = std::vector<int>::const_iterator;

// A copy of the node with every tree node on the way to `first`..`last` copied, and the slots
// of those elements in the copies (with their indices) added to `targets`. The indices are
// relative to the whole list; `offset` is the index of the node's first element.
NodePtr copyPathsTo(const Node& n, IndexIt first, IndexIt last, int offset, std::vector<std::pair<ElementPtr*, int>>& targets)
{
    auto copy = std::make_shared<Node>(n);
    if (copy->leaf) {
        // These pointers lead into the copy's own vector, so they hold while the copy lives and
        // the vector keeps its size. The callers store new elements through them before the copy
        // becomes a list's root.
        for (IndexIt it = first; it != last; ++it)
            targets.emplace_back(&copy->items[size_t(*it - offset)], *it);
        return copy;
    }
    for (auto& k : copy->kids) {
        if (first == last)
            break;
        const int end = offset + k->count;
        IndexIt stop = first;
        while (stop != last && *stop < end)
            ++stop;
        // Children without an index stay shared. With children of 32 elements each, indices 5, 40
        // and 41 send 5 into the first and 40 and 41 into the second, and the rest are left alone.
        if (stop != first)
            k = copyPathsTo(*k, first, stop, offset, targets);
        first = stop;
        offset = end;
    }
    return copy;
}

// The slots of the elements at `indices` (ascending) in `copy`: a copy of `root` with every
// tree node on the way to them copied.
std::vector<std::pair<ElementPtr*, int>> copyPathsTo(const Node& root, const std::vector<int>& indices, NodePtr& copy)
{
    std::vector<std::pair<ElementPtr*, int>> targets;
    targets.reserve(indices.size());
    copy = copyPathsTo(root, indices.begin(), indices.end(), 0, targets);
    return targets;
}

// Inserts and returns the new node, plus a right sibling when the node had to split.
std::pair<NodePtr, NodePtr> insertAt(const Node& n, int index, ElementPtr e)
{
    auto copy = std::make_shared<Node>(n);
    copy->count += 1;
    if (copy->leaf) {
        copy->items.insert(copy->items.begin() + index, std::move(e));
        if (int(copy->items.size()) <= kMaxFanOut)
            return {copy, nullptr};
        auto right = std::make_shared<Node>();
        right->leaf = true;
        // A leaf that has grown to 33 elements splits into 16 on the left and 17 on the right.
        const size_t half = copy->items.size() / 2;
        right->items.assign(copy->items.begin() + long(half), copy->items.end());
        copy->items.resize(half);
        copy->count = int(copy->items.size());
        right->count = int(right->items.size());
        return {copy, right};
    }
    size_t slot = 0;
    // An index equal to a child's count goes to the end of that child, not to the front of the
    // next: with children of 32 and 20 elements, 32 appends to the first and 33 becomes place 1 in
    // the second. The last child takes whatever index is left, so appending to the list ends up
    // there.
    for (; slot + 1 < copy->kids.size(); ++slot) {
        if (index <= copy->kids[slot]->count)
            break;
        index -= copy->kids[slot]->count;
    }
    auto [left, extra] = insertAt(*copy->kids[slot], index, std::move(e));
    copy->kids[slot] = left;
    // The sibling must come directly after the half it was split from to keep the elements in
    // order.
    if (extra)
        copy->kids.insert(copy->kids.begin() + long(slot) + 1, extra);
    if (int(copy->kids.size()) <= kMaxFanOut)
        return {copy, nullptr};
    auto right = std::make_shared<Node>();
    right->leaf = false;
    const size_t half = copy->kids.size() / 2;
    right->kids.assign(copy->kids.begin() + long(half), copy->kids.end());
    copy->kids.resize(half);
    // The count raised at the top covers both halves, so each is added up again from the children
    // it kept.
    copy->count = 0;
    for (const auto& k : copy->kids)
        copy->count += k->count;
    right->count = 0;
    for (const auto& k : right->kids)
        right->count += k->count;
    return {copy, right};
}

// Removes and returns the new node, or null when it became empty.
NodePtr eraseAt(const Node& n, int index)
{
    // The null result tells the parent to drop this child; at the root it leaves the list empty.
    if (n.count == 1)
        return nullptr;
    auto copy = std::make_shared<Node>(n);
    copy->count -= 1;
    if (copy->leaf) {
        copy->items.erase(copy->items.begin() + index);
        return copy;
    }
    for (size_t slot = 0; slot < copy->kids.size(); ++slot) {
        const NodePtr& k = copy->kids[slot];
        if (index < k->count) {
            NodePtr replaced = eraseAt(*k, index);
            if (!replaced) {
                copy->kids.erase(copy->kids.begin() + long(slot));
            } else if (replaced->count < kMaxFanOut / 4 && copy->kids.size() > 1) {
                // Merge a thin child into a neighbour so the tree stays shallow.
                const size_t other = slot + 1 < copy->kids.size() ? slot + 1 : slot - 1;
                // Merged in list order whichever of the two shrank, so that the elements keep
                // their sequence.
                const size_t lo = std::min(slot, other), hi = std::max(slot, other);
                // The shrunken side is read from `replaced`, since its slot in the copy still
                // holds the child from before the erase.
                const Node& a = lo == slot ? *replaced : *copy->kids[lo];
                const Node& b = hi == slot ? *replaced : *copy->kids[hi];
                // Both nodes sit on the same level of the tree, so `a.leaf` speaks for both. What
                // is limited is the direct entries: a leaf down to 7 elements merges with a
                // neighbour of up to 25, and beside a fuller one it stays thin.
                const size_t merged = a.leaf ? a.items.size() + b.items.size() : a.kids.size() + b.kids.size();
                if (merged <= size_t(kMaxFanOut)) {
                    auto m = std::make_shared<Node>(a);
                    if (a.leaf)
                        m->items.insert(m->items.end(), b.items.begin(), b.items.end());
                    else
                        m->kids.insert(m->kids.end(), b.kids.begin(), b.kids.end());
                    m->count = a.count + b.count;
                    // `a`, `b` and `k` may refer to the slots changed from here on, so everything
                    // needed from them has been copied by now.
                    copy->kids[lo] = m;
                    copy->kids.erase(copy->kids.begin() + long(hi));
                } else {
                    copy->kids[slot] = replaced;
                }
            } else {
                copy->kids[slot] = replaced;
            }
            return copy;
        }
        index -= k->count;
    }
    assert(false);
    return copy;
}

// Passes each layer not yet known to be sound to `fix`, which returns a replacement, or nothing to
// accept the layer. Only the list's own layers are passed; those nested in their children are left
// to `fix`. The sound flags sit on shared nodes and do not record which `fix` set them, so every
// `fix` used must judge by the same rules.
NodePtr repairNode(const NodePtr& node, const std::function<std::optional<Layer>(const Layer&)>& fix)
{
    if (node->sound.load(std::memory_order_acquire))
        return node;
    std::shared_ptr<Node> copy;
    if (node->leaf) {
        for (size_t i = 0; i < node->items.size(); ++i) {
            const ElementPtr& e = node->items[i];
            if (e->sound.load(std::memory_order_acquire))
                continue;
            if (std::optional<Layer> replacement = fix(e->layer)) {
                // Copied at the first replacement only: a node with nothing to replace below it is
                // returned as it is and stays shared.
                if (!copy)
                    copy = std::make_shared<Node>(*node);
                auto fresh = std::make_shared<Element>(std::move(*replacement));
                // The replacement is not checked again, so `fix` must return a layer that it would
                // accept itself.
                fresh->sound.store(true, std::memory_order_release);
                copy->items[i] = std::move(fresh);
            } else {
                e->sound.store(true, std::memory_order_release);
            }
        }
    } else {
        for (size_t i = 0; i < node->kids.size(); ++i) {
            NodePtr kid = repairNode(node->kids[i], fix);
            if (kid != node->kids[i]) {
                if (!copy)
                    copy = std::make_shared<Node>(*node);
                copy->kids[i] = std::move(kid);
            }
        }
    }
    if (!copy) {
        // Everything below was accepted, so the flag goes on the shared node, and other lists that
        // hold it profit too.
        node->sound.store(true, std::memory_order_release);
        return node;
    }
    copy->sound.store(true, std::memory_order_release);
    return copy;
}

// Builds the tree from the bottom up, filling nodes from the left: 100 elements give leaves of 32,
// 32, 32 and 4 under one root. Up to 32 elements make a single leaf that is itself the root, and
// none at all give null.
NodePtr buildLeaves(const std::vector<ElementPtr>& elements)
{
    std::vector<NodePtr> level;
    for (size_t i = 0; i < elements.size(); i += kMaxFanOut) {
        auto leaf = std::make_shared<Node>();
        leaf->leaf = true;
        leaf->items.assign(elements.begin() + long(i), elements.begin() + long(std::min(elements.size(), i + kMaxFanOut)));
        leaf->count = int(leaf->items.size());
        level.push_back(leaf);
    }
    while (level.size() > 1) {
        std::vector<NodePtr> up;
        for (size_t i = 0; i < level.size(); i += kMaxFanOut) {
            auto inner = std::make_shared<Node>();
            inner->leaf = false;
            inner->kids.assign(level.begin() + long(i), level.begin() + long(std::min(level.size(), i + kMaxFanOut)));
            for (const auto& k : inner->kids)
                inner->count += k->count;
            up.push_back(inner);
        }
        level = std::move(up);
    }
    return level.empty() ? nullptr : level.front();
}

// An empty list has size 0 and fails for every index, so callers that pass this check can follow
// `root_` without testing it for null.
void checkIndex(int index, int size)
{
    if (index < 0 || index >= size)
        throw std::out_of_range("layer index out of range");
}

} // namespace

LayerList::LayerList() = default;

LayerList::LayerList(std::initializer_list<Layer> layers)
    : LayerList(std::vector<Layer>(layers))
{
}

LayerList::LayerList(const std::vector<Layer>& layers)
{
    std::vector<ElementPtr> elements;
    elements.reserve(layers.size());
    for (const Layer& l : layers)
        elements.push_back(std::make_shared<const Element>(l));
    root_ = buildLeaves(elements);
}

LayerList::LayerList(std::vector<Layer>&& layers)
{
    std::vector<ElementPtr> elements;
    elements.reserve(layers.size());
    for (Layer& l : layers)
        elements.push_back(std::make_shared<const Element>(std::move(l)));
    // Leaves the caller with an empty vector instead of one full of moved-from layers.
    layers.clear();
    root_ = buildLeaves(elements);
}

void LayerList::prefetchFirst() const
{
    // Only a hint to the processor to bring in the root's array ahead of its use; the list and its
    // caches stay as they are.
    if (!root_)
        return;
    if (root_->leaf)
        __builtin_prefetch(root_->items.data());
    else
        __builtin_prefetch(root_->kids.data());
}

int LayerList::size() const
{
    return root_ ? root_->count : 0;
}

int LayerList::deepCount() const
{
    return root_ ? root_->deepCount() : 0;
}

int LayerList::nestingDepth() const
{
    return root_ ? root_->nestingDepth() : 0;
}

int LayerList::marks() const
{
    return root_ ? root_->marksBelow() : 0;
}

void LayerList::forEachHolding(Mark mark, const std::function<void(int index, const Layer&)>& visit) const
{
    if (root_)
        root_->visitHolding(int(mark), 0, visit);
}

// The reference points into an element that the tree owns, so it can end with the next edit of
// this list unless another list still holds that element.
const Layer& LayerList::operator[](int index) const
{
    checkIndex(index, size());
    return elementAt(root_.get(), index).layer;
}

Signature LayerList::signatureAt(int index) const
{
    checkIndex(index, size());
    return elementAt(root_.get(), index).signature();
}

bool LayerList::sharesElementAt(int index, const LayerList& other, int otherIndex) const
{
    checkIndex(index, size());
    checkIndex(otherIndex, other.size());
    // Compares addresses and not contents: false can still mean two equal layers.
    return &elementAt(root_.get(), index) == &elementAt(other.root_.get(), otherIndex);
}

void LayerList::set(int index, Layer layer)
{
    checkIndex(index, size());
    root_ = setAt(*root_, index, std::make_shared<const Element>(std::move(layer)));
}

// The order must be strict because copyPathsTo hands each child a run of neighbouring indices in a
// single pass. A duplicate would also give two threads the same slot in updateAtConcurrently.
void LayerList::checkAscending(const std::vector<int>& indices) const
{
    for (size_t i = 0; i < indices.size(); ++i) {
        checkIndex(indices[i], size());
        if (i > 0 && indices[i] <= indices[i - 1])
            throw std::invalid_argument("layer indices must ascend");
    }
}

void LayerList::updateAt(const std::vector<int>& indices, const std::function<void(int, Layer&)>& edit)
{
    // An empty list gets no further than this or checkAscending, which rejects any index for it,
    // so its null root is not followed below.
    if (indices.empty())
        return;
    checkAscending(indices);
    NodePtr root;
    const std::vector<std::pair<ElementPtr*, int>> targets = copyPathsTo(*root_, indices, root);
    for (auto [slot, index] : targets) {
        // The slot still points to the old element, which other lists may share, so the edit works
        // on a copy of its layer.
        auto fresh = std::make_shared<Element>((*slot)->layer);
        edit(index, fresh->layer);
        *slot = std::move(fresh);
    }
    // Up to here the list has its old tree, so an `edit` that throws leaves it unchanged.
    root_ = std::move(root);
}

// Runs `edit` on several threads at once, each call with a different index, so anything it touches
// besides its own layer must allow that. By returning true it vouches that the layer needs no
// repair, and a later `repaired` skips it.
void LayerList::updateAtConcurrently(const std::vector<int>& indices, const std::function<bool(int, Layer&)>& edit)
{
    if (indices.empty())
        return;
    checkAscending(indices);
    // The tree nodes are copied first, on this thread, with a block of room for each piece of
    // the new elements; then each edited layer is copied into its block, edited and signed on
    // several threads.
    NodePtr root;
    const std::vector<std::pair<ElementPtr*, int>> targets = copyPathsTo(*root_, indices, root);
    constexpr size_t kPiece = ElementBlock::kCapacity;
    // Rounded up, while the blocks reserved from the pool are rounded down: 150 layers make three
    // pieces with room for 64, 64 and 22 elements, and two full blocks are reserved.
    const size_t pieces = (targets.size() + kPiece - 1) / kPiece;
    ElementBlock::reserve(targets.size() / kPiece);
    std::vector<std::shared_ptr<ElementBlock>> blocks;
    blocks.reserve(pieces);
    for (size_t piece = 0; piece < pieces; ++piece)
        blocks.push_back(std::make_shared<ElementBlock>(targets.size() - piece * kPiece));
    parallelFor(int(pieces), [&](int piece) {
        // A piece has its own block and its own range of slots, so the threads need no lock
        // between them.
        const std::shared_ptr<ElementBlock>& block = blocks[size_t(piece)];
        const size_t end = std::min(targets.size(), (size_t(piece) + 1) * kPiece);
        for (size_t k = size_t(piece) * kPiece; k < end; ++k) {
            auto [slot, index] = targets[k];
            Element& e = block->add((*slot)->layer);
            if (edit(index, e.layer))
                e.sound.store(true, std::memory_order_release);
            // Called to fill the cache while the work is spread over threads. It has to follow the
            // edit, or the cached value would describe the layer before it. The pointer stored
            // next leads to the element but shares ownership of the whole block.
            e.signature();
            *slot = ElementPtr(block, &e);
        }
    });
    root_ = std::move(root);
}

void LayerList::insert(int index, Layer layer)
{
    // Unlike in checkIndex, an index equal to the size is allowed and appends.
    if (index < 0 || index > size())
        throw std::out_of_range("layer insertion index out of range");
    auto element = std::make_shared<const Element>(std::move(layer));
    if (!root_) {
        auto leaf = std::make_shared<Node>();
        leaf->leaf = true;
        leaf->items.push_back(std::move(element));
        leaf->count = 1;
        root_ = leaf;
        return;
    }
    auto [left, right] = insertAt(*root_, index, std::move(element));
    if (!right) {
        root_ = left;
        return;
    }
    // The old root was split, so a new one goes above both halves. Inserting adds height only
    // here, at the top, which keeps all leaves at the same depth, as the merge in eraseAt
    // requires.
    auto top = std::make_shared<Node>();
    top->leaf = false;
    top->kids = {left, right};
    top->count = left->count + right->count;
    root_ = top;
}

void LayerList::append(Layer layer)
{
    insert(size(), std::move(layer));
}

void LayerList::erase(int index)
{
    checkIndex(index, size());
    root_ = eraseAt(*root_, index);
    // An inner root left with a single child only adds a step to each lookup, so it is dropped.
    // The root is null here when the last element was erased.
    while (root_ && !root_->leaf && root_->kids.size() == 1)
        root_ = root_->kids.front();
}

void LayerList::clear()
{
    root_.reset();
}

LayerList LayerList::repaired(const std::function<std::optional<Layer>(const Layer&)>& fix) const
{
    LayerList out;
    // The original keeps its layers and nodes; all that can change in it are the sound flags.
    out.root_ = root_ ? repairNode(root_, fix) : nullptr;
    return out;
}

namespace {
// Appends the elements in list order as shared pointers; no layer is copied.
void collectElements(const Node& n, std::vector<ElementPtr>& out)
{
    if (n.leaf) {
        out.insert(out.end(), n.items.begin(), n.items.end());
        return;
    }
    for (const auto& k : n.kids)
        collectElements(*k, out);
}

// Tells whether the entries of two nodes line up pair by pair: 32 + 8 and 20 + 20 both hold 40
// elements but do not. It looks just one level down, as visitUnshared asks again for each pair it
// enters.
bool sameShape(const Node& a, const Node& b)
{
    if (a.leaf != b.leaf)
        return false;
    if (a.leaf)
        return a.items.size() == b.items.size();
    if (a.kids.size() != b.kids.size())
        return false;
    for (size_t i = 0; i < a.kids.size(); ++i)
        if (a.kids[i]->count != b.kids[i]->count)
            return false;
    return true;
}
} // namespace

// Nodes `a` and `b` hold the same number of elements, starting at `offset` in both lists.
void LayerList::visitUnshared(const Node& a, const Node& b, int offset, const UnsharedVisitFn& visit)
{
    // A shared node has nothing unshared below it. After one `set` on a large list, the comparison
    // therefore follows a single path.
    if (&a == &b)
        return;
    if (!sameShape(a, b)) {
        // Without matching shapes the subtrees cannot be paired, so both are flattened and
        // compared index by index; shared elements are still passed over.
        std::vector<ElementPtr> mine, theirs;
        collectElements(a, mine);
        collectElements(b, theirs);
        for (size_t i = 0; i < mine.size(); ++i)
            if (mine[i] != theirs[i])
                visit(offset + int(i), Entry(mine[i].get()), Entry(theirs[i].get()));
        return;
    }
    if (a.leaf) {
        for (size_t i = 0; i < a.items.size(); ++i)
            if (a.items[i] != b.items[i])
                visit(offset + int(i), Entry(a.items[i].get()), Entry(b.items[i].get()));
        return;
    }
    for (size_t i = 0; i < a.kids.size(); ++i) {
        visitUnshared(*a.kids[i], *b.kids[i], offset, visit);
        offset += a.kids[i]->count;
    }
}

// Elements are told apart by address, so two equal layers that were built separately are visited
// as well; the visitor can compare their signatures.
void LayerList::forEachUnshared(const LayerList& other, const UnsharedVisitFn& visit) const
{
    if (size() != other.size())
        throw std::invalid_argument("comparing layer lists of different lengths");
    if (root_ && other.root_)
        visitUnshared(*root_, *other.root_, 0, visit);
}

const Layer& LayerList::Entry::layer() const
{
    // The entry holds a bare pointer without ownership, so it must not outlive the lists being
    // compared.
    return static_cast<const Element*>(element_)->layer;
}

Signature LayerList::Entry::signature() const
{
    return static_cast<const Element*>(element_)->signature();
}

void LayerList::appendAll(std::vector<Layer>&& layers)
{
    if (layers.empty())
        return;
    std::vector<ElementPtr> all;
    all.reserve(size_t(size()) + layers.size());
    if (root_)
        collectElements(*root_, all);
    for (Layer& l : layers)
        all.push_back(std::make_shared<const Element>(std::move(l)));
    layers.clear();
    // Rebuilds all the tree nodes once instead of inserting layer by layer. The elements already
    // in the list are taken over by pointer and keep their cached signatures.
    root_ = buildLeaves(all);
}

// The indices may come in any order and may repeat; a repeated one puts the same shared element,
// with the same id, into the result twice.
LayerList LayerList::picked(const std::vector<int>& indices) const
{
    std::vector<ElementPtr> all;
    all.reserve(size_t(size()));
    if (root_)
        collectElements(*root_, all);
    std::vector<ElementPtr> chosen;
    chosen.reserve(indices.size());
    for (int i : indices) {
        checkIndex(i, size());
        chosen.push_back(all[size_t(i)]);
    }
    LayerList out;
    out.root_ = buildLeaves(chosen);
    return out;
}

std::vector<Layer> LayerList::toVector() const
{
    std::vector<Layer> out;
    out.reserve(size_t(size()));
    for (const Layer& l : *this)
        out.push_back(l);
    return out;
}

// Looks at the list's own layers and not at those nested in them; returns the first match, or -1.
int LayerList::indexOf(const QString& id) const
{
    int i = 0;
    for (const Layer& l : *this) {
        if (l.id == id)
            return i;
        ++i;
    }
    return -1;
}

Signature LayerList::signature() const
{
    const SeqHash s = root_ ? root_->seqHash() : SeqHash();
    Hasher h;
    h.add(s.ha);
    h.add(s.hb);
    // Keeps lists of different lengths apart even when their hash lanes agree, as an empty list
    // and a single element with signature 0 would.
    h.add(size());
    return h.finish();
}

bool operator==(const LayerList& a, const LayerList& b)
{
    // Settles copies that were not edited since, and two empty lists, without hashing anything.
    if (a.root_ == b.root_)
        return true;
    // Signatures stand in for the contents. Comparing the sizes first avoids computing them for
    // lists that cannot be equal.
    return a.size() == b.size() && a.signature() == b.signature();
}

// Looks up no leaf yet; the first read does. That is why an iterator past the end, or over an
// empty list with its null root, can be made and compared.
LayerList::const_iterator::const_iterator(const LayerList* list, int index)
    : list_(list)
    , index_(index)
{
}

// Finds the leaf that holds `index_` and remembers its range, so a loop searches once per leaf and
// not once per element. The index must lie within the list. For 1,000 elements from buildLeaves,
// the first read walks down from the root and the other 31 leaves are reached by the short step.
void LayerList::const_iterator::seek() const
{
    // Stepping on to the next leaf of the same parent needs no walk from the root, which would
    // read the count of every node it passes.
    if (leaf_ && parent_ && index_ == leafEnd_) {
        const Node* p = static_cast<const Node*>(parent_);
        if (size_t(kid_) + 1 < p->kids.size()) {
            const Node* next = p->kids[size_t(kid_) + 1].get();
            if (next->leaf && index_ < leafEnd_ + next->count) {
                ++kid_;
                leaf_ = next;
                leafStart_ = leafEnd_;
                leafEnd_ = leafStart_ + next->count;
                return;
            }
        }
    }
    const Node* n = list_->root_.get();
    const Node* parent = nullptr;
    int kid = 0;
    int index = index_;
    // `start` gathers the elements passed while `index` loses them, so their sum stays `index_`;
    // at the leaf, `start` is the list index of its first element.
    int start = 0;
    while (!n->leaf) {
        parent = n;
        kid = 0;
        for (const auto& k : n->kids) {
            if (index < k->count) {
                n = k.get();
                break;
            }
            index -= k->count;
            start += k->count;
            ++kid;
        }
    }
    // These are bare pointers into the tree, so the list must live on and must not be edited while
    // the iterator is in use.
    leaf_ = n;
    parent_ = parent;
    kid_ = kid;
    leafStart_ = start;
    leafEnd_ = start + n->count;
}

const Layer& LayerList::const_iterator::operator*() const
{
    if (!leaf_ || index_ < leafStart_ || index_ >= leafEnd_)
        seek();
    return static_cast<const Node*>(leaf_)->items[size_t(index_ - leafStart_)]->layer;
}

std::shared_ptr<const Layer> LayerList::const_iterator::shared() const
{
    if (!leaf_ || index_ < leafStart_ || index_ >= leafEnd_)
        seek();
    const ElementPtr& e = static_cast<const Node*>(leaf_)->items[size_t(index_ - leafStart_)];
    // Points to the layer but shares ownership of its element, so the layer outlives the list and
    // the iterator. For a layer from a concurrent edit this holds on to its entire block.
    return std::shared_ptr<const Layer>(e, &e->layer);
}

Signature LayerList::const_iterator::signature() const
{
    if (!leaf_ || index_ < leafStart_ || index_ >= leafEnd_)
        seek();
    return static_cast<const Node*>(leaf_)->items[size_t(index_ - leafStart_)]->signature();
}

LayerList::const_iterator& LayerList::const_iterator::operator++()
{
    // Moves only the index; the next read notices when it has left the remembered leaf and calls
    // seek.
    ++index_;
    return *this;
}

} // namespace ql
