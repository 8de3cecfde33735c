/*
 * Drives ModelConnector against a local HTTP server and checks both sides of every exchange: the
 * bytes that reach the server and the outcome handed to the caller. A test usually stores a
 * secret, sets a canned reply for a path, starts a call through await, then inspects the outcome
 * and the server's request log. Calls are asynchronous and finish on the test's own event loop, so
 * nothing arrives unless that loop is spinning. The reply has to be set before the call starts,
 * since the server looks it up when the request comes in. Some tests need no server and check
 * settings, payloads and message texts directly.
 */
#include "tests/model/ModelFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>

#include <cmath>
#include <limits>

namespace ql::testing {
namespace {

using Backend = ModelConnector::Backend;
using Kind = ModelConnector::Failure::Kind;

// Turns a callback-style call into a blocking one: start is given a callback that stores the
// outcome, then the event loop runs until it is filled or 10 seconds pass. T can't be deduced from
// start, so callers must name it.
template <class T, class Start>
ModelConnector::Outcome<T> await(Start start)
{
    std::optional<ModelConnector::Outcome<T>> result;
    // The callback may run before start returns or later from the event loop. Both work, because
    // the wait below tests the slot before it begins to wait.
    start([&](ModelConnector::Outcome<T> outcome) { result = std::move(outcome); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    // After a timeout the expectation has already failed, and the caller gets a default-built
    // outcome instead of a read from an empty optional.
    return result.value_or(ModelConnector::Outcome<T>{});
}

// Builds the smallest chat completion the tests need: one choice with one assistant message. The
// content is itself JSON text carried as a string, so it is escaped once more here and the
// connector has to parse twice.
QByteArray chatReply(const QString& content, std::optional<QString> model = std::nullopt)
{
    QJsonObject reply{{QStringLiteral("choices"),
                       QJsonArray{QJsonObject{{QStringLiteral("message"),
                                               QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                           {QStringLiteral("content"), content}}}}}}};
    // Without a model the key is left out altogether, not sent as null, which is the case that
    // must yield no model name.
    if (model)
        reply.insert(QStringLiteral("model"), *model);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// A body that isn't a JSON object comes back as an empty object, so a malformed request shows up
// as missing keys in the caller's expectations and not as a crash.
QJsonObject bodyOf(const FakeService::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The least that counts as a successful turn: some text and no commands. With the text empty as
// well, the same shape is reported as a reply without commands.
const QString kSayOnly = QStringLiteral(R"({"say":"Done.","commands":[]})");

// Shortens chat calls for the tests below. The fixture's context object is passed as the receiver,
// and outcomes are delivered only while that object lives.
class ModelConnectorTest : public ModelFixture {
protected:
    ModelConnector::Outcome<ModelConnector::Response> respond(const ModelConnector& c, QList<ModelConnector::Message> messages,
                                                              ModelConnector::Purpose purpose = ModelConnector::Purpose::chat)
    {
        return await<ModelConnector::Response>(
            [&](auto done) { c.respond(messages, purpose, &context, done); });
    }
    ModelConnector::Outcome<ModelConnector::Response> ask(Backend backend)
    {
        return respond(connector(backend), {{QStringLiteral("user"), QStringLiteral("hi"), {}}});
    }
};

TEST_F(ModelConnectorTest, SettingsFollowTheUsersChoice)
{
    // An empty optional means the key is never written. QVariant lets a case store something other
    // than a string, such as the boolean in the last row.
    struct Case {
        std::optional<QVariant> backend;
        Backend expected;
    };
    // Only the exact spelling "openRouter" selects OpenRouter. A different case, an empty string,
    // a wrong type or a missing key all fall back to the account service.
    const Case cases[] = {
        {std::nullopt, Backend::quillane},
        {QStringLiteral("openRouter"), Backend::openRouter},
        {QStringLiteral("openrouter"), Backend::quillane},
        {QStringLiteral("OpenRouter"), Backend::quillane},
        {QString(), Backend::quillane},
        {QStringLiteral("quillane"), Backend::quillane},
        {true, Backend::quillane},
    };
    for (const Case& c : cases) {
        QSettings settings;
        // Wipes what the previous case stored. Without this the unset case, or a rerun, could read
        // a leftover value.
        settings.clear();
        if (c.backend)
            settings.setValue(QStringLiteral("ai.backend"), *c.backend);
        EXPECT_EQ(ModelConnector::Settings::current().backend, c.expected) << c.backend.value_or(QVariant()).toString().toStdString();
    }
    QSettings().clear();
    EXPECT_EQ(ModelConnector::Settings::current().openRouterModel, QStringLiteral("anthropic/claude-sonnet-4.5"));
    // A stored empty model is the user's value and is kept; only a missing key gives the default
    // checked just above. Code that treats empty as unset would fail here.
    QSettings().setValue(QStringLiteral("ai.openRouterModel"), QString());
    EXPECT_EQ(ModelConnector::Settings::current().openRouterModel, QString());
    EXPECT_TRUE(ModelConnector::Settings::current().quillaneHost.startsWith(QStringLiteral("https://")));
    // Paths that begin with a slash are appended straight to the host, as with "/credits" in the
    // next test, so a trailing slash would double it.
    EXPECT_FALSE(ModelConnector::Settings::current().quillaneHost.endsWith(QLatin1Char('/')));
}

TEST_F(ModelConnectorTest, AddressesAreFixedOutsideTests)
{
    // The settings name the fake server, yet a connector built from settings alone must ignore
    // that and use the fixed addresses. Only the second constructor argument, used in the
    // transport test, can redirect it.
    ModelConnector::Settings settings;
    settings.quillaneHost = service.base();
    const ModelConnector c(settings);
    EXPECT_EQ(c.settings().quillaneHost, ModelConnector::fixedQuillaneHost());
    EXPECT_EQ(c.openRouterHost(), ModelConnector::fixedOpenRouterHost());
    EXPECT_EQ(c.creditsPage(), ModelConnector::fixedQuillaneHost() + QStringLiteral("/credits"));
}

TEST_F(ModelConnectorTest, MessagePayloads)
{
    // With no images the content is a bare string. Once there are images it becomes an array of
    // typed parts, as the second half of this test checks.
    const ModelConnector::Message plain{QStringLiteral("system"), QStringLiteral("be brief"), {}};
    EXPECT_EQ(plain.payload(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                            {QStringLiteral("content"), QStringLiteral("be brief")}}));

    // Holds a byte above 0x7f, line breaks and a control character, so any step that treated the
    // image as text would change the encoded result. The length is the exact byte count, 12.
    const QByteArray first("\x89PNG\r\n\x1a\n-one", 12);
    // 700 bytes become 936 base64 characters, far beyond the 76 columns at which MIME encoders
    // wrap.
    const QByteArray second(700, '\xfe'); // long enough that a line-wrapping encoder would break it
    const ModelConnector::Message withImages{QStringLiteral("user"), QStringLiteral("trace this"), {first, second}};
    const QJsonArray parts = withImages.payload().value(QStringLiteral("content")).toArray();
    // One text part plus two images. The text comes first, so image i sits at index i + 1 in the
    // loop below, in the order the images were given.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toObject(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                {QStringLiteral("text"), QStringLiteral("trace this")}}));
    const QByteArray images[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject part = parts[i + 1].toObject();
        EXPECT_EQ(part.value(QStringLiteral("type")).toString(), QStringLiteral("image_url"));
        const QString url = part.value(QStringLiteral("image_url")).toObject().value(QStringLiteral("url")).toString();
        EXPECT_EQ(url, QStringLiteral("data:image/png;base64,") + QString::fromLatin1(images[i].toBase64()));
        EXPECT_FALSE(url.contains(QLatin1Char('\n')));
    }
}

TEST_F(ModelConnectorTest, FailureTexts)
{
    using F = ModelConnector::Failure;
    // A refusal or an out-of-credits failure shows the service's words untouched. The unreachable,
    // unreadable and no-commands kinds put a fixed lead-in before the detail, and the two sign-in
    // kinds take no detail at all.
    const std::pair<F, QString> cases[] = {
        {F::unreachable(QStringLiteral("timed out")), QStringLiteral("Couldn't reach the model: timed out")},
        {F::badResponse(QStringLiteral("<html>")), QStringLiteral("The model's reply couldn't be read: <html>")},
        {F::noCommands(QStringLiteral("hmm")), QStringLiteral("No commands in the reply.\n\nhmm")},
        {F::refused(QStringLiteral("Model busy")), QStringLiteral("Model busy")},
        {F::outOfCredits(QStringLiteral("Top up")), QStringLiteral("Top up")},
        {F::noKey(), QStringLiteral("Connect your OpenRouter account in Settings, or switch to another option.")},
        {F::notSignedIn(), QStringLiteral("Sign in to Quillane in Settings, or switch to another option.")},
    };
    for (const auto& [failure, text] : cases)
        EXPECT_EQ(failure.errorDescription(), text);
}

TEST_F(ModelConnectorTest, CreditTexts)
{
    // One unit of money is 100 credits, rounded to a whole number with halves going away from
    // zero: 0.125 is 12.5 and gives 13, -0.125 gives -13, and 0.004 is 0.4 and gives 0. The
    // singular is used for exactly 1, so -1 stays plural.
    const std::pair<double, QString> cases[] = {
        {1, QStringLiteral("100 credits")},
        {0.4, QStringLiteral("40 credits")},
        {0.01, QStringLiteral("1 credit")},
        {0.005, QStringLiteral("1 credit")},
        {0.004, QStringLiteral("0 credits")},
        {0, QStringLiteral("0 credits")},
        {0.125, QStringLiteral("13 credits")},
        {-0.125, QStringLiteral("-13 credits")},
        {-0.01, QStringLiteral("-1 credits")},
        {1e17, QStringLiteral("10000000000000000000 credits")},
        {std::numeric_limits<double>::infinity(), QStringLiteral("an unknown number of credits")},
        {-std::numeric_limits<double>::infinity(), QStringLiteral("an unknown number of credits")},
        {std::numeric_limits<double>::quiet_NaN(), QStringLiteral("an unknown number of credits")},
    };
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(ModelConnector::credits(amount), text) << amount;
    // Times 100, the largest double overflows to infinity, so only the ending is pinned down, not
    // the digits.
    EXPECT_TRUE(ModelConnector::credits(std::numeric_limits<double>::max()).endsWith(QStringLiteral(" credits")));
}

TEST_F(ModelConnectorTest, OpenRouterRequest)
{
    connectOpenRouter();
    // The reply names a different model from the configured one, so the check on the outcome's
    // model can tell which of the two was used.
    service.answer("/api/v1/chat/completions", 200, chatReply(kSayOnly, QStringLiteral("someone/else")));
    const auto outcome = respond(connector(Backend::openRouter, QStringLiteral("vendor/model-x")),
                                 {{QStringLiteral("system"), QStringLiteral("rules"), {}},
                                  {QStringLiteral("user"), QStringLiteral("draw"), {QByteArray("png")}}},
                                 ModelConnector::Purpose::trace);
    // This has to be an assertion that stops the test, because the lines after it dereference the
    // value, which a failed outcome doesn't have.
    ASSERT_TRUE(outcome.ok()) << outcome.error.description().toStdString();
    EXPECT_EQ(outcome.value->turn.say, QStringLiteral("Done."));
    EXPECT_EQ(outcome.value->model, QStringLiteral("vendor/model-x")); // the configured id, not the reply's

    ASSERT_EQ(service.requests().size(), 1);
    const FakeService::Request& request = service.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/chat/completions");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer key-openrouter");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("http-referer"), ModelConnector::fixedQuillaneHost().toUtf8());
    EXPECT_EQ(request.headers.value("x-title"), "Quillane");
    const QJsonObject body = bodyOf(request);
    // QJsonObject returns its keys sorted, so comparing the whole list also proves that nothing
    // extra is sent. Here it shows that the purpose passed in does not go to OpenRouter.
    EXPECT_EQ(body.keys(), (QStringList{"messages", "model", "response_format", "temperature"}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("vendor/model-x"));
    EXPECT_DOUBLE_EQ(body.value(QStringLiteral("temperature")).toDouble(), 0.1);
    EXPECT_EQ(body.value(QStringLiteral("response_format")).toObject(),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}}));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    // The three bytes "png" encode to exactly four characters, "cG5n", with no padding.
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("content")).toArray()[1].toObject()
                  .value(QStringLiteral("image_url")).toObject().value(QStringLiteral("url")).toString(),
              QStringLiteral("data:image/png;base64,cG5n"));
}

