#include "core/picture/PictureFile.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ql {

PictureFileRead readPictureFile(const QString& path, qint64 maxBytes, bool noFollow)
{
    using Fault = PictureFileRead::Fault;
#ifdef Q_OS_UNIX
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (noFollow)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return {{}, Fault::cannotOpen};
    const auto closeLater = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return {{}, Fault::cannotOpen};
    if (!S_ISREG(status.st_mode))
        return {{}, Fault::notRegular};
    if (status.st_size > maxBytes)
        return {{}, Fault::tooLarge};
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    char spill = 0;
    for (;;) {
        // One byte past the stated size tells a file that grew after fstat from one that did not.
        char* into = filled < bytes.size() ? bytes.data() + filled : &spill;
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
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, Fault::cannotOpen};
    if (bytes.size() > maxBytes)
        return {{}, Fault::tooLarge};
    return {std::move(bytes), Fault::none};
#endif
}

} // namespace ql
