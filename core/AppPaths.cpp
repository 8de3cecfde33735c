/*
 * Joins the name to Qt's writable application data location; an absolute name comes back
 * unchanged.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace ql {

QString appDataFolder(const QString& name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(name);
}

} // namespace ql
