#include "canvas/DashedFrames.h"

#include "canvas/WindowPixels.h"
#include "core/Parallel.h"

#include <QPaintDevice>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace ql::overlay {

namespace {

// From this many outlines on, the dashes written into a window's pixels are gathered in a mask
// first.
constexpr size_t kMaskedFrom = 128;

// Places and lengths in device pixels as whole steps of 1/131072 of a pixel. Outlines come on a
// grid of 1/65536 of a pixel and half a line's width on one of half that, so within 2^34 pixels
// of the origin every sum and difference the dashes need is exact, as it would be in doubles,
// without a rounding or a call per dash. Farther out places are held at 2^39 pixels, where the
// steps still fit with room to spare.
using Fixed = std::int64_t;
constexpr int kFixedBits = 17;
constexpr Fixed kFixedOne = Fixed(1) << kFixedBits;
constexpr double kFixedFar = 549755813888.0; // 2^39 pixels

inline Fixed toFixed(double v)
{
    // Adding and taking away 1.5 * 2^52 rounds to a whole number of steps, without a call.
    constexpr double kRound = 6755399441055744.0;
    const double steps = std::clamp(v, -kFixedFar, kFixedFar) * double(kFixedOne);
    return std::abs(steps) < 4503599627370496.0 ? Fixed((steps + kRound) - kRound) : Fixed(steps);
}

// The whole pixel nearest to `v`, halves rounding up on both sides of zero, so that dashes moved
// by whole pixels cover the pixels moved (the shift rounds toward minus infinity).
inline int pixelOf(Fixed v)
{
    return int((v + kFixedOne / 2) >> kFixedBits);
}

// A rectangle of places, edges as given.
struct FixedRect {
    Fixed left, top, right, bottom;
};

inline FixedRect toFixed(const QRectF& r)
{
    return {toFixed(r.left()), toFixed(r.top()), toFixed(r.right()), toFixed(r.bottom())};
}

// One side of an outline: `from` to `to` along one axis at `across` on the other.
struct Side {
    Fixed from, to, across;
    bool horizontal;
};

// As QRectF::intersects, without a call: it is asked for every outline of thousands.
inline bool meets(const QRectF& a, const QRectF& b)
{
    double l1 = a.x(), r1 = a.x();
    (a.width() < 0 ? l1 : r1) += a.width();
    double l2 = b.x(), r2 = b.x();
    (b.width() < 0 ? l2 : r2) += b.width();
    if (l1 == r1 || l2 == r2 || l1 >= r2 || l2 >= r1)
        return false;
    double t1 = a.y(), b1 = a.y();
    (a.height() < 0 ? t1 : b1) += a.height();
    double t2 = b.y(), b2 = b.y();
    (b.height() < 0 ? t2 : b2) += b.height();
    return !(t1 == b1 || t2 == b2 || t1 >= b2 || t2 >= b1);
}

// Finds the dashes of outlines and hands each to `Sink` as a rectangle of device pixels, or, to
// a sink that takes them so, the dashes of each side together (`Sink::side`).
template <class Sink>
class Dasher {
public:
    // `visible` is what the device may show; outlines and sides that lie wholly outside `cull`
    // (within it) are passed over as well. Where the dashes lie depends on `visible` alone.
    Dasher(double width, double dash, double gap, const QRectF& visible, const QRectF& cull, Sink& sink)
        : halfWidth_(width / 2), visibleF_(visible), cullF_(cull), half_(toFixed(width / 2)), dash_(std::max(toFixed(dash), Fixed(1)))
        , period_(dash_ + std::max(toFixed(gap), Fixed(0))), visible_(toFixed(visible)), cull_(toFixed(cull)), sink_(sink)
    {
    }

