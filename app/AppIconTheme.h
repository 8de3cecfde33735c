#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <optional>

namespace ql {

// One of the twelve app icon themes: the window icon, the toolbar's app icon, the Icon settings
// pane and the chat's avatar show it. The chosen theme is the setting "appIconTheme".
class AppIconTheme {
public:
    enum Value { gradient, rainbow, blue, purple, pink, red, green, gold, camo, black, gray, white };

    constexpr AppIconTheme(Value value) : value_(value) {}

    static const std::array<AppIconTheme, 12>& allCases();
    // The theme whose raw value is exactly `raw`; none for any other text.
    static std::optional<AppIconTheme> fromRaw(const QString& raw);
    // The stored choice; gradient when it is missing or names no theme.
    static AppIconTheme current();
    static inline const QString settingsKey = QStringLiteral("appIconTheme");

    Value value() const { return value_; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // The name the Icon pane shows.
    QString displayName() const;

    // The full-size artwork (square); null when it cannot be made.
    QImage image() const;
    // The artwork at `points` by `points`, made at three times as many pixels; null when it
    // cannot be made. Each size of each theme is made once per process.
    QPixmap thumbnail(double points) const;

    // Thumbnails by "raw@pixels"; entries stay until the process ends.
    static QHash<QString, QPixmap>& thumbnailCache();

    // The pixel size of the full artwork.
    static constexpr int kImagePixels = 512;

    friend bool operator==(AppIconTheme a, AppIconTheme b) { return a.value_ == b.value_; }

private:
    Value value_;
};

inline size_t qHash(AppIconTheme theme, size_t seed = 0)
{
    return ::qHash(theme.rawValue(), seed);
}

} // namespace ql
