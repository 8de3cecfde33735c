#pragma once

#include "core/LayerList.h"
#include "core/Page.h"
#include "core/Signature.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ql {

struct Layer;
class LayerList;

// The object the outline holds for one row. A layer keeps its item as long as its id survives,
// so the view keeps the row's expansion and selection through edits.
struct LayerItem {
    QString id;
    QString name;
    QString symbol;
    bool isVisible = true;
    bool isLocked = false;
    bool isContainer = false;
    // The layer's content as last shown: an unchanged subtree is skipped without a look inside.
    Signature signature;
    LayerItem* parent = nullptr;
    // Position among its siblings in page order (0 = backmost).
    int index = 0;
    // Where an update is taking it among its siblings.
    int place = 0;
    // Page order, back to front; the outline shows them the other way round. Made when they
    // are first asked for (the row expanded, a layer inside it selected): until then `unmade`
    // holds the layers they will show, so a large page starts with its top-level rows only.
    std::vector<std::unique_ptr<LayerItem>> children;
    std::optional<LayerList> unmade;
};

// The rows of the layer list: the shown page's layer tree, frontmost first at every level.
// `update` brings the rows in line with a newer tree row by row (inserted, removed, moved and
// changed rows only), so one edit of a large page touches only what it changed.
class LayerOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static inline const QString layerType = QStringLiteral("com.quillane.layer");
    // "layer-" and the row's name.
    static constexpr int IdentifierRole = Qt::UserRole + 1;
    static constexpr int IdRole = Qt::UserRole + 2;

    explicit LayerOutlineModel(QObject* parent = nullptr);
    ~LayerOutlineModel() override;

    // Replaces every row (another page is shown). The view is told of at least `shown` of
    // the top-level rows at once (those it knew of before the same page's rows were laid anew).
    void reset(const LayerList& layers, int shown = 0);
    // Brings the rows in line with the page's newer tree. Returns the items that got new rows
    // (inserted or moved), whose expansion the view has to restore; none when the rows were
    // laid anew instead (see `update`'s note).
    std::optional<std::vector<LayerItem*>> update(const LayerList& layers);

    // The top-level items, every one made.
    const std::vector<std::unique_ptr<LayerItem>>& roots() const;
    // A page of more top-level layers than this gets its rows counted at once and made only as
    // they are asked for (shown, selected, opened), so that showing a large flat page neither
    // holds up the window nor holds an item for each of its layers.
    static constexpr int kRootsMadeAtOnce = 4096;
    // How many top-level rows have their items made.
    int madeRoots() const { return int(roots_.size()) - unmadeCount_; }
    // Such a page's top-level rows also come to the view in steps of this many, the front ones
    // first: the view lays out every row it is told of at once.
    static constexpr int kRootsShownAtOnce = 16384;
    LayerItem* itemAt(const QModelIndex& index) const;
    // The item of a layer anywhere in the tree, its containers' rows made on the way (found
    // through `page` when they were not made yet).
    LayerItem* itemFor(const QString& id) const;
    // Makes a container's child items unless made already.
    void makeChildren(LayerItem& item) const;
    QModelIndex indexOf(const LayerItem* item) const;
    // Where a layer's row is: the item holding it (none at the top level), its index among its
    // siblings in page order, and its own item, none for a top-level row not made yet (found
    // by its path on the shown page without making it; `pathOnRows`: that page's top level is
    // the very list the rows show, so the path needs no check). None when the rows hold no
    // such layer.
    struct Place {
        const LayerItem* parent = nullptr;
        int index = 0;
        const LayerItem* item = nullptr;
    };
    std::optional<Place> placeOf(const QString& id, const Page::Path* path, bool pathOnRows) const;
    // The places of the top-level rows, not all made, whose layers bear one of those ids, read
    // in one pass down the top level.
    std::vector<Place> topLevelPlaces(const QSet<QString>& ids) const;
    // Whether the top-level rows, not all made, show this very list.
    bool showsUnmade(const LayerList& layers) const { return unmadeRoots_ && unmadeRoots_->sharesStorageWith(layers); }
    // The place of a row, its item not made on the way.
    Place placeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Place& place) const;
    // Whether the view has yet to be told of some top-level rows, and the next step of them.
    bool showsMore() const { return shownRoots_ < int(roots_.size()); }
    void showMore();
    // Tells the view of the top-level rows down to the one holding each of those places (or
    // each item), unless it knows of them already.
    void showPlaces(const std::vector<Place>& places);
    void showItem(const LayerItem* item);
    // Whether the view has been told of the top-level row holding the place.
    bool isShown(const Place& place) const;
    // The layer id a row shows, its item not made on the way.
    QString idAt(const QModelIndex& index) const;
    // Top to bottom as the outline shows them.
    static bool showsBefore(const LayerItem* a, const LayerItem* b);
    static bool placeShowsBefore(const Place& a, const Place& b);

    // What the window gives: the shown page (what a drop checks, and where a layer whose row is
    // not made yet is found), and the move a drop makes.
    std::function<const Page*()> page;
    std::function<bool(const QStringList& ids, const std::optional<QString>& into, int at)> moveLayers;
    // Called with the new name when a row's name is edited in place.
    std::function<void(const QString& id, const QString& name)> rename;

    // The ids a drag carries, in its order; empty for anything else.
    static QStringList dragged(const QMimeData* data);
    // Where a drop lands in page order: the destination (none: the top level) and the index
    // among its children.
    std::pair<std::optional<QString>, int> dropTarget(int row, const QModelIndex& parent) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    using Items = std::vector<std::unique_ptr<LayerItem>>;
    std::unique_ptr<LayerItem> makeItem(const Layer& layer, Signature signature, LayerItem* parent);
    // Copies a layer's row fields into an item; whether any shown field changed.
    static bool assign(LayerItem& item, const Layer& layer);
    // An item whose child rows are not made yet takes the layer's children as they are now;
    // false when its rows are made.
    static bool takeUnmade(LayerItem& item, const Layer& layer);
    void syncItem(LayerItem& item, const Layer& layer, Signature signature, std::vector<LayerItem*>& moved);
    void syncChildren(LayerItem* parent, Items& kids, const LayerList& list, std::vector<LayerItem*>& moved);
    // The rows between the unchanged ends: old items [lo, oldEnd), new layers [lo, newEnd).
    void reorder(LayerItem* parent, Items& kids, const LayerList& list, int lo, int oldEnd, int newEnd,
                 std::vector<LayerItem*>& moved);
    // Which old items of the window keep their rows (the rest are taken out) and which survive
    // to be put back; each survivor's `place` is its new position.
    static void planWindow(const Items& kids, const LayerList& list, int lo, int oldEnd, int newEnd,
                           std::vector<bool>& stays, std::vector<bool>& survives);
    // An item taken out of the rows brought up to date without row signals.
    void refreshDetached(LayerItem& item, const Layer& layer, Signature signature);
    void indexSubtree(LayerItem* item);
    void unindexSubtree(LayerItem* item);
    Items& childrenOf(LayerItem* parent) { return parent ? parent->children : roots_; }
    const Items& childrenOf(const LayerItem* parent) const { return parent ? parent->children : roots_; }
    int rowOf(const LayerItem* item) const;

    // The item of a top-level layer, made if it was not.
    LayerItem* rootAt(int index) const;
    // Whether the row shows a container, read off the layer while its item is not made; none
    // for no row.
    std::optional<bool> isContainerRow(const QModelIndex& index) const;
    void makeRoots(int count) const;
    // Brings top-level rows not all made in line with a list of the same top-level layers in
    // the same places (only made rows are touched); false, touching nothing, for any other.
    bool syncUnmadeRoots(const LayerList& layers, std::vector<LayerItem*>& moved);

    // Tells the view of the top-level rows down to `row`.
    void showRows(int row);

    Items roots_; // null where the row is not made yet
    // How many top-level rows the view knows of, the front ones.
    int shownRoots_ = 0;
    Signature rootSignature_;
    // The top-level layers the rows not made yet show, and how many those are.
    std::optional<LayerList> unmadeRoots_;
    int unmadeCount_ = 0;
    // Which of those layers are containers (1), read once in page order: the view asks every
    // top-level row of a large page as it lays them out, and reading each layer by its index
    // is several times slower.
    std::vector<char> rootContainers_;
    QHash<QString, LayerItem*> byId_;
};

} // namespace ql
