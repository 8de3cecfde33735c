#pragma once

#include "canvas/tools/CanvasTool.h"
#include "core/ops/VectorPath.h"

#include <QHash>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTransform>

#include <optional>

namespace ql {

// Editing one path layer anchor by anchor, and cutting it with the scissors. The tool keeps
// an editable copy of the layer's path in page points; anchors, handles and segments are
// dragged, bent, inserted and cut on the copy, and every finished change goes to the document
// as the whole path (in the layer's own coordinates) under one step name. The document's
// answer comes back through the page, and the copy is reloaded from it.
class PointEditTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    // While a path is loaded: with the scissors a press cuts the segment under it; otherwise
    // a press takes a segment (bend or insert), a handle, an anchor, or empty space (a point
    // marquee). False when the press is none of these and goes on to the selection tools.
    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override;
    // The point marquee, the path with its anchors and handles, the scissors' segment and
    // the insertion preview.
    void paint(QPainter& painter, const OverlayStyle& style) const override;
    Qt::CursorShape cursor(QPointF) const override;

    // ---- Mode ---------------------------------------------------------------------------------
    // Edits the single selected path layer (select or scissors tool).
    void beginEditing();
    // Edits the points of a layer the selection is about to hold (a double-click enters it);
    // the copy loads once the canvas shows it selected alone.
    void editLayer(const QString& id);
    // Leaves point editing.
    void endEditing();
    // Loads the copy again from the page, keeping the point selection where it still fits.
    void rebuild();
    // The canvas's selection or tool changed.
    void selectionChanged(bool changed);
    void toolChanged();

    const std::optional<QString>& editingLayerID() const { return editingLayerID_; }
    bool isEditing() const { return path_.has_value(); }
    // The copy in page points and the layer it belongs to.
    const std::optional<VectorPath>& path() const { return path_; }
    const std::optional<QString>& layerID() const { return layerID_; }
    const QTransform& transform() const { return transform_; }
    const QSet<int>& selectedPoints() const { return selectedPoints_; }
    const std::optional<int>& lastTouchedPoint() const { return lastTouched_; }

    // ---- Operations (each committing one named step) -----------------------------------------
    // Selects anchor i; extending toggles it.
    void selectPoint(int i, bool extend, CanvasActions& actions);
    void applyPointMode(CurveMode mode, CanvasActions& actions);
    void alignSelected(AlignEdge edge, CanvasActions& actions);
    bool nudgePoints(double dx, double dy, CanvasActions& actions);
    bool removeSelectedPoints(CanvasActions& actions);
    // Removes the anchor under the pointer, else the last touched one; paths keep three.
    bool removePointUnderCursor(CanvasActions& actions);
    // Drops the point selection and the touched anchor; false when there was none.
    bool deselectPoints(CanvasActions& actions);
    // Inserts an anchor where the insertion target says; false when there is none.
    bool insertPointAtPreview(CanvasActions& actions);
    void cutSegment(int segment, CanvasActions& actions);

    // ---- Pointer tracking ---------------------------------------------------------------------
    // The pointer is over `p` (none: it left); `centred` asks for segment middles (Shift).
    void hover(std::optional<QPointF> p, bool centred);
    const std::optional<QPointF>& insertPreview() const { return insertPreview_; }
    const std::optional<int>& hoveredSegment() const { return hoveredSegment_; }
    // The anchor, or the handle (anchor index, whether it is the out handle), under the
    // pointer; at most one of the two. Handles win over anchors, and a drag keeps its own.
    const std::optional<int>& hoveredPoint() const { return hoveredPoint_; }
    std::optional<std::pair<int, bool>> hoveredHandle() const;

    // ---- Queries ------------------------------------------------------------------------------
    bool isOnPointOrHandle(QPointF p) const;
    // The first anchor within reach of a page point.
    std::optional<int> anchorNear(QPointF p) const;
    struct InsertTarget {
        int segment = 0;
        double t = 0;
    };
    std::optional<InsertTarget> insertionTarget(QPointF p, bool centred) const;
    // A path of the copy in the layer's own coordinates, keeping curve modes and radii.
    VectorPath localised(const VectorPath& path) const;

private:
    struct HandleRef {
        int index = 0;
        bool out = false;
        friend bool operator==(const HandleRef&, const HandleRef&) = default;
    };
    struct PendingSegment {
        int index = 0;
        QPointF at;
        bool centred = false;
    };

    void commit(const QString& actionName, CanvasActions& actions);
    void reconcile(const std::optional<QString>& previousLayer);
    void setSelectedPoints(const QSet<int>& points, CanvasActions& actions);
    void setLastTouched(std::optional<int> i, CanvasActions& actions);
    std::optional<HandleRef> handleNear(QPointF p) const;
    // Recomputes the hovered anchor and handle; true when either changed.
    bool refreshHover(std::optional<QPointF> p);
    double segmentTolerance() const { return 2 * tolerance(); }

    std::optional<QString> editingLayerID_;
    std::optional<VectorPath> path_;
    std::optional<QString> layerID_;
    QTransform transform_;
    QSet<int> selectedPoints_;
    std::optional<int> lastTouched_;

    std::optional<QPointF> hoverPoint_;
    std::optional<int> hoveredPoint_;
    std::optional<HandleRef> hoveredHandle_;
    std::optional<int> hoveredSegment_;
    std::optional<QPointF> insertPreview_;
    std::optional<InsertTarget> insertTarget_;

    QPointF pressPoint_;
    std::optional<int> draggingPoint_;
    std::optional<HandleRef> draggingHandle_;
    bool moved_ = false;
    bool pressExtended_ = false;
    QHash<int, QPointF> dragStart_;
    std::optional<PendingSegment> pendingSegment_;
    std::optional<int> bendingSegment_;
    bool marqueeing_ = false;
    std::optional<QRectF> marquee_;
};

} // namespace ql
