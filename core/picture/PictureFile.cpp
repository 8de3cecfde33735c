/*
 * Reads picture files whole into memory, and moves unusable ones out of the way. On Unix, checking
 * and reading share one helper that opens the path and judges type and size on the descriptor, so
 * the file judged is the file read. Elsewhere both ask QFileInfo before any open. Refusals travel
 * as a Fault, which can be turned into words for the user.
 */
#include "core/picture/PictureFile.h"

#include "core/Parallel.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ql {

namespace {

#ifdef Q_OS_UNIX
// Opens without waiting and checks the opened descriptor; `fd` is -1 unless the fault is none.
struct Opened {
    int fd = -1;
    qint64 size = 0;
    PictureFileRead::Fault fault = PictureFileRead::Fault::none;
};

// On success the caller owns the descriptor and must close it; every fault path returns with
// nothing left open.
Opened openChecked(const QString& path, qint64 maxBytes, bool noFollow)
{
    using Fault = PictureFileRead::Fault;
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before fstat could
    // refuse it. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (noFollow)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return {-1, 0, Fault::cannotOpen};
    struct stat status {};
    Fault fault = Fault::none;
    // Type comes before size, since st_size says nothing useful about a pipe or a device. A file
    // of exactly maxBytes passes.
    if (::fstat(fd, &status) != 0)
        fault = Fault::cannotOpen;
    else if (!S_ISREG(status.st_mode))
        fault = Fault::notRegular;
    else if (status.st_size > maxBytes)
        fault = Fault::tooLarge;
    if (fault != Fault::none) {
        ::close(fd);
        return {-1, 0, fault};
    }
    return {fd, qint64(status.st_size), fault};
}
#endif

} // namespace

PictureFileRead::Fault checkPictureFile(const QString& path, qint64 maxBytes)
{
#ifdef Q_OS_UNIX
    const Opened opened = openChecked(path, maxBytes, false);
    // Only the verdict is wanted, so the descriptor is given back at once.
    if (opened.fd >= 0)
        ::close(opened.fd);
    return opened.fault;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return PictureFileRead::Fault::cannotOpen;
    if (!info.isFile())
        return PictureFileRead::Fault::notRegular;
    return info.size() > maxBytes ? PictureFileRead::Fault::tooLarge : PictureFileRead::Fault::none;
#endif
}

QString describeFileFault(PictureFileRead::Fault fault, qint64 maxBytes)
{
    using Fault = PictureFileRead::Fault;
    switch (fault) {
    case Fault::none:
        break;
    case Fault::cannotOpen:
        return QStringLiteral("the file couldn't be read");
    case Fault::notRegular:
        return QStringLiteral("not a regular file");
    case Fault::tooLarge:
        // Whole mebibytes, rounded down: 268435456 >> 20 gives 256.
        return QStringLiteral("larger than %1 MB").arg(maxBytes >> 20);
    case Fault::changed:
        return QStringLiteral("the file changed while it was read");
    }
    return {};
}

QString setFileAside(const QString& path)
{
    // Tries .set-aside, then -2 up to -99. The first free name decides: if the rename to it fails,
    // no other is tried.
    for (int n = 1; n < 100; ++n) {
        const QString aside = path + QStringLiteral(".set-aside") + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
#ifdef Q_OS_UNIX
        struct stat status {};
        // lstat also sees a dangling link as a taken name; rename() would silently replace
        // whatever stands there.
        if (::lstat(QFile::encodeName(aside).constData(), &status) == 0)
            continue;
        // rename() moves a link itself and never copies: a link to a device stays a link.
        return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0 ? aside : QString();
#else
        if (QFileInfo::exists(aside))
            continue;
        return QFile::rename(path, aside) ? aside : QString();
#endif
    }
    return {};
}

QThreadPool& fileReadPool()
{
    // Painting waits on the global pool, so a read that never ends (a network volume that hangs)
    // must never hold one of its threads. Never destroyed: the application's end does not wait
    // for a read still under way.
    static QThreadPool* const pool = newPool(4, "com.quillane.files");
    return *pool;
}

PictureFileRead readPictureFile(const QString& path, qint64 maxBytes, bool noFollow)
{
    using Fault = PictureFileRead::Fault;
#ifdef Q_OS_UNIX
    const Opened opened = openChecked(path, maxBytes, noFollow);
    if (opened.fault != Fault::none)
        return {{}, opened.fault};
    const int fd = opened.fd;
    const auto closeLater = qScopeGuard([fd] { ::close(fd); });
    // Left uninitialized because the reads overwrite it; the truncate below drops any part they
    // did not reach.
    QByteArray bytes(qsizetype(opened.size), Qt::Uninitialized);
    qsizetype filled = 0;
    char spill = 0;
    for (;;) {
        // One byte past the stated size tells a file that grew after fstat from one that did not.
        char* into = filled < bytes.size() ? bytes.data() + filled : &spill;
        // Never 0: a read of no bytes returns 0 and would pass for the end of the file. An empty
        // file goes straight to the spill byte.
        const size_t room = filled < bytes.size() ? size_t(bytes.size() - filled) : 1;
        const ssize_t n = ::read(fd, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {{}, Fault::cannotOpen};
        if (n == 0)
            break;
        if (into == &spill)
            return {{}, Fault::changed};
        // A read may give less than asked. With 10 bytes stated and 6 read, the next asks for 4 at
        // offset 6.
        filled += n;
    }
    bytes.truncate(filled);
    return {std::move(bytes), Fault::none};
#else
    const QFileInfo info(path);
    if (!info.exists() || (noFollow && info.isSymLink()))
        return {{}, Fault::cannotOpen};
    if (!info.isFile())
        return {{}, Fault::notRegular};
    if (info.size() > maxBytes)
        return {{}, Fault::tooLarge};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, Fault::cannotOpen};
    // Asking for one byte beyond the limit exposes a file that outgrew it after the size check,
    // without reading the rest.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, Fault::cannotOpen};
    if (bytes.size() > maxBytes)
        return {{}, Fault::tooLarge};
    return {std::move(bytes), Fault::none};
#endif
}

} // namespace ql
