#include "core/picture/Trim.h"

#include <algorithm>

namespace ql {

namespace {

// Alpha is the top byte of a 32-bit ARGB pixel in every format the pictures come in.
inline bool visible(QRgb px, int above)
{
    return int(px >> 24) > above;
}

} // namespace

std::optional<QRectF> Trim::contentBounds(const QImage& source, int alphaAbove)
{
    if (source.isNull())
        return std::nullopt;
    const QImage picture = source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_ARGB32
                               ? source
                               : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = picture.width(), h = picture.height();
    auto row = [&](int y) { return reinterpret_cast<const QRgb*>(picture.constScanLine(y)); };
    auto rowHas = [&](int y) {
        const QRgb* r = row(y);
        return std::any_of(r, r + w, [&](QRgb px) { return visible(px, alphaAbove); });
    };
    int top = 0;
    while (top < h && !rowHas(top))
        ++top;
    if (top == h)
        return std::nullopt;
    int bottom = h - 1;
    while (bottom > top && !rowHas(bottom))
        --bottom;
    // Each row narrows the search: only pixels left of the leftmost and right of the rightmost
    // found so far are looked at, so a picture with content near both edges is read once.
    int left = w, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const QRgb* r = row(y);
        for (int x = 0; x < left; ++x)
            if (visible(r[x], alphaAbove)) {
                left = x;
                break;
            }
        for (int x = w - 1; x > right; --x)
            if (visible(r[x], alphaAbove)) {
                right = x;
                break;
            }
    }
    return QRectF(double(left) / w, double(top) / h, double(right + 1 - left) / w, double(bottom + 1 - top) / h);
}

} // namespace ql
