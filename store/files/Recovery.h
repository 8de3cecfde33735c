#pragma once

#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace ql {

// A recovery snapshot on disk: the document, its sidecar and the file it belongs to.
struct Recovery {
    QString snapshot;
    QString sidecar;
    std::optional<QString> original;
    // The file was changed after the snapshot was taken: the snapshot comes back beside it, as
    // an untitled copy, and the file keeps its own content.
    bool asCopy = false;
    // Held while this instance is to restore the pair, so no other instance takes it too.
    std::shared_ptr<QLockFile> claim;
};

} // namespace ql
