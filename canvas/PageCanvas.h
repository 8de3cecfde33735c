#pragma once

#include "canvas/Palette.h"
#include "canvas/SpatialIndex.h"
#include "core/Page.h"
#include "core/render/Compose.h"
#include "core/render/Drawable.h"
#include "store/Tools.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRegion>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ql {

class CoverGrid;
class ShownCells;
class ShownCells;
class CanvasActions;
class CanvasMenu;
class CanvasTool;
class MoveTool;
class ResizeRotateTool;
class DistortTool;
class BoxTool;
class PenTool;
class PointEditTool;
class TextEditTool;
class CropTool;
class PixelTool;
class TileCache;
namespace overlay {
class KeptDashes;
struct DashBits;
}
struct Pointer;

// The page view of a document window: draws the shown page with its artboards, selection,
// handles and overlays, keeps the viewport, answers hit tests, and hands pointer input to its
// tools (canvas/tools/), which reach the document only through CanvasActions. Page
// coordinates have y growing downward, like the widget's own.
class PageCanvas : public QWidget {
    Q_OBJECT
public:
    using Tool = ql::Tool;
    using Images = QHash<QString, QByteArray>;

    // The eight selection handles; this order is the order of hit testing and drawing. The
    // corners also name the rotation rings.
    enum class Handle { nw, n, ne, e, se, s, sw, w };
    static constexpr std::array<Handle, 8> kHandles{Handle::nw, Handle::n, Handle::ne, Handle::e,
                                                    Handle::se, Handle::s, Handle::sw, Handle::w};

    // One visible artboard as the canvas labels it. `frame` is the artboard's bounds on the
    // page; `hit` the click rectangle of its drawn title (zero until first drawn).
    struct ArtboardLabel {
        QString id;
        QString name;
        QRectF frame;
        QRectF hit;
    };

    explicit PageCanvas(QWidget* parent = nullptr);
    ~PageCanvas() override;

    // ---- Document state pushed in by the bridge --------------------------------------------
    std::optional<Page> page;
    int revision = 0;
    int pageToken = 0;
    Images images;
    bool wandMode = false;
    bool ovalMode = false;
    double eraseRadius = 24;
    double eraseSoftness = 0.5;
    int editPathToken = 0;
    // Where pictures still being read will land (page points): their frames are marked until
    // they do.
    const std::vector<QRectF>& placeholders() const { return placeholders_; }
    void setPlaceholders(const std::vector<QRectF>& frames);

    const QSet<QString>& selected() const { return selected_; }
    // Runs the selection observer on every assignment.
    void setSelected(const QSet<QString>& ids);
    Tool tool() const { return tool_; }
    void setTool(Tool tool);
    const std::optional<QString>& croppingID() const { return croppingID_; }
    void setCroppingID(const std::optional<QString>& id);
    const std::optional<QString>& pixelSelectID() const { return pixelSelectID_; }
    void setPixelSelectID(const std::optional<QString>& id);

    // ---- Viewport -----------------------------------------------------------------------------
    // The page point shown at the top-left corner, and view points per page point. Every
    // write publishes the viewport's accessibility value.
    QPointF origin() const { return origin_; }
    double scale() const { return scale_; }
    void setOriginX(double x);
    void setOriginY(double y);
    void setOrigin(QPointF p);
    void setScale(double s);
    QPointF pagePoint(QPointF viewPoint) const;
    QPointF viewPoint(QPointF pagePoint) const;
    // The page area in view.
    QRectF visibleRect() const;
    // "x,y,scale" as published with the identifier "canvas-viewport".
    const QString& accessibilityValue() const { return accessibilityValue_; }

    void zoom(double to, QPointF around);
    void fit(const QRectF& rect);
    // A press in view coordinates; true when it was a minimap click and moved the view.
    bool minimapJump(QPointF viewPoint);
    static constexpr double kMinScale = 0.01;
    static constexpr double kMaxScale = 64;
    // The side of a drawn selection handle, in view points.
    static constexpr double kHandleSide = 7;
    // A selection narrower than this on screen (view points) keeps its inside for moving.
    static constexpr double kSmallSelectionSide = 40;

    // ---- Composition ---------------------------------------------------------------------------
    std::vector<Drawable> composed;
    std::optional<QString> composedFor;
    // Whether the still composition was made from the page as it is now.
    bool composedFromPage() const;
    int composedGen = 0;
    std::vector<ArtboardLabel> artboards;
    int boundsToken = -1;
    QImage backdrop;
    QString backdropKey;

    void adoptPage();
    void recompose();
    // The shown page edited under its still composition: composed again, and the tiles drawn
    // for it kept but where the items that changed were and now are.
    void recomposeEdited();
    // The transform of the move, resize or rotation in progress, or none.
    std::optional<QTransform> liveGesture() const;
    // A rectangle as the gesture in progress shows it.
    QRectF previewed(const QRectF& r) const;
    static void collectArtboards(const LayerList& layers, const QTransform& base, std::vector<ArtboardLabel>& labels);

    // ---- Tools -----------------------------------------------------------------------------------
    // What the tools act on: the window's bridge. Until one is installed (or after it is
    // gone) the canvas acts on nothing.
    void setActions(CanvasActions* actions);
    CanvasActions& actions() const;

    // One object per interaction family; each keeps its own gesture state and overlay.
    MoveTool& moveTool() const { return *move_; }
    ResizeRotateTool& resizeRotateTool() const { return *resizeRotate_; }
    DistortTool& distortTool() const { return *distort_; }
    BoxTool& boxTool() const { return *box_; }
    PenTool& penTool() const { return *pen_; }
    PointEditTool& pointTool() const { return *points_; }
    TextEditTool& textTool() const { return *text_; }
    CropTool& cropTool() const { return *crop_; }
    PixelTool& pixelTool() const { return *pixel_; }

    // Pointer input in view coordinates. A press starts at most one gesture, picked by the
    // canvas's state and tool; the drag and release events go to the tool that took it.
    void press(QPointF viewPoint, Qt::KeyboardModifiers modifiers, int clicks = 1);
    void drag(QPointF viewPoint, Qt::KeyboardModifiers modifiers);
    void release(QPointF viewPoint, Qt::KeyboardModifiers modifiers);
    // The tool whose gesture is in progress, or none.
    CanvasTool* gestureOwner() const { return owner_; }
    // The pointer moved over the canvas with no button held (view coordinates), or left it.
    void pointerMoved(QPointF viewPoint);
    void pointerLeft();
    // The pointer's last page point over the canvas; none after it left.
    const std::optional<QPointF>& hoverPoint() const { return hoverPoint_; }
    // A key pressed on the canvas: a plain tool key of the shortcut table, else one of the
    // canvas's own keys. False when neither takes it (it goes on to the window).
    bool keyPress(int key, Qt::KeyboardModifiers modifiers);
    // Only the first half of that: a plain tool key of the shortcut table (V, P, R, O, T, E, C…)
    // chooses its tool. The window sends these here from wherever the keyboard is, outside
    // text fields.
    bool toolKey(int key, Qt::KeyboardModifiers modifiers);

