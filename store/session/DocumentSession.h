#pragma once

#include "core/DocumentSource.h"
#include "core/Layer.h"
#include "core/Page.h"
#include "core/text/FontService.h"
#include "store/EditKey.h"
#include "store/UndoManager.h"
#include "store/session/PageChange.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ql {

// The open document of a window and every change of it: the source, the shown page (loaded in
// the background when it is on disk), the selection, undo, and the two commit transactions
// (layer edit and page transaction) with their undo steps. Lives on the main thread.
//
// Published values notify only when they change, with two exceptions the window relies on:
// assigning the page index loads the page again even when it is unchanged, and every
// assignment of `isDirty` reaches `markedDirty` / `markedClean` (the recovery snapshot follows
// each edit, not only the first).
class DocumentSession : public QObject {
    Q_OBJECT
public:
    // Layers by id as one version of a page holds them: that version (which shares its tree
    // with the others, so no layer is copied to keep it) and the ids.
    struct LayerSet {
        Page page{QString()};
        QStringList ids;
    };
    // The layers as they are after a layer edit; shared by its undo step and, while the edit is
    // coalescing, by the session, so a coalesced run updates what the step will redo.
    struct RedoBox {
        LayerSet layers;
    };

    using FontWarnings = QList<QPair<QString, QString>>;
    // Missing fonts as the window's warnings: (missing font, substitute) pairs.
    static FontWarnings fontWarningsOf(const std::vector<MissingFont>& fonts);

    explicit DocumentSession(QObject* parent = nullptr);
    ~DocumentSession() override;

    // Published state.
    const std::shared_ptr<DocumentSource>& source() const { return source_; }
    void setSource(std::shared_ptr<DocumentSource> source);
    // The file Save writes to; empty when the document has none.
    const QString& url() const { return url_; }
    void setUrl(const QString& url);
    // What a document without a file is called: "Untitled", or the name it was given when it
    // was installed (a recovered copy of a file, say). Announced with `urlChanged`.
    QString untitledName() const;
    int pageIndex() const { return pageIndex_; }
    // Loads the page at the index, also when it is the shown one.
    void setPageIndex(int index);
    const QSet<QString>& selection() const { return selection_; }
    // A different selection ends a running coalesced edit.
    void setSelection(const QSet<QString>& selection);
    const std::optional<Page>& page() const { return page_; }
    void setPage(const std::optional<Page>& page);
    // Raised each time page loading installs a page.
    int pageToken() const { return pageToken_; }
    void setPageToken(int token);
    // Raised by every committed change of page content, undo and redo included.
    int revision() const { return revision_; }
    void setRevision(int revision);
    bool isPageLoading() const { return isPageLoading_; }
    void setIsPageLoading(bool loading);
    const FontWarnings& fontWarnings() const { return fontWarnings_; }
    void setFontWarnings(const FontWarnings& warnings);
    bool isDirty() const { return isDirty_; }
    void setIsDirty(bool dirty);
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    UndoManager& undoManager() { return undoManager_; }
    const std::optional<EditKey>& coalescing() const { return coalescing_; }
    // Raised by every change that makes the document dirty: a snapshot taken at one value
    // holds every change up to it.
    quint64 editGeneration() const { return editGeneration_; }

    std::optional<QString> selectedLayerID() const;
    // The selected ids on the shown page in document order (parents before their children).
    QStringList selectionInDocumentOrder() const;

    // Installing documents. A reset empties undo, the selection and the dirty flag; tool and
    // window state stay as they are.
    void reset(std::shared_ptr<DocumentSource> source, const QString& url, const QString& untitledName = {});
    void newDocument();
    void adopt(const Document& document, const DocumentSource::Images& images, const QString& untitledName = {});
    // Installs a replacement of the source (the same pages, say, with a picture added); a load
    // of the shown page begun on the former source is run again on the new one.
    void replaceSource(std::shared_ptr<DocumentSource> source);
    void loadCurrentPage();

