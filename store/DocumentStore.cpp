#include "store/DocumentStore.h"

#include "core/text/FontService.h"

#include "chat/ChatSession.h"
#include "store/FileReading.h"
#include "store/Shell.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcGeometry, "com.quillane.Quillane.geometry")

namespace ql {

namespace {
const char* const kToolRaw[] = {"select", "pen", "erase", "remove", "extend", "rect", "oval", "text", "scissors"};
}

std::optional<DocumentStore::Tool> DocumentStore::toolFromRaw(const QString& raw)
{
    for (int i = 0; i < int(std::size(kToolRaw)); ++i)
        if (raw == QLatin1String(kToolRaw[i]))
            return Tool(i);
    return std::nullopt;
}

QString DocumentStore::rawValue(Tool tool)
{
    return QString::fromLatin1(kToolRaw[int(tool)]);
}

DocumentStore::DocumentStore(QObject* parent)
    : QObject(parent)
    , chat_(std::make_unique<ChatSession>())
{
    autosaveTimer_.setSingleShot(true);
    autosaveTimer_.setInterval(kAutosaveDelayMs);
    connect(&autosaveTimer_, &QTimer::timeout, this, &DocumentStore::autosaveNow);
    connect(&undoManager_, &UndoManager::changed, this, &DocumentStore::refreshUndoState);
}

DocumentStore::~DocumentStore() = default;

// ---- Published fields -------------------------------------------------------------------

#define QL_PLAIN_SETTER(Type, member, Setter, Signal) \
    void DocumentStore::Setter(Type value)            \
    {                                                 \
        member = value;                               \
        emit Signal();                                \
    }

QL_PLAIN_SETTER(PixelPick, pixelPick_, setPixelPick, pixelPickChanged)
QL_PLAIN_SETTER(int, wandTolerance_, setWandTolerance, wandToleranceChanged)
QL_PLAIN_SETTER(const std::optional<QString>&, pendingTextEdit_, setPendingTextEdit, pendingTextEditChanged)
QL_PLAIN_SETTER(const std::optional<Alarm>&, alarm_, setAlarm, alarmChanged)
QL_PLAIN_SETTER(const ZoomRequest&, zoomRequest_, setZoomRequest, zoomRequestChanged)
QL_PLAIN_SETTER(const std::optional<EditingPoint>&, editingPoint_, setEditingPoint, editingPointChanged)
QL_PLAIN_SETTER(const QSet<int>&, selectedPoints_, setSelectedPoints, selectedPointsChanged)
QL_PLAIN_SETTER(const QString&, status_, setStatus, statusChanged)
QL_PLAIN_SETTER(bool, isLoading_, setIsLoading, isLoadingChanged)
QL_PLAIN_SETTER(bool, isPageLoading_, setIsPageLoading, isPageLoadingChanged)
QL_PLAIN_SETTER(const FontWarnings&, fontWarnings_, setFontWarnings, fontWarningsChanged)
QL_PLAIN_SETTER(const std::optional<Page>&, page_, setPage, pageChanged)
QL_PLAIN_SETTER(int, pageToken_, setPageToken, pageTokenChanged)
QL_PLAIN_SETTER(int, revision_, setRevision, revisionChanged)
QL_PLAIN_SETTER(bool, pendingUsesModel_, setPendingUsesModel, pendingUsesModelChanged)
QL_PLAIN_SETTER(const std::optional<QString>&, pixelSelectID_, setPixelSelectID, pixelSelectIDChanged)
QL_PLAIN_SETTER(int, editPathToken_, setEditPathToken, editPathTokenChanged)
QL_PLAIN_SETTER(const std::optional<QString>&, croppingID_, setCroppingID, croppingIDChanged)

#undef QL_PLAIN_SETTER

void DocumentStore::setSource(std::shared_ptr<DocumentSource> source)
{
    source_ = std::move(source);
    if (!source_)
        setPage(std::nullopt);
    emit sourceChanged();
}

void DocumentStore::setUrl(const QString& url)
{
    url_ = url;
    emit urlChanged();
    if (Shell* shell = Shell::shared(); shell && shell->sessionRestoreComplete() && !shell->terminating())
        shell->writeSession();
    chat_->setDocumentURL(url_);
}

void DocumentStore::setPageIndex(int index)
{
    pageIndex_ = index;
    emit pageIndexChanged();
    loadCurrentPage();
}

void DocumentStore::setSelection(const QSet<QString>& selection)
{
    const bool differs = selection != selection_;
    selection_ = selection;
    emit selectionChanged();
    if (differs)
        endCoalescing();
}

void DocumentStore::setTool(Tool tool)
{
    tool_ = tool;
    emit toolChanged();
    if (tool != Tool::remove && tool != Tool::extend)
        setPendingUsesModel(false);
    if (tool == Tool::erase)
        setPixelPick(PixelPick::brush);
}

void DocumentStore::setIsDirty(bool dirty)
{
    isDirty_ = dirty;
    if (dirty)
        ++editGeneration_;
    emit isDirtyChanged();
    if (dirty)
        scheduleAutosave();
    else
        clearRecovery();
}

void DocumentStore::requestZoom(ZoomIntent intent)
{
    setZoomRequest({zoomRequest_.serial + 1, intent});
}

void DocumentStore::raiseAlignPointsRequest(AlignEdge edge)
{
    alignPointsRequest_ = AlignPointsRequest{(alignPointsRequest_ ? alignPointsRequest_->serial : 0) + 1, edge};
    emit alignPointsRequestChanged();
}

void DocumentStore::raisePointModeRequest(CurveMode mode)
{
    pointModeRequest_ = PointModeRequest{(pointModeRequest_ ? pointModeRequest_->serial : 0) + 1, mode};
    emit pointModeRequestChanged();
}

// ---- Derived values -----------------------------------------------------------------------

QString DocumentStore::displayName() const
{
    if (url_.isEmpty())
        return QStringLiteral("Untitled");
    const qsizetype slash = url_.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? url_ : url_.mid(slash + 1);
}

std::optional<QString> DocumentStore::selectedLayerID() const
{
    if (selection_.size() != 1)
        return std::nullopt;
    return *selection_.begin();
}

bool DocumentStore::isVacant() const
{
    // A window still reading a file has been given it already.
    return url_.isEmpty() && !isDirty_ && !isLoading_ && openingPath_.isEmpty();
}

// ---- Page identities ----------------------------------------------------------------------

quint64 DocumentStore::pageKey(int index) const
{
    return index >= 0 && size_t(index) < pageKeys_.size() ? pageKeys_[size_t(index)] : 0;
}

std::optional<int> DocumentStore::pageIndexOf(quint64 key) const
{
    for (size_t i = 0; i < pageKeys_.size(); ++i)
        if (pageKeys_[i] == key)
            return int(i);
    return std::nullopt;
}

quint64 DocumentStore::insertPageKey(int index)
{
    const quint64 key = nextPageKey_++;
    index = std::clamp(index, 0, int(pageKeys_.size()));
    pageKeys_.insert(pageKeys_.begin() + index, key);
    return key;
}

void DocumentStore::removePageKey(int index)
{
    if (index >= 0 && size_t(index) < pageKeys_.size())
        pageKeys_.erase(pageKeys_.begin() + index);
}

void DocumentStore::movePageKey(int from, int to)
{
    const int n = int(pageKeys_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    const quint64 key = pageKeys_[size_t(from)];
    pageKeys_.erase(pageKeys_.begin() + from);
    pageKeys_.insert(pageKeys_.begin() + to, key);
}

// ---- Installing documents and showing pages -----------------------------------------------

void DocumentStore::reset(std::shared_ptr<DocumentSource> source, const QString& url)
{
    const int pages = source ? source->pageCount() : 0;
    setSource(std::move(source));
    pageKeys_.clear();
    for (int i = 0; i < pages; ++i)
        pageKeys_.push_back(nextPageKey_++);
    // The conversation belongs to the former file: keep it there and take up the new file's.
    chat_->switchDocument(url);
    setUrl(url);
    undoManager_.removeAllActions();
    endCoalescing();
    setIsDirty(false);
    canUndo_ = false;
    emit canUndoChanged();
    canRedo_ = false;
    emit canRedoChanged();
    setSelection({});
}

void DocumentStore::newDocument()
{
    Document doc;
    doc.pages.push_back(Page(QStringLiteral("Page 1")));
    reset(DocumentSource::eager(doc, {}), QString());
    setFontWarnings({});
    setPageIndex(0);
    setStatus(QStringLiteral("New document"));
}

void DocumentStore::adopt(const Document& document, const DocumentSource::Images& images)
{
    Document doc = document;
    if (doc.pages.empty())
        doc.pages.push_back(Page(QStringLiteral("Page 1")));
    reset(DocumentSource::eager(doc, images), QString());
    setPageIndex(0);
}

void DocumentStore::loadCurrentPage()
{
    if (!source_) {
        setPage(std::nullopt);
        return;
    }
    const int index = pageIndex_;
    const quint64 generation = ++loadGeneration_;
    if (source_->isLoaded(index)) {
        setPage(source_->page(index));
        setPageToken(pageToken_ + 1);
        setIsPageLoading(false);
        return;
    }
    setIsPageLoading(true);
    std::shared_ptr<DocumentSource> src = source_;
    struct Arrived {
        std::optional<Page> page;
        std::vector<MissingFont> missingFonts;
    };
    auto load = [src, index] {
        Arrived arrived{src->page(index), {}};
        if (arrived.page)
            collectMissingFonts(*arrived.page, FontService::system(), arrived.missingFonts);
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
            setStatus(why.isEmpty() ? QStringLiteral("This page can't be read") : QStringLiteral("This page can't be read: ") + why);
        }
        setPage(loaded);
        setPageToken(pageToken_ + 1);
        setIsPageLoading(false);
        dropVanishedFromSelection();
        if (!arrived.missingFonts.empty())
            setFontWarnings(fontWarningsOf(arrived.missingFonts));
    });
}

