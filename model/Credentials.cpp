/*
 * Turns a slot into a keychain account name and reads, replaces or clears the secret held there.
 * get, set and the migration of the old setting reach the keychain through store(), which makes
 * the keychain store on first use and shares it behind a mutex. A change counts as done once a
 * fresh read confirms it.
 */
#include "model/Credentials.h"

#include "model/SecretStore.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSettings>
#include <QStringDecoder>

namespace ql {

Q_LOGGING_CATEGORY(lcCredentials, "com.quillane.Quillane.credentials")

namespace {

QMutex g_storeMutex;
std::shared_ptr<SecretStore> g_store;

std::optional<QString> decodeSecret(const std::optional<QByteArray>& bytes)
{
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*bytes);
    if (utf8.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

const QString kLegacyOpenRouterKey = QStringLiteral("ai.openRouterKey");

} // namespace

QString Credentials::account(Slot slot)
{
    switch (slot) {
    case Slot::openRouterKey:
        return QStringLiteral("openrouter.key");
    case Slot::quillaneToken:
        return QStringLiteral("quillane.token");
    }
    return {};
}

std::optional<Credentials::Slot> Credentials::slotNamed(const QString& account)
{
    // A new slot must be added to this list too, or its account name finds nothing.
    for (Slot slot : {Slot::openRouterKey, Slot::quillaneToken})
        if (account == Credentials::account(slot))
            return slot;
    return std::nullopt;
}

std::shared_ptr<SecretStore> Credentials::store()
{
    QMutexLocker lock(&g_storeMutex);
    if (!g_store)
        g_store = makeKeychainStore();
    // The caller's shared pointer keeps this store alive if setStore swaps it during an operation.
    // After setStore(nullptr) the next call makes a keychain store again.
    return g_store;
}

void Credentials::setStore(std::shared_ptr<SecretStore> store)
{
    QMutexLocker lock(&g_storeMutex);
    g_store = std::move(store);
}

std::optional<QString> Credentials::get(Slot slot)
{
    return decodeSecret(store()->read(account(slot)));
}

bool Credentials::set(Slot slot, const std::optional<QString>& secret)
{
    const std::shared_ptr<SecretStore> keychain = store();
    const QString name = account(slot);
    if (!secret || secret->isEmpty()) {
        keychain->remove(name);
        return !decodeSecret(keychain->read(name));
    }
    // One write that replaces the item: deleting first would lose a working secret whenever
    // the keychain then refuses the new one.
    if (const int code = keychain->write(name, secret->toUtf8()); code != 0) {
        qCCritical(lcCredentials, "keychain add for %s failed: %d", qUtf8Printable(name), code);
        return false;
    }
    return decodeSecret(keychain->read(name)) == secret;
}

bool Credentials::migrateLegacyDefaults()
{
    QSettings settings;
    const QString key = settings.value(kLegacyOpenRouterKey).toString();
    if (key.isEmpty())
        return true;
    // A readable key already in the keychain wins: set is skipped and the old setting is dropped.
    if (!get(Slot::openRouterKey) && !set(Slot::openRouterKey, key))
        return false; // kept where it is rather than lost; a later showing tries again
    settings.remove(kLegacyOpenRouterKey);
    return true;
}

} // namespace ql
