#pragma once

#include "core/Result.h"
#include "core/import/ImportLimits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct zip;

namespace ql {

// Reads a zip archive from a file or from memory, entry by entry, without extracting it to disk.
// Archives come from untrusted files: entry counts, decompressed sizes and compression ratios
// are capped, and every failure is a sentence for people in `error()`.
class Zip {
public:
    using Limits = ZipLimits;

    struct Entry {
        QString name;
        qint64 size = 0;           // decompressed, as the archive declares it
        qint64 compressedSize = 0;
    };

    Zip();
    ~Zip();
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // The archive, or why the data is no readable zip archive.
    static Result<std::unique_ptr<Zip>> open(const QString& path);
    static Result<std::unique_ptr<Zip>> open(const QString& path, Limits limits);
    static Result<std::unique_ptr<Zip>> fromBytes(QByteArray bytes);
    static Result<std::unique_ptr<Zip>> fromBytes(QByteArray bytes, Limits limits);

    // Whether bytes start like a zip archive.
    static bool looksLikeZip(const QByteArray& head);

    const std::vector<Entry>& entries() const { return entries_; }
    bool contains(const QString& name) const { return indexOf(name) >= 0; }
    int indexOf(const QString& name) const;

    // The decompressed bytes of an entry, or why not: missing entry, damaged data, or a size or
    // ratio beyond the limits.
    Result<QByteArray> read(const QString& name);
    Result<QByteArray> read(int index);
    qint64 bytesRead() const { return totalRead_; }

    // Writes an archive (deflated entries, in the given order).
    static Result<void> write(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries);
    static std::optional<QByteArray> writeToBytes(const std::vector<std::pair<QString, QByteArray>>& entries);

    // CRC-32 of bytes, as picture content keys use it.
    static uint32_t crc32(const QByteArray& bytes);

private:
    Result<void> load(::zip* archive);

    ::zip* archive_ = nullptr;
    QByteArray buffer_; // keeps in-memory archives alive
    Limits limits_;
    std::vector<Entry> entries_;
    qint64 totalRead_ = 0;
};

} // namespace ql
