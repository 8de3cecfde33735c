#include "core/Page.h"

#include "core/Numbers.h"
#include "core/Parallel.h"

#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace ql {

namespace {

void indexInto(const LayerList& list, std::vector<int>& prefix, QHash<QString, std::vector<int>>& out,
               QSet<QString>& repeated)
{
    int i = 0;
    for (const Layer& l : list) {
        prefix.push_back(i);
        const qsizetype before = out.size();
        out.insert(l.id, prefix);
        if (out.size() == before)
            repeated.insert(l.id);
        if (l.isContainer() && !l.children.empty())
            indexInto(l.children, prefix, out, repeated);
        prefix.pop_back();
        ++i;
    }
}

} // namespace

struct Page::IdIndex {
    std::mutex mutex;
    bool built = false;
    QHash<QString, Path> paths;
    // Ids held by more than one layer (`paths` has the last of them).
    QSet<QString> repeated;

    // Indexes `layers` unless done already, on whichever thread asks first; the others wait.
    void build(const LayerList& layers)
    {
        std::lock_guard lock(mutex);
        if (built)
            return;
        Path prefix;
        indexInto(layers, prefix, paths, repeated);
        built = true;
    }
    bool isBuilt()
    {
        std::lock_guard lock(mutex);
        return built;
    }
};

