/*
 * Runs OAuthFlow against a scripted browser and the fake service, from the authorization address
 * through the callback to the stored secret. The fixture's signIn starts a flow, lets a lambda act
 * as the user while it waits, then runs the event loop until the flow reports its end; an empty
 * result means success. The lambda learns the state and challenge from the address the browser was
 * sent to, so a page must have been opened before it answers. Callbacks go in through a static
 * function, which finds the waiting flow by itself.
 */
#include "model/OAuthFlow.h"

#include "tests/model/ModelFixture.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace ql::testing {
namespace {

using Kind = OAuthFlow::Failure::Kind;

// Plays the user's browser: remembers the page it was sent to, and can come back to the app
// the way the desktop hands it a "quillane:" address.
struct ScriptedBrowser {
    QList<QUrl> opened;
    // Handed back to the flow as the opener's result. False plays a desktop that can't open a
    // browser, though the address is still recorded.
    bool works = true;

    // The returned function keeps a pointer to this object, so the object must stay in place and
    // outlive the flow that holds the function.
    OAuthFlow::OpenBrowser function()
    {
        return [this](const QUrl& url) {
            opened.append(url);
            return works;
        };
    }
    // Reads one query item of the page opened last, decoded so that it compares equal to plain
    // text. At least one page must have been opened.
    QString sent(const QString& item) const { return QUrlQuery(opened.last()).queryItemValue(item, QUrl::FullyDecoded); }
    // Sends the query as it stands, with no state added, so a test can leave the state out or get
    // it wrong.
    bool comeBack(const QString& query) const
    {
        return OAuthFlow::handleCallback(QUrl(QStringLiteral("quillane://oauth/quillane.token?") + query));
    }
    // Adds the state of the page opened last, which is what makes the waiting sign-in take the
    // code.
    bool comeBackWithCode(const QString& code) const
    {
        return comeBack(QStringLiteral("code=") + code + QStringLiteral("&state=") + sent(QStringLiteral("state")));
    }
};

class OAuthFlowTest : public ModelFixture {
protected:
    // The outer optional says whether the flow has ended; the inner one holds the failure and is
    // empty on success. whileWaiting runs right after the start, before this function enters the
    // event loop. If nothing ends within 10 seconds, the result is a cancelled failure reading
    // "never ended", so a test that expects success fails instead of hanging. This signIn hides
    // the one in ModelFixture.
    std::optional<OAuthFlow::Failure> signIn(const OAuthFlow::Provider& provider, std::function<void()> whileWaiting)
    {
        std::optional<std::optional<OAuthFlow::Failure>> result;
        flow.signIn(provider, [&](std::optional<OAuthFlow::Failure> failure) { result = failure; });
        whileWaiting();
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        return result.value_or(OAuthFlow::Failure{Kind::cancelled, QStringLiteral("never ended")});
    }
    OAuthFlow::Provider quillane() const { return OAuthFlow::Provider::quillane(service.base()); }

