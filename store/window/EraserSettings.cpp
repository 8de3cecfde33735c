/*
 * Keeps the two eraser values in QSettings alone, with no copy in the object, so the getters read
 * what was last stored and every accepted setter call ends in changed().
 */
#include "store/window/EraserSettings.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

const QString kRadiusKey = QStringLiteral("eraseRadius");
const QString kSoftnessKey = QStringLiteral("eraseSoftness");

std::optional<double> storedNumber(const QString& key)
{
    const QVariant value = QSettings().value(key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Text such as “inf” can convert with ok set, so finiteness is tested apart; std::clamp would
    // let a NaN through.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace

EraserSettings& EraserSettings::shared()
{
    static EraserSettings* settings = new EraserSettings;
    return *settings;
}

double EraserSettings::radius()
{
    return std::max(storedNumber(kRadiusKey).value_or(kDefaultRadius), 1.0);
}

double EraserSettings::softness()
{
    return std::clamp(storedNumber(kSoftnessKey).value_or(kDefaultSoftness), 0.0, 1.0);
}

void EraserSettings::setRadius(double radius)
{
    if (!std::isfinite(radius))
        return;
    QSettings().setValue(kRadiusKey, std::max(radius, 1.0));
    emit changed();
}

void EraserSettings::setSoftnessPercent(double percent)
{
    if (!std::isfinite(percent))
        return;
    // 30 is stored as 0.3, the scale softness() reads; 250 is cut to 100 first and stored as 1.
    QSettings().setValue(kSoftnessKey, std::clamp(percent, 0.0, 100.0) / 100);
    emit changed();
}

} // namespace ql
