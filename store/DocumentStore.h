#pragma once

#include "core/Axis.h"
#include "core/DocumentSource.h"
#include "core/Layer.h"
#include "core/Page.h"
#include "core/ops/VectorPath.h"
#include "store/EditKey.h"
#include "store/Task.h"
#include "store/Tools.h"
#include "store/UndoManager.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace ql {

struct DocumentCommand;

// A one-shot zoom request to the canvas: writers raise the serial, the canvas performs each
// serial once.
struct ZoomRequest {
    int serial = 0;
    ZoomIntent intent = ZoomIntent::fit;
    friend bool operator==(const ZoomRequest&, const ZoomRequest&) = default;
};

// The state of one document window: the open document, the shown page, the selection, the
// tool, the status line and undo. Lives on the main thread. Every published field notifies on
// every assignment, also of an equal value; views re-read the state.
class DocumentStore : public QObject {
    Q_OBJECT
public:
    using Tool = ql::Tool;
    static std::optional<Tool> toolFromRaw(const QString& raw);
    static QString rawValue(Tool tool);
    // Whether the tool draws a box on the canvas.
    static bool draws(Tool tool) { return drawsBox(tool); }

    using PixelPick = ql::PixelPick;

    struct Alarm {
        QUuid id = QUuid::createUuid();
        QString title;
        QString detail;
        bool settings = false; // the alert offers to open the settings window
    };

    struct EditingPoint {
        int index = 0;
        CurveMode mode = CurveMode::straight;
        friend bool operator==(const EditingPoint&, const EditingPoint&) = default;
    };

    // The layers as they are after a layer edit; shared by its undo step and, while the edit is
    // coalescing, by the store, so a coalesced run updates what the step will redo.
    struct RedoBox {
        QHash<QString, Layer> layers;
    };

    struct Recovery {
        QString snapshot;
        QString sidecar;
        std::optional<QString> original;
    };

    struct AlignPointsRequest {
        int serial = 0;
        AlignEdge edge = AlignEdge::left;
    };
    struct PointModeRequest {
        int serial = 0;
        CurveMode mode = CurveMode::straight;
    };

    struct DragStart {
        QHash<QString, QPointF> origins;
        int page = 0;
    };
    struct RotateStart {
        QHash<QString, double> angles;
        QHash<QString, QRectF> frames;
    };

    using FontWarnings = QList<QPair<QString, QString>>;

    static constexpr const char* kInitialStatus = "Open an .ql.png or a .sketch file";

    explicit DocumentStore(QObject* parent = nullptr);
    ~DocumentStore() override;

