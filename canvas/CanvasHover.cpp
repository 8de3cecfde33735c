// The cursor and the hover state that follow the pointer, and the context menu's place in the
// widget.
#include "canvas/PageCanvas.h"

#include "canvas/CanvasMenu.h"
#include "canvas/Cursors.h"
#include "canvas/KeyboardState.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>

namespace ql {

namespace {

bool shiftHeld()
{
    return currentModifiers().testFlag(Qt::ShiftModifier);
}

} // namespace

void PageCanvas::updateCursor(QPointF p)
{
    const CursorChoice choice = cursorChoice(*this, p);
    if (!pixelSelectID_ && tool_ == Tool::erase) {
        // The brush follows the pointer wherever the eraser has a picture to work on.
        pixel_->hover(eraseTarget(p) ? std::optional<QPointF>(p) : std::nullopt);
    } else if (pixel_->brushAt()) {
        pixel_->hover(std::nullopt);
    }
    setCursor(cursorFor(choice));
}

void PageCanvas::refreshCursor()
{
    if (hoverPoint_) {
        points_->hover(*hoverPoint_, shiftHeld());
        updateCursor(*hoverPoint_);
        return;
    }
    CursorChoice choice;
    if (tool_ == Tool::pen)
        choice.kind = CursorKind::penAdd;
    else if (tool_ == Tool::scissors)
        choice.kind = CursorKind::scissors;
    else if (drawsBox(tool_))
        choice.kind = CursorKind::crosshair;
    setCursor(cursorFor(choice));
}

void PageCanvas::modifiersChanged(Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    if (tool_ == Tool::pen && !pen_->points().empty() && hoverPoint_)
        pen_->follow(*hoverPoint_, shift);
    points_->hover(hoverPoint_, shift);
    if (hoverPoint_)
        updateCursor(*hoverPoint_);
}

void PageCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> built = menu_->menu(pagePoint(event->pos()), this);
    if (!built) {
        event->ignore();
        return;
    }
    event->accept();
    // The window (and this canvas with it) may close while the menu is open: the menu is its
    // child then and goes with it.
    const QPointer<QMenu> menu = built.release();
    menu->exec(event->globalPos());
    delete menu.data();
}

} // namespace ql
