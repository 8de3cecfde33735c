#pragma once

#include "core/Signature.h"

#include <QColor>
#include <QString>
#include <optional>

namespace ql {

// An sRGB colour with components from 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }

    // "#RRGGBB" in upper case; alpha is not part of the text.
    QString hex() const;
    // Reads "#RGB", "#RRGGBB", "RRGGBB" or "#RRGGBBAA" (surrounding blanks allowed); none
    // for anything else. The alpha argument is used when the text carries none.
    static std::optional<Color> fromHex(const QString& text, double alpha = 1);
    // Whether two colours count as the same (within one 8-bit step per channel, alpha included).
    bool matches(const Color& other) const;
    // Components clamped to 0…1, NaN becoming 0 (alpha: 1).
    Color clamped() const;

    QColor toQColor() const;
    static Color fromQColor(const QColor& c);

    void hash(Hasher& h) const { h.add(red); h.add(green); h.add(blue); h.add(alpha); }
    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace ql
