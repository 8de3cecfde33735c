#include "canvas/DashedFrames.h"

#include "canvas/WindowPixels.h"
#include "core/Parallel.h"

#include <QPaintDevice>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ql::overlay {

namespace {

// From this many outlines on, the dashes written into a window's pixels are gathered in a mask
// first.
constexpr size_t kMaskedFrom = 128;

// One side of an outline in device pixels: `from` to `to` along one axis at `across` on the
// other.
struct Side {
    double from, to, across;
    bool horizontal;
};

// std::lround for the values met here (within the view and a margin): the distance to the
// whole number below is exact, so halves round away from zero as it does, without a call.
inline int roundedToInt(double v)
{
    const double whole = double(static_cast<long long>(v)); // toward zero
    const double rest = v - whole;
    if (rest >= 0.5)
        return int(whole) + 1;
    if (rest <= -0.5)
        return int(whole) - 1;
    return int(whole);
}

// Finds the dashes of outlines and hands each to `Sink` as a rectangle of device pixels.
template <class Sink>
class Dasher {
public:
    // `visible` is what the device may show; outlines and sides that lie wholly outside `cull`
    // (within it) are passed over as well. Where the dashes lie depends on `visible` alone.
    Dasher(double width, double dash, double gap, const QRectF& visible, const QRectF& cull, Sink& sink)
        : half_(width / 2), dash_(dash), period_(dash + gap), visible_(visible), cull_(cull), sink_(sink)
    {
    }

    void frame(const QRectF& r)
    {
        const QRectF reach = r.adjusted(-half_, -half_, half_, half_);
        if (!reach.intersects(visible_) || !reach.intersects(cull_))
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
        if (s.across + half_ < (s.horizontal ? cull_.top() : cull_.left())
            || s.across - half_ > (s.horizontal ? cull_.bottom() : cull_.right()))
            return;
        const double length = std::abs(s.to - s.from);
        const double sign = s.to >= s.from ? 1 : -1;
        // The stretch of the side, as a distance from its start, that lies in view (and within
        // the cull: a dash ends less than a pixel past where it is cut).
        const double vlo = s.horizontal ? visible_.left() : visible_.top();
        const double vhi = s.horizontal ? visible_.right() : visible_.bottom();
        const double clo = std::max(vlo, s.horizontal ? cull_.left() : cull_.top());
        const double chi = std::min(vhi, s.horizontal ? cull_.right() : cull_.bottom());
        if (!(clo <= chi))
            return;
        const double e1 = sign * (clo - s.from), e2 = sign * (chi - s.from);
        const double first = std::max(std::min(e1, e2) - half_, 0.0);
        const double last = std::min(std::max(e1, e2) + half_, length);
        if (first > last)
            return;
        // Across the side every dash covers the same pixels.
        const double margin = 2 * half_ + 2;
        const int c = roundedToInt(std::clamp(s.across - half_, lo - margin, hi + margin));
        const int d = std::max(roundedToInt(std::clamp(s.across + half_, lo - margin, hi + margin)), c + 1);
        // Dashes start at `along + k * period` measured from the outline's start.
        const double phase = std::fmod(along, period_);
        // Far from the origin a step of one period may be lost to rounding: the walk stops there
        // rather than spin.
        for (double t = std::floor((first + phase) / period_) * period_ - phase; t <= last && t + period_ > t; t += period_) {
            const double a = std::max(t, 0.0), b = std::min(t + dash_, length);
            if (b > a) {
                const double from = s.from + sign * (a <= 0 ? a - half_ : a);
                const double to = s.from + sign * (b >= length ? b + half_ : b);
                addDash(std::min(from, to), std::max(from, to), s.horizontal, c, d, vlo - margin, vhi + margin);
            }
        }
    }

    // A dash from `lo` to `hi` along the side, covering the pixels from `c` to `d` (excluded)
    // across it.
    void addDash(double lo, double hi, bool horizontal, int c, int d, double min, double max)
    {
        // Clamped to the view (with a margin) first, so far ends round to pixels safely.
        lo = std::max(lo, min);
        hi = std::min(hi, max);
        if (!(hi > lo))
            return;
        const int a = roundedToInt(lo), b = std::max(roundedToInt(hi), a + 1);
        if (horizontal)
            sink_(QRect(QPoint(a, c), QPoint(b - 1, d - 1)));
        else
            sink_(QRect(QPoint(c, a), QPoint(d - 1, b - 1)));
    }

