#pragma once

#include "core/Axis.h"
#include "core/DocumentSource.h"
#include "core/Layer.h"
#include "core/Page.h"
#include "core/commands/CommandRun.h"
#include "core/picture/BitmapImage.h"
#include "core/picture/PictureFile.h"
#include "core/ops/VectorPath.h"
#include "store/EditKey.h"
#include "store/Tools.h"
#include "store/UndoManager.h"
#include "store/files/DocumentFiles.h"
#include "store/session/DocumentSession.h"
#include "store/session/PageChange.h"
#include "store/window/WindowState.h"

#include <QFuture>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace ql {

class Shell;
struct DocumentCommand;

// The one object a document window holds: its document session (the document, the shown page,
// the selection, undo and the commit transactions), its window state (tool, status, requests
// to the canvas), its document files (open, save, recovery, export) and its conversation. The
// operations on the document are members here; each commits through the session.
class DocumentStore : public QObject {
    Q_OBJECT
public:
    using Tool = ql::Tool;
    static std::optional<Tool> toolFromRaw(const QString& raw);
    static QString rawValue(Tool tool);
    // Whether the tool draws a box on the canvas.
    static bool draws(Tool tool) { return drawsBox(tool); }

    using PixelPick = ql::PixelPick;
    using Alarm = WindowState::Alarm;
    using EditingPoint = WindowState::EditingPoint;
    using AlignPointsRequest = WindowState::AlignPointsRequest;
    using PointModeRequest = WindowState::PointModeRequest;
    using DragStart = WindowState::DragStart;
    using RotateStart = WindowState::RotateStart;
    using RedoBox = DocumentSession::RedoBox;
    using Recovery = ql::Recovery;
    using FontWarnings = DocumentSession::FontWarnings;

    static constexpr const char* kInitialStatus = WindowState::kInitialStatus;

    explicit DocumentStore(QObject* parent = nullptr);
    ~DocumentStore() override;

    // The parts.
    DocumentSession& session() { return session_; }
    const DocumentSession& session() const { return session_; }
    WindowState& windowState() { return windowState_; }
    const WindowState& windowState() const { return windowState_; }
    DocumentFiles& files() { return files_; }
    const DocumentFiles& files() const { return files_; }

    // The application shell this window asks for file choices, queues, the clipboard and
    // alerts; none (tests, tools): those asks do nothing.
    Shell* shell() const { return files_.shell(); }
    void setShell(Shell* shell) { files_.setShell(shell); }

    // Set by the shell when the window is shown; the store itself never reads it.
    QPointer<QObject> window;

    // Published state of the session.
    const std::shared_ptr<DocumentSource>& source() const { return session_.source(); }
    void setSource(std::shared_ptr<DocumentSource> source) { session_.setSource(std::move(source)); }
    // The file Save writes to; empty when the document has none.
    const QString& url() const { return session_.url(); }
    void setUrl(const QString& url) { session_.setUrl(url); }
    int pageIndex() const { return session_.pageIndex(); }
    // Loads the page at the index, also when it is the shown one.
    void setPageIndex(int index) { session_.setPageIndex(index); }
    const QSet<QString>& selection() const { return session_.selection(); }
    void setSelection(const QSet<QString>& selection) { session_.setSelection(selection); }
    const std::optional<Page>& page() const { return session_.page(); }
    void setPage(const std::optional<Page>& page) { session_.setPage(page); }
    int pageToken() const { return session_.pageToken(); }
    void setPageToken(int token) { session_.setPageToken(token); }
    int revision() const { return session_.revision(); }
    void setRevision(int revision) { session_.setRevision(revision); }
    bool isPageLoading() const { return session_.isPageLoading(); }
    void setIsPageLoading(bool loading) { session_.setIsPageLoading(loading); }
    const FontWarnings& fontWarnings() const { return session_.fontWarnings(); }
    void setFontWarnings(const FontWarnings& warnings) { session_.setFontWarnings(warnings); }
    bool isDirty() const { return session_.isDirty(); }
    void setIsDirty(bool dirty) { session_.setIsDirty(dirty); }
    bool canUndo() const { return session_.canUndo(); }
    bool canRedo() const { return session_.canRedo(); }
    UndoManager& undoManager() { return session_.undoManager(); }
    const std::optional<EditKey>& coalescing() const { return session_.coalescing(); }
    quint64 editGeneration() const { return session_.editGeneration(); }
    // The page drawn as the saved file's picture; it follows its page through moves and deletes.
    int coverPage() const { return source() ? source()->coverPage() : 0; }
    void setCoverPage(int index)
    {
        if (source())
            source()->setCoverPage(index);
    }

