/*
 * Opens zip archives through libzip, lists their entries up front and unpacks one entry at a time
 * into memory; it also writes archives to a path or to bytes. Both ways of opening set the limits
 * first and then hand the libzip handle to `load`, which fills the entry table that lookups and
 * reads rely on. A read checks the declared sizes in that table before it allocates or unpacks,
 * and adds what it got to a running total that counts against later reads. Writing is independent
 * of any open archive: both writers share one helper that queues the entries, and the data is
 * produced when the archive is closed.
 */
#include "core/file/Zip.h"

#include "core/ImageKey.h"

#include <QFile>
#include <zip.h>

namespace ql {

namespace {

QString openErrorText(int code)
{
    switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
        return QStringLiteral("The file is not a readable zip archive");
    case ZIP_ER_NOENT:
        return QStringLiteral("The file could not be found");
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
        return QStringLiteral("The file could not be read");
    case ZIP_ER_MEMORY:
        return QStringLiteral("The file is too large to open");
    default:
        return QStringLiteral("The file is a damaged zip archive");
    }
}

// Whole mebibytes for messages, rounded down: 1,572,864 bytes gives "1".
QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

} // namespace

Zip::Zip() = default;

// Discarding closes the handle without writing anything. It runs before the members are destroyed,
// so `buffer_` still exists while libzip lets go of it.
Zip::~Zip()
{
    if (archive_)
        zip_discard(archive_);
}

bool Zip::looksLikeZip(const QByteArray& head)
{
    // The first signature is that of a local file header; the second is the end record, with which
    // an archive without entries begins. An archive with other data in front of it gives false.
    return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06");
}

Result<std::unique_ptr<Zip>> Zip::open(const QString& path)
{
    return open(path, Limits());
}

Result<std::unique_ptr<Zip>> Zip::fromBytes(QByteArray bytes)
{
    return fromBytes(std::move(bytes), Limits());
}

Result<std::unique_ptr<Zip>> Zip::open(const QString& path, Limits limits)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return Failure{openErrorText(code)};
    auto z = std::unique_ptr<Zip>(new Zip);
    // Must be set before `load`, which already checks the entry count against it.
    z->limits_ = limits;
    if (Result<void> loaded = z->load(archive); !loaded)
        return Failure{loaded.error()};
    return z;
}

Result<std::unique_ptr<Zip>> Zip::fromBytes(QByteArray bytes, Limits limits)
{
    auto z = std::unique_ptr<Zip>(new Zip);
    z->limits_ = limits;
    z->buffer_ = std::move(bytes);
    // Forces private storage, for instance when the bytes only wrap foreign memory. libzip gets a
    // bare pointer into this buffer and reads from it for as long as the archive is open, so the
    // buffer must not change afterwards.
    z->buffer_.detach();
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(z->buffer_.constData(), zip_uint64_t(z->buffer_.size()), 0, &err);
    if (!src) {
        const QString why = openErrorText(zip_error_code_zip(&err));
        zip_error_fini(&err);
        return Failure{why};
    }
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!archive) {
        const QString why = openErrorText(zip_error_code_zip(&err));
        // An opened archive takes over the source; after a failed open it still belongs to the
        // caller and has to be freed here.
        zip_source_free(src);
        zip_error_fini(&err);
        return Failure{why};
    }
    zip_error_fini(&err);
    if (Result<void> loaded = z->load(archive); !loaded)
        return Failure{loaded.error()};
    return z;
}

Result<void> Zip::load(zip_t* archive)
{
    // Ownership is taken before anything can fail, so on an early return the destructor of the
    // half-built object releases the handle.
    archive_ = archive;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return Failure{openErrorText(ZIP_ER_INCONS)};
    if (count > limits_.maxEntries)
        return Failure{QStringLiteral("The archive holds too many files (%1; at most %2 are read)")
                           .arg(count)
                           .arg(limits_.maxEntries)};
    entries_.reserve(size_t(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        Entry e;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0) {
            if (st.valid & ZIP_STAT_NAME)
                e.name = QString::fromUtf8(st.name);
            // Sizes beyond the int64 range only come from forged headers; the read caps catch them.
            if (st.valid & ZIP_STAT_SIZE)
                e.size = st.size > zip_uint64_t(INT64_MAX) ? INT64_MAX : qint64(st.size);
            if (st.valid & ZIP_STAT_COMP_SIZE)
                e.compressedSize = st.comp_size > zip_uint64_t(INT64_MAX) ? INT64_MAX : qint64(st.comp_size);
        }
        // Added even when the entry's details could not be read (empty name, size 0), because a
        // position in `entries_` is also the libzip index that `read` passes on.
        entries_.push_back(std::move(e));
    }
    return {};
}

// Linear search with an exact, case-sensitive match; of several entries with the same name the
// first wins, and the others can be read by index only.
int Zip::indexOf(const QString& name) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name)
            return int(i);
    return -1;
}

Result<QByteArray> Zip::read(const QString& name)
{
    const int i = indexOf(name);
    if (i < 0)
        return Failure{QStringLiteral("The archive has no file “%1”").arg(name)};
    return read(i);
}