// ---- Undo and edit transactions -----------------------------------------------------------

bool DocumentStore::canCommit()
{
    if (isPageLoading_) {
        setStatus(QStringLiteral("Wait until the page has loaded"));
        return false;
    }
    return true;
}

void DocumentStore::apply(const Page& page, int index, const std::shared_ptr<DocumentSource>& src)
{
    auto [repaired, names] = page.repairingGeometry();
    if (!names.isEmpty()) {
        qCCritical(lcGeometry, "Repaired unusable geometry on: %s", qUtf8Printable(names.join(QStringLiteral(", "))));
        setStatus(QStringLiteral("Repaired ")
                  + (names.size() == 1 ? QStringLiteral("a layer") : QStringLiteral("%1 layers").arg(names.size()))
                  + QStringLiteral(" with impossible size or position"));
    }
    if (src)
        src->replacePage(repaired, index);
    if (index == pageIndex_ && !isPageLoading_) {
        setPage(repaired);
        dropVanishedFromSelection();
    }
}

void DocumentStore::dropVanishedFromSelection()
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

void DocumentStore::refreshUndoState()
{
    canUndo_ = undoManager_.canUndo();
    emit canUndoChanged();
    canRedo_ = undoManager_.canRedo();
    emit canRedoChanged();
}

void DocumentStore::endCoalescing()
{
    coalescing_.reset();
    coalescingRedo_.reset();
}