    // Published state of the window.
    Tool tool() const { return windowState_.tool(); }
    void setTool(Tool tool) { windowState_.setTool(tool); }
    PixelPick pixelPick() const { return windowState_.pixelPick(); }
    void setPixelPick(PixelPick pick) { windowState_.setPixelPick(pick); }
    int wandTolerance() const { return windowState_.wandTolerance(); }
    void setWandTolerance(int tolerance) { windowState_.setWandTolerance(tolerance); }
    bool pendingUsesModel() const { return windowState_.pendingUsesModel(); }
    void setPendingUsesModel(bool uses) { windowState_.setPendingUsesModel(uses); }
    const QString& status() const { return windowState_.status(); }
    void setStatus(const QString& status) { windowState_.setStatus(status); }
    const std::optional<Alarm>& alarm() const { return windowState_.alarm(); }
    void setAlarm(const std::optional<Alarm>& alarm) { windowState_.setAlarm(alarm); }
    bool isLoading() const { return windowState_.isLoading(); }
    void setIsLoading(bool loading) { windowState_.setIsLoading(loading); }
    const ZoomRequest& zoomRequest() const { return windowState_.zoomRequest(); }
    void setZoomRequest(const ZoomRequest& request) { windowState_.setZoomRequest(request); }
    void requestZoom(ZoomIntent intent) { windowState_.requestZoom(intent); }
    const std::optional<AlignPointsRequest>& alignPointsRequest() const { return windowState_.alignPointsRequest(); }
    void raiseAlignPointsRequest(AlignEdge edge) { windowState_.raiseAlignPointsRequest(edge); }
    const std::optional<PointModeRequest>& pointModeRequest() const { return windowState_.pointModeRequest(); }
    void raisePointModeRequest(CurveMode mode) { windowState_.raisePointModeRequest(mode); }
    const std::optional<QString>& pendingTextEdit() const { return windowState_.pendingTextEdit(); }
    void setPendingTextEdit(const std::optional<QString>& id) { windowState_.setPendingTextEdit(id); }
    const std::optional<EditingPoint>& editingPoint() const { return windowState_.editingPoint(); }
    void setEditingPoint(const std::optional<EditingPoint>& point) { windowState_.setEditingPoint(point); }
    const QSet<int>& selectedPoints() const { return windowState_.selectedPoints(); }
    void setSelectedPoints(const QSet<int>& points) { windowState_.setSelectedPoints(points); }
    int editPathToken() const { return windowState_.editPathToken(); }
    void setEditPathToken(int token) { windowState_.setEditPathToken(token); }
    const std::optional<QString>& croppingID() const { return windowState_.croppingID(); }
    void setCroppingID(const std::optional<QString>& id) { windowState_.setCroppingID(id); }
    const std::optional<QString>& pixelSelectID() const { return windowState_.pixelSelectID(); }
    void setPixelSelectID(const std::optional<QString>& id) { windowState_.setPixelSelectID(id); }

    // Derived values.
    QString displayName() const;
    std::optional<QString> selectedLayerID() const { return session_.selectedLayerID(); }
    // A window that may receive a file: no file, no unsaved work, and nothing being opened.
    bool isVacant() const { return files_.isVacant(); }

