/*
 * Tests how credentials are stored, replaced, cleared and moved out of the old settings, mostly
 * against a store that the test can fill with raw bytes or make refuse writes. A log capture
 * checks what a refused write reports. The last test uses the system keychain: it starts this same
 * program again inside a private session bus, and an environment variable tells the second copy to
 * do the actual checks.
 */
#include "tests/model/ModelFixture.h"

#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

namespace ql::testing {
namespace {

using Slot = Credentials::Slot;

// Collects what is logged while it lives.
class LogCapture {
public:
    // Installing a handler returns the former one, which the destructor puts back. The list
    // outlives each capture, so it is emptied here.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // Qt takes a plain function as message handler, with no object attached, so the collected
    // lines have to be static.
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Debug and info messages are dropped, so a test can count the lines exactly. The category
        // goes in front because the expected text includes it.
        if (type == QtCriticalMsg || type == QtWarningMsg)
            lines() << QString::fromUtf8(context.category ? context.category : "") + QStringLiteral(": ") + text;
    }
    QtMessageHandler previous_;
};

class CredentialsTest : public ModelFixture {};

TEST_F(CredentialsTest, SlotsByAccount)
{
    EXPECT_EQ(Credentials::account(Slot::openRouterKey), QStringLiteral("openrouter.key"));
    EXPECT_EQ(Credentials::account(Slot::quillaneToken), QStringLiteral("quillane.token"));
    EXPECT_EQ(Credentials::slotNamed(QStringLiteral("quillane.token")), Slot::quillaneToken);
    EXPECT_EQ(Credentials::slotNamed(QStringLiteral("openrouter.key")), Slot::openRouterKey);
    // Names must match exactly: another letter case, an unknown account and an empty name all give
    // no slot.
    for (const QString& other : {QStringLiteral("Quillane.token"), QStringLiteral("marrowby.token"), QString()})
        EXPECT_FALSE(Credentials::slotNamed(other));
}

TEST_F(CredentialsTest, StoreReplaceAndClear)
{
    EXPECT_FALSE(Credentials::get(Slot::quillaneToken));
    EXPECT_TRUE(Credentials::set(Slot::quillaneToken, QStringLiteral("first")));
    // The accented letter shows that the text is stored as UTF-8 and survives the way back.
    EXPECT_TRUE(Credentials::set(Slot::quillaneToken, QStringLiteral("sécond")));
    EXPECT_EQ(Credentials::get(Slot::quillaneToken), QStringLiteral("sécond"));
    EXPECT_EQ(secrets->read(QStringLiteral("quillane.token")), QStringLiteral("sécond").toUtf8());
    EXPECT_FALSE(Credentials::get(Slot::openRouterKey)); // slots are apart

    // No value and an empty string both mean clearing. The slot is filled again in each round so
    // that there is something to clear, and the item must then be gone from the store, not left
    // there empty.
    for (const std::optional<QString>& nothing : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Credentials::set(Slot::quillaneToken, QStringLiteral("again"));
        EXPECT_TRUE(Credentials::set(Slot::quillaneToken, nothing));
        EXPECT_FALSE(Credentials::get(Slot::quillaneToken));
        EXPECT_FALSE(secrets->read(QStringLiteral("quillane.token")));
    }
}

TEST_F(CredentialsTest, UnreadableItemsReadAsAbsent)
{
    // Three items that hold no usable text: no bytes at all, bytes that never occur in UTF-8, and
    // the first byte of a two-byte character without its second.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\xff\xfe broken", 9), QByteArray("\xc3", 1)}) {
        secrets->plant(QStringLiteral("openrouter.key"), bytes);
        EXPECT_FALSE(Credentials::get(Slot::openRouterKey)) << bytes.toHex().toStdString();
    }
}

// A refused write keeps the secret that worked; the log names the account and the code only.
TEST_F(CredentialsTest, RefusedWriteKeepsTheFormerSecret)
{
    ASSERT_TRUE(Credentials::set(Slot::quillaneToken, QStringLiteral("working-token")));
    // The 7 is the code that the store reports for refused writes, and it must come back at the
    // end of the log line.
    secrets->refuseWrites(7);
    // The capture starts after the successful write, so the single line expected below belongs to
    // the refusal.
    LogCapture log;
    EXPECT_FALSE(Credentials::set(Slot::quillaneToken, QStringLiteral("new-token")));
    EXPECT_EQ(Credentials::get(Slot::quillaneToken), QStringLiteral("working-token"));
    ASSERT_EQ(LogCapture::lines().size(), 1);
    EXPECT_EQ(LogCapture::lines().first(),
              QStringLiteral("com.quillane.Quillane.credentials: keychain add for quillane.token failed: 7"));
}

