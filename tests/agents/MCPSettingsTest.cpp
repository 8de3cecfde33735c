/*
 * Drives the agents settings pane against a real server on a free port and a shell script posing
 * as the claude tool. A test writes the script, presses a button, waits until the connection stops
 * running, then compares the pane's labels with what the script recorded in files under a
 * temporary directory. Settings and PATH belong to the whole process, so the fixture redirects
 * them before building the pane and puts PATH back afterwards. Later tests cover the on/off
 * switch, a changed port, and a registration left over from another launch.
 */
#include "agents/ClaudeCode.h"
#include "agents/MCPServer.h"
#include "agents/MCPSettings.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace ql;

// gtest finds this by argument-dependent lookup, so it stands in the global namespace beside
// QString and not in the anonymous one below. Failed comparisons then print readable text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

namespace {

// The pane over a server of its own, with a fake `claude` that the test writes: found on the
// search path only, never at the places a real one lives.
class AgentsPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Has to precede the first QSettings object, because setPath doesn't affect ones that
        // already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
        QDir(dir.path()).mkpath(QStringLiteral("bin"));
        oldPath = qgetenv("PATH");
        // The test's bin directory goes in front, so its claude is found before one installed on
        // the machine, while sh, sleep and readlink still resolve through the old entries.
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ":" + oldPath);
        server.start(0, 0); // any free port
        ASSERT_TRUE(server.running());
        pane = std::make_unique<MCPSettings>(server, nullptr, 0);
        // Replaces the known install places with one path that doesn't exist, so the lookup falls
        // through to PATH.
        pane->connection().setToolPaths({dir.filePath(QStringLiteral("nowhere/claude"))});
    }

    void TearDown() override
    {
        // The pane holds on to the server, so it goes first; the deferred deletes it leaves behind
        // are then flushed while the server still exists.
        pane.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
        qputenv("PATH", oldPath);
    }

    // Writes the fake tool to bin/claude, or to the given path, replacing what was there. Before
    // the body runs, the script saves its arguments one per line in "args" and the target of its
    // standard input in "stdin"; reading that through /proc ties it to Linux.
    void writeTool(const QByteArray& body, const QString& path = {})
    {
        QFile f(path.isEmpty() ? dir.filePath(QStringLiteral("bin/claude")) : path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(dir.filePath(QStringLiteral("args"))) + "'\n"
                "readlink /proc/$$/fd/0 > '" + QFile::encodeName(dir.filePath(QStringLiteral("stdin"))) + "'\n" + body);
        // Closing flushes the script and drops the write handle; Linux can refuse to execute a
        // file still open for writing.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A missing file reads as an empty string, so a caller can poll for a file that the script has
    // yet to write.
    QString read(const char* name) const
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Presses Connect and waits for the outcome.
    QString connectAndWait()
    {
        pane->connectButton()->click();
        // EXPECT and not ASSERT, since gtest's fatal checks can't be used in a function that
        // returns a value. If no tool was started, the condition already holds and the wait ends
        // at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->connection().isRunning(); }, 20000));
        return pane->result().value_or(QString());
    }

    QTemporaryDir dir;
    QByteArray oldPath;
    MCPServer server;
    std::unique_ptr<MCPSettings> pane;
};

TEST_F(AgentsPane, ConnectRegistersTheBoundPortWithEightArguments)
{
    writeTool("echo 'Added HTTP MCP server quillane'\nexit 0\n");
    const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(server.port());
    EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("● Listening on ") + address);
    EXPECT_EQ(pane->commandLabel()->text(),
              QStringLiteral("claude mcp add --transport http --scope user quillane ") + address);

    pane->connectButton()->click();
    // The pane stays usable while the tool runs, and Connect can't be pressed twice.
    EXPECT_TRUE(pane->connection().isRunning());
    EXPECT_FALSE(pane->connectButton()->isEnabled());
    // Waiting runs the event loop, which the pane needs to hear that the process has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->connection().isRunning(); }, 20000));
    EXPECT_EQ(pane->result(), ClaudeCodeConnection::connectedText);
    EXPECT_TRUE(pane->connectButton()->isEnabled());
    // One argument per line proves that the address and the options arrive as eight separate
    // arguments, not as one shell string.
    EXPECT_EQ(read("args"), QStringLiteral("mcp\nadd\n--transport\nhttp\n--scope\nuser\nquillane\n") + address
                                + QStringLiteral("\n"));
    EXPECT_EQ(read("stdin").trimmed(), QStringLiteral("/dev/null"));
}

