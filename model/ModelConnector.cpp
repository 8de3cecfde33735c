/*
 * Builds the HTTP requests for chat answers, picture jobs and the account balance, and turns the
 * replies into typed outcomes. The public methods start a task on the network thread; there the
 * credential is read, the address checked and the request sent, and the result goes back through
 * call.deliver. Chat requests share postJson, while vectorize and remove share postJob, which maps
 * refusals differently. A task works on copies of the settings and addresses, not on the
 * connector. Each early exit has to report an outcome, since the caller learns of the end through
 * done alone.
 */
#include "model/ModelConnector.h"

#include "model/Credentials.h"
#include "model/NetworkThread.h"

#include "core/commands/DocumentCommand.h"
#include "core/commands/ModelPrompt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSettings>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>

namespace ql {

namespace {

const QString kBackendKey = QStringLiteral("ai.backend");
const QString kModelKey = QStringLiteral("ai.openRouterModel");

// The same answer to every request from this app (OpenRouter names the app by these).
const QString kAppTitle = QStringLiteral("Quillane");

constexpr int kChatTimeoutSeconds = 120;
// Applies to traceBest on the account service; OpenRouter requests use kChatTimeoutSeconds
// whatever their purpose.
constexpr int kTraceBestTimeoutSeconds = 420;
constexpr int kJobTimeoutSeconds = 300;
constexpr int kBalanceTimeoutSeconds = 15;
// A picture job's reply carries a picture about the size of the one sent.
constexpr qint64 kPictureReplyLimit = qint64(64) << 20;

// The limit counts bytes, not characters, so text outside ASCII comes out shorter than the number
// suggests.
QString leadingText(const QByteArray& body, qsizetype bytes)
{
    // Invalid sequences, a character cut at the end included, become U+FFFD.
    return QString::fromUtf8(body.left(bytes));
}

// An empty body is a parse error and a valid array is not an object, so both give none, the same
// as broken JSON.
std::optional<QJsonObject> parseObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Expects {"error": {"message": "..."}}. An error given as a bare string, or a message of another
// type, gives none, and the callers then put in their own wording.
std::optional<QString> serviceMessage(const QJsonObject& reply)
{
    const QJsonValue error = reply.value(QStringLiteral("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

// There is no conversion from text: 5 gives 5.0, while "5", null and a missing key give none.
std::optional<double> numberAt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<QUrl> addressOf(const QString& base, const char* path)
{
    // The path is joined as plain text, so the base must not end in "/". With an empty base,
    // "/api/v1/me" parses as a relative URL without scheme or host, which the next check turns
    // into none.
    QUrl url(base + QLatin1String(path), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Leaves platformText empty, because Error::description takes its sentence from the failure when
// there is one.
ModelConnector::Error failed(ModelConnector::Failure failure)
{
    return {std::move(failure), {}};
}

// A reply whose body passed the request's limit; nothing of it is kept.
ModelConnector::Error tooLarge(qint64 limit)
{
    // The shift turns bytes into units of 1,048,576: a limit of 67,108,864 bytes reads as "64 MB".
    return failed(ModelConnector::Failure::badResponse(QStringLiteral("it is larger than %1 MB.").arg(limit >> 20)));
}

// The first choice's message content, the answer of a chat-completions reply.
std::optional<QString> answerOf(const QJsonObject& reply)
{
    const QJsonValue choices = reply.value(QStringLiteral("choices"));
    // Each level is checked for its type before it is opened, so a null content or an empty
    // choices array gives none. An empty string does pass, and is left for the decoding of the
    // turn to judge.
    if (!choices.isArray() || choices.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue first = choices.toArray().first();
    if (!first.isObject())
        return std::nullopt;
    const QJsonValue message = first.toObject().value(QStringLiteral("message"));
    if (!message.isObject())
        return std::nullopt;
    const QJsonValue content = message.toObject().value(QStringLiteral("content"));
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

QString rendered(const QJsonObject& reply)
{
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The chat-completions POST: one request, one reply or one failure. HTTP statuses are mapped
// here (the network layer reports 4xx and 5xx as errors of its own).
void postJson(const NetworkCall& call, const QUrl& url, const QJsonObject& body, const Headers& headers,
              int timeoutSeconds, ModelConnector::Backend backend,
              std::function<void(std::optional<QJsonObject>, ModelConnector::Error)> then)
{
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutSeconds = timeoutSeconds;
    request.headers = {{"Content-Type", "application/json"}};
    for (const auto& [name, value] : headers) {
        // A header from the caller replaces a default of the same name whatever its case, so
        // "content-type" would take the place of "Content-Type" rather than being sent beside it.
        request.headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
        request.headers.append({name, value});
    }
    // Copied before the request is moved into send, so that the reply handler can still name the
    // limit.
    const qint64 limit = request.replyLimit;
    call.send(std::move(request), [backend, limit, then = std::move(then)](const HttpReply& reply) {
        using Failure = ModelConnector::Failure;
        // The order matters: size and transport problems are settled before the status and body
        // are looked at, and the returns see to it that then runs once per reply.
        if (reply.tooLarge)
            return then(std::nullopt, tooLarge(limit));
        if (reply.transportError)
            return then(std::nullopt, failed(Failure::unreachable(*reply.transportError)));
        if (reply.status >= 400) {
            const std::optional<QJsonObject> object = parseObject(reply.body);
            const std::optional<QString> message = object ? serviceMessage(*object) : std::nullopt;
            // The service's own message is dropped here. The failure instead tells the user which
            // account to connect, and that depends on the backend that refused.
            if (reply.status == 401 || reply.status == 403)
                return then(std::nullopt, failed(backend == ModelConnector::Backend::openRouter ? Failure::noKey()
                                                                                               : Failure::notSignedIn()));
            if (reply.status == 402)
                return then(std::nullopt, failed(Failure::outOfCredits(message.value_or(QStringLiteral("You're out of credits.")))));
            // For example, a 500 whose body holds no message becomes "The service returned 500."
            return then(std::nullopt, failed(Failure::refused(message.value_or(
                                          QStringLiteral("The service returned %1.").arg(reply.status)))));
        }
        // Any status below 400 gets here, so a body that is a JSON object counts as success
        // without a check for exactly 200.
        if (std::optional<QJsonObject> object = parseObject(reply.body))
            return then(std::move(object), {});
        then(std::nullopt, failed(Failure::badResponse(leadingText(reply.body, 300))));
    });
}

// Standard base64 with its padding and nothing else: a line break or any character outside the
// alphabet makes the text undecodable. The empty text holds no picture either.
std::optional<QByteArray> strictBase64(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    // toLatin1 puts a substitute in place of characters it cannot hold, so the text is converted
    // back and compared; otherwise a foreign character might pass as another one.
    if (latin.isEmpty() || QString::fromLatin1(latin) != text)
        return std::nullopt;
    QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the result again catches what the decoder lets through. "QQ" decodes to the single
    // byte "A", but that encodes as "QQ==", so the text without padding is turned down.
    if (!decoded || decoded.decoded.toBase64() != latin)
        return std::nullopt;
    return std::move(decoded.decoded);
}

// The bytes of a picture job's JSON body; none when a number in it cannot be written as JSON.
std::optional<QByteArray> encodeJobBody(const QJsonObject& body, const QRectF* rect)
{
    // QJsonDocument writes NaN and infinity as null without reporting an error, so the numbers
    // have to be checked before encoding. A null rect means the body holds no such numbers.
    if (rect && !(std::isfinite(rect->x()) && std::isfinite(rect->y()) && std::isfinite(rect->width())
                  && std::isfinite(rect->height())))
        return std::nullopt;
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

QString ModelConnector::rawValue(Backend backend)
{
    return backend == Backend::openRouter ? QStringLiteral("openRouter") : QStringLiteral("quillane");
}

// These texts are part of the request format and differ from the enumerator names: traceBest goes
// out as "trace_best".
QString ModelConnector::wireText(Purpose purpose)
{
    switch (purpose) {
    case Purpose::chat:
        return QStringLiteral("chat");
    case Purpose::trace:
        return QStringLiteral("trace");
    case Purpose::traceBest:
        return QStringLiteral("trace_best");
    }
    return {};
}

QString ModelConnector::fixedQuillaneHost()
{
    return QStringLiteral("https://quillane.app");
}

QString ModelConnector::fixedOpenRouterHost()
{
    return QStringLiteral("https://openrouter.ai");
}

ModelConnector::Settings ModelConnector::Settings::current()
{
    const QSettings defaults;
    Settings settings;
    const QVariant backend = defaults.value(kBackendKey);
    // The type is checked as well as the text, so a stored value of another type is not converted
    // to a string first. The comparison is case-sensitive: "openrouter" selects the account
    // service.
    settings.backend = backend.typeId() == QMetaType::QString && backend.toString() == QLatin1String("openRouter")
        ? Backend::openRouter
        : Backend::quillane;
    // contains tells a missing setting from an empty one: a missing one leaves the default model
    // of the struct in place, an empty one replaces it.
    if (defaults.contains(kModelKey))
        settings.openRouterModel = defaults.value(kModelKey).toString();
    settings.quillaneHost = fixedQuillaneHost();
    return settings;
}

QJsonObject ModelConnector::Message::payload() const
{
    // Without images, content is a plain string. With them it becomes an array: the text part
    // first, even if the text is empty, then one image_url part per picture, so two images give
    // three parts.
    if (images.isEmpty())
        return {{QStringLiteral("role"), role}, {QStringLiteral("content"), text}};
    QJsonArray parts{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}};
    for (const QByteArray& png : images) {
        // The picture travels inside the JSON as a data URL. Base64 makes 4 characters of every 3
        // bytes, so a 3 MB file adds about 4 MB to the body.
        const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                 {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), url}}}});
    }
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), parts}};
}

QString ModelConnector::Failure::errorDescription() const
{
    switch (kind) {
    case Kind::unreachable:
        return QStringLiteral("Couldn't reach the model: ") + text;
    case Kind::badResponse:
        return QStringLiteral("The model's reply couldn't be read: ") + text;
    // text holds the model's whole answer here, set off by a blank line so that the user can read
    // what came back.
    case Kind::noCommands:
        return QStringLiteral("No commands in the reply.\n\n") + text;
    // These two show the text without a prefix, so whoever creates such a failure must supply a
    // full sentence.
    case Kind::refused:
    case Kind::outOfCredits:
        return text;
    case Kind::noKey:
        return QStringLiteral("Connect your OpenRouter account in Settings, or switch to another option.");
    case Kind::notSignedIn:
        return QStringLiteral("Sign in to Quillane in Settings, or switch to another option.");
    }
    return text;
}

ModelConnector::ModelConnector(Settings settings)
    : settings_(std::move(settings))
    , openRouterHost_(fixedOpenRouterHost())
{
    // Overwrites whatever host the caller's settings carried, so the account token is not sent to
    // an address taken from them.
    settings_.quillaneHost = fixedQuillaneHost();
    NetworkThread::silenceNetworkDebugLogging();
}

ModelConnector::ModelConnector(Settings settings, const TestAddresses& addresses)
    : settings_(std::move(settings))
    , openRouterHost_(addresses.openRouter)
{
    settings_.quillaneHost = addresses.quillane;
    NetworkThread::silenceNetworkDebugLogging();
}

ModelConnector::Handle ModelConnector::respond(QList<Message> messages, Purpose purpose, const QObject* context,
                                               Done<Response> done) const
{
    // Copied into locals because the task runs on the network thread, possibly after this
    // connector is gone. Using settings_ inside the lambda would capture this instead.
    const Settings settings = settings_;
    const QString openRouterHost = openRouterHost_;
    return NetworkThread::start(context, [=, messages = std::move(messages), done = std::move(done)](const NetworkCall& call) {
        // Handed over, not copied: a large turn's copy would hold the main thread.
        auto finish = [call, done](Outcome<Response> outcome) {
            call.deliver([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        };
        QJsonArray payloads;
        for (const Message& message : messages)
            payloads.append(message.payload());

        // The answer, decoded into a turn, or the failure that stands in its place.
        auto conclude = [finish](const QString& answer, std::optional<QString> model) {
            // unwrap works on bytes, so its result is checked for valid UTF-8 before use. If the
            // check fails, the whole answer is decoded in its place, and raw holds whichever text
            // was used.
            const QByteArray unwrapped = DocumentCommand::unwrap(answer.toUtf8());
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString raw = utf8.decode(unwrapped);
            if (utf8.hasError())
                raw = answer;
            ModelTurn turn = ModelTurn::decode(raw.toUtf8());
            // A turn with reply text but no commands is still a success. The failure carries the
            // answer as received, not the unwrapped text.
            if (turn.say.isEmpty() && turn.commands.empty())
                return finish({std::nullopt, failed(Failure::noCommands(answer))});
            finish({Response{std::move(turn), std::move(raw), std::move(model)}, {}});
        };
        // Makes the reply handler for postJson. A model passed in is reported as it stands; with
        // none, the name is taken from the reply's "model" field, and stays unknown if that is not
        // a string.
        auto readAnswer = [finish, conclude](std::optional<QString> model) {
            return [finish, conclude, model](std::optional<QJsonObject> reply, Error error) {
                if (!reply)
                    return finish({std::nullopt, std::move(error)});
                const std::optional<QString> answer = answerOf(*reply);
                // The whole reply goes into the failure, since valid JSON of an unexpected shape
                // is best diagnosed from its full content.
                if (!answer)
                    return finish({std::nullopt, failed(Failure::badResponse(rendered(*reply)))});
                std::optional<QString> named = model;
                if (!named) {
                    const QJsonValue m = reply->value(QStringLiteral("model"));
                    if (m.isString())
                        named = m.toString();
                }
                conclude(*answer, named);
            };
        };

        if (settings.backend == Backend::openRouter) {
            // Read inside the task, when the request is built. Without a key nothing is sent, and
            // the user is told to connect the account.
            const std::optional<QString> key = Credentials::get(Credentials::Slot::openRouterKey);
            if (!key)
                return finish({std::nullopt, failed(Failure::noKey())});
            const std::optional<QUrl> url = addressOf(openRouterHost, "/api/v1/chat/completions");
            if (!url)
                return finish({std::nullopt, failed(Failure::unreachable(QStringLiteral("bad url")))});
            const QJsonObject body{{QStringLiteral("model"), settings.openRouterModel},
                                   {QStringLiteral("temperature"), 0.1},
                                   {QStringLiteral("response_format"), QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}}},
                                   {QStringLiteral("messages"), payloads}};
            const Headers headers{{"Authorization", "Bearer " + key->toUtf8()},
                                  {"HTTP-Referer", fixedQuillaneHost().toUtf8()},
                                  {"X-Title", kAppTitle.toUtf8()}};
            postJson(call, *url, body, headers, kChatTimeoutSeconds, settings.backend, readAnswer(settings.openRouterModel));
            return;
        }
        const std::optional<QString> token = Credentials::get(Credentials::Slot::quillaneToken);
        if (!token)
            return finish({std::nullopt, failed(Failure::notSignedIn())});
        const std::optional<QUrl> url = addressOf(settings.quillaneHost, "/api/v1/chat/completions");
        if (!url)
            return finish({std::nullopt, failed(Failure::unreachable(QStringLiteral("bad url")))});
        // This body names a purpose where the OpenRouter one names a model, which is why
        // readAnswer gets no model below and looks for it in the reply.
        const QJsonObject body{{QStringLiteral("temperature"), 0.1},
                               {QStringLiteral("response_format"), QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}}},
                               {QStringLiteral("purpose"), wireText(purpose)},
                               {QStringLiteral("messages"), payloads}};
        const Headers headers{{"Authorization", "Bearer " + token->toUtf8()}, {"X-Title", kAppTitle.toUtf8()}};
        // traceBest waits up to 420 seconds; chat and trace keep the 120 of the other service.
        postJson(call, *url, body, headers, purpose == Purpose::traceBest ? kTraceBestTimeoutSeconds : kChatTimeoutSeconds,
                 settings.backend, readAnswer(std::nullopt));
    });
}

