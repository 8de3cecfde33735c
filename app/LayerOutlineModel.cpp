#include "app/LayerOutlineModel.h"

#include "app/LayerNode.h"
#include "app/LayerSymbols.h"
#include "core/Layer.h"
#include "core/Parallel.h"
#include "core/Page.h"
#include "core/geom/Geometry.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QPalette>
#include <QSet>

#include <algorithm>
#include <unordered_map>

namespace ql {

namespace {

// Positions (into `values`) of one longest strictly increasing subsequence.
std::vector<int> longestIncreasing(const std::vector<int>& values)
{
    std::vector<int> tails;      // index into values of the smallest tail of each length
    std::vector<int> previous(values.size(), -1);
    for (int i = 0; i < int(values.size()); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), values[size_t(i)],
                                   [&](int t, int v) { return values[size_t(t)] < v; });
        if (at != tails.begin())
            previous[size_t(i)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<int> out(tails.size());
    int k = tails.empty() ? -1 : tails.back();
    for (int n = int(tails.size()) - 1; n >= 0; --n) {
        out[size_t(n)] = k;
        k = previous[size_t(k)];
    }
    return out;
}

QColor labelColor(QPalette::ColorRole role, double alpha)
{
    QColor c = QApplication::palette().color(role);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

LayerOutlineModel::LayerOutlineModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

LayerOutlineModel::~LayerOutlineModel() = default;

bool LayerOutlineModel::assign(LayerItem& item, const Layer& layer)
{
    const LayerNode node(layer, false);
    const bool container = node.children.has_value();
    const bool changed = item.name != node.name || item.symbol != node.systemImage || item.isVisible != node.isVisible
                         || item.isLocked != node.isLocked || item.isContainer != container;
    item.id = node.id;
    item.name = node.name;
    item.symbol = node.systemImage;
    item.isVisible = node.isVisible;
    item.isLocked = node.isLocked;
    item.isContainer = container;
    return changed;
}

std::unique_ptr<LayerItem> LayerOutlineModel::makeItem(const Layer& layer, Signature signature, LayerItem* parent)
{
    auto item = std::make_unique<LayerItem>();
    assign(*item, layer);
    item->signature = signature;
    item->parent = parent;
    if (layer.isContainer() && !layer.children.empty())
        item->unmade = layer.children;
    return item;
}

void LayerOutlineModel::makeChildren(LayerItem& item) const
{
    if (!item.unmade)
        return;
    // Rows no one has asked about yet: making their items changes nothing the view has seen.
    auto& self = const_cast<LayerOutlineModel&>(*this);
    const LayerList kids = std::move(*item.unmade);
    item.unmade.reset();
    item.children.reserve(size_t(kids.size()));
    for (int i = 0; i < kids.size(); ++i) {
        item.children.push_back(self.makeItem(kids[i], kids.signatureAt(i), &item));
        item.children.back()->index = i;
        self.byId_.insert(item.children.back()->id, item.children.back().get());
    }
}

LayerItem* LayerOutlineModel::rootAt(int index) const
{
    std::unique_ptr<LayerItem>& slot = const_cast<Items&>(roots_)[size_t(index)];
    if (slot || !unmadeRoots_)
        return slot.get();
    // A row no one has asked about yet: making its item changes nothing the view has seen.
    auto& self = const_cast<LayerOutlineModel&>(*this);
    const LayerList& layers = *unmadeRoots_;
    slot = self.makeItem(layers[index], layers.signatureAt(index), nullptr);
    slot->index = index;
    // Of top-level layers sharing an id, the frontmost has the id's entry, as when all are made
    // back to front.
    const auto it = byId_.constFind(slot->id);
    if (it == byId_.cend() || (!it.value()->parent && it.value()->index < index))
        self.byId_.insert(slot->id, slot.get());
    if (--self.unmadeCount_ == 0) {
        self.unmadeRoots_.reset();
        self.rootContainers_ = {};
    }
    return slot.get();
}

void LayerOutlineModel::makeRoots(int count) const
{
    // Front rows first, as the list shows them.
    for (int i = int(roots_.size()) - 1; i >= 0 && count > 0 && unmadeRoots_; --i)
        if (!roots_[size_t(i)]) {
            rootAt(i);
            --count;
        }
}

const std::vector<std::unique_ptr<LayerItem>>& LayerOutlineModel::roots() const
{
    makeRoots(unmadeCount_);
    return roots_;
}

LayerItem* LayerOutlineModel::itemFor(const QString& id) const
{
    if (LayerItem* item = byId_.value(id))
        return item;
    // Inside containers whose rows are not made yet: found by its place on the shown page
    // (the item found must bear the id, should the page be newer than the rows).
    const Page* shown = page ? page() : nullptr;
    const Page::Path* path = shown ? shown->pathTo(id) : nullptr;
    if (!path)
        return nullptr;
    const Items* level = &roots_;
    LayerItem* item = nullptr;
    for (const int at : *path) {
        if (item) {
            makeChildren(*item);
            level = &item->children;
        }
        if (at < 0 || at >= int(level->size()))
            return nullptr;
        item = item ? (*level)[size_t(at)].get() : rootAt(at);
    }
    return item && item->id == id ? item : nullptr;
}

bool LayerOutlineModel::takeUnmade(LayerItem& item, const Layer& layer)
{
    if (!item.unmade)
        return false;
    if (layer.isContainer() && !layer.children.empty())
        item.unmade = layer.children;
    else
        item.unmade.reset();
    return true;
}

void LayerOutlineModel::indexSubtree(LayerItem* item)
{
    // The newest item of an id wins: a layer moved to another level gets its new row before
    // its old one goes, and taking the old one out leaves the new entry alone.
    byId_.insert(item->id, item);
    for (auto& c : item->children)
        indexSubtree(c.get());
}

void LayerOutlineModel::unindexSubtree(LayerItem* item)
{
    auto it = byId_.find(item->id);
    if (it != byId_.end() && it.value() == item)
        byId_.erase(it);
    for (auto& c : item->children)
        unindexSubtree(c.get());
}

void LayerOutlineModel::reset(const LayerList& layers, int shown)
{
    beginResetModel();
    roots_.clear();
    byId_.clear();
    roots_.resize(size_t(layers.size()));
    unmadeRoots_ = layers;
    unmadeCount_ = layers.size();
    if (unmadeCount_ == 0)
        unmadeRoots_.reset();
    rootSignature_ = layers.signature();
    shownRoots_ = std::min(unmadeCount_, std::max(shown, kRootsShownAtOnce));
    rootContainers_.clear();
    if (unmadeCount_ <= kRootsMadeAtOnce) {
        makeRoots(unmadeCount_);
    } else {
        rootContainers_.reserve(size_t(unmadeCount_));
        for (const Layer& layer : layers)
            rootContainers_.push_back(layer.isContainer() ? 1 : 0);
    }
    endResetModel();
}

std::optional<std::vector<LayerItem*>> LayerOutlineModel::update(const LayerList& layers)
{
    std::vector<LayerItem*> moved;
    const Signature signature = layers.signature();
    if (signature == rootSignature_ && !roots_.empty())
        return moved;
    if (unmadeRoots_) {
        // The rows of a large flat page are not all made, and matching them row by row would
        // make them all. A top-level row coming or going has the view lay out every top-level
        // row again anyway, so such an edit lays the rows anew, still unmade.
        if (!syncUnmadeRoots(layers, moved)) {
            // As many rows as the view knew of, so that it stays where it was scrolled.
            reset(layers, shownRoots_);
            return std::nullopt;
        }
        rootSignature_ = signature;
        return moved;
    }
    // Rows are matched, taken out and put in by their places: the view first learns of them all.
    showRows(int(roots_.size()) - 1);
    syncChildren(nullptr, roots_, layers, moved);
    rootSignature_ = signature;
    return moved;
}

void LayerOutlineModel::showRows(int row)
{
    row = std::min(row, int(roots_.size()) - 1);
    if (row < shownRoots_)
        return;
    beginInsertRows({}, shownRoots_, row);
    shownRoots_ = row + 1;
    endInsertRows();
}

void LayerOutlineModel::showMore()
{
    showRows(shownRoots_ + kRootsShownAtOnce - 1);
}

void LayerOutlineModel::showPlaces(const std::vector<Place>& places)
{
    // The lowest row is that of the backmost top-level layer holding one of them.
    int back = int(roots_.size());
    for (const Place& place : places) {
        int at = place.index;
        if (place.parent) {
            const LayerItem* top = place.parent;
            while (top->parent)
                top = top->parent;
            at = top->index;
        }
        back = std::min(back, at);
    }
    if (back < int(roots_.size()))
        showRows(int(roots_.size()) - 1 - back);
}

bool LayerOutlineModel::isShown(const Place& place) const
{
    int at = place.index;
    for (const LayerItem* top = place.parent; top; top = top->parent)
        at = top->index;
    return int(roots_.size()) - 1 - at < shownRoots_;
}

void LayerOutlineModel::showItem(const LayerItem* item)
{
    if (item)
        showPlaces({Place{item->parent, item->index, item}});
}

bool LayerOutlineModel::syncUnmadeRoots(const LayerList& layers, std::vector<LayerItem*>& moved)
{
    const LayerList& shown = *unmadeRoots_;
    if (layers.size() != shown.size())
        return false;
    // Only the layers the edit touched differ in storage; each must keep its id.
    std::vector<int> changed;
    bool same = true;
    layers.forEachUnshared(shown, [&](int index, LayerList::Entry mine, LayerList::Entry theirs) {
        same = same && mine.layer().id == theirs.layer().id;
        changed.push_back(index);
    });
    if (!same)
        return false;
    for (const int index : changed) {
        rootContainers_[size_t(index)] = layers[index].isContainer() ? 1 : 0;
        if (LayerItem* item = roots_[size_t(index)].get()) {
            // A row the view has not been told of yet is read afresh when it is.
            if (int(roots_.size()) - 1 - index < shownRoots_)
                syncItem(*item, layers[index], layers.signatureAt(index), moved);
            else
                refreshDetached(*item, layers[index], layers.signatureAt(index));
        }
    }
    unmadeRoots_ = layers;
    return true;
}

void LayerOutlineModel::syncItem(LayerItem& item, const Layer& layer, Signature signature, std::vector<LayerItem*>& moved)
{
    if (item.signature == signature && item.id == layer.id) {
        // The same layers: rows not made yet are made from the page's own copy of them, so
        // that none of an older tree is held.
        takeUnmade(item, layer);
        return;
    }
    const bool wasEmpty = item.children.empty() && !item.unmade;
    const bool changed = assign(item, layer);
    if (takeUnmade(item, layer)) {
        // Rows not made yet follow the layers without a word; an emptied container is drawn
        // apart.
        if (changed || wasEmpty != !item.unmade) {
            const QModelIndex at = indexOf(&item);
            emit dataChanged(at, at);
        }
        item.signature = signature;
        return;
    }
    if (changed) {
        const QModelIndex at = indexOf(&item);
        emit dataChanged(at, at);
    }
    static const LayerList none;
    syncChildren(&item, item.children, layer.isContainer() ? layer.children : none, moved);
    item.signature = signature;
}

void LayerOutlineModel::refreshDetached(LayerItem& item, const Layer& layer, Signature signature)
{
    if (item.signature == signature) {
        takeUnmade(item, layer);
        return;
    }
    assign(item, layer);
    item.signature = signature;
    if (takeUnmade(item, layer))
        return;
    std::unordered_map<QString, std::unique_ptr<LayerItem>> old;
    for (auto& c : item.children)
        if (!old.count(c->id))
            old.emplace(c->id, std::move(c));
        else
            unindexSubtree(c.get());
    item.children.clear();
    if (layer.isContainer()) {
        const LayerList& kids = layer.children;
        for (int i = 0; i < kids.size(); ++i) {
            auto it = old.find(kids[i].id);
            std::unique_ptr<LayerItem> child;
            if (it != old.end()) {
                child = std::move(it->second);
                old.erase(it);
                refreshDetached(*child, kids[i], kids.signatureAt(i));
            } else {
                child = makeItem(kids[i], kids.signatureAt(i), &item);
                indexSubtree(child.get());
            }
            child->parent = &item;
            child->index = i;
            item.children.push_back(std::move(child));
        }
    }
    for (auto& gone : old)
        unindexSubtree(gone.second.get());
}

void LayerOutlineModel::syncChildren(LayerItem* parent, Items& kids, const LayerList& list, std::vector<LayerItem*>& moved)
{
    const int n = list.size();
    const int m = int(kids.size());
    // An edit touches a few neighbouring layers: the rows before and after them keep their
    // places, and only the window between is planned.
    int lo = 0;
    while (lo < m && lo < n && kids[size_t(lo)]->id == list[lo].id)
        ++lo;
    int oldEnd = m;
    int newEnd = n;
    while (oldEnd > lo && newEnd > lo && kids[size_t(oldEnd - 1)]->id == list[newEnd - 1].id) {
        --oldEnd;
        --newEnd;
    }
    for (int i = 0; i < lo; ++i)
        syncItem(*kids[size_t(i)], list[i], list.signatureAt(i), moved);
    if (lo < oldEnd || lo < newEnd)
        reorder(parent, kids, list, lo, oldEnd, newEnd, moved);
    for (int i = newEnd; i < n; ++i)
        syncItem(*kids[size_t(i)], list[i], list.signatureAt(i), moved);
}

void LayerOutlineModel::planWindow(const Items& kids, const LayerList& list, int lo, int oldEnd, int newEnd,
                                   std::vector<bool>& stays, std::vector<bool>& survives)
{
    const int w = oldEnd - lo;
    // One layer moved to the other end of the window (brought to front, sent to back, dragged):
    // found by comparing the window with itself shifted by one, without any lookup table.
    if (w >= 2 && w == newEnd - lo) {
        bool forward = kids[size_t(lo)]->id == list[newEnd - 1].id;
        for (int j = 0; forward && j < w - 1; ++j)
            forward = kids[size_t(lo + 1 + j)]->id == list[lo + j].id;
        bool backward = !forward && kids[size_t(oldEnd - 1)]->id == list[lo].id;
        for (int j = 0; backward && j < w - 1; ++j)
            backward = kids[size_t(lo + j)]->id == list[lo + 1 + j].id;
        if (forward || backward) {
            const int movedAt = forward ? lo : oldEnd - 1;
            for (int k = lo; k < oldEnd; ++k) {
                stays[size_t(k)] = k != movedAt;
                survives[size_t(k)] = true;
                kids[size_t(k)]->place = forward ? (k == lo ? newEnd - 1 : k - 1) : (k == oldEnd - 1 ? lo : k + 1);
            }
            return;
        }
    }

    // Where each id goes; a repeated id gets a row of its own, its first place takes the old item.
    QHash<QString, int> target;
    target.reserve(newEnd - lo);
    for (int i = newEnd - 1; i >= lo; --i)
        target.insert(list[i].id, i);
    // The old items that keep their row: the longest run, in order, of those that survive.
    std::vector<int> survivors; // positions in kids
    std::vector<int> places;    // their target positions
    std::vector<bool> claimed(size_t(newEnd - lo), false);
    for (int k = lo; k < oldEnd; ++k) {
        auto it = target.constFind(kids[size_t(k)]->id);
        if (it == target.cend() || claimed[size_t(it.value() - lo)])
            continue;
        claimed[size_t(it.value() - lo)] = true;
        survivors.push_back(k);
        places.push_back(it.value());
        kids[size_t(k)]->place = it.value();
        survives[size_t(k)] = true;
    }
    for (int s : longestIncreasing(places))
        stays[size_t(survivors[size_t(s)])] = true;
}

void LayerOutlineModel::reorder(LayerItem* parent, Items& kids, const LayerList& list, int lo, int oldEnd, int newEnd,
                                std::vector<LayerItem*>& moved)
{
    const QModelIndex parentIndex = indexOf(parent);
    std::vector<bool> stays(kids.size(), false);
    std::vector<bool> survives(kids.size(), false);
    planWindow(kids, list, lo, oldEnd, newEnd, stays, survives);

    // Take out every item of the window that does not keep its row, front rows first, in runs.
    // Moved items are kept aside for their new row.
    std::unordered_map<QString, std::unique_ptr<LayerItem>> aside;
    for (int end = oldEnd - 1; end >= lo;) {
        if (stays[size_t(end)]) {
            --end;
            continue;
        }
        int start = end;
        while (start > lo && !stays[size_t(start - 1)])
            --start;
        const int count = int(kids.size());
        beginRemoveRows(parentIndex, count - 1 - end, count - 1 - start);
        for (int k = end; k >= start; --k) {
            std::unique_ptr<LayerItem> item = std::move(kids[size_t(k)]);
            if (survives[size_t(k)] && !aside.count(item->id))
                aside.emplace(item->id, std::move(item));
            else
                unindexSubtree(item.get());
        }
        kids.erase(kids.begin() + start, kids.begin() + end + 1);
        if (!parent)
            shownRoots_ = int(kids.size());
        for (int k = start; k < int(kids.size()); ++k)
            kids[size_t(k)]->index = k;
        endRemoveRows();
        oldEnd -= end - start + 1;
        end = start - 1;
    }

    // Walk the window's new order: the kept items are in it already, in order; the rest come
    // in, in runs that end at the next kept item's place.
    int i = lo;
    while (i < newEnd) {
        const int next = i < oldEnd ? kids[size_t(i)]->place : newEnd;
        if (next == i) {
            syncItem(*kids[size_t(i)], list[i], list.signatureAt(i), moved);
            ++i;
            continue;
        }
        std::vector<std::unique_ptr<LayerItem>> run;
        run.reserve(size_t(next - i));
        for (int at = i; at < next; ++at) {
            auto it = aside.find(list[at].id);
            std::unique_ptr<LayerItem> item;
            if (it != aside.end() && it->second->place == at) {
                item = std::move(it->second);
                aside.erase(it);
                refreshDetached(*item, list[at], list.signatureAt(at));
            } else {
                item = makeItem(list[at], list.signatureAt(at), parent);
                indexSubtree(item.get());
            }
            item->parent = parent;
            moved.push_back(item.get());
            run.push_back(std::move(item));
        }
        const int count = int(kids.size());
        const int added = int(run.size());
        beginInsertRows(parentIndex, count - i, count - i + added - 1);
        kids.insert(kids.begin() + i, std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
        if (!parent)
            shownRoots_ = int(kids.size());
        for (int k = i; k < int(kids.size()); ++k)
            kids[size_t(k)]->index = k;
        endInsertRows();
        oldEnd += added;
        i = next;
    }
    for (auto& gone : aside)
        unindexSubtree(gone.second.get());
}

LayerItem* LayerOutlineModel::itemAt(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    if (index.internalPointer())
        return static_cast<LayerItem*>(index.internalPointer());
    const int at = int(roots_.size()) - 1 - index.row();
    return at >= 0 && at < int(roots_.size()) ? rootAt(at) : nullptr;
}

LayerOutlineModel::Place LayerOutlineModel::placeAt(const QModelIndex& index) const
{
    if (index.internalPointer()) {
        const LayerItem* item = itemAt(index);
        return {item->parent, item->index, item};
    }
    const int at = int(roots_.size()) - 1 - index.row();
    return {nullptr, at, roots_[size_t(at)].get()};
}

QModelIndex LayerOutlineModel::indexOf(const Place& place) const
{
    if (place.item)
        return indexOf(place.item);
    return createIndex(int(roots_.size()) - 1 - place.index, 0, nullptr);
}

QString LayerOutlineModel::idAt(const QModelIndex& index) const
{
    const Place place = placeAt(index);
    if (place.item)
        return place.item->id;
    return unmadeRoots_ ? (*unmadeRoots_)[place.index].id : QString();
}

std::optional<LayerOutlineModel::Place> LayerOutlineModel::placeOf(const QString& id, const Page::Path* path, bool pathOnRows) const
{
    // A top-level row, made or not, when the rows show the page the path was found on.
    if (path && path->size() == 1 && unmadeRoots_) {
        const int at = path->front();
        if (at >= 0 && at < int(roots_.size())) {
            if (const LayerItem* made = roots_[size_t(at)].get()) {
                if (made->id == id)
                    return Place{nullptr, at, made};
            } else if (pathOnRows || (*unmadeRoots_)[at].id == id) {
                return Place{nullptr, at, nullptr};
            }
        }
    }
    if (const LayerItem* item = itemFor(id))
        return Place{item->parent, item->index, item};
    return std::nullopt;
}

std::vector<LayerOutlineModel::Place> LayerOutlineModel::topLevelPlaces(const QSet<QString>& ids) const
{
    std::vector<Place> out;
    if (!unmadeRoots_)
        return out;
    // Looked up in pieces on several threads: every layer's id is read from its own place in
    // memory, and on a large page (Select All) that is most of the time the pass takes.
    const LayerList& layers = *unmadeRoots_;
    constexpr int kPiece = 16384;
    const int pieces = (layers.size() + kPiece - 1) / kPiece;
    auto found = std::vector<std::vector<int>>(size_t(pieces));
    parallelFor(pieces, [&](int piece) {
        const int first = piece * kPiece, last = std::min(layers.size(), first + kPiece);
        int at = first;
        for (auto it = layers.iteratorAt(first); at < last; ++it, ++at)
            if (ids.contains(it->id))
                found[size_t(piece)].push_back(at);
    });
    for (const std::vector<int>& piece : found)
        for (const int at : piece)
            out.push_back(Place{nullptr, at, roots_[size_t(at)].get()});
    return out;
}

bool LayerOutlineModel::placeShowsBefore(const Place& a, const Place& b)
{
    if (a.item && b.item)
        return showsBefore(a.item, b.item);
    // One is a top-level row not made yet, which holds no made row: the frontmost top-level
    // layer of the two shows first.
    const auto top = [](const Place& p) {
        const LayerItem* item = p.item;
        if (!item)
            return p.index;
        while (item->parent)
            item = item->parent;
        return item->index;
    };
    const int ta = top(a), tb = top(b);
    return ta != tb ? ta > tb : !a.item;
}

std::optional<bool> LayerOutlineModel::isContainerRow(const QModelIndex& index) const
{
    if (!index.isValid())
        return std::nullopt;
    const int at = int(roots_.size()) - 1 - index.row();
    if (index.internalPointer() || !unmadeRoots_ || at < 0 || at >= int(roots_.size()) || roots_[size_t(at)])
        return itemAt(index) ? std::optional<bool>(itemAt(index)->isContainer) : std::nullopt;
    return rootContainers_[size_t(at)] != 0;
}

int LayerOutlineModel::rowOf(const LayerItem* item) const
{
    return int(childrenOf(item->parent).size()) - 1 - item->index;
}

QModelIndex LayerOutlineModel::indexOf(const LayerItem* item) const
{
    if (!item)
        return {};
    // A top-level row is known by its row alone (see `index`).
    return createIndex(rowOf(item), 0, item->parent ? const_cast<LayerItem*>(item) : nullptr);
}

bool LayerOutlineModel::showsBefore(const LayerItem* a, const LayerItem* b)
{
    // Sorting a large selection compares often: the two items' ancestors are walked in place.
    auto depth = [](const LayerItem* item) {
        int d = 0;
        for (; item->parent; item = item->parent)
            ++d;
        return d;
    };
    const int da = depth(a), db = depth(b);
    const LayerItem* x = a;
    const LayerItem* y = b;
    for (int d = da; d > db; --d)
        x = x->parent;
    for (int d = db; d > da; --d)
        y = y->parent;
    // An item shows before what it holds.
    if (x == y)
        return da < db;
    // Below the deepest container that holds both, the frontmost shows first.
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return x->index > y->index;
}

QModelIndex LayerOutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    LayerItem* p = itemAt(parent);
    if (parent.isValid() && !p)
        return {};
    if (p)
        makeChildren(*p);
    const Items& kids = childrenOf(p);
    if (row >= (p ? int(kids.size()) : shownRoots_))
        return {};
    // A top-level row's index holds no item, so the view can lay out every row of a large
    // page without their items being made (itemAt makes the one asked about).
    return createIndex(row, 0, p ? kids[kids.size() - 1 - size_t(row)].get() : nullptr);
}

QModelIndex LayerOutlineModel::parent(const QModelIndex& child) const
{
    if (!child.internalPointer())
        return {};
    const LayerItem* item = itemAt(child);
    return item ? indexOf(item->parent) : QModelIndex();
}

int LayerOutlineModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    LayerItem* item = itemAt(parent);
    if (!item)
        return parent.isValid() ? 0 : shownRoots_;
    makeChildren(*item);
    return int(item->children.size());
}

int LayerOutlineModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool LayerOutlineModel::hasChildren(const QModelIndex& parent) const
{
    // An empty group still shows its disclosure triangle.
    return parent.isValid() ? isContainerRow(parent).value_or(false) : !roots_.empty();
}

QVariant LayerOutlineModel::data(const QModelIndex& index, int role) const
{
    const LayerItem* item = itemAt(index);
    if (!item)
        return {};
    const bool emptyContainer = item->isContainer && item->children.empty() && !item->unmade;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return item->name;
    case Qt::DecorationRole: {
        const double alpha = !item->isVisible || emptyContainer ? 0.3 : 0.55;
        return LayerSymbols::icon(item->isLocked ? QStringLiteral("lock.fill") : item->symbol,
                                  labelColor(QPalette::WindowText, alpha));
    }
    case Qt::ForegroundRole:
        if (!item->isVisible)
            return labelColor(QPalette::WindowText, 0.3);
        if (emptyContainer)
            return labelColor(QPalette::WindowText, 0.55);
        return {};
    case IdentifierRole:
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("layer-") + item->name;
    case IdRole:
        return item->id;
    default:
        return {};
    }
}

bool LayerOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const LayerItem* item = itemAt(index);
    if (!item || role != Qt::EditRole)
        return false;
    const QString trimmed = value.toString().trimmed();
    // A blank or unchanged name keeps the row as it is; the new name arrives with the next update.
    if (trimmed.isEmpty() || trimmed == item->name)
        return false;
    if (rename)
        rename(item->id, trimmed);
    return true;
}