void DocumentStore::registerStep(const QString& actionName, UndoManager::Handler handler)
{
    // Any other step ends a running merge, so a later edit with the same key never merges into
    // a step below this one.
    endCoalescing();
    undoManager_.registerUndo(std::move(handler));
    undoManager_.setActionName(actionName);
    refreshUndoState();
}

bool DocumentStore::edit(const QStringList& ids, const QString& actionName, const std::optional<QString>& key,
                         const std::function<void(Layer&)>& body)
{
    if (!page_ || !source_ || ids.isEmpty())
        return false;
    if (!canCommit())
        return false;
    Page copy = *page_;
    QHash<QString, Layer> restore;
    QHash<QString, Layer> redo;
    for (const QString& id : ids) {
        const Layer* before = copy.layer(id);
        if (!before)
            continue;
        restore.insert(id, *before);
        copy.updateLayer(id, body);
        if (const Layer* after = copy.layer(id))
            redo.insert(id, *after);
    }
    if (restore.isEmpty())
        return false;
    apply(copy, pageIndex_, source_);
    if (key && coalescing_ && *coalescing_ == *key && coalescingRedo_) {
        coalescingRedo_->layers = redo;
    } else {
        auto box = std::make_shared<RedoBox>();
        box->layers = redo;
        registerLayerStep(restore, pageKey(pageIndex_), box, actionName);
        coalescingRedo_ = key ? box : nullptr;
    }
    coalescing_ = key;
    setRevision(revision_ + 1);
    setIsDirty(true);
    refreshUndoState();
    return true;
}

