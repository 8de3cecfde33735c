/*
 * Reads JSON values into checked C++ values, giving back either the value or a Failure whose text
 * says what was expected. number() does the parsing for numberIn() and whole(), which add their
 * range checks to its result, and text() does the same for nonEmptyText(). No state is kept
 * between calls.
 */
#include "core/commands/JsonValues.h"

#include "core/Numbers.h"

#include <cmath>

namespace ql::jsonvalue {

Result<double> number(const QJsonValue& v, bool* percent)
{
    if (percent)
        *percent = false;
    double d = 0;
    if (v.isDouble()) {
        d = v.toDouble();
    } else if (v.isString()) {
        QString s = v.toString().trimmed();
        if (s.endsWith(QLatin1Char('%'))) {
            s.chop(1);
            if (percent)
                *percent = true;
        }
        bool ok = false;
        // Trimmed a second time because "50 %" still ends in a space once the sign is cut off. The
        // result is 50, not 0.5; scaling is left to the caller, who learns of the sign through
        // percent.
        d = s.trimmed().toDouble(&ok);
        if (!ok)
            return Failure{QStringLiteral("expected a number, got \"%1\"").arg(v.toString().left(40))};
    } else {
        return Failure{QStringLiteral("expected a number")};
    }
    if (!std::isfinite(d))
        return Failure{QStringLiteral("expected a finite number")};
    return d;
}

Result<double> numberIn(const QJsonValue& v, double lo, double hi)
{
    // The percent flag is not asked for, so "50%" is checked as 50 and fails a range of 0 to 1.
    Result<double> d = number(v);
    if (d && (*d < lo || *d > hi))
        return Failure{QStringLiteral("%1 is outside %2 to %3").arg(*d).arg(lo).arg(hi)};
    return d;
}

Result<int> whole(const QJsonValue& v, int lo, int hi)
{
    const Result<double> d = number(v);
    if (!d)
        return Failure{d.error()};
    if (*d != std::floor(*d))
        return Failure{QStringLiteral("expected a whole number, got %1").arg(*d)};
    if (*d < double(lo) || *d > double(hi))
        return Failure{QStringLiteral("%1 is outside %2 to %3").arg(*d).arg(lo).arg(hi)};
    if (const std::optional<int> i = toInt(*d))
        return *i;
    return Failure{QStringLiteral("%1 is not a whole number that fits").arg(*d)};
}

Result<bool> boolean(const QJsonValue& v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isString()) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return Failure{QStringLiteral("expected true or false")};
}

Result<QString> text(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    return Failure{QStringLiteral("expected a text")};
}

Result<QString> nonEmptyText(const QJsonValue& v)
{
    Result<QString> s = text(v);
    if (s && s->trimmed().isEmpty())
        return Failure{QStringLiteral("expected a non-empty text")};
    return s;
}

Result<ColorSelector> color(const QJsonValue& v)
{
    if (!v.isString())
        return Failure{QStringLiteral("expected a hex colour such as \"#000000\"")};
    const QString s = v.toString().trimmed();
    const auto c = Color::fromHex(s);
    if (!c)
        return Failure{QStringLiteral("expected a hex colour such as \"#000000\", got \"%1\"").arg(s.left(40))};
    // Eight digits, as in "#11223380", mean that alpha was written and must be compared; "#112233"
    // has six and leaves it open.
    const qsizetype digits = s.startsWith(QLatin1Char('#')) ? s.size() - 1 : s.size();
    return ColorSelector{*c, digits == 8};
}

} // namespace ql::jsonvalue
