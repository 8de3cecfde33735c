#pragma once

#include "canvas/CanvasActions.h"
#include "canvas/PageCanvas.h"
#include "store/DocumentStore.h"


#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace ql {

// Hosts a PageCanvas in a document window: pushes the store's published state into it in a
// fixed order, carries out one-shot requests once per serial or token, and is the canvas's
// CanvasActions, each one a store operation. Updates run after the current event (a change
// made inside a canvas gesture never re-enters the canvas) and are coalesced: many store
// changes in one pass give one update. Once the store is gone every action does nothing.
class CanvasRepresentable : public QObject, public CanvasActions {
    Q_OBJECT
public:
    explicit CanvasRepresentable(DocumentStore* store, QObject* parent = nullptr);
    ~CanvasRepresentable() override;

    // The hosted canvas. It has no parent until a window takes it; until then this object
    // owns it.
    PageCanvas* canvas() const { return canvas_; }

    // Asks for an update after the current event; repeated asks before it runs give one.
    void scheduleUpdate();
    bool isUpdateScheduled() const { return scheduled_; }
    // Pushes the store's state into the canvas now.
    void update();

    // Carries out one zoom intent on a canvas.
    static void apply(ZoomIntent intent, PageCanvas& canvas);
    // Fits the canvas's page, or its own frame when it holds none.
    static void fitPage(PageCanvas& canvas);

    // What the coordinator remembers between updates.
    int lastPageToken = -1;

    // ---- CanvasActions -------------------------------------------------------------------------
    void select(const std::optional<QString>& id, bool extend) override;
    void marquee(const QRectF& rect, bool extend) override;
    void beginDrag(const QString& id) override;
    void endDrag(QPointF offset) override;
    void nudge(double dx, double dy) override;
    void beginResize() override;
    void endResize(QSizeF scale, QPointF anchor) override;
    void beginRotate() override;
    void endRotate(double degrees, QPointF centre) override;
    void warpCorner(const QString& id, int corner, QPointF unit) override;
    void skew(const QString& id, double x, double y) override;
    void perspective(const QString& id, const PathData& outline, const QRectF& frame,
                     const std::array<QPointF, 4>& corners) override;
    void endDistort() override;
    void flattenDistort() override;
    void unskew() override;
    void placeShape(const QRectF& box) override;
    void drawPath(const VectorPath& path) override;
    void editPath(const VectorPath& path, const QString& id, const QString& actionName) override;
    void splitPath(const VectorPath& kept, const VectorPath& cutOff, const QString& id) override;
    void setSelectedPoints(const QSet<int>& points) override;
    void setEditingPoint(std::optional<int> index, std::optional<CurveMode> mode) override;
    void renameLayer(const QString& id, const QString& name) override;
    void editTextContent(const QString& id, const QString& text) override;
    void toggleLock() override;
    void toggleHide() override;
    void deleteSelection() override;
    // The picture operations the store cannot carry out yet change nothing.
    void commitCrop(const QString& id, const QRectF& unit) override;
    void cancelCrop() override;
    void enterPixelSelect(const QString& id) override;
    void setPixelRect(const QRectF& rect) override;
    void exitPixelSelect() override;
    std::optional<std::vector<QPointF>> wandOutline(const QString& id, QPointF at) override;
    void erase(const QString& id, const std::vector<QPointF>& points) override;
    void eraseRect(const QString& id, const QRectF& rect) override;
    void eraseOval(const QString& id, const QRectF& rect) override;
    void erasePolygon(const QString& id, const std::vector<QPointF>& points) override;
    void showStatus(const QString& text) override;
    void removeRegion(const QString& id, const QRectF& rect) override;
    void extendRegion(const QString& id, const QRectF& rect) override;
    void zoom(ZoomIntent intent) override;
    void exitTool() override;
    bool shortcut(const QString& id) override;

private:
    // The pick state the canvas copies from the store: the pixel-select picture, the path
    // editing token and the eraser's pick.
    void pushPicks(PageCanvas& canvas);
    void refreshImages();
    static bool isLaidOut(const PageCanvas& canvas);
    // Fits the page once a canvas in a tab behind the front one first shows.
    void fitWhenShown();

    QPointer<DocumentStore> store_;
    QPointer<PageCanvas> canvas_;
    QPointer<QObject> fitWhenShown_;
    // Requests raised since the last update.
    std::vector<ZoomIntent> zoomRequests_;
    std::optional<AlignEdge> alignPointsRequest_;
    std::optional<CurveMode> pointModeRequest_;
    bool scheduled_ = false;
    bool updating_ = false;
    // Set while the store takes the end of a move: the page it leaves is shown at once.
    bool showsEditAtOnce_ = false;
    bool showingEdit_ = false; // while that update runs
    // The document's pictures, read again only when the source or its content changes.
    PageCanvas::Images images_;
    bool imagesStale_ = true;
    bool eraserStale_ = true; // the eraser settings changed since the canvas last took them
    std::optional<Signature> imagesFor_; // the page the pictures were gathered for
};

} // namespace ql