    void frame(const QRectF& r)
    {
        const QRectF reach = r.adjusted(-halfWidth_, -halfWidth_, halfWidth_, halfWidth_);
        if (!meets(reach, visibleF_) || !meets(reach, cullF_))
            return;
        const FixedRect f = toFixed(r);
        Fixed along = 0;
        const Side sides[] = {
            {f.left, f.right, f.top, true},
            {f.top, f.bottom, f.right, false},
            {f.right, f.left, f.bottom, true},
            {f.bottom, f.top, f.left, false},
        };
        for (const Side& s : sides) {
            side(s, along);
            along += s.to >= s.from ? s.to - s.from : s.from - s.to;
        }
    }

private:
    // The dashes of one side, `along` being the outline's length before it. A dash that reaches
    // a corner is carried half a line width past it, so dashes turning a corner meet squarely.
    // Only the part of the side that can show is walked: an outline may be far larger than the
    // view.
    void side(const Side& s, Fixed along)
    {
        const Fixed lo = s.horizontal ? visible_.top : visible_.left;
        const Fixed hi = s.horizontal ? visible_.bottom : visible_.right;
        if (s.across + half_ < lo || s.across - half_ > hi)
            return;
        if (s.across + half_ < (s.horizontal ? cull_.top : cull_.left) || s.across - half_ > (s.horizontal ? cull_.bottom : cull_.right))
            return;
        const bool forward = s.to >= s.from;
        const Fixed length = forward ? s.to - s.from : s.from - s.to;
        // The stretch of the side, as a distance from its start, that lies in view (and within
        // the cull: a dash ends less than a pixel past where it is cut).
        const Fixed vlo = s.horizontal ? visible_.left : visible_.top;
        const Fixed vhi = s.horizontal ? visible_.right : visible_.bottom;
        const Fixed clo = std::max(vlo, s.horizontal ? cull_.left : cull_.top);
        const Fixed chi = std::min(vhi, s.horizontal ? cull_.right : cull_.bottom);
        if (clo > chi)
            return;
        const Fixed e1 = forward ? clo - s.from : s.from - clo, e2 = forward ? chi - s.from : s.from - chi;
        const Fixed first = std::max(std::min(e1, e2) - half_, Fixed(0));
        const Fixed last = std::min(std::max(e1, e2) + half_, length);
        if (first > last)
            return;
        // Across the side every dash covers the same pixels.
        const Fixed margin = 2 * half_ + 2 * kFixedOne;
        const int c = pixelOf(std::clamp(s.across - half_, lo - margin, hi + margin));
        const int d = std::max(pixelOf(std::clamp(s.across + half_, lo - margin, hi + margin)), c + 1);
        // Dashes start at `along + k * period` measured from the outline's start: each at a
        // place of its own, whichever dashes around it are walked (from one before the first
        // that may show). Each is handed on as the pixels from `a` to `b` (excluded) along the
        // side.
        const Fixed phase = along % period_;
        const Fixed min = vlo - margin, max = vhi + margin;
        auto eachDash = [&](auto&& dash) {
            for (Fixed t = ((first + phase) / period_ - 1) * period_ - phase; t <= last; t += period_) {
                const Fixed a = std::max(t, Fixed(0)), b = std::min(t + dash_, length);
                if (b <= a)
                    continue;
                const Fixed ea = a <= 0 ? a - half_ : a, eb = b >= length ? b + half_ : b;
                // Clamped to the view (with a margin) first, so far ends round to pixels safely.
                const Fixed lo = std::max(forward ? s.from + ea : s.from - eb, min);
                const Fixed hi = std::min(forward ? s.from + eb : s.from - ea, max);
                if (hi <= lo)
                    continue;
                const int pa = pixelOf(lo);
                dash(pa, std::max(pixelOf(hi), pa + 1));
            }
        };
        if constexpr (requires { Sink::kTakesSides; }) {
            sink_.side(s.horizontal, c, d, eachDash);
        } else if (s.horizontal) {
            eachDash([&](int a, int b) { sink_(QRect(QPoint(a, c), QPoint(b - 1, d - 1))); });
        } else {
            eachDash([&](int a, int b) { sink_(QRect(QPoint(c, a), QPoint(d - 1, b - 1))); });
        }
    }

