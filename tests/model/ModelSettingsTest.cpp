/*
 * Drives the model settings pane as a user would, by clicking and typing, then checks its widgets
 * against QSettings, Credentials and the requests the fake service received. Addresses the pane
 * wants to open are recorded in a list instead of reaching a browser, and comeBack answers the
 * latest one with its own state, so a sign-in must be started before it is called. Replies arrive
 * through the event loop, so the tests set the service's answer first and then wait on a property
 * of the pane.
 */
#include "model/ModelSettings.h"

#include "tests/model/ModelFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>

namespace ql::testing {
namespace {

class ModelSettingsTest : public ModelFixture {
protected:
    // The opener captures the fixture, so the pane must be gone before the fixture is. Its true
    // result tells the pane that the browser opened.
    std::unique_ptr<ModelSettings> makePane()
    {
        auto pane = std::make_unique<ModelSettings>(ModelConnector::TestAddresses{service.base(), service.base()},
                                                    [this](const QUrl& url) {
                                                        opened.append(url);
                                                        return true;
                                                    });
        pane->resize(520, 480);
        pane->show();
        QCoreApplication::processEvents();
        return pane;
    }

    static QWidget* row(ModelSettings& pane, const char* account) { return pane.findChild<QWidget*>(QLatin1String(account)); }
    // Searches inside one account's row, because both rows hold children with the same names, such
    // as connect. The row itself must exist, since its pointer is used unchecked; a child that is
    // missing or not a W gives null.
    template <class W = QWidget>
    static W* in(ModelSettings& pane, const char* account, const char* name)
    {
        return row(pane, account)->findChild<W*>(QLatin1String(name));
    }
    // isVisibleTo asks whether the widget would show if the pane did, so a hidden row hides its
    // children too. A missing widget counts as not shown.
    static bool shows(ModelSettings& pane, const char* account, const char* name)
    {
        QWidget* w = in(pane, account, name);
        return w && w->isVisibleTo(&pane);
    }
    static QString stateText(ModelSettings& pane, const char* account) { return in<QLabel>(pane, account, "state")->text(); }

    // Takes the state from the address opened last and sends it back behind the given query. The
    // result says whether a waiting sign-in took the callback.
    bool comeBack(const QString& query)
    {
        const QString state = QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"));
        return OAuthFlow::handleCallback(QUrl(QStringLiteral("quillane://oauth/x?") + query + QStringLiteral("&state=") + state));
    }