    double half_, dash_, period_;
    QRectF visible_, cull_;
    Sink& sink_;
};

// The pixels of many dashes noted first, one bit each over a band of rows of the area
// repainted, and then written row by row, each once: the dashes of thousands of outlines
// overlap and scatter over the area, and filled one by one they would reach every row of a
// large picture again and again, each time from memory. The bits live in `room`, kept from
// frame to frame: a block that large taken anew every frame would be mapped in page by page.
class DashMask {
public:
    DashMask(const QRect& area, const QRect& band, std::vector<std::uint64_t>& room)
        : area_(area), band_(band & area), words_((area.width() + 63) / 64)
        , bits_(room.data() + size_t(words_) * size_t(std::max(band_.top() - area.top(), 0)))
    {
        std::fill_n(bits_, size_t(words_) * size_t(std::max(band_.height(), 0)), 0);
    }

    void operator()(const QRect& r) { note(bits_, r); }

    // Writes the noted pixels where they meet the target's clip, `allowed` being the room for
    // the clip's bits when it is not the area itself.
    void write(const DirectTarget& target, QRgb color, std::uint64_t* allowed) const
    {
        if (allowed) {
            std::fill_n(allowed, size_t(words_) * size_t(std::max(band_.height(), 0)), 0);
            for (const QRect& c : target.clip)
                if (c.top() <= band_.bottom() && c.bottom() >= band_.top())
                    note(allowed, c);
        }
        for (int y = 0; y < band_.height(); ++y) {
            const std::uint64_t* row = bits_ + size_t(y) * size_t(words_);
            const std::uint64_t* mask = allowed ? allowed + size_t(y) * size_t(words_) : nullptr;
            QRgb* pixels = nullptr;
            for (int w = 0; w < words_; ++w) {
                std::uint64_t m = mask ? row[w] & mask[w] : row[w];
                if (!m)
                    continue;
                if (!pixels)
                    pixels = target.pixels.row(band_.top() + y) + area_.left();
                while (m) {
                    const int start = __builtin_ctzll(m);
                    const std::uint64_t rest = ~(m >> start);
                    const int length = rest ? __builtin_ctzll(rest) : 64 - start;
                    std::fill_n(pixels + w * 64 + start, length, color);
                    m = length + start >= 64 ? 0 : m & (~std::uint64_t(0) << (start + length));
                }
            }
        }
    }

    // Whether the target's clip is more than the area: its bits are then noted too.
    static bool clipped(const DirectTarget& target, const QRect& area)
    {
        return target.clip.rectCount() > 1 || target.clip.boundingRect() != area;
    }

private:
    // Marks the pixels of `r` within the band, in bits laid out as the band's rows.
    void note(std::uint64_t* bits, const QRect& r) const
    {
        const int left = std::max(r.left(), band_.left()), right = std::min(r.right(), band_.right());
        const int top = std::max(r.top(), band_.top()), bottom = std::min(r.bottom(), band_.bottom());
        if (left > right || top > bottom)
            return;
        const int x0 = left - area_.left(), x1 = right - area_.left();
        const int w0 = x0 / 64, w1 = x1 / 64;
        const std::uint64_t first = ~std::uint64_t(0) << (x0 % 64);
        const std::uint64_t last = ~std::uint64_t(0) >> (63 - x1 % 64);
        for (int y = top - band_.top(); y <= bottom - band_.top(); ++y) {
            std::uint64_t* row = bits + size_t(y) * size_t(words_);
            if (w0 == w1) {
                row[w0] |= first & last;
                continue;
            }
            row[w0] |= first;
            for (int w = w0 + 1; w < w1; ++w)
                row[w] = ~std::uint64_t(0);
            row[w1] |= last;
        }
    }

