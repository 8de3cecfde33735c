#pragma once

#include "core/Layer.h"
#include "core/LayerList.h"
#include "core/Signature.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ql {

// A page: a name and a tree of layers (top level back to front). A value with structural
// sharing: copies are O(1), and editing one layer copies only the nodes on its path.
class Page {
public:
    Page() = default;
    explicit Page(QString name);

    QString name;

    const LayerList& layers() const { return layers_; }
    void setLayers(LayerList layers);

    // Equal exactly when name and layer tree are equal. Cached per layer, so signing a page
    // after one edit costs O(depth · log n).
    Signature contentSignature() const;

    // Where a layer sits: its index among its siblings at each level, from the top level down.
    using Path = std::vector<int>;

    // The layer with that id anywhere in the tree, or null. The pointer is valid until this
    // page is changed or destroyed.
    const Layer* layer(const QString& id) const;
    // Whether more than one layer has that id (`layer` then finds the last in tree order).
    bool idRepeats(const QString& id) const;
    // The path of the layer with that id, or null when absent; valid like `layer`'s pointer.
    const Path* pathTo(const QString& id) const;
    // `pathTo` of each of those ids, in their order (many are looked up on several threads).
    std::vector<const Path*> pathsTo(const QStringList& ids) const;
    // The same for a set, in its order: a large selection is looked up without a list of its ids.
    std::vector<const Path*> pathsTo(const QSet<QString>& ids) const;
    // The layers with those ids, in the set's order, null for an id the page lacks; many are
    // looked up and reached on several threads. Valid like `layer`'s pointers.
    std::vector<const Layer*> layersOf(const QSet<QString>& ids) const;
    // Builds the index behind `layer` and `pathTo` on another thread when the page is large and
    // the index is not built yet, so that the first look-up after a page is opened or its
    // structure changed (a press, a selection) need not build it; a look-up made meanwhile waits
    // for it, as it would have built it. Copies made from now on share it.
    void prepareIndex() const;
    // The layer at a path, or null when the path leads nowhere.
    const Layer* layerAt(const Path& path) const;
    // Whether the two pages hold the same layer ids at the same places (a copy whose layers
    // were only edited in place shares that with its original). False when unknown.
    bool sharesStructureWith(const Page& other) const;
    bool contains(const QString& id) const { return layer(id) != nullptr; }
    // Ids of the containers of a layer from the top level down (the last is the parent);
    // empty for a top-level layer and for an id not on the page.
    QStringList ancestors(const QString& id) const;
    // The id of the layer's parent, or none at the top level or when absent.
    std::optional<QString> parent(const QString& id) const;
    // The children of a container, or the top level for none; empty when the id is unknown or
    // not a container.
    LayerList children(const std::optional<QString>& parent) const;
    // Position of the layer among its siblings, or -1.
    int indexInParent(const QString& id) const;

    // Runs the body on the layer with that id in place; false when the id is absent.
    bool updateLayer(const QString& id, const std::function<void(Layer&)>& body);
    // Runs the body once on each layer with one of those ids, in tree order (a container before
    // the layers inside it), in one pass: every tree node on the way is copied once however
    // many edited layers lie below it. Returns how many layers were found.
    int updateLayers(const QStringList& ids, const std::function<void(Layer&)>& body);
    // The same, telling the body where in `ids` the edited layer's id stands (the first place
    // when it stands there more than once).
    int updateLayers(const QStringList& ids, const std::function<void(Layer&, qsizetype place)>& body);
    // The same for layers already looked up: `paths[k]` is where `ids[k]` was found on this
    // page or on a copy sharing its structure (`pathTo`), and must stay valid while this runs.
    // A layer no longer at its path is found by its id. The body runs on several threads at
    // once, so it must change nothing but the layer it is given (and what lies inside it).
    int updateLayers(const std::vector<const Path*>& paths, const QStringList& ids,
                     const std::function<void(Layer&, qsizetype place)>& body);
    // Inserts a layer into a container (none: the top level) at an index (clamped to the
    // list; negative appends). False when the parent is absent or no container.
    bool insertLayer(Layer layer, const std::optional<QString>& parent, int index = -1);
    // Removes a layer with its subtree and returns it.
    std::optional<Layer> removeLayer(const QString& id);
    // Replaces a container's children (none: the top level). False when the parent is absent.
    bool setChildren(const std::optional<QString>& parent, LayerList children);

    // Every layer, depth first, parents before their children.
    void forEachLayer(const std::function<void(const Layer&, int depth)>& visit) const;
    int layerCount() const;

    // A copy with impossible geometry repaired (non-finite or absurd numbers, negative sizes)
    // and the names of the repaired layers.
    std::pair<Page, QStringList> repairingGeometry() const;

    friend bool operator==(const Page& a, const Page& b) { return a.contentSignature() == b.contentSignature(); }

private:
    struct IdIndex;
    std::optional<Path> pathOf(const QString& id) const;
    const IdIndex& index() const;
    void resetIndex();
    int finishBatch(int edited, bool structureKept, const std::vector<std::pair<QString, qsizetype>>& missed,
                    const std::function<void(Layer&, qsizetype place)>& body);

    LayerList layers_;
    // Positions of every id, built on first lookup and shared by copies while the tree's
    // structure (ids and positions) is unchanged.
    mutable std::shared_ptr<IdIndex> index_;
};

} // namespace ql