Qt::ItemFlags LayerOutlineModel::flags(const QModelIndex& index) const
{
    // The view asks every row of a large flat page as it lays them out: a row not made yet is
    // answered without making it.
    if (index.isValid() && !index.internalPointer() && unmadeRoots_) {
        const int at = int(roots_.size()) - 1 - index.row();
        if (at >= 0 && at < int(roots_.size()) && !roots_[size_t(at)])
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled
                   | (rootContainers_[size_t(at)] ? Qt::ItemIsDropEnabled : Qt::ItemNeverHasChildren);
    }
    const std::optional<bool> container = isContainerRow(index);
    if (!container)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    if (*container)
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList LayerOutlineModel::mimeTypes() const
{
    return {layerType};
}

QMimeData* LayerOutlineModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<const LayerItem*> items;
    for (const QModelIndex& i : indexes)
        if (const LayerItem* item = itemAt(i))
            items.push_back(item);
    if (items.empty())
        return nullptr;
    // Back to front, so layers moved together keep their stacking.
    std::sort(items.begin(), items.end(), [](const LayerItem* a, const LayerItem* b) { return showsBefore(b, a); });
    QStringList ids;
    for (const LayerItem* item : items)
        ids << item->id;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << ids;
    auto* data = new QMimeData;
    data->setData(layerType, bytes);
    return data;
}

