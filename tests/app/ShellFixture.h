#pragma once

#include "app/DocumentWindow.h"
#include "app/QuillaneApp.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace ql::test {

// The real shell over a recovery folder and settings of its own (test programs run side by
// side), with no session to restore. A fixture sets up what the app must find at launch in
// beforeLaunch().
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(recovery.isValid());
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        DocumentStore::setRecoveryDirOverride(recovery.path());
        beforeLaunch();
        app = std::make_unique<QuillaneApp>();
        app->delegate().setSessionRestoreComplete(true);
    }

    void TearDown() override
    {
        app.reset();
        DocumentStore::flushRecoveryQueue();
        DocumentStore::setRecoveryDirOverride(QString());
    }

    virtual void beforeLaunch() {}

    // A new document window, registered as it is once shown.
    DocumentWindow* open()
    {
        DocumentWindow* w = app->openDocumentWindow();
        QCoreApplication::processEvents();
        return w;
    }

    QTemporaryDir settingsDir;
    QTemporaryDir recovery;
    std::unique_ptr<QuillaneApp> app;
};

} // namespace ql::test
