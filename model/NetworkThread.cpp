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
#include <cstring>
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

// A request body that can be read once and never rewound. The network layer sends a request
// again on its own when the connection closes before any reply, but only when it can rewind
// the body; this one refuses, so every request is sent once and a dropped connection fails.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes, QObject* parent)
        : QIODevice(parent)
        , bytes_(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return bytes_.size() - read_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, bytes_.size() - read_);
        if (n <= 0)
            return -1;
        std::memcpy(data, bytes_.constData() + read_, size_t(n));
        read_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 read_ = 0;
};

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
    // Sent once, never again: the body is read straight from the one-shot device (no buffered
    // copy to rewind), and neither pipelining nor HTTP/2, which queue requests anew when the
    // connection goes.
    wire.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    wire.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    wire.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    wire.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    auto* body = new OneShotBody(std::move(request.body), nullptr);
    QNetworkReply* reply = Worker::shared().manager()->sendCustomRequest(wire, request.method, body);
    body->setParent(reply);
    state_->reply = reply;
    // Read as it comes, so that a reply past the limit is cut short rather than held whole.
    reply->setReadBufferSize(qint64(1) << 20);
    auto timedOut = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    auto received = std::make_shared<QByteArray>();
    const qint64 limit = request.replyLimit;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(std::chrono::seconds(request.timeoutSeconds));
    auto cut = [reply, tooLarge] {
        *tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, cut] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            cut();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, received, tooLarge, limit, cut] {
        if (*tooLarge)
            return;
        received->append(reply->read(limit + 1 - received->size()));
        if (received->size() > limit)
            cut();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, tooLarge, received, limit, then = std::move(then)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*timedOut)
            return then({QStringLiteral("The request timed out."), 0, {}});
        if (!*tooLarge)
            received->append(reply->read(limit + 1 - received->size()));
        if (*tooLarge || received->size() > limit)
            return then({std::nullopt, 0, {}, true});
        if (reply->error() == QNetworkReply::RemoteHostClosedError || reply->error() == QNetworkReply::ContentReSendError)
            return then({QStringLiteral("The connection closed before the service answered."), 0, {}});
        if (isTransportError(reply->error()) || !status.isValid())
            return then({reply->errorString(), 0, {}});
        then({std::nullopt, status.toInt(), std::move(*received)});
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
