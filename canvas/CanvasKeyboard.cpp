// Keys pressed on the canvas: first the plain tool keys of the shortcut table, then the
// canvas's own keys. Keys are matched as the desktop reports them: Backspace is the delete
// key, Delete the forward delete; Shift+= arrives as Key_Plus, and the keypad's + and - carry
// the keypad modifier.
#include "canvas/PageCanvas.h"

#include "canvas/CanvasActions.h"
#include "canvas/tools/CropTool.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PixelTool.h"
#include "canvas/tools/PointEditTool.h"
#include "core/Shortcuts.h"

#include <QKeyEvent>

namespace ql {

namespace {

// The keys the canvas acts on, once key variants are folded together. digit1 to digit4 must stay
// consecutive and in the order of kAllCurveModes, because keyPress subtracts digit1 to get an
// index into that table.
enum class CanvasKey {
    none,
    digit1,
    digit2,
    digit3,
    digit4,
    equals,
    minus,
    keypadPlus,
    keypadMinus,
    enter,
    backspace,
    forwardDelete,
    escape,
    left,
    right,
    up,
    down
};

// Folds a key and its keypad flag into one canvas key. Key_Plus without the flag (Shift+=) becomes
// equals, which can zoom; with the flag it becomes keypadPlus, which only inserts a point.
CanvasKey canvasKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    switch (key) {
    // Digits from the keypad give none, so they never change a point's curve mode.
    case Qt::Key_1: return keypad ? CanvasKey::none : CanvasKey::digit1;
    case Qt::Key_2: return keypad ? CanvasKey::none : CanvasKey::digit2;
    case Qt::Key_3: return keypad ? CanvasKey::none : CanvasKey::digit3;
    case Qt::Key_4: return keypad ? CanvasKey::none : CanvasKey::digit4;
    case Qt::Key_Equal: return CanvasKey::equals;
    case Qt::Key_Plus: return keypad ? CanvasKey::keypadPlus : CanvasKey::equals;
    case Qt::Key_Minus: return keypad ? CanvasKey::keypadMinus : CanvasKey::minus;
    case Qt::Key_Underscore: return CanvasKey::minus;
    case Qt::Key_Return: return CanvasKey::enter;
    case Qt::Key_Backspace: return CanvasKey::backspace;
    case Qt::Key_Delete: return CanvasKey::forwardDelete;
    case Qt::Key_Escape: return CanvasKey::escape;
    case Qt::Key_Left: return CanvasKey::left;
    case Qt::Key_Right: return CanvasKey::right;
    case Qt::Key_Up: return CanvasKey::up;
    case Qt::Key_Down: return CanvasKey::down;
    default: return CanvasKey::none;
    }
}

} // namespace

// Returns true only when the action behind the shortcut took the key; on false keyPress goes on to
// the canvas's own keys.
bool PageCanvas::toolKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift and the keypad flag are not tested here, so a key pressed with either can still match
    // a plain tool key.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (const Shortcut& s : Shortcuts::all()) {
        if (!s.canvasKey || !s.modifiers.isEmpty() || !s.keyCodes.contains(key))
            continue;
        // An id the canvas does not handle leaves the key to the canvas's own keys.
        return actions().shortcut(s.id);
    }
    return false;
}

// Returns whether the key was used; on false keyPressEvent hands it to QWidget.
bool PageCanvas::keyPress(int key, Qt::KeyboardModifiers modifiers)
{
    // A gesture step on another thread may still be changing the composition, so it has to end
    // before a key acts on the page.
    waitForAsyncStep();
    if (toolKey(key, modifiers))
        return true;
    CanvasActions& a = actions();
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    const CanvasKey k = canvasKey(key, modifiers);
    switch (k) {
    case CanvasKey::digit1:
    case CanvasKey::digit2:
    case CanvasKey::digit3:
    case CanvasKey::digit4:
        if (!points_->isEditing() || !points_->lastTouchedPoint())
            return false;
        // The third digit gives 3 - 1 = 2, the third entry of the table.
        points_->applyPointMode(kAllCurveModes[int(k) - int(CanvasKey::digit1)], a);
        return true;
    case CanvasKey::equals:
        if (command) {
            a.zoom(ZoomIntent::zoomIn);
            return true;
        }
        // Without Command, = does the same as the keypad's +.
        [[fallthrough]];
    case CanvasKey::keypadPlus:
        return points_->isEditing() && points_->insertPointAtPreview(a);
    case CanvasKey::minus:
        if (command) {
            a.zoom(ZoomIntent::zoomOut);
            return true;
        }
        [[fallthrough]];
    case CanvasKey::keypadMinus:
        return points_->isEditing() && points_->removePointUnderCursor(a);
    case CanvasKey::enter:
        if (croppingID_) {
            crop_->commit(a);
        } else if (tool_ == Tool::select) {
            if (!points_->editingLayerID() && selected_.size() == 1)
                beginPathEditing();
        } else if (tool_ == Tool::pen) {
            pen_->finish(false, a);
            update();
            a.exitTool();
        }
        // Enter counts as used with every tool, even when there was nothing to commit or edit.
        return true;
    case CanvasKey::backspace:
    case CanvasKey::forwardDelete:
        // The first call that removes something ends the chain, so one press deletes points, else
        // pixels, else the selected layers.
        if (!points_->removeSelectedPoints(a) && !pixel_->eraseSelectedPixels(a))
            a.deleteSelection();
        return true;
    case CanvasKey::escape:
        return escape();
    case CanvasKey::left:
    case CanvasKey::right:
    case CanvasKey::up:
    case CanvasKey::down: {
        // Shift+Left gives dx = -10 and dy = 0; up is negative because y grows downwards.
        const double step = modifiers.testFlag(Qt::ShiftModifier) ? 10 : 1;
        const double dx = k == CanvasKey::left ? -step : k == CanvasKey::right ? step : 0;
        const double dy = k == CanvasKey::up ? -step : k == CanvasKey::down ? step : 0;
        // Selected points take the nudge first; the layer selection moves only when they decline
        // it.
        if (!points_->nudgePoints(dx, dy, a))
            a.nudge(dx, dy);
        return true;
    }
    case CanvasKey::none: break;
    }
    return false;
}

// Each press peels one level: the crop, the pixel box, then with the select tool the point
// selection, point editing, the entered group and the layer selection.
bool PageCanvas::escape()
{
    CanvasActions& a = actions();
    if (croppingID_) {
        crop_->cancel(a);
    } else if (pixelSelectID_) {
        a.exitPixelSelect();
    } else if (tool_ == Tool::select) {
        // Returning here keeps the path open for editing. Starting from a selected point inside an
        // entered group, the levels take a press each.
        if (points_->deselectPoints(a))
            return true;
        if (points_->editingLayerID()) {
            points_->endEditing();
            update();
        } else if (enteredGroup_) {
            setEnteredGroup(std::nullopt);
        } else if (!selected_.isEmpty()) {
            a.select(std::nullopt, false);
        }
    } else if (tool_ == Tool::pen) {
        // Two anchors make an open path; fewer are dropped.
        pen_->finish(false, a);
        update();
        a.exitTool();
    } else {
        a.exitTool();
    }
    // Every branch ends in true, so Escape is not passed on to QWidget.
    return true;
}

void PageCanvas::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift) {
        // Qt reports the modifiers as they are after the event: Shift is set on its press and
        // cleared on its release, so both handlers can pass them on unchanged.
        modifiersChanged(event->modifiers());
        event->accept();
        return;
    }
    if (keyPress(event->key(), event->modifiers()))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void PageCanvas::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift) {
        modifiersChanged(event->modifiers());
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

} // namespace ql