    // Published state.
    const std::shared_ptr<DocumentSource>& source() const { return source_; }
    void setSource(std::shared_ptr<DocumentSource> source);
    // The file Save writes to; empty when the document has none.
    const QString& url() const { return url_; }
    void setUrl(const QString& url);
    int pageIndex() const { return pageIndex_; }
    void setPageIndex(int index);
    const QSet<QString>& selection() const { return selection_; }
    void setSelection(const QSet<QString>& selection);
    PixelPick pixelPick() const { return pixelPick_; }
    void setPixelPick(PixelPick pick);
    int wandTolerance() const { return wandTolerance_; }
    void setWandTolerance(int tolerance);
    Tool tool() const { return tool_; }
    void setTool(Tool tool);
    const std::optional<QString>& pendingTextEdit() const { return pendingTextEdit_; }
    void setPendingTextEdit(const std::optional<QString>& id);
    const std::optional<Alarm>& alarm() const { return alarm_; }
    void setAlarm(const std::optional<Alarm>& alarm);
    const ZoomRequest& zoomRequest() const { return zoomRequest_; }
    void setZoomRequest(const ZoomRequest& request);
    void requestZoom(ZoomIntent intent);
    const std::optional<EditingPoint>& editingPoint() const { return editingPoint_; }
    void setEditingPoint(const std::optional<EditingPoint>& point);
    const QSet<int>& selectedPoints() const { return selectedPoints_; }
    void setSelectedPoints(const QSet<int>& points);
    const std::optional<AlignPointsRequest>& alignPointsRequest() const { return alignPointsRequest_; }
    void raiseAlignPointsRequest(AlignEdge edge);
    const std::optional<PointModeRequest>& pointModeRequest() const { return pointModeRequest_; }
    void raisePointModeRequest(CurveMode mode);
    const QString& status() const { return status_; }
    void setStatus(const QString& status);
    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading);
    bool isPageLoading() const { return isPageLoading_; }
    void setIsPageLoading(bool loading);
    const FontWarnings& fontWarnings() const { return fontWarnings_; }
    void setFontWarnings(const FontWarnings& warnings);
    const std::optional<Page>& page() const { return page_; }
    void setPage(const std::optional<Page>& page);
    int pageToken() const { return pageToken_; }
    void setPageToken(int token);
    int revision() const { return revision_; }
    void setRevision(int revision);
    // The page drawn as the saved file's picture; it follows its page through moves and deletes.
    int coverPage() const { return source_ ? source_->coverPage() : 0; }
    void setCoverPage(int index)
    {
        if (source_)
            source_->setCoverPage(index);
    }
    UndoManager& undoManager() { return undoManager_; }
    bool isDirty() const { return isDirty_; }
    void setIsDirty(bool dirty);
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    bool pendingUsesModel() const { return pendingUsesModel_; }
    void setPendingUsesModel(bool uses);
    const std::optional<QString>& pixelSelectID() const { return pixelSelectID_; }
    void setPixelSelectID(const std::optional<QString>& id);
    int editPathToken() const { return editPathToken_; }
    void setEditPathToken(int token);
    const std::optional<QString>& croppingID() const { return croppingID_; }
    void setCroppingID(const std::optional<QString>& id);

    // Working state of gestures and jobs.
    QPointer<QObject> window;
    std::optional<DragStart> dragStart;
    QHash<QString, QRectF> resizeStart;
    RotateStart rotateStart;
    Task aiDrawTask;
    Task vectorizeTask;
    Task removeTask;
    std::optional<QRectF> pixelSelectRect;
    const QString autosaveID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<EditKey>& coalescing() const { return coalescing_; }

    // Derived values.
    QString displayName() const;
    std::optional<QString> selectedLayerID() const;
    // A window that may receive a file: no file, no unsaved work, and nothing being opened.
    bool isVacant() const;

    // Document installers.
    void newDocument();
    void adopt(const Document& document, const DocumentSource::Images& images);
    // Reads a file in the background and installs it here; a window with unsaved changes hands
    // it to the shell's queue instead. The later of two opens wins.
    void open(const QString& path);
    // Asks for a file and opens it here when this window is vacant, else queues it.
    void openPanel();
    // Writes the document to its file (Save As when it has none). The completion gets whether
    // the file was written; it is called exactly once.
    void save(std::function<void(bool)> completion = {});
    void saveAs(std::function<void(bool)> completion = {});

    // Recovery snapshots.
    static QString recoveryDir();
    static void setRecoveryDirOverride(const QString& folder);
    // Queues the snapshot of this document (when it has unsaved changes) on the recovery queue.
    void autosaveNow();
    static QList<Recovery> pendingRecoveries();
    // Reads a snapshot into this window, unsaved, in the background (the window is loading
    // meanwhile, so it is not vacant); a pair that can't be read is kept aside in the "Damaged"
    // folder and reported, never deleted. The pair is removed once the document is in place. A
    // window that got unsaved work or another file meanwhile hands the snapshot back to the
    // shell.
    void restoreFromRecovery(const Recovery& recovery);
    static void discardRecovery(const Recovery& recovery);
    // Waits until every queued snapshot write and deletion has finished; true when all that
    // were queued since the last drain succeeded.
    static bool flushRecoveryQueue();
    // The same without blocking: `done` runs on the main thread once the work queued so far has
    // finished.
    static void whenRecoveryQueueIdle(std::function<void(bool)> done);
    // Raised by every change that makes the document dirty: a snapshot taken at one value
    // holds every change up to it.
    quint64 editGeneration() const { return editGeneration_; }

    // The file being read into this window, empty when none.
    const QString& openingPath() const { return openingPath_; }

    // Layer edit: runs the body on each listed layer of the shown page (found anywhere in its
    // tree) as one named undo step; continuous edits with an equal key merge into one step until
    // the selection changes or another step registers.
    // False when nothing was committed (no page, no id found, or the page is still loading).
    bool edit(const QStringList& ids, const QString& actionName, const std::optional<EditKey>& coalescingKey,
              const std::function<void(Layer&)>& body);
    // Page transaction: runs the body on a copy of the shown page; one named undo step when the
    // content changed. False when nothing was committed.
    bool mutatePage(const QString& actionName, const std::function<void(Page&)>& body);

    void undo();
    void redo();
    void endCoalescing();

    // Commits a page into the source after repairing impossible geometry.
    void apply(const Page& page, int index, const std::shared_ptr<DocumentSource>& src);
    void refreshUndoState();
    // Registers an inverse step of an operation that is not a snapshot (adding, deleting,
    // pasting layers, page commands). Ends a running coalesced edit.
    void registerStep(const QString& actionName, UndoManager::Handler handler);

    // Stable identities of the pages of the current source, in page order: undo steps hold a
    // page's identity and find its index when they run, so page insertions and moves in between
    // never make them act on a neighbouring page.
    quint64 pageKey(int index) const;
    std::optional<int> pageIndexOf(quint64 key) const;
    // Page commands keep the identities in step with the source.
    quint64 insertPageKey(int index);
    void removePageKey(int index);
    void movePageKey(int from, int to);

    // Whether an operation may commit now: refuses (with a status) while the shown page loads.
    bool canCommit();

    // Recovery snapshots: the delay after the first unsaved change of a burst.
    static constexpr int kAutosaveDelayMs = 3000;
    bool isAutosavePending() const { return autosaveTimer_.isActive(); }

    // ==== Moving, resizing, rotating, skewing and distorting; selection commands; adding,
    // ==== removing and restoring layers; arrange and layer commands (store/Transforms.cpp,
    // ==== store/Selection.cpp, store/LayerCommands.cpp, store/Arrange.cpp)
    // Gestures come as begin/end pairs: the begin remembers the start geometry, the end applies
    // the gesture's total result to it as one page step. Every committing call answers whether
    // it committed; while the shown page loads none does.
    void beginDrag(const QString& id);
    // Offset in page points. Layers inside another dragged layer travel with it.
    bool endDrag(QPointF offset);
    // Moves the selection by page points, as one step of its own.
    bool nudge(double dx, double dy);
    void beginResize();
    bool endResize(QSizeF scale, QPointF anchor);
    void beginRotate();
    bool endRotate(double degrees, QPointF centre);
    // A page offset in the coordinates of the layer's parent.
    static QPointF inParentSpace(QPointF offset, const QString& id, const Page& page);

    // Distortion of one layer. The canvas calls these on every drag event with the handle's
    // current result; the calls of one drag merge into one step by key.
    bool skew(const QString& id, double x, double y);
    // Corner 0…3 (top-left, top-right, bottom-right, bottom-left) of an image's warp, in unit
    // coordinates of its frame.
    bool warpCorner(const QString& id, int corner, QPointF to);
    // Makes a shape a path with the given outline (own coordinates) and frame, then maps it to
    // the four corners (unit coordinates of the frame).
    bool perspective(const QString& id, const PathData& outline, const QRectF& frame,
                     const std::array<QPointF, 4>& corners);
    bool unskew();
    bool flattenDistort();

    // Selection.
    void select(const std::optional<QString>& id, bool extend);
    // The marquee: what the rectangle (page coordinates) catches on the page the canvas shows.
    void selectAll(const QRectF& rect, const Page& page, bool extend);
    void selectAll();
    // The selected non-artboard layer drawn in front, walking groups (not combined shapes).
    std::optional<QString> frontmostSelected(const Page& page) const;

    // Adding and removing layers; their undo steps name the page by its identity.
    // Adds the layer in front of the shown page (into the artboard it lies on) and selects it.
    bool addLayer(const Layer& layer, const QString& actionName);
    // Erases the drawn pixel box, or removes every selected layer as one step. Redo removes
    // exactly the layers the step recorded, on their page.
    bool deleteSelection();

    // Arrange and layer commands on the selection.
    bool rename(const QString& id, const QString& name);
    bool toggleLock();
    bool toggleLockOrHide(bool hide);
    bool flipSelection(bool horizontal);
    bool groupSelection();
    bool ungroupSelection();
    bool toggleMask();
    bool toggleIgnoreMask();
    // With two or more path points selected, asks the canvas to align those instead.
    bool align(AlignEdge edge, const QString& name);
    bool distribute(Axis axis, const QString& actionName);
    bool bringToFront();
    bool bringForward();
    bool sendBackward();
    bool sendToBack();
    bool combineSelection(BooleanOp op);
    bool convertToOutlines();
    bool flattenSelection();
    // Returns the report of the simplify run ("Nothing selected." without a selection).
    QString simplifySelection(double detail, bool* committed = nullptr);
    // Adds a layer of a kind word ("artboard", "star", "polygon") with default geometry.
    bool insert(const QString& kind, const QString& actionName);
    bool insertArtboardFromSelection();
    // The layer list's drop: moves layers into a container (none: the top level) at an index of
    // its children, keeping where they lie on the page.
    bool moveLayers(const QStringList& ids, const std::optional<QString>& into, int at);
    // ==== end of section: transforms, selection, layers, arrange

    // ==== Pages; style setters; path and shape commands (store/Pages.cpp, store/Styles.cpp,
    // ==== store/PathCommands.cpp)

    // Pages. Each command refuses while the shown page loads and tells whether it changed the
    // document. Deleting, moving and renaming are undoable; adding and duplicating are not.
    bool addPage();
    bool duplicatePage();
    bool deletePage(int index);
    bool movePage(int from, int to);
    // Any non-blank name, trimmed; names may repeat.
    bool renamePage(int index, const QString& name);
    // The base name when no page has it (and it is not "Page"), else a numbered variant.
    QString uniquePageName(const QString& base) const;

    // Dash styles of a border; the pattern scales with the border's thickness.
    class BorderDash {
    public:
        enum Style { solid, dashed, dotted };
        constexpr BorderDash(Style s = solid) : style(s) {}
        static std::optional<BorderDash> fromRaw(const QString& raw);
        QString rawValue() const;
        // Dash and gap lengths for a thickness (at least 0.5 counts); empty for solid.
        std::vector<double> pattern(double thickness) const;
        static const std::vector<BorderDash>& allCases();
        Style style;
        friend bool operator==(BorderDash, BorderDash) = default;
    };

    // Style setters: one named layer edit of one layer of the shown page. An index outside its
    // list, or a layer the setter doesn't apply to, changes nothing and registers no step.
    bool setFillColor(const QString& id, int fill, const Color& color);
    bool setGradientStopColor(const QString& id, int fill, int stop, const Color& color);
    bool setBorderColor(const QString& id, int border, const Color& color);
    bool setBorderThickness(const QString& id, int border, double thickness);
    bool setBorderDash(const QString& id, int border, BorderDash dash);
    bool setBorderPosition(const QString& id, int border, BorderPosition position);
    bool setCornerStyle(const QString& id, CornerStyle style);
    // With no points: the whole layer's radius (per-anchor radii cleared); with points, on a
    // path layer: those anchors' own radii.
    bool setCornerRadius(double radius, const QString& id, const QSet<int>& points);
    bool setArtboardBackground(const QString& id, const Color& color);
    bool addFill(const QString& id);
    bool removeFill(const QString& id, int fill);
    bool addBorder(const QString& id);
    bool removeBorder(const QString& id, int border);
    bool addShadow(const QString& id);
    bool removeShadow(const QString& id, int shadow);
    bool editShadow(const QString& id, int shadow, const QString& actionName, const std::optional<EditKey>& coalescingKey,
                    const std::function<void(Shadow&)>& body);
    bool editText(const QString& id, const QString& actionName, const std::optional<EditKey>& coalescingKey,
                  const std::function<void(TextRun&)>& body);
    bool setBooleanOp(const QString& id, BooleanOp op);
    bool setAutoShape(const QString& id, std::optional<int> sides, std::optional<double> innerRatio);

    // Path and shape commands.
    // The title of a tool as it appears in action names ("Rectangle", "Vector" …).
    static QString toolTitle(Tool tool);
    // Places the shape a box tool drew and returns to the select tool; the new layer's id.
    std::optional<QString> placeShape(Tool tool, const QRectF& box);
    // A finished pen path becomes a new "Path" (closed) or "Line" (open) layer.
    bool commitDrawnPath(const VectorPath& path);
    // Writes a path edited point by point (in the layer's own coordinates) into the layer.
    bool commitEditedPath(const VectorPath& path, const QString& layerID, const QString& actionName);
    // A cut that split the path: the layer keeps `kept`; a copy holding `cutOff` goes directly
    // beneath it.
    bool splitEditedPath(const VectorPath& kept, const VectorPath& cutOff, const QString& layerID);
    void armScissors();
    // One path layer is selected on the shown page.
    bool canEditPath() const;
    void setPointMode(CurveMode mode);

