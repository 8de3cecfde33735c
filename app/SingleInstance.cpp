#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace ql {

namespace {

// The peer of a local connection must be this user: the socket folder is private, and the
// peer's credentials are checked as well.
bool peerIsThisUser(const QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

bool decode(const QByteArray& bytes, QStringList& paths, QList<QUrl>& addresses)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > quint32(SingleInstance::kMaxPaths))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString p;
        in >> p;
        if (in.status() != QDataStream::Ok || p.contains(QChar(0)))
            return false;
        if (SingleInstance::isAppAddress(p)) {
            const QUrl address(p, QUrl::StrictMode);
            if (!address.isValid())
                return false;
            addresses << address;
            continue;
        }
        if (!QDir::isAbsolutePath(p))
            return false;
        paths << QDir::cleanPath(p);
    }
    return in.atEnd();
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent)
    , folder_(folder)
    , name_(name)
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

QString SingleInstance::defaultFolder()
{
    // Qt makes the runtime folder private to the user (0700) or refuses it.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

bool SingleInstance::claim()
{
    QDir().mkpath(folder_);
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(name_ + QStringLiteral(".lock")));
    lock_->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (!lock_->tryLock(100)) {
        lock_.reset();
        return false;
    }
    const QString socketPath = QDir(folder_).filePath(name_ + QStringLiteral(".socket"));
    // The lock is ours, so a socket file left here belongs to a process that has ended.
    QLocalServer::removeServer(socketPath);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        qWarning("Quillane: can't listen for later launches: %s", qPrintable(server_->errorString()));
        return true; // still the one instance; later launches will say they found none
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (held_.size() >= size_t(kMaxConnections)) {
            // The oldest connection that has sent nothing makes room, so that a process holding
            // connections open never keeps a launch out (nor takes the app's descriptors).
            const auto idle = std::find_if(held_.begin(), held_.end(), [](const Held& h) { return h.buffer->isEmpty(); });
            if (idle == held_.end()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QLocalSocket* oldest = idle->socket;
            held_.erase(idle);
            oldest->abort();
            oldest->deleteLater();
        }
        auto buffer = std::make_shared<QByteArray>();
        held_.push_back({socket, buffer});
        connect(socket, &QObject::destroyed, this, [this, socket] {
            std::erase_if(held_, [socket](const Held& h) { return h.socket == socket; });
        });
        // A launch hands its files over at once: a connection still open after the deadline is closed.
        QTimer::singleShot(deadline_, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            QStringList paths;
            QList<QUrl> addresses;
            const bool ok = buffer->size() <= kMaxMessageBytes && decode(*buffer, paths, addresses);
            socket->deleteLater();
            if (!ok)
                return;
            for (const QUrl& address : addresses)
                emit addressed(address);
            // A launch that only carries an address is no request to open or show a document.
            if (!paths.isEmpty() || addresses.isEmpty())
                emit launched(paths);
        });
    }
}

bool SingleInstance::isAppAddress(const QString& argument)
{
    return argument.startsWith(QLatin1String("quillane:"), Qt::CaseInsensitive);
}

bool SingleInstance::forward(const QStringList& paths) const
{
    QLocalSocket socket;
    socket.connectToServer(QDir(folder_).filePath(name_ + QStringLiteral(".socket")));
    if (!socket.waitForConnected(2000))
        return false;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    const QStringList sent = paths.mid(0, kMaxPaths);
    out << quint32(sent.size());
    for (const QString& p : sent)
        out << (isAppAddress(p) ? p : QDir::cleanPath(QDir::current().absoluteFilePath(p)));
    socket.write(bytes);
    if (!socket.waitForBytesWritten(2000))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
    return true;
}

} // namespace ql