    // The group or combined shape the user has entered; clicks select inside it.
    const std::optional<QString>& enteredGroup() const { return enteredGroup_; }
    void setEnteredGroup(const std::optional<QString>& id);

    // ---- Hit testing (page points; read-only) -----------------------------------------------
    // The layers a marquee over `rect` takes on the shown page (see marqueeHits). Their page
    // bounds are kept for the outlines of the selection that follows.
    QSet<QString> marqueeHits(const QRectF& rect);
    std::optional<QRectF> selectionBounds() const;
    std::optional<Handle> handleUnder(QPointF p) const;
    std::optional<Handle> rotateCornerUnder(QPointF p) const;
    // Whether the point lies inside a selection too small on screen for the ring to reach
    // into: a press there moves the selection unless it is on a drawn handle.
    bool insideSmallSelection(QPointF p) const;
    // Cursor angles, clockwise on screen like a layer's rotation.
    double handleAngle(Handle h) const;
    double rotateAngle(Handle h) const;
    std::optional<Layer> layerHit(QPointF p) const;
    // The unlocked layers whose filled outline (or upright box) holds the point, front to
    // back; borders and slop do not count.
    std::vector<Layer> stackUnder(QPointF p) const;
    // The same, locked layers included, without the items kept out of lists (artboard
    // backgrounds): what "Layers Here" offers.
    std::vector<Layer> listedUnder(QPointF p) const;
    Layer selectionTarget(const Layer& hit, bool drill) const;
    std::optional<QString> memberPathHit(const Layer& container, QPointF p) const;
    bool lockedDeep(const QString& id) const;
    std::optional<Layer> bitmapHit(QPointF p) const;
    std::optional<Layer> eraseTarget(QPointF p) const;
    const ArtboardLabel* artboardTitleUnder(QPointF p) const;
    bool isOverArtboardTitle(QPointF p) const { return artboardTitleUnder(p) != nullptr; }
    // The handle tolerance: 7 view points in page points.
    double handleTolerance() const;

    // ---- Geometry ------------------------------------------------------------------------------
    // The layer's map into the page with its skew left out.
    std::optional<QTransform> unskewedTransform(const QString& id) const;
    // The box of a drag; with `shift` a square growing toward the pointer's quadrant.
    static QRectF shapeRect(QPointF start, QPointF current, bool shift);
    static QPointF handlePoint(Handle h, const QRectF& r);
    static QPointF anchorPoint(Handle h, const QRectF& r);
    static QPointF constrained(QPointF p, QPointF from);
    // The resize factors when handle `h` of `r` is dragged to `p`: an edge scales its own axis
    // only; corners scale both; `proportional` keeps the aspect (the larger factor wins).
    static QSizeF resizeFactors(Handle h, const QRectF& r, QPointF p, bool proportional);

    // ---- Editing state the bridge drives (forwarded to the point and text tools) ----------
    void beginPathEditing();
    void rebuildEditPath();
    void applyPointMode(CurveMode mode);
    void alignSelectedPoints(AlignEdge edge);
    void beginTextEdit(const Layer& layer, const TextRun& run);
    // ---- Cursor and hover (page points) -------------------------------------------------------
    // The last pointer position over the canvas (hoverPoint()); none once it left.
    void setHoverPoint(std::optional<QPointF> p) { hoverPoint_ = p; }
    // Chooses and sets the cursor for a pointer at p (and moves or hides the eraser's brush).
    void updateCursor(QPointF p);
    // After a tool or path-editing change: the hover state and cursor at the last pointer
    // position, or the tool's own cursor when the pointer is not known.
    void refreshCursor();
    // Modifier keys pressed or released with the pointer at rest: the pen's rubber band, the
    // insertion preview and the cursor follow.
    void modifiersChanged(Qt::KeyboardModifiers modifiers);

    // ---- Context menu ------------------------------------------------------------------------
    CanvasMenu& contextMenu() const { return *menu_; }

    // The current appearance of the canvas.
    Palette::Appearance appearance() const { return Palette::appearance(palette()); }
    // Device pixels per view point of the backdrop: the window's, or 2 without a window.
    double backingScaleFactor() const;
    // The key the backdrop would be drawn for now.
    QString currentBackdropKey() const;
    // Paints the area `dirty` (view points) of one frame at the device pixel ratio of the
    // painter's device; nothing outside it.
    void paintFrame(QPainter& painter, const QRegion& dirty);
    // A move, resize or rotation of this many selected layers or more draws its content on a
    // thread of its own (canvas/CanvasAsyncFrames.cpp): each frame shows the content drawn last
    // (at first the still frame the gesture began from) under the overlays of the step now, so
    // that the handles and the selection's bounds keep up with the pointer however long the
    // layers take to draw; once one step is shown, the latest is drawn in turn. A move or resize
    // first draws its moving layers apart from the rest; from then on a step not drawn yet shows
    // them carried to it over the rest (a preview: they show above layers they may lie below),
    // and a step is drawn once the pointer rests.
    static constexpr qsizetype kAsyncFramesFrom = 2048;
    // Fewer layers do so from the first frame that finds this many items to draw again (and
    // draws none of them): moving layers spread over a crowded view make every frame draw most
    // of it.
    static constexpr size_t kSlowLiveItems = 8192;
    // A window's first frame of a page just shown whose composition has this many items or
    // more shows the tiles at hand (none: the bare canvas) rather than wait while all of them
    // are drawn; they come in as they are drawn.
    static constexpr size_t kShowWhatIsReadyFrom = 8192;
    // A page of this many layers or more, shown anew, is composed on a thread of its own: its
    // items, their table and their index come in as one step. Meanwhile the canvas shows the
    // bare page, a press on it does nothing and a fit waits for the composition.
    static constexpr int kComposedApartFrom = 8192;
    bool composesApart() const { return apart_.future.isValid(); }
    // Waits for the composition being made apart, if any, and takes it.
    void finishComposing();
    // Fits the page's content into the view (once it is composed, when it is composed apart).
    void fitPageContent();
    // Whether the gesture in progress draws its steps on a thread of their own, and whether the
    // last frame showed the moving layers carried to a step not drawn yet.
    bool drawsStepsApart() const { return async_ != nullptr; }
    bool showedCarriedLayers() const;
    // Whether the work ahead of a move of the selection, if any, is done.
    bool movePrepared() const;
    // Waits for the gesture step being drawn on another thread, if one is (the next frame shows
    // it): before anything the drawing reads changes.
    void waitForLiveFrame() const { waitForAsyncStep(); }
    // Waits until the content of the gesture step now is drawn, for the next frame to show it.
    void finishLiveFrame();
Q_SIGNALS:
    // A frame drew the page sharp all over after one that did not.
    void drawnSharp();
    // The composition of a page composed apart came in (and with it the content's bounds).
    void composedApart();

public:
    // Asks for a repaint of the whole view, or of `region`. The canvas keeps what was asked
    // for until the next frame, as the window passes it to the paint event.
    void update();
    void update(const QRegion& region);
    // The area asked to be repainted since the last call or paint event, in view points.
    QRegion takeDirtyRegion();
    // After a step of a gesture (a move, resize, rotation, marquee or box): asks for a repaint
    // of only where its moving items and the overlays were in the frame on screen and are now,
    // when that frame is known to show everything else as it is; else of the whole view.
    void updateChanged();
    // What drawing the content needs besides the items, taken on the main thread so that
    // pictures can be drawn on other threads.
    struct ContentView {
        QPointF origin;
        double scale = 1;
        Palette::Appearance look = Palette::Appearance::light;
        std::optional<QString> hidden; // the text layer edited in place
        std::vector<QRectF> boards;    // artboard outlines
        Images images;
        const std::atomic<bool>* stop = nullptr; // set: drawing may end early, its pixels unwanted
    };
    ContentView contentView() const;
    // `background` fills with the canvas colour first; `outlines` strokes the artboards last.
    static void drawContent(QPainter& painter, const ContentView& view, QSizeF viewSize, const std::vector<Drawable>& list,
                            const QRectF* clip = nullptr, bool background = true, bool outlines = true);


