#pragma once

#include "core/commands/ModelTurn.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace ql {

// A request under way. cancel() cuts it short: it then ends like a request the network dropped
// (a transport failure). Safe from any thread, and harmless once the request has ended.
class ModelRequest {
public:
    virtual ~ModelRequest() = default;
    virtual void cancel() = 0;
};

// The one gateway to the language models and the account service: chat completions through
// OpenRouter (the user's key) or the account service (the account token), the account
// service's picture jobs and the balance. Secrets are read from Credentials when each request
// is built, never kept here.
//
// Every request runs on the connector's network thread and hands its outcome to `done` on the
// thread of `context` (normally the main thread); nothing is delivered once `context` is gone.
class ModelConnector {
public:
    enum class Backend { openRouter, quillane };
    static QString rawValue(Backend backend);

    // Why a chat-completions request is made; the account service gets it as "purpose".
    enum class Purpose { chat, trace, traceBest };
    static QString wireText(Purpose purpose);

    static inline const QString defaultOpenRouterModel = QStringLiteral("anthropic/claude-sonnet-4.5");

    struct Settings {
        Backend backend = Backend::quillane;
        QString openRouterModel = defaultOpenRouterModel;
        QString quillaneHost; // scheme and host, no path, no trailing "/"

        // As the user chose them: "ai.backend" exactly "openRouter" picks OpenRouter, anything
        // else the account service; "ai.openRouterModel" (a stored empty text is kept). Read
        // anew at each call.
        static Settings current();
    };

    // One message of a conversation; `images` are PNG files attached in order.
    struct Message {
        QString role;
        QString text;
        QList<QByteArray> images;

        // The chat-completions message object.
        QJsonObject payload() const;
    };

    // What went wrong with a model request, with the sentence the user sees.
    struct Failure {
        enum class Kind { unreachable, badResponse, noCommands, refused, outOfCredits, noKey, notSignedIn };
        Kind kind;
        QString text; // why / what came back / the service's message; empty for noKey, notSignedIn

        QString errorDescription() const;

        static Failure unreachable(QString why) { return {Kind::unreachable, std::move(why)}; }
        static Failure badResponse(QString what) { return {Kind::badResponse, std::move(what)}; }
        static Failure noCommands(QString reply) { return {Kind::noCommands, std::move(reply)}; }
        static Failure refused(QString message) { return {Kind::refused, std::move(message)}; }
        static Failure outOfCredits(QString message) { return {Kind::outOfCredits, std::move(message)}; }
        static Failure noKey() { return {Kind::noKey, {}}; }
        static Failure notSignedIn() { return {Kind::notSignedIn, {}}; }
    };

    // How a request ended without a value: a Failure, or a platform error shown by its own
    // text (a request body that cannot be encoded; a transport error of the balance query).
    struct Error {
        std::optional<Failure> failure;
        QString platformText;

        QString description() const { return failure ? failure->errorDescription() : platformText; }
        bool is(Failure::Kind kind) const { return failure && failure->kind == kind; }
    };

    template <class T>
    struct Outcome {
        std::optional<T> value;
        Error error;
        bool ok() const { return value.has_value(); }
    };

    struct Response {
        ModelTurn turn;
        QString raw;                  // the answer as it went into decoding
        std::optional<QString> model; // which model answered, when known
    };
    struct Conversation {
        ModelTurn turn;
        QString raw;
    };
    struct Vectorized {
        QString svg;
        std::optional<double> remaining; // credits left after the job
    };
    struct Repainted {
        QByteArray png;
        std::optional<double> remaining;
    };
    struct Balance {
        QString email;
        double credits = 0;
    };

    using Handle = std::shared_ptr<ModelRequest>;
    template <class T>
    using Done = std::function<void(Outcome<T>)>;

    // The connector of the given settings, talking to the services' fixed addresses (the
    // settings' `quillaneHost` is always the fixed account-service address).
    explicit ModelConnector(Settings settings = Settings::current());

    // For tests only: stand-ins for the two services, e.g. "http://127.0.0.1:PORT".
    struct TestAddresses {
        QString quillane;
        QString openRouter;
    };
    ModelConnector(Settings settings, const TestAddresses& addresses);

    const Settings& settings() const { return settings_; }
    // OpenRouter's base address (its web pages and its API).
    const QString& openRouterHost() const { return openRouterHost_; }

    // The fixed addresses of the released app.
    static QString fixedQuillaneHost();
    static QString fixedOpenRouterHost();
    // The account service's page for buying credits.
    QString creditsPage() const { return settings_.quillaneHost + QStringLiteral("/credits"); }

    // Chat completions through the service of the settings. Fails with a Failure (noCommands
    // when the answer holds neither reply text nor commands).
    Handle respond(QList<Message> messages, Purpose purpose, const QObject* context, Done<Response> done) const;
    // One chat turn: the system prompt, the earlier conversation (role, content; oldest first)
    // and the request about the described document.
    Handle converse(QString request, QString document, QList<QPair<QString, QString>> history,
                    const QObject* context, Done<Conversation> done) const;

    // The account service's jobs, whatever service answers the chat.
    Handle vectorize(QByteArray png, QString style, const QObject* context, Done<Vectorized> done) const;
    // `rect` is a unit rectangle of the picture; `mode` is "remove" or "extend".
    Handle remove(QByteArray png, QRectF rect, QString mode, const QObject* context, Done<Repainted> done) const;
    Handle accountBalance(const QObject* context, Done<Balance> done) const;

    // A credit amount as the user reads it: the amount times 100, rounded half away from zero,
    // " credit" and, unless that is 1, "s".
    static QString credits(double amount);

    // The failure of a refused Vectorize or Remove.
    static Failure failure(int status, const QJsonObject& json);

private:
    Settings settings_;
    QString openRouterHost_;
};

} // namespace ql
