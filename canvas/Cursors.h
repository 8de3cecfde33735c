#pragma once

#include <QCursor>
#include <QPointF>
#include <QString>

#include <optional>

namespace ql {

class PageCanvas;

// What the pointer over the canvas shows. The drawn kinds are built once from our own
// drawings (black glyphs with a white rim, so they show on any background) and cached for the
// life of the process; the resize and rotate glyphs are turned by `angle` degrees, clockwise
// on the screen for a positive angle.
enum class CursorKind { arrow, crosshair, scissors, penAdd, penClose, movePoint, resize, rotate };

struct CursorChoice {
    CursorKind kind = CursorKind::arrow;
    double angle = 0; // resize and rotate only
    friend bool operator==(const CursorChoice&, const CursorChoice&) = default;
};

// The cursor a press at page point `p` would call for, given the canvas's tool and state
// (pixel selection, pen anchors, hovered path points, the selection's handles and rings).
// Reads only; the eraser's brush preview is the caller's business.
CursorChoice cursorChoice(const PageCanvas& canvas, QPointF p);

// The cursor to set for a choice.
QCursor cursorFor(const CursorChoice& choice);

// Resize and rotate cursors, cached per 5-degree step of the angle: the first request of a
// step draws it at the requested angle, later ones in the same step reuse that drawing. A
// non-finite angle gets the plain arrow.
namespace HandleCursors {
QCursor rotate(double degrees);
QCursor resize(double degrees);
// "t" or "r" followed by 5 × the angle / 5 rounded half away from zero; none for a
// non-finite angle.
std::optional<QString> key(QChar family, double degrees);
} // namespace HandleCursors

// The path-editing cursors: scissors, the pen with its badge, and the arrow with a four-way
// arrow that moves a path point.
namespace VectorCursors {
enum class Badge { add, close };
QCursor scissors();
QCursor movePoint();
QCursor pen(Badge badge);
} // namespace VectorCursors

} // namespace ql