    double halfWidth_;
    QRectF visibleF_, cullF_;
    Fixed half_, dash_, period_;
    FixedRect visible_, cull_;
    Sink& sink_;
};

// For each set of eight bits, a lane of all ones for each bit set.
constexpr std::array<std::array<std::uint32_t, 8>, 256> kLanes = [] {
    std::array<std::array<std::uint32_t, 8>, 256> lanes{};
    for (unsigned set = 0; set < 256; ++set)
        for (unsigned i = 0; i < 8; ++i)
            lanes[set][i] = set >> i & 1 ? ~std::uint32_t(0) : 0;
    return lanes;
}();

// Writes `color` to the pixels of the bits set in `m`, eight at a time: each group of eight
// pixels with some set is read and written whole, the others kept as they are, without a
// branch per run (dashes over a crowded page make runs of a few pixels each).
void writeWord(QRgb* pixels, std::uint64_t m, QRgb color)
{
    if (m == ~std::uint64_t(0)) {
        std::fill_n(pixels, 64, color);
        return;
    }
    using Lanes = std::uint32_t __attribute__((vector_size(32)));
    const Lanes fill = Lanes{} + color;
    for (int g = 0; g < 8; ++g, m >>= 8) {
        const unsigned set = unsigned(m & 0xff);
        if (!set)
            continue;
        // The eight pixels as one vector: a few instructions where one lane at a time takes
        // dozens.
        QRgb* p = pixels + g * 8;
        Lanes lanes, was;
        std::memcpy(&lanes, kLanes[set].data(), sizeof lanes);
        std::memcpy(&was, p, sizeof was);
        const Lanes now = (was & ~lanes) | (fill & lanes);
        std::memcpy(p, &now, sizeof now);
    }
}

// Writes `color` to the pixels of the bits set in `m`, run by run, touching no other.
void fillRuns(QRgb* pixels, std::uint64_t m, QRgb color)
{
    while (m) {
        const int start = __builtin_ctzll(m);
        const std::uint64_t rest = ~(m >> start);
        const int length = rest ? __builtin_ctzll(rest) : 64 - start;
        std::fill_n(pixels + start, length, color);
        m = length + start >= 64 ? 0 : m & (~std::uint64_t(0) << (start + length));
    }
}

// The pixels of many dashes noted first, one bit each over a band of rows of the area
// repainted, and then written row by row, each once: the dashes of thousands of outlines
// overlap and scatter over the area, and filled one by one they would reach every row of a
// large picture again and again, each time from memory. The bits live in `room`, kept from
// frame to frame: a block that large taken anew every frame would be mapped in page by page.
class DashMask {
public:
    DashMask(const QRect& area, const QRect& band, std::uint64_t* room)
        : area_(area), band_(band & area), words_((area.width() + 63) / 64)
        , bits_(room + size_t(words_) * size_t(std::max(band_.top() - area.top(), 0)))
    {
        std::fill_n(bits_, size_t(words_) * size_t(std::max(band_.height(), 0)), 0);
    }

    void operator()(const QRect& r) { note(bits_, r); }

    // Notes the dashes of one side of an outline, covering the pixels from `c` to `d`
    // (excluded) across it: `eachDash(f)` calls `f(a, b)` for each, the pixels from `a` to `b`
    // (excluded) along the side. A side along a row gathers its dashes in one row of words that
    // is then noted in each of the rows it covers; a side down a column finds its words once.
    // Thousands of outlines make some hundred thousand dashes a frame.
    static constexpr bool kTakesSides = true;
    template <class EachDash>
    void side(bool horizontal, int c, int d, EachDash&& eachDash)
    {
        if (horizontal) {
            const int top = std::max(c, band_.top()), bottom = std::min(d - 1, band_.bottom());
            if (top > bottom)
                return;
            if (gathered_.empty())
                gathered_.assign(size_t(words_), 0);
            std::uint64_t* gathered = gathered_.data();
            int lo = words_, hi = -1; // the words gathered
            eachDash([&](int a, int b) {
                const int left = std::max(a, band_.left()), right = std::min(b - 1, band_.right());
                if (left > right)
                    return;
                const int w0 = span(left, right, gathered);
                lo = std::min(lo, w0);
                hi = std::max(hi, (right - area_.left()) >> 6);
            });
            if (hi < lo)
                return;
            for (int y = top; y <= bottom; ++y) {
                std::uint64_t* row = bits_ + size_t(y - band_.top()) * size_t(words_);
                for (int w = lo; w <= hi; ++w)
                    row[w] |= gathered[w];
            }
            std::fill(gathered + lo, gathered + hi + 1, 0);
            return;
        }
        const int left = std::max(c, band_.left()), right = std::min(d - 1, band_.right());
        if (left > right)
            return;
        const Words at = wordsOf(left, right);
        if (at.w1 - at.w0 > 1) {
            // Wider than two words: each dash noted as it comes.
            eachDash([&](int a, int b) { note(bits_, QRect(QPoint(c, a), QPoint(d - 1, b - 1))); });
            return;
        }
        const std::uint64_t m0 = at.w0 == at.w1 ? at.first & at.last : at.first;
        const std::uint64_t m1 = at.w0 == at.w1 ? 0 : at.last; // the second word's, when the side reaches it
        eachDash([&](int a, int b) {
            const int top = std::max(a, band_.top()), bottom = std::min(b - 1, band_.bottom());
            if (top > bottom)
                return;
            std::uint64_t* row = bits_ + size_t(top - band_.top()) * size_t(words_) + at.w0;
            for (int y = top; y <= bottom; ++y, row += words_) {
                row[0] |= m0;
                if (m1)
                    row[1] |= m1;
            }
        });
    }

