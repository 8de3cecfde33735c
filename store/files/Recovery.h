#pragma once

#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace ql {

// A recovery snapshot on disk: the document, its sidecar and the file it belongs to.
// A recovery snapshot larger than this is not read: no document this app holds in memory
// writes one, and restoring it would take several times as much.
inline constexpr qint64 kMaxSnapshotBytes = 1LL << 30;

struct Recovery {
    QString snapshot;
    QString sidecar;
    std::optional<QString> original;
    // Why the snapshot comes back beside its file as an untitled copy, the file keeping its own
    // content: the file was changed after the snapshot was taken, or a newer snapshot of the
    // same file comes back as the file's own unsaved work.
    enum class AsCopy { no, fileChanged, newerWorkRestored };
    AsCopy asCopy = AsCopy::no;
    // Held while this instance is to restore the pair, so no other instance takes it too.
    std::shared_ptr<QLockFile> claim;
};

} // namespace ql