private:
    // The last step of every page command: announce the new page list, show the page at the
    // (clamped) index, clear the selection.
    void pageDidChange(int index);
    void restorePageKey(int index, quint64 key);
    // The steps of the page commands name their page by its key, so pages added in between
    // never make them act on a neighbour.
    bool removePageAt(int index);
    void reinsertPage(const Page& page, int index, quint64 key, bool asCover);
    void movePageWithKey(quint64 key, int to);
    void renamePageWithKey(quint64 key, const QString& name);
    // A layer edit of one layer after a check that the edit applies to it.
    bool editWhen(const QString& id, const std::function<bool(const Layer&)>& applies, const QString& actionName,
                  const std::optional<EditKey>& coalescingKey, const std::function<void(Layer&)>& body);

public:
    // ==== end of section: pages, styles, paths

    // ==== Exporting; copying layers to the clipboard (store/Exporting.cpp, store/Copying.cpp)
    enum class ExportFormat { svg, png, jpg };
    static constexpr ExportFormat kExportFormats[] = {ExportFormat::svg, ExportFormat::png, ExportFormat::jpg};
    // The raw value is also the file extension ("svg", "png", "jpg").
    static QString rawValue(ExportFormat format);
    static std::optional<ExportFormat> exportFormatFromRaw(const QString& raw);
    // The format's word in panel messages and status texts ("SVG", "PNG", "JPG").
    static QString formatWord(ExportFormat format);
    // The file-name slug of a name: lower case, letters and numbers kept, every run of other
    // characters one hyphen, none at the ends; "page" when nothing is left.
    static QString slugify(const QString& name);

    // The shown page as one SVG file, at a place the user chooses.
    void exportCurrentPage();
    // Every page as an SVG file into a folder the user chooses; written in the background.
    void exportAllPages();
    // Each selected layer (in document order), or each artboard of the shown page, as its own
    // file: one file through a save panel, several into a chosen folder. Names that would repeat
    // get "-2", "-3" … so no file of the same export replaces another.
    void exportSelected(ExportFormat format, double scale);
    void exportArtboards(ExportFormat format, double scale);

    // The clipboard flavour of copied layers.
    static QString pasteboardType() { return QStringLiteral("com.quillane.layers"); }
    // Puts the selected layers of the shown page on the clipboard: the own flavour at once, and
    // a picture (PNG, TIFF) and SVG text made only when a program asks for them. Changes nothing
    // in the document.
    void copySelection();
    // Pictures and SVG texts made for copied layers in this process, for checking that Copy
    // leaves them until they are asked for.
    static int clipboardFlavoursMade();

