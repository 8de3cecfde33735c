/*
 * Checks the archive class by round trips, by limits and by damage. Valid archives come from the
 * class's own writer, so no sample files are needed. Limits may stop an archive at opening or at a
 * later read, and either way the error text must give the reason.
 */
#include "core/file/Zip.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ql;

TEST(Zip, WritesAndReadsEntriesFromMemoryAndFromFiles)
{
    // Covers a plain name, a non-ASCII name inside a folder, and an entry without content.
    const std::vector<std::pair<QString, QByteArray>> entries{
        {QStringLiteral("a.json"), "{\"a\":1}"}, {QStringLiteral("images/ü.png"), QByteArray(1000, 'x')}, {QStringLiteral("empty"), {}}};
    const std::optional<QByteArray> bytes = Zip::writeToBytes(entries);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(Zip::looksLikeZip(*bytes));
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("t.zip"));
    ASSERT_TRUE(Zip::write(path, entries));
    // The same entries must read back alike from memory and from disk.
    Result<std::unique_ptr<Zip>> opened[] = {Zip::fromBytes(*bytes), Zip::open(path)};
    for (const Result<std::unique_ptr<Zip>>& result : opened) {
        ASSERT_TRUE(result) << result.error().toStdString();
        Zip* zip = result->get();
        ASSERT_EQ(zip->entries().size(), 3u);
        for (const auto& [name, data] : entries)
            EXPECT_EQ(zip->read(name), data) << name.toStdString();
        EXPECT_FALSE(zip->read(QStringLiteral("missing")));
        EXPECT_FALSE(zip->error().isEmpty());
        // 7 + 1000 + 0 bytes; the failed read of the missing name adds nothing.
        EXPECT_EQ(zip->bytesRead(), 1007);
    }
    // The standard check value of CRC-32 for these nine digits.
    EXPECT_EQ(Zip::crc32("123456789"), 0xCBF43926u);
}

TEST(Zip, CapsRefuseBombsAndOversizedArchivesWithAReason)
{
    const QByteArray zeros(4 << 20, '\0'); // deflates about 1000:1
    const QByteArray bomb = *Zip::writeToBytes({{QStringLiteral("bomb"), zeros}});
    std::vector<std::pair<QString, QByteArray>> many;
    for (int i = 0; i < 10; ++i)
        many.emplace_back(QStringLiteral("f%1").arg(i), QByteArray(100, char('a' + i)));
    const QByteArray manyZip = *Zip::writeToBytes(many);

    // The number of entries is checked on opening; the limits below take effect only when entries
    // are read.
    Zip::Limits small;
    small.maxEntries = 5;
    const Result<std::unique_ptr<Zip>> tooMany = Zip::fromBytes(manyZip, small);
    EXPECT_FALSE(tooMany);
    EXPECT_TRUE(tooMany.error().contains(QStringLiteral("too many files")));

    struct Case {
        const char* what;
        QByteArray archive;
        Zip::Limits limits;
        const char* errorPart;
    };
    Zip::Limits perEntry;
    perEntry.maxEntrySize = 50;
    Zip::Limits total;
    // The ten entries hold 100 bytes each, so five fit and the sixth would bring the total to 600.
    total.maxTotalSize = 550;
    const Case cases[] = {
        {"ratio", bomb, Zip::Limits(), "compressed suspiciously well"},
        {"entry size", manyZip, perEntry, "too large"},
        {"total size", manyZip, total, "unpacks to more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = Zip::fromBytes(c.archive, c.limits);
        ASSERT_TRUE(opened);
        Zip* zip = opened->get();
        bool refused = false;
        // Reads in order up to the first refusal, because the total is exceeded only after several
        // successful reads.
        for (int i = 0; i < int(zip->entries().size()); ++i)
            if (!zip->read(i)) {
                refused = true;
                EXPECT_TRUE(zip->error().contains(QString::fromUtf8(c.errorPart))) << zip->error().toStdString();
                break;
            }
        EXPECT_TRUE(refused);
    }
}

TEST(Zip, TruncatedOrGarbageArchivesFailToOpen)
{
    const QByteArray good = *Zip::writeToBytes({{QStringLiteral("a"), QByteArray(5000, 'q')}});
    // The first cut removes part of the directory's end record, the second leaves only the first
    // 30 bytes, the third has a valid signature with nothing usable behind it, and the last is
    // empty.
    for (const QByteArray& bad : {good.left(good.size() - 10), good.left(30), QByteArray("PK\x03\x04garbage"), QByteArray()}) {
        auto zip = Zip::fromBytes(bad);
        if (zip) // a readable directory with a damaged body must fail on reading
            EXPECT_FALSE((*zip)->read(0));
        else
            EXPECT_FALSE(zip.error().isEmpty());
    }
}
