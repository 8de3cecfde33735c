#pragma once

#include "core/render/Pictures.h"

#include <QImage>
#include <cstdlib>

namespace ql {

// How far two renders of the same drawing differ, compared tolerantly: both are lightly
// blurred (so anti-aliasing and half-pixel shifts do not count) by three passes of a 3-pixel box
// each way, close to a Gaussian of sigma 1.41, and a pixel differs when any of
// its premultiplied channels is off by more than 24/255. Two renders match when at most 1% of
// their pixels differ. Pictures of different sizes never match.
struct ImageDifference {
    qint64 differing = 0;
    qint64 pixels = 0;

    double fraction() const { return pixels > 0 ? double(differing) / double(pixels) : 1.0; }
    bool passes() const { return pixels > 0 && fraction() <= 0.01; }
};

inline ImageDifference compareImages(QImage expected, QImage actual)
{
    constexpr int kChannelTolerance = 24;
    // blurImage's smallest box: asked for sigma 1.0, it runs three 3-pixel boxes of variance 2/3
    // each, sigma √2 in all.
    constexpr double kBlurSigma = 1.0;
    ImageDifference diff;
    if (expected.isNull() || actual.isNull() || expected.size() != actual.size())
        return diff;
    expected = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    actual = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blurImage(expected, kBlurSigma);
    blurImage(actual, kBlurSigma);
    diff.pixels = qint64(expected.width()) * expected.height();
    for (int y = 0; y < expected.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb p = a[x], q = b[x];
            if (std::abs(qRed(p) - qRed(q)) > kChannelTolerance || std::abs(qGreen(p) - qGreen(q)) > kChannelTolerance
                || std::abs(qBlue(p) - qBlue(q)) > kChannelTolerance
                || std::abs(qAlpha(p) - qAlpha(q)) > kChannelTolerance)
                ++diff.differing;
        }
    }
    return diff;
}

} // namespace ql
