/*
 * Turns loosely trusted values from foreign files into ones a layer can hold: numbers are made
 * finite and bounded, a matrix becomes a frame with rotation and flip, and style names become
 * weights. The functions keep no state between calls; Notes alone does, for the length of one
 * read.
 */
#include "core/import/ImportSupport.h"

#include "core/Numbers.h"
#include "core/geom/Geometry.h"
#include "core/text/TextLayout.h"

#include <QBuffer>
#include <QImageReader>
#include <cmath>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

namespace ql::import {

void returnFreedMemory()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

void fitTextToLines(Layer& layer, const FontService& fonts)
{
    if (layer.kind != LayerKind::text || layer.text.arc || !fonts.canLayOut())
        return;
    double widest = 0;
    TextRun line = layer.text;
    for (const QString& text : layer.text.text.split(QLatin1Char('\n'))) {
        line.text = text;
        widest = std::max(widest, TextLayout::advance(line));
    }
    // A little room for the rounding of frames written to files.
    const double needed = length(std::ceil(widest + 0.5));
    const double width = layer.frame.width();
    // Frames are widened, never narrowed. A widest line of 80.2 needs ceil(80.7) = 81, and a NaN
    // width also leaves here because the comparison is false.
    if (!(needed > width))
        return;
    const double height = layer.frame.height();
    // The held point is mapped to the parent before and after widening, and the frame shifts by
    // the difference, which also works for rotated layers. Centred, unrotated text at x 10 going
    // from 100 to 120 wide has its centre move from 60 to 70, so x becomes 0.
    auto anchor = [&](double w) {
        switch (layer.text.alignment) {
        case TextAlignment::center: return QPointF(w / 2, height / 2);
        case TextAlignment::right: return QPointF(w, height / 2);
        default: return QPointF(0, height / 2);
        }
    };
    const QPointF before = layerTransform(layer).map(anchor(width));
    layer.frame.setWidth(needed);
    const QPointF after = layerTransform(layer).map(anchor(needed));
    layer.frame.translate(before - after);
}

int weightFromName(const QString& name)
{
    // Dropping spaces and underscores lets "Semi Bold" match "semibold" before the search reaches
    // "bold".
    const QString n = name.toLower().remove(QLatin1Char(' ')).remove(QLatin1Char('_'));
    struct W {
        const char* word;
        int weight;
    };
    // Longer names first so that "semibold" is not read as "bold".
    static const W table[] = {{"extralight", 200}, {"ultralight", 200}, {"semibold", 600}, {"demibold", 600},
                              {"extrabold", 800},  {"ultrabold", 800},  {"hairline", 100}, {"thin", 100},
                              {"light", 300},      {"medium", 500},     {"heavy", 900},    {"black", 900},
                              {"bold", 700}};
    for (const W& w : table)
        if (n.contains(QLatin1String(w.word)))
            return w.weight;
    return 400;
}

bool italicFromName(const QString& name)
{
    const QString n = name.toLower();
    return n.contains(QLatin1String("italic")) || n.contains(QLatin1String("oblique"));
}

std::optional<QString> pictureProblem(const QByteArray& bytes, qint64 maxBytes, qint64 maxPixels)
{
    if (bytes.size() > maxBytes)
        return QStringLiteral("it is larger than %1 MB").arg(maxBytes / (1024 * 1024));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size comes from the picture's header, before any decoding. The product is taken in 64
    // bits, as 50000 × 50000 would overflow an int; an unknown size raises no objection here.
    if (size.isValid() && qint64(size.width()) * qint64(size.height()) > maxPixels)
        return QStringLiteral("it has more than %1 million pixels").arg(maxPixels / 1000000);
    return std::nullopt;
}

void Notes::add(const QString& note)
{
    constexpr int kMax = 50;
    if (notes_.contains(note))
        return;
    if (notes_.size() < kMax) {
        notes_ << note;
        return;
    }
    // The list stops at 51 entries: 50 notes and a closing count, which later drops rewrite in
    // place.
    ++dropped_;
    const QString more = QStringLiteral("%1 more problems were not listed").arg(dropped_);
    if (dropped_ == 1)
        notes_ << more;
    else
        notes_.last() = more;
}

double coordinate(double v)
{
    return clampFinite(v, -kMaxCoordinate, kMaxCoordinate, 0);
}

double length(double v)
{
    return clampFinite(v, 0, kMaxCoordinate, 0);
}

Placement placementFrom(const QTransform& m, double width, double height)
{
    Placement p;
    const double a = finiteOr(m.m11(), 1), b = finiteOr(m.m12(), 0); // first column: image of x
    const double c = finiteOr(m.m21(), 0), d = finiteOr(m.m22(), 1); // second column: image of y
    const double tx = coordinate(m.dx()), ty = coordinate(m.dy());
    const double w = length(width), h = length(height);
    const double det = a * d - b * c;
    p.flippedH = det < 0;
    // The y column is untouched by a horizontal flip, so it alone gives the rotation.
    const double theta = std::atan2(-c, d);
    // A quarter turn has c = -1 and d = 0, giving atan2(1, 0) = 90°. A vertical flip (a = 1, d =
    // -1) comes out as a horizontal flip plus half a turn.
    p.rotation = normalisedDegrees(theta * 180.0 / M_PI);
    const double lx = std::hypot(a, b), ly = std::hypot(c, d);
    const double dot = a * c + b * d;
    p.skewed = std::abs(lx - 1) > 1e-3 || std::abs(ly - 1) > 1e-3 || std::abs(dot) > 1e-3;
    // A plain scale also sets `skewed`: width 50 with an x axis of length 2 gives a frame 100
    // wide.
    const double sw = p.skewed ? length(w * lx) : w, sh = p.skewed ? length(h * ly) : h;
    // Rotation keeps the centre fixed, so the frame is built around the mapped centre. A 100 × 40
    // box turned 90° about the origin has its centre at (-20, 50), hence the frame (-70, 30, 100,
    // 40).
    const QPointF centre(coordinate(tx + a * w / 2 + c * h / 2), coordinate(ty + b * w / 2 + d * h / 2));
    p.frame = QRectF(centre.x() - sw / 2, centre.y() - sh / 2, sw, sh);
    return p;
}

} // namespace ql::import