    // Adds the pixels of `bits`, the rows of `from` noted as a mask over it notes its area's:
    // the pixels a mask over `from` noted, wherever `from` lies now.
    void take(const std::uint64_t* bits, const QRect& from)
    {
        const int words = (from.width() + 63) / 64;
        // Bit `i` of the band's row is bit `i + shift` of the same row of `from`.
        const int shift = area_.left() - from.left();
        const int top = std::max(band_.top(), from.top()), bottom = std::min(band_.bottom(), from.bottom());
        const std::uint64_t tail = area_.width() % 64 ? ~(~std::uint64_t(0) << (area_.width() % 64)) : ~std::uint64_t(0);
        auto word = [&](const std::uint64_t* row, int k) { return k >= 0 && k < words ? row[k] : 0; };
        for (int y = top; y <= bottom; ++y) {
            const std::uint64_t* source = bits + size_t(y - from.top()) * size_t(words);
            std::uint64_t* row = bits_ + size_t(y - band_.top()) * size_t(words_);
            for (int w = 0; w < words_; ++w) {
                const int at = w * 64 + shift;
                const int k = at >> 6, offset = at & 63; // toward minus infinity
                std::uint64_t m = word(source, k);
                if (offset)
                    m = (m >> offset) | (word(source, k + 1) << (64 - offset));
                row[w] |= w == words_ - 1 ? m & tail : m;
            }
        }
    }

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
        // The words whose 64 pixels all lie in the area.
        const int whole = area_.width() / 64;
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
                if (w < whole) {
                    writeWord(pixels + w * 64, m, color);
                    continue;
                }
                fillRuns(pixels + w * 64, m, color);
            }
        }
    }

    // Whether the target's clip is more than the area: its bits are then noted too.
    static bool clipped(const DirectTarget& target, const QRect& area)
    {
        return target.clip.rectCount() > 1 || target.clip.boundingRect() != area;
    }

private:
    // The words of a row that pixels `left` to `right` (within the band's columns) fall in,
    // and the bits of them in the first and the last.
    struct Words {
        int w0, w1;
        std::uint64_t first, last;
    };
    Words wordsOf(int left, int right) const
    {
        const int x0 = left - area_.left(), x1 = right - area_.left();
        return {x0 >> 6, x1 >> 6, ~std::uint64_t(0) << (x0 & 63), ~std::uint64_t(0) >> (63 - (x1 & 63))};
    }

    // Sets the bits of pixels `left` to `right` (within the band's columns) in one row of
    // `words`; returns the first word set.
    int span(int left, int right, std::uint64_t* words) const
    {
        const Words at = wordsOf(left, right);
        if (at.w0 == at.w1) {
            words[at.w0] |= at.first & at.last;
            return at.w0;
        }
        words[at.w0] |= at.first;
        for (int w = at.w0 + 1; w < at.w1; ++w)
            words[w] = ~std::uint64_t(0);
        words[at.w1] |= at.last;
        return at.w0;
    }

    // Marks the pixels of `r` within the band, in bits laid out as the band's rows.
    void note(std::uint64_t* bits, const QRect& r) const
    {
        const int left = std::max(r.left(), band_.left()), right = std::min(r.right(), band_.right());
        const int top = std::max(r.top(), band_.top()), bottom = std::min(r.bottom(), band_.bottom());
        if (left > right || top > bottom)
            return;
        for (int y = top - band_.top(); y <= bottom - band_.top(); ++y)
            span(left, right, bits + size_t(y) * size_t(words_));
    }

    QRect area_, band_;
    int words_;
    std::uint64_t* bits_;
    std::vector<std::uint64_t> gathered_; // a side's row of dashes, all clear between sides
};

