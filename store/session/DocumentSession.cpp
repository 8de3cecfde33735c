/*
 * Holds a window's open document: its source, the shown page, the selection, the dirty flag and
 * the undo history, with signals for their changes. An edit works on a copy of the shown page,
 * `apply` repairs it and writes it to the source, and `finishCommit` announces it. Its undo step
 * registers the opposite step when it runs, which gives redo. Steps name their page by key, not
 * index, so they find it after the page list was reordered. A page that isn't in memory is read on
 * the file-reading pool, and commits are refused until it has arrived.
 */
#include "store/session/DocumentSession.h"

#include "core/Parallel.h"
#include "core/commands/LayerQuery.h"
#include "core/file/LayerCodec.h"
#include "core/picture/PictureFile.h"
#include "core/text/FontService.h"
#include "store/Published.h"
#include "store/Task.h"

#include <QLoggingCategory>
#include <QMetaMethod>

#include <algorithm>

Q_LOGGING_CATEGORY(lcGeometry, "com.quillane.Quillane.geometry")

namespace ql {

DocumentSession::DocumentSession(QObject* parent)
    : QObject(parent)
{
    connect(&undoManager_, &UndoManager::changed, this, &DocumentSession::refreshUndoState);
}

DocumentSession::~DocumentSession() = default;

// ---- Published state ----------------------------------------------------------------------

void DocumentSession::setSource(std::shared_ptr<DocumentSource> source)
{
    // Compared before the move leaves `source` empty. When the source goes away the page goes
    // first, so a listener of sourceChanged finds neither.
    const bool differs = source != source_;
    source_ = std::move(source);
    if (!source_)
        setPage(std::nullopt);
    if (differs)
        emit sourceChanged();
}

void DocumentSession::setUrl(const QString& url)
{
    if (assignChanged(url_, url))
        emit urlChanged();
}

QString DocumentSession::untitledName() const
{
    return untitledName_.isEmpty() ? QStringLiteral("Untitled") : untitledName_;
}

// Loads the page even when the index stays the same: after a reset, index 0 belongs to another
// document.
void DocumentSession::setPageIndex(int index)
{
    if (assignChanged(pageIndex_, index))
        emit pageIndexChanged();
    loadCurrentPage();
}

// A different selection ends a running merge, so the next edit gets an undo step of its own even
// with the same key. Setting the same selection again leaves the merge running.
void DocumentSession::setSelection(const QSet<QString>& selection)
{
    if (!assignChanged(selection_, selection))
        return;
    emit selectionChanged();
    endCoalescing();
}

void DocumentSession::setPage(const std::optional<Page>& page)
{
    // Pages are told apart by identity, not content: signing an edited page on every commit
    // would cost more than the notification saves. A page sharing its layers is the same page.
    const bool same = page_.has_value() == page.has_value()
                      && (!page || (page_->name == page->name && page_->layers().sharesStorageWith(page->layers())));
    // Stored even when it counts as the same page: the test above decides only about the signal.
    page_ = page;
    // Before anyone copies it: the copies share the index.
    if (page_)
        page_->prepareIndex();
    if (!same)
        emit pageChanged();
}

void DocumentSession::setPageToken(int token)
{
    if (assignChanged(pageToken_, token))
        emit pageTokenChanged();
}

void DocumentSession::setRevision(int revision)
{
    if (assignChanged(revision_, revision))
        emit revisionChanged();
}

void DocumentSession::setIsPageLoading(bool loading)
{
    if (assignChanged(isPageLoading_, loading))
        emit isPageLoadingChanged();
}

void DocumentSession::setFontWarnings(const FontWarnings& warnings)
{
    if (assignChanged(fontWarnings_, warnings))
        emit fontWarningsChanged();
}

// Each call with true counts as an edit, even on a dirty document. A save compares the edit
// generation from its start with the one at its end, and clears the flag only if they are equal.
// markedDirty and markedClean go out on every call, isDirtyChanged only when the flag turns.
void DocumentSession::setIsDirty(bool dirty)
{
    if (dirty)
        ++editGeneration_;
    if (assignChanged(isDirty_, dirty))
        emit isDirtyChanged();
    if (dirty)
        emit markedDirty();
    else
        emit markedClean();
}

DocumentSession::FontWarnings DocumentSession::fontWarningsOf(const std::vector<MissingFont>& fonts)
{
    FontWarnings out;
    for (const MissingFont& m : fonts)
        out.append({m.font, m.substitute});
    return out;
}

std::optional<QString> DocumentSession::selectedLayerID() const
{
    if (selection_.size() != 1)
        return std::nullopt;
    return *selection_.begin();
}

// The selection is a set and has no order, so the page's layers are walked as a default query
// lists them and the selected ones are picked out. A selected id that the query doesn't list is
// left out.
QStringList DocumentSession::selectionInDocumentOrder() const
{
    QStringList out;
    if (!page_ || selection_.isEmpty())
        return out;
    for (const QString& id : find(*page_, LayerQuery(), {}))
        if (selection_.contains(id))
            out << id;
    return out;
}

// ---- Page identities ----------------------------------------------------------------------

quint64 DocumentSession::pageKey(int index) const
{
    // The keys lie in page order, one for each page of the source. An index outside the list gives
    // 0 instead of reading past its end.
    return index >= 0 && size_t(index) < pageKeys_.size() ? pageKeys_[size_t(index)] : 0;
}

std::optional<int> DocumentSession::pageIndexOf(quint64 key) const
{
    for (size_t i = 0; i < pageKeys_.size(); ++i)
        if (pageKeys_[i] == key)
            return int(i);
    return std::nullopt;
}

// The key comes from a running counter and removePageKey() gives none back, so a step of a removed
// page can't take a new page for its own.
quint64 DocumentSession::insertPageKey(int index)
{
    const quint64 key = nextPageKey_++;
    restorePageKey(index, key);
    return key;
}

// Puts a known key back into the list, so that steps naming it find their page again. The index is
// clamped: with 3 keys, -1 becomes 0 and 9 becomes 3, the end of the list.
void DocumentSession::restorePageKey(int index, quint64 key)
{
    index = std::clamp(index, 0, int(pageKeys_.size()));
    pageKeys_.insert(pageKeys_.begin() + index, key);
}

void DocumentSession::removePageKey(int index)
{
    if (index >= 0 && size_t(index) < pageKeys_.size())
        pageKeys_.erase(pageKeys_.begin() + index);
}

// `to` is the place the key has once the move is done: moving 0 to 2 in A B C D gives B C A D. An
// index outside the list changes nothing.
void DocumentSession::movePageKey(int from, int to)
{
    const int n = int(pageKeys_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    const quint64 key = pageKeys_[size_t(from)];
    pageKeys_.erase(pageKeys_.begin() + from);
    // The erase has left n - 1 keys, so even the largest `to`, n - 1, is a valid place: the end.
    pageKeys_.insert(pageKeys_.begin() + to, key);
}

// Turns a step's key into an index and shows that page. Nothing comes back when the key is gone or
// lies beyond the source's pages. If the page isn't in memory, this only starts its load, so the
// caller can't count on `page_` yet.
std::optional<int> DocumentSession::showPageForStep(quint64 key)
{
    if (!source_)
        return std::nullopt;
    const std::optional<int> index = pageIndexOf(key);
    if (!index || *index >= source_->pageCount())
        return std::nullopt;
    if (*index != pageIndex_)
        setPageIndex(*index);
    return index;
}

// Unlike showPageForStep() this doesn't switch pages: the caller gets a copy to work on, and when
// the page can't be had the window still shows what it did.
std::optional<std::pair<int, Page>> DocumentSession::pageForStep(quint64 key) const
{
    if (!source_)
        return std::nullopt;
    const std::optional<int> index = pageIndexOf(key);
    if (!index)
        return std::nullopt;
    std::optional<Page> page = source_->page(*index);
    if (!page)
        return std::nullopt;
    return std::pair<int, Page>(*index, std::move(*page));
}

// ---- Installing documents and showing pages -----------------------------------------------

void DocumentSession::reset(std::shared_ptr<DocumentSource> source, const QString& url, const QString& untitledName)
{
    // Counted first, as the move below leaves `source` empty. A reset loads no page from the new
    // source: its callers follow with setPageIndex(), as newDocument() and adopt() do.
    const int pages = source ? source->pageCount() : 0;
    setSource(std::move(source));
    // All pages get new keys, so no key of the former document matches a page of this one.
    pageKeys_.clear();
    for (int i = 0; i < pages; ++i)
        pageKeys_.push_back(nextPageKey_++);
    // Sent halfway: the source and the keys are the new ones, while the url, the undo history and
    // the selection are still the old ones. The new url travels with the signal.
    emit resetting(url);
    const bool renamed = assignChanged(untitledName_, untitledName);
    const bool moved = assignChanged(url_, url);
    if (renamed || moved)
        emit urlChanged();
    undoManager_.removeAllActions();
    endCoalescing();
    setIsDirty(false);
    refreshUndoState();
    setSelection({});
}

void DocumentSession::newDocument()
{
    Document doc;
    doc.pages.push_back(Page(QStringLiteral("Page 1")));
    reset(DocumentSource::eager(doc, {}), QString());
    setFontWarnings({});
    setPageIndex(0);
}

// Installs a document held in memory under no url, so it is untitled unless the caller sets one
// afterwards, as restoring from recovery does. A document without pages gets an empty one, because
// page 0 is shown next.
void DocumentSession::adopt(const Document& document, const DocumentSource::Images& images, const QString& untitledName)
{
    Document doc = document;
    if (doc.pages.empty())
        doc.pages.push_back(Page(QStringLiteral("Page 1")));
    reset(DocumentSource::eager(doc, images), QString(), untitledName);
    setPageIndex(0);
}

void DocumentSession::replaceSource(std::shared_ptr<DocumentSource> source)
{
    // Keys, undo history and selection stay, so the new source must hold the same pages in the
    // same order. A load still running belongs to the old source and is dropped when it arrives;
    // without a new one the session would go on waiting for its page.
    const bool reload = isPageLoading_;
    setSource(std::move(source));
    if (reload)
        loadCurrentPage();
}

// Shows the page at `pageIndex_`: at once if it is in memory, otherwise after a background read.
// Each load takes a new generation number, so after several quick page switches only the last
// one's result is shown.
void DocumentSession::loadCurrentPage()
{
    if (!source_) {
        setPage(std::nullopt);
        return;
    }
    const int index = pageIndex_;
    const quint64 generation = ++loadGeneration_;
    // The token first: whoever follows the page tells another page from an edit of this one.
    if (source_->isLoaded(index)) {
        setPageToken(pageToken_ + 1);
        setPage(source_->page(index));
        setIsPageLoading(false);
        return;
    }
    // Until the read ends `page_` is still the former page, while `pageIndex_` is already the new
    // one. The flag makes canCommit() refuse edits, which would otherwise write the former page in
    // the new one's place.
    setIsPageLoading(true);
    // The read shares ownership of the source, which therefore lives on even if the session moves
    // to another document meanwhile.
    std::shared_ptr<DocumentSource> src = source_;
    struct Arrived {
        std::optional<Page> page;
        std::vector<MissingFont> missingFonts;
    };
    auto load = [src, index] {
        Arrived arrived{src->page(index), {}};
        if (arrived.page) {
            collectMissingFonts(*arrived.page, FontService::system(), arrived.missingFonts);
            // Signed here rather than by the first view that compares it on the window's
            // thread: the signatures are kept with the layers, so a large page is hashed once.
            arrived.page->contentSignature();
        }
        return arrived;
    };
    runInBackground(this, std::move(load), [this, src, index, generation](Arrived arrived) {
        std::optional<Page> loaded = std::move(arrived.page);
        // A newer page switch or another document makes this result obsolete.
        if (generation != loadGeneration_ || index != pageIndex_ || src != source_)
            return;
        // An undo may have written the page while it was being read: the source holds the latest.
        if (src->isLoaded(index))
            loaded = src->page(index);
        if (!loaded) {
            const QString why = src->loadError(index);
            emit statusReport(why.isEmpty() ? QStringLiteral("This page can't be read")
                                            : QStringLiteral("This page can't be read: ") + why);
        }
        setPageToken(pageToken_ + 1);
        setPage(loaded);
        // Lowered before the selection is settled: dropVanishedFromSelection() does nothing while
        // a page is loading.
        setIsPageLoading(false);
        dropVanishedFromSelection();
        if (!arrived.missingFonts.empty())
            setFontWarnings(fontWarningsOf(arrived.missingFonts));
    }, fileReadPool());
}

// ---- Undo and edit transactions -----------------------------------------------------------

bool DocumentSession::canCommit()
{
    if (isPageLoading_) {
        emit statusReport(QStringLiteral("Wait until the page has loaded"));
        return false;
    }
    return true;
}

std::optional<QString> DocumentSession::pageRefusal(const Page& page)
{
    // The page's own layers are at depth 1; the depth is cached per tree node, so only what an
    // edit changed is measured again.
    if (page.layers().nestingDepth() <= layercodec::kMaxDepth)
        return std::nullopt;
    return QStringLiteral("Layers can't be nested more than %1 levels deep: the document could no longer be saved")
        .arg(layercodec::kMaxDepth);
}

bool DocumentSession::canCommitPage(const Page& page)
{
    const std::optional<QString> refusal = pageRefusal(page);
    if (refusal)
        emit statusReport(*refusal);
    return !refusal;
}

// Adds each layer found on the page and the containers around it, whose content changes with it. A
// layer in a group adds itself and the group; one directly on the page has a path of length 1 and
// adds only itself. Ids not on the page are passed over.
void DocumentSession::noteChangedLayers(const Page& page, const QStringList& ids, PageChange& change)
{
    const std::vector<const Page::Path*> paths = page.pathsTo(ids);
    change.changed.reserve(change.changed.size() + ids.size());
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const Page::Path* path = paths[size_t(k)];
        if (!path)
            continue;
        change.changed.insert(ids[k]);
        if (path->size() > 1)
            for (const QString& container : page.ancestors(ids[k]))
                change.changed.insert(container);
    }
}

// Adds everything inside the layers too, at any depth. A resize needs this: its undo data keeps
// whole child lists, so whatever a container holds may have changed.
void DocumentSession::noteChangedLayersWithin(const Page& page, const QStringList& ids, PageChange& change)
{
    noteChangedLayers(page, ids, change);
    const std::function<void(const LayerList&)> within = [&](const LayerList& list) {
        for (const Layer& l : list) {
            change.changed.insert(l.id);
            within(l.children);
        }
    };
    for (const QString& id : ids)
        if (const Layer* l = page.layer(id))
            within(l->children);
}

// Working out what changed takes time on a large page, so callers ask here first and skip it while
// nothing is connected to `committed`.
bool DocumentSession::reportsChanges() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&DocumentSession::committed));
}

