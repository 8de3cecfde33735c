/*
 * Edits the anchors and handles of one selected path layer on a working copy in page coordinates.
 * rebuild makes that copy from the layer and its transform, gestures and commands change it, and
 * commit or cutSegment maps the result back into the layer's coordinates and sends it to the
 * document. Selected points and the last touched one are plain indices into the copy, so they must
 * be trimmed or cleared when its points change; their setters also report changes to
 * CanvasActions. hover keeps the highlights and the insertion preview in step with the pointer.
 */
#include "canvas/tools/PointEditTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/PageCanvas.h"
#include "canvas/Rects.h"
#include "core/geom/Geometry.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>

namespace ql {

namespace {

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

// ---- Mode ---------------------------------------------------------------------------------------

void PointEditTool::beginEditing()
{
    const PageCanvas& c = canvas();
    // Editing starts only for a single selected layer, under the select or scissors tool; the
    // checks below also require it to be a path. Otherwise the current state stays untouched.
    if ((c.tool() != Tool::select && c.tool() != Tool::scissors) || !c.page || c.selected().size() != 1)
        return;
    const QString id = *c.selected().begin();
    const Layer* l = c.page->layer(id);
    if (!l || l->kind != LayerKind::path)
        return;
    // A path inside a container makes that container the entered group before editing starts.
    if (const auto parent = c.page->parent(id)) {
        const Layer* p = c.page->layer(*parent);
        if (p && p->isContainer())
            host().setEnteredGroup(*parent);
    }
    editingLayerID_ = id;
    rebuild();
    host().refreshCursor();
    repaint();
    host().setFocus(Qt::OtherFocusReason);
}

// Takes the id unchecked: rebuild leaves the working path empty if the layer is not a path or not
// the only one selected.
void PointEditTool::editLayer(const QString& id)
{
    editingLayerID_ = id;
    rebuild();
    host().refreshCursor();
    repaint();
}

// With no layer to edit, rebuild drops the working path, and reconcile then clears the point
// selection with it.
void PointEditTool::endEditing()
{
    editingLayerID_.reset();
    rebuild();
    host().refreshCursor();
    repaint();
}

// Starts from nothing and fills the path, layer and transform together, so they are either all set
// or all at their defaults. The previous layer is remembered first, because reconcile needs it to
// tell a refresh from a change of layer.
void PointEditTool::rebuild()
{
    const std::optional<QString> previous = layerID_;
    path_.reset();
    layerID_.reset();
    transform_ = QTransform();
    const PageCanvas& c = canvas();
    // Failing here leaves editingLayerID_ alone, so a later rebuild can bring the path back, for
    // instance after the pen tool is put away.
    if (c.tool() != Tool::pen && c.page && c.selected().size() == 1 && editingLayerID_
        && c.selected().contains(*editingLayerID_)) {
        const Layer* l = c.page->layer(*editingLayerID_);
        if (l && l->kind == LayerKind::path) {
            if (const auto t = PageGeometry(*c.page).transform(l->id)) {
                transform_ = *t;
                layerID_ = l->id;
                // Points are held in page coordinates so they compare directly with the pointer;
                // localised undoes this mapping.
                path_ = VectorPath(l->path.transformed(*t), l->curveModes, l->pointRadii);
            }
        }
    }
    reconcile(previous);
}

void PointEditTool::reconcile(const std::optional<QString>& previousLayer)
{
    CanvasActions& actions = host().actions();
    // On the same layer the indices that still exist are kept: with {1, 4} selected and the path
    // down to four points, {1} remains. On another layer the old indices would mean unrelated
    // points, so all are dropped.
    if (path_ && layerID_ && layerID_ == previousLayer) {
        const int n = path_->count();
        QSet<int> kept;
        for (int i : std::as_const(selectedPoints_))
            if (i >= 0 && i < n)
                kept.insert(i);
        setSelectedPoints(kept, actions);
        if (lastTouched_ && (*lastTouched_ < 0 || *lastTouched_ >= n))
            setLastTouched(std::nullopt, actions);
    } else {
        setSelectedPoints({}, actions);
        setLastTouched(std::nullopt, actions);
    }
}

void PointEditTool::selectionChanged(bool changed)
{
    const QSet<QString>& selected = canvas().selected();
    // Editing the old layer ends before scissors may begin on the new one, since the next step
    // runs only with no layer being edited.
    if (changed && editingLayerID_ && !(selected.size() == 1 && selected.contains(*editingLayerID_)))
        endEditing();
    if (canvas().tool() == Tool::scissors && !editingLayerID_)
        beginEditing();
}

void PointEditTool::toolChanged()
{
    if (canvas().tool() != Tool::scissors) {
        // hover updates the segment highlight only under the scissors, so it has to be cleared on
        // leaving them.
        if (hoveredSegment_) {
            hoveredSegment_.reset();
            repaint();
        }
    } else if (!editingLayerID_) {
        beginEditing();
    }
}

// ---- Publishing ---------------------------------------------------------------------------------

void PointEditTool::setSelectedPoints(const QSet<int>& points, CanvasActions& actions)
{
    // An unchanged selection causes neither a redraw nor a report. The new set is stored before it
    // is reported, so a call back into the tool sees the current one.
    if (points == selectedPoints_)
        return;
    selectedPoints_ = points;
    repaint();
    actions.setSelectedPoints(points);
}

void PointEditTool::setLastTouched(std::optional<int> i, CanvasActions& actions)
{
    // Compares the index only. A changed curve mode on the same point is not reported from here,
    // which is why applyPointMode reports it itself.
    if (i == lastTouched_)
        return;
    lastTouched_ = i;
    if (!i) {
        actions.setEditingPoint(std::nullopt, std::nullopt);
        return;
    }
    std::optional<CurveMode> mode;
    if (path_ && *i >= 0 && *i < path_->count())
        mode = path_->points[size_t(*i)].mode;
    actions.setEditingPoint(i, mode);
}

// ---- Gestures -----------------------------------------------------------------------------------

bool PointEditTool::isActive() const
{
    // A pending segment counts too: nothing has moved yet, but the release still has a point to
    // insert.
    return draggingPoint_ || draggingHandle_ || pendingSegment_ || bendingSegment_ || marqueeing_;
}

bool PointEditTool::press(const Pointer& e, CanvasActions& actions)
{
    if (!path_)
        return false;
    const QPointF p = e.page;
    // Kept as the origin for the offsets of an anchor drag and as the fixed corner of the marquee.
    pressPoint_ = p;
    // The scissors take the press even when it misses, so it never selects or drags points.
    if (canvas().tool() == Tool::scissors) {
        if (const auto hit = path_->closestSegment(p, segmentTolerance()))
            cutSegment(hit->segment, actions);
        return true;
    }
    const bool extend = e.shift();
    const bool onPoint = isOnPointOrHandle(p);
    // Anchors and handles go before the segments they lie on; without this test a press on an
    // anchor would also hit the curve through it.
    if (!onPoint) {
        if (const auto hit = path_->closestSegment(p, segmentTolerance())) {
            // Not yet decided: the release inserts a point here, unless the pointer first moves
            // far enough to bend the curve.
            pendingSegment_ = PendingSegment{hit->segment, p, extend};
            return true;
        }
    }
    // A double click looks for an anchor before any handle, the reverse of a single press. It can
    // therefore change an anchor that a handle is covering.
    if (e.clicks >= 2) {
        if (const auto i = anchorNear(p)) {
            draggingPoint_.reset();
            // Must come first, because applyPointMode works on the last touched point.
            selectPoint(*i, false, actions);
            const VectorPoint& pt = path_->points[size_t(*i)];
            // Toggles the anchor: one with any handle becomes straight, one with none becomes
            // mirrored.
            applyPointMode(pt.hasIn || pt.hasOut ? CurveMode::straight : CurveMode::mirrored, actions);
            hover(p, extend);
            return true;
        }
    }
    // Handles win over anchors, in the same order as the hover highlight, so the press grabs what
    // is lit up.
    if (const auto h = handleNear(p)) {
        draggingHandle_ = *h;
        moved_ = false;
        hover(p, extend);
        return true;
    }
    if (const auto i = anchorNear(p)) {
        draggingPoint_ = *i;
        moved_ = false;
        pressExtended_ = extend;
        selectPoint(*i, extend, actions);
        // Filled after selectPoint, so the drag moves the selection as this press left it. Start
        // positions are stored because drag works out each place from them.
        dragStart_.clear();
        for (int k : std::as_const(selectedPoints_))
            if (k >= 0 && k < path_->count())
                dragStart_.insert(k, path_->points[size_t(k)].anchor);
        hover(p, extend);
        return true;
    }
    if (!onPoint) {
        marqueeing_ = true;
        // Stays empty until the first drag, which lets the release tell a click from a marquee.
        marquee_.reset();
        if (!extend)
            setSelectedPoints({}, actions);
        pressExtended_ = extend;
        return true;
    }
    return false;
}

void PointEditTool::drag(const Pointer& e, CanvasActions&)
{
    const QPointF p = e.page;
    if (draggingPoint_) {
        // Anchors carry their handles along. A press that selected nothing (a Shift-press
        // taking the anchor out of the selection) moves nothing.
        const QPointF delta = p - pressPoint_;
        // The step is measured from the start position, so repeated events do not add up. With a
        // start at x 100, a pointer 20 further on and the anchor already at 115, the target is 120
        // and the step 5. The handles take the same step and keep their offsets.
        for (auto it = dragStart_.cbegin(); path_ && it != dragStart_.cend(); ++it) {
            if (it.key() < 0 || it.key() >= path_->count())
                continue;
            VectorPoint& pt = path_->points[size_t(it.key())];
            const QPointF d = it.value() + delta - pt.anchor;
            pt.anchor += d;
            pt.out += d;
            pt.in += d;
            moved_ = true;
        }
        repaint();
        return;
    }
    if (draggingHandle_) {
        // The index is tested on each move, since a rebuild during the drag may have put a shorter
        // path in place.
        if (path_ && draggingHandle_->index < path_->count()) {
            path_->points[size_t(draggingHandle_->index)].setHandle(draggingHandle_->out, p);
            moved_ = true;
        }
        repaint();
        return;
    }
    if (pendingSegment_) {
        // Small movements still count as a click. With a tolerance of 8 the bend begins beyond 4,
        // and the move that crosses the limit already bends the curve.
        if (!(distance(p, pendingSegment_->at) > tolerance() / 2))
            return;
        bendingSegment_ = pendingSegment_->index;
        pendingSegment_.reset();
    }
    if (bendingSegment_) {
        if (path_)
            path_->bend(*bendingSegment_, p);
        repaint();
        return;
    }
    if (marqueeing_) {
        marquee_ = rects::spanned(pressPoint_, p);
        repaint();
    }
}

void PointEditTool::release(const Pointer& e, CanvasActions& actions)
{
    if (draggingPoint_) {
        const int i = *draggingPoint_;
        // Cleared before the final hover, which would otherwise keep the highlight pinned to the
        // dragged anchor.
        draggingPoint_.reset();
        if (moved_ && path_ && layerID_) {
            commit(dragStart_.size() < 2 ? QStringLiteral("Move Point") : QStringLiteral("Move Points"), actions);
        } else if (!moved_ && !pressExtended_) {
            // A plain click on one of several selected anchors narrows the selection to it. This
            // waits for the release because the press must keep the whole selection in case a drag
            // follows.
            setSelectedPoints({i}, actions);
            setLastTouched(i, actions);
        }
        dragStart_.clear();
        hover(hoverPoint_, e.shift());
    } else if (draggingHandle_) {
        draggingHandle_.reset();
        if (moved_ && path_ && layerID_)
            commit(QStringLiteral("Adjust Handle"), actions);
        hover(hoverPoint_, e.shift());
    } else if (bendingSegment_) {
        // No check for movement is needed: a bend exists only after the pointer has passed the
        // threshold.
        bendingSegment_.reset();
        if (path_ && layerID_)
            commit(QStringLiteral("Bend Curve"), actions);
    } else if (pendingSegment_) {
        const PendingSegment pending = *pendingSegment_;
        pendingSegment_.reset();
        if (path_) {
            // Looked up again at the press point, not where the pointer ended, so slight movement
            // does not shift the new point. A Shift press puts it at the curve's middle parameter.
            if (const auto hit = path_->closestSegment(pending.at, segmentTolerance())) {
                insertTarget_ = InsertTarget{hit->segment, pending.centred ? 0.5 : hit->t};
                insertPointAtPreview(actions);
            }
        }
    } else if (marqueeing_) {
        marqueeing_ = false;
        const std::optional<QRectF> rect = marquee_;
        marquee_.reset();
        // A marquee must exceed two page units both ways; anything smaller is treated as a click.
        if (rect && path_ && rect->width() > 2 && rect->height() > 2) {
            // With Shift the enclosed points join the selection, otherwise they replace it.
            QSet<int> points = pressExtended_ ? selectedPoints_ : QSet<int>();
            for (int i = 0; i < path_->count(); ++i)
                if (rects::contains(*rect, path_->points[size_t(i)].anchor))
                    points.insert(i);
            setSelectedPoints(points, actions);
            // QSet has no order, so the lowest index is chosen to give a repeatable result: {5, 2,
            // 7} makes 2 the last touched point.
            setLastTouched(points.isEmpty() ? std::nullopt : std::optional<int>(*std::min_element(points.begin(), points.end())),
                           actions);
        } else if (canvas().tool() == Tool::select && !pressExtended_) {
            // A plain click off the path ends point editing.
            endEditing();
        }
    } else {
        return;
    }
    repaint();
}

// ---- Operations ---------------------------------------------------------------------------------

void PointEditTool::selectPoint(int i, bool extend, CanvasActions& actions)
{
    // Extending toggles the point. A plain press selects it alone unless it is already selected,
    // which keeps a group together for dragging. Removing 2 from {2, 5, 7} leaves {5, 7} and
    // passes the last touch to 5.
    QSet<int> points = selectedPoints_;
    if (extend) {
        if (!points.remove(i))
            points.insert(i);
    } else if (!points.contains(i)) {
        points = {i};
    }
    setSelectedPoints(points, actions);
    if (points.contains(i))
        setLastTouched(i, actions);
    else
        setLastTouched(points.isEmpty() ? std::nullopt : std::optional<int>(*std::min_element(points.begin(), points.end())),
                       actions);
}

void PointEditTool::applyPointMode(CurveMode mode, CanvasActions& actions)
{
    if (!path_ || !lastTouched_ || *lastTouched_ < 0 || *lastTouched_ >= path_->count())
        return;
    const int i = *lastTouched_;
    // An end of an open path may lack a neighbour, so a missing index is passed on as no anchor.
    auto anchor = [&](std::optional<int> j) -> std::optional<QPointF> {
        if (!j)
            return std::nullopt;
        return path_->points[size_t(*j)].anchor;
    };
    path_->points[size_t(i)].convert(mode, anchor(path_->previous(i)), anchor(path_->next(i)));
    // Reported directly, because setLastTouched would see the same index and stay silent about the
    // new mode.
    actions.setEditingPoint(i, mode);
    commit(QStringLiteral("Change Point Type"), actions);
    repaint();
}

void PointEditTool::alignSelected(AlignEdge edge, CanvasActions& actions)
{
    if (!path_ || selectedPoints_.size() < 2)
        return;
    // Aligned on a copy that is adopted only if align reports success, so a refused alignment
    // leaves the path alone and records no edit.
    VectorPath copy = *path_;
    const std::set<int> indices(selectedPoints_.begin(), selectedPoints_.end());
    if (!copy.align(indices, edge))
        return;
    path_ = copy;
    commit(QStringLiteral("Align Points"), actions);
    repaint();
}

// The step is in page units, as the working path is. Handles move with their anchors so the curve
// keeps its shape around them. False means there was nothing to nudge.
bool PointEditTool::nudgePoints(double dx, double dy, CanvasActions& actions)
{
    if (!path_ || selectedPoints_.isEmpty())
        return false;
    const QPointF d(dx, dy);
    for (int i : std::as_const(selectedPoints_)) {
        if (i < 0 || i >= path_->count())
            continue;
        VectorPoint& pt = path_->points[size_t(i)];
        pt.anchor += d;
        pt.out += d;
        pt.in += d;
    }
    repaint();
    commit(selectedPoints_.size() == 1 ? QStringLiteral("Nudge Point") : QStringLiteral("Nudge Points"), actions);
    return true;
}

bool PointEditTool::removeSelectedPoints(CanvasActions& actions)
{
    if (!path_ || selectedPoints_.isEmpty())
        return false;
    std::vector<int> indices(selectedPoints_.begin(), selectedPoints_.end());
    // Highest index first, so a removal does not shift those still waiting: for {1, 3}, point 3
    // goes and 1 still means the same point.
    std::sort(indices.rbegin(), indices.rend());
    // At least two points are left. With all of five selected the limit is 3, so 4, 3 and 2 go
    // while 0 and 1 stay; a path of two points loses none.
    const int most = path_->count() - 2;
    int removed = 0;
    for (int i : indices)
        if (removed < most && path_->removePoint(i))
            ++removed;
    if (removed == 0)
        return false;
    // The old indices may now mean other points, so they are cleared before the edit is sent.
    setSelectedPoints({}, actions);
    setLastTouched(std::nullopt, actions);
    hover(hoverPoint_, false);
    repaint();
    commit(removed == 1 ? QStringLiteral("Delete Point") : QStringLiteral("Delete Points"), actions);
    return true;
}

bool PointEditTool::removePointUnderCursor(CanvasActions& actions)
{
    // Refused below three points, so that two remain afterwards.
    if (!path_ || path_->count() < 3)
        return false;
    // The anchor under the pointer comes first; the last touched one stands in when there is none.
    std::optional<int> index = hoverPoint_ ? anchorNear(*hoverPoint_) : std::nullopt;
    if (!index)
        index = lastTouched_;
    if (!index || !path_->removePoint(*index))
        return false;
    setSelectedPoints({}, actions);
    setLastTouched(std::nullopt, actions);
    hover(hoverPoint_, false);
    repaint();
    commit(QStringLiteral("Delete Point"), actions);
    return true;
}

bool PointEditTool::deselectPoints(CanvasActions& actions)
{
    // Returns before touching the last touched point, which can be set without any selection.
    if (selectedPoints_.isEmpty())
        return false;
    setSelectedPoints({}, actions);
    setLastTouched(std::nullopt, actions);
    return true;
}

bool PointEditTool::insertPointAtPreview(CanvasActions& actions)
{
    if (!insertTarget_ || !path_)
        return false;
    // Uses the target set by the last hover, or by the release of a click on the curve.
    const auto index = path_->insertPoint(insertTarget_->segment, insertTarget_->t);
    if (!index)
        return false;
    selectPoint(*index, false, actions);
    // The insertion renumbers the path, so highlights and the next target are worked out afresh.
    hover(hoverPoint_, false);
    repaint();
    commit(QStringLiteral("Add Point"), actions);
    return true;
}

void PointEditTool::cutSegment(int segment, CanvasActions& actions)
{
    // Tested before anything is cleared, so a press on a segment that cannot be cut costs no
    // selection.
    if (!path_ || !layerID_ || !path_->canCut(segment))
        return;
    // The working path is cut in place and keeps one part. A returned path is the part that came
    // away, and both then go to splitPath; without one, the cut is an ordinary edit of the same
    // layer.
    const std::optional<VectorPath> cutOff = path_->cut(segment);
    setSelectedPoints({}, actions);
    setLastTouched(std::nullopt, actions);
    hoveredSegment_.reset();
    if (cutOff)
        actions.splitPath(localised(*path_), localised(*cutOff), *layerID_);
    else
        commit(QStringLiteral("Cut Segment"), actions);
    hover(hoverPoint_, false);
    repaint();
}

void PointEditTool::commit(const QString& actionName, CanvasActions& actions)
{
    // A flattened layer has no inverse to map page points through, so the edit is not sent.
    if (!path_ || !layerID_ || !transform_.isInvertible())
        return;
    actions.editPath(localised(*path_), *layerID_, actionName);
}

VectorPath PointEditTool::localised(const VectorPath& path) const
{
    // The points themselves are mapped, so every anchor keeps its curve mode, radius and
    // contour end; cubic curves map exactly under an affine transform.
    const QTransform back = transform_.inverted();
    // Works on a copy, leaving the working path in page coordinates for further editing. With a
    // scale of 2 and an offset of (100, 50), the page point (120, 70) goes back to (10, 10).
    VectorPath out = path;
    for (VectorPoint& pt : out.points) {
        pt.anchor = back.map(pt.anchor);
        pt.out = back.map(pt.out);
        pt.in = back.map(pt.in);
    }
    return out;
}

// ---- Pointer tracking and queries ---------------------------------------------------------------

void PointEditTool::hover(std::optional<QPointF> p, bool centred)
{
    hoverPoint_ = p;
    // Every pointer move comes here: the view is redrawn only when what it shows changed.
    bool changed = refreshHover(p);
    // The old values are saved before they are recomputed, for the comparison at the end.
    const std::optional<int> previousSegment = hoveredSegment_;
    const std::optional<QPointF> previousPreview = insertPreview_;
    if (canvas().tool() == Tool::scissors) {
        std::optional<int> segment;
        if (p && path_)
            if (const auto hit = path_->closestSegment(*p, segmentTolerance()))
                segment = hit->segment;
        hoveredSegment_ = segment;
    }
    // Target and preview are cleared and set together here, so the marker drawn is the place a
    // point would go.
    insertPreview_.reset();
    insertTarget_.reset();
    if (p && path_) {
        if (const auto target = insertionTarget(*p, centred)) {
            if (const auto seg = path_->segment(target->segment)) {
                insertTarget_ = target;
                insertPreview_ = VectorPath::evaluate(path_->points[size_t(seg->first)], path_->points[size_t(seg->second)],
                                                      target->t);
            }
        }
    }
    changed = changed || hoveredSegment_ != previousSegment || insertPreview_ != previousPreview;
    if (changed)
        repaint();
}

bool PointEditTool::refreshHover(std::optional<QPointF> p)
{
    const auto previousPoint = hoveredPoint_;
    const auto previousHandle = hoveredHandle_;
    hoveredPoint_.reset();
    hoveredHandle_.reset();
    // During a drag the highlight stays on the piece being dragged, even when the pointer passes
    // over others.
    if (draggingPoint_)
        hoveredPoint_ = draggingPoint_;
    else if (draggingHandle_)
        hoveredHandle_ = draggingHandle_;
    else if (p && path_ && canvas().tool() != Tool::scissors) {
        // A handle lying on an anchor hides the anchor: handles are looked at first.
        hoveredHandle_ = handleNear(*p);
        if (!hoveredHandle_)
            hoveredPoint_ = anchorNear(*p);
    }
    return hoveredPoint_ != previousPoint || hoveredHandle_ != previousHandle;
}

std::optional<std::pair<int, bool>> PointEditTool::hoveredHandle() const
{
    if (!hoveredHandle_)
        return std::nullopt;
    // The second value is true for the outgoing handle.
    return std::make_pair(hoveredHandle_->index, hoveredHandle_->out);
}

std::optional<int> PointEditTool::anchorNear(QPointF p) const
{
    if (!path_)
        return std::nullopt;
    const double t = tolerance();
    // Takes the first anchor within reach, not the nearest. With a tolerance of 6, point 0 at
    // distance 5 wins over point 1 at distance 1.
    for (int i = 0; i < path_->count(); ++i)
        if (distance(path_->points[size_t(i)].anchor, p) <= t)
            return i;
    return std::nullopt;
}

std::optional<PointEditTool::HandleRef> PointEditTool::handleNear(QPointF p) const
{
    if (!path_)
        return std::nullopt;
    const double t = tolerance();
    for (int i = 0; i < path_->count(); ++i) {
        const VectorPoint& pt = path_->points[size_t(i)];
        // Handles the point does not have are skipped, whatever their stored positions. When both
        // of a point's handles are in reach, the outgoing one wins.
        if (pt.hasOut && distance(pt.out, p) <= t)
            return HandleRef{i, true};
        if (pt.hasIn && distance(pt.in, p) <= t)
            return HandleRef{i, false};
    }
    return std::nullopt;
}

bool PointEditTool::isOnPointOrHandle(QPointF p) const
{
    return anchorNear(p) || handleNear(p);
}

std::optional<PointEditTool::InsertTarget> PointEditTool::insertionTarget(QPointF p, bool centred) const
{
    // No insertion is offered over an anchor or handle, because a press there would grab it
    // instead.
    if (!path_ || canvas().tool() == Tool::scissors || isOnPointOrHandle(p))
        return std::nullopt;
    const auto hit = path_->closestSegment(p, segmentTolerance());
    if (!hit)
        return std::nullopt;
    // Centred means half of the curve parameter, which on an uneven curve is not half of its
    // length.
    return InsertTarget{hit->segment, centred ? 0.5 : hit->t};
}

Qt::CursorShape PointEditTool::cursor(QPointF) const
{
    return canvas().tool() == Tool::scissors ? Qt::CrossCursor : Qt::ArrowCursor;
}

// ---- Overlay ------------------------------------------------------------------------------------

void PointEditTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    using namespace overlay;
    const QColor accent = style.accent, white(Qt::white);
    const double u = style.u;
    // Drawn before the path check, and skipped when its coordinates are not finite.
    if (marquee_ && rects::isFinite(*marquee_)) {
        painter.fillRect(*marquee_, withAlpha(accent, 0.12));
        painter.setPen(dashedPen(accent, 1 / u, u));
        painter.drawRect(*marquee_);
    }
    if (!path_ || canvas().tool() == Tool::pen)
        return;
    const VectorPath& path = *path_;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(solidPen(withAlpha(accent, 0.7), 1 / u));
    painter.drawPath(path.toPathData().toQPainterPath());
    if (canvas().tool() == Tool::scissors && hoveredSegment_) {
        if (const auto seg = path.segment(*hoveredSegment_)) {
            const VectorPoint& a = path.points[size_t(seg->first)];
            const VectorPoint& b = path.points[size_t(seg->second)];
            QPainterPath curve(a.anchor);
            // A missing handle is replaced by its own anchor as control point; with both missing
            // the segment comes out straight.
            curve.cubicTo(a.hasOut ? a.out : a.anchor, b.hasIn ? b.in : b.anchor, b.anchor);
            QPen pen = solidPen(accent, 3.5 / u);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.drawPath(curve);
        }
    }
    const double knob = 4 / u;
    for (int i = 0; i < path.count(); ++i) {
        const VectorPoint& pt = path.points[size_t(i)];
        // Handles are drawn before their anchor, so the anchor covers the inner end of the
        // connecting lines.
        for (bool out : {true, false}) {
            if (out ? !pt.hasOut : !pt.hasIn)
                continue;
            const QPointF hp = out ? pt.out : pt.in;
            painter.setPen(solidPen(withAlpha(accent, 0.5), 1 / u));
            painter.drawLine(pt.anchor, hp);
            const bool hovered = hoveredHandle_ == HandleRef{i, out};
            // With a knob of 4 units the radius is 3.2 normally and 4.4 under the pointer.
            const double r = knob * (hovered ? 1.1 : 0.8);
            painter.setBrush(accent);
            painter.setPen(hovered ? solidPen(white, 1.4 / u) : Qt::NoPen);
            painter.drawEllipse(hp, r, r);
        }
        const bool sel = selectedPoints_.contains(i), hov = hoveredPoint_ == i;
        // Selection and hover each enlarge the marker to 1.15, and both together to 1.3.
        const double half = knob * (sel && hov ? 1.3 : (sel || hov ? 1.15 : 1.0));
        if (sel) {
            painter.setBrush(accent);
            painter.setPen(solidPen(white, 1.4 / u));
        } else if (hov) {
            painter.setBrush(withAlpha(accent, 0.55));
            painter.setPen(solidPen(white, 1.4 / u));
        } else {
            painter.setBrush(white);
            painter.setPen(solidPen(accent, 1.4 / u));
        }
        // Anchors with a handle are round and those without are square, so the kind of point shows
        // without selecting it.
        if (pt.hasIn || pt.hasOut)
            painter.drawEllipse(pt.anchor, half, half);
        else
            painter.drawRect(QRectF(pt.anchor.x() - half, pt.anchor.y() - half, 2 * half, 2 * half));
    }
    if (insertPreview_) {
        const QPointF c = *insertPreview_;
        painter.setBrush(withAlpha(white, 0.9));
        painter.setPen(solidPen(accent, 1.4 / u));
        painter.drawEllipse(c, knob, knob);
        const double arm = 0.55 * knob;
        painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
    }
    // Leaves no fill behind for shapes drawn later with the same painter.
    painter.setBrush(Qt::NoBrush);
}

} // namespace ql
