#pragma once

#include <QString>

#include <functional>

namespace ql {

// Carries a user's settings and files over from the product's former name, Marrowby, at launch
// before anything reads them.
namespace LegacyMigration {

// Copies the former settings once (flag "migratedFromMarrowby"); values already set under the
// new name win. A former plain-text OpenRouter key is never copied.
void migrateDefaults();

// Moves the former data folder to the new one when the former exists and the new one does not;
// an existing new folder is never merged or replaced. `dataRoot` is the per-user data location
// both live in (empty: the desktop's own).
void migrateApplicationSupport(const QString& dataRoot = {});

// Keeps a secret in the keychain; calls `done` with whether it was kept.
using KeepSecret = std::function<void(const QString& secret, std::function<void(bool kept)> done)>;

// Moves a plain-text OpenRouter key ("ai.openRouterKey", in the former or the current settings)
// into the keychain and removes it from both settings once the keychain has it. A key the
// keychain refuses stays where it was, for the next launch to try again.
void moveOpenRouterKeyToKeychain(const KeepSecret& keep);

inline const QString migratedKey = QStringLiteral("migratedFromMarrowby");
inline const QString openRouterKeySetting = QStringLiteral("ai.openRouterKey");

} // namespace LegacyMigration

} // namespace ql
