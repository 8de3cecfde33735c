#pragma once

#include "core/file/Wire.h"
#include "core/file/Zip.h"
#include "core/picture/Png.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Small files that ask a reader for far more memory or time than their size suggests, built
// here rather than kept as files (some unpack to hundreds of megabytes). The reader tests open
// them, and the fuzz corpora take them as seeds.
namespace ql::hostile {

// ---------------------------------------------------------------------------------------------
// Writers

inline QByteArray zstdFrame(const QByteArray& raw)
{
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
    const size_t n = ZSTD_compress(out.data(), size_t(out.size()), raw.constData(), size_t(raw.size()), 9);
    out.resize(ZSTD_isError(n) ? 0 : qsizetype(n));
    return out;
}

inline QByteArray deflateRaw(const QByteArray& in)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&zs, uLong(in.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A document file of the own format around the given page records (each already a page's
// encoded layer records) and an index listing `pageCount` pages, all pointing at the first
// page chunk. The index is written once and repeated, so millions of entries stay quick.
inline QByteArray ownFile(const QByteArray& pageRecords, qint64 pageCount = 1)
{
    auto pack = [](wire::Writer& w, const QByteArray& raw) {
        w.bytes().append(char(1)); // zstd
        w.varuint(uint64_t(raw.size()));
        w.raw(zstdFrame(raw));
    };
    wire::Writer page;
    page.varuint(0);
    pack(page, pageRecords);
    const QByteArray pageChunk = page.take();

    wire::Writer entry;
    const qsizetype s = entry.begin(2);
    entry.fieldString(1, QStringLiteral("P"));
    entry.fieldVarint(2, 0);
    entry.fieldVarint(3, 0);
    entry.fieldVarint(4, uint64_t(pageChunk.size()));
    entry.end(s);
    wire::Writer ix;
    ix.fieldVarint(1, 0);
    ix.raw(entry.bytes().repeated(pageCount));
    ix.fieldVarint(4, uint64_t(12 + pageChunk.size()));
    wire::Writer index;
    index.varuint(1);
    index.varuint(1);
    pack(index, ix.bytes());

    QImage cover(1, 1, QImage::Format_RGB32);
    cover.fill(Qt::white);
    QByteArray file(png::kSignature, 8);
    file += png::imageChunks(cover);
    file += png::chunk("qlIx", index.bytes());
    file += png::chunk("qlPg", pageChunk);
    file += png::chunk("IEND", QByteArray());
    return file;
}

// One page of `layers` empty layer records, two bytes each.
inline QByteArray ownFileWithEmptyLayers(qint64 layers)
{
    return ownFile(QByteArray("\x12\x00", 2).repeated(layers));
}

// An index that lists `pages` pages.
inline QByteArray ownFileWithPages(qint64 pages)
{
    return ownFile(QByteArray(), pages);
}

// Kiwi's encoding, for Figma files with a schema of our own.
struct KiwiWriter {
    QByteArray out;
    void byte(int b) { out.append(char(b)); }
    void varUint(uint32_t v)
    {
        do {
            uint8_t b = v & 127;
            v >>= 7;
            if (v)
                b |= 128;
            out.append(char(b));
        } while (v);
    }
    void varInt(int32_t v) { varUint(uint32_t((v << 1) ^ (v >> 31))); }
    void string(const char* s) { out.append(s, qsizetype(std::strlen(s) + 1)); }
    void string(const QByteArray& s) { out.append(s.constData(), s.size() + 1); }
    void varFloat(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        bits = (bits >> 23) | (bits << 9);
        if ((bits & 255) == 0) {
            byte(0);
            return;
        }
        for (int i = 0; i < 4; ++i)
            byte(int((bits >> (8 * i)) & 255));
    }
};

// canvas.fig of the "fig-kiwi" encoding: the schema chunk and the message chunk, deflated.
inline QByteArray figFile(const QByteArray& schema, const QByteArray& message)
{
    QByteArray file("fig-kiwi");
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file.append(char((v >> (8 * i)) & 255));
    };
    u32(20);
    for (const QByteArray& chunk : {deflateRaw(schema), deflateRaw(message)}) {
        u32(uint32_t(chunk.size()));
        file += chunk;
    }
    return file;
}

// A schema whose one struct claims `fields` fields, each four bytes of zeros.
inline QByteArray figFileWithFieldCount(uint32_t fields)
{
    KiwiWriter w;
    w.varUint(1);
    w.string("Message");
    w.byte(1);
    w.varUint(fields);
    w.out.append(QByteArray(qsizetype(fields) * 4, '\0'));
    return figFile(w.out, QByteArray(1, '\0'));
}

// A message holding `copies` values of an enum whose one value has a name of `nameBytes`.
inline QByteArray figFileWithLongEnumName(int nameBytes, uint32_t copies)
{
    KiwiWriter w;
    w.varUint(2);
    w.string("Message");
    w.byte(2);
    w.varUint(1);
    w.string("values");
    w.varInt(1);
    w.byte(1);
    w.varUint(1);
    w.string("Name");
    w.byte(0);
    w.varUint(1);
    w.string(QByteArray(nameBytes, 'n'));
    w.varInt(0);
    w.byte(0);
    w.varUint(0);
    KiwiWriter m;
    m.varUint(1);
    m.varUint(copies);
    m.out.append(QByteArray(qsizetype(copies), '\0'));
    m.varUint(0);
    return figFile(w.out, m.out);
}

// A Sketch file whose pages are the given JSON texts.
inline QByteArray sketchFile(const std::vector<QByteArray>& pages)
{
    std::vector<std::pair<QString, QByteArray>> entries;
    QByteArray refs;
    for (size_t i = 0; i < pages.size(); ++i) {
        const QString name = QStringLiteral("pages/p%1").arg(i);
        refs += (i ? "," : "") + QByteArray("{\"_ref\":\"") + name.toUtf8() + "\"}";
        entries.emplace_back(name + QStringLiteral(".json"), pages[i]);
    }
    entries.emplace_back(QStringLiteral("document.json"), "{\"pages\":[" + refs + "]}");
    return Zip::writeToBytes(entries).value_or(QByteArray());
}

// A page carrying an array of `count` numbers, mostly zeros with a few ones at random, next to
// its one rectangle: the text deflates well, yet not so well that the zip ratio cap notices.
inline QByteArray sketchPageWithNumbers(qint64 count)
{
    QByteArray page("{\"_class\":\"page\",\"name\":\"Numbers\",\"layers\":[{\"_class\":\"rectangle\",\"name\":\"R\","
                    "\"frame\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10}}],\"numbers\":[");
    const qsizetype start = page.size();
    page.resize(start + count * 2);
    uint32_t seed = 12345;
    for (qint64 i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        page[start + 2 * i] = (seed >> 16) % 16 == 0 ? '1' : '0';
        page[start + 2 * i + 1] = ',';
    }
    page += "0]}";
    return page;
}

// `pages` pages of about a megabyte each (under the size at which the zip ratio cap applies), of
// one-number arrays: parsed, each page takes some 40 times its text.
inline QByteArray sketchFileWithNestedArrayPages(int pages)
{
    const QByteArray page = "{\"_class\":\"page\",\"name\":\"P\",\"layers\":[],\"arrays\":["
                            + QByteArray("[1],").repeated(250'000) + "[1]]}";
    return sketchFile(std::vector<QByteArray>(size_t(pages), page));
}

// A symbol of `texts` text layers, and on the page an instance of it with `overrides`
// overrides that match none of them but the last.
inline QByteArray sketchFileWithOverrides(int texts, int overrides)
{
    QByteArray layers;
    for (int i = 0; i < texts; ++i)
        layers += (i ? "," : "") + QByteArray("{\"_class\":\"text\",\"do_objectID\":\"T") + QByteArray::number(i)
                  + "\",\"name\":\"t\",\"frame\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},"
                    "\"attributedString\":{\"string\":\"master\"}}";
    QByteArray values;
    for (int i = 0; i < overrides; ++i)
        values += (i ? "," : "") + QByteArray("{\"overrideName\":\"X") + QByteArray::number(i)
                  + "_stringValue\",\"value\":\"o\"}";
    values += ",{\"overrideName\":\"T" + QByteArray::number(texts - 1) + "_stringValue\",\"value\":\"last\"}";
    const QByteArray page = "{\"_class\":\"page\",\"name\":\"Page\",\"layers\":["
                            "{\"_class\":\"symbolMaster\",\"name\":\"S\",\"symbolID\":\"S1\","
                            "\"frame\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"layers\":["
                            + layers
                            + "]},{\"_class\":\"symbolInstance\",\"name\":\"I\",\"symbolID\":\"S1\","
                              "\"frame\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"overrideValues\":["
                            + values + "]}]}";
    return sketchFile({page});
}

// An SVG of `paths` paths, each `chars` characters of the same short command (arcs by default:
// each becomes cubic curves).
inline QByteArray svgWithLongPaths(int paths, qsizetype chars, const QByteArray& step = " a1 1 0 1 1 1 1")
{
    const QByteArray d = "M0 0" + step.repeated(chars / step.size());
    QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">");
    for (int i = 0; i < paths; ++i)
        svg += "<path d=\"" + d + "\"/>";
    return svg + "</svg>";
}

// One path of `arcs` arcs drawn `copies` times through <use>.
inline QByteArray svgWithPathCopies(int arcs, int copies)
{
    const QByteArray d = "M0 0" + QByteArray(" a1 1 0 1 1 1 1").repeated(arcs);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" "
           "height=\"100\"><path id=\"p\" d=\""
           + d + "\"/>" + QByteArray("<use xlink:href=\"#p\"/>").repeated(copies) + "</svg>";
}

} // namespace ql::hostile
