#include "core/render/Renderer.h"
#include "core/picture/Png.h"

#include "core/Numbers.h"
#include "core/Parallel.h"
#include "core/geom/Geometry.h"
#include "core/render/Blending.h"
#include "core/render/Compose.h"
#include "core/render/GradientPlacement.h"
#include "core/render/PageGeometry.h"
#include "core/render/Pictures.h"
#include "core/text/TextLayout.h"

#include <QBuffer>
#include <QConicalGradient>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QThreadPool>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace ql {

struct Renderer::Target {
    QPainter* painter = nullptr; // none: the target is off screen and items are skipped
    QTransform base;             // page coordinates to the painter's device
    QRect device;                // the part of the device that is drawn
    QImage* pixels = nullptr;    // the device's pixels, when blend modes can read them
    // Whether the painter is clipped by nothing but (maybe) an upright rectangle.
    bool uprightClip = true;
};

namespace {

double deviceScale(const QTransform& t)
{
    const double det = std::abs(t.m11() * t.m22() - t.m12() * t.m21());
    return std::isfinite(det) && det > 0 ? std::sqrt(det) : 0;
}

QColor qcolor(const Color& c, double extraAlpha = 1)
{
    Color k = c.clamped();
    k.alpha *= clampFinite(extraAlpha, 0, 1, 1);
    return k.toQColor();
}

QGradientStops stopsOf(const Gradient& g, bool reversed = false)
{
    QGradientStops stops;
    for (const GradientStop& s : g.stops) {
        double pos = clampFinite(s.position, 0, 1, 0);
        if (reversed)
            pos = 1 - pos;
        stops.append({pos, qcolor(s.color)});
    }
    std::stable_sort(stops.begin(), stops.end(), [](const QGradientStop& a, const QGradientStop& b) { return a.first < b.first; });
    // Qt keeps only the last of stops at one position, but stops at one position make a hard
    // edge between their colours: spread them a hair apart, staying inside 0…1.
    constexpr double kApart = 1e-6;
    for (qsizetype i = 1; i < stops.size(); ++i)
        stops[i].first = std::max(stops[i].first, stops[i - 1].first + kApart);
    for (qsizetype i = stops.size() - 1; i >= 0 && stops[i].first > 1 - (stops.size() - 1 - i) * kApart; --i)
        stops[i].first = std::max(0.0, 1 - (stops.size() - 1 - i) * kApart);
    if (stops.isEmpty())
        stops.append({0, Qt::transparent});
    return stops;
}

// A path grown (positive) or shrunk (negative) by `amount` on every side.
QPainterPath spreadPath(const QPainterPath& path, double amount)
{
    if (amount == 0 || !std::isfinite(amount))
        return path;
    QPainterPathStroker stroker;
    stroker.setWidth(std::min(std::abs(amount) * 2, 2 * kMaxCoordinate));
    stroker.setJoinStyle(Qt::RoundJoin);
    const QPainterPath ring = stroker.createStroke(path);
    return amount > 0 ? path.united(ring) : path.subtracted(ring);
}

// Paints a blurred silhouette into a picture covering its device bounds, then onto the painter.
void paintBlurred(QPainter& p, const QPainterPath& shape, const QTransform& toDevice, const QColor& color, double sigma,
                  const QRect& device, const std::optional<QPainterPath>& clipOwn)
{
    const QRect area = toDevice.map(shape).boundingRect().adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma).toAlignedRect()
                           .intersected(device.adjusted(-int(3 * sigma), -int(3 * sigma), int(3 * sigma), int(3 * sigma)));
    if (area.isEmpty() || qint64(area.width()) * area.height() > Renderer::kMaxPixels)
        return;
    QImage img(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return;
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        q.setWorldTransform(toDevice * QTransform::fromTranslate(-area.left(), -area.top()));
        q.fillPath(shape, color);
    }
    blurImage(img, sigma);
    p.save();
    if (clipOwn) {
        p.setWorldTransform(toDevice);
        p.setClipPath(*clipOwn, Qt::IntersectClip);
    }
    p.resetTransform();
    p.drawImage(area.topLeft(), img);
    p.restore();
}

void drawShadow(QPainter& p, const QPainterPath& silhouette, const QTransform& toDevice, const Shadow& s,
                const QRect& device)
{
    const double scale = deviceScale(toDevice);
    if (scale <= 0)
        return;
    const double blur = clampFinite(s.blur, 0, 1e5, 0);
    const double sigma = blur / 2 * scale;
    const double spread = clampFinite(s.spread, -1e5, 1e5, 0);
    const QPointF offset(clampFinite(s.x, -kMaxCoordinate, kMaxCoordinate, 0), clampFinite(s.y, -kMaxCoordinate, kMaxCoordinate, 0));
    const QColor color = qcolor(s.color);
    if (!s.inner) {
        QPainterPath shape = spreadPath(silhouette, spread).translated(offset);
        shape.setFillRule(silhouette.fillRule());
        paintBlurred(p, shape, toDevice, color, sigma, device, std::nullopt);
        return;
    }
    // Inner shadow: everything outside the (offset, shrunk) silhouette, blurred, inside it.
    const double reach = std::abs(offset.x()) + std::abs(offset.y()) + 3 * blur + std::abs(spread) + 1;
    QPainterPath ring;
    ring.addRect(silhouette.boundingRect().adjusted(-reach, -reach, reach, reach));
    ring.addPath(spreadPath(silhouette, -spread).translated(offset));
    ring.setFillRule(Qt::OddEvenFill);
    paintBlurred(p, ring, toDevice, color, sigma, device, silhouette);
}