// Takes an edited page into the source and, if it is the current one, onto the screen. `known` is
// the caller's list of changed layers and saves a comparison; `keepsLayers` is its promise that no
// layer has left the page. The dirty flag and the `committed` signal are left to the caller.
PageChange DocumentSession::apply(const Page& page, int index, const std::shared_ptr<DocumentSource>& src,
                                  std::optional<PageChange> known, bool keepsLayers)
{
    auto [repaired, names] = page.repairingGeometry();
    PageChange change;
    if (!reportsChanges()) {
        // Nobody is told what changed.
    } else if (known && names.isEmpty()) {
        // Taken over only when nothing was repaired: a repair may touch layers that the caller
        // didn't list.
        change = std::move(*known);
    } else if (src && src->isLoaded(index)) {
        // Has to come before replacePage() below, while the source still holds the page as it was.
        if (const std::optional<Page> before = src->page(index))
            change = PageChange::between(*before, repaired, index);
    } else {
        // With no former page in memory there is nothing to compare with, so the whole page counts
        // as changed.
        change.wholePage = true;
    }
    change.page = index;
    if (!names.isEmpty()) {
        qCCritical(lcGeometry, "Repaired unusable geometry on: %s", qUtf8Printable(names.join(QStringLiteral(", "))));
        emit statusReport(QStringLiteral("Repaired ")
                          + (names.size() == 1 ? QStringLiteral("a layer") : QStringLiteral("%1 layers").arg(names.size()))
                          + QStringLiteral(" with impossible size or position"));
    }
    if (src)
        src->replacePage(repaired, index);
    // A page that is still loading is left to its load, which takes the latest state from the
    // source when it ends.
    if (index == pageIndex_ && !isPageLoading_) {
        // Layers edited in place leave every id where it was: the selection stays valid.
        const bool sameLayerIDs = page_ && (keepsLayers || page_->sharesStructureWith(repaired));
        // Only now, as the comparison above needs the page that was shown until here.
        setPage(repaired);
        if (!sameLayerIDs)
            dropVanishedFromSelection();
    }
    return change;
}