namespace {

// Rebuilds the list with the element at `path` replaced by what `edit` makes of it; only the
// layers on the path are copied.
bool editAtPath(LayerList& list, const std::vector<int>& path, size_t depth, const std::function<bool(Layer&)>& edit)
{
    const int i = path[depth];
    if (i < 0 || i >= list.size())
        return false;
    Layer copy = list[i];
    if (depth + 1 == path.size()) {
        if (!edit(copy))
            return false;
    } else if (!editAtPath(copy.children, path, depth + 1, edit)) {
        return false;
    }
    list.set(i, std::move(copy));
    return true;
}

struct PathToEdit {
    const std::vector<int>* path;
    const QString* id; // in the caller's list of ids, which outlives the edit
    qsizetype place;   // in that list
    friend bool operator<(const PathToEdit& a, const PathToEdit& b)
    {
        const auto order = *a.path <=> *b.path;
        return order != 0 ? order < 0 : a.place < b.place;
    }
};
using PathIt = std::vector<PathToEdit>::const_iterator;

struct BatchEdit {
    const std::function<void(Layer&, qsizetype)>& body;
    bool structureKept = true;
    std::vector<std::pair<QString, qsizetype>> missed; // layers a container's body moved away from where they were
};

// Whether the two lists hold the same ids at the same places, at every depth (as an edit that
// rescaled a container's children leaves them): then the page's index still holds.
bool sameStructure(const LayerList& a, const LayerList& b)
{
    if (a.sharesStorageWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->id != j->id || i->isContainer() != j->isContainer()
            || (i->isContainer() && !sameStructure(i->children, j->children)))
            return false;
    return true;
}

void editPaths(LayerList& list, PathIt first, PathIt last, size_t depth, BatchEdit& batch, bool concurrently = false);
std::optional<Layer> repairedLayer(const Layer& original);
LayerList repairList(const LayerList& list, QStringList& repaired);

// Whether repairing the page's geometry would leave the layer as it is.
bool needsNoRepair(const Layer& l)
{
    if (repairedLayer(l))
        return false;
    QStringList repaired;
    return !l.isContainer() || repairList(l.children, repaired).sharesStorageWith(l.children);
}

// Edits the layer `l` at the paths `from`..`to` (sorted, distinct), which all lead to it or
// below it, `l` being at `depth`; with `concurrently`, the layers inside it on several threads.
void editBelow(Layer& l, PathIt from, PathIt to, size_t depth, BatchEdit& batch, bool concurrently = false)
{
    // Sorted paths put the layer itself (the shortest) before those inside it.
    if (from->path->size() == depth + 1) {
        if (l.id == *from->id) {
            const QString before = l.id;
            const LayerList childrenBefore = l.children;
            batch.body(l, from->place);
            batch.structureKept = batch.structureKept && l.id == before && sameStructure(l.children, childrenBefore);
        } else {
            batch.missed.emplace_back(*from->id, from->place);
        }
        ++from;
    }
    if (from == to)
        return;
    if (l.isContainer()) {
        editPaths(l.children, from, to, depth + 1, batch, concurrently);
    } else {
        for (PathIt m = from; m != to; ++m)
            batch.missed.emplace_back(*m->id, m->place);
    }
}

// Edits the layers at the (sorted, distinct) paths `first`..`last`, which all pass through
// `list` at `depth`; with `concurrently`, the layers of the list are edited on several threads.
void editPaths(LayerList& list, PathIt first, PathIt last, size_t depth, BatchEdit& batch, bool concurrently)
{
    std::vector<int> indices;
    std::vector<std::pair<PathIt, PathIt>> groups;
    for (PathIt it = first; it != last;) {
        PathIt end = it;
        const int index = (*it->path)[depth];
        while (end != last && (*end->path)[depth] == index)
            ++end;
        if (index < list.size()) {
            indices.push_back(index);
            groups.emplace_back(it, end);
        } else {
            for (PathIt m = it; m != end; ++m)
                batch.missed.emplace_back(*m->id, m->place);
        }
        it = end;
    }
    if (!concurrently) {
        size_t group = 0;
        list.updateAt(indices, [&](int, Layer& l) {
            const auto [from, to] = groups[group++];
            editBelow(l, from, to, depth, batch);
        });
        return;
    }
    // Each layer of the list keeps its own account; what it missed is gathered in list order,
    // as the sequential pass would have found it.
    std::mutex mutex;
    std::vector<std::pair<size_t, std::vector<std::pair<QString, qsizetype>>>> missed;
    list.updateAtConcurrently(indices, [&](int index, Layer& l) {
        const size_t group = size_t(std::lower_bound(indices.begin(), indices.end(), index) - indices.begin());
        BatchEdit own{batch.body, true, {}};
        // The layers inside a container go on several threads too: a page may hold all of
        // them in one artboard.
        editBelow(l, groups[group].first, groups[group].second, depth, own, true);
        if (!own.structureKept || !own.missed.empty()) {
            std::lock_guard lock(mutex);
            batch.structureKept = batch.structureKept && own.structureKept;
            if (!own.missed.empty())
                missed.emplace_back(group, std::move(own.missed));
        }
        // Checked here, on this thread, so that the repair of the page's geometry that follows
        // every edit skips the layer.
        return needsNoRepair(l);
    });
    std::sort(missed.begin(), missed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [group, each] : missed)
        batch.missed.insert(batch.missed.end(), each.begin(), each.end());
}

// Sorts the paths, drops repeated ones and edits the layers at them; false when none is left.
bool editSorted(LayerList& layers, std::vector<PathToEdit>& paths, BatchEdit& batch, bool concurrently = false)
{
    if (!std::is_sorted(paths.begin(), paths.end()))
        std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return *a.path == *b.path; }),
                paths.end());
    if (paths.empty())
        return false;
    editPaths(layers, paths.begin(), paths.end(), 0, batch, concurrently);
    return true;
}

} // namespace

Page::Page(QString n)
    : name(std::move(n))
{
}

void Page::setLayers(LayerList layers)
{
    layers_ = std::move(layers);
    resetIndex();
}

Signature Page::contentSignature() const
{
    Hasher h;
    h.add(name);
    h.add(layers_.signature());
    return h.finish();
}

void Page::resetIndex()
{
    index_.reset();
}

const Page::IdIndex& Page::index() const
{
    if (!index_)
        index_ = std::make_shared<IdIndex>();
    index_->build(layers_);
    return *index_;
}

void Page::prepareIndex() const
{
    // Small pages index in less time than a hand-off to another thread takes.
    constexpr int kLarge = 4096;
    if (layers_.deepCount() < kLarge)
        return;
    if (!index_)
        index_ = std::make_shared<IdIndex>();
    if (index_->isBuilt())
        return;
    QThreadPool::globalInstance()->start([idx = index_, layers = layers_] { idx->build(layers); });
}

std::optional<Page::Path> Page::pathOf(const QString& id) const
{
    const IdIndex& idx = index();
    auto it = idx.paths.constFind(id);
    if (it == idx.paths.constEnd())
        return std::nullopt;
    return *it;
}

