/*
 * Runs a command-line tool once to register the local server's address and reports the outcome as
 * text. start() finds the tool, launches it and arms a timer; the process and timer callbacks then
 * settle the text and pass it to end(), which clears the process pointer and emits the signals.
 * That pointer doubles as the running flag, so another start() is ignored until end() has run. A
 * successful run also stores the port in the settings, where registeredPort() reads it back.
 */
#include "agents/ClaudeCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace ql {

namespace {

// More than any registration message; the rest of a runaway output is dropped.
constexpr qsizetype kMaxOutput = 64 * 1024;

QString address(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    // A directory carries the executable bit too, so the bit alone would not do.
    return info.isFile() && info.isExecutable();
}

} // namespace

ClaudeCodeConnection::ClaudeCodeConnection(QObject* parent)
    : QObject(parent)
{
}

ClaudeCodeConnection::~ClaudeCodeConnection()
{
    if (!process_)
        return;
    // The pane went (its window closed) while the tool runs: the registration is left to finish
    // rather than cut off halfway, within the same time limit.
    QProcess* running = process_;
    process_->disconnect(this);
    // A QObject deletes its children, so under its old parent the process would be destroyed with
    // this object.
    running->setParent(QCoreApplication::instance());
    QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
    // A run with 12 seconds left on the timer keeps just those 12; the full timeout serves only
    // when no timer is active.
    const auto left = timer_ && timer_->isActive() ? std::chrono::milliseconds(timer_->remainingTime()) : timeout_;
    QTimer::singleShot(left, running, [running] { running->kill(); });
}

QStringList ClaudeCodeConnection::defaultToolPaths()
{
    return {QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude"),
            QDir::homePath() + QStringLiteral("/.local/bin/claude"), QStringLiteral("/usr/bin/claude")};
}

QString ClaudeCodeConnection::findTool() const
{
    for (const QString& path : toolPaths_)
        if (isExecutableFile(path))
            return path;
    // Installed elsewhere (an npm prefix, a version manager): the search path finds it.
    return QStandardPaths::findExecutable(QStringLiteral("claude"));
}

QStringList ClaudeCodeConnection::arguments(quint16 port)
{
    return {QStringLiteral("mcp"),  QStringLiteral("add"),  QStringLiteral("--transport"), QStringLiteral("http"),
            QStringLiteral("--scope"), QStringLiteral("user"), QStringLiteral("quillane"),  address(port)};
}

QString ClaudeCodeConnection::commandLine(quint16 port)
{
    // Plain spaces are enough here, as no argument contains a space or needs quoting.
    return QStringLiteral("claude ") + arguments(port).join(QLatin1Char(' '));
}

quint16 ClaudeCodeConnection::registeredPort()
{
    bool ok = false;
    const uint port = QSettings().value(registeredPortKey).toUInt(&ok);
    // A missing, non-numeric or too large value reads as 0; without the range test 70000 would
    // wrap to 4464.
    return ok && port <= 65535 ? quint16(port) : quint16(0);
}

void ClaudeCodeConnection::start(quint16 port)
{
    if (process_)
        return;
    const QString tool = findTool();
    if (tool.isEmpty()) {
        emit finished(notFoundText);
        return;
    }
    output_.clear();
    timedOut_ = false;
    port_ = port;
    process_ = new QProcess(this);
    process_->setProgram(tool);
    process_->setArguments(arguments(port));
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // The tool must never wait for an answer nobody can type.
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyRead, this, [this] {
        const QByteArray more = process_->readAll();
        // With 65,000 bytes held and 1,000 arriving, 536 are kept. The rest is still read, so the
        // tool never blocks on a full pipe.
        output_ += more.left(std::max<qsizetype>(0, kMaxOutput - output_.size()));
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess emits no finished() after a failed start; other errors, such as a crash, are
        // followed by it and handled there.
        if (error == QProcess::FailedToStart)
            end(process_->errorString());
    });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        output_ += process_->readAll().left(std::max<qsizetype>(0, kMaxOutput - output_.size()));
        const QString said = QString::fromUtf8(output_).trimmed();
        // Tested first, because kill() makes the process end as a crash and would otherwise be
        // reported as one.
        if (timedOut_) {
            end(QStringLiteral("claude didn't finish within %1 seconds and was stopped. Copy the command instead.")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()));
        } else if (status == QProcess::NormalExit && code == 0) {
            QSettings().setValue(registeredPortKey, port_);
            end(connectedText);
        } else if (!said.isEmpty()) {
            end(said);
        } else if (status == QProcess::CrashExit) {
            end(QStringLiteral("claude stopped unexpectedly"));
        } else {
            end(QStringLiteral("claude exited ") + QString::number(code));
        }
    });
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (!process_)
            return;
        timedOut_ = true;
        process_->kill();
    });
    emit runningChanged(true);
    process_->start();
    // A failed start may be reported from inside start(), and end() has then already cleared both
    // pointers.
    if (process_)
        timer_->start(timeout_);
}

void ClaudeCodeConnection::end(const QString& text)
{
    if (!process_)
        return;
    QProcess* done = process_;
    // Cleared before the signals go out, so that a slot may call start() again. The process is
    // deleted later because end() runs inside one of its own signals.
    process_ = nullptr;
    done->disconnect(this);
    done->deleteLater();
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    emit runningChanged(false);
    emit finished(text);
}

} // namespace ql