    ScriptedBrowser browser;
    // Must stay declared after browser: members are built in order and destroyed in reverse, so
    // the pointer inside the opener is valid for the flow's whole life.
    OAuthFlow flow{browser.function()};
};

TEST_F(OAuthFlowTest, VerifierAndChallenge)
{
    // Unpadded base64url turns 32 bytes into 43 characters: 256 bits at 6 per character is 42.67,
    // rounded up. A SHA-256 challenge is 32 bytes long, so the same pattern fits the verifier and
    // its challenge.
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QString first = OAuthFlow::randomVerifier();
    const QString second = OAuthFlow::randomVerifier();
    EXPECT_TRUE(alphabet.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(alphabet.match(second).hasMatch());
    EXPECT_NE(first, second);
    EXPECT_NE(OAuthFlow::randomState(), OAuthFlow::randomState());
    // RFC 7636, appendix B.
    EXPECT_EQ(OAuthFlow::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_TRUE(alphabet.match(OAuthFlow::challenge(first)).hasMatch());
}

TEST_F(OAuthFlowTest, Providers)
{
    const OAuthFlow::Provider plain = OAuthFlow::Provider::quillane(QStringLiteral("https://svc.example"));
    const OAuthFlow::Provider slash = OAuthFlow::Provider::quillane(QStringLiteral("https://svc.example/"));
    EXPECT_EQ(plain.authorize, QUrl(QStringLiteral("https://svc.example/oauth/authorize")));
    EXPECT_EQ(slash.authorize, plain.authorize);
    EXPECT_EQ(slash.exchange, QUrl(QStringLiteral("https://svc.example/api/v1/oauth/token")));
    // Just one trailing slash is dropped from the base. With one slash the address equals the
    // plain one; with two, one is left over and shows up as the double slash before oauth.
    EXPECT_EQ(OAuthFlow::Provider::quillane(QStringLiteral("https://svc.example//")).authorize,
              QUrl(QStringLiteral("https://svc.example//oauth/authorize")));
    EXPECT_EQ(plain.tokenKey, QStringLiteral("access_token"));
    EXPECT_EQ(plain.slot, Credentials::Slot::quillaneToken);

    const OAuthFlow::Provider openRouter = OAuthFlow::Provider::openRouter();
    EXPECT_EQ(openRouter.name, QStringLiteral("OpenRouter"));
    EXPECT_EQ(openRouter.authorize, QUrl(ModelConnector::fixedOpenRouterHost() + QStringLiteral("/auth")));
    EXPECT_EQ(openRouter.exchange, QUrl(ModelConnector::fixedOpenRouterHost() + QStringLiteral("/api/v1/auth/keys")));
    EXPECT_EQ(openRouter.slot, Credentials::Slot::openRouterKey);
    // The two services name the secret differently in their replies, key here and access_token for
    // the account service, and tokenKey carries that difference.
    EXPECT_EQ(openRouter.tokenKey, QStringLiteral("key"));
}

TEST_F(OAuthFlowTest, AuthorizationPage)
{
    struct Case {
        OAuthFlow::Provider provider;
        QString redirect;
    };
    const Case cases[] = {
        {OAuthFlow::Provider::quillane(QStringLiteral("https://svc.example/")), QStringLiteral("quillane://oauth/quillane.token")},
        {OAuthFlow::Provider::openRouter(), QStringLiteral("quillane://oauth/openrouter.key")},
    };
    for (const Case& c : cases) {
        const QUrl page = OAuthFlow::authorizationUrl(c.provider, QStringLiteral("CHALLENGE"), QStringLiteral("STATE"));
        EXPECT_EQ(page.adjusted(QUrl::RemoveQuery), c.provider.authorize);
        // Decoding fully lets the redirect's colon and slashes compare as plain text, however the
        // address escapes them.
        const QList<QPair<QString, QString>> items = QUrlQuery(page).queryItems(QUrl::FullyDecoded);
        // Compared as a list, so the order of the items counts as well as their values. The same
        // redirect goes out as callback_url and as redirect_uri for both providers, and its last
        // part names the account.
        const QList<QPair<QString, QString>> expected{
            {QStringLiteral("callback_url"), c.redirect},
            {QStringLiteral("redirect_uri"), c.redirect},
            {QStringLiteral("code_challenge"), QStringLiteral("CHALLENGE")},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("state"), QStringLiteral("STATE")},
        };
        EXPECT_EQ(items, expected);
    }
}

// The first code wins when there are several, and host and path play no part here. An empty code
// is still returned, as an empty string, while a callback without the item gives nullopt. Whether
// a callback belongs to a sign-in is decided in handleCallback, through the state.
TEST_F(OAuthFlowTest, CodeOfCallback)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("quillane://oauth/quillane.token?code=abc&code=def"), QStringLiteral("abc")},
        {QStringLiteral("quillane://elsewhere/x?state=s&code=xyz"), QStringLiteral("xyz")},
        {QStringLiteral("quillane://oauth/quillane.token?code="), QString()},
        {QStringLiteral("quillane://oauth/quillane.token?error=access_denied"), std::nullopt},
        {QStringLiteral("quillane://oauth/quillane.token"), std::nullopt},
    };
    for (const auto& [url, code] : cases)
        EXPECT_EQ(OAuthFlow::codeOf(QUrl(url)), code) << url.toStdString();
}

