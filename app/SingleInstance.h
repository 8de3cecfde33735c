#pragma once

#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <list>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace ql {

// One running app per user: the first process holds a lock file and listens on a local socket
// in a folder private to the user; a later launch hands its file arguments to it and exits,
// so two processes never share recovery snapshots, the session list or the agent port.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds the lock and the socket (the user's runtime folder in the app); `name`
    // tells apart separate instances (the interface-test mode has its own).
    SingleInstance(const QString& folder, const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance and listens for later launches.
    bool claim();
    // Hands file paths (made absolute) and "quillane:" addresses (as they are) to the running
    // instance; false when none could be reached.
    bool forward(const QStringList& paths) const;

    // An argument that is one of the app's own "quillane:" addresses rather than a file.
    static bool isAppAddress(const QString& argument);

    static constexpr qsizetype kMaxMessageBytes = 1 << 20;
    static constexpr int kMaxPaths = 1000;
    // Connections open at once; beyond it the oldest that has sent nothing is closed.
    static constexpr int kMaxConnections = 64;

    // How long a connection may stay open (a launch sends its files at once).
    void setDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

    static QString defaultFolder();

signals:
    // A later launch asked for these files (absolute paths; empty when it named none).
    void launched(const QStringList& paths);
    // A later launch carried one of the app's own addresses (a sign-in page sending the browser
    // back to the app).
    void addressed(const QUrl& address);

private:
    void accept();
    void receive(QLocalSocket* socket);

    QString folder_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    struct Held {
        QLocalSocket* socket;
        std::shared_ptr<QByteArray> buffer;
    };
    std::list<Held> held_; // open connections, oldest first
    std::chrono::milliseconds deadline_{10'000};
};

} // namespace ql
