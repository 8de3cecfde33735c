#pragma once

#include <QString>

#include <optional>

namespace ql {

// A recovery snapshot on disk: the document, its sidecar and the file it belongs to.
struct Recovery {
    QString snapshot;
    QString sidecar;
    std::optional<QString> original;
};

} // namespace ql