// Words of a mask, grown without being written: each band clears its own rows on the thread
// that dashes it, so a larger mask's fresh memory is mapped in on several threads at once.
class MaskWords {
public:
    std::uint64_t* data() { return words_.get(); }
    size_t size() const { return size_; }
    void reserve(size_t count)
    {
        if (count > size_) {
            words_.reset(new std::uint64_t[count]);
            size_ = count;
        }
    }

private:
    std::unique_ptr<std::uint64_t[]> words_;
    size_t size_ = 0;
};

// The room of the masks, kept for the next frame of the thread that draws.
struct MaskRoom {
    MaskWords dashes, allowed;
    std::vector<QRectF> outlines; // in device pixels: those that reach what kept dashes miss
};

MaskRoom& maskRoom()
{
    thread_local MaskRoom room;
    return room;
}

// Rows of a band of the mask that one thread dashes and writes.
constexpr int kBandRows = 128;

} // namespace

// The dashes of many outlines as last found, over the area they were found for: while the same
// outlines are drawn again moved by whole device pixels (a move carrying them all), the same
// pixels are moved with them, and only the dashes of what comes into the area from outside it
// are found anew. Which outlines they were is the version they were given with: a copy of
// thousands of outlines, taken anew, would be fresh memory mapped in page by page in the very
// frame that first shows them.
class KeptDashes {
public:
    std::uint64_t version = 0; // of the outlines
    QTransform toDevice;
    QRectF visible;
    double width = 0, dash = 0, gap = 0; // in device pixels
    QPoint moved;                        // how far the outlines were moved, in device pixels
    QRect area;
    MaskWords bits; // the area's rows, as a mask over it notes them
    bool valid = false;

    // Whether these are the dashes of the outlines of `v` dashed as given.
    bool holds(std::uint64_t v, const QTransform& map, const QRectF& shown, double w, double d, double g) const
    {
        auto same = [](const QRectF& a, const QRectF& b) {
            return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
        };
        const QTransform& t = toDevice;
        return valid && version == v && same(visible, shown) && width == w && dash == d && gap == g && t.m11() == map.m11()
               && t.m12() == map.m12() && t.m13() == map.m13() && t.m21() == map.m21() && t.m22() == map.m22()
               && t.m23() == map.m23() && t.m31() == map.m31() && t.m32() == map.m32() && t.m33() == map.m33();
    }
    // Holds no dashes; the room stays for the next ones.
    void clear()
    {
        MaskWords room = std::move(bits);
        *this = KeptDashes();
        bits = std::move(room);
    }
};

namespace {

size_t wordsFor(QSize pixels)
{
    return pixels.isEmpty() ? 0 : size_t((pixels.width() + 63) / 64) * size_t(pixels.height());
}

} // namespace

std::shared_ptr<KeptDashes> keepDashes(QSize pixels)
{
    auto kept = std::make_shared<KeptDashes>();
    if (const size_t words = wordsFor(pixels)) {
        kept->bits.reserve(words);
        std::fill_n(kept->bits.data(), words, 0);
    }
    return kept;
}

bool hasRoomFor(const KeptDashes& kept, QSize pixels)
{
    return kept.bits.size() >= wordsFor(pixels);
}

