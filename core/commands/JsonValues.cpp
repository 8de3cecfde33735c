#include "core/commands/JsonValues.h"

#include "core/Numbers.h"

#include <cmath>

namespace ql::jsonvalue {

std::optional<double> number(const QJsonValue& v, QString& error, bool* percent)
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
        d = s.trimmed().toDouble(&ok);
        if (!ok) {
            error = QStringLiteral("expected a number, got \"%1\"").arg(v.toString().left(40));
            return std::nullopt;
        }
    } else {
        error = QStringLiteral("expected a number");
        return std::nullopt;
    }
    if (!std::isfinite(d)) {
        error = QStringLiteral("expected a finite number");
        return std::nullopt;
    }
    return d;
}

std::optional<double> numberIn(const QJsonValue& v, double lo, double hi, QString& error)
{
    const auto d = number(v, error);
    if (!d)
        return std::nullopt;
    if (*d < lo || *d > hi) {
        error = QStringLiteral("%1 is outside %2 to %3").arg(*d).arg(lo).arg(hi);
        return std::nullopt;
    }
    return d;
}

std::optional<int> whole(const QJsonValue& v, int lo, int hi, QString& error)
{
    const auto d = number(v, error);
    if (!d)
        return std::nullopt;
    if (*d != std::floor(*d)) {
        error = QStringLiteral("expected a whole number, got %1").arg(*d);
        return std::nullopt;
    }
    if (*d < double(lo) || *d > double(hi)) {
        error = QStringLiteral("%1 is outside %2 to %3").arg(*d).arg(lo).arg(hi);
        return std::nullopt;
    }
    return toInt(*d);
}

std::optional<bool> boolean(const QJsonValue& v, QString& error)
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
    error = QStringLiteral("expected true or false");
    return std::nullopt;
}

std::optional<QString> text(const QJsonValue& v, QString& error)
{
    if (v.isString())
        return v.toString();
    error = QStringLiteral("expected a text");
    return std::nullopt;
}

std::optional<QString> nonEmptyText(const QJsonValue& v, QString& error)
{
    const auto s = text(v, error);
    if (!s)
        return std::nullopt;
    if (s->trimmed().isEmpty()) {
        error = QStringLiteral("expected a non-empty text");
        return std::nullopt;
    }
    return s;
}

std::optional<ColorSelector> color(const QJsonValue& v, QString& error)
{
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (const auto c = Color::fromHex(s)) {
            const qsizetype digits = s.startsWith(QLatin1Char('#')) ? s.size() - 1 : s.size();
            return ColorSelector{*c, digits == 8};
        }
        error = QStringLiteral("expected a hex colour such as \"#000000\", got \"%1\"").arg(s.left(40));
        return std::nullopt;
    }
    error = QStringLiteral("expected a hex colour such as \"#000000\"");
    return std::nullopt;
}

} // namespace ql::jsonvalue