    QRect area_, band_;
    int words_;
    std::uint64_t* bits_;
};

// The room of the masks, kept for the next frame of the thread that draws.
struct MaskRoom {
    std::vector<std::uint64_t> dashes, allowed;
    std::vector<QRectF> outlines; // in device pixels
};

MaskRoom& maskRoom()
{
    thread_local MaskRoom room;
    return room;
}

// Rows of a band of the mask that one thread dashes and writes.
constexpr int kBandRows = 128;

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
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // Everything the device may show, in device pixels (a little more for devices that report
    // their size in pixels already: culling needs only a bound).
    const QRectF visible = device ? QRectF(0, 0, device->width() * ratio, device->height() * ratio) : QRectF();
    const double w = std::max(width * sx, 1.0);
    auto dashAll = [&](const QRectF& cull, auto& sink) {
        Dasher dasher(w, dash * sx, gap * sx, visible, cull, sink);
        for (const QRectF& r : frames) {
            const QRectF d = toDevice.mapRect(r);
            if (std::isfinite(d.left()) && std::isfinite(d.top()) && std::isfinite(d.right()) && std::isfinite(d.bottom()))
                dasher.frame(d);
        }
    };
    // Opaque dashes on the window's own pixels are written there as they are found, only where
    // the frame repaints: the painter fills each of thousands of small rectangles through the
    // clip of a partial repaint at great cost.
    const QPainter::CompositionMode mode = painter.compositionMode();
    std::optional<DirectTarget> direct;
    if (color.alpha() == 255 && (mode == QPainter::CompositionMode_SourceOver || mode == QPainter::CompositionMode_Source))
        direct = directTarget(painter);
    if (direct) {
        OpaqueFill fill(*direct, color.rgba());
        if (!fill.bounds().isEmpty()) {
            // Outlines and sides wholly outside the repainted area are passed over: a dash
            // covers the pixels its ends round to, at least one, so it reaches less than two
            // pixels past its outline's line.
            const QRect b = fill.bounds();
            const QRectF cull = QRectF(b.left(), b.top(), b.width(), b.height()).adjusted(-2, -2, 2, 2);
            if (frames.size() < kMaskedFrom) {
                auto sink = [&fill](const QRect& r) { fill.fill(r); };
                dashAll(cull, sink);
            } else {
                // In bands of rows on several threads, each band dashing the outlines that
                // reach it.
                const size_t words = size_t((b.width() + 63) / 64) * size_t(b.height());
                MaskRoom& room = maskRoom();
                if (room.dashes.size() < words)
                    room.dashes.resize(words);
                const bool clipped = DashMask::clipped(*direct, b);
                if (clipped && room.allowed.size() < words)
                    room.allowed.resize(words);
                const int bands = (b.height() + kBandRows - 1) / kBandRows;
                // The outlines that reach the area, in device pixels.
                room.outlines.clear();
                for (const QRectF& r : frames) {
                    const QRectF d = toDevice.mapRect(r);
                    if (std::isfinite(d.left()) && std::isfinite(d.top()) && std::isfinite(d.right()) && std::isfinite(d.bottom())
                        && d.adjusted(-w, -w, w, w).intersects(cull))
                        room.outlines.push_back(d);
                }
                parallelFor(bands, [&](int k) {
                    const QRect band(b.left(), b.top() + k * kBandRows, b.width(), std::min(kBandRows, b.height() - k * kBandRows));
                    DashMask mask(b, band, room.dashes);
                    const QRectF bandCull = cull.intersected(QRectF(band.left(), band.top(), band.width(), band.height()).adjusted(-2, -2, 2, 2));
                    Dasher dasher(w, dash * sx, gap * sx, visible, bandCull, mask);
                    const double top = bandCull.top() - w, bottom = bandCull.bottom() + w;
                    for (const QRectF& d : room.outlines)
                        if (d.bottom() >= top && d.top() <= bottom)
                            dasher.frame(d);
                    mask.write(*direct, color.rgba(), clipped ? room.allowed.data() + size_t((b.width() + 63) / 64) * size_t(k * kBandRows) : nullptr);
                });
            }
        }
    } else {
        std::vector<QRect> rects;
        rects.reserve(std::min(frames.size(), size_t(4096)) * 16);
        auto sink = [&rects](const QRect& r) { rects.push_back(r); };
        dashAll(visible, sink);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRects(rects.data(), int(std::min(rects.size(), size_t(INT_MAX))));
    }
    painter.restore();
}

} // namespace ql::overlay