private:
    void exportIsolated(const std::vector<struct IsolatedLayer>& items, ExportFormat format, double scale,
                        const QString& what);
    // The selected ids on the shown page in document order (parents before their children).
    QStringList selectionInDocumentOrder() const;

public:
    // ==== end of section: export, copy

    // ==== Command runner; placing images for agents (store/CommandRunner.cpp,
    // ==== store/AgentImages.cpp)
    // The document as plain text for a language model or an agent: its name, its pages, the
    // selection and the shown page's layer tree. "No document open." without a shown page.
    QString describeDocument() const;
    // How many distinct layers the batch would change on the shown page: a dry run on a copy,
    // so a command without a selector counts what the run gives it (the layer an add created,
    // what a select matched). Changes nothing.
    int countAffected(const std::vector<DocumentCommand>& commands) const;
    // The question asked before a large batch runs: how many layers, and on which artboards.
    // Empty without a shown page.
    QString describeAffected(const std::vector<DocumentCommand>& commands) const;
    // Runs the batch on the shown page as one undo step, named by the single command's summary
    // or by the count and " Changes"; the run's selection becomes the store's. The report.
    QString run(const std::vector<DocumentCommand>& commands);

    // Places a picture for an outside agent on the shown page, or in the named top-level
    // artboard, as the undo step "Place Image", and selects it. Every outcome, refusals
    // included, is the returned line; nothing goes to the status line.
    QString placeImageFromAPI(const QByteArray& data, const QString& name, const std::optional<QString>& artboardNamed,
                              std::optional<double> x, std::optional<double> y, std::optional<double> width,
                              std::optional<double> height);
    // Installs a replacement of the open document's source (the same pages, say, with a picture
    // added). A load of the shown page that is still running was begun on the former source and
    // would never be installed, so the page is loaded again from the new one.
    void replaceSource(std::shared_ptr<DocumentSource> source);

