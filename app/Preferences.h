#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace ql {

// The user settings that several windows show at once ("showChat", "chatCollapsed"): every
// window reads them here and redraws when one changes, so a change in one window shows in all.
class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences& shared();

    bool flag(const QString& key, bool fallback) const;
    void setFlag(const QString& key, bool value);
    void toggle(const QString& key, bool fallback) { setFlag(key, !flag(key, fallback)); }
    // Stores any other shared setting and tells every window.
    void setValue(const QString& key, const QVariant& value);

    static inline const QString showChat = QStringLiteral("showChat");
    static inline const QString chatCollapsed = QStringLiteral("chatCollapsed");

signals:
    void changed(const QString& key);
};

// QSettings reads its whole file on first use, on the thread that asks. Before anything asks, a
// settings file that is no regular file (a link to a device) or larger than this (a value blown
// up by a broken sync client) is set aside beside it, and the app starts with fresh settings.
// What was done, for a status line; empty when the file is fine or absent.
inline constexpr qint64 kMaxSettingsFileBytes = 8LL << 20;
QString setAsideUnreadableSettings(const QString& file);
// The user's settings file, as QSettings finds it, without opening it.
QString settingsFilePath();

// Writes one setting off the main thread, after every write asked for before it; an invalid
// value removes the setting. Each write rewrites the whole file and waits for the disk, which on
// a busy disk held the window for hundreds of milliseconds at every file opened; settings asked
// for while a write is on its way are written together by the next one.
void writeSettingLater(const QString& key, const QVariant& value);
// Waits until every setting asked for is written (before quitting, or before reading one back).
void flushSettingWrites();

} // namespace ql
