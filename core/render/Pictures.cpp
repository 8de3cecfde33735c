/*
 * Turns the encoded bytes of a picture into the pixels a layer shows, and blurs pictures in place.
 * A request for an edited picture looks among the processed ones first; on a miss it takes the
 * decoded picture, which has a cache of its own, and crops, adjusts and erases it. Both caches
 * share one mutex, which is not held while a picture is made, because making a processed picture
 * enters the decoded cache from within. A thread asking for a picture already being made waits for
 * the maker and gets the same result or exception.
 */
#include "core/render/Pictures.h"

#include "core/Numbers.h"
#include "core/picture/BitmapImage.h"

#include <QCache>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace ql {

namespace {

struct Key {
    Signature sig;
    friend bool operator==(const Key& a, const Key& b) { return a.sig == b.sig; }
};
// Must agree with operator==, since QHash and QCache use both. Without the multiplication,
// signatures whose two parts are equal would all hash alike.
size_t qHash(const Key& k, size_t seed = 0) { return size_t(k.sig.a ^ (k.sig.b * 0x9e3779b97f4a7c15ULL)) ^ seed; }

// Guards `kept` and `making` of both caches. Lookups need it too: QCache::object changes the order
// in which entries are dropped.
std::mutex mutex;

using Made = std::optional<QImage>;

// A picture being made (decoded or processed). The tiles of a view are drawn on several threads
// at once and each asks for the pictures it shows: one thread makes a picture, the others wait
// for it instead of making it again.
struct Making {
    std::promise<Made> promise;
    // Has to stay declared after `promise`, because members are initialized in order and this one
    // is taken from it.
    std::shared_future<Made> made = promise.get_future().share();
};

struct PictureCache {
    explicit PictureCache(qsizetype maxCost) : kept(maxCost) {}
    QCache<Key, QImage> kept;
    QHash<Key, std::shared_ptr<Making>> making;
};

// Costs are in kilobytes of pixels: 256 MB of decoded and 128 MB of processed pictures.
PictureCache& decodedCache()
{
    // The largest decoded picture just fits: 64 Mi pixels of 4 bytes cost 262144, the whole limit.
    // QCache deletes an object costing more than its limit at once, so kMaxPixels and this number
    // belong together.
    static PictureCache c(256 * 1024);
    return c;
}
PictureCache& shownCache()
{
    static PictureCache c(128 * 1024);
    return c;
}
qsizetype costOf(const QImage& img)
{
    // At least 1, so that tiny pictures count towards the limit as well: 10 × 10 pixels are 400
    // bytes, which would otherwise cost 0.
    return std::max<qsizetype>(1, img.sizeInBytes() / 1024);
}

Key keyOf(const QString& key, const QByteArray& bytes)
{
    Hasher h;
    h.add(key);
    h.add(uint64_t(bytes.size()));
    // The key names the content, but bytes handed in under a wrong key must not reuse another
    // picture: sample the bytes too (cheap, and exact for small pictures).
    h.add(bytes.left(4096));
    // Up to 8192 bytes the two samples cover everything; of 10000 bytes the middle 1808 are left
    // out, and there only `key` and the size tell pictures apart.
    h.add(bytes.right(4096));
    return {h.finish()};
}

// The picture kept under `k`, or the one `make` gives, kept when there is one. While one thread
// makes it, others asking for it wait for that one.
Made keptOrMade(PictureCache& cache, const Key& k, const std::function<Made()>& make)
{
    std::shared_future<Made> theirs;
    std::shared_ptr<Making> mine;
    {
        // Looking up the picture and registering as its maker happen under one lock, so two
        // threads cannot both become the maker. A hit is copied out before unlocking, as a later
        // insertion may delete the cached object.
        std::lock_guard lock(mutex);
        if (QImage* hit = cache.kept.object(k))
            return *hit;
        if (const auto it = cache.making.constFind(k); it != cache.making.cend()) {
            theirs = (*it)->made;
        } else {
            mine = std::make_shared<Making>();
            cache.making.insert(k, mine);
        }
    }
    // Waits without the lock, which the maker needs in order to finish. Rethrows what the maker
    // threw.
    if (theirs.valid())
        return theirs.get();
    Made made;
    try {
        made = make();
    } catch (...) {
        {
            // The entry goes away before the waiters are told, so a later request starts afresh
            // instead of meeting the old failure.
            std::lock_guard lock(mutex);
            cache.making.remove(k);
        }
        mine->promise.set_exception(std::current_exception());
        throw;
    }
    {
        // Keeping the picture and removing the maker's entry are one step under the lock; between
        // two separate steps another thread could find neither and make the picture again. A
        // result of none is not kept, so the next request tries again.
        std::lock_guard lock(mutex);
        if (made)
            cache.kept.insert(k, new QImage(*made), costOf(*made));
        cache.making.remove(k);
    }
    mine->promise.set_value(made);
    return made;
}

// Reads a picture from its bytes, scaled down to at most kMaxPixels; none when they are no
// readable picture or it is too large to place.
Made decode(const QByteArray& bytes)
{
    Result<BitmapImage> read = BitmapImage::loadFitting(bytes, Pictures::kMaxPixels);
    if (!read)
        return std::nullopt;
    // Converted in place where the formats allow (a photo's opaque pixels), not into a copy.
    QImage img = std::move(read->image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return std::nullopt;
    return img;
}

} // namespace

std::optional<QImage> Pictures::decoded(const QString& key, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    return keptOrMade(decodedCache(), keyOf(key, bytes), [&] { return decode(bytes); });
}

QImage Pictures::adjusted(const QImage& source, const ImageAdjustments& a)
{
    if (a.isNeutral())
        return source;
    const double brightness = clampFinite(a.brightness, -1, 1, 0);
    const double contrast = clampFinite(a.contrast, 0, 4, 1);
    const double saturation = clampFinite(a.saturation, 0, 4, 1);
    // Works on plain, not premultiplied, colours: a half transparent white is stored premultiplied
    // as about 128 and would be adjusted as if it were grey.
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    if (img.isNull())
        return source;
    std::array<int, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        // Brightness comes before contrast and is therefore scaled by it. With brightness 0.1 and
        // contrast 1.5, level 153 (0.6) becomes 0.2 × 1.5 + 0.5 = 0.8, which is level 204.
        const double v = (i / 255.0 + brightness - 0.5) * contrast + 0.5;
        lut[size_t(i)] = std::clamp(int(std::lround(v * 255)), 0, 255);
    }
    for (int y = 0; y < img.height(); ++y) {
        // The non-const scanLine detaches shared pixels, so a source already in this format is not
        // written to.
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = row[x];
            double r = lut[size_t(qRed(px))], g = lut[size_t(qGreen(px))], b = lut[size_t(qBlue(px))];
            if (saturation != 1) {
                // The weights add up to 1, so greys stay as they are. At saturation 2, (200, 100,
                // 100) has luminance 121.26; red goes to 278.74 and is clamped to 255, the others
                // to 79.
                const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                r = lum + (r - lum) * saturation;
                g = lum + (g - lum) * saturation;
                b = lum + (b - lum) * saturation;
            }
            row[x] = qRgba(std::clamp(int(std::lround(r)), 0, 255), std::clamp(int(std::lround(g)), 0, 255),
                           std::clamp(int(std::lround(b)), 0, 255), qAlpha(px));
        }
    }
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void Pictures::erase(QImage& image, const std::vector<EraseStroke>& erasures, const QSizeF& frameSize)
{
    // Written as negated comparisons so that a NaN size is turned away too, before the divisions
    // below.
    if (erasures.empty() || image.isNull() || !(frameSize.width() > 0) || !(frameSize.height() > 0))
        return;
    // Erasing lowers alpha, so the picture needs a format that has it.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double sx = image.width() / frameSize.width(), sy = image.height() / frameSize.height();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Keeps the picture times one minus the alpha painted, so only the opacity of the black used
    // below matters, not its colour.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.scale(sx, sy);
    const QPointF far(kMaxCoordinate, kMaxCoordinate);
    auto finite = [&](QPointF q) { return QPointF(clampFinite(q.x(), -far.x(), far.x(), 0), clampFinite(q.y(), -far.y(), far.y(), 0)); };
    for (const EraseStroke& s : erasures) {
        switch (s.shape) {
        case EraseStroke::Shape::rect: {
            if (s.points.size() < 2)
                break;
            p.fillRect(QRectF(finite(s.points[0]), finite(s.points[1])).normalized(), Qt::black);
            break;
        }
        case EraseStroke::Shape::polygon: {
            if (s.points.size() < 3)
                break;
            QPolygonF poly;
            for (const QPointF& q : s.points)
                poly << finite(q);
            QPainterPath path;
            path.addPolygon(poly);
            path.closeSubpath();
            p.fillPath(path, Qt::black);
            break;
        }
        case EraseStroke::Shape::brush: {
            const double radius = clampFinite(s.radius, 0.5, 1e5, 24);
            const double softness = clampFinite(s.softness, 0, 1, 0.5);
            QRadialGradient g(QPointF(0, 0), radius);
            g.setColorAt(0, Qt::black);
            // With radius 24 and softness 0.5 the dab erases fully out to 12 and fades to nothing
            // at 24. The limit 0.999 keeps this stop apart from the one at 1, which would replace
            // it at softness 0.
            g.setColorAt(std::clamp(1 - softness, 0.0, 0.999), Qt::black);
            g.setColorAt(1, QColor(0, 0, 0, 0));
            p.setPen(Qt::NoPen);
            // Dabs a quarter radius apart along the stroke; a stroke of one point is one dab.
            const double step = std::max(radius / 4, 0.25);
            auto dab = [&](QPointF c) {
                p.save();
                // The gradient is centred on the origin, so the painter moves to each dab rather
                // than the brush.
                p.translate(c);
                p.setBrush(g);
                p.drawEllipse(QPointF(0, 0), radius, radius);
                p.restore();
            };
            if (s.points.empty())
                break;
            QPointF last = finite(s.points[0]);
            dab(last);
            int budget = 200000; // dabs per stroke: a stroke across a huge frame stays bounded
            for (size_t i = 1; i < s.points.size() && budget > 0; ++i) {
                const QPointF next = finite(s.points[i]);
                const double len = std::hypot(next.x() - last.x(), next.y() - last.y());
                // Capped before the conversion so that a huge length cannot overflow an int. At
                // radius 24 the step is 6, and a segment of 20 gets 3 dabs, the last on its end
                // point.
                const int n = int(std::min(len / step, double(budget)));
                for (int k = 1; k <= n; ++k)
                    dab(last + (next - last) * (double(k) / n));
                budget -= n;
                // A segment shorter than one step gets no dab from the loop, so its end point is
                // dabbed here.
                if (n == 0)
                    dab(next);
                last = next;
            }
            break;
        }
        }
    }
}