TEST_F(ModelConnectorTest, AccountServiceRequest)
{
    signIn();
    // The names on the wire are a contract with the service and don't follow the enum's spelling:
    // traceBest travels as "trace_best".
    const std::pair<ModelConnector::Purpose, QString> purposes[] = {
        {ModelConnector::Purpose::chat, QStringLiteral("chat")},
        {ModelConnector::Purpose::trace, QStringLiteral("trace")},
        {ModelConnector::Purpose::traceBest, QStringLiteral("trace_best")},
    };
    service.answer("/api/v1/chat/completions", 200, chatReply(kSayOnly, QStringLiteral("house-model")));
    for (const auto& [purpose, wire] : purposes) {
        const auto outcome = respond(connector(Backend::quillane), {{QStringLiteral("user"), QStringLiteral("x"), {}}}, purpose);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.value->model, QStringLiteral("house-model"));
        // This refers into the server's growing list, so it is fetched again in each round and
        // must not be used after another request has been recorded.
        const FakeService::Request& request = service.requests().last();
        EXPECT_EQ(request.path, "/api/v1/chat/completions");
        EXPECT_EQ(request.headers.value("authorization"), "Bearer tok-quillane");
        EXPECT_EQ(request.headers.value("x-title"), "Quillane");
        EXPECT_FALSE(request.headers.contains("http-referer"));
        const QJsonObject body = bodyOf(request);
        // The account service is told a purpose and picks the model itself, so "model" must be
        // absent here, the reverse of the OpenRouter body.
        EXPECT_EQ(body.keys(), (QStringList{"messages", "purpose", "response_format", "temperature"}));
        EXPECT_EQ(body.value(QStringLiteral("purpose")).toString(), wire);
    }
    // Without "model" in the reply, no model is named.
    service.answer("/api/v1/chat/completions", 200, chatReply(kSayOnly));
    EXPECT_EQ(ask(Backend::quillane).value->model, std::nullopt);
}