TEST_F(AgentsPane, ConnectShowsWhatWentWrong)
{
    struct Case {
        const char* name;
        QByteArray body;
        QString shown;
    };
    // The cases cover both output streams: the first writes to stderr, the third to stdout. Output
    // wins over the exit code, so exit 3 with "odd" shows "odd", while exit 1 without output falls
    // back to "claude exited 1". In the last case read meets end of file at once and leaves the
    // answer empty.
    const Case cases[] = {
        {"fails and says why", "echo 'MCP server quillane already exists in user config' >&2\nexit 1\n",
         QStringLiteral("MCP server quillane already exists in user config")},
        {"fails silently", "exit 1\n", QStringLiteral("claude exited 1")},
        {"output is trimmed", "printf '\\n  odd  \\n\\n'\nexit 3\n", QStringLiteral("odd")},
        {"a question goes unanswered", "read answer\n[ -z \"$answer\" ] && echo 'no answer'\nexit 2\n",
         QStringLiteral("no answer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTool(c.body);
        EXPECT_EQ(connectAndWait(), c.shown);
        EXPECT_EQ(pane->resultLabel()->text(), c.shown);
    }
}

TEST_F(AgentsPane, AToolThatCannotStartSaysWhy)
{
    // Written by hand, not with writeTool, because the first line must name an interpreter that
    // doesn't exist. The file is present and executable, so the lookup accepts it and the failure
    // comes from starting it.
    QFile f(dir.filePath(QStringLiteral("bin/claude")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/nonexistent/interpreter\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString shown = connectAndWait();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_NE(shown, ClaudeCodeConnection::connectedText);
    EXPECT_FALSE(shown.startsWith(QStringLiteral("claude exited")));
    EXPECT_TRUE(pane->connectButton()->isEnabled());
}

TEST_F(AgentsPane, AToolThatNeverEndsIsStopped)
{
    // exec turns the shell into sleep, so stopping the process stops the sleep itself. It would
    // last 30 seconds, longer than the 20 that connectAndWait allows, so a tool left running fails
    // the test.
    writeTool("exec sleep 30\n");
    pane->connection().setTimeout(std::chrono::milliseconds(300));
    EXPECT_TRUE(connectAndWait().startsWith(QStringLiteral("claude didn't finish within")));
    EXPECT_TRUE(pane->connectButton()->isEnabled());
}

TEST_F(AgentsPane, ClosingThePaneLetsARunningRegistrationFinish)
{
    writeTool("sleep 0.3\necho done > '" + QFile::encodeName(dir.filePath(QStringLiteral("finished"))) + "'\n");
    pane->connectButton()->click();
    ASSERT_TRUE(pane->connection().isRunning());
    // Destroys the pane while the script is still in its 0.3 second sleep. The file "finished" is
    // written after that sleep, so it appears only if the process outlives the pane.
    pane.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return read("finished") == QStringLiteral("done\n"); }, 20000));
}

TEST_F(AgentsPane, WithoutTheToolTheCommandIsOffered)
{
    // Replaces PATH outright with a directory that was never created, so a claude installed on the
    // machine can't be found either.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("empty"))));
    EXPECT_EQ(connectAndWait(), ClaudeCodeConnection::notFoundText);

    pane->copyButton()->click();
    EXPECT_EQ(pane->result(), QStringLiteral("Copied."));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pane->command());
}

TEST_F(AgentsPane, TheFirstOfTheKnownPlacesWins)
{
    QDir(dir.path()).mkpath(QStringLiteral("a"));
    QDir(dir.path()).mkpath(QStringLiteral("b"));
    // The three scripts write to the same file, and each run overwrites it, so "which" names the
    // tool that ran last.
    writeTool("echo a > '" + QFile::encodeName(dir.filePath(QStringLiteral("which"))) + "'\n",
              dir.filePath(QStringLiteral("a/claude")));
    writeTool("echo b > '" + QFile::encodeName(dir.filePath(QStringLiteral("which"))) + "'\n",
              dir.filePath(QStringLiteral("b/claude")));
    writeTool("echo path > '" + QFile::encodeName(dir.filePath(QStringLiteral("which"))) + "'\n");
    pane->connection().setToolPaths({dir.filePath(QStringLiteral("missing/claude")), dir.filePath(QStringLiteral("a/claude")),
                                     dir.filePath(QStringLiteral("b/claude"))});
    connectAndWait();
    EXPECT_EQ(read("which").trimmed(), QStringLiteral("a"));
    // A file that is not executable doesn't count.
    QFile(dir.filePath(QStringLiteral("a/claude"))).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connectAndWait();
    EXPECT_EQ(read("which").trimmed(), QStringLiteral("b"));
    // With no known places left, the lookup turns to PATH and runs bin/claude.
    pane->connection().setToolPaths({});
    connectAndWait();
    EXPECT_EQ(read("which").trimmed(), QStringLiteral("path"));
}

