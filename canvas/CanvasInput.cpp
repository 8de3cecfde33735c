// Pointer input: which tool a press goes to, and the drag and release that follow it. The
// order of the tests is the order of the press rules; the tools do the rest.
#include "canvas/PageCanvas.h"

#include "canvas/CanvasActions.h"
#include "canvas/tools/BoxTool.h"
#include "canvas/tools/CropTool.h"
#include "canvas/tools/DistortTool.h"
#include "canvas/tools/MoveTool.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/ResizeRotateTool.h"

namespace ql {

void PageCanvas::press(QPointF v, Qt::KeyboardModifiers modifiers, int clicks)
{
    owner_ = nullptr;
    if (minimapJump(v))
        return;
    const Pointer e{pagePoint(v), modifiers, clicks};
    CanvasActions& a = actions();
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
    setFocus(Qt::MouseFocusReason);
    if (tool_ == Tool::pen) {
        offer(*pen_);
        return;
    }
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
    CanvasTool* tool = owner_;
    owner_ = nullptr;
    if (tool)
        tool->release(Pointer{pagePoint(v), modifiers, 1}, actions());
    else
        update();
}

void PageCanvas::refreshCursor()
{
    // The tool a press would go to shows its cursor; the hover rules that refine it per
    // point come with the pointer tracking.
    CanvasTool* tool = nullptr;
    if (croppingID_)
        tool = crop_.get();
    else if (pixelSelectID_ || tool_ == Tool::remove || tool_ == Tool::extend || tool_ == Tool::erase)
        tool = pixel_.get();
    else if (drawsBox(tool_))
        tool = box_.get();
    else if (tool_ == Tool::pen)
        tool = pen_.get();
    else if (points_->isEditing())
        tool = points_.get();
    const Qt::CursorShape shape = tool ? tool->cursor(QPointF()) : Qt::ArrowCursor;
    if (shape == Qt::ArrowCursor)
        unsetCursor();
    else
        setCursor(shape);
}

} // namespace ql
