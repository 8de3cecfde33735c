/*
 * Holds a document as a list of page slots plus its pictures, reading from a PageLoader only what
 * is asked for. A slot has a name and layer count at once, and its page either from the start or
 * after the first read. One mutex guards slots, pictures and cover index, and pages and picture
 * bytes are read with it released, so results are merged back afterwards without overwriting what
 * was set meanwhile. A snapshot copies the state under one lock, then works apart from later
 * edits, handing what it reads back to the source.
 */
#include "core/DocumentSource.h"

#include <algorithm>

namespace ql {

namespace {

// The held pictures completed with those the loader still has in the file; the ones read are
// added to `read`.
DocumentSource::Images withStoredImages(DocumentSource::Images held, const PageLoader* loader, DocumentSource::Images& read,
                                        bool* complete)
{
    if (complete)
        *complete = true;
    if (!loader)
        return held;
    for (const QString& key : loader->imageKeys()) {
        // A held picture wins over the one in the file and costs no read.
        if (held.contains(key))
            continue;
        QByteArray bytes = loader->image(key);
        // Empty bytes count as a failed read: the picture is left out and `complete` turns false,
        // but the remaining keys are still gathered.
        if (bytes.isEmpty()) {
            if (complete)
                *complete = false;
            continue;
        }
        held.insert(key, bytes);
        read.insert(key, bytes);
    }
    return held;
}

} // namespace

DocumentSource::PageRef DocumentSource::refOf(const Page& page)
{
    return {page.name, page.layerCount()};
}

std::shared_ptr<DocumentSource> DocumentSource::eager(const Document& document, Images images)
{
    std::shared_ptr<DocumentSource> s(new DocumentSource);
    // The stored index -1 marks a page that no loader can supply.
    for (const Page& p : document.pages)
        s->slots_.push_back({refOf(p), p, -1, {}});
    s->images_ = std::move(images);
    // The inner max keeps the range valid for a document without pages, where the cover becomes 0.
    s->coverPage_ = std::clamp(document.coverPage, 0, std::max(0, int(document.pages.size()) - 1));
    return s;
}

std::shared_ptr<DocumentSource> DocumentSource::lazy(std::vector<PageRef> refs, std::shared_ptr<const PageLoader> loader,
                                                     Images images, int coverPage)
{
    std::shared_ptr<DocumentSource> s(new DocumentSource);
    int i = 0;
    // Each slot remembers its position in the file. That number stays with the slot when pages are
    // moved, so a later load still fetches the right page.
    for (PageRef& r : refs)
        s->slots_.push_back({std::move(r), std::nullopt, i++, {}});
    s->loader_ = std::move(loader);
    s->images_ = std::move(images);
    s->coverPage_ = std::clamp(coverPage, 0, std::max(0, int(s->slots_.size()) - 1));
    return s;
}

int DocumentSource::pageCount() const
{
    std::lock_guard lock(mutex_);
    return int(slots_.size());
}

std::vector<DocumentSource::PageRef> DocumentSource::pageRefs() const
{
    std::lock_guard lock(mutex_);
    std::vector<PageRef> refs;
    refs.reserve(slots_.size());
    for (const Slot& s : slots_)
        refs.push_back(s.ref);
    return refs;
}

int DocumentSource::coverPage() const
{
    std::lock_guard lock(mutex_);
    return coverPage_;
}

void DocumentSource::setCoverPage(int index)
{
    std::lock_guard lock(mutex_);
    coverPage_ = std::clamp(index, 0, std::max(0, int(slots_.size()) - 1));
}

// Works in three steps: look up the slot under the lock, load without it, then lock again to store
// the result. A page already present is returned without touching the loader.
std::optional<Page> DocumentSource::page(int index) const
{
    std::shared_ptr<const PageLoader> loader;
    int stored = -1;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= int(slots_.size()))
            return std::nullopt;
        const Slot& s = slots_[size_t(index)];
        if (s.page)
            return s.page;
        loader = loader_;
        stored = s.storedIndex;
    }
    if (!loader || stored < 0)
        return std::nullopt;
    // Read outside the lock: the main thread may go on editing other pages meanwhile.
    Result<Page> r = loader->load(stored);
    std::lock_guard lock(mutex_);
    // The page may have moved or been replaced while it was read: find its slot again.
    for (Slot& s : slots_) {
        // Matched by stored index, as `index` may now point at another page.
        if (s.storedIndex != stored)
            continue;
        // Another thread loaded or replaced the page in the meantime; its version stands and the
        // one just read is dropped.
        if (s.page)
            return s.page;
        if (!r) {
            // The slot stays without a page, so the next call tries the load again.
            s.error = r.error();
            return std::nullopt;
        }
        s.page = *r;
        s.page->name = s.ref.name; // a rename made before the load wins
        s.error.clear();
        return s.page;
    }
    // The slot was removed during the read: the caller still gets the page, but nothing is kept.
    if (!r)
        return std::nullopt;
    return *r;
}

