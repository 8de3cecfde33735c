#include "app/Preferences.h"

#include <QSettings>

namespace ql {

Preferences& Preferences::shared()
{
    static Preferences* instance = new Preferences;
    return *instance;
}

bool Preferences::flag(const QString& key, bool fallback) const
{
    const QVariant v = QSettings().value(key);
    if (!v.isValid())
        return fallback;
    // Settings files keep booleans as text.
    const QString text = v.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return fallback;
}

void Preferences::setFlag(const QString& key, bool value)
{
    setValue(key, value);
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
    emit changed(key);
}

} // namespace ql