// Revision and dirty flag go first, so a listener of `committed` finds both up to date. Marking
// the document dirty also counts the edit, which keeps a save already running from clearing the
// flag.
void DocumentSession::finishCommit(const PageChange& change)
{
    setRevision(revision_ + 1);
    setIsDirty(true);
    emit committed(change);
}

// To be called once the source and the page keys have changed. It shows the page nearest to
// `index` and reports a change of the whole page.
void DocumentSession::pageListDidChange(int index)
{
    // The page list lives in the source, which is not published itself.
    emit sourceContentChanged();
    const int count = source_ ? source_->pageCount() : 0;
    // With 3 pages, index 5 becomes 2; with none, count - 1 is -1 and the outer max makes it 0.
    // The page is loaded again even at an unchanged index, where another page may now lie.
    setPageIndex(std::max(0, std::min(index, count - 1)));
    setSelection({});
    PageChange change;
    change.page = pageIndex_;
    change.wholePage = true;
    finishCommit(change);
    refreshUndoState();
}

void DocumentSession::dropVanishedFromSelection()
{
    if (isPageLoading_)
        return; // the loaded page settles it
    auto shown = [this](const QString& id) { return page_ && page_->contains(id); };
    // The common case, every selected layer still there, builds nothing.
    if (std::all_of(selection_.cbegin(), selection_.cend(), shown))
        return;
    QSet<QString> kept;
    for (const QString& id : std::as_const(selection_))
        if (shown(id))
            kept.insert(id);
    // Not a choice of other layers: a running merge on the layers still selected goes on.
    selection_ = kept;
    emit selectionChanged();
}

