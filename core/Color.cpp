/*
 * Converts colours between components from 0 to 1, hex text and QColor. Hex text carries 8 bits
 * per channel, so a trip through it can shift a component slightly, and matches() allows for that.
 * Components may be out of range or NaN until clamped() is applied, which matches() and toQColor()
 * do first.
 */
#include "core/Color.h"

#include "core/Numbers.h"

#include <cmath>

namespace ql {

namespace {
int byteOf(double component)
{
    return toIntClamped(component * 255.0, 0, 255, 0);
}
} // namespace

QString Color::hex() const
{
    return QStringLiteral("#%1%2%3")
        .arg(byteOf(red), 2, 16, QLatin1Char('0'))
        .arg(byteOf(green), 2, 16, QLatin1Char('0'))
        .arg(byteOf(blue), 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<Color> Color::fromHex(const QString& text, double alpha)
{
    QString s = text.trimmed();
    if (s.startsWith(QLatin1Char('#')))
        s.remove(0, 1);
    // Each digit is doubled, so "1AF" becomes "11AAFF".
    if (s.size() == 3)
        s = QString(s[0]) + s[0] + s[1] + s[1] + s[2] + s[2];
    if (s.size() != 6 && s.size() != 8)
        return std::nullopt;
    // Checked digit by digit because toUInt alone would also take a leading plus sign.
    for (QChar c : s)
        if (!std::isxdigit(c.toLatin1()) || c.unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const uint value = s.left(6).toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    Color c;
    // For "FF8000" this gives red 1, green 128/255 (about 0.502) and blue 0.
    c.red = ((value >> 16) & 0xff) / 255.0;
    c.green = ((value >> 8) & 0xff) / 255.0;
    c.blue = (value & 0xff) / 255.0;
    c.alpha = clampFinite(alpha, 0, 1, 1);
    // Alpha digits in the text win over the argument.
    if (s.size() == 8)
        c.alpha = s.mid(6, 2).toUInt(nullptr, 16) / 255.0;
    return c;
}

bool Color::matches(const Color& other) const
{
    // Within one 8-bit step per channel: colours that went through hex text or an 8-bit
    // picture still match their originals.
    const Color a = clamped(), b = other.clamped();
    // The small extra absorbs rounding in the subtraction: 128/255 matches 129/255 but not
    // 130/255.
    constexpr double step = 1.0 / 255.0 + 1e-9;
    return std::abs(a.red - b.red) <= step && std::abs(a.green - b.green) <= step
        && std::abs(a.blue - b.blue) <= step && std::abs(a.alpha - b.alpha) <= step;
}

Color Color::clamped() const
{
    return {clampFinite(red, 0, 1, 0), clampFinite(green, 0, 1, 0), clampFinite(blue, 0, 1, 0),
            clampFinite(alpha, 0, 1, 1)};
}

QColor Color::toQColor() const
{
    const Color c = clamped();
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

Color Color::fromQColor(const QColor& q)
{
    const QColor rgb = q.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

} // namespace ql
