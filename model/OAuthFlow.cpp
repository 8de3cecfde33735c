/*
 * Takes a sign-in from the browser page to a stored secret. signIn() makes a verifier and a state,
 * keeps both in pending_ and opens the page; handleCallback() later offers the returned address to
 * the registered flows in turn, and the one whose state matches posts the code and verifier to the
 * provider. The finished handler checks timeout, transport, HTTP status, JSON and keychain in that
 * order and reports through finish(). pending_ set without exchangeReply_ means the browser is
 * awaited; both set means the exchange is running.
 */
#include "model/OAuthFlow.h"

#include "model/ModelConnector.h"
#include "model/NetworkThread.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <array>

namespace ql {

namespace {

// Bounds the whole exchange from post to finished, not the gap between two packets.
constexpr int kExchangeTimeoutSeconds = 30;

// Every flow of the process, so that a callback can find the one waiting for it.
QList<OAuthFlow*>& flows()
{
    // Holds plain pointers and owns none: the constructor appends a flow and the destructor takes
    // it out, so no entry outlives its object. There is no lock, hence the main-thread rule.
    static QList<OAuthFlow*> all;
    return all;
}

// The URL alphabet uses "-" and "_" where plain base64 has "+" and "/", and the "=" padding is
// dropped, so the text goes into a query without escaping.
QString base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomBase64Url()
{
    std::array<quint32, 8> words{};
    // system() draws from the operating system's generator, which suits secrets; a seeded
    // generator could be predicted.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64Url(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words));
}

// Cuts bytes, not characters: a UTF-8 sequence split at byte 200 ends in a replacement character.
QString leadingText(const QByteArray& body)
{
    return QString::fromUtf8(body.left(200));
}

QString withoutTrailingSlash(QString base)
{
    // Callers append paths that begin with "/": if "base/" were kept, adding "/auth" would give
    // "base//auth".
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

bool sameText(const QString& a, const QString& b)
{
    // Compared in full whatever differs, so the time taken tells nothing of the state.
    if (a.size() != b.size())
        return false;
    // Collects every differing bit: "a" against "b" gives 0x61 ^ 0x62 = 0x03, and equal characters
    // later on cannot clear it.
    ushort diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= a.at(i).unicode() ^ b.at(i).unicode();
    return diff == 0;
}

} // namespace

OAuthFlow::Provider OAuthFlow::Provider::quillane(const QString& base)
{
    const QString root = withoutTrailingSlash(base);
    return {QStringLiteral("Quillane"), QUrl(root + QStringLiteral("/oauth/authorize")),
            QUrl(root + QStringLiteral("/api/v1/oauth/token")), Credentials::Slot::quillaneToken,
            QStringLiteral("access_token")};
}

OAuthFlow::Provider OAuthFlow::Provider::openRouter()
{
    static const Provider provider = openRouterAt(ModelConnector::fixedOpenRouterHost());
    return provider;
}

OAuthFlow::Provider OAuthFlow::Provider::openRouterAt(const QString& base)
{
    const QString root = withoutTrailingSlash(base);
    return {QStringLiteral("OpenRouter"), QUrl(root + QStringLiteral("/auth")),
            QUrl(root + QStringLiteral("/api/v1/auth/keys")), Credentials::Slot::openRouterKey, QStringLiteral("key")};
}

QString OAuthFlow::Failure::errorDescription() const
{
    // No default case, so a compiler can warn when a new Kind has no text here.
    switch (kind) {
    case Kind::exchange:
        return QStringLiteral("Couldn't finish signing in: ") + message;
    case Kind::cancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case Kind::noCode:
        return QStringLiteral("The sign-in didn't come back with a code.");
    case Kind::browser:
        return QStringLiteral("Couldn't open the web browser to sign in.");
    }
    return {};
}

OAuthFlow::OAuthFlow(QObject* parent)
    : OAuthFlow([](const QUrl& url) { return QDesktopServices::openUrl(url); }, parent)
{
}

OAuthFlow::OAuthFlow(OpenBrowser openBrowser, QObject* parent)
    : QObject(parent)
    , openBrowser_(std::move(openBrowser))
{
    flows().append(this);
    NetworkThread::silenceNetworkDebugLogging();
}

// A flow destroyed in mid-exchange doesn't call its Done. The reply is disconnected before
// abort(), which emits finished and would otherwise run the handler on a flow being destroyed. The
// reply belongs to the manager and the manager to this object, so both are deleted with it.
OAuthFlow::~OAuthFlow()
{
    flows().removeAll(this);
    if (exchangeReply_) {
        exchangeReply_->disconnect(this);
        exchangeReply_->abort();
    }
}

QString OAuthFlow::redirectAddress(const Provider& provider)
{
    return QStringLiteral("quillane://oauth/") + Credentials::account(provider.slot);
}

QString OAuthFlow::randomVerifier()
{
    return randomBase64Url();
}

QString OAuthFlow::randomState()
{
    return randomBase64Url();
}

QString OAuthFlow::challenge(const QString& verifier)
{
    // Hashes the verifier's text, not the random bytes behind it: the exchange sends that same
    // text, and the service hashes it to compare.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QUrl OAuthFlow::authorizationUrl(const Provider& provider, const QString& challenge, const QString& state)
{
    QUrl url = provider.authorize;
    // Starts from the query the authorize address may already carry, so those items are kept.
    QUrlQuery query(url);
    const QString redirect = redirectAddress(provider);
    query.addQueryItem(QStringLiteral("callback_url"), redirect);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("state"), state);
    url.setQuery(query);
    return url;
}

std::optional<QString> OAuthFlow::codeOf(const QUrl& callback)
{
    // "?code=a&code=b" gives "a", "?code=" gives an empty string, and "?state=s" gives none, which
    // offer() reports as noCode.
    if (!callback.isValid() || !callback.hasQuery())
        return std::nullopt;
    const QUrlQuery query(callback);
    if (!query.hasQueryItem(QStringLiteral("code")))
        return std::nullopt;
    // The first "code" item; its value may be empty.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        if (name == QLatin1String("code"))
            return value;
    return std::nullopt;
}

void OAuthFlow::signIn(const Provider& provider, Done done)
{
    cancel();
    Pending pending{provider, randomVerifier(), randomState(), std::move(done)};
    const QUrl page = authorizationUrl(provider, challenge(pending.verifier), pending.state);
    // Stored before the browser opens, so that a callback arriving early finds its sign-in.
    pending_ = std::move(pending);
    if (!openBrowser_ || !openBrowser_(page)) {
        // Moved out and cleared first, so that the callback sees an idle flow and may call
        // signIn() again.
        Done failed = std::move(pending_->done);
        pending_.reset();
        finish(std::move(failed), Failure{Failure::Kind::browser, {}});
    }
}

void OAuthFlow::cancel()
{
    if (exchangeReply_) {
        // abort() emits finished, so the handler is disconnected first; otherwise it would end the
        // same sign-in a second time. With the handler gone, its deleteLater() has to be made up
        // for here.
        QNetworkReply* reply = std::exchange(exchangeReply_, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        finish(std::move(pending_->done), Failure{Failure::Kind::cancelled, {}});
        pending_.reset();
        return;
    }
    // Nothing to cancel is no error, which lets signIn() call this unconditionally.
    if (!pending_)
        return;
    Done done = std::move(pending_->done);
    pending_.reset();
    finish(std::move(done), Failure{Failure::Kind::cancelled, {}});
}

bool OAuthFlow::handleCallback(const QUrl& url)
{
    if (url.scheme() != QLatin1String("quillane"))
        return false;
    // The loop is left as soon as a flow takes the address: the Done it ran may have created or
    // destroyed flows and so changed this list.
    for (OAuthFlow* flow : flows())
        if (flow->offer(url))
            return true;
    return false;
}

bool OAuthFlow::offer(const QUrl& url)
{
    // Only the sign-in that is waiting, and only with its own state: anything else (a replay,
    // a page that made the browser open a forged callback) is ignored.
    if (!pending_ || exchangeReply_)
        return false;
    const QUrlQuery query(url);
    // A missing state reads as an empty string, which never equals the generated one; the sign-in
    // then goes on waiting.
    if (!sameText(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), pending_->state))
        return false;
    // A return with the right state but no code, as when the user declines, still belongs to this
    // flow: it ends the sign-in and counts as taken.
    const std::optional<QString> code = codeOf(url);
    if (!code) {
        Done done = std::move(pending_->done);
        pending_.reset();
        finish(std::move(done), Failure{Failure::Kind::noCode, {}});
        return true;
    }
    exchange(*pending_, *code);
    return true;
}

void OAuthFlow::exchange(Pending pending, const QString& code)
{
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        // Redirects are not followed, so the code and verifier go to the exchange address alone.
        network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    QNetworkRequest request(pending.provider.exchange);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("code_verifier"), pending.verifier},
                           {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                           {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}};
    QNetworkReply* reply = network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // From here until the reply finishes, offer() turns down further callbacks, so one code is not
    // posted twice.
    exchangeReply_ = reply;
    // Shared by the timer and the finished handler. It is set before abort(), because abort()
    // emits finished and the handler must already be able to tell a timeout from another failure.
    auto timedOut = std::make_shared<bool>(false);
    // A child of the reply, so it is deleted with it and cannot fire on a dead one.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(std::chrono::seconds(kExchangeTimeoutSeconds));
    connect(reply, &QNetworkReply::finished, this, [this, reply, timedOut] {
        // The reply is still emitting its signal, so it is deleted later, not here.
        reply->deleteLater();
        exchangeReply_ = nullptr;
        // Provider and callback are taken out before the reset destroys them; the rest of the
        // handler works on these locals.
        const Provider provider = pending_->provider;
        Done done = std::move(pending_->done);
        pending_.reset();
        auto fail = [&](QString message) { finish(std::move(done), Failure{Failure::Kind::exchange, std::move(message)}); };

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*timedOut)
            return fail(QStringLiteral("The request timed out."));
        // Qt also reports HTTP failures as errors, numbered from 201: a 404 arrives as 203 and
        // goes on to the status check below, while a refused connection is 1 and fails here with
        // Qt's text.
        if (!status.isValid() || (reply->error() != QNetworkReply::NoError && int(reply->error()) < 200))
            return fail(reply->errorString());
        const QByteArray bytes = reply->readAll();
        if (status.toInt() > 399)
            return fail(QStringLiteral("HTTP ") + QString::number(status.toInt()) + QStringLiteral(" \u2014 ") + leadingText(bytes));
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        const QJsonValue secret = document.object().value(provider.tokenKey);
        if (!document.isObject() || !secret.isString() || secret.toString().isEmpty()) {
            // The reply is not shown: a reply that names no token under the expected key may still
            // hold one under another.
            return fail(QStringLiteral("the service's reply held no usable sign-in"));
        }
        // Success is reported only after the secret is stored, so a Done without a failure can
        // rely on the slot.
        if (!Credentials::set(provider.slot, secret.toString()))
            return fail(QStringLiteral("signed in, but the token couldn't be stored in the keychain"));
        finish(std::move(done), std::nullopt);
    });
}

void OAuthFlow::finish(Done done, std::optional<Failure> failure)
{
    // An empty Done is allowed; the outcome is then dropped.
    if (done)
        done(std::move(failure));
}

} // namespace ql