    // Layer edit: runs the body on each listed layer of the shown page (found anywhere in its
    // tree) as one named undo step; continuous edits with an equal key merge into one step until
    // the selection changes or another step registers. False when nothing was committed (no
    // page, no id found, or the page is still loading). A body that only reads what nothing
    // changes meanwhile may say so (`concurrent`): the layers are then edited on several threads.
    enum class Run { inTurn, concurrent };
    bool edit(const QStringList& ids, const QString& actionName, const std::optional<EditKey>& coalescingKey,
              const std::function<void(Layer&)>& body, Run run = Run::inTurn);
    // The same for layers the caller found on the shown page, each once: `paths[k]` is where
    // `ids[k]` lies (`Page::pathsTo`), best in tree order (other orders are sorted first). No
    // coalescing key; the body runs on several threads at once (as `concurrent`).
    bool editFound(const QStringList& ids, const std::vector<const Page::Path*>& paths, const QString& actionName,
                   const std::function<void(Layer&)>& body);
    // Page transaction: runs the body on a copy of the shown page; one named undo step when the
    // content changed. False when nothing was committed.
    bool mutatePage(const QString& actionName, const std::function<void(Page&)>& body);
    // What the undo step of a move, nudge, resize or rotation keeps of each layer it changed:
    // the frame, and what else the gesture changes (a rotation the angle; a resize the flips
    // and the outline, children or erasures that follow the size).
    enum class Placing { frames, turns, sizes };
    // The same for a body that changes nothing but the frames of those layers, unless it moves
    // some into another container. When it moved none across, its undo step keeps their frames
    // instead of the page before: a move of thousands of layers then keeps a few bytes a layer
    // in the undo history instead of a copy of each.
    bool moveOnPage(const QString& actionName, const QStringList& ids, const std::function<void(Page&)>& body);
    // The same for a body that changes what `kept` names of the layers whose ids it returns
    // (none inside another) and nothing else, unless it moves some into another container.
    bool placeOnPage(const QString& actionName, Placing kept, const std::function<QStringList(Page&)>& body);
    // The same for a body that hands each layer it changes, as it was, to `keep` with its place
    // among the ids it returns (at most `most` of them) before changing it, on any thread: what
    // the undo step keeps is then gathered while the layers change rather than looked up after.
    using Keep = std::function<void(const Layer& was, qsizetype place)>;
    bool placeOnPage(const QString& actionName, Placing kept, qsizetype most,
                     const std::function<QStringList(Page&, const Keep&)>& body);

    void undo();
    void redo();
    void endCoalescing();

    // Writes a page into the source after repairing impossible geometry, and shows it when it
    // is the shown page. The change it made, for `finishCommit`; `known` when the caller knows
    // it (no comparison of the pages then); `keepsLayers` when the page holds every layer of the
    // shown one still (moved, none taken away), so that the selection needs no check.
    PageChange apply(const Page& page, int index, const std::shared_ptr<DocumentSource>& src,
                     std::optional<PageChange> known = std::nullopt, bool keepsLayers = false);
    // The end of every commit: raises the revision, marks the document dirty and reports the
    // change.
    void finishCommit(const PageChange& change);
    // The end of every page command (adding, deleting, moving, renaming pages): announces the
    // new page list, shows the page at the (clamped) index and clears the selection.
    void pageListDidChange(int index);
    void refreshUndoState();
    // Registers an inverse step of an operation that is not a snapshot (adding, deleting,
    // pasting layers, page commands). Ends a running coalesced edit.
    void registerStep(const QString& actionName, UndoManager::Handler handler);
    // Whether an operation may commit now: refuses (with a status) while the shown page loads.
    bool canCommit();
    // Whether a page may replace the shown one: refuses (with a status) layers nested deeper
    // than the document file can hold, since the document could no longer be saved.
    bool canCommitPage(const Page& page);
    // Why the page can't be committed (see `canCommitPage`), or nothing.
    static std::optional<QString> pageRefusal(const Page& page);
    // Keeps only the selected ids that the shown page holds.
    void dropVanishedFromSelection();