// The whole sign-in: the browser is sent to the authorization page, comes back through the
// app's callback, and the code is traded with the verifier for the secret.
TEST_F(OAuthFlowTest, SignInToTheAccountService)
{
    service.answer("/api/v1/oauth/token", 200, R"({"access_token":"issued-token","token_type":"bearer","expires_in":3600})");
    const auto failure = signIn(quillane(), [&] {
        // A failed ASSERT leaves only this lambda, not the test; signIn then still waits for the
        // flow to end.
        ASSERT_EQ(browser.opened.size(), 1);
        EXPECT_EQ(browser.opened.first().path(), QStringLiteral("/oauth/authorize"));
        EXPECT_TRUE(flow.isWaiting());
        EXPECT_TRUE(browser.comeBackWithCode(QStringLiteral("the-code")));
    });
    ASSERT_FALSE(failure) << failure->errorDescription().toStdString();
    EXPECT_EQ(Credentials::get(Credentials::Slot::quillaneToken), QStringLiteral("issued-token"));

    ASSERT_EQ(service.requests().size(), 1);
    const FakeService::Request& exchange = service.requests().first();
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.path, "/api/v1/oauth/token");
    EXPECT_EQ(exchange.headers.value("content-type"), "application/json");
    EXPECT_FALSE(exchange.headers.contains("authorization"));
    const QJsonObject body = QJsonDocument::fromJson(exchange.body).object();
    // keys() returns the names sorted, so this checks the whole set: an extra field fails as
    // surely as a missing one.
    EXPECT_EQ(body.keys(), (QStringList{"code", "code_challenge_method", "code_verifier", "grant_type"}));
    EXPECT_EQ(body.value(QStringLiteral("code")).toString(), QStringLiteral("the-code"));
    EXPECT_EQ(body.value(QStringLiteral("code_challenge_method")).toString(), QStringLiteral("S256"));
    EXPECT_EQ(body.value(QStringLiteral("grant_type")).toString(), QStringLiteral("authorization_code"));
    // The verifier sent now is the one whose challenge the browser carried.
    EXPECT_EQ(OAuthFlow::challenge(body.value(QStringLiteral("code_verifier")).toString()),
              browser.sent(QStringLiteral("code_challenge")));

    // The same callback again finds no sign-in waiting.
    EXPECT_FALSE(browser.comeBackWithCode(QStringLiteral("the-code")));
    // Still one request, so the repeated callback didn't start a second trade.
    EXPECT_EQ(service.requests().size(), 1);
}

// The reply holds both key and access_token, and the provider's tokenKey decides which is stored.
// The account service's slot must stay empty.
TEST_F(OAuthFlowTest, SignInToOpenRouterStoresTheKey)
{
    service.answer("/api/v1/auth/keys", 200, R"({"key":"sk-or-issued","access_token":"not-this"})");
    const auto failure = signIn(OAuthFlow::Provider::openRouterAt(service.base()), [&] {
        EXPECT_EQ(browser.opened.first().path(), QStringLiteral("/auth"));
        EXPECT_EQ(browser.sent(QStringLiteral("redirect_uri")), QStringLiteral("quillane://oauth/openrouter.key"));
        EXPECT_TRUE(OAuthFlow::handleCallback(QUrl(QStringLiteral("quillane://oauth/openrouter.key?code=c1&state=")
                                                   + browser.sent(QStringLiteral("state")))));
    });
    ASSERT_FALSE(failure);
    EXPECT_EQ(Credentials::get(Credentials::Slot::openRouterKey), QStringLiteral("sk-or-issued"));
    EXPECT_FALSE(Credentials::get(Credentials::Slot::quillaneToken));
}

