// The Figma reader's fuzz target (fuzz/CMakeLists.txt): any bytes must give a document or an
// error that says why.
#include "core/fig/FigReader.h"

#include <QtEndian>
#include <cstddef>
#include <zlib.h>
#include <cstdint>

// Mutated deflate streams rarely decompress: an input starting with "RAWK" holds the two chunks
// uncompressed (each after its little-endian length) and is packed here into a sound canvas.fig.
static QByteArray packRaw(const QByteArray& in)
{
    QByteArray file("fig-kiwi\x14\0\0\0", 12);
    qsizetype at = 4;
    for (int chunk = 0; chunk < 2; ++chunk) {
        quint32 length = 0;
        if (at + 4 <= in.size())
            length = qFromLittleEndian<quint32>(in.constData() + at);
        at += 4;
        const QByteArray raw = in.mid(at, qsizetype(std::min<quint64>(length, quint64(std::max<qsizetype>(in.size() - at, 0)))));
        at += raw.size();
        z_stream zs{};
        deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        QByteArray out(qsizetype(deflateBound(&zs, uLong(raw.size()))), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
        zs.avail_in = uInt(raw.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_FINISH);
        out.resize(qsizetype(zs.total_out));
        deflateEnd(&zs);
        char len[4];
        qToLittleEndian<quint32>(quint32(out.size()), len);
        file.append(len, 4);
        file += out;
    }
    return file;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ql::ImportContext context;
    // No font database: text is measured by the estimates every headless reader uses.
    context.fonts = &ql::FontService::estimates();
    ql::FigReader::Limits& limits = context.limits.fig;
    limits.zip.maxTotalSize = 64 << 20;
    limits.zip.maxEntrySize = 32 << 20;
    limits.maxChunkSize = 32 << 20;
    limits.kiwi.maxValues = 500000;
    limits.maxLayers = 20000;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (bytes.startsWith("RAWK"))
        bytes = packRaw(bytes);
    const ql::ImportResult result = ql::FigReader::readData(bytes, context);
    if (!result.ok() && result.error().isEmpty())
        __builtin_trap(); // every failure must say why
    return 0;
}
