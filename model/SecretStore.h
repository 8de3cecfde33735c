#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

namespace ql {

// Where Credentials keeps its secrets: one item per account name under the app's service.
// Implementations are synchronous and safe on any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored bytes, or none when there is no item or it cannot be read.
    virtual std::optional<QByteArray> read(const QString& account) = 0;
    // Stores the bytes, replacing an item of the same account in one step, so a refused write
    // leaves the former item as it was. 0 on success, else the store's error code.
    virtual int write(const QString& account, const QByteArray& secret) = 0;
    // Deletes the item; a missing item is no error. 0 on success, else the store's error code.
    virtual int remove(const QString& account) = 0;
};

// The user's keychain through the Secret Service (QtKeychain), under the service
// "com.quillane.Quillane". Never falls back to storing secrets in a plain file: without a
// keychain every write fails.
std::shared_ptr<SecretStore> makeKeychainStore();

// A store in memory, for tests and for runs that must not touch the user's keychain.
class MemorySecretStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& account) override;
    int write(const QString& account, const QByteArray& secret) override;
    int remove(const QString& account) override;

    // Puts bytes in place as they are (empty or not UTF-8 included), as another program could.
    void plant(const QString& account, const QByteArray& bytes);
    // While set, writes fail with this code and leave the items as they are.
    void refuseWrites(int code) { QMutexLocker lock(&mutex_); refusal_ = code; }
    int writes() const { QMutexLocker lock(&mutex_); return writes_; }

private:
    mutable QMutex mutex_;
    QHash<QString, QByteArray> items_;
    int refusal_ = 0;
    int writes_ = 0;
};

} // namespace ql
