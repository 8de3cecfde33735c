#pragma once

#include "core/Signature.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <iterator>
#include <memory>
#include <vector>

namespace ql {

struct Layer;

// An ordered list of layers (back to front) with structural sharing: copying a list is O(1),
// and replacing, inserting or removing one element copies only the O(log n) tree nodes on the
// way to it; everything else stays shared with the list it was copied from. Each list caches
// its content signature per tree node, so re-signing after an edit costs O(log n).
class LayerList {
public:
    LayerList();
    LayerList(std::initializer_list<Layer> layers);
    explicit LayerList(const std::vector<Layer>& layers);
    explicit LayerList(std::vector<Layer>&& layers); // takes the layers over without copying them

    int size() const;
    // Layers in the whole forest: these and all their descendants (cached per tree node).
    int deepCount() const;
    // Levels of the forest: 0 when empty, 1 when no layer holds children (cached per tree node).
    int nestingDepth() const;
    // Kinds of layer that few layers of a large page are, and that walks look for.
    enum class Mark { artboard = 1, picture = 2 };
    // The marks of the layers in the whole forest, joined (cached per tree node).
    int marks() const;
    bool holds(Mark mark) const { return marks() & int(mark); }
    // Calls `visit` in order with each layer of this list that bears `mark` or holds a layer
    // that does, at any depth. The marks cached per tree node lead there, so a long list with
    // few such layers is not read whole.
    void forEachHolding(Mark mark, const std::function<void(int index, const Layer&)>& visit) const;
    bool empty() const { return size() == 0; }
    const Layer& operator[](int index) const;
    const Layer& front() const { return (*this)[0]; }
    const Layer& back() const { return (*this)[size() - 1]; }

    void set(int index, Layer layer);
    // Replaces the layers at `indices` (ascending, no repeats) with what `edit` makes of a copy
    // of each, copying every tree node on the way once however many edited layers lie below it.
    void updateAt(const std::vector<int>& indices, const std::function<void(int index, Layer&)>& edit);
    // The same with the edits run on several threads at once, so `edit` must change nothing but
    // the layer it is given; the edited layers are signed on those threads as well. `edit`
    // returns true when it found that the repair rule this list's `repaired` is always given
    // would leave the edited layer as it is (false when unsure); `repaired` then skips it.
    void updateAtConcurrently(const std::vector<int>& indices, const std::function<bool(int index, Layer&)>& edit);
    void insert(int index, Layer layer);
    void append(Layer layer);
    // Appends many at once: the list is built again around the layers it holds, which stay
    // shared, rather than a path of it copied for each.
    void appendAll(std::vector<Layer>&& layers);
    void erase(int index);
    void clear();

    std::vector<Layer> toVector() const;
    // A list of the layers at `indices`, in that order (each index at most once), sharing them
    // with this list: reordering or filtering copies no layer and keeps their signatures.
    LayerList picked(const std::vector<int>& indices) const;

    // A copy in which every layer that `fix` returns a replacement for is replaced. Layers and
    // tree nodes for which `fix` found nothing are remembered as sound, so a later call on a
    // list that shares them skips them: callers must always pass the same repair rule.
    LayerList repaired(const std::function<std::optional<Layer>(const Layer&)>& fix) const;
    int indexOf(const QString& id) const; // -1 when absent

    // Equal signatures exactly when the lists hold equal layers in the same order.
    Signature signature() const;
    // The signature of one layer, cached with the element: unchanged layers of an edited copy
    // are not hashed again.
    Signature signatureAt(int index) const;
    // Whether the element at `index` is the very one at `otherIndex` of `other` (then the two
    // layers are certainly equal).
    bool sharesElementAt(int index, const LayerList& other, int otherIndex) const;
    // Whether two lists share their storage (then they are certainly equal).
    bool sharesStorageWith(const LayerList& other) const { return root_ == other.root_; }
    // Ask for the list's first layers from memory ahead of reading them, some time apart: its
    // root first, then (once the root has arrived) where the root keeps them.
    void prefetchRoot() const { __builtin_prefetch(root_.get()); }
    void prefetchFirst() const;

    // A stored layer with its cached signature.
    class Entry {
    public:
        const Layer& layer() const;
        Signature signature() const;

    private:
        friend class LayerList;
        explicit Entry(const void* element) : element_(element) {}
        const void* element_;
    };
    // Calls `visit` in ascending order with each index at which this list and `other`, of the
    // same length, hold different stored layers; parts of the two trees they share are
    // skipped whole, so comparing an edited copy with its original costs what the edit touched.
    void forEachUnshared(const LayerList& other, const std::function<void(int index, Entry mine, Entry theirs)>& visit) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Layer;
        using difference_type = std::ptrdiff_t;
        using pointer = const Layer*;
        using reference = const Layer&;

        const_iterator() = default;
        reference operator*() const;
        pointer operator->() const { return &**this; }
        // The layer as a pointer that keeps it alive while the list is edited or dropped:
        // no copy of the layer is made.
        std::shared_ptr<const Layer> shared() const;
        // The layer's signature, cached with it as signatureAt caches it.
        Signature signature() const;
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

    private:
        friend class LayerList;
        const_iterator(const LayerList* list, int index);
        void seek() const;
        const LayerList* list_ = nullptr;
        int index_ = 0;
        mutable const void* leaf_ = nullptr; // the leaf holding index_
        mutable const void* parent_ = nullptr; // the leaf's parent, none when the leaf is the root
        mutable int kid_ = 0;                  // the leaf's place among the parent's children
        mutable int leafStart_ = 0;
        mutable int leafEnd_ = 0;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    // The layer at `index` (0 to size()), from which iterating goes on as from `begin`.
    const_iterator iteratorAt(int index) const { return const_iterator(this, index); }

    friend bool operator==(const LayerList& a, const LayerList& b);

    struct Node; // implementation detail, defined in LayerList.cpp

private:
    using UnsharedVisitFn = std::function<void(int, Entry, Entry)>;
    void checkAscending(const std::vector<int>& indices) const;
    static void visitUnshared(const Node& a, const Node& b, int offset, const UnsharedVisitFn& visit);

    std::shared_ptr<const Node> root_;
};

} // namespace ql