    // Stable identities of the pages of the current source, in page order: undo steps hold a
    // page's identity and find its index when they run, so page insertions and moves in between
    // never make them act on a neighbouring page.
    quint64 pageKey(int index) const;
    std::optional<int> pageIndexOf(quint64 key) const;
    quint64 insertPageKey(int index);
    void restorePageKey(int index, quint64 key);
    void removePageKey(int index);
    void movePageKey(int from, int to);
    // Shows the page with that identity (loading it); returns its index or none.
    std::optional<int> showPageForStep(quint64 key);
    // The page with that identity and its index, as a step finds it when it runs; none once the
    // page is gone.
    std::optional<std::pair<int, Page>> pageForStep(quint64 key) const;

signals:
    void sourceChanged();
    void urlChanged();
    void pageIndexChanged();
    void selectionChanged();
    void pageChanged();
    void pageTokenChanged();
    void revisionChanged();
    void isPageLoadingChanged();
    void fontWarningsChanged();
    void isDirtyChanged();
    void canUndoChanged();
    void canRedoChanged();
    // The source's content (pages, page list, images) changed without a new source object.
    void sourceContentChanged();
    // After every commit, undo and redo of page content and every page command.
    void committed(const ql::PageChange& change);
    // A text for the window's status line.
    void statusReport(const QString& text);
    // A new document is being installed for that file (before `url` changes).
    void resetting(const QString& url);
    // Every assignment of `isDirty`, also of an equal value.
    void markedDirty();
    void markedClean();

private:
    // The layer edit's commit once its layers are found: `paths` as for `editFound`, read only
    // when `run` is `concurrent` (in turn, the layers are found by their ids).
    bool commitEdit(LayerSet restore, const std::vector<const Page::Path*>& paths, const QString& actionName,
                    const std::optional<EditKey>& key, const std::function<void(Layer&)>& body, Run run);
    void registerLayerStep(LayerSet restore, quint64 pageKey, std::shared_ptr<RedoBox> box, const QString& name);
    void runLayerStep(const LayerSet& restore, quint64 pageKey, const std::shared_ptr<RedoBox>& box, const QString& name);
    void registerPageStep(quint64 pageKey, LayerList layers, const QString& name);
    void runPageStep(quint64 pageKey, const LayerList& layers, const QString& name);
    // A step that gives those layers what `placements` keeps of them, and registers what they
    // had as its inverse (the same placements, exchanged with the layers).
    struct Placements;
    void registerPlaceStep(quint64 pageKey, QStringList ids, std::shared_ptr<Placements> placements, const QString& name);
    void runPlaceStep(quint64 pageKey, const QStringList& ids, const std::shared_ptr<Placements>& placements,
                      const QString& name);
    // Notes the layers still on the page and their containers as changed by a layer edit (looked
    // up together; a layer at the top level has no containers to look up).
    static void noteChangedLayers(const Page& page, const QStringList& ids, PageChange& change);
    // The same for layers whose contents changed with them (a resize's children).
    static void noteChangedLayersWithin(const Page& page, const QStringList& ids, PageChange& change);
    // Whether a commit's change is listened to: what a commit did is found only then (a layer
    // edit of many layers would look every one up again and gather their ids into a set).
    bool reportsChanges() const;

    std::shared_ptr<DocumentSource> source_;
    QString url_;
    QString untitledName_;
    int pageIndex_ = 0;
    QSet<QString> selection_;
    std::optional<Page> page_;
    int pageToken_ = 0;
    int revision_ = 0;
    bool isPageLoading_ = false;
    FontWarnings fontWarnings_;
    bool isDirty_ = false;
    bool canUndo_ = false;
    bool canRedo_ = false;
    UndoManager undoManager_;
    std::optional<EditKey> coalescing_;
    std::shared_ptr<RedoBox> coalescingRedo_;
    quint64 editGeneration_ = 0;
    std::vector<quint64> pageKeys_;
    quint64 nextPageKey_ = 1;
    quint64 loadGeneration_ = 0;
};

} // namespace ql