private:
    // The dry run behind countAffected and describeAffected: the affected ids, and the page as
    // the batch would leave it (where added layers are found).
    std::pair<QSet<QString>, std::optional<Page>> dryRun(const std::vector<DocumentCommand>& commands) const;

public:
    // ==== end of section: command runner, agent images

signals:
    void sourceChanged();
    void urlChanged();
    void pageIndexChanged();
    void selectionChanged();
    void pixelPickChanged();
    void wandToleranceChanged();
    void toolChanged();
    void pendingTextEditChanged();
    void alarmChanged();
    void zoomRequestChanged();
    void editingPointChanged();
    void selectedPointsChanged();
    void alignPointsRequestChanged();
    void pointModeRequestChanged();
    void statusChanged();
    void isLoadingChanged();
    void isPageLoadingChanged();
    void fontWarningsChanged();
    void pageChanged();
    void pageTokenChanged();
    void revisionChanged();
    void isDirtyChanged();
    void canUndoChanged();
    void canRedoChanged();
    void pendingUsesModelChanged();
    void pixelSelectIDChanged();
    void editPathTokenChanged();
    void croppingIDChanged();
    // The source's content (pages, page list, images) changed without a new source object.
    void sourceContentChanged();
    // The window got another document (new, adopted or opened); `url` is its file, empty when it
    // has none. Sent before `url` takes the new value, so a listener can leave the former file.
    void documentReset(const QString& url);