// Whether a drawable paints more than once over the same place (fills, borders, shadows).
bool paintsOverlap(const Drawable& d)
{
    if (d.role == Drawable::Role::background)
        return false;
    int paints = int(d.borders().size());
    for (const Fill& f : d.layer->fills)
        paints += f.enabled ? 1 : 0;
    if (d.role == Drawable::Role::text && std::none_of(d.layer->fills.begin(), d.layer->fills.end(), [](const Fill& f) { return f.enabled; }))
        ++paints;
    if (d.role == Drawable::Role::image)
        ++paints;
    for (const Shadow& s : d.layer->shadows)
        paints += s.enabled ? 1 : 0;
    return paints > 1;
}

// Round and square caps of subpaths that have no length: a dot or a square the width of the
// line, squared to the layer's axes (such a subpath has no direction of its own).
QPainterPath zeroLengthCaps(const PathData& path, const Border& b, double width)
{
    QPainterPath dots;
    if (b.cap == LineCap::butt || !b.dash.empty())
        return dots;
    const auto& elements = path.elements();
    for (size_t i = 0; i < elements.size();) {
        if (elements[i].type != PathElement::Type::move) {
            ++i;
            continue;
        }
        const QPointF at = elements[i].p[0];
        size_t j = i + 1;
        bool segments = false, moves = false;
        for (; j < elements.size() && elements[j].type != PathElement::Type::move; ++j) {
            const PathElement& e = elements[j];
            segments = true;
            if (e.type == PathElement::Type::line && e.p[0] != at)
                moves = true;
            if (e.type == PathElement::Type::cubic && (e.p[0] != at || e.p[1] != at || e.p[2] != at))
                moves = true;
        }
        if (segments && !moves) {
            const QRectF box(at.x() - width / 2, at.y() - width / 2, width, width);
            if (b.cap == LineCap::round)
                dots.addEllipse(box);
            else
                dots.addRect(box);
        }
        i = j;
    }
    return dots;
}

QPen borderPen(const Border& b, double width)
{
    QPen pen(qcolor(b.color), width);
    pen.setCapStyle(b.cap == LineCap::round ? Qt::RoundCap : (b.cap == LineCap::square ? Qt::SquareCap : Qt::FlatCap));
    pen.setJoinStyle(b.join == LineJoin::round ? Qt::RoundJoin : (b.join == LineJoin::bevel ? Qt::BevelJoin : Qt::SvgMiterJoin));
    // A miter longer than four line widths turns into a bevel (SVG's rule and its default), rather
    // than Qt's own miter, which is cut off at its limit and spikes on sharp corners.
    pen.setMiterLimit(4);
    if (!b.dash.empty() && width > 0) {
        QList<qreal> pattern;
        bool usable = true;
        double total = 0;
        for (double v : b.dash) {
            if (!std::isfinite(v) || v < 0) {
                usable = false;
                break;
            }
            // Gaps may be empty (dashes then meet without joins); dashes keep a sliver.
            pattern.append((pattern.size() % 2 ? v : std::max(v, 0.01)) / width);
            total += v;
        }
        if (usable && total > 0 && pattern.size() <= 64) {
            if (pattern.size() % 2 == 1)
                pattern += pattern;
            pen.setDashPattern(pattern);
        }
    }
    return pen;
}

void strokeBorder(QPainter& p, const QPainterPath& path, const Border& b, bool closedShape)
{
    const double w = clampFinite(b.thickness, 0, kMaxCoordinate, 0);
    if (w <= 0)
        return;
    const BorderPosition pos = closedShape ? b.position : BorderPosition::center;
    if (pos == BorderPosition::center) {
        // Keeps the painter's pen and brush: no whole state to save for the common case.
        p.strokePath(path, borderPen(b, w));
        return;
    }
    p.save();
    p.setBrush(Qt::NoBrush);
    if (pos == BorderPosition::inside) {
        p.setClipPath(path, Qt::IntersectClip);
    } else {
        QPainterPath outside;
        outside.addRect(path.boundingRect().adjusted(-4 * w - 1, -4 * w - 1, 4 * w + 1, 4 * w + 1));
        outside.addPath(path);
        outside.setFillRule(Qt::OddEvenFill);
        p.setClipPath(outside, Qt::IntersectClip);
    }
    p.setPen(borderPen(b, w * 2));
    p.drawPath(path);
    p.restore();
}

// The upright rectangle an outline is, when it is one: a move, three lines and a close, its
// edges along the axes (as a rectangle layer's outline is made).
std::optional<QRectF> uprightRect(const PathData& path)
{
    const auto& e = path.elements();
    using T = PathElement::Type;
    if (e.size() != 5 || e[0].type != T::move || e[1].type != T::line || e[2].type != T::line || e[3].type != T::line
        || e[4].type != T::close)
        return std::nullopt;
    const QPointF a = e[0].p[0], b = e[1].p[0], c = e[2].p[0], d = e[3].p[0];
    const bool across = a.y() == b.y() && b.x() == c.x() && c.y() == d.y() && d.x() == a.x();
    const bool down = a.x() == b.x() && b.y() == c.y() && c.x() == d.x() && d.y() == a.y();
    if (!across && !down)
        return std::nullopt;
    return QRectF(a, c).normalized();
}

// Whether a painter path is one upright rectangle (as a clip set with a rectangle reads back).
bool isUprightRect(const QPainterPath& path)
{
    if (path.elementCount() != 5 || !path.elementAt(0).isMoveTo())
        return false;
    QPointF p[5];
    for (int i = 0; i < 5; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (i > 0 && !e.isLineTo())
            return false;
        p[i] = e;
    }
    const bool across = p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y() && p[3].x() == p[0].x();
    const bool down = p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x() && p[3].y() == p[0].y();
    return p[4] == p[0] && (across || down);
}