    QList<QUrl> opened;
};

constexpr const char* kQuillane = "quillane.token";
constexpr const char* kOpenRouter = "openrouter.key";

// The stored name is compared with exact letter case: openRouter selects that service, openrouter
// doesn't. A missing, empty or unknown value leaves the advanced part closed.
TEST_F(ModelSettingsTest, AdvancedFollowsTheChosenService)
{
    struct Case {
        // nullopt leaves the setting unwritten, whereas QString() writes it empty; the last check
        // in the loop tells the two apart.
        std::optional<QString> backend;
        bool openRouter;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {QStringLiteral("quillane"), false},
        {QStringLiteral("openrouter"), false},
        {QString(), false},
        {QStringLiteral("openRouter"), true},
    };
    for (const Case& c : cases) {
        QSettings().clear();
        if (c.backend)
            QSettings().setValue(QStringLiteral("ai.backend"), *c.backend);
        auto pane = makePane();
        EXPECT_EQ(pane->showsAdvanced(), c.openRouter);
        EXPECT_EQ(pane->findChild<QCheckBox*>(QStringLiteral("use-openrouter"))->isChecked(), c.openRouter);
        EXPECT_EQ(row(*pane, kOpenRouter)->isVisibleTo(pane.get()), c.openRouter);
        // Showing the pane writes nothing.
        EXPECT_EQ(QSettings().contains(QStringLiteral("ai.backend")), c.backend.has_value());
    }
}

// Opening the advanced part doesn't choose OpenRouter: the toggle appears, but the account row
// stays hidden until it is checked, even with a key already stored.
TEST_F(ModelSettingsTest, ToggleAndModelField)
{
    connectOpenRouter();
    auto pane = makePane();
    auto* advanced = pane->findChild<QToolButton*>(QStringLiteral("advanced"));
    auto* toggle = pane->findChild<QCheckBox*>(QStringLiteral("use-openrouter"));
    auto* model = pane->findChild<QLineEdit*>(QStringLiteral("model"));
    advanced->click();
    EXPECT_TRUE(pane->showsAdvanced());
    EXPECT_TRUE(toggle->isVisibleTo(pane.get()));
    EXPECT_FALSE(row(*pane, kOpenRouter)->isVisibleTo(pane.get()));

    toggle->click();
    EXPECT_EQ(QSettings().value(QStringLiteral("ai.backend")).toString(), QStringLiteral("openRouter"));
    EXPECT_TRUE(row(*pane, kOpenRouter)->isVisibleTo(pane.get()));
    EXPECT_EQ(stateText(*pane, kOpenRouter), QStringLiteral("Connected to OpenRouter"));
    EXPECT_EQ(model->text(), QStringLiteral("anthropic/claude-sonnet-4.5"));
    // The model in the field is a default that no setting holds.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ai.openRouterModel")));

    model->selectAll();
    // Selecting all first lets one Backspace empty the field. If the default came back at that
    // point, the text typed next would be joined to it, and the stored value wouldn't be just x/y
    // with its two spaces, which are kept untrimmed.
    QTest::keyClick(model, Qt::Key_Backspace);
    EXPECT_EQ(QSettings().value(QStringLiteral("ai.openRouterModel")).toString(), QString());
    QTest::keyClicks(model, QStringLiteral(" x/y "));
    EXPECT_EQ(QSettings().value(QStringLiteral("ai.openRouterModel")).toString(), QStringLiteral(" x/y "));

    toggle->click();
    // Switching back writes quillane rather than removing the setting, and leaves the key alone.
    // Switching on again therefore shows the account as connected without a new sign-in.
    EXPECT_EQ(QSettings().value(QStringLiteral("ai.backend")).toString(), QStringLiteral("quillane"));
    EXPECT_FALSE(row(*pane, kOpenRouter)->isVisibleTo(pane.get()));
    EXPECT_EQ(Credentials::get(Credentials::Slot::openRouterKey), QStringLiteral("key-openrouter"));
    toggle->click();
    EXPECT_EQ(stateText(*pane, kOpenRouter), QStringLiteral("Connected to OpenRouter"));
}

// Both rows are visible because OpenRouter is chosen, and they share one sign-in: while it waits,
// both show waiting and neither offers connect. That is why Cancel in the OpenRouter row can end a
// sign-in started from the Quillane row.
TEST_F(ModelSettingsTest, WaitingCancelAndFailedSignIn)
{
    QSettings().setValue(QStringLiteral("ai.backend"), QStringLiteral("openRouter"));
    auto pane = makePane();
    ASSERT_TRUE(shows(*pane, kQuillane, "connect"));
    EXPECT_EQ(in<QPushButton>(*pane, kQuillane, "connect")->text(), QStringLiteral("Sign in to Quillane…"));
    EXPECT_EQ(in<QPushButton>(*pane, kOpenRouter, "connect")->text(), QStringLiteral("Connect OpenRouter…"));

    in<QPushButton>(*pane, kQuillane, "connect")->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/oauth/authorize"));
    EXPECT_TRUE(pane->connecting());
    for (const char* account : {kQuillane, kOpenRouter}) {
        EXPECT_TRUE(shows(*pane, account, "waiting")) << account;
        EXPECT_FALSE(shows(*pane, account, "connect")) << account;
    }
    // Closing the browser and pressing Cancel ends it silently.
    in<QPushButton>(*pane, kOpenRouter, "cancel")->click();
    EXPECT_FALSE(pane->connecting());
    EXPECT_FALSE(pane->problem());
    EXPECT_TRUE(shows(*pane, kQuillane, "connect"));
    EXPECT_TRUE(shows(*pane, kOpenRouter, "connect"));
    EXPECT_FALSE(pane->findChild<QWidget*>(QStringLiteral("problem-row"))->isVisibleTo(pane.get()));

    service.answer("/api/v1/oauth/token", 401, "denied");
    in<QPushButton>(*pane, kQuillane, "connect")->click();
    ASSERT_TRUE(comeBack(QStringLiteral("code=c")));
    // comeBack returns once the callback is taken; the trade of the code finishes later, so the
    // test waits for connecting to turn false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->connecting(); }, 10000));
    EXPECT_EQ(pane->problem(), QStringLiteral("Couldn't finish signing in: HTTP 401 \u2014 denied"));
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("problem"))->text(), *pane->problem());
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("problem-row"))->isVisibleTo(pane.get()));
    EXPECT_TRUE(shows(*pane, kQuillane, "connect"));

    // The next press of either sign-in button clears it.
    in<QPushButton>(*pane, kOpenRouter, "connect")->click();
    // The message goes on the press itself, before the new sign-in has any outcome, and although
    // the failure came from the other account.
    EXPECT_FALSE(pane->problem());
    EXPECT_EQ(opened.last().path(), QStringLiteral("/auth"));
    in<QPushButton>(*pane, kOpenRouter, "cancel")->click();
}

