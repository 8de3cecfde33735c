/*
 * Draws a simple picture of a page with QPainter, for when no renderer supplies one. coverPicture
 * tries the given renderer first, falls back to standInCover when the result is null, and shrinks
 * a picture that is larger than the allowed side. standInCover unites the frames of the visible
 * top-level layers, sets the scale and origin from them, and hands the layers to drawLayer, which
 * recurses into groups with one counter shared by the whole page.
 */
#include "core/file/QuillaneFile.h"

#include "core/Numbers.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ql {

namespace {

// Layers drawn at most, so a huge page still saves quickly.
constexpr int kMaxDrawn = 100'000;

// The first enabled fill that yields a colour decides. A gradient is stood for by its first stop,
// and one without stops is passed over. With no match the QColor is invalid, which drawLayer tests
// for.
QColor firstPaint(const Layer& l)
{
    for (const Fill& f : l.fills) {
        if (!f.enabled)
            continue;
        if (const Color* c = f.paint.color())
            return c->clamped().toQColor();
        if (const Gradient* g = f.paint.gradient(); g && !g->stops.empty())
            return g->stops.front().color.clamped().toQColor();
    }
    return {};
}

void drawLayer(QPainter& p, const Layer& l, int depth, int& drawn)
{
    // A hidden layer returns before the counter is raised, so it uses up none of the limit, and
    // its children are skipped with it.
    if (!l.visible || ++drawn > kMaxDrawn || depth > 64)
        return;
    const QRectF frame = l.frame;
    p.save();
    // Multiplied into the painter's opacity, so that nesting adds up: a layer at 0.5 in a group at
    // 0.5 is drawn at 0.25.
    p.setOpacity(p.opacity() * clampFinite(l.opacity, 0, 1, 1));
    if (l.isArtboard) {
        p.fillRect(frame, l.artboardBackground ? l.artboardBackground->clamped().toQColor() : QColor(Qt::white));
        p.setPen(QPen(QColor(0, 0, 0, 40), 0));
        p.drawRect(frame);
    }
    switch (l.kind) {
    case LayerKind::group:
    case LayerKind::shapeGroup:
        // Children are placed relative to their group's corner; the restore at the end undoes the
        // shift.
        p.translate(frame.topLeft());
        for (const Layer& c : l.children)
            drawLayer(p, c, depth + 1, drawn);
        break;
    case LayerKind::path: {
        const QPainterPath outline = l.path.toQPainterPath().translated(frame.topLeft());
        const QColor fill = firstPaint(l);
        if (fill.isValid())
            p.fillPath(outline, fill);
        for (const Border& b : l.borders)
            if (b.enabled) {
                p.strokePath(outline, QPen(b.color.clamped().toQColor(), clampFinite(b.thickness, 0, 1000, 1)));
                break;
            }
        // A pen of width 0 is cosmetic in Qt: one pixel wide at any scale.
        if (!fill.isValid() && l.borders.empty())
            p.strokePath(outline, QPen(QColor(0, 0, 0, 90), 0));
        break;
    }
    case LayerKind::text: {
        // Lines of grey bars stand for the text.
        const double line = clampFinite(l.text->size, 1, 1000, 16);
        QColor c = l.text->color.clamped().toQColor();
        c.setAlphaF(c.alphaF() * 0.5f);
        // With size 10, bars 6 high come every 13 units: a frame 30 high gets two, as the third
        // would end at 32.
        for (double y = frame.top(); y + line * 0.6 <= frame.bottom() + 0.5; y += line * 1.3)
            p.fillRect(QRectF(frame.left(), y + line * 0.2, frame.width(), line * 0.6), c);
        break;
    }
    case LayerKind::image:
        p.fillRect(frame, QColor(200, 200, 204));
        break;
    }
    p.restore();
}

} // namespace

QImage QuillaneFile::standInCover(const Page& page, int maxSide)
{
    QRectF bounds;
    for (const Layer& l : page.layers())
        if (l.visible)
            bounds = bounds.united(l.frame);
    if (!bounds.isValid() || !std::isfinite(bounds.width()) || !std::isfinite(bounds.height())) {
        QImage blank(64, 64, QImage::Format_RGB32);
        blank.fill(Qt::white);
        return blank;
    }
    // Small pages are drawn larger (up to twice), large ones fit the longest side.
    const double longer = std::max(bounds.width(), bounds.height());
    // With maxSide 1000, a page of 400 × 100 is drawn at 2 as 800 × 200, and one of 4000 × 1000 at
    // 0.25 as 1000 × 250.
    const double scale = std::min(2.0, double(maxSide) / longer);
    const int w = std::clamp(int(std::ceil(bounds.width() * scale)), 1, maxSide);
    const int h = std::clamp(int(std::ceil(bounds.height() * scale)), 1, maxSide);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // Set after the scale, so the shift is in page units.
    p.translate(-bounds.topLeft());
    int drawn = 0;
    for (const Layer& l : page.layers())
        drawLayer(p, l, 0, drawn);
    p.end();
    return image;
}

// Used by the writer: the given renderer's picture, else the stand-in.
QImage coverPicture(const Page& page, const DocumentSource::Images& images, int maxSide,
                    const QuillaneFile::CoverRenderer& renderer)
{
    QImage image = renderer ? renderer(page, images, maxSide) : QImage();
    if (image.isNull())
        image = QuillaneFile::standInCover(page, maxSide);
    if (!image.isNull() && std::max(image.width(), image.height()) > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace ql
