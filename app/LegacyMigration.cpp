#include "app/LegacyMigration.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace ql::LegacyMigration {

namespace {

// The former product's own settings, where it kept them under its names.
std::unique_ptr<QSettings> formerSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marrowby"),
                                       QStringLiteral("Marrowby"));
}

} // namespace

void migrateDefaults()
{
    QSettings settings;
    if (settings.contains(migratedKey))
        return;
    // Set before copying, so an interrupted copy is not tried again.
    settings.setValue(migratedKey, true);
    const std::unique_ptr<QSettings> former = formerSettings();
    for (const QString& key : former->allKeys()) {
        if (key == openRouterKeySetting || settings.contains(key))
            continue;
        settings.setValue(key, former->value(key));
    }
    settings.sync();
}

void migrateApplicationSupport(const QString& dataRoot)
{
    const QString root = dataRoot.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) : dataRoot;
    if (root.isEmpty())
        return;
    // Each product keeps its data in "<organisation>/<application>" below the root.
    const QString former = QDir(root).filePath(QStringLiteral("Marrowby/Marrowby"));
    const QString current = QDir(root).filePath(QStringLiteral("Quillane/Quillane"));
    const QFileInfo formerInfo(former);
    if (!formerInfo.isDir() || formerInfo.isSymLink() || QFileInfo::exists(current) || QFileInfo(current).isSymLink())
        return;
    QDir().mkpath(QFileInfo(current).absolutePath());
    // A failed move leaves both where they are.
    if (QDir().rename(former, current))
        QDir().rmdir(QFileInfo(former).absolutePath()); // only when nothing else is left in it
}

void moveOpenRouterKeyToKeychain(const KeepSecret& keep)
{
    QSettings settings;
    const std::unique_ptr<QSettings> former = formerSettings();
    // The current settings' value is the newer one.
    QString secret = settings.value(openRouterKeySetting).toString();
    if (secret.isEmpty())
        secret = former->value(openRouterKeySetting).toString();
    const auto forget = [] {
        QSettings().remove(openRouterKeySetting);
        formerSettings()->remove(openRouterKeySetting);
    };
    if (secret.isEmpty()) {
        if (settings.contains(openRouterKeySetting) || former->contains(openRouterKeySetting))
            forget();
        return;
    }
    if (!keep)
        return;
    keep(secret, [forget](bool kept) {
        if (kept)
            forget();
    });
}

} // namespace ql::LegacyMigration
