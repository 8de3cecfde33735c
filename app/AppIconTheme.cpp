/*
 * Paints the quill icon in twelve colour themes and converts a theme to and from its stored name.
 * All drawing runs through drawTheme, which takes its colours from lookOf and layers ground,
 * pattern, light and quill inside a rounded tile. Full images have a fixed size, while thumbnails
 * are drawn at the requested size and kept in a shared cache. The stored name links the settings,
 * the lookup and the cache keys, so renaming a theme makes a saved choice fall back to the
 * default.
 */
#include "app/AppIconTheme.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSettings>

#include <cmath>

namespace ql {

namespace {

struct Look {
    QColor from; // top left
    // Also colours the notches and the spine of the quill, slightly lightened for most themes.
    QColor to;   // bottom right
    QColor ink;  // the quill
};

Look lookOf(AppIconTheme::Value v)
{
    using T = AppIconTheme;
    switch (v) {
    case T::gradient: return {QColor(0xff9ad5), QColor(0x67e8f9), Qt::white};
    case T::rainbow: return {QColor(0xff5f6d), QColor(0x5b8cff), Qt::white};
    case T::blue: return {QColor(0x5aaeff), QColor(0x1a4fd6), Qt::white};
    case T::purple: return {QColor(0xbf97ff), QColor(0x6326c9), Qt::white};
    case T::pink: return {QColor(0xff9ccf), QColor(0xd6246e), Qt::white};
    case T::red: return {QColor(0xff7468), QColor(0xb9161c), Qt::white};
    case T::green: return {QColor(0x6ee7a0), QColor(0x11743a), Qt::white};
    case T::gold: return {QColor(0xffe394), QColor(0xb97c0c), QColor(0x4a3204)};
    case T::camo: return {QColor(0x7d8a57), QColor(0x4b5632), QColor(0xf1ebd5)};
    case T::black: return {QColor(0x48484c), QColor(0x0b0b0c), Qt::white};
    case T::gray: return {QColor(0xf4f4f6), QColor(0x9da1a9), QColor(0x2b2d31)};
    case T::white: return {Qt::white, QColor(0xe6e7ec), QColor(0x1f2937)};
    }
    // Reached only by a value outside the cases above. Leaving out a `default` lets compilers warn
    // when a new theme has no colours.
    return {Qt::gray, Qt::darkGray, Qt::white};
}

// The quill in a unit square: a curved vane and its shaft, tip at the top right, over a soft
// shadow that keeps it apart from a light ground.
void drawQuill(QPainter& p, double s, const QColor& ink, const QColor& ground)
{
    // The saved state confines the shadow's offset to the shadow; the quill itself is drawn
    // unshifted after the restore.
    p.save();
    p.translate(0.012 * s, 0.018 * s);
    QPainterPath shadowVane;
    shadowVane.moveTo(0.79 * s, 0.16 * s);
    shadowVane.cubicTo(0.52 * s, 0.21 * s, 0.32 * s, 0.42 * s, 0.31 * s, 0.69 * s);
    shadowVane.cubicTo(0.53 * s, 0.64 * s, 0.74 * s, 0.45 * s, 0.79 * s, 0.16 * s);
    // White ink has lightness 255 and gets the stronger shadow of alpha 45; the dark ink of gold
    // has lightness 39 and gets 20.
    const QColor shade(0, 0, 0, ink.lightness() > 128 ? 45 : 20);
    p.setPen(QPen(shade, 0.034 * s, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(shade);
    p.drawPath(shadowVane);
    p.drawLine(QPointF(0.74 * s, 0.23 * s), QPointF(0.22 * s, 0.82 * s));
    p.restore();

    // The same outline as `shadowVane`; a change to one curve has to be made in both, or the
    // shadow no longer fits.
    QPainterPath vane;
    vane.moveTo(0.79 * s, 0.16 * s);
    vane.cubicTo(0.52 * s, 0.21 * s, 0.32 * s, 0.42 * s, 0.31 * s, 0.69 * s);
    vane.cubicTo(0.53 * s, 0.64 * s, 0.74 * s, 0.45 * s, 0.79 * s, 0.16 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(vane);

    // Notches in the vane, in the ground's colour.
    QPen notch(ground, 0.022 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(notch);
    p.drawLine(QPointF(0.40 * s, 0.47 * s), QPointF(0.47 * s, 0.50 * s));
    p.drawLine(QPointF(0.60 * s, 0.33 * s), QPointF(0.66 * s, 0.37 * s));

    QPen shaft(ink, 0.034 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(shaft);
    p.drawLine(QPointF(0.74 * s, 0.23 * s), QPointF(0.22 * s, 0.82 * s));
    // Drawn over the wider shaft: at 1000 pixels the spine is 12 wide within a shaft of 34, which
    // leaves 11 of ink on each side.
    QPen spine(ground, 0.012 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(spine);
    p.drawLine(QPointF(0.72 * s, 0.25 * s), QPointF(0.36 * s, 0.66 * s));
}

void drawCamo(QPainter& p, double s)
{
    const QColor blots[] = {QColor(0x3f4a29), QColor(0x9a9a66), QColor(0x5e4b32), QColor(0x2f3522)};
    // Fixed blots, so the artwork is the same at every size.
    const struct {
        // Position and size are fractions of the icon's side, with x and y at the corner of the
        // unrotated box; `colour` is an index into `blots`. Some blots reach past the edge and
        // rely on the caller's clip.
        double x, y, w, h, angle;
        int colour;
    } shapes[] = {{0.05, 0.10, 0.42, 0.22, 20, 0}, {0.55, 0.05, 0.40, 0.25, -15, 1}, {0.10, 0.55, 0.35, 0.30, 35, 2},
                  {0.50, 0.60, 0.45, 0.22, -30, 3}, {0.30, 0.32, 0.30, 0.18, 60, 1}, {0.70, 0.35, 0.25, 0.20, 10, 2},
                  {-0.05, 0.35, 0.22, 0.25, 0, 3}, {0.35, 0.82, 0.30, 0.20, 15, 0}};
    p.setPen(Qt::NoPen);
    for (const auto& shape : shapes) {
        p.save();
        // Moves to the centre first so that each blot turns about its own middle. At a side of 100
        // the first blot is centred at (26, 21) and drawn from (-21, -11), 42 by 22.
        p.translate((shape.x + shape.w / 2) * s, (shape.y + shape.h / 2) * s);
        p.rotate(shape.angle);
        p.setBrush(blots[shape.colour]);
        p.drawEllipse(QRectF(-shape.w / 2 * s, -shape.h / 2 * s, shape.w * s, shape.h * s));
        p.restore();
    }
}

QImage drawTheme(AppIconTheme::Value v, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // QImage is null for a size that is not positive or when memory cannot be allocated.
    if (image.isNull())
        return {};
    // A new QImage holds undefined pixels; this also leaves the margin and corners outside the
    // tile transparent.
    image.fill(Qt::transparent);
    const double s = pixels;
    const Look look = lookOf(v);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // At 512 pixels the inset is 20.48, the tile measures 471.04 and its corner radius is 115.2.
    const double inset = 0.04 * s;
    const QRectF tile(inset, inset, s - 2 * inset, s - 2 * inset);
    QPainterPath shape;
    shape.addRoundedRect(tile, 0.225 * s, 0.225 * s);
    p.setClipPath(shape);

    QLinearGradient ground(tile.topLeft(), tile.bottomRight());
    ground.setColorAt(0, look.from);
    ground.setColorAt(1, look.to);
    p.fillRect(tile, ground);
    if (v == AppIconTheme::gradient) {
        // Runs along the other diagonal and fades to nothing at the top right, so the ground still
        // shows through.
        QLinearGradient sheen(tile.bottomLeft(), tile.topRight());
        sheen.setColorAt(0, QColor(167, 139, 250, 200));
        sheen.setColorAt(0.5, QColor(253, 230, 138, 90));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(tile, sheen);
    } else if (v == AppIconTheme::rainbow) {
        QConicalGradient hues(tile.center(), 90);
        const QColor stops[] = {QColor(0xff3b30), QColor(0xff9500), QColor(0xffcc00), QColor(0x34c759),
                                QColor(0x007aff), QColor(0xaf52de), QColor(0xff3b30)};
        // Seven stops at sixths of the turn, with the fourth at 0.5. The first and last are the
        // same red, so no seam shows where the circle closes.
        for (int i = 0; i < 7; ++i)
            hues.setColorAt(i / 6.0, stops[i]);
        p.fillRect(tile, hues);
    } else if (v == AppIconTheme::camo) {
        drawCamo(p, s);
    }

    // A soft light from the top.
    QRadialGradient light(QPointF(0.35 * s, 0.1 * s), 0.8 * s);
    light.setColorAt(0, QColor(255, 255, 255, 70));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(tile, light);

    drawQuill(p, s, look.ink, v == AppIconTheme::rainbow || v == AppIconTheme::camo ? look.to : look.to.lighter(105));

    // The outline's pen straddles the tile's edge, and the clip would cut off its outer half. Its
    // width is 0.006 of the side but at least 1 pixel, a floor that applies up to 166 pixels.
    p.setClipping(false);
    if (v == AppIconTheme::white || v == AppIconTheme::gray) {
        p.setPen(QPen(QColor(0, 0, 0, 40), std::max(1.0, 0.006 * s)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    return image;
}

} // namespace

const std::array<AppIconTheme, 12>& AppIconTheme::allCases()
{
    static const std::array<AppIconTheme, 12> all{gradient, rainbow, blue, purple, pink, red,
                                                  green,    gold,    camo, black,  gray, white};
    return all;
}

QString AppIconTheme::rawValue() const
{
    static const char* const names[] = {"gradient", "rainbow", "blue", "purple", "pink", "red",
                                        "green",    "gold",    "camo", "black",  "gray", "white"};
    // `value_` indexes the table directly, so the names must stay in the numeric order of the
    // enum.
    return QString::fromLatin1(names[value_]);
}

QString AppIconTheme::displayName() const
{
    // These two show a label that differs from their stored name; the others only gain a capital,
    // as "blue" becomes "Blue".
    if (value_ == gradient)
        return QStringLiteral("Iridescent");
    if (value_ == gray)
        return QStringLiteral("Silver");
    const QString raw = rawValue();
    return raw.left(1).toUpper() + raw.mid(1);
}

std::optional<AppIconTheme> AppIconTheme::fromRaw(const QString& raw)
{
    // The match is exact, including case: "blue" is found, "Blue" is not.
    for (AppIconTheme theme : allCases())
        if (theme.rawValue() == raw)
            return theme;
    return std::nullopt;
}

AppIconTheme AppIconTheme::current()
{
    // A missing or unrecognised setting gives the gradient theme.
    return fromRaw(QSettings().value(settingsKey).toString()).value_or(gradient);
}

QImage AppIconTheme::image() const
{
    return drawTheme(value_, kImagePixels);
}

QHash<QString, QPixmap>& AppIconTheme::thumbnailCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

QPixmap AppIconTheme::thumbnail(double points) const
{
    // Three pixels per point, rounded down: 24.5 points give 73 pixels.
    const int pixels = int(3 * points);
    if (pixels <= 0)
        return {};
    const QString key = rawValue() + QStringLiteral("@") + QString::number(pixels);
    QHash<QString, QPixmap>& cache = thumbnailCache();
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    const QImage drawn = drawTheme(value_, pixels);
    if (drawn.isNull())
        return {}; // not cached: a later call tries again
    QPixmap pixmap = QPixmap::fromImage(drawn);
    // Uses the real ratio instead of 3, so that rounding does not change the size: 73 pixels at 73
    // / 24.5 still measure 24.5 points.
    pixmap.setDevicePixelRatio(double(pixels) / points);
    cache.insert(key, pixmap);
    return pixmap;
}

} // namespace ql
