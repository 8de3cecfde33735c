#include "model/SecretStore.h"

#include "model/ContextThread.h"
#include "model/Credentials.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <functional>

namespace ql {

namespace {

// A keychain that does not answer (a locked keyring waiting for its password, a hung service)
// must not hold the app for good: past this the call counts as refused.
constexpr int kAnswerTimeoutMs = 30'000;

struct JobAnswer {
    int error = QKeychain::OtherError;
    QByteArray data;
};

// QtKeychain's jobs are asynchronous and need an event loop; they run on one thread of their
// own, so callers on any thread (the network thread included) can wait for them.
class KeychainThread {
public:
    static KeychainThread& shared()
    {
        static KeychainThread* thread = [] {
            auto* t = new KeychainThread;
            qAddPostRoutine([] { KeychainThread::shared().stop(); });
            return t;
        }();
        return *thread;
    }

    JobAnswer run(std::function<QKeychain::Job*()> makeJob)
    {
        struct Shared {
            QSemaphore done;
            JobAnswer answer;
        };
        auto shared = std::make_shared<Shared>();
        QMetaObject::invokeMethod(thread_.context(), [shared, makeJob = std::move(makeJob)] {
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false); // never a plain-text file instead of the keychain
            QObject::connect(job, &QKeychain::Job::finished, [shared](QKeychain::Job* finished) {
                shared->answer.error = finished->error();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                    shared->answer.data = read->binaryData();
                shared->done.release();
            });
            job->start();
        });
        if (!shared->done.tryAcquire(1, kAnswerTimeoutMs))
            return {};
        return shared->answer;
    }

private:
    KeychainThread() = default;

    void stop() { thread_.stop(); }

    ContextThread thread_{QStringLiteral("keychain")};
};

class KeychainStore final : public SecretStore {
public:
    std::optional<QByteArray> read(const QString& account) override
    {
        const JobAnswer answer = KeychainThread::shared().run([account] {
            auto* job = new QKeychain::ReadPasswordJob(Credentials::service);
            job->setKey(account);
            return job;
        });
        if (answer.error != QKeychain::NoError)
            return std::nullopt;
        return answer.data;
    }

    int write(const QString& account, const QByteArray& secret) override
    {
        // The Secret Service replaces an item with the same attributes in one step.
        return KeychainThread::shared().run([account, secret] {
            auto* job = new QKeychain::WritePasswordJob(Credentials::service);
            job->setKey(account);
            job->setTextData(QString::fromUtf8(secret));
            return job;
        }).error;
    }

    int remove(const QString& account) override
    {
        const int error = KeychainThread::shared().run([account] {
            auto* job = new QKeychain::DeletePasswordJob(Credentials::service);
            job->setKey(account);
            return job;
        }).error;
        return error == QKeychain::EntryNotFound ? 0 : error;
    }
};

} // namespace

std::shared_ptr<SecretStore> makeKeychainStore()
{
    return std::make_shared<KeychainStore>();
}

std::optional<QByteArray> MemorySecretStore::read(const QString& account)
{
    QMutexLocker lock(&mutex_);
    const auto it = items_.constFind(account);
    if (it == items_.constEnd())
        return std::nullopt;
    return *it;
}

int MemorySecretStore::write(const QString& account, const QByteArray& secret)
{
    QMutexLocker lock(&mutex_);
    ++writes_;
    if (refusal_ != 0)
        return refusal_;
    items_.insert(account, secret);
    return 0;
}

int MemorySecretStore::remove(const QString& account)
{
    QMutexLocker lock(&mutex_);
    items_.remove(account);
    return 0;
}

void MemorySecretStore::plant(const QString& account, const QByteArray& bytes)
{
    QMutexLocker lock(&mutex_);
    items_.insert(account, bytes);
}

} // namespace ql