    // Document installers.
    void newDocument();
    void adopt(const Document& document, const DocumentSource::Images& images) { session_.adopt(document, images); }
    // Reads a file in the background and installs it here; a window with unsaved changes hands
    // it to the shell's queue instead. The later of two opens wins.
    void open(const QString& path) { files_.open(path); }
    // Asks for a file and opens it here when this window is vacant, else queues it.
    void openPanel() { files_.openPanel(); }
    // Writes the document to its file (Save As when it has none). The completion gets whether
    // the file was written; it is called exactly once.
    void save(std::function<void(bool)> completion = {}) { files_.save(std::move(completion)); }
    void saveAs(std::function<void(bool)> completion = {}) { files_.saveAs(std::move(completion)); }
    // The file being read into this window, empty when none; announced with `openingPathChanged`.
    const QString& openingPath() const { return files_.openingPath(); }

    // Recovery snapshots.
    static constexpr int kAutosaveDelayMs = DocumentFiles::kAutosaveDelayMs;
    // Names this window's recovery pair; fixed for the store's lifetime.
    const QString& autosaveID;
    static QString recoveryDir() { return DocumentFiles::recoveryDir(); }
    static void setRecoveryDirOverride(const QString& folder) { DocumentFiles::setRecoveryDirOverride(folder); }
    void autosaveNow() { files_.autosaveNow(); }
    bool isAutosavePending() const { return files_.isAutosavePending(); }
    static QList<Recovery> pendingRecoveries() { return DocumentFiles::pendingRecoveries(); }
    void restoreFromRecovery(const Recovery& recovery) { files_.restoreFromRecovery(recovery); }
    static void discardRecovery(const Recovery& recovery) { DocumentFiles::discardRecovery(recovery); }
    static bool flushRecoveryQueue() { return DocumentFiles::flushRecoveryQueue(); }
    static void whenRecoveryQueueIdle(std::function<void(bool)> done)
    {
        DocumentFiles::whenRecoveryQueueIdle(std::move(done));
    }

    // The commit transactions and undo (see DocumentSession).
    bool edit(const QStringList& ids, const QString& actionName, const std::optional<EditKey>& coalescingKey,
              const std::function<void(Layer&)>& body, DocumentSession::Run run = DocumentSession::Run::inTurn)
    {
        return session_.edit(ids, actionName, coalescingKey, body, run);
    }
    bool editFound(const QStringList& ids, const std::vector<const Page::Path*>& paths, const QString& actionName,
                   const std::function<void(Layer&)>& body)
    {
        return session_.editFound(ids, paths, actionName, body);
    }
    bool mutatePage(const QString& actionName, const std::function<void(Page&)>& body)
    {
        return session_.mutatePage(actionName, body);
    }
    bool moveOnPage(const QString& actionName, const QStringList& ids, const std::function<void(Page&)>& body)
    {
        return session_.moveOnPage(actionName, ids, body);
    }
    bool placeOnPage(const QString& actionName, DocumentSession::Placing kept, const std::function<QStringList(Page&)>& body)
    {
        return session_.placeOnPage(actionName, kept, body);
    }
    bool placeOnPage(const QString& actionName, DocumentSession::Placing kept, qsizetype most,
                     const std::function<QStringList(Page&, const DocumentSession::Keep&)>& body)
    {
        return session_.placeOnPage(actionName, kept, most, body);
    }
    void undo()
    {
        emit aboutToUndo();
        session_.undo();
    }
    void redo() { session_.redo(); }
    void endCoalescing() { session_.endCoalescing(); }
    void refreshUndoState() { session_.refreshUndoState(); }
    void registerStep(const QString& actionName, UndoManager::Handler handler)
    {
        session_.registerStep(actionName, std::move(handler));
    }
    bool canCommit() { return session_.canCommit(); }
    quint64 pageKey(int index) const { return session_.pageKey(index); }
    std::optional<int> pageIndexOf(quint64 key) const { return session_.pageIndexOf(key); }
    quint64 insertPageKey(int index) { return session_.insertPageKey(index); }

    // ==== Moving, resizing, rotating, skewing and distorting; selection commands; adding,
    // ==== removing and restoring layers; arrange and layer commands (store/commands/MoveResizeRotate.cpp,
    // ==== Distort.cpp, Selection.cpp, LayerCommands.cpp, Arrange.cpp there)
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
    // Degrees counter-clockwise on screen, as the canvas measures its ring; a layer's stored
    // rotation (what the panel's Angle shows) turns clockwise, so this turns by -degrees.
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
    // Erases the picked pixels (the wand's region or the drawn box), or removes every selected
    // layer as one step. Redo removes exactly the layers the step recorded, on their page.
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

