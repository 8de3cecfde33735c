#pragma once

#include <QColor>
#include <QPointF>
#include <Qt>

class QPainter;

namespace ql {

class CanvasActions;
class PageCanvas;

// One pointer event as a tool sees it: the page point, the modifiers of the event (Command is
// Ctrl, Option is Alt) and the click count of a press.
struct Pointer {
    QPointF page;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int clicks = 1;

    bool shift() const { return modifiers.testFlag(Qt::ShiftModifier); }
    bool command() const { return modifiers.testFlag(Qt::ControlModifier); }
    bool option() const { return modifiers.testFlag(Qt::AltModifier); }
    // The Option-drag chord. Many Linux window managers keep Alt+drag for moving windows, so
    // Ctrl+drag does the same wherever Option-drag has a meaning (the eraser's box).
    bool optionDrag() const { return option() || command(); }
};

// What every overlay is drawn with: the accent colour, and u, view points per page point with
// the floor of 0.01, so a length of k view points is k / u page points.
struct OverlayStyle {
    QColor accent;
    double u = 1;
};

// One interaction family of the canvas. A tool keeps the state of its own gesture, reads the
// canvas it works on (page, selection, viewport, hit tests) and tells the document what the
// gesture did through CanvasActions. The canvas sends a press to the tool its state and tool
// pick; when the press starts a gesture (press returns true) the drag and release events go
// to the same tool until the release.
class CanvasTool {
public:
    explicit CanvasTool(PageCanvas& canvas) : canvas_(canvas) {}
    virtual ~CanvasTool() = default;
    CanvasTool(const CanvasTool&) = delete;
    CanvasTool& operator=(const CanvasTool&) = delete;

    virtual bool press(const Pointer& e, CanvasActions& actions) = 0;
    virtual void drag(const Pointer& /*e*/, CanvasActions& /*actions*/) {}
    virtual void release(const Pointer& /*e*/, CanvasActions& /*actions*/) {}
    // Whether one of this tool's gestures is in progress.
    virtual bool isActive() const = 0;
    // Draws this tool's overlay in page space (the painter is scaled and moved already).
    virtual void paint(QPainter& /*painter*/, const OverlayStyle& /*style*/) const {}
    // The cursor over a page point while this tool would take a press there.
    virtual Qt::CursorShape cursor(QPointF /*page*/) const { return Qt::ArrowCursor; }

protected:
    const PageCanvas& canvas() const { return canvas_; }
    // For the few changes the canvas shares between tools (selection, entered group, focus).
    PageCanvas& host() const { return canvas_; }
    // Hit radius of anchors, handles and closing points: 7 view points in page points.
    double tolerance() const;
    void repaint() const;
    // After a step of the tool's gesture: only what changed is repainted.
    void repaintChanged() const;

private:
    PageCanvas& canvas_;
};

} // namespace ql