namespace {

bool isFinite(const QRectF& d)
{
    return std::isfinite(d.left()) && std::isfinite(d.top()) && std::isfinite(d.right()) && std::isfinite(d.bottom());
}

// Device pixels are dashed on a grid of 1/65536 of a pixel: places and lengths on it, whole
// pixels added, give sums without rounding (within 2^34 pixels), so the dashes of an outline
// moved by whole pixels cover the pixels moved, and a length meant to be whole is whole.
double onGrid(double v)
{
    constexpr double kSteps = 65536;
    // Adding and taking away 1.5 * 2^52 rounds to a whole number (halves to even), without a
    // call.
    constexpr double kRound = 6755399441055744.0;
    return std::abs(v) < 17179869184.0 ? ((v * kSteps + kRound) - kRound) / kSteps : v;
}

QRectF onGrid(const QRectF& d)
{
    return QRectF(QPointF(onGrid(d.left()), onGrid(d.top())), QPointF(onGrid(d.right()), onGrid(d.bottom())));
}

// A length on the grid, never none.
double lengthOnGrid(double v)
{
    return std::max(onGrid(v), 1.0 / 65536);
}

// `moved` (device pixels) as whole pixels, when it is one within rounding.
std::optional<QPoint> wholePixels(QPointF moved)
{
    const double x = std::round(moved.x()), y = std::round(moved.y());
    if (!(std::abs(x) < 1 << 24) || !(std::abs(y) < 1 << 24) || !(std::abs(moved.x() - x) <= 1e-6) || !(std::abs(moved.y() - y) <= 1e-6))
        return std::nullopt;
    return QPoint(int(x), int(y));
}

int areaOf(const QRect& r)
{
    return r.isEmpty() ? 0 : r.width() * r.height();
}

// A line's width and its dashes' and gaps' lengths in device pixels, `scale` of them a unit.
struct DeviceLengths {
    double width, dash, gap;
};

DeviceLengths deviceLengths(double width, double dash, double gap, double scale)
{
    return {lengthOnGrid(std::max(width * scale, 1.0)), lengthOnGrid(dash * scale), std::max(onGrid(gap * scale), 0.0)};
}

// Whether dashes through `toDevice` are filled as rectangles on device pixels.
bool upright(const QTransform& toDevice)
{
    const double sx = std::abs(toDevice.m11()), sy = std::abs(toDevice.m22());
    return toDevice.type() <= QTransform::TxScale && sx > 0 && std::abs(sx - sy) <= 1e-9 * sx;
}

} // namespace

