#pragma once

#include "core/Layer.h"
#include "core/PathData.h"
#include "core/ops/VectorPath.h"
#include "store/Tools.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace ql {

// Everything the canvas may ask of the document. The canvas and its tools never reach the
// store: they call these, and the window's bridge (CanvasRepresentable) carries them out.
// Points and rectangles are page coordinates unless a method says otherwise; "unit" means
// relative to a layer's frame ((0, 0) its top-left, (1, 1) its bottom-right corner).
class CanvasActions {
public:
    virtual ~CanvasActions() = default;

    // ---- Selection ----------------------------------------------------------------------------
    // Selects one layer (none: clears), or adds it to / takes it from the selection.
    virtual void select(const std::optional<QString>& id, bool extend) = 0;
    // Selects what the rectangle catches on the shown page.
    virtual void marquee(const QRectF& rect, bool extend) = 0;

    // ---- Move, resize, rotate: a begin at the press, the whole change at the release ---------
    virtual void beginDrag(const QString& id) = 0;
    virtual void endDrag(QPointF offset) = 0;
    virtual void nudge(double dx, double dy) = 0;
    virtual void beginResize() = 0;
    virtual void endResize(QSizeF scale, QPointF anchor) = 0;
    virtual void beginRotate() = 0;
    virtual void endRotate(double degrees, QPointF centre) = 0;

    // ---- Distortion: every drag event, merged into one step until endDistort ----------------
    // Corner 0…3 (top-left, top-right, bottom-right, bottom-left) of a picture's warp.
    virtual void warpCorner(const QString& id, int corner, QPointF unit) = 0;
    virtual void skew(const QString& id, double x, double y) = 0;
    // The layer's outline (own coordinates) and frame, mapped onto four unit corners.
    virtual void perspective(const QString& id, const PathData& outline, const QRectF& frame,
                             const std::array<QPointF, 4>& corners) = 0;
    virtual void endDistort() = 0;
    virtual void flattenDistort() = 0;
    virtual void unskew() = 0;

    // ---- Drawing and point editing -------------------------------------------------------------
    // Places the shape of the current box tool (rectangle, oval, text) in the box.
    virtual void placeShape(const QRectF& box) = 0;
    virtual void drawPath(const VectorPath& path) = 0;
    // A path edited point by point, in the layer's own coordinates, as one named step.
    virtual void editPath(const VectorPath& path, const QString& id, const QString& actionName) = 0;
    // A cut that split the path: the layer keeps `kept`, a copy holds `cutOff`.
    virtual void splitPath(const VectorPath& kept, const VectorPath& cutOff, const QString& id) = 0;
    virtual void setSelectedPoints(const QSet<int>& points) = 0;
    // The anchor the properties show, with its curve mode; none when no anchor is touched.
    virtual void setEditingPoint(std::optional<int> index, std::optional<CurveMode> mode) = 0;

    // ---- Layers ----------------------------------------------------------------------------------
    virtual void renameLayer(const QString& id, const QString& name) = 0;
    virtual void editTextContent(const QString& id, const QString& text) = 0;
    virtual void toggleLock() = 0;
    virtual void toggleHide() = 0;
    virtual void deleteSelection() = 0;

    // ---- Pictures (rectangles and points in the picture layer's own coordinates) ----------
    virtual void commitCrop(const QString& id, const QRectF& unit) = 0;
    virtual void cancelCrop() = 0;
    virtual void enterPixelSelect(const QString& id) = 0;
    virtual void setPixelRect(const QRectF& rect) = 0;
    virtual void exitPixelSelect() = 0;
    // The outline of the colour region at the point, or none.
    virtual std::optional<std::vector<QPointF>> wandOutline(const QString& id, QPointF at) = 0;
    virtual void erase(const QString& id, const std::vector<QPointF>& points) = 0;
    virtual void eraseRect(const QString& id, const QRectF& rect) = 0;
    virtual void eraseOval(const QString& id, const QRectF& rect) = 0;
    virtual void erasePolygon(const QString& id, const std::vector<QPointF>& points) = 0;
    // A short note for the window's status line (a request the canvas turned down).
    virtual void showStatus(const QString& text) = 0;
    virtual void removeRegion(const QString& id, const QRectF& rect) = 0;
    virtual void extendRegion(const QString& id, const QRectF& rect) = 0;

    // ---- View and tools ------------------------------------------------------------------------
    virtual void zoom(ZoomIntent intent) = 0;
    // Back to the select tool.
    virtual void exitTool() = 0;
    // A canvas shortcut by id ("select", "vector", "scissors" …); false when not one.
    virtual bool shortcut(const QString& id) = 0;
};

// Does nothing and answers nothing: what a canvas without a window acts on.
class NoCanvasActions : public CanvasActions {
public:
    void select(const std::optional<QString>&, bool) override {}
    void marquee(const QRectF&, bool) override {}
    void beginDrag(const QString&) override {}
    void endDrag(QPointF) override {}
    void nudge(double, double) override {}
    void beginResize() override {}
    void endResize(QSizeF, QPointF) override {}
    void beginRotate() override {}
    void endRotate(double, QPointF) override {}
    void warpCorner(const QString&, int, QPointF) override {}
    void skew(const QString&, double, double) override {}
    void perspective(const QString&, const PathData&, const QRectF&, const std::array<QPointF, 4>&) override {}
    void endDistort() override {}
    void flattenDistort() override {}
    void unskew() override {}
    void placeShape(const QRectF&) override {}
    void drawPath(const VectorPath&) override {}
    void editPath(const VectorPath&, const QString&, const QString&) override {}
    void splitPath(const VectorPath&, const VectorPath&, const QString&) override {}
    void setSelectedPoints(const QSet<int>&) override {}
    void setEditingPoint(std::optional<int>, std::optional<CurveMode>) override {}
    void renameLayer(const QString&, const QString&) override {}
    void editTextContent(const QString&, const QString&) override {}
    void toggleLock() override {}
    void toggleHide() override {}
    void deleteSelection() override {}
    void commitCrop(const QString&, const QRectF&) override {}
    void cancelCrop() override {}
    void enterPixelSelect(const QString&) override {}
    void setPixelRect(const QRectF&) override {}
    void exitPixelSelect() override {}
    std::optional<std::vector<QPointF>> wandOutline(const QString&, QPointF) override { return std::nullopt; }
    void erase(const QString&, const std::vector<QPointF>&) override {}
    void eraseRect(const QString&, const QRectF&) override {}
    void eraseOval(const QString&, const QRectF&) override {}
    void erasePolygon(const QString&, const std::vector<QPointF>&) override {}
    void showStatus(const QString&) override {}
    void removeRegion(const QString&, const QRectF&) override {}
    void extendRegion(const QString&, const QRectF&) override {}
    void zoom(ZoomIntent) override {}
    void exitTool() override {}
    bool shortcut(const QString&) override { return false; }
};

} // namespace ql
