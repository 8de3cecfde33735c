#include "store/DocumentStore.h"

#include "core/ops/Arrange.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ql {

namespace {

using Records = std::vector<RemovalRecord>;

// What undoing a deletion puts back: the records, last removed first, or, while the page is still
// as the deletion left it, the page from before it in one piece (putting thousands of layers
// back one by one looks each one's parent up anew).
struct Deletion {
    Records records;
    Page before;
    Signature after;
};

void removeAddedLayer(DocumentStore& store, const QString& id, quint64 pageKey, const QString& name);
void deleteRecorded(DocumentStore& store, const QStringList& ids, quint64 pageKey, const QString& name);

// The page an undo step belongs to, read from the document source (never the shown copy, which
// may be a page still loading).
std::optional<std::pair<int, Page>> stepPage(const DocumentStore& store, quint64 pageKey)
{
    if (!store.source())
        return std::nullopt;
    const std::optional<int> index = store.pageIndexOf(pageKey);
    if (!index || *index >= store.source()->pageCount())
        return std::nullopt;
    std::optional<Page> page = store.source()->page(*index);
    if (!page)
        return std::nullopt;
    return std::pair{*index, std::move(*page)};
}

// Shows the step's page when another is shown and commits the edited page there.
void commitStepPage(DocumentStore& store, int index, const Page& page)
{
    if (index != store.pageIndex())
        store.setPageIndex(index);
    store.session().finishCommit(store.session().apply(page, index, store.source()));
}

void reinsertLayer(DocumentStore& store, const RemovalRecord& record, quint64 pageKey, const QString& name)
{
    auto found = stepPage(store, pageKey);
    if (!found)
        return;
    auto& [index, page] = *found;
    if (page.contains(record.layer.id) || !page.insertLayer(record.layer, record.parent, record.index))
        return;
    commitStepPage(store, index, page);
    const QString id = record.layer.id;
    store.setSelection({id});
    store.registerStep(name, [&store, id, pageKey, name] { removeAddedLayer(store, id, pageKey, name); });
}

void removeAddedLayer(DocumentStore& store, const QString& id, quint64 pageKey, const QString& name)
{
    auto found = stepPage(store, pageKey);
    if (!found)
        return;
    auto& [index, page] = *found;
    std::optional<RemovalRecord> record = removeLayerRecord(page, id);
    if (!record)
        return;
    commitStepPage(store, index, page);
    QSet<QString> selection = store.selection();
    selection.remove(id);
    store.setSelection(selection);
    store.registerStep(name, [&store, record = std::move(*record), pageKey, name] {
        reinsertLayer(store, record, pageKey, name);
    });
}

// The signature of the step's page as a commit left it.
Signature committedSignature(const DocumentStore& store, int index)
{
    const std::optional<Page> page = store.source() ? store.source()->page(index) : std::nullopt;
    return page ? page->contentSignature() : Signature{};
}

// Puts deleted layers back, the last removed first: each record's index was taken after the
// removals before it, so every layer lands at exactly its former place.
void restoreDeleted(DocumentStore& store, const Deletion& deletion, quint64 pageKey, const QString& name)
{
    auto found = stepPage(store, pageKey);
    if (!found)
        return;
    auto& [index, page] = *found;
    const Records& records = deletion.records;
    QStringList ids;
    // A layer whose id another layer also has is not put back while that one stays.
    const bool asLeft = page.contentSignature() == deletion.after
                        && std::none_of(records.begin(), records.end(),
                                        [&](const RemovalRecord& r) { return deletion.before.idRepeats(r.layer.id); });
    if (asLeft) {
        page = deletion.before;
        for (const RemovalRecord& r : records)
            ids << r.layer.id;
    } else {
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (!page.contains(it->layer.id) && page.insertLayer(it->layer, it->parent, it->index))
                ids.prepend(it->layer.id);
    }
    if (ids.isEmpty())
        return;
    commitStepPage(store, index, page);
    store.setSelection(QSet<QString>(ids.begin(), ids.end()));
    store.registerStep(name, [&store, ids, pageKey, name] { deleteRecorded(store, ids, pageKey, name); });
}

// Redo of a deletion removes the layers the deletion recorded, on its page, whatever is
// selected or boxed when Redo runs.
void deleteRecorded(DocumentStore& store, const QStringList& ids, quint64 pageKey, const QString& name)
{
    auto found = stepPage(store, pageKey);
    if (!found)
        return;
    auto& [index, page] = *found;
    Deletion deletion{{}, page, {}};
    deletion.records = removeLayerRecords(page, ids);
    if (deletion.records.empty())
        return;
    commitStepPage(store, index, page);
    deletion.after = committedSignature(store, index);
    QSet<QString> selection = store.selection();
    for (const QString& id : ids)
        selection.remove(id);
    store.setSelection(selection);
    store.registerStep(name, [&store, deletion = std::move(deletion), pageKey, name] {
        restoreDeleted(store, deletion, pageKey, name);
    });
}

} // namespace