void drawDashedFrames(QPainter& painter, const std::vector<QRectF>& frames, const QColor& color, double width,
                      double dash, double gap, QPointF offset, KeptDashes* kept, std::uint64_t version)
{
    if (frames.empty() || !(width > 0) || !(dash > 0) || !(gap >= 0))
        return;
    const QPaintDevice* device = painter.device();
    const double ratio = device ? device->devicePixelRatioF() : 1;
    // The painter's map into device pixels (its device pixel ratio included), less the offset
    // of a widget painted into its window's picture, which stays applied below.
    const QTransform toDevice = painter.combinedTransform();
    const double sx = std::abs(toDevice.m11());
    if (!upright(toDevice)) {
        painter.save();
        QPen pen(color, width);
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({dash / width, gap / width});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (const QRectF& r : frames)
            painter.drawRect(r.translated(offset));
        painter.restore();
        if (kept)
            kept->clear();
        return;
    }
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // Everything the device may show, in device pixels (a little more for devices that report
    // their size in pixels already: culling needs only a bound).
    const QRectF visible = device ? QRectF(0, 0, device->width() * ratio, device->height() * ratio) : QRectF();
    // The line's width and the dashes' and gaps' lengths in device pixels.
    const DeviceLengths lengths = deviceLengths(width, dash, gap, sx);
    const double w = lengths.width, on = lengths.dash, off = lengths.gap;
    // The move in device pixels, whole when it is within rounding: each outline is its unmoved
    // place in device pixels moved by it.
    const QPointF movedBy(offset.x() * toDevice.m11(), offset.y() * toDevice.m22());
    const std::optional<QPoint> whole = wholePixels(movedBy);
    // An outline's unmoved place in device pixels, and its place moved.
    auto unmoved = [&](const QRectF& r) { return onGrid(toDevice.mapRect(r)); };
    auto placed = [&](const QRectF& r) {
        return whole ? unmoved(r).translated(*whole) : onGrid(toDevice.mapRect(r).translated(movedBy));
    };
    auto dashAll = [&](const QRectF& cull, auto& sink) {
        Dasher dasher(w, on, off, visible, cull, sink);
        for (const QRectF& r : frames) {
            const QRectF d = placed(r);
            if (isFinite(d))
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
    MaskRoom& room = maskRoom();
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
                if (kept)
                    kept->clear();
            } else {
                // In bands of rows on several threads, each band dashing the outlines that
                // reach it.
                const size_t words = size_t((b.width() + 63) / 64) * size_t(b.height());
                room.dashes.reserve(words);
                const bool clipped = DashMask::clipped(*direct, b);
                if (clipped)
                    room.allowed.reserve(words);
                const int bands = (b.height() + kBandRows - 1) / kBandRows;
                auto bandOf = [&](int k) {
                    return QRect(b.left(), b.top() + k * kBandRows, b.width(), std::min(kBandRows, b.height() - k * kBandRows));
                };
                // Dashes into `mask` the outlines that `each` hands on and that meet one of
                // `culls` (within `band`).
                auto dashBand = [&](DashMask& mask, const QRect& band, const QRectF* culls, int count, auto&& each) {
                    const QRectF near = QRectF(band.left(), band.top(), band.width(), band.height()).adjusted(-2, -2, 2, 2);
                    for (int i = 0; i < count; ++i) {
                        const QRectF c = cull.intersected(culls[i]).intersected(near);
                        if (c.isEmpty())
                            continue;
                        Dasher dasher(w, on, off, visible, c, mask);
                        const double top = c.top() - w, bottom = c.bottom() + w;
                        each(top, bottom, [&](const QRectF& d) {
                            if (d.bottom() >= top && d.top() <= bottom)
                                dasher.frame(d);
                        });
                    }
                };
                // Every outline placed, those wholly above or below the rows from `top` to
                // `bottom` passed over before they are: a band finds its own among thousands
                // without a list of them all made first. The rows an outline reaches are
                // measured before its place is put on the grid, within a pixel.
                const double dy = toDevice.dy() + (whole ? whole->y() : movedBy.y()), sy = toDevice.m22();
                auto eachOutline = [&](double top, double bottom, auto&& f) {
                    for (const QRectF& r : frames) {
                        const double y0 = r.top() * sy + dy, y1 = r.bottom() * sy + dy;
                        if (std::max(y0, y1) < top - 1 || std::min(y0, y1) > bottom + 1)
                            continue;
                        const QRectF d = placed(r);
                        if (isFinite(d))
                            f(d);
                    }
                };
                auto eachGathered = [&](double, double, auto&& f) {
                    for (const QRectF& d : room.outlines)
                        f(d);
                };
                QRect from;           // where the kept pixels lie now
                bool renewed = false; // the dashes found are kept
                if (kept && whole) {
                    if (kept->holds(version, toDevice, visible, w, on, off))
                        from = kept->area.translated(*whole - kept->moved);
                    if (2 * qint64(areaOf(from & b)) >= qint64(areaOf(b))) {
                        // Only what lies outside the kept pixels is dashed anew: the outlines
                        // that reach it, gathered (the moved outlines on the grid are the
                        // unmoved ones moved by whole pixels).
                        QRectF rest[4];
                        int count = 0;
                        // A rectangle less another leaves at most four.
                        for (const QRect& r : QRegion(b) - QRegion(from))
                            if (count < 4)
                                rest[count++] = QRectF(r.left(), r.top(), r.width(), r.height()).adjusted(-2, -2, 2, 2);
                        room.outlines.clear();
                        for (const QRectF& r : frames) {
                            const QRectF d = placed(r);
                            if (!isFinite(d))
                                continue;
                            const QRectF reach = d.adjusted(-w, -w, w, w);
                            for (int i = 0; i < count; ++i)
                                if (reach.intersects(rest[i])) {
                                    room.outlines.push_back(d);
                                    break;
                                }
                        }
                    } else {
                        // Dashed anew, and kept.
                        kept->valid = false;
                        kept->version = version;
                        kept->toDevice = toDevice;
                        kept->visible = visible;
                        kept->width = w;
                        kept->dash = on;
                        kept->gap = off;
                        kept->moved = *whole;
                        kept->area = b;
                        kept->bits.reserve(words);
                        renewed = true;
                        from = QRect();
                    }
                }
                parallelFor(bands, [&](int k) {
                    const QRect band = bandOf(k);
                    DashMask mask(b, band, renewed ? kept->bits.data() : room.dashes.data());
                    if (from.isEmpty()) {
                        dashBand(mask, band, &cull, 1, eachOutline);
                    } else {
                        mask.take(kept->bits.data(), from);
                        // The band's pixels outside the kept ones: its rows above or below them,
                        // or its parts left and right of them.
                        const QRect in = band & from;
                        QRectF rest[4];
                        int count = 0;
                        auto add = [&](const QRect& r) {
                            if (!r.isEmpty())
                                rest[count++] = QRectF(r.left(), r.top(), r.width(), r.height()).adjusted(-2, -2, 2, 2);
                        };
                        if (in.isEmpty()) {
                            add(band);
                        } else {
                            add(QRect(QPoint(band.left(), band.top()), QPoint(band.right(), in.top() - 1)));
                            add(QRect(QPoint(band.left(), band.top()), QPoint(in.left() - 1, band.bottom())));
                            add(QRect(QPoint(in.right() + 1, band.top()), QPoint(band.right(), band.bottom())));
                            add(QRect(QPoint(band.left(), in.bottom() + 1), QPoint(band.right(), band.bottom())));
                        }
                        dashBand(mask, band, rest, count, eachGathered);
                    }
                    mask.write(*direct, color.rgba(), clipped ? room.allowed.data() + size_t((b.width() + 63) / 64) * size_t(k * kBandRows) : nullptr);
                });
                if (renewed)
                    kept->valid = true;
            }
        }
    } else {
        if (kept)
            kept->clear();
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

void DashBits::write(QRgb* row, int y, int left, int right) const
{
    if (bits.empty() || y < 0 || size_t(y + 1) * size_t(words) > bits.size())
        return;
    left = std::max(left, 0);
    right = std::min(right, words * 64 - 1);
    const std::uint64_t* line = bits.data() + size_t(y) * size_t(words);
    for (int w = left / 64; w <= right / 64; ++w) {
        std::uint64_t m = line[w];
        if (!m)
            continue;
        if (w * 64 >= left && w * 64 + 63 <= right) {
            writeWord(row + w * 64, m, color);
            continue;
        }
        // A word the row's ends cut: its pixels in the row alone, run by run.
        if (w == left / 64)
            m &= ~std::uint64_t(0) << (left % 64);
        if (w == right / 64)
            m &= ~std::uint64_t(0) >> (63 - right % 64);
        fillRuns(row + w * 64, m, color);
    }
}

DashBits dashBits(const std::vector<QRectF>& frames, const QTransform& toDevice, QSize pixels, const QColor& color, double width,
                  double dash, double gap)
{
    DashBits out;
    if (frames.empty() || !(width > 0) || !(dash > 0) || !(gap >= 0) || pixels.isEmpty() || color.alpha() != 255
        || !upright(toDevice))
        return out;
    const DeviceLengths lengths = deviceLengths(width, dash, gap, std::abs(toDevice.m11()));
    const double w = lengths.width, on = lengths.dash, off = lengths.gap;
    // As the device shows them: the same dashes, whatever part of it a frame repaints.
    const QRect area(QPoint(0, 0), pixels);
    const QRectF visible(0, 0, pixels.width(), pixels.height());
    std::vector<QRectF> outlines;
    outlines.reserve(frames.size());
    for (const QRectF& r : frames) {
        const QRectF d = onGrid(toDevice.mapRect(r));
        if (isFinite(d))
            outlines.push_back(d);
    }
    out.color = color.rgba();
    out.words = (pixels.width() + 63) / 64;
    out.bits.resize(size_t(out.words) * size_t(pixels.height()));
    // In bands of rows on several threads, each band dashing the outlines that reach it.
    const int bands = (pixels.height() + kBandRows - 1) / kBandRows;
    parallelFor(bands, [&](int k) {
        const QRect band(0, k * kBandRows, pixels.width(), std::min(kBandRows, pixels.height() - k * kBandRows));
        DashMask mask(area, band, out.bits.data());
        const QRectF near = QRectF(band.left(), band.top(), band.width(), band.height()).adjusted(-2, -2, 2, 2);
        Dasher dasher(w, on, off, visible, near, mask);
        const double top = near.top() - w, bottom = near.bottom() + w;
        for (const QRectF& d : outlines)
            if (d.bottom() >= top && d.top() <= bottom)
                dasher.frame(d);
    });
    return out;
}

} // namespace ql::overlay