void DocumentSession::refreshUndoState()
{
    if (assignChanged(canUndo_, undoManager_.canUndo()))
        emit canUndoChanged();
    if (assignChanged(canRedo_, undoManager_.canRedo()))
        emit canRedoChanged();
}

void DocumentSession::endCoalescing()
{
    coalescing_.reset();
    coalescingRedo_.reset();
}

void DocumentSession::registerStep(const QString& actionName, UndoManager::Handler handler)
{
    // Any other step ends a running merge, so a later edit with the same key never merges into
    // a step below this one.
    endCoalescing();
    undoManager_.registerUndo(actionName, std::move(handler));
    refreshUndoState();
}

// Passes over ids that aren't on the page and drops repeats, then leaves the work to commitEdit().
// Edits in a row with the same key share one undo step; without a key each gets its own. False
// means that nothing was changed.
bool DocumentSession::edit(const QStringList& ids, const QString& actionName, const std::optional<EditKey>& key,
                           const std::function<void(Layer&)>& body, Run run)
{
    if (!page_ || !source_ || ids.isEmpty())
        return false;
    if (!canCommit())
        return false;
    // The ids found on the page, each once (looked up together: an edit may change thousands).
    LayerSet restore{*page_, {}};
    std::vector<const Page::Path*> paths;
    {
        std::vector<const Page::Path*> found = page_->pathsTo(ids);
        // One id is found at one path: a repeated id shows as a repeated path. The usual ids,
        // each found once, are kept as they came.
        std::vector<const Page::Path*> sorted = found;
        // Sorting puts equal paths side by side and the null of a missing id at the front. One
        // look at the front and one pass over neighbours then tell whether the list can be used as
        // it came: A, B passes, A, B, A doesn't.
        std::sort(sorted.begin(), sorted.end(), std::less<>());
        const bool each = (sorted.empty() || sorted.front()) && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
        if (each) {
            restore.ids = ids;
            paths = std::move(found);
        } else {
            // For B, A, B and an unknown X this keeps B, A. The ids and their paths are added
            // together, since commitEdit() needs them matched place by place.
            QSet<QString> seen;
            seen.reserve(ids.size());
            for (qsizetype k = 0; k < ids.size(); ++k)
                if (found[size_t(k)] && !seen.contains(ids[k])) {
                    seen.insert(ids[k]);
                    restore.ids << ids[k];
                    paths.push_back(found[size_t(k)]);
                }
        }
    }
    if (restore.ids.isEmpty())
        return false;
    return commitEdit(std::move(restore), paths, actionName, key, body, run);
}