const Page::Path* Page::pathTo(const QString& id) const
{
    // The index's own path, not a copy: the index does not change while the page does not.
    const IdIndex& idx = index();
    const auto path = idx.paths.constFind(id);
    return path == idx.paths.constEnd() ? nullptr : &*path;
}

namespace {

// Looks up `count` ids (`idAt(k)` the k-th) in the index's paths and hands each path found to
// `found(k, path)`; many in pieces on several threads, since the index is not changed while it
// is read.
template <typename IdAt, typename Found>
void lookUpEach(const QHash<QString, Page::Path>& paths, size_t count, const IdAt& idAt, const Found& found)
{
    constexpr size_t kPiece = 512;
    auto piece = [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const auto path = paths.constFind(idAt(k));
            if (path != paths.constEnd())
                found(k, *path);
        }
    };
    if (count <= kPiece) {
        piece(0, count);
        return;
    }
    parallelFor(int((count + kPiece - 1) / kPiece), [&](int k) {
        const size_t first = size_t(k) * kPiece;
        piece(first, std::min(count, first + kPiece));
    });
}

// The set's ids where the set holds them, in its order: a large set is looked up without copying
// each id (which writes to every id's text).
std::vector<const QString*> idsOf(const QSet<QString>& ids)
{
    std::vector<const QString*> out;
    out.reserve(size_t(ids.size()));
    for (const QString& id : ids)
        out.push_back(&id);
    return out;
}

} // namespace

std::vector<const Page::Path*> Page::pathsTo(const QStringList& ids) const
{
    // Nothing to look up: no need to wait for the index being built.
    if (ids.isEmpty())
        return {};
    std::vector<const Path*> out(size_t(ids.size()), nullptr);
    lookUpEach(index().paths, out.size(), [&](size_t k) -> const QString& { return ids[qsizetype(k)]; },
               [&](size_t k, const Path& path) { out[k] = &path; });
    return out;
}

std::vector<const Page::Path*> Page::pathsTo(const QSet<QString>& ids) const
{
    // Nothing to look up: no need to wait for the index being built.
    if (ids.isEmpty())
        return {};
    const std::vector<const QString*> each = idsOf(ids);
    std::vector<const Path*> out(each.size(), nullptr);
    lookUpEach(index().paths, out.size(), [&](size_t k) -> const QString& { return *each[k]; },
               [&](size_t k, const Path& path) { out[k] = &path; });
    return out;
}

std::vector<const Layer*> Page::layersOf(const QSet<QString>& ids) const
{
    // Nothing to look up: no need to wait for the index being built.
    if (ids.isEmpty())
        return {};
    const std::vector<const QString*> each = idsOf(ids);
    std::vector<const Layer*> out(each.size(), nullptr);
    // Reaching each layer down its path is a walk through the tree's nodes: done where it is
    // looked up, on the same threads.
    lookUpEach(index().paths, out.size(), [&](size_t k) -> const QString& { return *each[k]; },
               [&](size_t k, const Path& path) { out[k] = layerAt(path); });
    return out;
}

const Layer* Page::layerAt(const Path& path) const
{
    const LayerList* list = &layers_;
    const Layer* found = nullptr;
    for (int i : path) {
        if (i < 0 || i >= list->size())
            return nullptr;
        found = &(*list)[i];
        list = &found->children;
    }
    return found;
}

const Layer* Page::layer(const QString& id) const
{
    const Path* path = pathTo(id);
    const Layer* found = path ? layerAt(*path) : nullptr;
    return found && found->id == id ? found : nullptr;
}

bool Page::idRepeats(const QString& id) const
{
    return index().repeated.contains(id);
}

bool Page::sharesStructureWith(const Page& other) const
{
    return index_ && index_ == other.index_;
}

QStringList Page::ancestors(const QString& id) const
{
    QStringList out;
    const auto path = pathOf(id);
    if (!path)
        return out;
    const LayerList* list = &layers_;
    for (size_t d = 0; d + 1 < path->size(); ++d) {
        const Layer& l = (*list)[(*path)[d]];
        out << l.id;
        list = &l.children;
    }
    return out;
}

std::optional<QString> Page::parent(const QString& id) const
{
    const QStringList a = ancestors(id);
    if (a.isEmpty())
        return std::nullopt;
    return a.last();
}

