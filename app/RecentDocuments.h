#pragma once

#include <QObject>
#include <QStringList>

namespace ql {

// The recently opened and saved files behind File > Open Recent: stored under the setting
// "recentDocuments" (newest first, at most 10) and mirrored into the desktop's recent-files list.
class RecentDocuments : public QObject {
    Q_OBJECT
public:
    static RecentDocuments& shared();

    // The stored paths whose files exist, newest first.
    const QStringList& urls() const { return urls_; }

    void note(const QString& path);
    void refresh();
    void clear();

    // The list rule: the new path first, then every other old path in order; at most 10.
    static QStringList adding(const QString& path, const QStringList& list);
    static constexpr int kLimit = 10;

signals:
    void urlsChanged();

private:
    RecentDocuments();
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