// For a caller that has already looked up the paths. They must come from the shown page's index
// and match the ids place by place; only the two counts are compared here. Without a key, its step
// never merges with another.
bool DocumentSession::editFound(const QStringList& ids, const std::vector<const Page::Path*>& paths,
                                const QString& actionName, const std::function<void(Layer&)>& body)
{
    if (!page_ || !source_ || ids.isEmpty() || paths.size() != size_t(ids.size()))
        return false;
    if (!canCommit())
        return false;
    return commitEdit(LayerSet{*page_, ids}, paths, actionName, std::nullopt, body, Run::concurrent);
}

// The body works on a copy, so a refused edit leaves the shown page alone. `restore` holds the
// page from before and becomes the undo step, while `redo` holds the edited page for the way back.
bool DocumentSession::commitEdit(LayerSet restore, const std::vector<const Page::Path*>& paths,
                                 const QString& actionName, const std::optional<EditKey>& key,
                                 const std::function<void(Layer&)>& body, Run run)
{
    // The paths lie in the shown page's index, which the copy shares.
    Page copy = *page_;
    PageChange known;
    known.page = pageIndex_;
    if (run == Run::concurrent)
        copy.updateLayers(paths, restore.ids, [&body](Layer& l, qsizetype) { body(l); });
    else
        copy.updateLayers(restore.ids, body);
    // The layers still on the page (a container's body may have replaced what it held).
    if (reportsChanges())
        noteChangedLayers(copy, restore.ids, known);
    if (!canCommitPage(copy))
        return false;
    const LayerSet redo{copy, restore.ids};
    const PageChange change = apply(copy, pageIndex_, source_, std::move(known));
    // Three edits in a row with one key leave one step: the first registers it with the page from
    // before, the second and third only replace what redo brings back. One undo then reverts all
    // three.
    if (key && coalescing_ && *coalescing_ == *key && coalescingRedo_) {
        coalescingRedo_->layers = redo;
    } else {
        // Shared between the registered step and `coalescingRedo_`, so a later merge can still
        // change what the step will redo.
        auto box = std::make_shared<RedoBox>();
        box->layers = redo;
        registerLayerStep(std::move(restore), pageKey(pageIndex_), box, actionName);
        // Set after the registration, which ends any running merge and clears both members.
        coalescingRedo_ = key ? box : nullptr;
    }
    coalescing_ = key;
    finishCommit(change);
    refreshUndoState();
    return true;
}

