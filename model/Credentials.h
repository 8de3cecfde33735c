#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace ql {

class SecretStore;

// The two secrets of the model services, kept only in the user's keychain: no copy in memory,
// files or settings. Every operation is synchronous and safe on any thread; nothing is cached,
// so a sign-in or a disconnect applies to the very next request.
class Credentials {
public:
    enum class Slot { openRouterKey, quillaneToken };

    // The slot's keychain account: "openrouter.key", "quillane.token".
    static QString account(Slot slot);
    // The slot whose account is exactly `account`; none for any other text.
    static std::optional<Slot> slotNamed(const QString& account);

    static inline const QString service = QStringLiteral("com.quillane.Quillane");

    // The secret, or none. An item that is empty or not UTF-8 reads as none.
    static std::optional<QString> get(Slot slot);
    // Stores the secret, replacing the former one only once the new one is written; none or the
    // empty text clears the slot. True when the slot now holds exactly what was asked; false
    // when the keychain refused (the former secret then stays) or is not available.
    static bool set(Slot slot, const std::optional<QString>& secret);
    // Moves an OpenRouter key that older builds kept in the settings ("ai.openRouterKey") into
    // the keychain, unless one is there already, and removes the setting. An empty setting is
    // left alone. False when the keychain refused the key: the setting then stays, so the key
    // is not lost, and a later call tries again.
    static bool migrateLegacyDefaults();

    // The store behind get and set: the user's keychain until another is put in place (tests).
    static std::shared_ptr<SecretStore> store();
    static void setStore(std::shared_ptr<SecretStore> store);
};

} // namespace ql