QStringList LayerOutlineModel::dragged(const QMimeData* data)
{
    if (!data || !data->hasFormat(layerType))
        return {};
    QDataStream in(data->data(layerType));
    QStringList ids;
    in >> ids;
    if (in.status() != QDataStream::Ok)
        return {};
    return ids;
}

bool LayerOutlineModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const
{
    const QStringList ids = dragged(data);
    const Page* shown = page ? page() : nullptr;
    if (ids.isEmpty() || !shown)
        return false;
    const LayerItem* target = itemAt(parent);
    if (!target)
        return true;
    // Never into a dragged layer or anything inside it (the layer itself included).
    for (const QString& id : ids)
        if (id == target->id || isInside(*shown, target->id, id))
            return false;
    return row >= 0 || target->isContainer;
}

std::pair<std::optional<QString>, int> LayerOutlineModel::dropTarget(int row, const QModelIndex& parent) const
{
    LayerItem* target = itemAt(parent);
    if (target)
        makeChildren(*target);
    const int count = int(childrenOf(target).size());
    // The outline shows children front first: display row 0 is the end of the child list.
    const int at = row < 0 ? count : std::clamp(count - row, 0, count);
    return {target ? std::optional<QString>(target->id) : std::nullopt, at};
}

bool LayerOutlineModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent) || !moveLayers)
        return false;
    const auto [into, at] = dropTarget(row, parent);
    return moveLayers(dragged(data), into, at);
}

} // namespace ql
