/*
 * Checksums a picture's bytes with zlib and joins the result with their length into the text key
 * under which a document stores them.
 */
#include "core/ImageKey.h"

#include <zlib.h>

namespace ql {

uint32_t crc32(const QByteArray& bytes)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const auto* data = reinterpret_cast<const Bytef*>(bytes.constData());
    qsizetype left = bytes.size();
    // zlib takes at most a uInt at a time.
    while (left > 0) {
        // With 3 GiB left, the loop takes 1 GiB three times.
        const uInt chunk = left > qsizetype(1u << 30) ? (1u << 30) : uInt(left);
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return uint32_t(crc);
}

QString imageContentKey(const QByteArray& bytes)
{
    return QStringLiteral("images/%1-%2.png").arg(crc32(bytes)).arg(bytes.size());
}

} // namespace ql