    const SpatialIndex& index() const { return index_; }
    // The tiles drawn for still frames so far, and whether more are queued or being drawn.
    int tilesDrawn() const;
    bool drawsTiles() const;
    // The memory the still frames' tiles take: the tiles kept and the spares to draw into.
    qint64 tileBytes() const;
    // The shown page's content bounds, kept while the page's content stays the same.
    QRectF pageContentBounds() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The double-click cases of the select tool; false when none applies and the press goes
    // on like a single one.
    bool doubleClick(const Pointer& e);
    // Enters a combined shape and edits the points of one of its member paths.
    void enterMemberPath(const QString& container, const QString& member);
    bool escape();
    void publishViewport();
    // `still`: for the still composition; `sameItems`: whose items are those of the still
    // composition the index was made for, in the same order (the index then gives the items
    // that moved their new bounds where it can, without indexing again).
    void refreshIndex(bool still = false, bool sameItems = false);
    bool indexOfStill_ = false; // the index was made for the still composition `itemIDs_` lists
    std::vector<Drawable> liveErasePreview() const;
    // `background` fills with the canvas colour first; `outlines` strokes the artboards last.
    void drawContent(QPainter& painter, QSizeF viewSize, const std::vector<Drawable>& list, const QRectF* clip = nullptr,
                     bool background = true, bool outlines = true);
    // Draws the content into `image` (a ratio of 1, `factor` pixels per view point, its top-left
    // corner at the view's device pixel `corner`) in bands on the canvas's own threads, and
    // waits for them; `background` and `outlines` as drawContent's.
    void drawContentInBands(QImage& image, double factor, const std::vector<Drawable>& list, QPoint corner = {},
                            bool background = true, bool outlines = true) const;
    // Stops the tiles being drawn on other threads (before the composition changes).
    void stopBackdropJob();
    // The content of a still frame from tiles of the page (canvas/CanvasTiles.cpp): sharp when
    // they are all drawn; after a pan, a zoom step or a scroll by a fraction of a pixel the tiles
    // at hand moved and the last sharp ones scaled meanwhile. With `whole` the frame waits for
    // every tile it shows (a move of everything, drawn as a pan, shows the layers it brings in).
    void drawStatic(QPainter& painter, bool whole = false);
    TileCache& tiles();
    // The sharp tiles of the view, as a gesture takes them to begin from (canvas/CanvasTiles.cpp).
    struct ViewTiles {
        std::vector<QImage> images; // row by row, `columns` to a row
        int columns = 0;
        QPoint corner;   // the first tile's top-left corner in the view's device pixels
        double factor = 0; // device pixels per view point
        QRect rect(size_t k) const;
        // Whether they cover the device pixels from (0, 0) to `pixels`.
        bool covers(QSize pixels) const;
        // Draws them where they lie in the view of `pixels` (painted as opaque pixels), where
        // they meet `area` (device pixels) only.
        void draw(QPainter& painter, const QRegion& area, QSize pixels) const;
        // The premultiplied pixels of the device rectangle `r`.
        QImage copy(const QRect& r) const;
    };
    // Takes the sharp tiles of the viewport out of the tile cache into `shownTiles_`, for a
    // gesture to begin from; the cache lets go of the rest (a gesture ends in a new composition).
    void offerShownPicture();
    std::optional<ViewTiles> shownTiles_;
    // Copies an opaque picture of the view (`factor` device pixels to a view point) where it
    // meets the area painted.
    void drawOpaque(QPainter& painter, const QImage& picture, double factor, const QRegion& area) const;
    void drawLiveContent(QPainter& painter);
    // A frame of a move, resize or rotation from the pictures behind and in front of the
    // moving items, where it meets `area` (device pixels); false when they cannot be had (the
    // caller draws the frame directly).
    bool drawLiveParts(QPainter& painter, const QRegion& area);
    // The content of a gesture drawn on its own thread (see kAsyncFramesFrom).
    struct AsyncFrames;
    struct AsyncFramesDeleter {
        void operator()(AsyncFrames* frames) const;
    };
    std::unique_ptr<AsyncFrames, AsyncFramesDeleter> async_;
    // Outlines a step shares with the frames that made them, read on the step's thread; none
    // stands for no outlines.
    using SharedOutlines = std::shared_ptr<const std::vector<QRectF>>;
    // What the thread drawing a step takes from the canvas as it was when the step began: the
    // gesture's transform, the content's view and the backdrop key (none on other threads), and
    // the selection's outlines to dash over the content; for carried pictures, the outlines
    // that stay where they are (a rotation's), dashed over them as the frames carry them.
    struct StepTaken {
        QTransform step;
        ContentView view;
        QString backdropKey;
        SharedOutlines outlines;
        QPointF offset;
        QColor accent;
        SharedOutlines stillOutlines;
    };
    static thread_local const StepTaken* drawingStep_;
    // Whether the gesture in progress draws its content that way: decided at its first step,
    // kept until it ends (and then let go of).
    bool drawsAsync();
    // The still frame's tiles as what such a gesture's frames show, when they are of the view
    // now at `factor` device pixels a view point; else nothing yet.
    void showStill(double factor);
    // A frame of such a gesture: the content of the step drawn last (the step drawn meanwhile
    // taken first), or of the step now, drawn at once when nothing is there to show.
    void paintAsync(QPainter& painter, double factor);
    // The step drawn (waited for) as what the frames show from now on.
    void adoptAsyncStep();
    // Begins drawing the step now, unless one is being drawn or it is shown; with `wait`, draws
    // it at once and shows it.
    void beginAsyncStep(bool wait);
    // Draws the content of the gesture at `step` into `image`, the view's `pixels` at `factor`
    // (the room beyond them unused), on whichever thread calls it: nothing else reads or changes
    // the composition, the gesture's pictures or the parts meanwhile.
    void drawStep(QImage& image, const StepTaken& step, double factor, QSize pixels);
    // Dashes the selection's outlines taken with `step` (a move's carried by its offset) as the
    // frames dash them, `painter` set to view points.
    static void dashOutlines(QPainter& painter, const StepTaken& step);
    // Draws, on the step thread before a step of a move, resize or rotation, the view without
    // the moving layers and the moving layers alone (with a move's or resize's outlines; a
    // rotation's, which stay where they are, as dash bits over both) at the step taken, for the
    // frames to carry to the steps that come before one is drawn; none for moving layers that
    // clip others or are composited inside a group's picture.
    // `still`: the still frame's tiles, when the frames show them.
    void drawCarriedPictures(const ViewTiles& still);
    // For a gesture whose frames were drawn on this thread until now: what the last of them
    // showed (the gesture's pictures with its pieces over them, and the selection's outlines)
    // as the step shown, when they make up that frame.
    void showLastLiveFrame();
    // Once a frame of the gesture found too much to draw again: its steps drawn apart from this
    // frame on, beginning from the still frame's tiles when the screen shows them still; false
    // when they are not.
    bool beginStepsApart();
    // Whether the frames may show those pictures now (taken from the step thread once).
    bool carriedReady() const;
    // What takes the moving picture's device pixels to where the gesture at `step` has them,
    // and the view points that picture covers there.
    QTransform carriedTo(const QTransform& step) const;
    QRect carriedArea(const QTransform& step) const;
    // The same for a picture of the view drawn with the gesture at `from`.
    QTransform carriedBetween(const QTransform& from, const QTransform& step) const;
    // Whether every item drawn moves with the gesture and nothing else is drawn (no artboard in
    // `view`): the still frame's tiles then hold the moving layers as they were over the canvas
    // colour, a row of which stands for every row (`bareRow`).
    bool drawsMovingLayersAlone(const ContentView& view) const;
    // Whether the frames of such a gesture, no step drawn yet, show the still frame's tiles
    // carried from rest to the step now: the moving picture is already on screen.
    bool carriesStillTiles() const;
    // Else, once the step thread has drawn them (taken from it once): whether the frames show the
    // moving layers as the still frame's tiles had them, carried from rest over the view
    // without them. Drawn there (`drawScreenPictures`, false when not) when the items that stay
    // are at most one in `kFewStayFor`, no moving mask clips others, and the moving layers are
    // clipped by nothing, or all by at most `kScreenClips` upright rectangles (artboards).
    bool carriesScreen() const;
    bool drawScreenPictures(const ViewTiles& still);
    static constexpr size_t kFewStayFor = 8;
    static constexpr size_t kScreenClips = 64;
    static QImage bareRow(const ContentView& view, int width);
    // The view without the moving layers (`still`, one row high when it is the same for every
    // row) and the moving layers alone with their outlines (`moving`, its top-left corner at
    // device pixel `at`); outlines that stay where they are, over both (`dashes`). Or, instead
    // of `moving`, the still frame's tiles of the view (`movingTiles`), read where they lie.
    struct CarriedPictures {
        QImage still, moving;
        QPoint at;
        std::shared_ptr<const overlay::DashBits> dashes;
        ViewTiles movingTiles;
    };
    // The view's device pixels in `area` (of a view of `pixels`) from the still picture with the
    // moving one over it, carried by `carry` (device pixels to device pixels), nearest sampling
    // (canvas/CanvasTiles.cpp).
    void drawCarried(QPainter& painter, const CarriedPictures& pictures, const QTransform& carry, double factor, const QRegion& area,
                     QSize pixels) const;
    // Waits for the step being drawn, if one is.
    void waitForAsyncStep() const;
    // Once the gesture is let go of: the step being drawn, which no frame will show, is cut
    // short rather than waited for, and what it drew into is let go of with the gesture.
    void stopAsyncStep();
    // What the last frame of such a gesture showed, kept once it is let go of when it showed the
    // layers where the gesture left them: the frames of the composition made after it show it
    // where they lack tiles instead of waiting for them, until the tiles are in. Bound to that
    // composition (`gen`, none until it is made) and to the view and selection it was drawn for.
    struct HeldFrame {
        int gen = -1;
        QString view;
        double factor = 0;
        QSize pixels;
        QSet<QString> selection;
        ViewTiles shown;
        QImage picture; // the pixels `shown` are views into
        CarriedPictures carried;
        std::optional<QTransform> carry; // set when the carried pictures are what it showed
    };
    std::optional<HeldFrame> held_;
    // Lets go of the held frame, or of the gesture's live parts, on another thread: a gesture
    // of thousands of layers leaves megabytes of pictures and items that take milliseconds to free.
    void letGoOfHeld();
    void letGoOfLiveParts();
    void holdLastAsyncFrame();
    void holdShiftedTiles(QPointF shift);
    // The sharp tiles of the view with its origin at `origin`, taken out of the cache or shared
    // with it; none unless the cache holds every one.
    std::optional<ViewTiles> viewTilesAt(QPointF origin, bool take);
    // Whether the held frame stands for the view's missing tiles of this frame (else let go of).
    bool holdsFrame(const QString& key, double factor);
    // Set while a step is cut short: the bands and parts it draws on other threads stop.
    std::atomic<bool> stepStopped_{false};
    // Whether the step this thread draws (none: not a step) is being cut short.
    bool stepStopped(bool drawingStep) const { return drawingStep && stepStopped_.load(std::memory_order_relaxed); }
    // What the next frame of such a gesture repaints: only where the overlays were and are now
    // while the content shown and the selection's outlines stay; none for the whole view.
    std::optional<QRegion> asyncChangedRegion();
    // After such a frame: where its overlays are, for the next, and the next step begun.
    void markAsyncFrame();
    // Whether the gesture changes the selection's outlines at every step (a resize).
    bool resizesOutlines() const;
    // Whether the frames show them with the content drawn on another thread: a move's or a
    // resize's, once its first step is drawn or its moving layers are carried (until then they
    // show where the still frame had them).
    bool outlinesShownAsync() const;
    // Once the gesture is over: waits for the step being drawn and lets go of what was kept.
    void endAsyncFrames();
    struct LiveArea;
    // Draws everything in the live area's region (device pixels of a view of `pixels`) again,
    // in bands of rows on the canvas's threads, and puts it where the frame paints.
    // What that draws: the bands and each band's items; with `enough`, found only until that
    // many are (the lists then cut short).
    struct ChangedItems;
    ChangedItems changedItems(const LiveArea& live, double factor, QSize pixels, size_t enough = SIZE_MAX);
    bool drawChangedInBands(QPainter& painter, const LiveArea& live, const ChangedItems& changed, double factor, QSize pixels);
    bool buildGesturePictures(const QString& key, double factor, QSize pixels, std::optional<ViewTiles> shown);
    // The gesture's pictures of the view at `factor` device pixels a view point, made when they
    // are not of it yet (from the still frame's tiles when they show it), and the view's device
    // pixels; none when they cannot be had.
    std::optional<QSize> readyGesturePictures(double factor);
    // Draws the gesture picture's tiles without the moving items where they are stale and meet
    // `area` (device pixels of a view of `pixels`).
    void mendGesturePicture(const QRegion& area, double factor, QSize pixels);
    // Puts the moving items, composed anew, into their places in `composed`; false when the
    // last full composition does not fit the page and selection any more.
    bool updateLiveParts(const QTransform& live);
    void buildLiveParts(bool fromStatic);
    // The live composition of the gesture at `live`: only the moving layers composed anew when
    // the last composition allows it.
    void composeStep(const QTransform& live);
    // The layers `ids` as read off the static composition (none when the page must be walked
    // for them): each layer's first item and how many it has (-1 when they are not one run of
    // its own), whether a picture outside it holds it, and its index at the top level (-1 below
    // it).
    struct PlacedRoot {
        int first = 0;
        int count = 0;
        const Layer* layer = nullptr;
        bool held = false;
        int top = -1;
    };
    std::optional<std::vector<PlacedRoot>> topLevelRoots(const QSet<QString>& ids) const;
    // The same for the page, composition and items by layer given (`reachMask`, the mask of
    // `maskReach_`), read only, on any thread; none as well once `stop` is set.
    static std::optional<std::vector<PlacedRoot>> findTopLevelRoots(const Page& page, const std::vector<Drawable>& composed,
                                                                    const QHash<QString, std::pair<int, int>>& itemsOf,
                                                                    const QString* reachMask, const QSet<QString>& ids,
                                                                    const std::atomic<bool>* stop = nullptr);
    // Their placements, as composing them needs.
    static std::vector<Compose::Placement> placementsOf(const std::vector<PlacedRoot>& roots);
    void drawOverlays(QPainter& painter);
    // The overlays but the minimap.
    void drawOverlayMarks(QPainter& painter);
    // The view points the overlays of this moment cover, but the outlines of many selected
    // layers, which are measured apart once a step (outlinesApart: none for a few, whose
    // outlines are among the marks).
    QRegion overlayMarks();
    QRegion outlinesApart();
    // What the last frame painted showed, so that the next one repaints only what changed.
    struct PaintedFrame {
        QString view; // the backdrop key without the composition's generation
        int gen = 0;
        bool sharp = false; // a still frame of sharp tiles all over
        int liveSerial = -1; // a gesture frame from its pictures: the serial of its parts
        QRegion changing;    // view points of the overlays and, in a gesture frame, the moving items
        QRegion marks;       // of the overlays but the outlines of many selected layers
    };
    std::optional<PaintedFrame> painted_;
    std::optional<QRegion> changedRegion();
    bool dirtyAll_ = false;
    QRegion dirty_;
    // The area of the frame being painted, in device pixels of the frame.
    QRegion paintArea_;
    // The window paints the frame (a paint event), not a caller of paintFrame.
    bool windowFrame_ = false;
    // The page token of the last frame that drew the page's composition sharp.
    int sharpToken_ = -1;
    // Where the changing items of a gesture frame now are (device pixels inside `frame`), and
    // the outline of a moving mask that clips the items after it; none when the frame cannot
    // be drawn from the gesture's pictures.
    struct LiveArea {
        QRegion region;
        QPainterPath outline;
        bool reach = false;
        bool indexed = false;
        // The region is the cells of the gesture's cover grid, with the moving items where they
        // are now, where a moving item shows.
        std::shared_ptr<const CoverGrid> cover;
        std::shared_ptr<const ShownCells> shown;
    };
    // The gesture pictures' cover grid when it was found for this view and composition.
    const CoverGrid* coverFor(double factor, const QRect& frame) const;
    std::optional<LiveArea> liveArea(double factor, const QRect& frame) const;
    std::optional<LiveArea> findLiveArea(double factor, const QRect& frame) const;
    // The last live area found and what it was found for: a step asks for it when it asks to
    // be repainted and again when its frame is drawn.
    struct LiveAreaFound {
        int serial = 0;
        QTransform composedAt, gesture;
        double factor = 0, scale = 0;
        QRect frame;
        QPointF origin;
        size_t items = 0;
        int indexed = 0;
        size_t masked = 0; // the items a moving mask's reach holds, plus one; none without it
        std::shared_ptr<const CoverGrid> cover;
        std::optional<LiveArea> area;
    };
    mutable std::optional<LiveAreaFound> liveAreaFound_;
    // The live area the last gesture frame drew from its pictures (device pixels).
    std::optional<QRegion> liveDrawn_;
    // The serial of the moving set a frame of which found kSlowLiveItems or more to draw again:
    // its gesture's steps are drawn apart from then on.
    int slowLiveSerial_ = -1;
    void drawArtboardTitles(QPainter& painter, double u);
    void drawMinimap(QPainter& painter);
    bool locked(const QString& id) const;
    // Composes the page with the live transform applied to the selection: the static items
    // reused, only the moving subtrees composed anew when that gives the same answer.
    std::vector<Drawable> composeLive(const QTransform& live) const;
    // During a move that carries every item of the page by whole device pixels: the offset in
    // page points. Its frames show the still composition's tiles where the move takes them,
    // as a pan the other way would, and the composition stays as it is.
    std::optional<QPointF> contentShift() const;
    bool carriesEverything() const;
    struct CarriedAll {
        int gen = -1;
        QSet<QString> ids;
        bool all = false;
    };
    mutable CarriedAll carriedAll_;
    // The room of a list of items, kept for the next composition.
    std::vector<Drawable> spareItems_;
    // Once a large page is composed, the room of the composition after its first edit is
    // made on another thread (Compose::prepareRoom) while the page is drawn, so that the frame
    // that shows the edit does not wait for the system to hand out fresh memory. Waited for
    // when destroyed.
    struct RoomJob {
        QFuture<std::vector<Drawable>> future;
        ~RoomJob() { future.waitForFinished(); }
    };
    RoomJob roomJob_;
    bool makesRoomAhead() const; // a composition of the page large enough
    void prepareRoom();
    // The room made, into `spareItems_` (waiting for it when it is still being made).
    void takeRoom();
    // Made ahead the same way, once for the largest composition and view so far: the room of
    // the frames and outlines of a selection of as many layers, and of their dashes kept over
    // the view. Taken once made, when a selection is picked or set; from then on each is kept
    // from selection to selection.
    struct SelectionRoom {
        std::vector<QRectF> frames, outlines;
        std::shared_ptr<overlay::KeptDashes> dashes;
        QSize pixels; // the view's, that of the dashes is for
    };
    struct SelectionRoomJob {
        QFuture<SelectionRoom> future;
        ~SelectionRoomJob() { future.waitForFinished(); }
    };
    SelectionRoomJob selectionRoomJob_;
    size_t selectionRoomItems_ = 0;
    QSize selectionRoomPixels_;
    void prepareSelectionRoom();
    void takeSelectionRoom();
    // The content of the page the still composition was made from.
    std::optional<Signature> composedSignature_;