LayerList Page::children(const std::optional<QString>& parentID) const
{
    if (!parentID)
        return layers_;
    const Layer* p = layer(*parentID);
    if (!p || !p->isContainer())
        return {};
    return p->children;
}

int Page::indexInParent(const QString& id) const
{
    const auto path = pathOf(id);
    return path ? path->back() : -1;
}

bool Page::updateLayer(const QString& id, const std::function<void(Layer&)>& body)
{
    const auto path = pathOf(id);
    if (!path)
        return false;
    bool structureKept = true;
    const bool done = editAtPath(layers_, *path, 0, [&](Layer& l) {
        const QString before = l.id;
        const LayerList childrenBefore = l.children;
        body(l);
        structureKept = l.id == before && sameStructure(l.children, childrenBefore);
        return true;
    });
    if (done && !structureKept)
        resetIndex();
    return done;
}

int Page::updateLayers(const QStringList& ids, const std::function<void(Layer&)>& body)
{
    return updateLayers(ids, [&body](Layer& l, qsizetype) { body(l); });
}

int Page::updateLayers(const QStringList& ids, const std::function<void(Layer&, qsizetype place)>& body)
{
    // The index stays alive while the edit runs (copies of this page share it), so its paths
    // can be used in place; a structural change below only drops this page's reference.
    index();
    const std::shared_ptr<IdIndex> kept = index_;
    BatchEdit batch{body, true, {}};
    std::vector<PathToEdit> paths;
    paths.reserve(size_t(ids.size()));
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const auto path = kept->paths.constFind(ids[k]);
        if (path != kept->paths.constEnd())
            paths.push_back({&*path, &ids[k], k});
    }
    if (!editSorted(layers_, paths, batch))
        return 0;
    return finishBatch(int(paths.size()), batch.structureKept, batch.missed, body);
}

int Page::updateLayers(const std::vector<const Path*>& found, const QStringList& ids,
                       const std::function<void(Layer&, qsizetype place)>& body)
{
    BatchEdit batch{body, true, {}};
    std::vector<PathToEdit> paths;
    paths.reserve(found.size());
    for (size_t k = 0; k < found.size() && qsizetype(k) < ids.size(); ++k)
        if (found[k])
            paths.push_back({found[k], &ids[qsizetype(k)], qsizetype(k)});
    if (!editSorted(layers_, paths, batch, true))
        return 0;
    return finishBatch(int(paths.size()), batch.structureKept, batch.missed, body);
}

int Page::finishBatch(int edited, bool structureKept, const std::vector<std::pair<QString, qsizetype>>& missed,
                      const std::function<void(Layer&, qsizetype place)>& body)
{
    if (!structureKept || !missed.empty())
        resetIndex();
    // A container's body that rearranged its children leaves their paths stale: find them anew.
    int found = edited - int(missed.size());
    for (const auto& [id, place] : missed)
        found += updateLayer(id, [&body, place = place](Layer& l) { body(l, place); }) ? 1 : 0;
    return found;
}

bool Page::insertLayer(Layer layer, const std::optional<QString>& parentID, int index)
{
    auto place = [&](LayerList& list) {
        const int at = index < 0 || index > list.size() ? list.size() : index;
        list.insert(at, std::move(layer));
    };
    if (!parentID) {
        place(layers_);
        resetIndex();
        return true;
    }
    const auto path = pathOf(*parentID);
    if (!path)
        return false;
    const bool done = editAtPath(layers_, *path, 0, [&](Layer& p) {
        if (!p.isContainer())
            return false;
        place(p.children);
        return true;
    });
    if (done)
        resetIndex();
    return done;
}

std::optional<Layer> Page::removeLayer(const QString& id)
{
    const auto path = pathOf(id);
    if (!path)
        return std::nullopt;
    std::optional<Layer> removed;
    if (path->size() == 1) {
        removed = layers_[path->front()];
        layers_.erase(path->front());
    } else {
        Path parentPath(path->begin(), path->end() - 1);
        editAtPath(layers_, parentPath, 0, [&](Layer& p) {
            removed = p.children[path->back()];
            p.children.erase(path->back());
            return true;
        });
    }
    resetIndex();
    return removed;
}

