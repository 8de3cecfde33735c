#include "model/Credentials.h"
#include "model/SecretStore.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(Credentials, SlotsByAccount)
{
    EXPECT_EQ(Credentials::account(Credentials::Slot::openRouterKey), QStringLiteral("openrouter.key"));
    EXPECT_EQ(Credentials::slotNamed(QStringLiteral("quillane.token")), Credentials::Slot::quillaneToken);
    EXPECT_FALSE(Credentials::slotNamed(QStringLiteral("Quillane.token")));
}

} // namespace
} // namespace ql