TEST_F(ModelSettingsTest, SignInShowsBalanceThenDisconnect)
{
    service.answer("/api/v1/oauth/token", 200, R"({"access_token":"from-sign-in"})");
    service.answer("/api/v1/me", 200, R"({"email":"ada@example.com","credits":0.01})");
    auto pane = makePane();
    in<QPushButton>(*pane, kQuillane, "connect")->click();
    ASSERT_TRUE(comeBack(QStringLiteral("code=c")));
    // The balance is asked for with the new token, so waiting for it covers both the trade and the
    // request that follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->balance().has_value(); }, 10000));
    EXPECT_EQ(Credentials::get(Credentials::Slot::quillaneToken), QStringLiteral("from-sign-in"));
    EXPECT_EQ(stateText(*pane, kQuillane), QStringLiteral("Signed in to Quillane"));
    // The amount is shown in hundredths: 0.01 in the reply reads as 1, which takes the singular
    // credit.
    EXPECT_EQ(in<QLabel>(*pane, kQuillane, "detail")->text(), QStringLiteral("ada@example.com \u00b7 1 credit left"));
    EXPECT_TRUE(shows(*pane, kQuillane, "disconnect"));
    const FakeService::Request& balance = service.requests().last();
    EXPECT_EQ(balance.path, "/api/v1/me");
    EXPECT_EQ(balance.headers.value("authorization"), "Bearer from-sign-in");

    in<QPushButton>(*pane, kQuillane, "buy-credits")->click();
    EXPECT_EQ(opened.last(), QUrl(service.base() + QStringLiteral("/credits")));

    // Counted before Disconnect; the 100 ms wait below gives a stray request time to arrive, since
    // without a token the pane must not ask for a balance.
    const qsizetype requests = service.requests().size();
    in<QPushButton>(*pane, kQuillane, "disconnect")->click();
    EXPECT_FALSE(Credentials::get(Credentials::Slot::quillaneToken));
    EXPECT_TRUE(shows(*pane, kQuillane, "connect"));
    QTest::qWait(100);
    EXPECT_EQ(service.requests().size(), requests);
}

TEST_F(ModelSettingsTest, BalanceAmountsAndExpiredSignIn)
{
    signIn();
    connectOpenRouter();
    QSettings().setValue(QStringLiteral("ai.backend"), QStringLiteral("openRouter"));
    service.answer("/api/v1/me", 200, R"({"email":"ada@example.com","credits":0})");
    {
        // This pane lives only inside the braces, so the 401 set later meets a new pane that never
        // held a balance.
        auto pane = makePane();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->balance().has_value(); }, 10000));
        EXPECT_EQ(*pane->balance(), QStringLiteral("ada@example.com \u00b7 0 credits left"));
    }

    service.answer("/api/v1/me", 401, "");
    auto pane = makePane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->expired(); }, 10000));
    EXPECT_FALSE(pane->balance());
    EXPECT_EQ(stateText(*pane, kQuillane), QStringLiteral("Sign-in expired"));
    EXPECT_EQ(in<QLabel>(*pane, kQuillane, "detail")->text(),
              QStringLiteral("The service didn't accept this sign-in. Disconnect and sign in again."));
    EXPECT_EQ(stateText(*pane, kOpenRouter), QStringLiteral("Connected to OpenRouter"));
    EXPECT_EQ(Credentials::get(Credentials::Slot::quillaneToken), QStringLiteral("tok-quillane")); // kept until Disconnect

    // Any other failure only drops the balance line.
    service.answer("/api/v1/me", 200, "<html>");
    in<QPushButton>(*pane, kOpenRouter, "disconnect")->click(); // a new revision asks again
    // The first pane made one request and the second another, so the third is the one caused by
    // disconnecting OpenRouter. It may be counted before the pane has read the reply, hence the
    // short wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requests().size() >= 3; }, 10000));
    QTest::qWait(100);
    // A 200 whose body isn't JSON says nothing about the sign-in, so the expired mark stays.
    EXPECT_TRUE(pane->expired());
    EXPECT_FALSE(pane->balance());
}

// Showing the pane moves an OpenRouter key from QSettings into Credentials. The first wait ends
// when the setting is gone and the secret is read at once, so it has to be stored before the
// setting is removed; the other order could lose the key.
TEST_F(ModelSettingsTest, LegacyKeyMovesWhenThePaneIsShown)
{
    QSettings().setValue(QStringLiteral("ai.openRouterKey"), QStringLiteral("sk-legacy"));
    auto pane = makePane();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QSettings().contains(QStringLiteral("ai.openRouterKey")); }, 5000));
    EXPECT_EQ(Credentials::get(Credentials::Slot::openRouterKey), QStringLiteral("sk-legacy"));
    EXPECT_FALSE(pane->problem());

    // Without a keychain that takes it, the key stays where it is and the user is told.
    pane.reset();
    // Removes the moved key while the store still takes writes, so the second pane again finds the
    // key in the settings alone.
    Credentials::set(Credentials::Slot::openRouterKey, std::nullopt);
    QSettings().setValue(QStringLiteral("ai.openRouterKey"), QStringLiteral("sk-legacy"));
    secrets->refuseWrites(7);
    pane = makePane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->problem().has_value(); }, 5000));
    EXPECT_EQ(QSettings().value(QStringLiteral("ai.openRouterKey")).toString(), QStringLiteral("sk-legacy"));
}

} // namespace
} // namespace ql::testing