void DocumentSource::keepLoaded(int storedIndex, const Page& page) const
{
    std::lock_guard lock(mutex_);
    for (Slot& s : slots_) {
        if (s.storedIndex != storedIndex)
            continue;
        // Fills only a slot without a page, so a page edited since the snapshot was taken is not
        // overwritten by the stored one.
        if (!s.page) {
            s.page = page;
            s.page->name = s.ref.name;
            s.error.clear();
        }
        return;
    }
}

bool DocumentSource::isLoaded(int index) const
{
    std::lock_guard lock(mutex_);
    return index >= 0 && index < int(slots_.size()) && slots_[size_t(index)].page.has_value();
}

QString DocumentSource::loadError(int index) const
{
    std::lock_guard lock(mutex_);
    return index >= 0 && index < int(slots_.size()) ? slots_[size_t(index)].error : QString();
}

void DocumentSource::replacePage(const Page& page, int index)
{
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= int(slots_.size()))
        return;
    // The stored index is left alone, so a load already under way finds this slot filled and gives
    // way to the new page.
    Slot& s = slots_[size_t(index)];
    s.page = page;
    s.ref = refOf(page);
    s.error.clear();
}

void DocumentSource::insert(const Page& page, int index)
{
    std::lock_guard lock(mutex_);
    index = std::clamp(index, 0, int(slots_.size()));
    slots_.insert(slots_.begin() + index, Slot{refOf(page), page, -1, {}});
    // Keeps the cover on the same page: with cover 2, inserting at 2 makes it 3. The first page of
    // an empty document leaves it at 0.
    if (index <= coverPage_ && slots_.size() > 1)
        ++coverPage_;
}

// Refuses to remove the last remaining page. The result is also empty when the removed page had
// never been loaded.
std::optional<Page> DocumentSource::remove(int index)
{
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= int(slots_.size()) || slots_.size() <= 1)
        return std::nullopt;
    const auto slot = slots_.begin() + index;
    std::optional<Page> page;
    page.swap(slot->page);
    slots_.erase(slot);
    // Removing a page before the cover shifts it down by one. Removing the cover itself passes the
    // role to the next page, or to the previous one at the end: of 4 pages with cover 3, removing
    // 3 leaves cover 2.
    if (coverPage_ > index || coverPage_ >= int(slots_.size()))
        coverPage_ = std::max(0, coverPage_ - 1);
    return page;
}

// `to` is the page's final position, counted after it has been taken out.
void DocumentSource::move(int from, int to)
{
    std::lock_guard lock(mutex_);
    const int n = int(slots_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    Slot s = std::move(slots_[size_t(from)]);
    slots_.erase(slots_.begin() + from);
    slots_.insert(slots_.begin() + to, std::move(s));
    // The cover follows its page: with cover 2, moving page 0 to 3 makes it 1; with cover 1,
    // moving page 3 to 1 makes it 2.
    if (coverPage_ == from)
        coverPage_ = to;
    else if (from < coverPage_ && to >= coverPage_)
        --coverPage_;
    else if (from > coverPage_ && to <= coverPage_)
        ++coverPage_;
}

void DocumentSource::rename(int index, const QString& name)
{
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= int(slots_.size()))
        return;
    Slot& s = slots_[size_t(index)];
    // The name is kept in the ref even when the page isn't loaded yet; page() applies it after the
    // read.
    s.ref.name = name;
    if (s.page)
        s.page->name = name;
}

DocumentSource::Images DocumentSource::images() const
{
    std::shared_ptr<const PageLoader> loader;
    Images held;
    {
        std::lock_guard lock(mutex_);
        held = images_;
        loader = loader_;
        // Pictures read earlier and still cached spare another read of the file.
        for (const QString& key : stored_.keys())
            if (const QByteArray* bytes = stored_.object(key))
                held.insert(key, *bytes);
    }
    Images read;
    held = withStoredImages(std::move(held), loader.get(), read, nullptr);
    if (!read.isEmpty())
        keepImages(read);
    return held;
}

void DocumentSource::keepImages(const Images& read) const
{
    std::lock_guard lock(mutex_);
    // The cache owns the new byte array and may drop it to stay within its limit, so callers keep
    // their own copy. The cost is in KB and at least 1: 300 bytes count as 1, 5000 bytes as 4.
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        if (!images_.contains(it.key()) && !stored_.contains(it.key()))
            stored_.insert(it.key(), new QByteArray(it.value()), std::max<qsizetype>(1, it.value().size() / 1024));
}