private:
    void reset(std::shared_ptr<DocumentSource> source, const QString& url);
    void install(const QString& path, quint64 token, const Result<Imported>& outcome);
    void loadCurrentPage();
    void scheduleAutosave();
    void clearRecovery();
    void keepDamagedRecovery(const Recovery& recovery, const QString& error);
    void registerLayerStep(QHash<QString, Layer> restore, quint64 pageKey, std::shared_ptr<RedoBox> box,
                           const QString& name);
    void runLayerStep(const QHash<QString, Layer>& restore, quint64 pageKey, const std::shared_ptr<RedoBox>& box,
                      const QString& name);
    void registerPageStep(quint64 pageKey, LayerList layers, const QString& name);
    void runPageStep(quint64 pageKey, const LayerList& layers, const QString& name);
    // Shows the page with that identity (loading it); returns its index or none.
    std::optional<int> showPageForStep(quint64 key);
    // Keeps only the selected ids that the shown page holds.
    void dropVanishedFromSelection();

    std::shared_ptr<DocumentSource> source_;
    QString url_;
    int pageIndex_ = 0;
    QSet<QString> selection_;
    PixelPick pixelPick_ = PixelPick::brush;
    int wandTolerance_ = 32;
    Tool tool_ = Tool::select;
    std::optional<QString> pendingTextEdit_;
    std::optional<Alarm> alarm_;
    ZoomRequest zoomRequest_;
    std::optional<EditingPoint> editingPoint_;
    QSet<int> selectedPoints_;
    std::optional<AlignPointsRequest> alignPointsRequest_;
    std::optional<PointModeRequest> pointModeRequest_;
    QString status_ = QString::fromUtf8(kInitialStatus);
    bool isLoading_ = false;
    bool isPageLoading_ = false;
    FontWarnings fontWarnings_;
    std::optional<Page> page_;
    int pageToken_ = 0;
    int revision_ = 0;
    UndoManager undoManager_;
    bool isDirty_ = false;
    bool canUndo_ = false;
    bool canRedo_ = false;
    std::optional<EditKey> coalescing_;
    std::shared_ptr<RedoBox> coalescingRedo_;
    bool pendingUsesModel_ = false;
    std::optional<QString> pixelSelectID_;
    int editPathToken_ = 0;
    std::optional<QString> croppingID_;

    void writeToDisk(std::function<void(bool)> completion);
    QString openingPath_;
    quint64 editGeneration_ = 0; // raised by every change that makes the document dirty
    bool saveRunning_ = false;
    std::vector<std::function<void(bool)>> queuedSaves_;
    quint64 openToken_ = 0;
    std::vector<quint64> pageKeys_;
    quint64 nextPageKey_ = 1;
    quint64 loadGeneration_ = 0;
    QTimer autosaveTimer_;
};

} // namespace ql
