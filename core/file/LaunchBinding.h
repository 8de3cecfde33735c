#pragma once

#include <QString>

namespace ql {

// Making this application the one that opens a saved document. On Linux the desktop entry and
// its MIME type (installed with the application) do that for every file at once; there is no
// per-file binding to claim, so `claim` does nothing and reports success.
struct LaunchBinding {
    static inline const QString defaultBundleID = QStringLiteral("com.quillane.Quillane");

    static bool claim(const QString& filePath, const QString& bundleID) { return true; }
};

} // namespace ql
