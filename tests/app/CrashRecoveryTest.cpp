#include "core/file/QuillaneFile.h"
#include "tests/store/StoreFixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ql;

namespace {

constexpr int kFirstPort = 31173;
constexpr int kPortsTried = 9; // the server's base port and the next eight
// A deadline against a hang, never a measure: an app built with the sanitizers starts slowly on
// a loaded machine.
constexpr int kTimeoutMs = 180000;

bool waitUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// The real app in its own home: a private settings, data and runtime folder, no display.
class AppProcess {
public:
    explicit AppProcess(const QString& home) : home_(home) {}
    ~AppProcess() { kill(); }

    bool start(const QStringList& files)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home_ + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_); // private (0700), as Qt requires
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QStringLiteral(QUILLANE_APP_BINARY), files);
        return process_.waitForStarted(kTimeoutMs);
    }

    // The way a crash or a power loss ends it: nothing runs on the way out.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(kTimeoutMs);
    }

    bool running() const { return process_.state() == QProcess::Running; }

    // The way the system asks it to end (a logout, `kill`): true when it ended.
    bool terminate()
    {
        process_.terminate();
        return process_.waitForFinished(kTimeoutMs);
    }

    // True when it ended by itself (a second launch hands its files over and ends).
    bool finished() { return process_.waitForFinished(kTimeoutMs); }
    int exitCode() const { return process_.exitCode(); }

private:
    QString home_;
    QProcess process_;
};

// A client of the app's agent server. Other apps may hold some of the ports it tries: the one
// whose front document is ours is the one.
class AgentClient {
public:
    std::optional<QString> call(int port, const QString& tool, const QJsonObject& arguments = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Accept", "application/json, text/event-stream");
        request.setTransferTimeout(5000);
        const QJsonObject body{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
        QNetworkReply* reply = manager_.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        const QJsonObject result = QJsonDocument::fromJson(reply->readAll()).object().value("result").toObject();
        const QJsonArray content = result.value("content").toArray();
        if (content.isEmpty())
            return std::nullopt;
        return content.at(0).toObject().value("text").toString();
    }

    // The port whose front document's description contains `marker`.
    std::optional<int> findPortShowing(const QString& marker)
    {
        std::optional<int> found;
        waitUntil([&] {
            for (int port = kFirstPort; port < kFirstPort + kPortsTried; ++port) {
                const std::optional<QString> text = call(port, QStringLiteral("describe_document"));
                if (text && text->contains(marker)) {
                    found = port;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    QNetworkAccessManager manager_;
};

// The recovery snapshots under a data folder (set-aside damaged ones not counted).
QStringList snapshotsUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, {QStringLiteral("*.ql.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/Recovery/")) && !path.contains(QStringLiteral("/Damaged/")))
            out << path;
    }
    return out;
}

TEST(CrashRecovery, AnEditSurvivesAKilledAppAsUnsavedWork)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A name of its own, so that no other app's agent server is taken for this one.
    const QString stem = QStringLiteral("crash-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString file = QDir(home.path()).filePath(stem + QStringLiteral(".ql.png"));
    ASSERT_EQ(QuillaneFile::save(file, test::twoPageDocument(), {}, {}).error(), QString());
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray savedBytes = original.readAll();
    original.close();

    AgentClient agent;
    const QString marker = QStringLiteral("Marker") + stem.mid(6);
    {
        AppProcess first(home.path());
        ASSERT_TRUE(first.start({file}));
        const std::optional<int> port = agent.findPortShowing(stem);
        ASSERT_TRUE(port) << "the app's agent server did not answer with the document";
        const QJsonArray commands{QJsonObject{{"op", "add"}, {"kind", "rect"}, {"name", marker},
                                              {"x", 10}, {"y", 10}, {"width", 40}, {"height", 40}}};
        const std::optional<QString> report = agent.call(*port, QStringLiteral("run_commands"), {{"commands", commands}});
        ASSERT_TRUE(report);
        ASSERT_TRUE(agent.call(*port, QStringLiteral("describe_document")).value_or(QString()).contains(marker)) << report->toStdString();
        // The snapshot is written a few seconds after the first unsaved change.
        ASSERT_TRUE(waitUntil([&] { return !snapshotsUnder(home.path()).isEmpty(); }));
        QTest::qWait(500); // the write is atomic; give the sidecar its turn
        first.kill();
    }
    const QStringList beforeRestart = snapshotsUnder(home.path());
    ASSERT_EQ(beforeRestart.size(), 1);

    AppProcess second(home.path());
    ASSERT_TRUE(second.start({}));
    const std::optional<int> port = agent.findPortShowing(marker);
    ASSERT_TRUE(port) << "the edit did not come back after the restart";
    EXPECT_TRUE(agent.call(*port, QStringLiteral("describe_document")).value_or(QString()).contains(stem));
    // Restored work is unsaved: the file on disk is as it was, and the restored document is kept
    // as a new snapshot of its own until it is saved.
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), savedBytes);
    EXPECT_TRUE(waitUntil([&] {
        const QStringList now = snapshotsUnder(home.path());
        return now.size() == 1 && now != beforeRestart;
    }));
    second.kill();
}

// A named pipe given at launch, and again by a second launch, never keeps the app from ending:
// its open does not wait for a writer, and quitting waits on no file.
TEST(CrashRecovery, APipeGivenAtLaunchDoesNotKeepTheAppFromQuitting)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString pipe = QDir(home.path()).filePath(QStringLiteral("pipe.ql.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    AppProcess app(home.path());
    ASSERT_TRUE(app.start({pipe}));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(home.path()).filePath(QStringLiteral("quillane.socket"))); }));
    AppProcess second(home.path());
    ASSERT_TRUE(second.start({pipe}));
    ASSERT_TRUE(second.finished());
    EXPECT_EQ(second.exitCode(), 0) << "the second launch did not hand the pipe over";
    EXPECT_TRUE(app.terminate()) << "the app did not end on SIGTERM";
    // A reader stuck in the pipe is let go, so that a failure here ends the test rather than hangs it.
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
}

} // namespace
