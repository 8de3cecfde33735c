/*
 * Edits the page list and records how to undo deletions, moves and renames. Positions shift as
 * pages come and go, so undo steps find a page by its key, which stays with it; the keys must
 * therefore change in step with the source's pages. Undoing a step runs a method that registers
 * the opposite step, which serves as redo. Changes end in `pageDidChange`, after the source and
 * the keys agree again.
 */
#include "store/DocumentStore.h"

#include <algorithm>

namespace ql {

namespace {
const QString kDeletePage = QStringLiteral("Delete Page");
const QString kMovePage = QStringLiteral("Move Page");
const QString kRenamePage = QStringLiteral("Rename Page");
} // namespace

// A free name is returned as it is, except "Page", which is always numbered. A taken "Home" gives
// "Home copy", then a numbered copy.
QString DocumentStore::uniquePageName(const QString& base) const
{
    QSet<QString> names;
    int count = 0;
    if (source_) {
        const std::vector<DocumentSource::PageRef> refs = source_->pageRefs();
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
    // Counting starts after the number of pages: with "Page 1" and "Page 2" the first try is "Page
    // 3". Taken numbers are skipped.
    for (qint64 n = qint64(count) + 1;; ++n) {
        const QString name = stem + QLatin1Char(' ') + QString::number(n);
        if (!names.contains(name))
            return name;
    }
}

void DocumentStore::pageDidChange(int index)
{
    // The page list lives in the source, which is not published itself.
    emit sourceContentChanged();
    const int count = source_ ? source_->pageCount() : 0;
    // With no pages, `count - 1` is -1 and the outer `max` still gives 0; `std::clamp` may not be
    // given such bounds.
    setPageIndex(std::max(0, std::min(index, count - 1)));
    setIsDirty(true);
    setRevision(revision_ + 1);
    setSelection({});
    refreshUndoState();
}

void DocumentStore::restorePageKey(int index, quint64 key)
{
    // The upper bound is the size itself, so a key can also go after the last one.
    index = std::clamp(index, 0, int(pageKeys_.size()));
    pageKeys_.insert(pageKeys_.begin() + index, key);
}

bool DocumentStore::addPage()
{
    if (!source_ || !canCommit())
        return false;
    const int index = std::clamp(pageIndex_ + 1, 0, source_->pageCount());
    source_->insert(Page(uniquePageName(QStringLiteral("Page"))), index);
    insertPageKey(index);
    pageDidChange(index);
    return true;
}

bool DocumentStore::duplicatePage()
{
    if (!source_ || !canCommit())
        return false;
    // Read before anything changes: a page that can't be read leaves the document as it was.
    const std::optional<Page> shown = source_->page(pageIndex_);
    if (!shown)
        return false;
    std::vector<Layer> layers;
    layers.reserve(size_t(shown->layers().size()));
    for (const Layer& l : shown->layers())
        layers.push_back(l.withNewIDs());
    // The layers got new ids above, so the copy shares none with its original.
    Page copy(uniquePageName(shown->name));
    copy.setLayers(LayerList(layers));
    const int index = std::clamp(pageIndex_ + 1, 0, source_->pageCount());
    source_->insert(copy, index);
    insertPageKey(index);
    pageDidChange(index);
    return true;
}

bool DocumentStore::deletePage(int index)
{
    if (!source_ || source_->pageCount() <= 1 || index < 0 || index >= source_->pageCount())
        return false;
    if (!canCommit())
        return false;
    return removePageAt(index);
}

// Repeats the page count check because redo comes here directly, without passing through
// `deletePage`.
bool DocumentStore::removePageAt(int index)
{
    if (!source_ || source_->pageCount() <= 1)
        return false;
    // A page still in the file is read first: the undo step must be able to put it back.
    const std::optional<Page> page = source_->page(index);
    if (!page) {
        setStatus(QStringLiteral("This page can't be read, so it wasn't deleted"));
        return false;
    }
    // The key and the cover state are taken before the removal, while `index` still means this
    // page.
    const quint64 key = pageKey(index);
    const bool wasCover = source_->coverPage() == index;
    if (!source_->remove(index))
        return false;
    removePageKey(index);
    registerStep(kDeletePage, [this, page = *page, index, key, wasCover] { reinsertPage(page, index, key, wasCover); });
    // Deleting the last of three pages, index 2, leaves two, so index 1 is shown.
    pageDidChange(std::min(index, source_->pageCount() - 1));
    return true;
}

void DocumentStore::reinsertPage(const Page& page, int index, quint64 key, bool asCover)
{
    if (!source_)
        return;
    index = std::clamp(index, 0, source_->pageCount());
    source_->insert(page, index);
    if (asCover)
        source_->setCoverPage(index);
    // The page takes its former identity back, so the steps recorded on it before the deletion
    // find it again.
    restorePageKey(index, key);
    // Redo looks the page up by key, since its position may differ by then; if it is gone, nothing
    // happens.
    registerStep(kDeletePage, [this, key] {
        if (const std::optional<int> at = pageIndexOf(key))
            removePageAt(*at);
    });
    pageDidChange(index);
}

bool DocumentStore::movePage(int from, int to)
{
    if (!source_)
        return false;
    const int count = source_->pageCount();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    if (!canCommit())
        return false;
    movePageWithKey(pageKey(from), to);
    return true;
}

void DocumentStore::movePageWithKey(quint64 key, int to)
{
    if (!source_)
        return;
    const std::optional<int> from = pageIndexOf(key);
    if (!from)
        return;
    to = std::clamp(to, 0, source_->pageCount() - 1);
    if (*from != to) {
        source_->move(*from, to);
        movePageKey(*from, to);
    }
    // Registered even when the page already stands at `to`, so each undo keeps its redo. Moving
    // page 0 to 2 records a move back to 0, and undoing that records a move to 2.
    registerStep(kMovePage, [this, key, back = *from] { movePageWithKey(key, back); });
    pageDidChange(to);
}

bool DocumentStore::renamePage(int index, const QString& name)
{
    // Only names given here are trimmed and refused when blank; undo goes straight to
    // `renamePageWithKey`.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !source_ || index < 0 || index >= source_->pageCount())
        return false;
    if (!canCommit())
        return false;
    renamePageWithKey(pageKey(index), trimmed);
    return true;
}

void DocumentStore::renamePageWithKey(quint64 key, const QString& name)
{
    if (!source_)
        return;
    const std::optional<int> index = pageIndexOf(key);
    if (!index)
        return;
    const std::vector<DocumentSource::PageRef> refs = source_->pageRefs();
    if (size_t(*index) >= refs.size())
        return;
    const QString former = refs[size_t(*index)].name;
    // Undo and redo store the former name as it was, blank or not.
    source_->rename(*index, name);
    registerStep(kRenamePage, [this, key, former] { renamePageWithKey(key, former); });
    // The shown page stays, even when another one was renamed.
    pageDidChange(pageIndex_);
}

} // namespace ql