bool Page::setChildren(const std::optional<QString>& parentID, LayerList kids)
{
    if (!parentID) {
        setLayers(std::move(kids));
        return true;
    }
    const auto path = pathOf(*parentID);
    if (!path)
        return false;
    const bool done = editAtPath(layers_, *path, 0, [&](Layer& p) {
        if (!p.isContainer())
            return false;
        p.children = std::move(kids);
        return true;
    });
    if (done)
        resetIndex();
    return done;
}

namespace {
void visitAll(const LayerList& list, int depth, const std::function<void(const Layer&, int)>& visit)
{
    for (const Layer& l : list) {
        visit(l, depth);
        if (l.isContainer())
            visitAll(l.children, depth + 1, visit);
    }
}
} // namespace

void Page::forEachLayer(const std::function<void(const Layer&, int depth)>& visit) const
{
    visitAll(layers_, 0, visit);
}

int Page::layerCount() const
{
    return layers_.deepCount();
}

namespace {

bool repairNumber(double& v, double fallback, double lo = -kMaxCoordinate, double hi = kMaxCoordinate)
{
    const double r = clampFinite(v, lo, hi, fallback);
    if (r == v)
        return false;
    v = r;
    return true;
}

// The layer with its own numbers repaired, or none when they are sound. Sound layers are not
// copied: after an edit, every edited layer is checked.
std::optional<Layer> repairedLayer(const Layer& original)
{
    std::optional<Layer> out;
    const auto fixed = [&]() -> Layer& {
        if (!out)
            out = original;
        return *out;
    };
    double x = original.frame.x(), y = original.frame.y(), w = original.frame.width(), h = original.frame.height();
    bool frameChanged = repairNumber(x, 0);
    frameChanged |= repairNumber(y, 0);
    frameChanged |= repairNumber(w, 0, 0, kMaxCoordinate);
    frameChanged |= repairNumber(h, 0, 0, kMaxCoordinate);
    if (frameChanged)
        fixed().frame = QRectF(x, y, w, h);
    if (!std::isfinite(original.rotation))
        fixed().rotation = 0;
    const auto repairField = [&](double Layer::*field, double fallback, double lo, double hi) {
        double v = original.*field;
        if (repairNumber(v, fallback, lo, hi))
            fixed().*field = v;
    };
    repairField(&Layer::skewX, 0, -85, 85);
    repairField(&Layer::skewY, 0, -85, 85);
    repairField(&Layer::opacity, 1, 0, 1);
    repairField(&Layer::cornerRadius, 0, 0, kMaxCoordinate);
    if (original.kind == LayerKind::path && !original.path.isFinite()) {
        auto& els = fixed().path.elements();
        for (PathElement& e : els)
            for (QPointF& p : e.p)
                p = QPointF(clampFinite(p.x(), -kMaxCoordinate, kMaxCoordinate, 0),
                            clampFinite(p.y(), -kMaxCoordinate, kMaxCoordinate, 0));
    }
    if (original.kind == LayerKind::text) {
        TextRun run = *original.text;
        bool textChanged = repairNumber(run.size, 12, 0.1, 10000);
        textChanged |= repairNumber(run.kern, 0, -1000, 1000);
        textChanged |= repairNumber(run.lineHeight, 0, 0, 100);
        if (textChanged)
            fixed().text = std::move(run);
    }
    return out;
}

LayerList repairList(const LayerList& list, QStringList& repaired)
{
    return list.repaired([&](const Layer& original) -> std::optional<Layer> {
        std::optional<Layer> copy = repairedLayer(original);
        if (copy)
            repaired << (copy->name.isEmpty() ? copy->id : copy->name);
        if (original.isContainer()) {
            LayerList kids = repairList(original.children, repaired);
            if (!kids.sharesStorageWith(original.children)) {
                if (!copy)
                    copy = original;
                copy->children = kids;
            }
        }
        return copy;
    });
}

} // namespace

std::pair<Page, QStringList> Page::repairingGeometry() const
{
    QStringList repaired;
    LayerList fixed = repairList(layers_, repaired);
    if (fixed.sharesStorageWith(layers_))
        return {*this, repaired};
    Page copy = *this;
    copy.layers_ = std::move(fixed); // ids and positions are unchanged: the index stays valid
    return {copy, repaired};
}

} // namespace ql