void DocumentSession::registerLayerStep(LayerSet restore, quint64 key, std::shared_ptr<RedoBox> box, const QString& name)
{
    registerStep(name, [this, restore = std::move(restore), key, box = std::move(box), name] {
        runLayerStep(restore, key, box, name);
    });
}

// Serves undo and redo alike: it puts back the layers of `restore` and registers the opposite
// step, in which `restore` and the box's layers have changed places.
void DocumentSession::runLayerStep(const LayerSet& restore, quint64 key, const std::shared_ptr<RedoBox>& box,
                                   const QString& name)
{
    std::optional<PageChange> change;
    if (const std::optional<int> index = showPageForStep(key)) {
        if (std::optional<Page> page = source_->page(*index)) {
            // Only the step's own layers are taken from the kept page, each with all it holds; the
            // rest of the page stays as it is now.
            page->updateLayers(restore.ids, [&restore](Layer& l) {
                if (const Layer* was = restore.page.layer(l.id))
                    l = *was;
            });
            PageChange known;
            if (reportsChanges())
                noteChangedLayers(*page, restore.ids, known);
            change = apply(*page, *index, source_, std::move(known));
            // The parts of finishCommit() are done one by one here, because the selection and the
            // opposite step are to be settled before `committed` goes out.
            setRevision(revision_ + 1);
        }
        setSelection(QSet<QString>(restore.ids.begin(), restore.ids.end()));
        dropVanishedFromSelection();
    }
    auto inverse = std::make_shared<RedoBox>();
    inverse->layers = restore;
    registerLayerStep(box->layers, key, inverse, name);
    setIsDirty(true);
    endCoalescing();
    if (change)
        emit committed(*change);
    refreshUndoState();
}

// For edits that may add, remove or reorder layers: the undo step keeps the page's full layer
// list. A body that leaves the content signature as it was makes no step and returns false.
bool DocumentSession::mutatePage(const QString& actionName, const std::function<void(Page&)>& body)
{
    if (!source_ || !page_)
        return false;
    if (!canCommit())
        return false;
    const Signature before = page_->contentSignature();
    const LayerList layers = page_->layers();
    Page copy = *page_;
    body(copy);
    if (copy.contentSignature() == before || !canCommitPage(copy))
        return false;
    // No list of changed layers is passed, so apply() finds the differences itself if somebody
    // listens.
    const PageChange change = apply(copy, pageIndex_, source_);
    finishCommit(change);
    registerPageStep(pageKey(pageIndex_), layers, actionName);
    return true;
}

// Undo keeps only the frames of `ids`, so a body that leaves the page's structure alone must
// change nothing but these: any other change would stay after an undo.
bool DocumentSession::moveOnPage(const QString& actionName, const QStringList& ids, const std::function<void(Page&)>& body)
{
    return placeOnPage(actionName, Placing::frames, [&](Page& p) {
        body(p);
        return ids;
    });
}