std::optional<QImage> Pictures::shown(const QString& key, const QByteArray& bytes, const Layer& layer)
{
    const ImageEdits& edits = *layer.imageEdits;
    if (!edits.crop && edits.adjustments.isNeutral() && edits.erasures.empty())
        return decoded(key, bytes);
    Hasher h;
    h.add(keyOf(key, bytes).sig);
    h.add(edits.crop);
    h.add(edits.adjustments);
    h.add(edits.erasures);
    // Erasures are placed by the frame size, so it belongs to the key only when there are some;
    // otherwise resizing a layer would process its picture again.
    if (!edits.erasures.empty())
        h.add(layer.frame.size().width()), h.add(layer.frame.size().height());
    return keptOrMade(shownCache(), Key{h.finish()}, [&]() -> Made {
        std::optional<QImage> img = decoded(key, bytes);
        if (!img)
            return std::nullopt;
        QImage out = *std::move(img);
        if (edits.crop) {
            const QRectF c = *edits.crop;
            const double x0 = clampFinite(c.left(), 0, 1, 0), y0 = clampFinite(c.top(), 0, 1, 0);
            const double x1 = clampFinite(c.right(), 0, 1, 1), y1 = clampFinite(c.bottom(), 0, 1, 1);
            // Rounds outwards to whole pixels; QRect's corner points are inclusive, hence the -1.
            // In a picture 100 wide, 0.255 to 0.5 gives columns 25 to 49. An empty crop leaves the
            // picture whole.
            const QRect px(QPoint(int(std::floor(x0 * out.width())), int(std::floor(y0 * out.height()))),
                           QPoint(int(std::ceil(x1 * out.width())) - 1, int(std::ceil(y1 * out.height())) - 1));
            if (px.width() > 0 && px.height() > 0)
                out = out.copy(px);
        }
        out = adjusted(out, edits.adjustments);
        // Comes after the crop, because the erasures' frame is the one the cropped picture fills.
        erase(out, edits.erasures, layer.frame.size());
        return out;
    });
}