void DocumentStore::registerLayerStep(QHash<QString, Layer> restore, quint64 key, std::shared_ptr<RedoBox> box,
                                      const QString& name)
{
    registerStep(name, [this, restore = std::move(restore), key, box = std::move(box), name] {
        runLayerStep(restore, key, box, name);
    });
}

std::optional<int> DocumentStore::showPageForStep(quint64 key)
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

void DocumentStore::runLayerStep(const QHash<QString, Layer>& restore, quint64 key, const std::shared_ptr<RedoBox>& box,
                                 const QString& name)
{
    if (const std::optional<int> index = showPageForStep(key)) {
        if (std::optional<Page> page = source_->page(*index)) {
            for (auto it = restore.constBegin(); it != restore.constEnd(); ++it) {
                const Layer saved = it.value();
                page->updateLayer(it.key(), [&saved](Layer& l) { l = saved; });
            }
            apply(*page, *index, source_);
            setRevision(revision_ + 1);
        }
        setSelection(QSet<QString>(restore.keyBegin(), restore.keyEnd()));
        dropVanishedFromSelection();
    }
    auto inverse = std::make_shared<RedoBox>();
    inverse->layers = restore;
    registerLayerStep(box->layers, key, inverse, name);
    setIsDirty(true);
    endCoalescing();
    refreshUndoState();
}

bool DocumentStore::mutatePage(const QString& actionName, const std::function<void(Page&)>& body)
{
    if (!source_ || !page_)
        return false;
    if (!canCommit())
        return false;
    const Signature before = page_->contentSignature();
    const LayerList layers = page_->layers();
    Page copy = *page_;
    body(copy);
    if (copy.contentSignature() == before)
        return false;
    apply(copy, pageIndex_, source_);
    setRevision(revision_ + 1);
    setIsDirty(true);
    registerPageStep(pageKey(pageIndex_), layers, actionName);
    return true;
}

void DocumentStore::registerPageStep(quint64 key, LayerList layers, const QString& name)
{
    registerStep(name, [this, key, layers = std::move(layers), name] { runPageStep(key, layers, name); });
}

void DocumentStore::runPageStep(quint64 key, const LayerList& layers, const QString& name)
{
    if (!source_)
        return;
    const std::optional<int> index = pageIndexOf(key);
    if (!index)
        return;
    std::optional<Page> page = source_->page(*index);
    if (!page)
        return;
    const LayerList current = page->layers();
    if (*index != pageIndex_)
        setPageIndex(*index);
    page->setLayers(layers);
    apply(*page, *index, source_);
    setRevision(revision_ + 1);
    setIsDirty(true);
    registerPageStep(key, current, name);
}

void DocumentStore::undo()
{
    endCoalescing();
    undoManager_.undo();
    dropVanishedFromSelection();
    refreshUndoState();
}

void DocumentStore::redo()
{
    endCoalescing();
    undoManager_.redo();
    dropVanishedFromSelection();
    refreshUndoState();
}

} // namespace ql