// What a move, turn or resize changes of its layers, kept for undo in place of whole layers. Entry
// k of each array belongs to the k-th id of the step. Frames are always kept; the other arrays
// stay empty unless `kept` calls for them, so each access has to check it first.
struct DocumentSession::Placements {
    Placing kept = Placing::frames;
    std::vector<QRectF> frames;
    std::vector<double> rotations; // turns
    std::vector<quint8> flips;     // sizes: 1 horizontal, 2 vertical
    std::vector<PathData> paths;   // sizes
    std::vector<LayerList> children;
    std::vector<SharedPart<ImageEdits>> edits;

    // Room for `n` layers, kept by `keep` at each place.
    void resize(size_t n)
    {
        frames.resize(n);
        if (kept == Placing::turns)
            rotations.resize(n);
        if (kept == Placing::sizes) {
            flips.resize(n);
            paths.resize(n);
            children.resize(n);
            edits.resize(n);
        }
    }
    void keep(const Layer& l, size_t k)
    {
        frames[k] = l.frame;
        if (kept == Placing::turns)
            rotations[k] = l.rotation;
        if (kept == Placing::sizes) {
            flips[k] = quint8((l.flippedH ? 1 : 0) | (l.flippedV ? 2 : 0));
            paths[k] = l.path;
            children[k] = l.children;
            edits[k] = l.imageEdits;
        }
    }
    // Gives the layer what is kept at `k` and keeps what it had instead.
    void exchange(Layer& l, size_t k)
    {
        // Swapping lets one set of placements serve both directions: after an undo it holds what
        // redo has to bring back, and after the redo the reverse.
        std::swap(l.frame, frames[k]);
        if (kept == Placing::turns)
            std::swap(l.rotation, rotations[k]);
        if (kept == Placing::sizes) {
            // Packed before the layer's flips are overwritten. A layer flipped both ways has 3; if
            // 1 is kept, it ends up flipped horizontally only and the 3 is kept instead.
            const quint8 had = quint8((l.flippedH ? 1 : 0) | (l.flippedV ? 2 : 0));
            l.flippedH = flips[k] & 1;
            l.flippedV = flips[k] & 2;
            flips[k] = had;
            std::swap(l.path, paths[k]);
            std::swap(l.children, children[k]);
            std::swap(l.imageEdits, edits[k]);
        }
    }
};

bool DocumentSession::placeOnPage(const QString& actionName, Placing kept, const std::function<QStringList(Page&)>& body)
{
    // With -1 no room is made ahead, and the former state is read from the page after the body has
    // run.
    return placeOnPage(actionName, kept, -1, [&body](Page& p, const Keep&) { return body(p); });
}

// The body changes a copy and returns the ids it placed. If it knows an upper limit for their
// number, passed as `most`, it can hand over each layer's former state through `keep`, at the
// place its id will have in the returned list. Without a positive `most`, `keep` is an empty
// function and must not be called.
bool DocumentSession::placeOnPage(const QString& actionName, Placing kept, qsizetype most,
                                  const std::function<QStringList(Page&, const Keep&)>& body)
{
    if (!source_ || !page_)
        return false;
    if (!canCommit())
        return false;
    const Page before = *page_;
    Page copy = before;
    auto placements = std::make_shared<Placements>();
    placements->kept = kept;
    std::vector<char> gathered; // which places `keep` was handed
    Keep keep;
    if (most > 0) {
        placements->resize(size_t(most));
        gathered.assign(size_t(most), 0);
        keep = [&](const Layer& was, qsizetype place) {
            if (place < 0 || place >= most)
                return;
            placements->keep(was, size_t(place));
            gathered[size_t(place)] = 1;
        };
    }
    const QStringList ids = body(copy, keep);
    if (copy.contentSignature() == before.contentSignature() || !canCommitPage(copy))
        return false;
    // The same layers at the same places: only what the gesture changes of them changed.
    const bool inPlace = copy.sharesStructureWith(before);
    QStringList placed;
    // What was gathered counts only if every returned id has its entry: with room for 5 and 3 ids,
    // the first 3 places must be filled. The size is tested first, because `gathered` has no more
    // than `most` entries.
    if (inPlace && ids.size() <= most && std::all_of(gathered.begin(), gathered.begin() + ids.size(), [](char g) { return g; })) {
        placements->resize(size_t(ids.size()));
        placed = ids;
    } else if (inPlace) {
        // Begun afresh, as the gathered state has gaps. The layers are looked up on the page from
        // before the edit, and ids not found there drop out of `placed`, so ids and entries still
        // match.
        placements = std::make_shared<Placements>();
        placements->kept = kept;
        std::vector<const Layer*> layers;
        layers.reserve(size_t(ids.size()));
        const std::vector<const Page::Path*> paths = before.pathsTo(ids);
        placed.reserve(ids.size());
        for (size_t k = 0; k < paths.size(); ++k)
            if (const Layer* l = paths[k] ? before.layerAt(*paths[k]) : nullptr) {
                placed << ids[qsizetype(k)];
                layers.push_back(l);
            }
        // Thousands of outlines copied on several threads.
        placements->resize(layers.size());
        constexpr size_t kPiece = 1024;
        // Rounded up to whole pieces: 2500 layers give 3523 / 1024, so 3 pieces, the last covering
        // 2048 to 2499. Each piece writes only its own entries, so they need no lock.
        parallelFor(int((layers.size() + kPiece - 1) / kPiece), [&](int piece) {
            for (size_t k = size_t(piece) * kPiece; k < std::min(layers.size(), size_t(piece + 1) * kPiece); ++k)
                placements->keep(*layers[k], k);
        });
    }
    std::optional<PageChange> known;
    if (inPlace && reportsChanges()) {
        known.emplace();
        if (kept == Placing::sizes)
            noteChangedLayersWithin(copy, placed, *known);
        else
            noteChangedLayers(copy, placed, *known);
    }
    // A move, nudge, resize or rotation takes no layer away, into another container or not.
    const PageChange change = apply(copy, pageIndex_, source_, std::move(known), true);
    finishCommit(change);
    // A page whose geometry had to be repaired changed beyond them.
    if (inPlace && page_ && page_->contentSignature() == copy.contentSignature())
        registerPlaceStep(pageKey(pageIndex_), std::move(placed), std::move(placements), actionName);
    else
        registerPageStep(pageKey(pageIndex_), before.layers(), actionName);
    return true;
}

