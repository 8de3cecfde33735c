#pragma once

#include <QByteArray>
#include <QString>

namespace ql {

// The bytes of a picture file, read only when the path names a regular file of at most
// `maxBytes`. The file is opened without waiting (a FIFO or a device never makes the read wait
// for a writer) and its type is checked on the opened descriptor, not on the path, so a path
// swapped for a pipe between a check and the open changes nothing. With `noFollow`, a path whose
// last part is a symbolic link is refused (for paths already resolved and checked by the caller).
struct PictureFileRead {
    enum class Fault { none, cannotOpen, notRegular, tooLarge, changed };
    QByteArray bytes;
    Fault fault = Fault::none;

    explicit operator bool() const { return fault == Fault::none; }
};

PictureFileRead readPictureFile(const QString& path, qint64 maxBytes, bool noFollow = false);

} // namespace ql