TEST_F(ModelConnectorTest, ConverseSendsPromptHistoryAndRequest)
{
    signIn();
    service.answer("/api/v1/chat/completions", 200, chatReply(kSayOnly));
    const ModelConnector c = connector(Backend::quillane);
    // An empty history and one full exchange. The assistant's earlier answer is passed back as the
    // raw JSON text it once sent.
    const QList<QPair<QString, QString>> histories[] = {
        {},
        {{QStringLiteral("user"), QStringLiteral("make it red")}, {QStringLiteral("assistant"), QStringLiteral("{\"say\":\"ok\"}")}},
    };
    for (const auto& history : histories) {
        const auto outcome = await<ModelConnector::Conversation>([&](auto done) {
            c.converse(QStringLiteral("rename it"), QStringLiteral("document: Poster"), history, &context, done);
        });
        ASSERT_TRUE(outcome.ok());
        const QJsonArray messages = bodyOf(service.requests().last()).value(QStringLiteral("messages")).toArray();
        // The two extra messages are the system prompt in front and the new request at the end, so
        // the histories give 2 and 4 messages.
        ASSERT_EQ(messages.size(), history.size() + 2);
        EXPECT_EQ(messages.first().toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
        for (qsizetype i = 0; i < history.size(); ++i) {
            EXPECT_EQ(messages[i + 1].toObject().value(QStringLiteral("role")).toString(), history[i].first);
            EXPECT_EQ(messages[i + 1].toObject().value(QStringLiteral("content")).toString(), history[i].second);
        }
        const QJsonObject last = messages.last().toObject();
        EXPECT_EQ(last.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
        // Checks only that the document summary and the request are both in the last message,
        // which leaves the wording around them free to change.
        EXPECT_TRUE(last.value(QStringLiteral("content")).toString().contains(QStringLiteral("document: Poster")));
        EXPECT_TRUE(last.value(QStringLiteral("content")).toString().contains(QStringLiteral("rename it")));
        // The caller gives converse no purpose, so it has to choose chat on its own.
        EXPECT_EQ(bodyOf(service.requests().last()).value(QStringLiteral("purpose")).toString(), QStringLiteral("chat"));
    }
}

TEST_F(ModelConnectorTest, MissingSecretsSendNothing)
{
    // These two calls rely on neither secret being stored yet, so connectOpenRouter must stay
    // below them.
    EXPECT_TRUE(ask(Backend::openRouter).error.is(Kind::noKey));
    EXPECT_TRUE(ask(Backend::quillane).error.is(Kind::notSignedIn));
    const ModelConnector c = connector(Backend::openRouter); // the jobs use the account token whatever the backend
    // From here an OpenRouter key exists, yet the three calls below must still fail as not signed
    // in: that key is no substitute for the account token.
    connectOpenRouter();
    EXPECT_TRUE(await<ModelConnector::Vectorized>([&](auto done) { c.vectorize("png", QStringLiteral("color"), &context, done); })
                    .error.is(Kind::notSignedIn));
    EXPECT_TRUE(await<ModelConnector::Repainted>([&](auto done) {
                    c.remove("png", QRectF(0, 0, 1, 1), QStringLiteral("remove"), &context, done);
                }).error.is(Kind::notSignedIn));
    EXPECT_TRUE(await<ModelConnector::Balance>([&](auto done) { c.accountBalance(&context, done); }).error.is(Kind::notSignedIn));
    // Covers all five calls above: a missing secret is found before anything goes on the wire.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(ModelConnectorTest, ChatStatusesAndReplies)
{
    // Both secrets are stored, so a sign-in or key failure below can only come from the status in
    // the reply and not from the check made before sending.
    signIn();
    connectOpenRouter();
    const QByteArray notJson = QByteArray(1000, 'x');
    // 299 ASCII bytes, then a two-byte character cut in half at byte 300.
    const QByteArray cut = QByteArray(299, 'a') + "\xc3\xa9" + QByteArray(100, 'b');
    struct Case {
        Backend backend;
        int status;
        QByteArray body;
        QString description;
    };
    // A 401 or 403 gives the backend's own sign-in text and ignores the service's message. For 402
    // and other error statuses the message is shown if it is a string, otherwise a default text. A
    // reply with a lower status that can't be parsed is quoted, up to its first 300 bytes; when
    // the envelope is fine but the turn is empty, only the inner content is quoted.
    const Case cases[] = {
        {Backend::openRouter, 401, R"({"error":{"message":"bad key"}})", QStringLiteral("Connect your OpenRouter account in Settings, or switch to another option.")},
        {Backend::openRouter, 403, "", QStringLiteral("Connect your OpenRouter account in Settings, or switch to another option.")},
        {Backend::quillane, 403, R"({"error":{"message":"expired"}})", QStringLiteral("Sign in to Quillane in Settings, or switch to another option.")},
        {Backend::quillane, 401, "", QStringLiteral("Sign in to Quillane in Settings, or switch to another option.")},
        {Backend::quillane, 402, R"({"error":{"message":"Buy more to go on."}})", QStringLiteral("Buy more to go on.")},
        {Backend::openRouter, 402, "", QStringLiteral("You're out of credits.")},
        {Backend::quillane, 500, "<html>oops</html>", QStringLiteral("The service returned 500.")},
        {Backend::openRouter, 429, R"({"error":{"message":"Slow down"}})", QStringLiteral("Slow down")},
        {Backend::openRouter, 400, R"({"error":{"message":7}})", QStringLiteral("The service returned 400.")},
        {Backend::quillane, 200, notJson, QStringLiteral("The model's reply couldn't be read: ") + QString(300, QLatin1Char('x'))},
        {Backend::quillane, 200, cut, QStringLiteral("The model's reply couldn't be read: ") + QString(299, QLatin1Char('a')) + QChar(0xfffd)},
        {Backend::quillane, 200, "[1,2]", QStringLiteral("The model's reply couldn't be read: [1,2]")},
        {Backend::quillane, 302, "", QStringLiteral("The model's reply couldn't be read: ")},
        {Backend::quillane, 200, R"({"choices":[]})", QStringLiteral("The model's reply couldn't be read: {\"choices\":[]}")},
        {Backend::openRouter, 200, R"({"choices":[{"message":{"content":5}}]})", QStringLiteral("The model's reply couldn't be read: {\"choices\":[{\"message\":{\"content\":5}}]}")},
        {Backend::quillane, 200, chatReply(QStringLiteral(R"({"say":"","commands":[]})")), QStringLiteral("No commands in the reply.\n\n{\"say\":\"\",\"commands\":[]}")},
    };
    for (const Case& c : cases) {
        FakeService::Reply reply{c.status, c.body, {}, false};
        // The target is on the same server, so a followed redirect would be recorded as a second
        // request and break the count below.
        if (c.status == 302)
            reply.headers.append({"Location", service.base().toUtf8() + "/elsewhere"});
        service.answer("/api/v1/chat/completions", reply);
        const qsizetype before = service.requests().size();
        const auto outcome = ask(c.backend);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error.description(), c.description) << c.status << " " << c.body.left(40).toStdString();
        EXPECT_EQ(service.requests().size(), before + 1); // one request, never retried or redirected
    }
}

TEST_F(ModelConnectorTest, AnswersWithTextOrCommandsAreTurns)
{
    signIn();
    // Three shapes that must be accepted: text with no commands key, commands with empty text, and
    // JSON wrapped in a Markdown code fence.
    const QString answers[] = {
        QStringLiteral(R"({"say":"Which layer?"})"),
        QStringLiteral(R"({"say":"","commands":[{"op":"delete","name":"Logo"}]})"),
        QStringLiteral("```json\n{\"say\":\"Fenced.\",\"commands\":[]}\n```"),
    };
    for (const QString& answer : answers) {
        service.answer("/api/v1/chat/completions", 200, chatReply(answer));
        const auto outcome = ask(Backend::quillane);
        ASSERT_TRUE(outcome.ok()) << answer.toStdString();
        EXPECT_TRUE(!outcome.value->turn.say.isEmpty() || !outcome.value->turn.commands.empty());
        // The raw text is kept without its fence, so it can be parsed again as plain JSON.
        EXPECT_FALSE(outcome.value->raw.contains(QStringLiteral("```")));
    }
}

TEST_F(ModelConnectorTest, TransportFailuresAndCancel)
{
    signIn();
    ModelConnector::TestAddresses closed;
    {
        // Listening on port 0 gets a free port from the system. The probe closes at the end of
        // this scope, which leaves an address where nothing listens and connecting fails at once.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed.quillane = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    }
    const ModelConnector nowhere(ModelConnector::Settings{}, closed);
    const auto refused = await<ModelConnector::Response>([&](auto done) {
        nowhere.respond({{QStringLiteral("user"), QStringLiteral("x"), {}}}, ModelConnector::Purpose::chat, &context, done);
    });
    EXPECT_TRUE(refused.error.is(Kind::unreachable));
    EXPECT_TRUE(refused.error.description().startsWith(QStringLiteral("Couldn't reach the model: ")));
    // The balance passes transport errors on as they are.
    const auto balance = await<ModelConnector::Balance>([&](auto done) { nowhere.accountBalance(&context, done); });
    // No Failure is set, so the description comes from the transport error itself, without the
    // "Couldn't reach the model" lead-in that chat adds.
    EXPECT_FALSE(balance.error.failure);
    EXPECT_FALSE(balance.error.description().isEmpty());

    // The last value is hold: the request is recorded but never answered, so only the cancel can
    // end the call.
    service.answer("/api/v1/vectorize", FakeService::Reply{200, {}, {}, true});
    const ModelConnector c = connector(Backend::quillane);
    const auto cancelled = await<ModelConnector::Vectorized>([&](auto done) {
        ModelConnector::Handle handle = c.vectorize("png", QStringLiteral("color"), &context, done);
        // Waits until the request has really arrived, so that the cancel hits a call in flight and
        // not one still queued. The event loop runs inside start here, which await allows.
        ASSERT_TRUE(service.waitForRequests(1));
        handle->cancel();
    });
    // A cancelled call still reports back, as unreachable. If it went silent, await would run into
    // its timeout.
    EXPECT_TRUE(cancelled.error.is(Kind::unreachable));
}

// The connection closes before any reply: the request was sent once and must never be sent
// again (the service may have done, and charged for, the work).
TEST_F(ModelConnectorTest, ARequestWhoseConnectionClosesIsNotSentAgain)
{
    signIn();
    const ModelConnector c = connector(Backend::quillane);
    const QString closed = QStringLiteral("The connection closed before the service answered.");
    const QString unreachable = QStringLiteral("Couldn't reach the model: ") + closed;
    const struct {
        QByteArray path;
        QByteArray answer;
        // The endpoints return different outcome types, so each case reduces its call to the error
        // text, which lets one table hold them all.
        std::function<QString()> ask;
        QString description;
    } cases[] = {
        {"/api/v1/chat/completions", chatReply(kSayOnly), [&] { return ask(Backend::quillane).error.description(); }, unreachable},
        {"/api/v1/remove", R"({"image":"AAAA"})",
         [&] {
             return await<ModelConnector::Repainted>([&](auto done) {
                        c.remove("png", QRectF(0, 0, 1, 1), QStringLiteral("remove"), &context, done);
                    }).error.description();
         },
         unreachable},
        {"/api/v1/vectorize", R"({"svg":"<svg/>"})",
         [&] {
             return await<ModelConnector::Vectorized>([&](auto done) { c.vectorize("png", QStringLiteral("color"), &context, done); })
                 .error.description();
         },
         unreachable},
        {"/api/v1/me", R"({"email":"a@b.c","credits":1})",
         [&] { return await<ModelConnector::Balance>([&](auto done) { c.accountBalance(&context, done); }).error.description(); },
         closed},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path.toStdString());
        // The reply is a valid one and only the first request is dropped. A client that quietly
        // sent again would therefore succeed, and both the description and the count below would
        // expose it.
        service.answer(each.path, 200, each.answer);
        service.dropNext(1);
        const qsizetype before = service.requests().size();
        EXPECT_EQ(each.ask(), each.description);
        // The server records a request before dropping its connection, so exactly one more is
        // expected, not zero.
        EXPECT_EQ(service.requests().size(), before + 1);
    }
}

// No reply is read past 4 MB, whether its length is announced or not.
TEST_F(ModelConnectorTest, RepliesPastTheLimitAreCutShort)
{
    signIn();
    // Builds a chat reply whose say text has the given length. It is assembled from raw bytes,
    // with the inner quotes already escaped, because the content is JSON inside a JSON string.
    const auto withSay = [](qsizetype bytes) {
        return R"({"choices":[{"message":{"content":"{\"say\":\")" + QByteArray(bytes, 'a') + R"(\",\"commands\":[]}"}}]})";
    };
    const struct {
        qsizetype say;
        bool noLength;
        bool read;
    } cases[] = {{50 << 20, false, false}, {50 << 20, true, false}, {3 << 20, false, true}, {3 << 20, true, true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.say) + (each.noLength ? " without a length" : " with its length"));
        service.answer("/api/v1/chat/completions", FakeService::Reply{200, withSay(each.say), {}, false, each.noLength});
        const auto outcome = ask(Backend::quillane);
        if (each.read) {
            ASSERT_TRUE(outcome.ok()) << outcome.error.description().toStdString();
            // The text is all ASCII, so characters and bytes agree and a truncated read would show
            // as a shorter size.
            EXPECT_EQ(outcome.value->turn.say.size(), each.say);
        } else {
            EXPECT_EQ(outcome.error.description(), QStringLiteral("The model's reply couldn't be read: it is larger than 4 MB."));
        }
    }
}