    // ==== Pages; style setters; path and shape commands (store/commands/Pages.cpp,
    // ==== Styles.cpp, PathCommands.cpp there)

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

    // The same edits for every selected layer at once, as one step whose key merges a colour
    // drag: the first fill's colour (layers whose first fill is a gradient, or that have none,
    // are left alone) and the first border's colour.
    bool setSelectionFillColor(const Color& color);
    bool setSelectionBorderColor(const Color& color);
    // A border's new thickness (negative or not a number: 0); a dashed or dotted border keeps
    // its style and scales its dashes with it.
    static void applyBorderThickness(Border& border, double thickness);
    // The corner radius the panel shows: with points, their one shared radius; without, the
    // layer's radius unless its corners differ. None when there is no one value.
    static std::optional<double> cornerRadiusShown(const Layer& layer, const QSet<int>& points);
    // Gives a cropped image its whole picture back ("Remove Crop"); a layer without a crop, or
    // with an empty one, is left alone.
    bool removeCrop(const QString& id);
    // Empties the erasures of every selected layer as one page step under the name.
    bool clearErasing(const QString& actionName);
    // The wand's colour tolerance from a typed number: 1…160, whole (not a number: 1).
    void setWandToleranceFrom(double value);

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

    // ==== Exporting (DocumentFiles); copying layers to the clipboard (store/commands/Copying.cpp)
    using ExportFormat = DocumentFiles::ExportFormat;
    static constexpr auto& kExportFormats = DocumentFiles::kExportFormats;
    static QString rawValue(ExportFormat format) { return DocumentFiles::rawValue(format); }
    static std::optional<ExportFormat> exportFormatFromRaw(const QString& raw)
    {
        return DocumentFiles::exportFormatFromRaw(raw);
    }
    static QString formatWord(ExportFormat format) { return DocumentFiles::formatWord(format); }
    static QString slugify(const QString& name) { return DocumentFiles::slugify(name); }
    void exportCurrentPage() { files_.exportCurrentPage(); }
    void exportAllPages() { files_.exportAllPages(); }
    void exportSelected(ExportFormat format, double scale) { files_.exportSelected(format, scale); }
    void exportArtboards(ExportFormat format, double scale) { files_.exportArtboards(format, scale); }

    // The clipboard flavour of copied layers.
    static QString pasteboardType() { return QStringLiteral("com.quillane.layers"); }
    // Hands the selected layers of the shown page to the shell's clipboard: the own flavour at
    // once, and a picture (PNG, TIFF) and SVG text made only when a program asks for them.
    // Changes nothing in the document.
    void copySelection();
    // Pictures and SVG texts made for copied layers in this process, for checking that Copy
    // leaves them until they are asked for.
    static int clipboardFlavoursMade();

    // ==== end of section: export, copy

    // ==== Pictures' pixels: the pixel box and the eraser's pick, erasing and trimming, crop,
    // ==== pixel copy and paste, flatten to image (store/commands/Pixels*.cpp there)
    // Rectangles and points are in the picture layer's own coordinates.

    // Makes the picture the owner of a new, empty pixel box and selects only it.
    void enterPixelSelect(const QString& id);
    // Sets the eraser's pick for the picture the properties show: the brush arms the erase tool
    // and ends pixel selection; a box, an oval or the wand make the picture the box's owner.
    void choosePixelPick(PixelPick pick, const QString& id);
    // The outline of the region of similar colour (within `wandTolerance`) under the point, in
    // the layer's own coordinates; none when there is no picture or no region there. Asked on
    // the picture that owns the pixel selection, the region becomes its pick in place of the box.
    std::optional<std::vector<QPointF>> wandOutline(const QString& id, QPointF at);
    // The eraser settings (user defaults "eraseRadius", "eraseSoftness"), read at every call.
    static double eraseRadius();
    static double eraseSoftness();