// Looks in the held pictures, then in the cache, and only then asks the loader, outside the lock.
// An empty result isn't cached, so the next call asks again.
QByteArray DocumentSource::image(const QString& key) const
{
    std::shared_ptr<const PageLoader> loader;
    {
        std::lock_guard lock(mutex_);
        auto it = images_.constFind(key);
        if (it != images_.constEnd())
            return *it;
        if (const QByteArray* bytes = stored_.object(key))
            return *bytes;
        loader = loader_;
    }
    if (!loader)
        return {};
    QByteArray bytes = loader->image(key);
    if (!bytes.isEmpty())
        keepImages({{key, bytes}});
    return bytes;
}

bool DocumentSource::hasImage(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return images_.contains(key) || (loader_ && loader_->hasImage(key));
}

QStringList DocumentSource::imageKeys() const
{
    std::lock_guard lock(mutex_);
    QStringList keys = loader_ ? loader_->imageKeys() : QStringList();
    // Keys the loader also has are skipped, so none is listed twice.
    for (auto it = images_.cbegin(); it != images_.cend(); ++it)
        if (!loader_ || !loader_->hasImage(it.key()))
            keys.append(it.key());
    keys.sort();
    return keys;
}

// Leaves this source as it is and returns a second one with the same pages, loader and cover. The
// cache of read pictures isn't carried over. A key already known keeps its picture, and `bytes` is
// then ignored.
std::shared_ptr<DocumentSource> DocumentSource::adding(const QByteArray& bytes, const QString& key) const
{
    std::shared_ptr<DocumentSource> s(new DocumentSource);
    std::lock_guard lock(mutex_);
    s->slots_ = slots_;
    s->images_ = images_;
    s->loader_ = loader_;
    s->coverPage_ = coverPage_;
    if (!s->images_.contains(key) && !(loader_ && loader_->hasImage(key)))
        s->images_.insert(key, bytes);
    return s;
}

DocumentSource::Snapshot DocumentSource::snapshot() const
{
    Snapshot snap;
    // Holds the source alive for the snapshot's lifetime; null when no shared pointer owns it, and
    // then nothing read is handed back.
    snap.source_ = weak_from_this().lock();
    std::lock_guard lock(mutex_);
    snap.pages_.reserve(slots_.size());
    for (const Slot& s : slots_)
        snap.pages_.push_back({s.page, s.ref.name, s.storedIndex});
    snap.images_ = images_;
    snap.loader_ = loader_;
    snap.coverPage_ = coverPage_;
    return snap;
}

// Reads each page not yet loaded; a single unreadable one gives an empty result, without the
// reason that the snapshot's document() reports.
std::optional<Document> DocumentSource::fullDocument() const
{
    Result<Document> document = snapshot().document();
    if (!document)
        return std::nullopt;
    return std::move(*document);
}

Result<Page> DocumentSource::Snapshot::page(int index) const
{
    auto fail = [&](const QString& why) {
        // Pages are numbered from 1 in the message: index 0 fails as "page 1 can't be read".
        return Failure{QStringLiteral("page %1 can't be read").arg(index + 1) + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + ')')};
    };
    if (index < 0 || index >= pageCount())
        return fail({});
    const Entry& e = pages_[size_t(index)];
    if (e.page)
        return *e.page;
    if (!loader_ || e.storedIndex < 0)
        return fail({});
    Result<Page> r = loader_->load(e.storedIndex);
    if (!r)
        return fail(r.error());
    // The snapshot itself doesn't keep the page, so asking it again reads again; the source gains
    // it if its slot is still empty.
    if (source_)
        source_->keepLoaded(e.storedIndex, *r);
    Page page = std::move(*r);
    page.name = e.name; // renamed before it was ever loaded
    return page;
}

Result<Document> DocumentSource::Snapshot::document() const
{
    Document doc;
    doc.pages.reserve(pages_.size());
    for (int i = 0; i < pageCount(); ++i) {
        Result<Page> p = page(i);
        // Stops at the first page that fails, as a document lacking a page must not pass for the
        // whole.
        if (!p)
            return Failure{p.error()};
        doc.pages.push_back(std::move(*p));
    }
    doc.coverPage = coverPage_;
    return doc;
}

DocumentSource::Images DocumentSource::Snapshot::images(bool* complete) const
{
    Images read;
    // The caller learns through `complete` whether a picture is missing from the result.
    Images held = withStoredImages(images_, loader_.get(), read, complete);
    if (!read.isEmpty() && source_)
        source_->keepImages(read);
    return held;
}

} // namespace ql