TEST_F(ModelConnectorTest, NothingIsDeliveredToAContextThatIsGone)
{
    signIn();
    service.answer("/api/v1/me", 200, R"({"email":"a@b.c","credits":1})");
    bool called = false;
    {
        // The receiver dies at the end of this scope, after the request has reached the server but
        // with the callback still pending.
        QObject shortLived;
        connector(Backend::quillane).accountBalance(&shortLived, [&](auto) { called = true; });
        ASSERT_TRUE(service.waitForRequests(1));
    }
    // Something that must not happen can't be waited for, so the loop simply runs for 200 ms,
    // giving the reply time to arrive and be wrongly delivered.
    QTest::qWait(200);
    EXPECT_FALSE(called);
}

TEST_F(ModelConnectorTest, VectorizeRequestAndReplies)
{
    signIn();
    // The backend is OpenRouter on purpose: vectorizing must still go to the account service with
    // the account token, as the authorization check below shows.
    const ModelConnector c = connector(Backend::openRouter);
    const QByteArray png("\x89PNG\r\n\x1a\npicture-bytes", 21);
    auto vectorize = [&] {
        return await<ModelConnector::Vectorized>([&](auto done) { c.vectorize(png, QStringLiteral("color"), &context, done); });
    };

    service.answer("/api/v1/vectorize", 200, R"({"svg":"<svg/>","credits_remaining":12.5})");
    const auto ok = vectorize();
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value->svg, QStringLiteral("<svg/>"));
    EXPECT_EQ(ok.value->remaining, 12.5);
    const FakeService::Request& request = service.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/vectorize");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer tok-quillane");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // Comparing whole objects also rules out extra fields, such as the purpose or model that chat
    // sends.
    EXPECT_EQ(bodyOf(request), (QJsonObject{{QStringLiteral("image"), QString::fromLatin1(png.toBase64())},
                                            {QStringLiteral("style"), QStringLiteral("color")}}));

    // Jobs word errors differently from chat. Other error statuses count as an unreadable reply,
    // so the service's message gets the lead-in, while chat shows it bare. A 200 without an SVG
    // string gives a fixed text instead of quoting the body.
    const std::pair<FakeService::Reply, QString> failures[] = {
        {{200, "<html>hello</html>", {}, false}, QStringLiteral("The model's reply couldn't be read: no SVG in the reply")},
        {{200, R"({"svg":3})", {}, false}, QStringLiteral("The model's reply couldn't be read: no SVG in the reply")},
        {{401, "", {}, false}, QStringLiteral("Sign in to Quillane in Settings, or switch to another option.")},
        {{402, R"({"error":{"message":"Out."}})", {}, false}, QStringLiteral("Out.")},
        {{503, R"({"error":{"message":"Down for maintenance"}})", {}, false}, QStringLiteral("The model's reply couldn't be read: Down for maintenance")},
    };
    for (const auto& [reply, description] : failures) {
        service.answer("/api/v1/vectorize", reply);
        EXPECT_EQ(vectorize().error.description(), description);
    }
    // The balance is optional extra: a string where a number belongs leaves it unset and does not
    // spoil the SVG.
    service.answer("/api/v1/vectorize", 200, R"({"svg":"<svg/>","credits_remaining":"12"})");
    EXPECT_EQ(vectorize().value->remaining, std::nullopt);
}