    // Erasing part of a picture: a box ("Erase Area"), the oval in a box ("Erase Oval"), a
    // colour region's outline ("Erase Colour"), each followed by trimming the frame to what is
    // left; a brush stroke ("Erase") never trims. Each takes the place of the picked pixels,
    // which are dropped. A box 1 point or less on a side, an outline of fewer than 3 points or a
    // stroke without points erases nothing.
    bool eraseRect(const QString& id, const QRectF& rect);
    bool eraseOval(const QString& id, const QRectF& rect);
    bool erasePolygon(const QString& id, const std::vector<QPointF>& polygon);
    bool erase(const QString& id, const std::vector<QPointF>& points);
    // Points on the ellipse inscribed in the rectangle, from the middle of its right edge on.
    static std::vector<QPointF> ovalPoints(const QRectF& rect, int segments);

    // Narrows the picture's crop to the part of what its frame shows now given as a unit
    // rectangle ("Crop Image"); the picture stays where it was on the page.
    bool applyCrop(const QString& id, const QRectF& unit);
    // The pixels in the box to the clipboard as PNG; false when no picture owns a pixel box, so
    // that Copy copies layers instead.
    bool copyPixelSelection();
    // A picture from the clipboard as a new layer over the box, directly above its owner
    // ("Paste Pixels"); false when there is no box or no picture to paste.
    bool pastePixelSelection();
    // The selected layers drawn into one new picture in the place of the topmost of them.
    void flattenToImage();
    // The largest picture Flatten makes: per side and in total pixels.
    static constexpr int kMaxFlattenSide = 16384;
    static constexpr qint64 kMaxFlattenPixels = 64LL * 1024 * 1024;

private:
    // Narrows the frame and crop of a picture to the pixels left visible after an erasure.
    void shrinkToWhatIsLeft(const QString& id);

public:
    // ==== end of section: pixels

