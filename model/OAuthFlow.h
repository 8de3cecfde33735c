#pragma once

#include "model/Credentials.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ql {

// Signs the user in to one of the model services with OAuth 2.0 and PKCE (S256) in the system
// browser, and keeps what the service issues in the keychain. The browser comes back to
// "quillane://oauth/<account>"; the app hands that address to handleCallback(), which accepts
// it only for the sign-in that is waiting and only with that sign-in's own `state`.
// Main thread only.
class OAuthFlow : public QObject {
    Q_OBJECT
public:
    struct Provider {
        QString name;
        QUrl authorize;       // the page opened in the browser
        QUrl exchange;        // trades the code for the secret
        Credentials::Slot slot;
        QString tokenKey;     // the member of the exchange reply that holds the secret

        // The account service at `base` (one trailing "/" is dropped).
        static Provider quillane(const QString& base);
        // OpenRouter at its fixed address.
        static Provider openRouter();
        // OpenRouter at another address (tests).
        static Provider openRouterAt(const QString& base);
    };

    struct Failure {
        enum class Kind { exchange, cancelled, noCode, browser };
        Kind kind;
        QString message; // exchange only

        QString errorDescription() const;
    };

    using Done = std::function<void(std::optional<Failure>)>;
    // Opens an address in the user's browser; false when it could not.
    using OpenBrowser = std::function<bool(const QUrl&)>;

    explicit OAuthFlow(QObject* parent = nullptr);
    // Tests script the browser.
    OAuthFlow(OpenBrowser openBrowser, QObject* parent = nullptr);
    ~OAuthFlow() override;

    // Starts a sign-in; `done` runs once, with none when the provider's slot holds the new
    // secret. A sign-in still waiting is cancelled first.
    void signIn(const Provider& provider, Done done);
    // Ends the waiting sign-in as cancelled (the user gave up on the browser).
    void cancel();
    bool isWaiting() const { return pending_.has_value(); }

    // The browser's return to the app. True when a waiting sign-in took it.
    static bool handleCallback(const QUrl& url);

    // The address the browser returns to for a provider.
    static QString redirectAddress(const Provider& provider);
    // PKCE: 32 random bytes as unpadded base64url (43 characters), and its S256 challenge.
    static QString randomVerifier();
    static QString challenge(const QString& verifier);
    // A fresh random `state` (unpadded base64url of 32 random bytes).
    static QString randomState();
    // The authorization page with its query: callback_url, redirect_uri, code_challenge,
    // code_challenge_method, response_type, state.
    static QUrl authorizationUrl(const Provider& provider, const QString& challenge, const QString& state);
    // The "code" of a callback address (its first "code" item); none when it has none.
    static std::optional<QString> codeOf(const QUrl& callback);

private:
    struct Pending {
        Provider provider;
        QString verifier;
        QString state;
        Done done;
    };

    bool offer(const QUrl& url);
    void exchange(Pending pending, const QString& code);
    void finish(Done done, std::optional<Failure> failure);

    OpenBrowser openBrowser_;
    std::optional<Pending> pending_;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkReply* exchangeReply_ = nullptr;
};

} // namespace ql