// The device pixels a rectangle (in the item's own coordinates) covers when the map puts its
// edges on pixel edges (no turn, no shear), and it has some area.
std::optional<QRect> wholePixels(const QRectF& r, const QTransform& toDevice)
{
    const QPointF a = toDevice.map(r.topLeft()), b = toDevice.map(r.bottomRight());
    const double left = std::min(a.x(), b.x()), right = std::max(a.x(), b.x());
    const double top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
    constexpr double kLimit = 1 << 24; // far beyond any picture, well inside an int
    for (double v : {left, right, top, bottom})
        if (!(std::abs(v) <= kLimit) || v != std::floor(v))
            return std::nullopt;
    if (right <= left || bottom <= top)
        return std::nullopt;
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// An upright rectangle with solid fills and plain centred borders that lies on whole device
// pixels covers each pixel wholly or not at all: filling its pixels, and the pixels of each
// border's ring, gives exactly the pixels that filling and stroking its outline give, without
// the work of rasterizing an outline (most of the time a page of many small rectangles takes).
// Only where the painter is clipped by nothing but an upright rectangle (the soft edge of a
// clip of another shape is applied differently to such fills: `uprightClip`) and with
// antialiasing on. Draws nothing and says no when the item is not such a rectangle.
bool drawOnWholePixels(QPainter& p, const Drawable& d, const QRectF& rect, const QTransform& toDevice, bool uprightClip)
{
    const Layer& l = *d.layer;
    if (toDevice.type() > QTransform::TxScale || !uprightClip || !p.testRenderHint(QPainter::Antialiasing)
        || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    for (const Fill& f : l.fills)
        if (f.enabled && !f.paint.color())
            return false;
    const std::optional<QRect> inside = wholePixels(rect, toDevice);
    if (!inside)
        return false;
    // Each border's ring: the rectangle grown by half its width, less the rectangle shrunk by
    // as much (miter corners of right angles are square).
    struct Ring {
        QRect outer, inner;
        QColor color;
    };
    std::array<Ring, 4> rings; // more borders than this are drawn as outlines
    size_t ringCount = 0;
    for (const Border& b : d.borders()) {
        const double w = clampFinite(b.thickness, 0, kMaxCoordinate, 0);
        if (w <= 0)
            continue;
        if (b.position != BorderPosition::center || b.join != LineJoin::miter || !b.dash.empty() || !(w < rect.width())
            || !(w < rect.height()))
            return false;
        const auto outer = wholePixels(rect.adjusted(-w / 2, -w / 2, w / 2, w / 2), toDevice);
        const auto inner = wholePixels(rect.adjusted(w / 2, w / 2, -w / 2, -w / 2), toDevice);
        if (!outer || !inner || ringCount == rings.size())
            return false;
        rings[ringCount++] = {*outer, *inner, qcolor(b.color)};
    }
    // Whole pixels are filled without antialiasing and without a transform (their coverage is
    // whole either way); the caller puts its transform back.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.resetTransform();
    if (d.role == Drawable::Role::background && l.artboardBackground)
        p.fillRect(*inside, qcolor(*l.artboardBackground));
    const double opacity = p.opacity();
    for (const Fill& f : l.fills) {
        if (!f.enabled)
            continue;
        const double alpha = clampFinite(f.opacity, 0, 1, 1);
        if (alpha != 1)
            p.setOpacity(opacity * alpha);
        p.fillRect(*inside, qcolor(*f.paint.color()));
        if (alpha != 1)
            p.setOpacity(opacity);
    }
    for (size_t k = 0; k < ringCount; ++k) {
        const Ring& r = rings[k];
        const QRect& o = r.outer;
        const QRect& i = r.inner;
        p.fillRect(QRect(QPoint(o.left(), o.top()), QPoint(o.right(), i.top() - 1)), r.color);
        p.fillRect(QRect(QPoint(o.left(), i.bottom() + 1), QPoint(o.right(), o.bottom())), r.color);
        p.fillRect(QRect(QPoint(o.left(), i.top()), QPoint(i.left() - 1, i.bottom())), r.color);
        p.fillRect(QRect(QPoint(i.right() + 1, i.top()), QPoint(o.right(), i.bottom())), r.color);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    return true;
}

} // namespace

Renderer::Renderer(Images images, std::optional<Color> background, bool honorsExportFlags)
    : images_(std::move(images))
    , background_(background)
    , honorsExportFlags_(honorsExportFlags)
{
}

QBrush Renderer::brushFor(const Fill& fill, const QSizeF& frame)
{
    if (const Color* c = fill.paint.color())
        return QBrush(qcolor(*c));
    const Gradient& g = *fill.paint.gradient();
    const GradientPlacement place = placeGradient(g, frame);
    const QPointF from = place.from, to = place.to;
    switch (g.kind) {
    case GradientKind::linear: {
        QLinearGradient lg(from, to);
        lg.setStops(stopsOf(g));
        lg.setInterpolationMode(QGradient::ComponentInterpolation);
        return QBrush(lg);
    }
    case GradientKind::radial: {
        const double radius = std::max(1e-6, place.length);
        QRadialGradient rg(from, radius);
        if (place.focus)
            rg = QRadialGradient(from, radius, *place.focus, place.focusScale * radius);
        rg.setStops(stopsOf(g));
        rg.setInterpolationMode(QGradient::ComponentInterpolation);
        QBrush brush(rg);
        if (place.ratio != 1)
            brush.setTransform(place.squeeze);
        return brush;
    }
    case GradientKind::angular: {
        // Qt sweeps counter-clockwise on screen; the stops run clockwise from the `to` direction.
        const double angle = qRadiansToDegrees(std::atan2(-(to.y() - from.y()), to.x() - from.x()));
        QConicalGradient cg(from, angle);
        cg.setStops(stopsOf(g, true));
        cg.setInterpolationMode(QGradient::ComponentInterpolation);
        return QBrush(cg);
    }
    }
    return {};
}

void Renderer::drawShape(const Drawable& d, QPainter& p, const QTransform& base, const QRect& device, bool uprightClip) const
{
    const Layer& l = *d.layer;
    const bool shadows = std::any_of(l.shadows.begin(), l.shadows.end(), [](const Shadow& s) { return s.enabled; });
    const QTransform toDevice = d.transform * base;
    if (d.localPath && d.role != Drawable::Role::text && !shadows) {
        if (const std::optional<QRectF> rect = uprightRect(*d.localPath))
            if (drawOnWholePixels(p, d, *rect, toDevice, uprightClip))
                return;
    }
    const QSizeF frame = frameSize(l);
    QPainterPath silhouette;
    bool closedShape = true;
    const bool anyFill = std::any_of(l.fills.begin(), l.fills.end(), [](const Fill& f) { return f.enabled; });
    // Text without a fill of its own shows in its text colour.
    std::optional<Fill> textFill;
    if (d.role == Drawable::Role::text) {
        silhouette = TextLayout::of(l.text, frame)->glyphs;
        if (!anyFill)
            textFill = Fill{Paint(l.text->color), 1, true};
    } else if (d.localPath) {
        silhouette = d.localPath->toQPainterPath(
            l.kind == LayerKind::shapeGroup && l.windingRule == WindingRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
        closedShape = l.kind != LayerKind::path || l.closed || l.autoShape != AutoShapeKind::none;
    }
    const bool dotsOnly = silhouette.isEmpty() && d.localPath && !d.localPath->isEmpty() && !d.borders().empty();
    if (silhouette.isEmpty() && !dotsOnly)
        return;
    if (shadows)
        for (const Shadow& s : l.shadows)
            if (s.enabled && !s.inner)
                drawShadow(p, silhouette, toDevice, s, device);
    p.setWorldTransform(toDevice);
    const double opacity = p.opacity();
    if (d.role == Drawable::Role::background && l.artboardBackground)
        p.fillPath(silhouette, qcolor(*l.artboardBackground));
    if (closedShape || d.role == Drawable::Role::text || anyFill || textFill) {
        auto paint = [&](const Fill& f) {
            const double alpha = clampFinite(f.opacity, 0, 1, 1);
            if (alpha != 1)
                p.setOpacity(opacity * alpha);
            p.fillPath(silhouette, brushFor(f, frame));
            if (alpha != 1)
                p.setOpacity(opacity);
        };
        if (textFill)
            paint(*textFill);
        for (const Fill& f : l.fills)
            if (f.enabled)
                paint(f);
    }
    if (shadows) {
        for (const Shadow& s : l.shadows)
            if (s.enabled && s.inner)
                drawShadow(p, silhouette, toDevice, s, device);
        p.setWorldTransform(toDevice);
    }
    for (const Border& b : d.borders()) {
        strokeBorder(p, silhouette, b, closedShape);
        if (d.localPath && d.role == Drawable::Role::shape) {
            const QPainterPath dots = zeroLengthCaps(*d.localPath, b, clampFinite(b.thickness, 0, kMaxCoordinate, 0));
            if (!dots.isEmpty())
                p.fillPath(dots, qcolor(b.color));
        }
    }
}

std::optional<QRectF> Renderer::opaqueArea(const Drawable& d)
{
    const Layer& l = *d.layer;
    if (d.role != Drawable::Role::shape || !d.localPath || d.clip() || d.scope() || d.opacity() < 1
        || l.blendMode != BlendMode::normal)
        return std::nullopt;
    if (!(l.kind != LayerKind::path || l.closed || l.autoShape != AutoShapeKind::none))
        return std::nullopt;
    const auto opaque = [](const Fill& f) {
        const Color* c = f.paint.color();
        return f.enabled && c && clampFinite(f.opacity, 0, 1, 1) == 1 && c->clamped().alpha >= 1;
    };
    if (!std::any_of(l.fills.begin(), l.fills.end(), opaque))
        return std::nullopt;
    // Scaled and moved only: a rectangle stays one.
    const AffineMap& m = d.transform;
    if (m.m12() != 0 || m.m21() != 0 || !std::isfinite(m.m11()) || !std::isfinite(m.m22()) || !std::isfinite(m.dx())
        || !std::isfinite(m.dy()))
        return std::nullopt;
    // The outlines made most, a rectangle and an ellipse, known from their points alone.
    const std::vector<PathElement>& elements = d.localPath->elements();
    if (!elements.empty() && elements.size() <= 6) {
        QPointF least(qInf(), qInf()), most(-qInf(), -qInf());
        for (const PathElement& e : elements)
            for (int k = 0; k < (e.type == PathElement::Type::cubic ? 3 : e.type == PathElement::Type::close ? 0 : 1); ++k) {
                least = QPointF(std::min(least.x(), e.p[k].x()), std::min(least.y(), e.p[k].y()));
                most = QPointF(std::max(most.x(), e.p[k].x()), std::max(most.y(), e.p[k].y()));
            }
        const QRectF box(least, most);
        if (std::isfinite(box.width()) && std::isfinite(box.height()) && box.width() > 0 && box.height() > 0) {
            if (PathData::isRect(elements, box))
                return m.mapRect(box);
            if (PathData::isEllipse(elements, box)) {
                const QSizeF half(box.width() * 0.99 / std::sqrt(8.0), box.height() * 0.99 / std::sqrt(8.0));
                return m.mapRect(QRectF(box.center() - QPointF(half.width(), half.height()), half * 2));
            }
        }
    }
    const QPainterPath silhouette = d.localPath->toQPainterPath(
        l.kind == LayerKind::shapeGroup && l.windingRule == WindingRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    const QRectF b = silhouette.boundingRect();
    if (!std::isfinite(b.width()) || !std::isfinite(b.height()) || b.width() <= 0 || b.height() <= 0)
        return std::nullopt;
    // Its bounds (a rectangle), else the rectangle inside the ellipse they bound, a little
    // inside so that no edge of the outline lies on the rectangle's.
    for (const double share : {0.99, 0.99 / std::sqrt(2.0)}) {
        const QSizeF half(b.width() * share / 2, b.height() * share / 2);
        const QRectF inside(b.center() - QPointF(half.width(), half.height()), half * 2);
        if (silhouette.contains(inside))
            return m.mapRect(inside);
    }
    return std::nullopt;
}

void Renderer::drawImage(const Drawable& d, QPainter& p, const QTransform& base, const QRect& device) const
{
    const Layer& l = *d.layer;
    const QSizeF frame = frameSize(l);
    if (frame.isEmpty())
        return;
    const QRectF box(QPointF(0, 0), frame);
    QPainterPath boxPath;
    boxPath.addRect(box);
    QTransform toDevice = d.transform * base;
    for (const Shadow& s : l.shadows)
        if (s.enabled && !s.inner)
            drawShadow(p, boxPath, toDevice, s, device);
    QTransform warp;
    if (l.imageEdits->warp) {
        QPolygonF quad;
        for (const QPointF& q : *l.imageEdits->warp)
            quad << unitPoint(q, frame);
        QTransform w;
        if (QTransform::quadToQuad(QPolygonF(box).mid(0, 4), quad, w))
            warp = w;
    }
    p.setWorldTransform(warp * toDevice);
    const QString& key = l.imageKey;
    const auto picture = Pictures::shown(key, images_.value(key), l);
    if (picture && !picture->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(box, *picture, QRectF(picture->rect()));
    } else {
        // A picture that is missing or unreadable shows as a grey box, so it can be found.
        p.fillRect(box, QColor(128, 128, 128, 60));
    }
    for (const Shadow& s : l.shadows)
        if (s.enabled && s.inner)
            drawShadow(p, boxPath, toDevice, s, device);
    p.setWorldTransform(toDevice);
    for (const Border& b : d.borders())
        strokeBorder(p, boxPath, b, true);
}

namespace {

// Whether an item is painted into a picture of its own first (see `drawItem`).
bool paintedApart(const Drawable& d)
{
    return d.opacity() < 1 && paintsOverlap(d);
}

// Whether two outlines are the same to the last bit (QPainterPath's own comparison is fuzzy).
bool sameOutline(const QPainterPath& a, const QPainterPath& b)
{
    const int n = a.elementCount();
    if (n != b.elementCount() || a.fillRule() != b.fillRule())
        return false;
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element ea = a.elementAt(i), eb = b.elementAt(i);
        if (ea.type != eb.type || ea.x != eb.x || ea.y != eb.y)
            return false;
    }
    return true;
}

} // namespace

void Renderer::drawItem(const Drawable& d, const Target& t, double alpha, bool clipSet) const
{
    if (!t.painter)
        return;
    QPainter& p = *t.painter;
    if (alpha < 1 && paintsOverlap(d)) {
        // Its fills, borders and shadows are painted together first, so that a translucent
        // layer does not show its own fill through its border.
        const QRect area = t.base.mapRect(d.bounds).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(t.device);
        if (area.isEmpty() || qint64(area.width()) * area.height() > kMaxPixels)
            return;
        QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (picture.isNull())
            return;
        picture.fill(Qt::transparent);
        {
            QPainter q(&picture);
            q.setRenderHints(p.renderHints());
            drawItem(d, Target{&q, t.base * QTransform::fromTranslate(-area.left(), -area.top()), QRect(QPoint(0, 0), area.size())},
                     1);
        }
        p.save();
        p.resetTransform();
        p.setOpacity(p.opacity() * alpha);
        p.drawImage(area.topLeft(), picture);
        p.restore();
        return;
    }
    // Only a clip needs the painter's whole state saved; otherwise the opacity and transform
    // the item changes are put back by hand, which costs far less per item.
    const bool clips = d.clip().has_value() && !clipSet;
    const double opacity = p.opacity();
    const QTransform transform = p.worldTransform();
    if (clips) {
        p.save();
        p.setWorldTransform(t.base);
        p.setClipPath(*d.clip(), Qt::IntersectClip);
    }
    if (alpha != 1)
        p.setOpacity(opacity * alpha);
    switch (d.role) {
    case Drawable::Role::shape:
    case Drawable::Role::background:
    case Drawable::Role::text:
        drawShape(d, p, t.base, t.device, t.uprightClip && !d.clip());
        break;
    case Drawable::Role::image:
        drawImage(d, p, t.base, t.device);
        break;
    }
    if (clips) {
        p.restore();
        return;
    }
    if (alpha != 1)
        p.setOpacity(opacity);
    p.setWorldTransform(transform);
}

void Renderer::applyMask(QImage& picture, const QTransform& base, const MaskPicture& mask) const
{
    QImage m(picture.size(), QImage::Format_ARGB32_Premultiplied);
    if (m.isNull()) {
        picture.fill(Qt::transparent);
        return;
    }
    m.fill(Qt::transparent);
    {
        QPainter q(&m);
        q.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        q.setWorldTransform(base);
        draw(mask.items, q, QRectF());
    }
    const bool luminance = mask.mode == MaskMode::luminance;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const auto* mrow = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb k = mrow[x];
            // Premultiplied channels: their luminance is the colour's luminance times its alpha.
            const int f = luminance ? (2125 * qRed(k) + 7154 * qGreen(k) + 721 * qBlue(k) + 5000) / 10000 : qAlpha(k);
            if (f >= 255)
                continue;
            const QRgb c = row[x];
            auto scaled = [f](int v) { return (v * f + 127) / 255; };
            row[x] = qRgba(scaled(qRed(c)), scaled(qGreen(c)), scaled(qBlue(c)), scaled(qAlpha(c)));
        }
    }
}

namespace {

// The painter's pixels when it paints into a picture that blend modes can read and write.
QImage* pixelsOf(QPainter& painter)
{
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    const bool usable = image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32;
    return usable && image->devicePixelRatio() == 1 ? image : nullptr;
}

bool needsPixels(std::span<const std::vector<Drawable>> parts, const std::vector<const Drawable*>* only)
{
    const GroupScope* last = nullptr;
    auto needs = [&](const Drawable& d) {
        if (d.scope().get() == last)
            return false;
        last = d.scope().get();
        for (const GroupScope* s = last; s; s = s->parent.get())
            if (Blending::needsPixels(s->blend))
                return true;
        return false;
    };
    if (only)
        return std::any_of(only->begin(), only->end(), [&](const Drawable* d) { return needs(*d); });
    for (const std::vector<Drawable>& part : parts)
        for (const Drawable& d : part)
            if (needs(d))
                return true;
    return false;
}

} // namespace

void Renderer::draw(const std::vector<Drawable>& drawables, QPainter& painter, const QRectF& visible) const
{
    drawSome({&drawables, 1}, nullptr, painter, visible);
}

void Renderer::draw(const std::vector<const Drawable*>& drawables, QPainter& painter, const QRectF& visible) const
{
    drawSome({}, &drawables, painter, visible);
}

void Renderer::drawSome(std::span<const std::vector<Drawable>> parts, const std::vector<const Drawable*>* only, QPainter& painter,
                        const QRectF& visible) const
{
    const QTransform base = painter.worldTransform();
    QRect device(0, 0, painter.device() ? painter.device()->width() : 0, painter.device() ? painter.device()->height() : 0);
    if (visible.isValid() && !visible.isEmpty())
        device = device.intersected(base.mapRect(visible).toAlignedRect().adjusted(-1, -1, 1, 1));
    if (!pixelsOf(painter) && !device.isEmpty() && needsPixels(parts, only)) {
        // Blend modes that read the backdrop's pixels need a picture to paint into: the items
        // are drawn into one, which then goes onto the painter's device.
        if (qint64(device.width()) * device.height() > kMaxPixels)
            return;
        QImage picture(device.size(), QImage::Format_ARGB32_Premultiplied);
        if (picture.isNull())
            return;
        picture.fill(Qt::transparent);
        {
            QPainter q(&picture);
            q.setRenderHints(painter.renderHints());
            q.setWorldTransform(base * QTransform::fromTranslate(-device.left(), -device.top()));
            drawSome(parts, only, q, visible);
        }
        painter.save();
        painter.resetTransform();
        painter.drawImage(device.topLeft(), picture);
        painter.restore();
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    struct Open {
        std::shared_ptr<const GroupScope> scope;
        std::unique_ptr<QImage> image;
        std::unique_ptr<QPainter> painter;
        Target target;
        QPoint origin; // where the picture's top-left corner sits in the parent's device
    };
    std::vector<Open> stack;
    QImage* rootPixels = pixelsOf(painter);
    const bool rootUprightClip = !painter.hasClipping() || isUprightRect(painter.clipPath());
    auto current = [&]() -> Target {
        if (stack.empty())
            return Target{&painter, base, device, rootPixels, rootUprightClip};
        return stack.back().target;
    };
    auto closeTop = [&]() {
        Open top = std::move(stack.back());
        stack.pop_back();
        const Target parent = current();
        if (!top.painter || !parent.painter)
            return;
        top.painter->end();
        if (top.scope->mask)
            applyMask(*top.image, top.target.base, *top.scope->mask);
        const QPoint at = top.origin;
        QPainter& p = *parent.painter;
        p.save();
        // The scope's picture sits at `at` in the parent's device coordinates.
        p.resetTransform();
        for (const Shadow& s : top.scope->shadows) {
            const double scale = deviceScale(parent.base);
            QImage shadow = *top.image;
            {
                QPainter q(&shadow);
                q.setCompositionMode(QPainter::CompositionMode_SourceIn);
                q.fillRect(shadow.rect(), qcolor(s.color));
            }
            blurImage(shadow, clampFinite(s.blur, 0, 1e5, 0) / 2 * scale);
            const QPointF offset = QTransform(parent.base.m11(), parent.base.m12(), parent.base.m21(), parent.base.m22(), 0, 0)
                                       .map(QPointF(finiteOr(s.x, 0), finiteOr(s.y, 0)));
            p.drawImage(QPointF(at) + offset, shadow);
        }
        const BlendMode blend = top.scope->blend;
        if (Blending::needsPixels(blend)) {
            // Modes QPainter lacks work on the backdrop's pixels, inside the painter's clip.
            if (parent.pixels) {
                QRect limit = parent.device;
                if (p.hasClipping())
                    limit = limit.intersected(p.clipBoundingRect().toAlignedRect());
                Blending::blendImage(*parent.pixels, *top.image, at, blend, clampFinite(top.scope->opacity, 0, 1, 1), limit);
            }
        } else {
            p.setCompositionMode(*Blending::painterMode(blend));
            p.setOpacity(p.opacity() * clampFinite(top.scope->opacity, 0, 1, 1));
            p.drawImage(at, *top.image);
        }
        p.restore();
    };
    auto open = [&](const std::shared_ptr<const GroupScope>& scope) {
        const Target parent = current();
        Open o;
        o.scope = scope;
        if (parent.painter) {
            double reach = 0;
            for (const Shadow& s : scope->shadows)
                reach = std::max(reach, std::abs(finiteOr(s.x, 0)) + std::abs(finiteOr(s.y, 0)) + 3 * std::abs(finiteOr(s.blur, 0)));
            reach = std::min(reach, kMaxCoordinate);
            // Shadows of the group need what lies just outside the visible part too.
            const int margin = int(std::min(reach * deviceScale(parent.base), 4096.0));
            const QRect area = parent.base.mapRect(scope->bounds).toAlignedRect().intersected(
                parent.device.adjusted(-margin, -margin, margin, margin));
            if (!area.isEmpty() && qint64(area.width()) * area.height() <= kMaxPixels) {
                o.image = std::make_unique<QImage>(area.size(), QImage::Format_ARGB32_Premultiplied);
                if (!o.image->isNull()) {
                    o.image->fill(Qt::transparent);
                    o.painter = std::make_unique<QPainter>(o.image.get());
                    o.painter->setRenderHints(painter.renderHints() | QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                    o.target = Target{o.painter.get(), parent.base * QTransform::fromTranslate(-area.left(), -area.top()),
                                      QRect(QPoint(0, 0), area.size()), o.image.get()};
                    o.origin = area.topLeft();
                    o.target.device = o.target.device.intersected(parent.device.translated(-area.topLeft()).adjusted(-margin, -margin, margin, margin));
                }
            }
        }
        stack.push_back(std::move(o));
    };

    // Items one after another that one clip clips (the layers of an artboard) are drawn with
    // the clip set once: setting it, and saving the painter's state around it, costs more than
    // drawing a small item. It is set as each item would set it, on the painter the items draw
    // with, and taken off before anything else is drawn there.
    QPainter* clipPainter = nullptr;
    const QPainterPath* clipSet = nullptr;
    auto takeOffClip = [&] {
        if (clipPainter)
            clipPainter->restore();
        clipPainter = nullptr;
        clipSet = nullptr;
    };
    const bool cull = visible.isValid() && !visible.isEmpty();
    std::vector<std::shared_ptr<const GroupScope>> chain;
    auto drawOne = [&](const Drawable& d) {
        if (cull && !d.bounds.isNull() && !d.bounds.adjusted(-0.5, -0.5, 0.5, 0.5).intersects(visible))
            return;
        chain.clear();
        for (auto s = d.scope(); s; s = s->parent)
            chain.push_back(s);
        std::reverse(chain.begin(), chain.end());
        size_t keep = 0;
        while (keep < stack.size() && keep < chain.size() && stack[keep].scope == chain[keep])
            ++keep;
        if (stack.size() > keep || chain.size() > keep)
            takeOffClip();
        while (stack.size() > keep)
            closeTop();
        for (size_t i = keep; i < chain.size(); ++i)
            open(chain[i]);
        const Target target = current();
        if (!d.clip() || !target.painter || paintedApart(d)) {
            takeOffClip();
            drawItem(d, target, d.opacity());
            return;
        }
        if (clipPainter != target.painter || !sameOutline(*clipSet, *d.clip())) {
            takeOffClip();
            target.painter->save();
            target.painter->setWorldTransform(target.base);
            target.painter->setClipPath(*d.clip(), Qt::IntersectClip);
            clipPainter = target.painter;
            clipSet = &*d.clip();
        }
        drawItem(d, target, d.opacity(), true);
    };
    auto stopped = [this] { return stop_ && stop_->load(std::memory_order_relaxed); };
    if (only) {
        for (const Drawable* d : *only) {
            if (stopped())
                break;
            drawOne(*d);
        }
    } else {
        for (const std::vector<Drawable>& part : parts)
            for (const Drawable& d : part) {
                if (stopped())
                    break;
                drawOne(d);
            }
    }
    takeOffClip();
    while (!stack.empty())
        closeTop();
    painter.restore();
}

Result<QImage> Renderer::render(const Page& page, double maxDimension, std::optional<QRectF> bounds,
                                const QSet<QString>& adjusting, const QTransform& live) const
{
    auto fail = [](const QString& text) { return Failure{text}; };
    std::vector<Drawable> items = Compose::flatten(page, QTransform(), adjusting, live);
    if (honorsExportFlags_)
        std::erase_if(items, [](const Drawable& d) { return d.role == Drawable::Role::background && !d.layer->exportsBackground; });
    QRectF area;
    if (bounds) {
        area = bounds->normalized();
    } else {
        area = Compose::drawnBounds(items);
        const QRectF boards = contentBounds(page);
        if (!boards.isNull())
            area = area.isNull() ? boards : area.united(boards);
    }
    const double longest = std::max(area.width(), area.height());
    if (!std::isfinite(area.x()) || !std::isfinite(area.y()) || !std::isfinite(longest) || !(longest > 0))
        return fail(QStringLiteral("Nothing to draw"));
    if (!std::isfinite(maxDimension) || !(maxDimension > 0))
        return fail(QStringLiteral("The picture size is not a usable number"));
    const double scale = maxDimension / longest;
    const double pw = std::max(1.0, std::ceil(area.width() * scale - 1e-6));
    const double ph = std::max(1.0, std::ceil(area.height() * scale - 1e-6));
    if (!std::isfinite(scale) || !std::isfinite(pw) || !std::isfinite(ph) || pw > kMaxSide || ph > kMaxSide
        || pw * ph > double(kMaxPixels)) {
        return fail(QStringLiteral("The picture would be %1 × %2 pixels, more than the largest this app renders "
                                   "(%3 pixels on a side, %4 million pixels in all)")
                        .arg(std::isfinite(pw) ? QString::number(pw, 'f', 0) : QStringLiteral("∞"),
                             std::isfinite(ph) ? QString::number(ph, 'f', 0) : QStringLiteral("∞"))
                        .arg(kMaxSide)
                        .arg(kMaxPixels / (1024 * 1024)));
    }
    QImage image(int(pw), int(ph), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return fail(QStringLiteral("Not enough memory for a %1 × %2 pixel picture").arg(int(pw)).arg(int(ph)));
    QTransform base;
    base.scale(scale, scale);
    base.translate(-area.left(), -area.top());
    drawInBands(items, image, base, area, background_ ? qcolor(*background_) : QColor(Qt::transparent));
    return image;
}

namespace {

// The rows that one task draws: two bands per thread, so that uneven content still spreads
// over all of them, but not thinner: every band an item reaches converts and strokes its
// outline again (a tenth of the drawing's work at three bands per thread).
int rowsPerBand(int height, int threads)
{
    constexpr int kMinRows = 96;
    const int wanted = std::max(1, threads * 2);
    return std::max(kMinRows, (height + wanted - 1) / wanted);
}

int threadsForBands()
{
    return std::max(1, QThreadPool::globalInstance()->maxThreadCount());
}

} // namespace

int Renderer::bandRows(int height)
{
    return rowsPerBand(height, threadsForBands());
}

void Renderer::drawInBands(const std::vector<Drawable>& drawables, QImage& image, const QTransform& base,
                           const QRectF& visible, const QColor& fill) const
{
    drawInBands({&drawables, 1}, image, base, visible, fill);
}

void Renderer::drawInBands(std::span<const std::vector<Drawable>> parts, QImage& image, const QTransform& base,
                           const QRectF& visible, const QColor& fill, const std::vector<bool>& drawnBands) const
{
    if (image.isNull())
        return;
    const int height = image.height(), rows = bandRows(height);
    const int bands = (height + rows - 1) / rows;
    auto drawn = [&](int band) { return drawnBands.empty() || (size_t(band) < drawnBands.size() && drawnBands[size_t(band)]); };
    const QRectF limit = visible.isValid() && !visible.isEmpty() ? visible : QRectF();
    const bool invertible = base.isInvertible();
    uchar* const bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    // Which items each band draws, found once: every band walking every item costs more than the
    // drawing on a page of many small shapes. Each band still culls its own items exactly.
    std::vector<std::vector<const Drawable*>> inBand(size_t(bands > 1 ? bands : 0));
    if (bands > 1) {
        for (const std::vector<Drawable>& part : parts) {
            for (const Drawable& d : part) {
                const QRectF& b = d.bounds;
                int first = 0, last = bands - 1;
                if (!b.isNull()) {
                    // The same margin as the bands' own culling, and then some.
                    const QRectF reach = b.adjusted(-0.5, -0.5, 0.5, 0.5);
                    if (!limit.isNull() && !reach.intersects(limit))
                        continue;
                    const QRectF onDevice = base.mapRect(reach);
                    const double top = std::floor(onDevice.top()) - 2, bottom = std::ceil(onDevice.bottom()) + 2;
                    if (std::isfinite(top) && std::isfinite(bottom)) {
                        if (bottom < 0 || top >= height)
                            continue;
                        first = int(std::max(0.0, top) / rows);
                        last = int(std::min(double(height - 1), bottom) / rows);
                    }
                }
                for (int band = first; band <= last; ++band)
                    if (drawn(band))
                        inBand[size_t(band)].push_back(&d);
            }
        }
    }
    auto drawBand = [&, rows](int band) {
        if (!drawn(band))
            return;
        // The band's rows of the picture, as a picture of their own (painted in pixels: no
        // device pixel ratio).
        const int top = band * rows, count = std::min(rows, height - top);
        QImage part(bits + qsizetype(top) * bytesPerLine, image.width(), count, bytesPerLine, image.format());
        if (fill.isValid())
            part.fill(fill);
        QPainter painter(&part);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setWorldTransform(base * QTransform::fromTranslate(0, -top));
        QRectF shown = limit;
        if (invertible && bands > 1) {
            const QRectF rowsOnPage = base.inverted().mapRect(QRectF(0, top, image.width(), count));
            shown = shown.isNull() ? rowsOnPage : shown.intersected(rowsOnPage);
            if (shown.isEmpty())
                return;
        }
        drawSome(parts, bands > 1 ? &inBand[size_t(band)] : nullptr, painter, shown);
    };
    parallelFor(bands, drawBand, true);
}

std::optional<QByteArray> Renderer::png(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes = png::file(image);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> Renderer::jpeg(const QImage& image, double quality)
{
    if (image.isNull())
        return std::nullopt;
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull())
        return std::nullopt;
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(toIntClamped(clampFinite(quality, 0, 1, 0.9) * 100, 0, 100, 90));
    if (!writer.write(flat) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

bool Renderer::pathHit(const QPainterPath& path, QPointF point, const std::vector<Border>& borders, double slop)
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    double reach = clampFinite(slop, 0, kMaxCoordinate, 0);
    for (const Border& b : borders) {
        if (!b.enabled)
            continue;
        const double w = clampFinite(b.thickness, 0, kMaxCoordinate, 0);
        reach = std::max(reach, clampFinite(slop, 0, kMaxCoordinate, 0)
                                    + (b.position == BorderPosition::center ? w / 2 : (b.position == BorderPosition::outside ? w : 0)));
    }
    if (!path.controlPointRect().adjusted(-reach, -reach, reach, reach).contains(point))
        return false;
    if (path.contains(point))
        return true;
    if (reach <= 0)
        return false;
    QPainterPathStroker stroker;
    stroker.setWidth(reach * 2);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    return stroker.createStroke(path).contains(point);
}

} // namespace ql