    // ==== Pasting and placing (store/commands/Pasting.cpp)
    // Pastes the clipboard into the shown page: copied layers (the top-left corner of their
    // joint bounds at the page point when one is given; directly above the anchor layer when it
    // names one that is no artboard), else other programs' SVG text, files and pictures. True
    // when something was pasted, placed or opened.
    bool paste(const std::optional<QPointF>& at = std::nullopt, const std::optional<QString>& above = std::nullopt);
    // Pastes copied layers at the top-left corner of the selection, above its front-most layer.
    bool pasteAtSelection();
    // Copies the selection and pastes it as the step "Duplicate".
    bool duplicateSelection();
    // Adds the picture as an image layer (at most 800 points on its longer side), its top-left
    // corner at the point or centred on the page, as the step "Place Image". False, storing
    // nothing, when it can't be placed (no shown page, the page loading, unreadable bytes).
    bool placeImage(const QByteArray& bytes, const QString& name, const std::optional<QPointF>& at = std::nullopt);
    // The same for a picture made ready off the main thread (`ReadyPicture::make`), so that
    // placing never decodes on the window's thread.
    bool placePicture(const ReadyPicture& picture, const QString& name, const std::optional<QPointF>& at = std::nullopt);
    // A picture on its way to the page while it is read and decoded off the main thread: the
    // status line says "Placing <name>…" (`notePlacing`; a paste keeps saying it is pasting and
    // an agent's picture says nothing there, `newPlacing`), and once its size is known from its
    // header the canvas marks the frame it will land in (`placing`) until `endPlacing`. Each
    // gives the number that names it.
    int notePlacing(const QString& name);
    int newPlacing() { return ++placings_; }
    void endPlacing(int placing);
    const QMap<int, QRectF>& placing() const { return windowState_.placing(); }
    // Where a picture on its way comes from: a file, read on a file-read thread; else its bytes;
    // else (dropped data offered only so) the picture decoded. Dropped data is kept as PNG when
    // it decodes.
    struct PictureSource {
        QString path = {};
        QByteArray bytes = {};
        QImage decoded = {};
        bool asPng = false;
    };
    // Where a picture of so many pixels lands on the shown page; none marks nothing.
    using Landing = std::function<std::optional<QRectF>(QSize)>;
    // The one way pictures are brought to the page: read and made ready for placing off the main
    // thread, the frame it lands in (by `landing`, else where `placePicture` puts it) marked as
    // placing `placing` from when its header is read. `done` gets why the file couldn't be read,
    // or the picture (none when it doesn't decode), once the mark has gone; it is not called
    // once the store is gone.
    using PlacingDone = std::function<void(PictureFileRead::Fault, const std::optional<ReadyPicture>&)>;
    void readPictureForPlacing(PictureSource source, int placing, const PlacingDone& done, const Landing& landing = {});
    // Dropped picture data made ready for placing: as PNG when it decodes (any thread).
    static std::optional<ReadyPicture> droppedPicture(const QByteArray& bytes);
    // Adds an SVG drawing's shapes as one layer centred on the page, with its pictures, as the
    // step "Paste SVG". False, changing nothing, when nothing could be placed.
    bool placeSVG(const QByteArray& svg, const QString& name);
    // An SVG drawing read for placing (any thread): its shapes without the containers around
    // them, as the one layer placed (several in a group named `name`), at the size it is placed
    // at, with its top-left corner at the origin; how many shapes it holds, its pictures and the
    // reader's notes on what it left out or changed. None when nothing could be placed.
    struct ReadSVG {
        Layer placed;
        int shapes = 0;
        DocumentSource::Images pictures;
        QStringList notes;
    };
    static std::optional<ReadSVG> readSVG(const QByteArray& svg, const QString& name);
    // Places SVG text from the clipboard; true when it placed something.
    bool pasteSVGText();
    // Whether a pasted or dropped file opens as a document (own format, Sketch, SVG) instead
    // of being placed as a picture.
    static bool isDocumentName(const QString& fileName);
    // Asks for a picture file and places it; a failure is told in the status line.
    void insertImage();
    // Places dropped picture data (stored as PNG when it decodes); the suggested name may be a
    // file name.
    void acceptDroppedImage(const QByteArray& bytes, const std::optional<QString>& name);

private:
    // Reads other programs' content off the main thread and places it when read; true when the
    // clipboard offers some.
    bool pasteExternal();
    bool placeReadSVG(ReadSVG read);
    // The origin that centres a size on the shown page's content.
    QPointF insertionPoint(QSizeF size) const;
    // Registers the undo of layers added by one step: it removes exactly those layers from the
    // page they were added to, whatever is shown, selected or boxed then; Redo puts them back.
    void registerAddedLayers(const QStringList& ids, quint64 pageKey, const QString& actionName);

public:
    // ==== end of section: pasting and placing

    // ==== Command runner; placing images for agents (store/commands/CommandRunner.cpp,
    // ==== AgentImages.cpp there)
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

    // A batch worked out ahead on a copy of the shown page, so that a heavy one does not hold
    // the window while it is computed: beginWorkingOut copies what the batch starts from (on
    // the main thread), workOut runs it on the copy (on any thread: it touches no store), and
    // apply commits it as run() would.
    struct WorkedOutRun {
        Page base; // the shown page and selection the batch starts from
        int basePageIndex = -1;
        QSet<QString> baseSelection;
        std::vector<DocumentCommand> commands;
        Page after; // the page as the batch leaves it
        CommandRun result;
    };
    // None without a shown page.
    std::optional<WorkedOutRun> beginWorkingOut() const;
    static void workOut(WorkedOutRun& run);
    // Whether the shown page and selection are still the ones the run was worked out on.
    bool isCurrent(const WorkedOutRun& run) const;
    // Works `start` out on the batch thread (after `prepare` there, which may fill in its commands
    // and say there is nothing to run) and hands it to `done` on the thread of `receiver`.
    // Whenever the user or another batch changed the shown page or selection meanwhile, the
    // batch is worked out again from what is shown then, off the main thread too, so what `done`
    // gets is current while a page is shown. None when `prepare` said no; nothing once `receiver`
    // is gone. Batches are worked out one at a time, in the order given.
    void workOutLater(WorkedOutRun start, QObject* receiver, std::function<void(std::optional<WorkedOutRun>)> done,
                      std::function<bool(WorkedOutRun&)> prepare = {});
    // Where batches are worked out: a thread of their own, so a heavy batch never waits behind,
    // or holds up, the pools that drawing and file reads use; one thread keeps them in order.
    static QThreadPool& batchPool();
    // The question describeAffected asks, from a batch worked out ahead.
    QString describeAffected(const WorkedOutRun& run) const;
    // Commits the worked-out page when it is current; otherwise (no page shown, or shown pages
    // changed meanwhile) runs the batch on what is shown now. The report, as run() gives it.
    QString apply(WorkedOutRun run);

