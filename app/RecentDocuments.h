#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace ql {

// The recently opened and saved files behind File > Open Recent: stored under the setting
// "recentDocuments" (newest first, at most 10) and mirrored into the desktop's recent-files list.
class RecentDocuments : public QObject {
    Q_OBJECT
public:
    static RecentDocuments& shared();

    // The stored paths, newest first, without those whose files were found missing. Each file is
    // looked for off the main thread, one at a time, and the list changes as the answers come:
    // an entry whose answer never comes (a hung network volume) stays.
    const QStringList& urls() const { return urls_; }

    // Whether an answer is still awaited.
    bool isChecking() const { return !checking_.isEmpty(); }

    void note(const QString& path);
    void refresh();
    void clear();

    // Looks for a file: its canonical path when it exists, none when it does not. Runs on a file
    // reader's thread; tests replace it.
    static inline std::function<std::optional<QString>(const QString& path)> check;

    // The list rule: the new path first, then every other old path in order; at most 10.
    static QStringList adding(const QString& path, const QStringList& list);
    static constexpr int kLimit = 10;

signals:
    void urlsChanged();

private:
    RecentDocuments();
    // Shows the stored `list` and asks about its files.
    void show(const QStringList& list);
    // Puts the answers so far into `urls_`.
    void publish();
    // Asks about the next stored path not answered yet, unless an answer is still awaited.
    void checkNext();

    QStringList stored_;                            // the stored list, cut to what the menu shows
    QHash<QString, std::optional<QString>> answers_; // the last answer for each stored path
    QSet<QString> answered_;                         // the paths answered since the last refresh
    QString checking_;                              // the path whose answer is awaited
    QStringList urls_;
};

// The desktop's shared list of recently used files (the freedesktop.org recently-used.xbel).
// Its writes run one after another off the main thread; a list that is too large or no regular
// file is set aside, with a status line.
namespace DesktopRecentFiles {
void add(const QString& path);
// Removes the entries this app added.
void clearOwn();
// Waits until every write asked for has finished.
void flush();
QString storePath();
} // namespace DesktopRecentFiles

} // namespace ql
