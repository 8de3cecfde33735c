#include "canvas/DashedFrames.h"

#include "canvas/WindowPixels.h"

#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace ql::overlay {

namespace {

// One side of an outline in device pixels: `from` to `to` along one axis at `across` on the
// other.
struct Side {
    double from, to, across;
    bool horizontal;
};

class Dasher {
public:
    Dasher(double width, double dash, double gap, const QRectF& visible, std::vector<QRect>& out)
        : half_(width / 2), dash_(dash), period_(dash + gap), visible_(visible), out_(out)
    {
    }

    void frame(const QRectF& r)
    {
        if (!r.adjusted(-half_, -half_, half_, half_).intersects(visible_))
            return;
        double along = 0;
        const Side sides[] = {
            {r.left(), r.right(), r.top(), true},
            {r.top(), r.bottom(), r.right(), false},
            {r.right(), r.left(), r.bottom(), true},
            {r.bottom(), r.top(), r.left(), false},
        };
        for (const Side& s : sides) {
            side(s, along);
            along += std::abs(s.to - s.from);
        }
    }

private:
    // The dashes of one side, `along` being the outline's length before it. A dash that reaches
    // a corner is carried half a line width past it, so dashes turning a corner meet squarely.
    // Only the part of the side that can show is walked: an outline may be far larger than the
    // view.
    void side(const Side& s, double along)
    {
        const double lo = s.horizontal ? visible_.top() : visible_.left();
        const double hi = s.horizontal ? visible_.bottom() : visible_.right();
        if (s.across + half_ < lo || s.across - half_ > hi)
            return;
        const double length = std::abs(s.to - s.from);
        const double sign = s.to >= s.from ? 1 : -1;
        // The stretch of the side, as a distance from its start, that lies in view.
        const double vlo = s.horizontal ? visible_.left() : visible_.top();
        const double vhi = s.horizontal ? visible_.right() : visible_.bottom();
        const double e1 = sign * (vlo - s.from), e2 = sign * (vhi - s.from);
        const double first = std::max(std::min(e1, e2) - half_, 0.0);
        const double last = std::min(std::max(e1, e2) + half_, length);
        if (first > last)
            return;
        // Dashes start at `along + k * period` measured from the outline's start.
        const double phase = std::fmod(along, period_);
        // Far from the origin a step of one period may be lost to rounding: the walk stops there
        // rather than spin.
        for (double t = std::floor((first + phase) / period_) * period_ - phase; t <= last && t + period_ > t; t += period_) {
            const double a = std::max(t, 0.0), b = std::min(t + dash_, length);
            if (b > a) {
                const double from = s.from + sign * (a <= 0 ? a - half_ : a);
                const double to = s.from + sign * (b >= length ? b + half_ : b);
                addDash(std::min(from, to), std::max(from, to), s, vlo, vhi);
            }
        }
    }

    void addDash(double lo, double hi, const Side& s, double vlo, double vhi)
    {
        // Clamped to the view (with a margin) first, so far ends round to pixels safely.
        const double margin = 2 * half_ + 2;
        lo = std::max(lo, vlo - margin);
        hi = std::min(hi, vhi + margin);
        if (!(hi > lo))
            return;
        const int a = int(std::lround(lo)), b = std::max(int(std::lround(hi)), a + 1);
        const int c = int(std::lround(s.across - half_)), d = std::max(int(std::lround(s.across + half_)), c + 1);
        if (s.horizontal)
            out_.emplace_back(QPoint(a, c), QPoint(b - 1, d - 1));
        else
            out_.emplace_back(QPoint(c, a), QPoint(d - 1, b - 1));
    }

    double half_, dash_, period_;
    QRectF visible_;
    std::vector<QRect>& out_;
};

} // namespace

void drawDashedFrames(QPainter& painter, const std::vector<QRectF>& frames, const QColor& color, double width,
                      double dash, double gap)
{
    if (frames.empty() || !(width > 0) || !(dash > 0) || !(gap >= 0))
        return;
    const QPaintDevice* device = painter.device();
    const double ratio = device ? device->devicePixelRatioF() : 1;
    // The painter's map into device pixels (its device pixel ratio included), less the offset
    // of a widget painted into its window's picture, which stays applied below.
    const QTransform toDevice = painter.combinedTransform();
    const double sx = std::abs(toDevice.m11()), sy = std::abs(toDevice.m22());
    if (toDevice.type() > QTransform::TxScale || !(sx > 0) || std::abs(sx - sy) > 1e-9 * sx) {
        painter.save();
        QPen pen(color, width);
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({dash / width, gap / width});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (const QRectF& r : frames)
            painter.drawRect(r);
        painter.restore();
        return;
    }
    // Everything the device may show, in device pixels (a little more for devices that report
    // their size in pixels already: culling needs only a bound).
    const QRectF visible = device ? QRectF(0, 0, device->width() * ratio, device->height() * ratio) : QRectF();
    std::vector<QRect> rects;
    rects.reserve(frames.size() * 16);
    Dasher dasher(std::max(width * sx, 1.0), dash * sx, gap * sx, visible, rects);
    for (const QRectF& r : frames) {
        const QRectF d = toDevice.mapRect(r);
        if (std::isfinite(d.left()) && std::isfinite(d.top()) && std::isfinite(d.right()) && std::isfinite(d.bottom()))
            dasher.frame(d);
    }
    if (rects.empty())
        return;
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // Opaque dashes on the window's own pixels are written there: the painter fills each of
    // thousands of small rectangles through the clip of a partial repaint at great cost.
    const QPainter::CompositionMode mode = painter.compositionMode();
    std::optional<DirectTarget> direct;
    if (color.alpha() == 255 && (mode == QPainter::CompositionMode_SourceOver || mode == QPainter::CompositionMode_Source))
        direct = directTarget(painter);
    if (direct) {
        fillOpaqueRects(*direct, rects, color.rgba());
    } else {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRects(rects.data(), int(std::min(rects.size(), size_t(INT_MAX))));
    }
    painter.restore();
}

} // namespace ql::overlay
