/*
 * Computes blend modes per pixel in floating point and applies them to 8-bit images. blendImage
 * clips the source to the backdrop, turns each pair of premultiplied pixels into straight 0…1
 * colours, hands them to blend and stores the result premultiplied again. blend asks mix for the
 * mode's colour and weighs it by both alphas; mix works channel by channel through separable, or
 * on whole colours through setSat and setLum. painterMode tells apart the modes QPainter can draw
 * and those left to this code.
 */
#include "core/render/Blending.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

struct Rgb {
    double r, g, b;
};

double separable(double cb, double cs, BlendMode mode)
{
    switch (mode) {
    case BlendMode::multiply: return cb * cs;
    case BlendMode::screen: return cb + cs - cb * cs;
    case BlendMode::overlay: return separable(cs, cb, BlendMode::hardLight);
    case BlendMode::darken: return std::min(cb, cs);
    case BlendMode::lighten: return std::max(cb, cs);
    // The backdrop is tested before the source, so black stays black even under a full source,
    // where 1 - cs would be a zero divisor. Burn mirrors this with white.
    case BlendMode::colorDodge:
        if (cb <= 0)
            return 0;
        return cs >= 1 ? 1 : std::min(1.0, cb / (1 - cs));
    case BlendMode::colorBurn:
        if (cb >= 1)
            return 1;
        return cs <= 0 ? 0 : 1 - std::min(1.0, (1 - cb) / cs);
    case BlendMode::hardLight:
        // A source of 0.75 over 0.5 becomes screen with 2 * 0.75 - 1 = 0.5 and gives 0.75. At 0.5
        // both halves return cb, so there is no jump.
        return cs <= 0.5 ? cb * 2 * cs : separable(cb, 2 * cs - 1, BlendMode::screen);
    case BlendMode::softLight: {
        if (cs <= 0.5)
            return cb - (1 - 2 * cs) * cb * (1 - cb);
        // The two curves meet at cb = 0.25, where both give 0.5.
        const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::difference: return std::abs(cb - cs);
    case BlendMode::exclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
    }
}

double lum(const Rgb& c)
{
    return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
}

// Pulls the channels towards the colour's own luminosity until the one out of range lands on 0 or
// 1. The weights in lum add up to 1, so the luminosity survives. The colours mix sends here have
// channels at most 1 apart, so they leave the range at one end only.
Rgb clipColor(Rgb c)
{
    const double l = lum(c);
    const double n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
    auto scale = [&](double f) {
        c.r = l + (c.r - l) * f;
        c.g = l + (c.g - l) * f;
        c.b = l + (c.b - l) * f;
    };
    if (n < 0 && l - n > 1e-12)
        scale(l / (l - n));
    if (x > 1 && x - l > 1e-12)
        scale((1 - l) / (x - l));
    return {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)};
}

Rgb setLum(Rgb c, double l)
{
    // Taking red (1, 0, 0) to 0.59 adds 0.29 to each channel; clipColor then scales (1.29, 0.29,
    // 0.29) by 0.41 / 0.7 to about (1, 0.41, 0.41), whose luminosity is still 0.59.
    const double d = l - lum(c);
    return clipColor({c.r + d, c.g + d, c.b + d});
}

double sat(const Rgb& c)
{
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
}

Rgb setSat(Rgb c, double s)
{
    // Sorting pointers instead of values lets lo, mid and hi write back to the right channels of
    // c. mid must be computed before the other two are overwritten: (0.2, 0.6, 1) with s = 0.4
    // gives (0, 0.2, 0.4). A grey has no spread to stretch and turns black.
    double* ch[3] = {&c.r, &c.g, &c.b};
    std::sort(std::begin(ch), std::end(ch), [](const double* a, const double* b) { return *a < *b; });
    double &lo = *ch[0], &mid = *ch[1], &hi = *ch[2];
    if (hi > lo) {
        mid = (mid - lo) * s / (hi - lo);
        hi = s;
    } else {
        mid = hi = 0;
    }
    lo = 0;
    return c;
}

Rgb mix(const Rgb& cb, const Rgb& cs, BlendMode mode)
{
    switch (mode) {
    // Saturation is set first because that moves the luminosity, which setLum then puts right.
    case BlendMode::hue: return setLum(setSat(cs, sat(cb)), lum(cb));
    case BlendMode::saturation: return setLum(setSat(cb, sat(cs)), lum(cb));
    case BlendMode::color: return setLum(cs, lum(cb));
    case BlendMode::luminosity: return setLum(cb, lum(cs));
    case BlendMode::normal: return cs;
    default:
        return {separable(cb.r, cs.r, mode), separable(cb.g, cs.g, mode), separable(cb.b, cs.b, mode)};
    }
}

} // namespace