ModelConnector::Handle ModelConnector::converse(QString request, QString document, QList<QPair<QString, QString>> history,
                                                const QObject* context, Done<Conversation> done) const
{
    // The order is system prompt, history, new request. With a history of two entries the model
    // gets four messages, the last one holding both the document and the request.
    QList<Message> messages{{QStringLiteral("system"), ModelPrompt::system(), {}}};
    for (const auto& [role, content] : history)
        messages.append({role, content, {}});
    messages.append({QStringLiteral("user"), ModelPrompt::user(document, request), {}});
    // Runs when respond delivers its outcome, so it is already on the context's thread and can
    // call done directly. The model name in the response is dropped.
    return respond(std::move(messages), Purpose::chat, context, [done = std::move(done)](Outcome<Response> outcome) {
        if (!outcome.ok())
            return done({std::nullopt, std::move(outcome.error)});
        done({Conversation{std::move(outcome.value->turn), std::move(outcome.value->raw)}, {}});
    });
}

namespace {

// Vectorize and Remove: the account token, the fixed address, one POST, and the job's own
// mapping of refusals.
void postJob(const NetworkCall& call, const QString& host, const char* path, const QJsonObject& body, const QRectF* rect,
             std::function<void(std::optional<QJsonObject>, ModelConnector::Error)> then)
{
    using Failure = ModelConnector::Failure;
    // Token, address and body are checked in this order before anything is sent. Each failed check
    // calls then at once, so then may run before postJob returns.
    const std::optional<QString> token = Credentials::get(Credentials::Slot::quillaneToken);
    if (!token)
        return then(std::nullopt, failed(Failure::notSignedIn()));
    const std::optional<QUrl> url = addressOf(host, path);
    if (!url)
        return then(std::nullopt, failed(Failure::unreachable(QStringLiteral("bad url"))));
    std::optional<QByteArray> bytes = encodeJobBody(body, rect);
    // Reported as platform text without a Failure, so Error::is returns false for every kind and
    // the sentence is shown without a prefix.
    if (!bytes)
        return then(std::nullopt, {std::nullopt, QStringLiteral("The request couldn't be written: a number in it is not finite.")});
    HttpRequest request;
    request.url = *url;
    request.method = "POST";
    request.body = std::move(*bytes);
    request.timeoutSeconds = kJobTimeoutSeconds;
    // The larger of the two applies: a 10 MB request leaves the limit at 64 MB, while a 20 MB one
    // raises it to 80 MB.
    request.replyLimit = std::max(kPictureReplyLimit, 4 * request.body.size());
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token->toUtf8()}};
    const qint64 limit = request.replyLimit;
    call.send(std::move(request), [limit, then = std::move(then)](const HttpReply& reply) {
        if (reply.tooLarge)
            return then(std::nullopt, tooLarge(limit));
        if (reply.transportError)
            return then(std::nullopt, failed(Failure::unreachable(*reply.transportError)));
        // An unreadable body becomes an empty object. On an error status that leads to the "HTTP
        // 502" style of message; below 400 the caller finds its field missing and reports that.
        const QJsonObject object = parseObject(reply.body).value_or(QJsonObject{});
        if (reply.status >= 400)
            return then(std::nullopt, failed(ModelConnector::failure(reply.status, object)));
        then(object, {});
    });
}

} // namespace