    // Places a picture for an outside agent on the shown page, or in the named top-level
    // artboard, as the undo step "Place Image", and selects it. Every outcome, refusals
    // included, is the returned line; nothing goes to the status line.
    QString placeImageFromAPI(const QByteArray& data, const QString& name, const std::optional<QString>& artboardNamed,
                              std::optional<double> x, std::optional<double> y, std::optional<double> width,
                              std::optional<double> height);
    // The same for a picture made ready off the main thread (none: the bytes were no readable
    // picture).
    QString placePictureFromAPI(const std::optional<ReadyPicture>& picture, const QString& name,
                                const std::optional<QString>& artboardNamed, std::optional<double> x,
                                std::optional<double> y, std::optional<double> width, std::optional<double> height);
    // Where `placePictureFromAPI` would put a picture of so many pixels, on the shown page; none
    // when it would place nothing.
    std::optional<QRectF> landingFromAPI(QSize pixels, const std::optional<QString>& artboardNamed, std::optional<double> x,
                                         std::optional<double> y, std::optional<double> width,
                                         std::optional<double> height) const;
    // Installs a replacement of the open document's source (the same pages, say, with a picture
    // added). A load of the shown page that is still running was begun on the former source and
    // would never be installed, so the page is loaded again from the new one.
    void replaceSource(std::shared_ptr<DocumentSource> source) { session_.replaceSource(std::move(source)); }

private:
    // The dry run behind countAffected and describeAffected: the affected ids, and the page as
    // the batch would leave it (where added layers are found).
    std::pair<QSet<QString>, std::optional<Page>> dryRun(const std::vector<DocumentCommand>& commands) const;
    QString describeAffected(const QSet<QString>& affected, const std::optional<Page>& after) const;
    // Commits a batch as one undo step: `work` runs it on the page inside the transaction.
    QString commitRun(const std::vector<DocumentCommand>& commands, const std::function<CommandRun(Page&)>& work);

public:
    // ==== end of section: command runner, agent images

signals:
    void sourceChanged();
    void urlChanged();
    void openingPathChanged();
    void pageIndexChanged();
    void selectionChanged();
    void pixelPickChanged();
    void wandToleranceChanged();
    void toolChanged();
    void pendingTextEditChanged();
    void alarmChanged();
    void editingPointChanged();
    void selectedPointsChanged();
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
    void placingChanged();
    // The source's content (pages, page list, images) changed without a new source object.
    void sourceContentChanged();
    // After every commit, undo and redo of page content and every page command: what changed.
    void committed(const ql::PageChange& change);
    // The window got another document (new, adopted or opened); `url` is its file, empty when it
    // has none. Sent before `url` takes the new value, so a listener can leave the former file.
    void documentReset(const QString& url);
    // Before an undo runs: an edit still open (text typed in place) ends first, as its own step.
    void aboutToUndo();
    // Requests to the canvas, once per raised request.
    void zoomRequested(ql::ZoomIntent intent);
    void alignPointsRequested(ql::AlignEdge edge);
    void pointModeRequested(ql::CurveMode mode);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    // A signal of a part, passed on as this object's own once something connects to it.
    struct Forward {
        QMetaMethod signal;
        std::function<void()> connect;
    };
    template <typename Source, typename Signal, typename Own>
    void forward(Source* source, Signal signal, Own own);

    DocumentSession session_;
    WindowState windowState_;
    DocumentFiles files_;
    std::vector<Forward> forwards_;
    int placings_ = 0;
    // The start of the rotation begun (`rotateStart`), being found on another thread.
    QFuture<RotateStart> rotateStartFound_;
};

} // namespace ql