void DocumentSession::registerPlaceStep(quint64 key, QStringList ids, std::shared_ptr<Placements> placements, const QString& name)
{
    registerStep(name, [this, key, ids = std::move(ids), placements = std::move(placements), name] {
        runPlaceStep(key, ids, placements, name);
    });
}

// Undo and redo in one: the kept state and the layers' present state change places, and the same
// placements are registered again for the way back.
void DocumentSession::runPlaceStep(quint64 key, const QStringList& ids, const std::shared_ptr<Placements>& placements,
                                   const QString& name)
{
    std::optional<std::pair<int, Page>> found = pageForStep(key);
    if (!found)
        return;
    auto& [index, page] = *found;
    // `place` counts along `ids`, the order in which the placements were kept.
    page.updateLayers(ids, [&placements](Layer& l, qsizetype place) { placements->exchange(l, size_t(place)); });
    // The switch comes before apply(), which puts the result on screen only for the current page.
    if (index != pageIndex_)
        setPageIndex(index);
    std::optional<PageChange> known;
    if (reportsChanges()) {
        known.emplace();
        if (placements->kept == Placing::sizes)
            noteChangedLayersWithin(page, ids, *known);
        else
            noteChangedLayers(page, ids, *known);
    }
    const PageChange change = apply(page, index, source_, std::move(known));
    finishCommit(change);
    registerPlaceStep(key, ids, placements, name);
}

void DocumentSession::registerPageStep(quint64 key, LayerList layers, const QString& name)
{
    registerStep(name, [this, key, layers = std::move(layers), name] { runPageStep(key, layers, name); });
}

// Exchanges the page's whole layer list and keeps the present one for the opposite step, so layers
// that were added or removed go and come back too.
void DocumentSession::runPageStep(quint64 key, const LayerList& layers, const QString& name)
{
    std::optional<std::pair<int, Page>> found = pageForStep(key);
    if (!found)
        return;
    auto& [index, page] = *found;
    const LayerList current = page.layers();
    if (index != pageIndex_)
        setPageIndex(index);
    page.setLayers(layers);
    const PageChange change = apply(page, index, source_);
    finishCommit(change);
    registerPageStep(key, current, name);
}

void DocumentSession::undo()
{
    // Ended before the step runs: a later edit with the same key must not be merged into a step
    // that has just been undone.
    endCoalescing();
    undoManager_.undo();
    // A step may have switched to another page, and that leaves the former page's ids selected. If
    // the page is still loading, the end of its load settles this instead.
    dropVanishedFromSelection();
    refreshUndoState();
}

void DocumentSession::redo()
{
    endCoalescing();
    undoManager_.redo();
    dropVanishedFromSelection();
    refreshUndoState();
}

} // namespace ql
