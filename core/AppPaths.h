#pragma once

#include <QString>

namespace ql {

// A folder inside the app's own data folder (the per-user application data location, e.g.
// ~/.local/share/Quillane), for "Recovery" and "Conversations". Not created here.
QString appDataFolder(const QString& name);

} // namespace ql