void Pictures::clearCache()
{
    // Drops finished pictures only; one being made at this moment is still kept when it is done.
    std::lock_guard lock(mutex);
    decodedCache().kept.clear();
    shownCache().kept.clear();
}

namespace {
// One box pass of the given radius along rows (horizontal) or columns, on premultiplied
// 32-bit pixels; pixels beyond the edge count as transparent.
void boxPass(QImage& img, int radius, bool horizontal, std::vector<uint32_t>& line)
{
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w, len = horizontal ? w : h;
    const qsizetype stride = img.bytesPerLine() / 4;
    auto* base = reinterpret_cast<uint32_t*>(img.bits());
    line.resize(size_t(len));
    // A reciprocal in 32-bit fixed point replaces a division per channel. It is rounded down, so
    // an average cannot exceed 255 and spill into the neighbouring channel.
    const uint64_t inverse = (uint64_t(1) << 32) / uint64_t(2 * radius + 1);
    const qsizetype step = horizontal ? 1 : stride;
    for (int li = 0; li < lines; ++li) {
        uint32_t* start = horizontal ? base + li * stride : base + li;
        // The line is copied first, since the results overwrite pixels that the running sums still
        // have to subtract.
        for (int i = 0; i < len; ++i)
            line[size_t(i)] = start[i * step];
        uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int i = 0; i <= radius && i < len; ++i) {
            const uint32_t px = line[size_t(i)];
            s0 += px & 0xff, s1 += (px >> 8) & 0xff, s2 += (px >> 16) & 0xff, s3 += px >> 24;
        }
        for (int i = 0; i < len; ++i) {
            start[i * step] = uint32_t((s0 * inverse) >> 32) | uint32_t((s1 * inverse) >> 32) << 8
                              | uint32_t((s2 * inverse) >> 32) << 16 | uint32_t((s3 * inverse) >> 32) << 24;
            // Slides the window on to pixel i + 1: with radius 1 at i = 2, pixel 1 leaves and
            // pixel 4 enters.
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) {
                const uint32_t px = line[size_t(out)];
                s0 -= px & 0xff, s1 -= (px >> 8) & 0xff, s2 -= (px >> 16) & 0xff, s3 -= px >> 24;
            }
            if (in < len) {
                const uint32_t px = line[size_t(in)];
                s0 += px & 0xff, s1 += (px >> 8) & 0xff, s2 += (px >> 16) & 0xff, s3 += px >> 24;
            }
        }
    }
}
} // namespace

void blurImage(QImage& image, double sigma)
{
    if (!(sigma > 0.3) || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    sigma = std::min(sigma, 2000.0);
    // Three box passes whose combined variance matches the Gaussian's.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    // A box of width w has variance (w² - 1) / 12, and three add up. Sigma 10 gives an ideal width
    // of 20.02 and radius 9, a box of 19 pixels.
    const int radius = std::max(1, int((ideal - 1) / 2));
    std::vector<uint32_t> line;
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, radius, true, line);
        boxPass(image, radius, false, line);
    }
}

} // namespace ql