Result<QByteArray> Zip::read(int index)
{
    if (index < 0 || size_t(index) >= entries_.size())
        return Failure{QStringLiteral("The archive has no such file")};
    const Entry& e = entries_[size_t(index)];
    if (e.size > limits_.maxEntrySize)
        return Failure{QStringLiteral("“%1” is too large (over %2 MB)").arg(e.name, megabytes(limits_.maxEntrySize))};
    // Subtracting from the limit avoids the overflow that adding a huge declared size to the total
    // could cause. The total grows with each successful read, so reading the same entry twice
    // counts twice.
    if (e.size > limits_.maxTotalSize - totalRead_)
        return Failure{QStringLiteral("The archive unpacks to more than %1 MB").arg(megabytes(limits_.maxTotalSize))};
    // Entries up to 1 MiB are exempt from the ratio check. A compressed size of 0 counts as 1, and
    // the product is taken in double so that it cannot overflow an integer.
    if (e.size > (1 << 20) && double(e.size) > limits_.maxRatio * double(std::max<qint64>(e.compressedSize, 1)))
        return Failure{QStringLiteral("“%1” is compressed suspiciously well and was not unpacked").arg(e.name)};

    zip_file_t* file = zip_fopen_index(archive_, zip_uint64_t(index), 0);
    if (!file)
        return Failure{QStringLiteral("“%1” could not be unpacked").arg(e.name)};
    QByteArray out;
    // Allocates the full declared size at once, which is why the limits are checked first.
    out.resize(qsizetype(e.size));
    qint64 got = 0;
    bool failed = false;
    // The declared size bounds what is kept; one byte more means the header lied.
    while (true) {
        char scratch[1];
        char* dest = got < e.size ? out.data() + got : scratch;
        // Asks for at most 1 MiB at a time, then for a single probe byte. A declared 2,500,000
        // bytes is requested as 1,048,576, 1,048,576 and 402,848 if each read is filled, and the
        // probe must then return 0. Reading on to the end also lets libzip compare the entry's
        // checksum, whose mismatch arrives as a negative result.
        const qint64 want = got < e.size ? std::min<qint64>(e.size - got, 1 << 20) : 1;
        const zip_int64_t n = zip_fread(file, dest, zip_uint64_t(want));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        if (got >= e.size) {
            failed = true;
            break;
        }
        got += n;
    }
    zip_fclose(file);
    // Catches entries shorter than declared too, so the zero-filled or uninitialised rest of `out`
    // is never returned.
    if (failed || got != e.size)
        return Failure{QStringLiteral("“%1” is damaged").arg(e.name)};
    totalRead_ += got;
    return out;
}

uint32_t Zip::crc32(const QByteArray& bytes)
{
    // The qualifier is needed: a plain `crc32` would find this member and call itself.
    return ql::crc32(bytes);
}

namespace {

// Queues the entries without compressing them yet. Once added, a source belongs to the archive;
// only after a failed add is it freed here. With a repeated name the later bytes replace the
// earlier ones. On false the caller must discard the archive.
bool addEntries(zip_t* archive, const std::vector<std::pair<QString, QByteArray>>& entries)
{
    for (const auto& [name, bytes] : entries) {
        // libzip reads the buffer at close time: point it at the caller's bytes, which outlive it.
        zip_source_t* src = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src)
            return false;
        if (zip_file_add(archive, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            return false;
        }
    }
    return true;
}

} // namespace

Result<void> Zip::write(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return Failure{QStringLiteral("The archive could not be created")};
    if (!addEntries(archive, entries)) {
        zip_discard(archive);
        return Failure{QStringLiteral("The archive could not be written")};
    }
    // Compression and output happen in this call, so most write errors show up here. A failed
    // close leaves the handle allocated, hence the discard.
    if (zip_close(archive) < 0) {
        zip_discard(archive);
        return Failure{QStringLiteral("The archive could not be written")};
    }
    return {};
}

std::optional<QByteArray> Zip::writeToBytes(const std::vector<std::pair<QString, QByteArray>>& entries)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_error_fini(&err);
    if (!src)
        return std::nullopt;
    // Closing or discarding the archive drops one reference to the source. This second one keeps
    // the written bytes reachable after `zip_close`, and it is released by the `zip_source_free`
    // at the end.
    zip_source_keep(src);
    zip_t* archive = zip_open_from_source(src, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        zip_source_free(src);
        return std::nullopt;
    }
    if (!addEntries(archive, entries) || zip_close(archive) < 0) {
        zip_discard(archive);
        zip_source_free(src);
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    zip_stat_t st;
    // After the close the source holds the finished archive, so its size is known and it can be
    // opened for reading like any other source.
    if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(src) == 0) {
        QByteArray out;
        out.resize(qsizetype(st.size));
        // A short read leaves `result` empty, so the caller gets the whole archive or none.
        if (zip_source_read(src, out.data(), st.size) == zip_int64_t(st.size))
            result = out;
        zip_source_close(src);
    }
    zip_source_free(src);
    return result;
}

} // namespace ql
