/*
 * Turns presses, drags and releases on a picture into pixel picks, boxes and brush strokes. A
 * press starts at most one of three gestures, a drag updates it, and the release clears it before
 * passing the result to CanvasActions. Boxes and picks are held in page coordinates for painting
 * and mapped into the picture's own coordinates when they are sent, while stroke points are mapped
 * as they arrive. A finished pick outlives its gesture, until it is erased, replaced or dropped.
 */
#include "canvas/tools/PixelTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/PageCanvas.h"
#include "canvas/Rects.h"
#include "core/Numbers.h"
#include "core/geom/Geometry.h"

#include <QPainter>

#include <cmath>

namespace ql {

namespace {

// QTransform::inverted gives the identity for a singular matrix, so the transform must be
// invertible; transformOf lets no other through.
QPointF mapBack(const QTransform& t, QPointF p)
{
    return t.inverted().map(p);
}

// A page rectangle in a picture's own coordinates, exactly; none on a picture turned by other
// than quarter turns or skewed, where the page box covers other pixels than it shows.
std::optional<QRectF> mapBack(const QTransform& t, const QRectF& r)
{
    return rects::exactBox(t.inverted(), r);
}

const QString kUprightOnly = QStringLiteral("Boxes of pixels need an upright picture: reset its rotation and skew first");

} // namespace

// None without a page, for a picture with no transform, or for one squashed flat, whose page
// points cannot be mapped back. Gestures that depend on the transform do not start then.
std::optional<QTransform> PixelTool::transformOf(const QString& id) const
{
    if (!canvas().page)
        return std::nullopt;
    const auto t = PageGeometry(*canvas().page).transform(id);
    if (!t || !t->isInvertible())
        return std::nullopt;
    return t;
}

bool PixelTool::press(const Pointer& e, CanvasActions&)
{
    const PageCanvas& c = canvas();
    const QPointF p = e.page;
    // A pixel-select picture takes the press whatever the tool is, even when its transform is
    // missing and no drag starts.
    if (const auto& owner = c.pixelSelectID()) {
        if (const auto t = transformOf(*owner)) {
            // The transform is stored with the gesture, so the release maps back through the one
            // in force at the press.
            pixelDrag_ = PixelDrag{*t, p, p};
            draft_.reset();
            repaint();
        }
        return true;
    }
    const auto target = c.eraseTarget(p);
    const auto t = target ? transformOf(target->id) : std::nullopt;
    if (!t)
        return true;
    if (c.tool() == Tool::remove || c.tool() == Tool::extend || (c.tool() == Tool::erase && e.optionDrag())) {
        boxDrag_ = BoxDrag{target->id, *t, p, p};
        repaint();
        return true;
    }
    if (c.tool() == Tool::erase) {
        // The stroke begins with the press point, so a click without a drag still sends one point
        // to erase.
        stroke_ = Stroke{target->id, {mapBack(*t, p)}, *t};
        repaint();
    }
    return true;
}

void PixelTool::drag(const Pointer& e, CanvasActions&)
{
    const QPointF p = e.page;
    if (pixelDrag_) {
        QPointF current = p;
        if (e.shift()) {
            // Shift makes the box a square on the longer side, each axis keeping its direction.
            // From (10, 10) to (40, -5) the offset is (30, -15), so the side is 30 and the corner
            // becomes (40, -20).
            const QPointF d = p - pixelDrag_->start;
            const double s = std::max(std::abs(d.x()), std::abs(d.y()));
            current = pixelDrag_->start + QPointF(d.x() < 0 ? -s : s, d.y() < 0 ? -s : s);
        }
        pixelDrag_->current = current;
        repaint();
    } else if (boxDrag_) {
        boxDrag_->current = p;
        repaint();
    } else if (stroke_) {
        QPointF q = p;
        if (e.shift() && !stroke_->points.empty()) {
            // A straight stroke from its first point, at a multiple of 45 degrees.
            const QPointF f = stroke_->transform.map(stroke_->points.front());
            const QPointF v = p - f;
            // A zero offset has no direction, so the point stays where it is.
            if (!v.isNull()) {
                // The angle is rounded to the nearest 45 degrees and the offset projected onto
                // that direction. An offset of (10, 6) is about 31 degrees, rounds to 45 and
                // becomes (8, 8).
                const double a = std::round(std::atan2(v.y(), v.x()) / (M_PI / 4)) * (M_PI / 4);
                const QPointF u(std::cos(a), std::sin(a));
                q = f + (v.x() * u.x() + v.y() * u.y()) * u;
            }
        }
        brushAt_ = q;
        stroke_->points.push_back(mapBack(stroke_->transform, q));
        repaint();
    }
}

void PixelTool::release(const Pointer&, CanvasActions& actions)
{
    const PageCanvas& c = canvas();
    if (pixelDrag_) {
        const PixelDrag d = *pixelDrag_;
        pixelDrag_.reset();
        // In wand mode the drag's size does not matter. The old picks go first, so a click that
        // yields no outline leaves none standing.
        if (c.wandMode) {
            draft_.reset();
            polygon_.reset();
            if (const auto& owner = c.pixelSelectID()) {
                // The press point is asked, wherever the pointer went before the release.
                if (const auto outline = actions.wandOutline(*owner, mapBack(d.t, d.start))) {
                    Polygon poly{*owner, {}};
                    for (const QPointF& q : *outline)
                        poly.points.push_back(d.t.map(q));
                    // The outline comes in picture coordinates but is kept in page points, which
                    // is what paint draws and eraseSelectedPixels maps back.
                    polygon_ = std::move(poly);
                }
            }
        } else {
            const QRectF r = rects::spanned(d.start, d.current);
            const auto own = mapBack(d.t, r);
            // A box must exceed one page unit both ways; a drag of 50 by 1 counts as a click and
            // drops the finished box. The message appears only for a box big enough to have been
            // meant.
            if (r.width() > 1 && r.height() > 1 && !own) {
                draft_.reset();
                actions.showStatus(kUprightOnly);
            } else if (r.width() > 1 && r.height() > 1) {
                // The page box is kept for drawing, the mapped one goes to the document. Box and
                // wand region replace each other.
                draft_ = r;
                polygon_.reset();
                actions.setPixelRect(*own);
            } else {
                draft_.reset();
            }
        }
        repaint();
    } else if (boxDrag_) {
        const BoxDrag d = *boxDrag_;
        boxDrag_.reset();
        const QRectF spanned = rects::spanned(d.start, d.current);
        const auto own = mapBack(d.t, spanned);
        if (!own && spanned.width() > 1 && spanned.height() > 1)
            actions.showStatus(kUprightOnly);
        // A box that could not be mapped becomes an empty one and fails the size test below. That
        // test is in picture units: a 2 by 2 page box on a picture shown at four times its size is
        // 0.5 by 0.5 and does nothing.
        const QRectF r = own.value_or(QRectF());
        if (r.width() > 1 && r.height() > 1) {
            if (c.tool() == Tool::extend)
                actions.extendRegion(d.id, r);
            else if (c.tool() == Tool::remove)
                actions.removeRegion(d.id, r);
            else
                actions.eraseRect(d.id, r);
        }
        repaint();
    } else if (stroke_) {
        const Stroke s = std::move(*stroke_);
        stroke_.reset();
        actions.erase(s.layer, s.points);
        repaint();
    }
}

void PixelTool::clearPicks()
{
    pixelDrag_.reset();
    draft_.reset();
    polygon_.reset();
    repaint();
}

void PixelTool::keepPicks(bool box, bool region)
{
    // Noted before anything is reset, so a redraw is asked for only when a pick really goes.
    const bool dropsBox = !box && draft_;
    const bool dropsRegion = !region && polygon_;
    if (dropsBox)
        draft_.reset();
    if (dropsRegion)
        polygon_.reset();
    if (dropsBox || dropsRegion)
        repaint();
}

bool PixelTool::eraseSelectedPixels(CanvasActions& actions)
{
    const auto& owner = canvas().pixelSelectID();
    if (!owner)
        return false;
    // The outline must belong to the current picture and have at least three points to enclose an
    // area; otherwise the box gets its turn.
    if (polygon_ && polygon_->id == *owner && polygon_->points.size() >= 3) {
        if (const auto t = transformOf(*owner)) {
            std::vector<QPointF> points;
            for (const QPointF& p : polygon_->points)
                points.push_back(mapBack(*t, p));
            actions.erasePolygon(*owner, points);
            polygon_.reset();
            repaint();
            return true;
        }
    }
    // Mapped through the current transform, not the one the box was drawn under, because the
    // picture may have changed since.
    if (draft_) {
        if (const auto t = transformOf(*owner)) {
            const auto own = mapBack(*t, *draft_);
            if (!own) {
                // Turned since the box was drawn: the box no longer stands for its pixels.
                draft_.reset();
                actions.showStatus(kUprightOnly);
                repaint();
                return true;
            }
            const QRectF box = *own;
            if (box.width() > 1 && box.height() > 1) {
                if (canvas().ovalMode)
                    actions.eraseOval(*owner, box);
                else
                    actions.eraseRect(*owner, box);
                draft_.reset();
                repaint();
                return true;
            }
        }
    }
    return false;
}

void PixelTool::hover(std::optional<QPointF> p)
{
    brushAt_ = p;
    repaint();
}

void PixelTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    using namespace overlay;
    const PageCanvas& c = canvas();
    const double u = style.u;
    if (boxDrag_) {
        painter.setPen(dashedPen(QColor(Qt::red), 1 / u, u));
        painter.drawRect(rects::spanned(boxDrag_->start, boxDrag_->current));
    }
    if (c.pixelSelectID()) {
        std::optional<QRectF> box;
        // A box being dragged is shown in preference to the finished one.
        if (pixelDrag_)
            box = rects::spanned(pixelDrag_->start, pixelDrag_->current);
        else if (draft_)
            box = draft_;
        if (box) {
            painter.setPen(dashedPen(style.accent, 1 / u, u));
            if (c.ovalMode)
                painter.drawEllipse(*box);
            else
                painter.drawRect(*box);
        }
        if (polygon_ && polygon_->points.size() > 2) {
            QPolygonF poly;
            for (const QPointF& p : polygon_->points)
                poly << p;
            // drawPolyline does not close the shape, so the first point is repeated.
            poly << polygon_->points.front();
            painter.setPen(dashedPen(style.accent, 1 / u, u));
            painter.drawPolyline(poly);
        }
    }
    if (c.tool() == Tool::erase && brushAt_) {
        // A negative radius is drawn as zero.
        const double r = std::max(finiteOr(c.eraseRadius, 24), 0.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(solidPen(QColor(0, 0, 0, int(0.7 * 255 + 0.5)), 1 / u));
        painter.drawEllipse(*brushAt_, r, r);
        // A light ring just outside the dark one keeps the brush visible over both dark and light
        // pixels.
        painter.setPen(solidPen(withAlpha(Qt::white, 0.9), 1 / u));
        painter.drawEllipse(*brushAt_, r + 1 / u, r + 1 / u);
    }
}

} // namespace ql