    QSet<QString> selected_;
    Tool tool_ = Tool::select;
    std::optional<QString> enteredGroup_;
    CanvasActions* actions_ = nullptr;
    std::unique_ptr<MoveTool> move_;
    std::unique_ptr<ResizeRotateTool> resizeRotate_;
    std::unique_ptr<DistortTool> distort_;
    std::unique_ptr<BoxTool> box_;
    std::unique_ptr<PenTool> pen_;
    std::unique_ptr<PointEditTool> points_;
    std::unique_ptr<TextEditTool> text_;
    std::unique_ptr<CropTool> crop_;
    std::unique_ptr<PixelTool> pixel_;
    std::unique_ptr<CanvasMenu> menu_;
    CanvasTool* owner_ = nullptr;
    // The left button went down on the canvas: moves are drags until it comes up.
    bool leftDown_ = false;
    std::optional<QPointF> hoverPoint_;
    std::optional<QString> croppingID_;
    std::vector<QRectF> placeholders_;
    // A path of more points than this takes long to draw in every tile it crosses: a frame of
    // a composition holding one does not wait for its tiles, but shows the last sharp view
    // where they are not drawn yet.
    static constexpr size_t kHeavyPath = 100'000;
    bool heavy_ = false;
    std::optional<QString> pixelSelectID_;
    QPointF origin_;
    double scale_ = 1;
    QString accessibilityValue_;