TEST_F(CredentialsTest, LegacyOpenRouterKeyMovesOnce)
{
    const QString key = QStringLiteral("ai.openRouterKey");
    struct Case {
        QString stored;                // in the settings
        std::optional<QString> keychain; // already in the keychain
        bool refuse;
        bool moved;                    // the call's result
        std::optional<QString> expectedKey;
        bool settingStays;
    };
    // In the second row the key already in the keychain wins, and the old setting is still
    // removed. In the third row the setting is an empty string: there is nothing to move, the call
    // reports success, and the setting stays.
    const Case cases[] = {
        {QStringLiteral("sk-old"), std::nullopt, false, true, QStringLiteral("sk-old"), false},
        {QStringLiteral("sk-old"), QStringLiteral("sk-current"), false, true, QStringLiteral("sk-current"), false},
        {QString(), std::nullopt, false, true, std::nullopt, true},
        // The keychain refuses: the key stays where it was rather than being lost.
        {QStringLiteral("sk-old"), std::nullopt, true, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        QSettings().setValue(key, c.stored);
        // The keychain is prepared while writes are still allowed, because the refusal set up next
        // would block this as well. A case without a key clears the slot left by the case before.
        Credentials::set(Slot::openRouterKey, c.keychain);
        secrets->refuseWrites(c.refuse ? 5 : 0);
        EXPECT_EQ(Credentials::migrateLegacyDefaults(), c.moved);
        EXPECT_EQ(Credentials::get(Slot::openRouterKey), c.expectedKey);
        EXPECT_EQ(QSettings().contains(key), c.settingStays);
        // Lifts the refusal so that the next round can prepare its slot.
        secrets->refuseWrites(0);
    }
    QSettings().remove(key);
    // With the setting gone, the call succeeds without touching the keychain, which the unchanged
    // write count shows.
    const int writes = secrets->writes();
    EXPECT_TRUE(Credentials::migrateLegacyDefaults()); // nothing left to do
    EXPECT_EQ(secrets->writes(), writes);
}

// The system keychain on a real Secret Service: a gnome-keyring daemon on a private session
// bus, run around a second copy of this program. Skipped where the daemon is not installed.
TEST(RealKeychain, StoresReplacesAndClearsOnTheSecretService)
{
    // This branch runs in the second copy of the program, inside the private session. The first
    // copy skips it, starts the session and judges the result.
    if (qEnvironmentVariableIsSet("QUILLANE_IN_KEYRING_SESSION")) {
        Credentials::setStore(makeKeychainStore());
        const QString token = QStringLiteral("real-keyring-token");
        EXPECT_TRUE(Credentials::set(Slot::quillaneToken, token));
        EXPECT_EQ(Credentials::get(Slot::quillaneToken), token);
        EXPECT_TRUE(Credentials::set(Slot::quillaneToken, QStringLiteral("replaced")));
        EXPECT_EQ(Credentials::get(Slot::quillaneToken), QStringLiteral("replaced"));
        // It is in the keyring itself, where other programs of the user see it.
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        // This check depends on a separate command line tool and is left out where that is not
        // installed.
        if (!tool.isEmpty()) {
            QProcess lookup;
            lookup.start(tool, {QStringLiteral("lookup"), QStringLiteral("server"), Credentials::service,
                                QStringLiteral("user"), QStringLiteral("quillane.token")});
            ASSERT_TRUE(lookup.waitForFinished(20000));
            EXPECT_EQ(lookup.readAllStandardOutput(), "replaced");
        }
        EXPECT_TRUE(Credentials::set(Slot::quillaneToken, std::nullopt));
        EXPECT_FALSE(Credentials::get(Slot::quillaneToken));
        EXPECT_FALSE(Credentials::get(Slot::openRouterKey));
        // The store is set for the whole process, so the in-memory one takes over again before the
        // test ends.
        Credentials::setStore(std::make_shared<MemorySecretStore>());
        return;
    }
    const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (bus.isEmpty() || daemon.isEmpty())
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon here";

    // Home, data, config and runtime directories all point into a temporary directory, which keeps
    // the test away from the user's own keyring and is deleted afterwards.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    // The XDG base directory rules want the runtime directory to be accessible to its owner alone.
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // Without this variable the second copy would take the outer path too and start yet another
    // session.
    env.insert(QStringLiteral("QUILLANE_IN_KEYRING_SESSION"), QStringLiteral("1"));
    // The inherited bus address would lead to the user's own session, so it is removed;
    // dbus-run-session supplies a new one.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    // The daemon creates and unlocks a fresh login keyring with the password it reads.
    session.start(bus, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("printf quillane | \"$1\" --unlock --components=secrets >/dev/null && "
                                       "exec \"$0\" --gtest_filter=RealKeychain.*"),
                        QCoreApplication::applicationFilePath(), daemon});
    // The long limit leaves time to start the bus and the daemon and to run the checks.
    ASSERT_TRUE(session.waitForFinished(120000)) << session.readAll().toStdString();
    const QByteArray output = session.readAll();
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    // An exit code of 0 is not enough, because GoogleTest also returns it when no test matched the
    // filter or the test was skipped. The summary has to report one passed test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace ql::testing
