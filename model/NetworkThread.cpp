#include "model/NetworkThread.h"

#include "model/ContextThread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace ql {

namespace {

// Carries a finished call's outcome to the caller's context by a queued connection, which Qt
// drops by itself when the context is destroyed first.
class Courier : public QObject {
    Q_OBJECT
signals:
    void ready();
};

class Worker {
public:
    static Worker& shared()
    {
        static Worker* worker = [] {
            auto* w = new Worker;
            qAddPostRoutine([] { Worker::shared().stop(); });
            return w;
        }();
        return *worker;
    }

    QObject* context() const { return thread_.context(); }

    // Network thread only.
    QNetworkAccessManager* manager()
    {
        if (!manager_) {
            manager_ = new QNetworkAccessManager(thread_.context());
            manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return manager_;
    }

private:
    Worker() = default;

    void stop() { thread_.stop(); }

    ContextThread thread_{QStringLiteral("model requests")};
    QNetworkAccessManager* manager_ = nullptr;
};

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Connection and proxy errors; content, protocol and server errors come with a status.
    return error != QNetworkReply::NoError && int(error) < 200;
}

QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void networkQuietFilter(QLoggingCategory* category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrncmp(category->categoryName(), "qt.network", 10) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

} // namespace

// What a finished call hands over, held by the queued delivery itself so that it arrives even
// when the call has ended meanwhile.
struct Delivery {
    QMutex mutex;
    std::function<void()> pending;
};

struct CallState final : ModelRequest {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> delivered{false};
    std::unique_ptr<Courier> courier;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    QPointer<QNetworkReply> reply;   // network thread only
    std::weak_ptr<CallState> self;

    void cancel() override
    {
        cancelled = true;
        QMetaObject::invokeMethod(Worker::shared().context(), [state = self.lock()] {
            if (state && state->reply)
                state->reply->abort();
        });
    }
};

void NetworkCall::send(HttpRequest request, std::function<void(const HttpReply&)> then) const
{
    if (state_->cancelled) {
        then({QStringLiteral("Operation canceled"), 0, {}});
        return;
    }
    QNetworkRequest wire(request.url);
    for (const auto& [name, value] : request.headers)
        wire.setRawHeader(name, value);
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = Worker::shared().manager()->sendCustomRequest(wire, request.method, request.body);
    state_->reply = reply;
    auto timedOut = std::make_shared<bool>(false);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(std::chrono::seconds(request.timeoutSeconds));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, then = std::move(then)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*timedOut)
            return then({QStringLiteral("The request timed out."), 0, {}});
        if (isTransportError(reply->error()) || !status.isValid())
            return then({reply->errorString(), 0, {}});
        then({std::nullopt, status.toInt(), reply->readAll()});
    });
}

void NetworkCall::deliver(std::function<void()> deliver) const
{
    if (state_->delivered.exchange(true))
        return;
    {
        QMutexLocker lock(&state_->delivery->mutex);
        state_->delivery->pending = std::move(deliver);
    }
    emit state_->courier->ready();
}

namespace NetworkThread {

ModelConnector::Handle start(const QObject* context, std::function<void(const NetworkCall&)> body)
{
    Q_ASSERT(context); // outcomes are handed over on its thread
    auto state = std::make_shared<CallState>();
    state->self = state;
    state->courier = std::make_unique<Courier>();
    QObject::connect(state->courier.get(), &Courier::ready, context, [delivery = state->delivery] {
        std::function<void()> deliver;
        {
            QMutexLocker lock(&delivery->mutex);
            deliver = std::move(delivery->pending);
        }
        if (deliver)
            deliver();
    }, Qt::QueuedConnection);
    // The courier only emits; it may end on whichever thread lets go of the call last.
    state->courier->moveToThread(nullptr);
    QMetaObject::invokeMethod(Worker::shared().context(), [state, body = std::move(body)] { body(NetworkCall(state)); });
    return state;
}

void silenceNetworkDebugLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previousFilter = QLoggingCategory::installFilter(networkQuietFilter); });
}

} // namespace NetworkThread

} // namespace ql

#include "NetworkThread.moc"
