/*
 * Adds, duplicates, deletes, moves and renames pages, changing the document source and the
 * session's page keys in step. Indices shift as pages come and go, so undo steps find an existing
 * page again by its key. The public commands check their arguments and canCommit; the helpers
 * behind delete, move and rename also run as undo and redo, each registering the step that
 * reverses it. The page list change is announced last, once source and keys agree.
 */
#include "store/DocumentStore.h"

#include <algorithm>

namespace ql {

namespace {
const QString kDeletePage = QStringLiteral("Delete Page");
const QString kMovePage = QStringLiteral("Move Page");
const QString kRenamePage = QStringLiteral("Rename Page");
} // namespace

// A free base is returned as it is, except "Page", which always gets a number. A taken "Home"
// gives "Home copy"; if that is taken too, in a document of four pages, the search starts at "Home
// copy 5". Numbers start after the page count and go up until one is free.
QString DocumentStore::uniquePageName(const QString& base) const
{
    QSet<QString> names;
    int count = 0;
    if (source()) {
        const std::vector<DocumentSource::PageRef> refs = source()->pageRefs();
        count = int(refs.size());
        for (const DocumentSource::PageRef& r : refs)
            names.insert(r.name);
    }
    const QString page = QStringLiteral("Page");
    if (!names.contains(base) && base != page)
        return base;
    const QString stem = base == page ? page : base + QStringLiteral(" copy");
    if (base != page && !names.contains(stem))
        return stem;
    for (qint64 n = qint64(count) + 1;; ++n) {
        const QString name = stem + QLatin1Char(' ') + QString::number(n);
        if (!names.contains(name))
            return name;
    }
}

bool DocumentStore::addPage()
{
    if (!source() || !canCommit())
        return false;
    const int index = std::clamp(pageIndex() + 1, 0, source()->pageCount());
    source()->insert(Page(uniquePageName(QStringLiteral("Page"))), index);
    insertPageKey(index);
    session_.pageListDidChange(index);
    return true;
}

bool DocumentStore::duplicatePage()
{
    if (!source() || !canCommit())
        return false;
    const std::optional<Page> shown = source()->page(pageIndex());
    if (!shown)
        return false;
    std::vector<Layer> layers;
    layers.reserve(size_t(shown->layers().size()));
    // New ids keep the layers of the copy distinct from those of the page it was made from.
    for (const Layer& l : shown->layers())
        layers.push_back(l.withNewIDs());
    Page copy(uniquePageName(shown->name));
    copy.setLayers(LayerList(layers));
    const int index = std::clamp(pageIndex() + 1, 0, source()->pageCount());
    source()->insert(copy, index);
    insertPageKey(index);
    session_.pageListDidChange(index);
    return true;
}

bool DocumentStore::deletePage(int index)
{
    if (!source() || source()->pageCount() <= 1 || index < 0 || index >= source()->pageCount())
        return false;
    if (!canCommit())
        return false;
    return removePageAt(index);
}

// Shared by deletePage and the redo step made in reinsertPage, so the last remaining page is
// guarded here as well.
bool DocumentStore::removePageAt(int index)
{
    if (!source() || source()->pageCount() <= 1)
        return false;
    // A page still in the file is read first: the undo step must be able to put it back.
    const std::optional<Page> page = source()->page(index);
    if (!page) {
        setStatus(QStringLiteral("This page can't be read, so it wasn't deleted"));
        return false;
    }
    // Key and cover state are taken before the removal; afterwards this index belongs to the next
    // page or to none.
    const quint64 key = pageKey(index);
    const bool wasCover = source()->coverPage() == index;
    if (!source()->remove(index))
        return false;
    session_.removePageKey(index);
    registerStep(kDeletePage, [this, page = *page, index, key, wasCover] { reinsertPage(page, index, key, wasCover); });
    // The page that moved into the gap is named, or the new last one: deleting index 3 of four
    // pages gives 2.
    session_.pageListDidChange(std::min(index, source()->pageCount() - 1));
    return true;
}

void DocumentStore::reinsertPage(const Page& page, int index, quint64 key, bool asCover)
{
    if (!source())
        return;
    // The document may have fewer pages by the time this step runs, so the old index is brought
    // into range.
    index = std::clamp(index, 0, source()->pageCount());
    source()->insert(page, index);
    if (asCover)
        source()->setCoverPage(index);
    // The page takes its former identity back, so the steps recorded on it before the deletion
    // find it again.
    session_.restorePageKey(index, key);
    // Redo looks the page up by key, since its index may have changed, and does nothing if the key
    // is gone.
    registerStep(kDeletePage, [this, key] {
        if (const std::optional<int> at = pageIndexOf(key))
            removePageAt(*at);
    });
    session_.pageListDidChange(index);
}

bool DocumentStore::movePage(int from, int to)
{
    if (!source())
        return false;
    const int count = source()->pageCount();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    if (!canCommit())
        return false;
    movePageWithKey(pageKey(from), to);
    return true;
}

// Undo and redo are this same method with the target swapped: after a move from 1 to 3 the step
// moves the page back to 1, and running that registers a move to 3. A step is registered even when
// the page is already in place, so the chain of undo and redo is not broken.
void DocumentStore::movePageWithKey(quint64 key, int to)
{
    if (!source())
        return;
    const std::optional<int> from = pageIndexOf(key);
    if (!from)
        return;
    to = std::clamp(to, 0, source()->pageCount() - 1);
    if (*from != to) {
        source()->move(*from, to);
        session_.movePageKey(*from, to);
    }
    registerStep(kMovePage, [this, key, back = *from] { movePageWithKey(key, back); });
    session_.pageListDidChange(to);
}

bool DocumentStore::renamePage(int index, const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !source() || index < 0 || index >= source()->pageCount())
        return false;
    if (!canCommit())
        return false;
    renamePageWithKey(pageKey(index), trimmed);
    return true;
}

void DocumentStore::renamePageWithKey(quint64 key, const QString& name)
{
    if (!source())
        return;
    const std::optional<int> index = pageIndexOf(key);
    if (!index)
        return;
    const std::vector<DocumentSource::PageRef> refs = source()->pageRefs();
    if (size_t(*index) >= refs.size())
        return;
    // Taken before the rename, as the step registered below needs it to go back.
    const QString former = refs[size_t(*index)].name;
    // Undo and redo store the former name as it was, blank or not.
    source()->rename(*index, name);
    registerStep(kRenamePage, [this, key, former] { renamePageWithKey(key, former); });
    session_.pageListDidChange(pageIndex());
}

} // namespace ql
