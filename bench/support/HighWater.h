#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <malloc.h>

namespace ql::bench {

// This process's resident high-water mark (VmHWM) in MB, or -1 when unreadable.
inline double highWaterMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Starts the high-water mark again from what is resident now, so one case's peak is its own.
inline void resetHighWater()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace ql::bench