std::optional<QPainter::CompositionMode> Blending::painterMode(BlendMode mode)
{
    // Qt's colour dodge and burn divide in whole 8-bit steps and miss the formula by up to a
    // tenth of the range, so the renderer does them itself with the non-separable modes.
    switch (mode) {
    case BlendMode::normal: return QPainter::CompositionMode_SourceOver;
    case BlendMode::darken: return QPainter::CompositionMode_Darken;
    case BlendMode::multiply: return QPainter::CompositionMode_Multiply;
    case BlendMode::lighten: return QPainter::CompositionMode_Lighten;
    case BlendMode::screen: return QPainter::CompositionMode_Screen;
    case BlendMode::overlay: return QPainter::CompositionMode_Overlay;
    case BlendMode::hardLight: return QPainter::CompositionMode_HardLight;
    case BlendMode::difference: return QPainter::CompositionMode_Difference;
    case BlendMode::exclusion: return QPainter::CompositionMode_Exclusion;
    case BlendMode::softLight: return QPainter::CompositionMode_SoftLight;
    case BlendMode::colorBurn:
    case BlendMode::colorDodge:
    case BlendMode::hue:
    case BlendMode::saturation:
    case BlendMode::color:
    case BlendMode::luminosity:
        return std::nullopt;
    }
    return std::nullopt;
}

Blending::Pixel Blending::blend(const Pixel& backdrop, const Pixel& source, BlendMode mode)
{
    const double ab = std::clamp(backdrop.a, 0.0, 1.0), as = std::clamp(source.a, 0.0, 1.0);
    const Rgb cb{std::clamp(backdrop.r, 0.0, 1.0), std::clamp(backdrop.g, 0.0, 1.0), std::clamp(backdrop.b, 0.0, 1.0)};
    const Rgb cs{std::clamp(source.r, 0.0, 1.0), std::clamp(source.g, 0.0, 1.0), std::clamp(source.b, 0.0, 1.0)};
    const Rgb m = mix(cb, cs, mode);
    const double ao = as + ab * (1 - as);
    if (ao <= 0)
        return {};
    // Source alone, backdrop alone and their overlap have weights that add up to ao, so the
    // division yields a straight colour. Over an opaque backdrop of 0.8, a half-transparent source
    // with a mixed value of 0.4 gives 0.4 + 0.2 = 0.6.
    auto channel = [&](double b, double s, double x) { return (s * as * (1 - ab) + b * ab * (1 - as) + as * ab * x) / ao; };
    return {channel(cb.r, cs.r, m.r), channel(cb.g, cs.g, m.g), channel(cb.b, cs.b, m.b), ao};
}

void Blending::blendImage(QImage& backdrop, const QImage& source, QPoint at, BlendMode mode, double opacity,
                          const QRect& limit)
{
    const QImage::Format format = backdrop.format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32)
        return;
    if (source.format() != QImage::Format_ARGB32_Premultiplied)
        return blendImage(backdrop, source.convertToFormat(QImage::Format_ARGB32_Premultiplied), at, mode, opacity, limit);
    const double fade = clampFinite(opacity, 0, 1, 1);
    // Clipping first keeps the row and column indices below inside both images, also for a
    // negative `at`. bottom() and right() are inclusive, hence the <= in the loops.
    const QRect area = QRect(at, source.size()).intersected(backdrop.rect()).intersected(limit);
    if (area.isEmpty() || fade <= 0)
        return;
    const bool opaqueBackdrop = format == QImage::Format_RGB32;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(source.constScanLine(y - at.y()));
        auto* dst = reinterpret_cast<QRgb*>(backdrop.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb s = src[x - at.x()];
            const int sa8 = qAlpha(s);
            // Such a pixel changes nothing, and sa8 is a divisor below.
            if (sa8 == 0)
                continue;
            const QRgb b = dst[x];
            // The top byte of RGB32 carries no alpha, so it is not read.
            const int ba8 = opaqueBackdrop ? 255 : qAlpha(b);
            // The fade goes into alpha alone: red 64 at alpha 128 is 0.5 at any opacity.
            const Pixel sp{qRed(s) / double(sa8), qGreen(s) / double(sa8), qBlue(s) / double(sa8), sa8 / 255.0 * fade};
            const Pixel bp = ba8 == 0 ? Pixel{} : Pixel{qRed(b) / double(ba8), qGreen(b) / double(ba8), qBlue(b) / double(ba8), ba8 / 255.0};
            const Pixel o = blend(bp, sp, mode);
            auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            const int a = opaqueBackdrop ? 255 : byte(o.a);
            // A premultiplied channel may not exceed its alpha, so each is capped after rounding.
            dst[x] = qRgba(std::min(a, byte(o.r * o.a)), std::min(a, byte(o.g * o.a)), std::min(a, byte(o.b * o.a)), a);
        }
    }
}

} // namespace ql
