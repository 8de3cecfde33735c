/*
 * Decides which pointer the canvas should show and produces the `QCursor` for it. Control runs in
 * two steps: `cursorChoice` reads the tool and hover state into a kind and an angle, then
 * `cursorFor` maps that to a stock Qt shape or a drawn glyph. Drawn glyphs go through `cached`,
 * which calls `drawn` only on a miss and keeps the result in one of two process-wide hashes. The
 * glyph functions share one frame, with the hot spot at the origin and y upward, so whatever lies
 * at (0, 0) is where the click lands. The hashes have no lock, and `QPixmap` belongs to the GUI
 * thread, so requests must come from there.
 */
#include "canvas/Cursors.h"

#include "canvas/PageCanvas.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PointEditTool.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <numbers>

namespace ql {

// ---- Choice -----------------------------------------------------------------------------------

CursorChoice cursorChoice(const PageCanvas& canvas, QPointF p)
{
    const Tool tool = canvas.tool();
    // The order of the tests is the priority: a pixel selection overrides whatever tool is active.
    if (canvas.pixelSelectID())
        return {CursorKind::crosshair};
    if (tool == Tool::scissors)
        return {CursorKind::scissors};
    if (drawsBox(tool) || tool == Tool::erase || tool == Tool::remove || tool == Tool::extend)
        return {CursorKind::crosshair};
    if (tool == Tool::pen)
        return {canvas.penTool().wouldClose(p) ? CursorKind::penClose : CursorKind::penAdd};
    const PointEditTool& points = canvas.pointTool();
    // Every path in this block returns, so handles and rings are not asked while points are
    // edited. The hover state comes from the point tool, not from `p`, so it must be current
    // before this call.
    if (points.isEditing()) {
        if (points.hoveredPoint() || points.hoveredHandle())
            return {CursorKind::movePoint};
        // A click off the points inserts one where the preview shows it.
        return {points.insertPreview() ? CursorKind::penAdd : CursorKind::arrow};
    }
    // The ring is asked first: it wins where it overlaps a corner handle's square.
    if (const auto corner = canvas.rotateCornerUnder(p))
        return {CursorKind::rotate, canvas.rotateAngle(*corner)};
    if (const auto handle = canvas.handleUnder(p))
        return {CursorKind::resize, canvas.handleAngle(*handle)};
    return {CursorKind::arrow};
}

QCursor cursorFor(const CursorChoice& choice)
{
    switch (choice.kind) {
    case CursorKind::arrow: return QCursor(Qt::ArrowCursor);
    case CursorKind::crosshair: return QCursor(Qt::CrossCursor);
    case CursorKind::scissors: return VectorCursors::scissors();
    case CursorKind::penAdd: return VectorCursors::pen(VectorCursors::Badge::add);
    case CursorKind::penClose: return VectorCursors::pen(VectorCursors::Badge::close);
    case CursorKind::movePoint: return VectorCursors::movePoint();
    case CursorKind::resize: return HandleCursors::resize(choice.angle);
    case CursorKind::rotate: return HandleCursors::rotate(choice.angle);
    }
    // Reached only for a value outside the enumerators; with no `default` above, compilers can
    // warn when a new kind lacks a case.
    return QCursor(Qt::ArrowCursor);
}

// ---- Drawing ------------------------------------------------------------------------------------

namespace {

using Cache = QHash<QString, QCursor>;

// Draws a square cursor of `side` points with its hot spot at the centre. The painter's
// origin is the centre and y grows upward, so glyph coordinates read like a plot.
QCursor drawn(int side, const std::function<void(QPainter&)>& draw)
{
    // Rounded up to a whole ratio, at least 1: at 1.25 a 28-point cursor gets a 56 by 56 pixel
    // image marked with ratio 2.
    const double ratio = std::max(1.0, std::ceil(qGuiApp ? qGuiApp->devicePixelRatio() : 1.0));
    QPixmap image(int(side * ratio), int(side * ratio));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the cursor.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(side / 2.0, side / 2.0);
        painter.scale(1, -1);
        draw(painter);
    }
    // The hot spot is in points, not pixels. Sides should be even, so that the integer half
    // matches the painter's origin: 28 gives 14, 34 gives 17.
    return QCursor(image, side / 2, side / 2);
}

QCursor cached(Cache& cache, const QString& key, int side, const std::function<void(QPainter&)>& draw)
{
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const QCursor cursor = drawn(side, draw);
    cache.insert(key, cursor);
    return cursor;
}

Cache& handleCache()
{
    static Cache cache;
    return cache;
}

Cache& vectorCache()
{
    static Cache cache;
    return cache;
}

QPen roundPen(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// White under black: the rim shows on dark canvases, the core on light ones.
void strokeTwice(QPainter& painter, const QPainterPath& path, double rim, double core)
{
    // The whole path gets its white before any black, so where strokes of a glyph meet, the rim of
    // one does not cut into the core of another.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(Qt::white, rim));
    painter.drawPath(path);
    painter.setPen(roundPen(Qt::black, core));
    painter.drawPath(path);
}

// A black shape with a white rim of half the edge width.
void fill(QPainter& painter, QPainterPath path, double edge)
{
    path.setFillRule(Qt::WindingFill);
    // The stroke straddles the outline and the black fill then covers its inner half, so the rim
    // must be drawn first.
    painter.setPen(roundPen(Qt::white, edge));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(path);
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        // Without the initial move, the path would start with a segment from (0, 0).
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    path.closeSubpath();
    return path;
}

void line(QPainterPath& path, QPointF a, QPointF b)
{
    path.moveTo(a);
    path.lineTo(b);
}

constexpr double kPi = std::numbers::pi;

void drawResize(QPainter& painter)
{
    QPainterPath glyph;
    line(glyph, {-8, 0}, {8, 0});
    line(glyph, {8, 0}, {4.7638, 2.6772});
    line(glyph, {8, 0}, {4.7638, -2.6772});
    line(glyph, {-8, 0}, {-4.7638, -2.6772});
    line(glyph, {-8, 0}, {-4.7638, 2.6772});
    strokeTwice(painter, glyph, 3.5, 1.5);
}

void drawRotate(QPainter& painter)
{
    QPainterPath glyph;
    // The arc runs from -93.6 to 93.6 degrees at radius 7, in 48 chords of 3.9 degrees. Its ends,
    // (-0.4395, ±6.9862), are written out below as the arrowhead tips, so a change of radius or
    // sweep must change those too.
    const double from = -0.52 * kPi, to = 0.52 * kPi;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const double a = from + (to - from) * i / steps;
        const QPointF p(7 * std::cos(a), 7 * std::sin(a));
        if (i == 0)
            glyph.moveTo(p);
        else
            glyph.lineTo(p);
    }
    line(glyph, {-0.4395, 6.9862}, {2.9583, 4.5175});
    line(glyph, {-0.4395, 6.9862}, {2.6221, 9.8613});
    line(glyph, {-0.4395, -6.9862}, {2.6221, -9.8613});
    line(glyph, {-0.4395, -6.9862}, {2.9583, -4.5175});
    strokeTwice(painter, glyph, 3.5, 1.5);
}

QCursor handleCursor(QChar family, double degrees, void (*glyph)(QPainter&))
{
    const auto key = HandleCursors::key(family, degrees);
    if (!key)
        return QCursor(Qt::ArrowCursor);
    return cached(handleCache(), *key, 28, [&](QPainter& painter) {
        // The flipped y axis makes positive painter angles turn counter-clockwise on the screen;
        // the minus sign restores clockwise.
        painter.rotate(-degrees);
        glyph(painter);
    });
}

} // namespace

