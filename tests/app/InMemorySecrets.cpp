// The app tests never reach the user's keychain: the whole program starts with an in-memory
// one, and a test that puts another in place puts this one back.
#include "model/Credentials.h"
#include "model/SecretStore.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class InMemorySecrets : public ::testing::Environment {
public:
    void SetUp() override { ql::Credentials::setStore(std::make_shared<ql::MemorySecretStore>()); }
};

[[maybe_unused]] ::testing::Environment* const inMemorySecretsRegistered = ::testing::AddGlobalTestEnvironment(new InMemorySecrets);

} // namespace