TEST_F(ModelConnectorTest, RemoveRequestAndReplies)
{
    signIn();
    const ModelConnector c = connector(Backend::quillane);
    const QByteArray png(5000, '\x07');
    const QByteArray result("\x89PNG result", 11);
    // Four different fractions, each exact in binary, so the JSON comparison below needs no
    // tolerance and swapped fields would be noticed.
    auto remove = [&](QRectF rect = QRectF(0.25, 0.5, 0.125, 0.375)) {
        return await<ModelConnector::Repainted>([&](auto done) { c.remove(png, rect, QStringLiteral("extend"), &context, done); });
    };

    service.answer("/api/v1/remove", 200, R"({"image":")" + result.toBase64() + R"(","credits_remaining":3})");
    const auto ok = remove();
    ASSERT_TRUE(ok.ok()) << ok.error.description().toStdString();
    EXPECT_EQ(ok.value->png, result);
    EXPECT_EQ(ok.value->remaining, 3.0);
    const FakeService::Request& request = service.requests().last();
    EXPECT_EQ(request.path, "/api/v1/remove");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer tok-quillane");
    const QJsonObject body = bodyOf(request);
    EXPECT_EQ(body.value(QStringLiteral("image")).toString().toLatin1(), png.toBase64());
    EXPECT_EQ(body.value(QStringLiteral("mode")).toString(), QStringLiteral("extend"));
    EXPECT_EQ(body.value(QStringLiteral("rect")).toObject(),
              (QJsonObject{{QStringLiteral("x"), 0.25}, {QStringLiteral("y"), 0.5}, {QStringLiteral("w"), 0.125}, {QStringLiteral("h"), 0.375}}));

    // A line break after the fourth character of otherwise good base64. The decoding is strict:
    // this, a foreign character, an empty string and a missing key all end as no image, never as a
    // partly decoded one.
    const QByteArray wrapped = result.toBase64().insert(4, "\n");
    const std::pair<FakeService::Reply, QString> failures[] = {
        {{500, "", {}, false}, QStringLiteral("The model's reply couldn't be read: HTTP 500")},
        {{500, R"({"error":{"message":"GPU on fire"}})", {}, false}, QStringLiteral("The model's reply couldn't be read: GPU on fire")},
        {{402, "", {}, false}, QStringLiteral("You're out of credits.")},
        {{403, R"({"error":{"message":"no"}})", {}, false}, QStringLiteral("Sign in to Quillane in Settings, or switch to another option.")},
        {{200, R"({"image":")" + wrapped + R"("})", {}, false}, QStringLiteral("The model's reply couldn't be read: no image in the reply")},
        {{200, R"({"image":"not base64!"})", {}, false}, QStringLiteral("The model's reply couldn't be read: no image in the reply")},
        {{200, R"({"image":""})", {}, false}, QStringLiteral("The model's reply couldn't be read: no image in the reply")},
        {{200, R"({"picture":"AAAA"})", {}, false}, QStringLiteral("The model's reply couldn't be read: no image in the reply")},
    };
    for (const auto& [reply, description] : failures) {
        service.answer("/api/v1/remove", reply);
        EXPECT_EQ(remove().error.description(), description);
    }
    service.answer("/api/v1/remove", 200, R"({"image":")" + result.toBase64() + R"("})");
    EXPECT_EQ(remove().value->remaining, std::nullopt);

    // A box that JSON cannot hold is refused before anything is sent.
    const qsizetype sent = service.requests().size();
    // JSON has no NaN. The refusal arrives through the same callback as other errors but carries
    // no Failure kind, only a description.
    const auto bad = remove(QRectF(std::nan(""), 0, 1, 1));
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error.failure);
    EXPECT_FALSE(bad.error.description().isEmpty());
    EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(ModelConnectorTest, BalanceRequestAndReplies)
{
    signIn();
    const ModelConnector c = connector(Backend::openRouter);
    auto balance = [&] { return await<ModelConnector::Balance>([&](auto done) { c.accountBalance(&context, done); }); };

    service.answer("/api/v1/me", 200, R"({"email":"ada@example.com","credits":0.125})");
    const auto ok = balance();
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value->email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(ok.value->credits, 0.125);
    const FakeService::Request& request = service.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/me");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer tok-quillane");
    // A GET without a body has no content to describe, so the header must be absent.
    EXPECT_FALSE(request.headers.contains("content-type"));
    EXPECT_TRUE(request.body.isEmpty());

    service.answer("/api/v1/me", 500, R"({"email":"ada@example.com","credits":7})");
    EXPECT_EQ(balance().value->credits, 7.0); // any status is read as a balance when it holds one

    // The padding makes the body longer than 200 bytes to show where the quote is cut; chat cuts
    // at 300. A 402 has no special meaning here: it is just a reply that holds no balance.
    const QByteArray refusal = R"({"error":{"message":"Payment required"},"padding":")" + QByteArray(300, 'p') + "\"}";
    service.answer("/api/v1/me", 402, refusal);
    EXPECT_EQ(balance().error.description(),
              QStringLiteral("The model's reply couldn't be read: ") + QString::fromUtf8(refusal.left(200)));
    // These two statuses are the exception to reading a balance from any reply: the body holds a
    // valid one, yet the status wins.
    for (int status : {401, 403}) {
        service.answer("/api/v1/me", status, R"({"email":"ada@example.com","credits":7})");
        EXPECT_TRUE(balance().error.is(Kind::notSignedIn));
    }
}