    SpatialIndex index_;
    // Each layer's items in the static composition: the first and how many (-1 when they are
    // not one run).
    QHash<QString, std::pair<int, int>> itemsOf_;
    // Each item's layer id as the table above was made for, held so that the same text in the
    // same place is the same id.
    std::vector<QString> itemIDs_;
    // A mask at the top level of the page clips every layer after it there. When it is the
    // only mask at the top level, nothing clips it and what it clips are shapes without
    // pictures of their own, the items it clips are known with their unclipped reach, so that
    // a move of the mask redraws only where its outline is.
    struct MaskReach {
        QString mask;
        int after = 0;     // the first item after the mask's own
        QPainterPath area; // the outline that clips, where the mask is in the composition
        std::vector<char> masked;  // per item: clipped by the mask
        std::vector<int> items;    // the masked items
        std::vector<QRectF> reach; // their outlines' bounds with borders, unclipped
        bool allMasked = true;     // no layer after the mask ignores it
    };
    std::optional<MaskReach> maskReach_;
    void findMaskReach(const std::vector<int>& masks);
    // Fills `ids` and `itemsOf` (as `itemIDs_` and `itemsOf_`) for the composition `items`,
    // unless `ids` lists the same layers' items in the same order already: true then, and the
    // table is left as it is. Finds the masks among the items and the points of the longest path.
    static bool tabulate(const std::vector<Drawable>& items, std::vector<QString>& ids,
                         QHash<QString, std::pair<int, int>>& itemsOf, std::vector<int>& masks, size_t& points);
    // A composition of a large page made on another thread (kComposedApartFrom).
    struct ComposedApart {
        std::vector<Drawable> items;
        std::vector<QString> ids;
        QHash<QString, std::pair<int, int>> itemsOf;
        std::vector<int> masks;
        size_t points = 0;
        SpatialIndex index; // made unless masks clip: their reach is found first
        QRectF contentBounds;
    };
    // The job holds what it composes: the canvas may go without waiting for it.
    struct ApartJob {
        QString key;
        Signature page; // the content composed
        QFuture<std::shared_ptr<ComposedApart>> future;
    };
    ApartJob apart_;
    QFutureWatcher<std::shared_ptr<ComposedApart>>* apartWatcher_ = nullptr;
    // The next composition is of a page shown anew.
    bool shownAnew_ = false;
    // A fit asked for while the page is composed apart: made when the composition comes in,
    // unless a view was set meanwhile.
    bool fitWhenComposed_ = false;
    void composeApart(const QString& key);
    // The composition made apart, once made, unless another was asked for meanwhile.
    void takeComposedApart();
    // Lets go of a composition being made apart (the page it is for is no longer shown).
    void dropComposeApart();
    // During a gesture begun on the static composition: its index, which still finds every
    // item but the moving ones (their old places are checked against their new bounds).
    SpatialIndex gestureIndex_;
    // The viewport and key the backdrop was drawn for, so a pan only draws the uncovered strips.
    struct BackdropView {
        QPointF origin;
        double scale = 0;
        QSizeF size;
        double factor = 0;
        QString rest; // the key without the viewport
    };
    std::optional<BackdropView> backdropView_;
    // During a move, resize or rotation only the moving layers are composed per frame, and
    // their items replace the old ones in `composed` (the rest stays as it is). Absent when the
    // moving layers mask others or sit in a group composited as one picture.
    struct LiveParts {
        Signature page;
        QSet<QString> ids;
        std::vector<Compose::Placement> roots;
        std::vector<std::pair<int, int>> ranges; // each root's items in `composed`: start, count
        int serial = 0;
        // Where the moving items were in the static composition the gesture began from; none
        // when the parts were found in a live composition.
        std::optional<std::vector<QRectF>> staticBounds;
        // The roots are the containers that hold what the moving layers change (a mask clips
        // the layers after it, a group drawn as one picture changes as a whole); the moving
        // layers are adjusted inside them.
        bool widened = false;
        // The runs of items that differ from the picture of everything else: those of the
        // roots, or in a group drawn as one picture only the moving layers' own.
        std::vector<std::pair<int, int>> changing;
        // The moving layer is the mask of `maskReach_`: the items it clips are drawn clipped
        // by its outline where it is now.
        bool reach = false;
        // The live transform the moving items in `composed` were last composed for.
        std::optional<QTransform> composedAt;
        // The roots' layers in one list, when there are many roots composed each on its own
        // (not widened): each step composes them in one pass, or in pieces of roots on several
        // threads when there are many, each piece into a room of its own kept for the gesture's
        // next steps (`items`, and `ends` where each root's items end).
        // Many layers at the top level, each a run of items of its own, have their list only
        // (`roots` empty).
        std::optional<LayerList> rootLayers;
        struct StepRoom {
            std::vector<Drawable> items;
            std::vector<size_t> ends;
        };
        std::vector<StepRoom> stepRooms;
        // A piece's roots: composing fewer costs less than handing them to another thread.
        static constexpr size_t kRootsPerPiece = 1024;
        static size_t piecesOf(size_t roots) { return std::max<size_t>(1, (roots + kRootsPerPiece - 1) / kRootsPerPiece); }
    };
    std::optional<std::vector<std::pair<int, int>>> changingItems(const LiveParts& parts) const;
    std::optional<LiveParts> liveParts_;
    // The live parts of many layers at the top level of the page, each a run of items of its
    // own (`roots`, read off `composed`): found without composing anything; none for others.
    // With `topsLeft`, their list of layers is left to be picked from the page's (at those
    // indices of its top level).
    static std::optional<LiveParts> plainParts(const Page& page, const std::vector<Drawable>& composed,
                                               const std::vector<PlacedRoot>& roots, std::vector<int>* topsLeft = nullptr);
    int liveSerial_ = 0;
    // The moving items of the live parts in drawing order, found once for their serial.
    const std::vector<int>& movingItems();
    std::pair<int, std::vector<int>> movingItems_{-1, {}};
    // At device pixels, drawn once per gesture and viewport: all of the content but the
    // moving items; the view's tiles drawn over where the moving items were when the gesture
    // began on them, else a picture of its own. The tiles are kept as they are for the whole
    // gesture: its frames repaint only where something changed, a few tiles' worth, and one
    // picture put together from them would hold the view's pixels twice.
    struct GesturePictures {
        QString key;
        QImage whole;
        ViewTiles tiles;
        QImage drawn; // where the frames draw what changed, kept for the next
        // With many moving items: for the view's cells, the frontmost still item that paints all
        // of a cell opaque, and the view it was found for (a moving item behind it changes
        // nothing there, and nothing behind it need be drawn there).
        std::shared_ptr<const CoverGrid> cover;
        QPointF coverOrigin;
        double coverScale = 0, coverFactor = 0;
        size_t coverItems = 0;
        int coverSerial = -1;
        // The moving items' opaque areas (page coordinates) where they were composed for
        // `coverAt`, a move: they cover what lies below them where a frame shows them.
        std::vector<std::pair<int, QRectF>> movingCovers;
        std::optional<QTransform> coverAt;
        // With the cover grid: the device pixels where the tiles still show moving items where
        // the gesture began. They are drawn without them when a frame first shows the picture
        // there (most stay under the moving items for the whole gesture), and `moving` flags
        // the items left out.
        QRegion stale;
        std::vector<char> moving;
        // The room of the grids and cells the last frames found with the moving items where
        // they were then: a frame fills one no live area holds any more instead of a new one.
        mutable std::vector<std::shared_ptr<CoverGrid>> spareCovers;
        mutable std::vector<std::shared_ptr<ShownCells>> spareShown;
        // The room of the places a step finds in device pixels: the moving items' opaque areas,
        // the changing items' bounds and where each run of them starts among those.
        mutable std::vector<std::pair<int, QRectF>> movedCovers;
        mutable std::vector<std::pair<int, QRect>> places;
        mutable std::vector<size_t> placeStarts;
        QImage copy(const QRect& r) const { return whole.isNull() ? tiles.copy(r) : whole.copy(r); }
        // Whether anything has been drawn over the tiles: until then they are the still frame's.
        bool tilesDrawn = false;
    };
    std::optional<GesturePictures> gesturePictures_;
    // The view the work ahead of a move (below) is found in, at `factor` device pixels per view
    // point in the device pixels `frame`, and the composition's length then.
    struct PrepView {
        QPointF origin;
        double scale = 0, factor = 0;
        QRect frame;
        std::optional<QString> hidden;
        size_t items = 0;
        bool operator==(const PrepView&) const = default;
    };
    PrepView prepView(double factor, const QRect& frame) const;
    // Found on other threads while a selection of many layers is shown, before a move of it
    // begins (canvas/CanvasDrawing.cpp): its live parts, as its first step finds them, and the
    // cover grid of the view with those layers moving. The first step takes what was found for
    // its page, composition, selection and view; nothing changes the composition before the
    // work has stopped reading it.
    struct MovePrep;
    std::shared_ptr<MovePrep> movePrep_;
    // After a still frame at `factor` device pixels per view point: starts the work for the
    // selection shown, unless it is under way or done.
    void prepareMove(double factor);
    // The same once the frame is done and shown (from the event loop).
    void prepareMoveLater(double factor);
    bool movePrepPosted_ = false;
    // Starts the threads that frames wait for, the global pool's among them, and keeps them, so
    // that no gesture waits for them to start.
    static void startThreads();
    // Before the composition changes: waits until the work no longer reads it when it is for
    // the gesture now under way, else stops it and lets it go.
    void settleMovePrep();
    void dropMovePrep();
    // When the selection changes: tells the work for another to stop, without waiting for it.
    void letGoOfMovePrep();
    // The live parts found ahead for the selection and the still composition, taken once.
    std::optional<LiveParts> preparedParts();
    // Whether the move begun was found ahead to find too many items to draw again at its first
    // step (kSlowLiveItems), for this page, composition, selection and view. On a composition of
    // that many items, work not done yet is not waited for: the move draws its steps apart.
    bool foreseesSlowMove();
    // The view's device pixels at `factor` (each side within the largest picture drawn); none
    // when they cannot be had.
    std::optional<QRect> viewPixels(double factor) const;
    // The cover grid found ahead for the still items but `moving` in the view `frame` at
    // `factor`, with the moving items' opaque areas where they were still; taken once.
    bool takePreparedCover(const std::vector<bool>& moving, double factor, const QRect& frame, GesturePictures& pictures);
    QImage liveFrame_; // reused by the frames drawn directly
    // The changing items' pieces of the last gesture frame drawn from the gesture's pictures
    // (device pixels of the frame, everything there drawn): with the pictures, the whole frame.
    struct LastLiveFrame {
        QString key; // the gesture pictures'
        std::vector<std::pair<QRect, QImage>> pieces;
        QImage held; // the picture the pieces show parts of, when they do
    };
    std::optional<LastLiveFrame> lastLive_;
    // The view's tiles of the composition made after a gesture, when its last frame showed
    // exactly that composition: its pictures with the last pieces written over them. Taken by
    // the next still frame of the same view instead of drawing the view again.
    struct Handoff {
        int gen = 0;
        QString view; // the backdrop key without the generation
        ViewTiles tiles;
    };
    std::optional<Handoff> handoff_;
    // After a composition is made anew: hands the last gesture frame on (or keeps the tiles
    // handed on) when `was` draws the same as the new composition.
    void handOff(const std::vector<Drawable>& was);
    // The tiles of composition `from` that show composition `to` as well: all but those over
    // `changed` (page rectangles). Taken by the next still frame.
    struct TileCarry {
        int from = 0;
        int to = 0;
        std::vector<QRectF> changed;
    };
    std::optional<TileCarry> carry_;
    bool editedStill_ = false; // the composition being replaced is the still one of the page before an edit
    std::optional<Page> composedPage_; // the page the still composition was made of
    bool composedMasks_ = false;       // it holds masks
    // What a new composition of the page replaces: its page, key, bounds and generation.
    void noteComposed(const QString& key, std::optional<QRectF> bounds = std::nullopt);
    // After an edit: composes again in place only the items of the few top-level layers the
    // edit replaced, when they come out as many and as ordered as before; false when the page
    // is to be composed whole.
    bool recomposeInPlace();
    // The items of a layer of the composed page (with everything inside it): the first and how
    // many, when they lie together.
    std::optional<std::pair<size_t, size_t>> itemSpan(const Layer& layer) const;
    // After a composition of an edit: the artboards found again, and the tiles that stay
    // valid away from `changed` (page rectangles) kept for the next frame when they do.
    void keepTilesAfterEdit(std::optional<std::vector<QRectF>> changed);
    struct TileCacheDeleter {
        void operator()(TileCache* cache) const;
    };
    std::unique_ptr<TileCache, TileCacheDeleter> tiles_;
    // The cells of the view in the grid the last still frame drew, and those of that grid that a
    // frame waited for and showed: a tile finished in the view is a reason to paint again,
    // unless a frame showed it already; one of the ring around the view is not.
    QRect viewCells_;
    QSet<QPoint> shownCells_;
    QImage previewFrame_;
    QString previewKey_;
    // Asks for a zoom step's sharp tiles once its first frame is out.
    QTimer* settle_ = nullptr;
    // The outlines of the layers a marquee took and the view points their dashes touch, found on
    // another thread while the ids are gathered; for the view they were found for.
    struct PickedOutlines {
        std::shared_ptr<std::vector<QRectF>> outlines;
        std::uint64_t version = 0;
        double scale = 0;
        QPointF origin;
        QSize size;
        double width = 0; // the dashes', in page points
        QRegion area;
    };
    // Room and view for them, taken on the canvas's thread.
    PickedOutlines pickedOutlinesRoom();
    // Finds them for the frames a marquee took, on any thread.
    static void findPickedOutlines(PickedOutlines& picked, const std::vector<QRectF>& frames);
    // The selected layers' page frames, kept while the composition and the selection stay.
    struct SelectionFrames {
        int gen = -1;
        Signature page;
        QSet<QString> ids;
        std::vector<QRectF> frames;
        int serial = 0; // a new one for each set of frames
        // Their union, once asked for (the handles of every frame of a resize or rotation).
        std::optional<std::optional<QRectF>> bounds;
        // Their outlines as a marquee found them, until the outlines are asked for.
        std::optional<PickedOutlines> picked;
    };
    mutable int framesSerial_ = 0;
    mutable std::optional<SelectionFrames> selectionFrames_;
    // The page frames of the layers the last marquee took, until they are selected.
    struct PickedFrames {
        Signature page;
        QSet<QString> ids;
        std::vector<QRectF> frames;
        std::optional<PickedOutlines> outlines;
    };
    mutable std::optional<PickedFrames> picked_;
    // The room of the frames of a selection no longer shown, for the next one.
    mutable std::vector<QRectF> spareFrames_;
    // The selection outlines of the last overlay drawn or measured and what they were found for:
    // a step asks for the area of its overlays when it asks to be repainted, and its frame
    // draws them and asks for their area again.
    struct OutlinesFor {
        int frames = -1; // the selection frames' serial
        bool carried = false;
        bool moving = false, resizing = false;
        QPointF offset;
        QSizeF scale;
        QPointF anchor;
        bool operator==(const OutlinesFor&) const = default;
    };
    OutlinesFor outlinesFor(bool carried) const;
    // The outlines of the selected layers as the gesture in progress shows them; with `carried`,
    // where they were before a move that carries them.
    const std::vector<QRectF>& selectionOutlines(bool carried);
    // The same, for a step to hold: made anew rather than in place while one holds them.
    SharedOutlines sharedOutlines(bool carried);
    std::shared_ptr<std::vector<QRectF>> outlines_;
    std::optional<OutlinesFor> outlinesMade_;
    std::uint64_t outlinesVersion_ = 0; // a digest of the outlines, for their kept dashes
    // The device pixels that the outlines' dashes touch in the view (see overlayMarks).
    QRegion outlinesArea();
    struct OutlinesArea {
        OutlinesFor outlines;
        double scale = 0;
        QPointF origin;
        QSize size;
        QRegion area;
    };
    std::optional<OutlinesArea> outlinesArea_;
    std::shared_ptr<overlay::KeptDashes> keptDashes_; // their dashes, for the next frame
    mutable std::optional<std::pair<Signature, QRectF>> contentBounds_;
    const std::vector<QRectF>& selectionFrames() const;
};

} // namespace ql