// A callback is taken only while a sign-in waits and only with that sign-in's state.
TEST_F(OAuthFlowTest, ForeignCallbacksAreIgnored)
{
    // No sign-in has been started yet, so there is no state to match.
    EXPECT_FALSE(OAuthFlow::handleCallback(QUrl(QStringLiteral("quillane://oauth/quillane.token?code=x&state=y"))));
    service.answer("/api/v1/oauth/token", 200, R"({"access_token":"issued-token"})");
    const auto failure = signIn(quillane(), [&] {
        const QString state = browser.sent(QStringLiteral("state"));
        // Four callbacks that must be turned away: no state, a state cut short, a state one
        // character too long, and the right state under another scheme. left(42) shortens only a
        // state of more than 42 characters; a shorter one would go through whole and be accepted.
        EXPECT_FALSE(browser.comeBack(QStringLiteral("code=forged")));
        EXPECT_FALSE(browser.comeBack(QStringLiteral("code=forged&state=") + state.left(42)));
        EXPECT_FALSE(browser.comeBack(QStringLiteral("code=forged&state=") + state + QLatin1Char('x')));
        EXPECT_FALSE(OAuthFlow::handleCallback(QUrl(QStringLiteral("https://evil.example/?code=forged&state=") + state)));
        // None of the four may end the sign-in or start a trade, or the real callback below would
        // find nothing waiting.
        EXPECT_TRUE(flow.isWaiting());
        EXPECT_TRUE(service.requests().isEmpty());
        EXPECT_TRUE(browser.comeBackWithCode(QStringLiteral("real")));
    });
    EXPECT_FALSE(failure);
    EXPECT_EQ(QJsonDocument::fromJson(service.requests().first().body).object().value(QStringLiteral("code")).toString(),
              QStringLiteral("real"));
}

