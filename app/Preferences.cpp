#include "app/Preferences.h"

#include "core/Parallel.h"
#include "core/picture/PictureFile.h"
#include "store/Task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <utility>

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
    // A flag already so is only announced: a write rewrites the settings file and syncs it to the
    // disk, which can hold the window for a quarter of a second while the disk is busy.
    if (flag(key, !value) == value) {
        emit changed(key);
        return;
    }
    setValue(key, value);
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    QSettings().setValue(key, value);
    emit changed(key);
}

QString setAsideUnreadableSettings(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return {};
    const PictureFileRead::Fault fault = checkPictureFile(file, kMaxSettingsFileBytes);
    if (fault != PictureFileRead::Fault::notRegular && fault != PictureFileRead::Fault::tooLarge)
        return {};
    const QString aside = setFileAside(file);
    const QString why = describeFileFault(fault, kMaxSettingsFileBytes);
    return aside.isEmpty() ? QStringLiteral("The settings file can't be read (%1)").arg(why)
                           : QStringLiteral("The settings file can't be read (%1); it was set aside as %2 and settings start afresh")
                                 .arg(why, QFileInfo(aside).fileName());
}

QString settingsFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName()
                  + QStringLiteral(".conf"));
}

namespace {

QThreadPool& settingWrites()
{
    static QThreadPool* const pool = [] {
        QThreadPool* p = newPool(1, "com.quillane.settings");
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// The settings asked for and not yet taken by a write: each key's newest value only.
struct PendingSettings {
    QMutex mutex;
    QHash<QString, QVariant> values;
    bool writeQueued = false;
};

PendingSettings& pendingSettings()
{
    // Kept past the end of main, as the pool that writes them.
    static PendingSettings* const pending = new PendingSettings;
    return *pending;
}

} // namespace

void writeSettingLater(const QString& key, const QVariant& value)
{
    PendingSettings& pending = pendingSettings();
    const QMutexLocker lock(&pending.mutex);
    pending.values.insert(key, value);
    if (std::exchange(pending.writeQueued, true))
        return;
    // Settings asked for while the disk is slow are written together, each at its newest: a long
    // session opening wrote its list once per document, and quitting waited for every one.
    runInBackground(settingWrites(), [] {
        QHash<QString, QVariant> values;
        {
            const QMutexLocker lock(&pendingSettings().mutex);
            values.swap(pendingSettings().values);
            pendingSettings().writeQueued = false;
        }
        QSettings settings;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it->isValid())
                settings.setValue(it.key(), *it);
            else
                settings.remove(it.key());
    });
}

void flushSettingWrites()
{
    settingWrites().waitForDone();
}

} // namespace ql
