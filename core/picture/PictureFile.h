#pragma once

#include <QByteArray>
#include <QString>

class QThreadPool;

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

// Picture files larger than this are not read (open, drop, paste, place): the bytes go into the
// document as they are, and a file that large is no picture anyone meant to place.
inline constexpr qint64 kMaxPictureFileBytes = 256LL << 20;

// Checks `path` the way `readPictureFile` does, without reading: `none` when it names a regular
// file of at most `maxBytes`. Readers that open the file themselves call it first, so that no
// open or read of theirs can wait on a pipe or a device.
PictureFileRead::Fault checkPictureFile(const QString& path, qint64 maxBytes);

// Why a file was refused, for "Could not open <name>: <reason>".
QString describeFileFault(PictureFileRead::Fault fault, qint64 maxBytes);

// Moves a file that can't be used (too large, not a regular file, damaged) out of the way,
// beside where it was, as "NAME.set-aside" (or "NAME.set-aside-2", ...): never deleted, since it
// may be the only copy of someone's work. A symbolic link is moved, not what it points to. The
// new path; empty when it could not be moved.
QString setFileAside(const QString& path);

// The threads that read and decode the files and pages the user opens, drops or pastes, and the
// pictures placed. Painting never waits on them, and quitting does not wait for a read still
// under way.
QThreadPool& fileReadPool();

} // namespace ql