bool DocumentStore::addLayer(const Layer& layer, const QString& actionName)
{
    if (!page() || !source() || !canCommit())
        return false;
    Page copy = *page();
    // Two layers with one id would make every later lookup and undo ambiguous.
    Layer added = layer.id.isEmpty() || copy.contains(layer.id) ? layer.withNewIDs() : layer;
    const QString id = added.id;
    if (!copy.insertLayer(std::move(added), std::nullopt, -1))
        return false;
    ql::adoptIntoArtboard(copy, id);
    if (!session_.canCommitPage(copy))
        return false;
    const quint64 key = pageKey(pageIndex());
    session_.finishCommit(session_.apply(copy, pageIndex(), source()));
    setSelection({id});
    registerStep(actionName, [this, id, key, actionName] { removeAddedLayer(*this, id, key, actionName); });
    return true;
}

void DocumentStore::registerAddedLayers(const QStringList& ids, quint64 pageKey, const QString& actionName)
{
    registerStep(actionName, [this, ids, pageKey, actionName] { deleteRecorded(*this, ids, pageKey, actionName); });
}

bool DocumentStore::deleteSelection()
{
    // While a picture owns the pixel selection, Delete is about its pixels: it erases the
    // wand's region or the drawn box, or nothing, and never removes the picture or other layers.
    if (pixelSelectID() && page() && page()->contains(*pixelSelectID())) {
        if (const std::vector<QPointF> region = windowState_.pixelSelectOutline; region.size() >= 3)
            return erasePolygon(*pixelSelectID(), region);
        const std::optional<QRectF> box = windowState_.pixelSelectRect;
        if (!box || !(box->width() > 1) || !(box->height() > 1))
            return false;
        return pixelPick() == PixelPick::oval ? eraseOval(*pixelSelectID(), *box) : eraseRect(*pixelSelectID(), *box);
    }
    if (!source() || !page() || selection().isEmpty() || !canCommit())
        return false;
    Page copy = *page();
    Deletion deletion{removeLayerRecords(copy, selection().values()), *page(), {}};
    const Records& records = deletion.records;
    if (records.empty())
        return false;
    const quint64 key = pageKey(pageIndex());
    // Nothing stays selected, said before the page changes: those told of the new page then
    // look up none of the layers it no longer holds, which on a large page would index it anew.
    setSelection({});
    session_.finishCommit(session_.apply(copy, pageIndex(), source()));
    deletion.after = committedSignature(*this, pageIndex());
    const QString name = records.size() == 1 ? QStringLiteral("Delete ") + records.front().layer.name
                                             : QStringLiteral("Delete %1 Layers").arg(records.size());
    registerStep(name, [this, deletion = std::move(deletion), key, name] { restoreDeleted(*this, deletion, key, name); });
    return true;
}

} // namespace ql
