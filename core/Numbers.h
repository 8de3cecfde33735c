#pragma once

#include <QRectF>

#include <cmath>
#include <limits>
#include <optional>

// Numbers that come from files, commands and agents may be NaN, infinite or huge. These
// helpers are the one place where such values are repaired or turned into integers.
namespace ql {

// Whether each of a rectangle's numbers is finite.
inline bool isFiniteRect(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// The largest coordinate or size the document keeps (about 100 km in points).
inline constexpr double kMaxCoordinate = 1.0e7;

inline double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

inline double clampFinite(double value, double lo, double hi, double fallback)
{
    if (!std::isfinite(value))
        return fallback;
    return value < lo ? lo : (value > hi ? hi : value);
}

// Converts to int only when the value is finite and representable; otherwise none.
inline std::optional<int> toInt(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double r = std::round(value);
    if (r < double(std::numeric_limits<int>::min()) || r > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(r);
}

// Converts to int, clamping to [lo, hi]; NaN gives the fallback.
inline int toIntClamped(double value, int lo, int hi, int fallback)
{
    if (std::isnan(value))
        return fallback;
    if (value <= double(lo))
        return lo;
    if (value >= double(hi))
        return hi;
    return int(std::round(value));
}

// Angles are stored in (-180, 180].
inline double normalisedDegrees(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    double d = std::fmod(degrees, 360.0);
    if (d <= -180.0)
        d += 360.0;
    else if (d > 180.0)
        d -= 360.0;
    return d == 0.0 ? 0.0 : d; // no negative zero
}

} // namespace ql