namespace HandleCursors {

std::optional<QString> key(QChar family, double degrees)
{
    if (!std::isfinite(degrees))
        return std::nullopt;
    // For example 12.4 gives 10 and -12.5 gives -15. The integer cast drops the sign of a negative
    // zero, so -2 and 2 share "r0". Full turns are not folded: 0 and 360 have separate entries.
    const double step = 5 * std::round(degrees / 5);
    return QString(family) + QString::number(qint64(step));
}

QCursor rotate(double degrees)
{
    return handleCursor(QLatin1Char('t'), degrees, drawRotate);
}

QCursor resize(double degrees)
{
    return handleCursor(QLatin1Char('r'), degrees, drawResize);
}

} // namespace HandleCursors

namespace VectorCursors {

QCursor scissors()
{
    return cached(vectorCache(), QStringLiteral("scissors"), 34, [](QPainter& painter) {
        painter.rotate(45);
        fill(painter, polygon({{-0.4, 0}, {-2.4, -0.9}, {1.0, -7.6}, {2.0, -7.0}}), 2.4);
        // Drawn second, this mirrored blade lays its white rim over the first one, which keeps the
        // two apart where they cross.
        fill(painter, polygon({{0.4, 0}, {2.4, -0.9}, {-1.0, -7.6}, {-2.0, -7.0}}), 2.4);
        QPainterPath rings;
        line(rings, {1.5, -7.3}, {2.9, -9.2});
        rings.addEllipse(QRectF(1.2, -13.9, 4.8, 4.8));
        line(rings, {-1.5, -7.3}, {-2.9, -9.2});
        rings.addEllipse(QRectF(-6.0, -13.9, 4.8, 4.8));
        strokeTwice(painter, rings, 2.8, 1.3);
    });
}

QCursor pen(Badge badge)
{
    const QString key = QStringLiteral("pen-") + (badge == Badge::add ? QStringLiteral("add") : QStringLiteral("close"));
    return cached(vectorCache(), key, 34, [badge](QPainter& painter) {
        painter.save();
        // Turns the nib's body toward the upper right while its tip stays at the origin, on the
        // hot spot.
        painter.rotate(-45);
        fill(painter, polygon({{0, 0}, {-2.7, 4.8}, {-2.7, 10.6}, {2.7, 10.6}, {2.7, 4.8}}), 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(-1.2, 5.9, 2.4, 2.4));
        // Undoes the turn so that the badge stands upright; both badges are centred on (4, 10.8).
        painter.restore();
        QPainterPath mark;
        if (badge == Badge::add) {
            line(mark, {1.6, 10.8}, {6.4, 10.8});
            line(mark, {4, 8.4}, {4, 13.2});
            strokeTwice(painter, mark, 3.2, 1.5);
        } else {
            mark.addEllipse(QRectF(1.5, 8.3, 5, 5));
            strokeTwice(painter, mark, 2.6, 1.2);
        }
    });
}

QCursor movePoint()
{
    return cached(vectorCache(), QStringLiteral("move-point"), 34, [](QPainter& painter) {
        fill(painter, polygon({{0, 0}, {0, -12.2}, {3, -9.3}, {5.1, -13.4}, {7, -12.4}, {5, -8.4}, {8.7, -8.1}}), 3);
        // One outline of four identical arms at quarter turns: +x, +y, -x, -y.
        const QPointF arm[] = {{0.9, -0.9}, {2.6, -0.9}, {2.6, -2.9}, {5.2, 0}, {2.6, 2.9}, {2.6, 0.9}, {0.9, 0.9}};
        const QPointF centre(9.8, 7);
        QPainterPath cross;
        bool first = true;
        for (int quarter = 0; quarter < 4; ++quarter) {
            for (QPointF p : arm) {
                // Each pass is a quarter turn counter-clockwise: (5.2, 0) becomes (0, 5.2), then
                // (-5.2, 0), then (0, -5.2). An arm's last point, (0.9, 0.9), is also the next
                // arm's first after its turn, so the arms join into one outline.
                for (int k = 0; k < quarter; ++k)
                    p = QPointF(-p.y(), p.x());
                if (first)
                    cross.moveTo(centre + p);
                else
                    cross.lineTo(centre + p);
                first = false;
            }
        }
        cross.closeSubpath();
        fill(painter, cross, 2);
    });
}

} // namespace VectorCursors

} // namespace ql
