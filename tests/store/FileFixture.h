/*
 * Gives a test its own temporary folder and points the recovery folder, which is shared by the
 * stores of the process, to a place inside it. The override is therefore set before a test makes a
 * store and taken back after the test body has ended.
 */
#pragma once

#include "FakeShell.h"
#include "StoreFixture.h"

#include "core/file/QuillaneFile.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ql::test {

// Stores that open and save files in a temporary folder, with recovery snapshots kept there too.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        DocumentStore::setRecoveryDirOverride(dir.filePath(QStringLiteral("Recovery")));
    }
    void TearDown() override
    {
        // Snapshots still queued have to be written while the override names the temporary folder.
        DocumentStore::flushRecoveryQueue();
        DocumentStore::setRecoveryDirOverride(QString());
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QString writeDocument(const QString& name, const Document& doc, const DocumentSource::Images& images = {})
    {
        const QString p = path(name);
        EXPECT_EQ(QuillaneFile::save(p, doc, images, {}).error(), QString());
        return p;
    }

    // A failed ASSERT returns from this helper alone, so the calling test goes on after a timeout.
    static void waitForOpen(DocumentStore& store)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, 30000)) << "the file never finished loading";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isPageLoading(); }, 30000)) << "the page never arrived";
    }

    QTemporaryDir dir;
    FakeShell shell;
};

} // namespace ql::test