ModelConnector::Handle ModelConnector::vectorize(QByteArray png, QString style, const QObject* context,
                                                 Done<Vectorized> done) const
{
    const QString host = settings_.quillaneHost;
    return NetworkThread::start(context, [=, png = std::move(png), done = std::move(done)](const NetworkCall& call) {
        const QJsonObject body{{QStringLiteral("image"), QString::fromLatin1(png.toBase64())}, {QStringLiteral("style"), style}};
        // No rectangle is passed, as this body holds only text and so has no number to check.
        postJob(call, host, "/api/v1/vectorize", body, nullptr, [call, done](std::optional<QJsonObject> reply, Error error) {
            Outcome<Vectorized> outcome;
            if (!reply) {
                outcome.error = std::move(error);
            } else if (const QJsonValue svg = reply->value(QStringLiteral("svg")); !svg.isString()) {
                outcome.error = failed(Failure::badResponse(QStringLiteral("no SVG in the reply")));
            } else {
                // The credit count is optional: a reply without a numeric credits_remaining still
                // succeeds, with remaining left empty.
                outcome.value = Vectorized{svg.toString(), numberAt(*reply, QStringLiteral("credits_remaining"))};
            }
            call.deliver([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        });
    });
}

ModelConnector::Handle ModelConnector::remove(QByteArray png, QRectF rect, QString mode, const QObject* context,
                                              Done<Repainted> done) const
{
    const QString host = settings_.quillaneHost;
    return NetworkThread::start(context, [=, png = std::move(png), done = std::move(done)](const NetworkCall& call) {
        const QJsonObject box{{QStringLiteral("x"), rect.x()},
                              {QStringLiteral("y"), rect.y()},
                              {QStringLiteral("w"), rect.width()},
                              {QStringLiteral("h"), rect.height()}};
        const QJsonObject body{{QStringLiteral("image"), QString::fromLatin1(png.toBase64())},
                               {QStringLiteral("rect"), box},
                               {QStringLiteral("mode"), mode}};
        // The pointer refers to the task's own copy of rect. postJob reads it before sending and
        // does not keep it for the reply handler, which may run after that copy is gone.
        postJob(call, host, "/api/v1/remove", body, &rect, [call, done](std::optional<QJsonObject> reply, Error error) {
            Outcome<Repainted> outcome;
            if (!reply) {
                outcome.error = std::move(error);
            } else {
                const QJsonValue image = reply->value(QStringLiteral("image"));
                // This png is the picture that came back and hides the name of the one sent.
                // Missing, non-string and undecodable images all end in the same failure.
                const std::optional<QByteArray> png = image.isString() ? strictBase64(image.toString()) : std::nullopt;
                if (!png)
                    outcome.error = failed(Failure::badResponse(QStringLiteral("no image in the reply")));
                else
                    outcome.value = Repainted{*png, numberAt(*reply, QStringLiteral("credits_remaining"))};
            }
            call.deliver([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        });
    });
}

ModelConnector::Handle ModelConnector::accountBalance(const QObject* context, Done<Balance> done) const
{
    const QString host = settings_.quillaneHost;
    return NetworkThread::start(context, [=, done = std::move(done)](const NetworkCall& call) {
        auto finish = [call, done](Outcome<Balance> outcome) {
            call.deliver([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
        };
        const std::optional<QString> token = Credentials::get(Credentials::Slot::quillaneToken);
        if (!token)
            return finish({std::nullopt, failed(Failure::notSignedIn())});
        const std::optional<QUrl> url = addressOf(host, "/api/v1/me");
        if (!url)
            return finish({std::nullopt, failed(Failure::unreachable(QStringLiteral("bad url")))});
        HttpRequest request;
        request.url = *url;
        request.method = "GET";
        request.timeoutSeconds = kBalanceTimeoutSeconds;
        request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
        const qint64 limit = request.replyLimit;
        call.send(std::move(request), [finish, limit](const HttpReply& reply) {
            if (reply.tooLarge)
                return finish({std::nullopt, tooLarge(limit)});
            // Given as platform text rather than Failure::unreachable, whose sentence speaks of
            // reaching the model; no model is involved in this query.
            if (reply.transportError)
                return finish({std::nullopt, {std::nullopt, *reply.transportError}});
            if (reply.status == 401 || reply.status == 403)
                return finish({std::nullopt, failed(Failure::notSignedIn())});
            // Any other status is read as a balance when it holds one.
            if (const std::optional<QJsonObject> object = parseObject(reply.body)) {
                const QJsonValue email = object->value(QStringLiteral("email"));
                const std::optional<double> credits = numberAt(*object, QStringLiteral("credits"));
                // Both fields are required: a reply with credits but no email falls through to
                // badResponse with the first 200 bytes of the body.
                if (email.isString() && credits)
                    return finish({Balance{email.toString(), *credits}, {}});
            }
            finish({std::nullopt, failed(Failure::badResponse(leadingText(reply.body, 200)))});
        });
    });
}

// For example, 0.125 becomes 12.5 and then "13 credits", 0.01 gives "1 credit", and -0.01 gives
// "-1 credits", since only plus one is singular.
QString ModelConnector::credits(double amount)
{
    const double hundredths = std::round(amount * 100); // halves away from zero
    // 2^63: the first value a signed 64-bit integer cannot hold.
    constexpr double kLimit = 9223372036854775808.0;
    // Tested after the multiplication, so this also catches a finite amount that overflows to
    // infinity when multiplied by 100.
    if (!std::isfinite(hundredths))
        return QStringLiteral("an unknown number of credits");
    // Converting a double outside the range of qint64 is undefined behavior, so such values are
    // printed from the double itself. The bounds differ because -2^63 still fits and 2^63 does
    // not.
    if (hundredths >= kLimit || hundredths < -kLimit)
        return QString::number(hundredths, 'f', 0) + QStringLiteral(" credits");
    const qint64 n = qint64(hundredths);
    return QString::number(n) + (n == 1 ? QStringLiteral(" credit") : QStringLiteral(" credits"));
}

// Unlike postJson, other statuses become badResponse rather than refused, so a 500 without a
// message reads "The model's reply couldn't be read: HTTP 500". The jobs use the account token
// whatever the backend, hence notSignedIn and not noKey.
ModelConnector::Failure ModelConnector::failure(int status, const QJsonObject& json)
{
    const std::optional<QString> message = serviceMessage(json);
    if (status == 401 || status == 403)
        return Failure::notSignedIn();
    if (status == 402)
        return Failure::outOfCredits(message.value_or(QStringLiteral("You're out of credits.")));
    return Failure::badResponse(message.value_or(QStringLiteral("HTTP %1").arg(status)));
}

} // namespace ql