TEST_F(AgentsPane, TheToggleSwitchesTheServerAndIsRemembered)
{
    EXPECT_TRUE(pane->enabledToggle()->isChecked());
    pane->enabledToggle()->setChecked(false);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("○ Off"));
    EXPECT_FALSE(pane->connectButton()->isEnabled());
    EXPECT_FALSE(MCPSettings::storedEnabled());
    // Read through a fresh QSettings, to show that the choice reached the store and isn't just
    // held by the pane.
    EXPECT_EQ(QSettings().value(MCPSettings::enabledKey).toString(), QStringLiteral("false"));

    pane->enabledToggle()->setChecked(true);
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(MCPSettings::storedEnabled());
    EXPECT_EQ(pane->statusLabel()->text(),
              QStringLiteral("● Listening on http://127.0.0.1:") + QString::number(server.port()));
    EXPECT_TRUE(pane->connectButton()->isEnabled());

    // The pane follows the server when something else stops it.
    server.stop();
    EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("○ Off"));
    EXPECT_FALSE(pane->connectButton()->isEnabled());
}

TEST_F(AgentsPane, ANextPortIsShownAndRegistered)
{
    // Something else holds the first port: the server moves on and the pane shows where.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = blocker.serverPort();
    // Restarts the server that SetUp started. The pane is not rebuilt, so it must take the new
    // port from the same server object.
    server.start(taken, 0);
    ASSERT_TRUE(server.running());
    ASSERT_NE(server.port(), taken);
    const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(server.port());
    EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("● Listening on ") + address);
    writeTool("exit 0\n");
    connectAndWait();
    EXPECT_TRUE(read("args").endsWith(address + QStringLiteral("\n")));

    // Giving up shows why, and Connect is off.
    server.start(65535, 8);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("○ Off"));
    // The pane was never shown, so isVisible would be false for the label in either case; isHidden
    // tells whether the label itself was hidden.
    EXPECT_FALSE(pane->errorLabel()->isHidden());
    EXPECT_EQ(pane->errorLabel()->text(), QStringLiteral("bad port"));
    EXPECT_FALSE(pane->connectButton()->isEnabled());
}

} // namespace

namespace {

TEST_F(AgentsPane, AnotherLaunchsRegistrationIsShownAndRegisteredAgain)
{
    // Nothing registered yet, or registered here: nothing to say.
    pane->show();
    EXPECT_FALSE(pane->staleRegistration()->isVisible());
    // Changes the stored port behind the pane's back. Hiding and showing the pane makes it read
    // the value again.
    QSettings().setValue(ClaudeCodeConnection::registeredPortKey, server.port());
    pane->hide();
    pane->show();
    EXPECT_FALSE(pane->staleRegistration()->isVisible());

    // An earlier launch registered a port this one doesn't listen on.
    const quint16 other = server.port() == 65535 ? 65534 : server.port() + 1;
    QSettings().setValue(ClaudeCodeConnection::registeredPortKey, other);
    pane->hide();
    pane->show();
    ASSERT_TRUE(pane->staleRegistration()->isVisible());
    EXPECT_EQ(pane->staleLabel()->text(), QStringLiteral("Claude Code is registered with http://127.0.0.1:%1, not this address.").arg(other));
    ASSERT_TRUE(pane->registerAgainButton()->isEnabled());

    writeTool("exit 0\n");
    pane->registerAgainButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->connection().isRunning(); }, 20000));
    EXPECT_EQ(pane->result(), ClaudeCodeConnection::connectedText);
    EXPECT_TRUE(read("args").endsWith(QStringLiteral("http://127.0.0.1:%1\n").arg(server.port())));
    EXPECT_EQ(ClaudeCodeConnection::registeredPort(), server.port());
    // The notice goes once the registration succeeds, without the pane being hidden and shown
    // again.
    EXPECT_FALSE(pane->staleRegistration()->isVisible());

    // A failed registration leaves the old one standing.
    QSettings().setValue(ClaudeCodeConnection::registeredPortKey, other);
    writeTool("exit 1\n");
    // The notice was hidden after the success above and the pane stays open, so the failed run
    // itself has to bring it back.
    connectAndWait();
    EXPECT_EQ(ClaudeCodeConnection::registeredPort(), other);
    EXPECT_TRUE(pane->staleRegistration()->isVisible());
}

} // namespace