TEST_F(OAuthFlowTest, Failures)
{
    // A former token fills the slot from the start, so the checks below can tell that a failed
    // sign-in left it alone.
    Credentials::set(Credentials::Slot::quillaneToken, QStringLiteral("previous"));
    // Of these 1000 characters the message shows the first 200: all 150 of the a's and 50 of the
    // b's. The change of letter makes the place of the cut visible.
    const QByteArray longBody = QByteArray(150, 'a') + QByteArray(850, 'b');
    struct Case {
        FakeService::Reply reply;
        QString description;
    };
    // With an error status the description ends in the reply's body, even an empty one, which
    // leaves the space after the dash at the end. After a 200, an empty token and a token that is
    // the number 5 are as unusable as a reply that isn't JSON.
    const Case cases[] = {
        {{401, "denied", {}, false}, QStringLiteral("Couldn't finish signing in: HTTP 401 \u2014 denied")},
        {{500, "", {}, false}, QStringLiteral("Couldn't finish signing in: HTTP 500 \u2014 ")},
        {{400, longBody, {}, false},
         QStringLiteral("Couldn't finish signing in: HTTP 400 \u2014 ") + QString(150, QLatin1Char('a')) + QString(50, QLatin1Char('b'))},
        // Success statuses without a usable token: the reply itself is not shown.
        {{200, R"({"access_token":"","refresh_token":"rt-secret"})", {}, false},
         QStringLiteral("Couldn't finish signing in: the service's reply held no usable sign-in")},
        {{200, R"({"access_token":5,"id_token":"it-secret"})", {}, false},
         QStringLiteral("Couldn't finish signing in: the service's reply held no usable sign-in")},
        {{200, "not json", {}, false}, QStringLiteral("Couldn't finish signing in: the service's reply held no usable sign-in")},
    };
    for (const Case& c : cases) {
        service.answer("/api/v1/oauth/token", c.reply);
        const auto failure = signIn(quillane(), [&] { EXPECT_TRUE(browser.comeBackWithCode(QStringLiteral("c"))); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, Kind::exchange);
        EXPECT_EQ(failure->errorDescription(), c.description);
        EXPECT_EQ(Credentials::get(Credentials::Slot::quillaneToken), QStringLiteral("previous"));
    }

    // The browser comes back without a code.
    const auto noCode = signIn(quillane(), [&] {
        // The state matches, so the callback is taken and the result is true, although the missing
        // code then ends the sign-in as a failure.
        EXPECT_TRUE(browser.comeBack(QStringLiteral("error=access_denied&state=") + browser.sent(QStringLiteral("state"))));
    });
    ASSERT_TRUE(noCode);
    EXPECT_EQ(noCode->errorDescription(), QStringLiteral("The sign-in didn't come back with a code."));

    // The keychain refuses the secret: the user is told, and the former one stays.
    service.answer("/api/v1/oauth/token", 200, R"({"access_token":"fresh"})");
    // Comes after the former token was stored, because from here on the store refuses writes. The
    // trade itself still succeeds, and only the last step fails.
    secrets->refuseWrites(7);
    const auto refused = signIn(quillane(), [&] { browser.comeBackWithCode(QStringLiteral("c")); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorDescription(),
              QStringLiteral("Couldn't finish signing in: signed in, but the token couldn't be stored in the keychain"));
    EXPECT_EQ(Credentials::get(Credentials::Slot::quillaneToken), QStringLiteral("previous"));
    secrets->refuseWrites(0);

    // No service at all.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Its number is read before close, since a closed
    // server reports 0, and afterwards the probe no longer listens there, so the connection has
    // nobody to answer it.
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const auto unreachable = signIn(OAuthFlow::Provider::quillane(closed), [&] { browser.comeBackWithCode(QStringLiteral("c")); });
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->kind, Kind::exchange);
    // The wording of a network error varies, so the test asks only that some text follows the
    // prefix.
    EXPECT_GT(unreachable->errorDescription().size(), QStringLiteral("Couldn't finish signing in: ").size());
}

TEST_F(OAuthFlowTest, CancelAndNoBrowser)
{
    const auto cancelled = signIn(quillane(), [&] { flow.cancel(); });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->errorDescription(), QStringLiteral("Sign-in was cancelled."));
    EXPECT_FALSE(flow.isWaiting());
    // The browser still holds the state of the cancelled sign-in, but a matching state is no use
    // once nothing waits.
    EXPECT_FALSE(browser.comeBackWithCode(QStringLiteral("late")));

    // Cancelling while the code is being traded drops the trade.
    service.answer("/api/v1/oauth/token", FakeService::Reply{200, {}, {}, true});
    const auto duringExchange = signIn(quillane(), [&] {
        browser.comeBackWithCode(QStringLiteral("c"));
        // No request was made earlier in this test, so the first one is the trade. Waiting for it
        // puts the cancel after the code was sent, not before.
        ASSERT_TRUE(service.waitForRequests(1));
        flow.cancel();
    });
    ASSERT_TRUE(duringExchange);
    EXPECT_EQ(duringExchange->kind, Kind::cancelled);
    EXPECT_FALSE(Credentials::get(Credentials::Slot::quillaneToken));

    // A new sign-in replaces one still waiting, which ends as cancelled.
    std::optional<OAuthFlow::Failure> first;
    flow.signIn(quillane(), [&](auto failure) { first = failure; });
    flow.signIn(quillane(), [](auto) {});
    // No event loop runs between the two calls and this check, so the older sign-in's callback has
    // to be called from inside the second signIn.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::cancelled);
    // Ends the second sign-in, whose result is ignored, so that the next part starts with nothing
    // waiting.
    flow.cancel();

    browser.works = false;
    // The lambda is empty because no callback is needed: the opener returns false and the flow
    // ends by itself.
    const auto noBrowser = signIn(quillane(), [] {});
    ASSERT_TRUE(noBrowser);
    EXPECT_EQ(noBrowser->errorDescription(), QStringLiteral("Couldn't open the web browser to sign in."));
    EXPECT_FALSE(flow.isWaiting());
}

} // namespace
} // namespace ql::testing