// Tokens travel in request headers; nothing that reaches the log may hold them, whatever
// logging rules are switched on.
TEST_F(ModelConnectorTest, TokensNeverReachTheLog)
{
    // The message handler has to be a plain function pointer, so its lambda can't capture and
    // these must be static. The mutex is needed because Qt can log from several threads at once.
    static QMutex mutex;
    static QStringList logged;
    // Static data outlives the test body, so lines from an earlier repeat in the same process are
    // dropped first.
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
        QMutexLocker lock(&mutex);
        // The category goes in front of the text so that the last loop can recognise network lines
        // by their prefix. It can be null, hence the check.
        logged << QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') + text;
    });
    // Switches on as much logging as rules can, before any request is made, so a token that could
    // be logged would be.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*=true"));
    signIn();
    connectOpenRouter();
    // Both backends get a 401, so the error path, where a request might be described in the log,
    // is covered along with the successful balance call below.
    service.answer("/api/v1/chat/completions", 401, "");
    ask(Backend::openRouter);
    ask(Backend::quillane);
    service.answer("/api/v1/me", 200, R"({"email":"a@b.c","credits":1})");
    await<ModelConnector::Balance>([&](auto done) { connector(Backend::quillane).accountBalance(&context, done); });
    // Qt's network categories stay quiet below warnings whatever the rules say; others follow them.
    const QLoggingCategory network("qt.network.http2");
    const QLoggingCategory other("com.quillane.Quillane.probe");
    EXPECT_FALSE(network.isDebugEnabled());
    EXPECT_FALSE(network.isInfoEnabled());
    EXPECT_TRUE(network.isWarningEnabled());
    EXPECT_TRUE(other.isDebugEnabled());
    // The rules and the handler are global to the process and must be put back for the tests that
    // follow. Only non-fatal expectations come before this point, so a failed one can't skip the
    // clean-up.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // Another thread may still be inside the old handler after the swap, so the list is read under
    // the same lock.
    QMutexLocker lock(&mutex);
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(QStringLiteral("tok-quillane"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("key-openrouter"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("qt.network"))) << line.toStdString();
    }
}

} // namespace
} // namespace ql::testing
