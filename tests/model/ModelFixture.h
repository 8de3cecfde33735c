/*
 * Prepares empty settings, an in-memory secret store and a fake service for the model tests.
 * Settings and credentials are reached through static state, so SetUp must run before a test
 * builds anything that reads them, and a subclass with its own SetUp has to call this one first.
 */
#pragma once

#include "model/Credentials.h"
#include "model/ModelConnector.h"
#include "model/SecretStore.h"

#include "tests/model/FakeService.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ql::testing {

// Settings in a scratch folder, secrets in memory, and a fake of both services.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // setPath affects only QSettings objects built after it, so it comes before the clear.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
        Credentials::setStore(secrets);
    }
    void TearDown() override
    {
        QSettings().clear();
        // A fresh store takes over so that no secret reaches the next test.
        Credentials::setStore(std::make_shared<MemorySecretStore>());
    }

    ModelConnector connector(ModelConnector::Backend backend, const QString& model = QStringLiteral("test/model")) const
    {
        ModelConnector::Settings settings;
        settings.backend = backend;
        settings.openRouterModel = model;
        // Both services get one base address, so the fake tells them apart by path alone.
        return ModelConnector(settings, {service.base(), service.base()});
    }

    void signIn() { Credentials::set(Credentials::Slot::quillaneToken, QStringLiteral("tok-quillane")); }
    void connectOpenRouter() { Credentials::set(Credentials::Slot::openRouterKey, QStringLiteral("key-openrouter")); }

    QTemporaryDir settingsDir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    FakeService service;
    QObject context;
};

} // namespace ql::testing
