// Pointer input: which tool a press goes to, and the drag and release that follow it. The
// order of the tests is the order of the press rules; the tools do the rest.
#include "canvas/PageCanvas.h"

#include "canvas/CanvasActions.h"
#include "canvas/KeyboardState.h"
#include "canvas/tools/BoxTool.h"
#include "canvas/tools/CropTool.h"
#include "canvas/tools/DistortTool.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/ResizeRotateTool.h"
#include "canvas/tools/TextEditTool.h"

#include <QMouseEvent>

namespace ql {

void PageCanvas::press(QPointF v, Qt::KeyboardModifiers modifiers, int clicks)
{
    waitForAsyncStep();
    owner_ = nullptr;
    CanvasActions& a = actions();
    // A press anywhere on the canvas ends in-place editing, as a click away from a field does.
    text_->close(true, a);
    // Whatever the tool, the keys that follow a press (Escape, Delete, the tool keys) are meant
    // for the canvas.
    setFocus(Qt::MouseFocusReason);
    // Until the page's items come in there is nothing to hit, and no bounds to jump to.
    if (composesApart())
        return;
    if (minimapJump(v))
        return;
    const Pointer e{pagePoint(v), modifiers, clicks};
    // A tool that starts a gesture gets the drag and release events until the release.
    auto offer = [&](CanvasTool& tool) {
        const bool taken = tool.press(e, a);
        if (tool.isActive())
            owner_ = &tool;
        return taken;
    };
    if (croppingID_) {
        offer(*crop_);
        return;
    }
    if (pixelSelectID_) {
        offer(*pixel_);
        return;
    }
    if (drawsBox(tool_)) {
        offer(*box_);
        return;
    }
    if (tool_ == Tool::remove || tool_ == Tool::extend || tool_ == Tool::erase) {
        offer(*pixel_);
        return;
    }
    if (tool_ == Tool::pen) {
        offer(*pen_);
        return;
    }
    if (clicks >= 2 && doubleClick(e))
        return;
    if (tool_ == Tool::scissors && points_->isEditing()) {
        offer(*points_);
        return;
    }
    if (points_->isEditing() && offer(*points_))
        return;
    // The select tool: a rotation ring or handle of the selection (Command on a handle of one
    // layer distorts it), else the layer under the pointer or empty canvas.
    if (offer(*distort_) || offer(*resizeRotate_))
        return;
    offer(*move_);
}

void PageCanvas::drag(QPointF v, Qt::KeyboardModifiers modifiers)
{
    if (owner_)
        owner_->drag(Pointer{pagePoint(v), modifiers, 1}, actions());
}

void PageCanvas::release(QPointF v, Qt::KeyboardModifiers modifiers)
{
    letGoOfHeld();
    stopAsyncStep();
    // A move of everything by whole device pixels showed the tiles moved: they are the page as
    // the move leaves it.
    if (const std::optional<QPointF> shift = contentShift())
        holdShiftedTiles(*shift);
    CanvasTool* tool = owner_;
    owner_ = nullptr;
    if (tool)
        tool->release(Pointer{pagePoint(v), modifiers, 1}, actions());
    else
        update();
}

bool PageCanvas::doubleClick(const Pointer& e)
{
    if (tool_ != Tool::select)
        return false;
    CanvasActions& a = actions();
    const QPointF p = e.page;
    if (const ArtboardLabel* label = artboardTitleUnder(p)) {
        text_->beginLabel(*label, a);
        return true;
    }
    if (points_->isEditing())
        return false;
    const std::optional<Layer> hit = layerHit(p);
    // Behind empty canvas or an artboard's title, the frontmost combined shape with a member
    // path under the pointer.
    if (!hit || hit->isArtboard) {
        for (auto it = composed.rbegin(); it != composed.rend(); ++it) {
            if (it->layer->kind != LayerKind::shapeGroup)
                continue;
            if (const auto member = memberPathHit(*it->layer, p)) {
                enterMemberPath(it->layer->id, *member);
                return true;
            }
        }
    }
    if (!hit)
        return false;
    const Layer* current = page ? page->layer(hit->id) : nullptr;
    const Layer& h = current ? *current : *hit;
    const bool alone = selected_.size() == 1 && selected_.contains(h.id);
    if (alone && h.kind == LayerKind::path) {
        points_->editLayer(h.id);
        update();
        return true;
    }
    if (alone && h.kind == LayerKind::text) {
        text_->beginText(h, h.text, a);
        return true;
    }
    if (alone && h.kind == LayerKind::image) {
        a.enterPixelSelect(h.id);
        return true;
    }
    if (h.kind == LayerKind::shapeGroup && page) {
        const bool insideIt = alone || (selected_.size() == 1 && page->ancestors(*selected_.constBegin()).contains(h.id));
        if (insideIt) {
            if (const auto member = memberPathHit(h, p)) {
                enterMemberPath(h.id, *member);
                return true;
            }
        }
    }
    const Layer target = selectionTarget(h, false);
    const Layer* container = page ? page->layer(target.id) : nullptr;
    if (container && container->isContainer()) {
        setEnteredGroup(target.id);
        a.select(selectionTarget(h, false).id, false);
    } else {
        a.select(h.id, false);
    }
    return true;
}

void PageCanvas::enterMemberPath(const QString& container, const QString& member)
{
    setEnteredGroup(container);
    points_->editLayer(member);
    update();
    actions().select(member, false);
}

void PageCanvas::pointerMoved(QPointF v)
{
    const QPointF p = pagePoint(v);
    hoverPoint_ = p;
    const bool shift = currentModifiers().testFlag(Qt::ShiftModifier);
    if (tool_ == Tool::pen && !pen_->points().empty()) {
        pen_->follow(p, shift);
    } else if (points_->isEditing() || points_->hoveredSegment() || points_->insertPreview()) {
        // Only a loaded path has a segment to highlight or a point to preview; anything else
        // would redraw the page for nothing.
        points_->hover(p, shift);
    }
    updateCursor(p); // also moves the eraser's brush
}

void PageCanvas::pointerLeft()
{
    hoverPoint_.reset();
    if (points_->isEditing() || points_->insertPreview())
        points_->hover(std::nullopt, false);
    if (tool_ == Tool::erase)
        pixel_->hover(std::nullopt);
}

// ---- Widget events ------------------------------------------------------------------------------
// Only the left button makes gestures; the others go on to the widget's own handling (the
// context menu).

void PageCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    leftDown_ = true;
    press(event->position(), event->modifiers(), 1);
    event->accept();
}

void PageCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The platform sends the second press of a double-click as an event of its own.
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    leftDown_ = true;
    press(event->position(), event->modifiers(), 2);
    event->accept();
}

void PageCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (leftDown_ && event->buttons().testFlag(Qt::LeftButton))
        drag(event->position(), event->modifiers());
    else
        pointerMoved(event->position());
    event->accept();
}

void PageCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !leftDown_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    leftDown_ = false;
    release(event->position(), event->modifiers());
    event->accept();
}

void PageCanvas::leaveEvent(QEvent* event)
{
    pointerLeft();
    QWidget::leaveEvent(event);
}

} // namespace ql
