#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace ql {

// CRC-32 (zlib's polynomial) of a byte string.
uint32_t crc32(const QByteArray& bytes);

// The content key under which a picture's bytes live in a document: "images/", the decimal
// CRC-32 of the bytes, "-", the decimal byte count, ".png" (whatever the bytes' format, which is
// kept as placed). The same bytes always get the same key.
QString imageContentKey(const QByteArray& bytes);

} // namespace ql
