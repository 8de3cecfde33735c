#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <chrono>

class QProcess;
class QTimer;

namespace ql {

// Registers the agent server with Claude Code by running its `claude` command-line tool:
// "claude mcp add --transport http --scope user quillane http://127.0.0.1:<port>". The tool runs
// in the background with an argument list (never through a shell) and no input; the outcome
// comes back as the text to show.
class ClaudeCodeConnection : public QObject {
    Q_OBJECT
public:
    explicit ClaudeCodeConnection(QObject* parent = nullptr);
    ~ClaudeCodeConnection() override;

    // Where the tool is looked for, in order, before the search path.
    static QStringList defaultToolPaths();
    void setToolPaths(const QStringList& paths) { toolPaths_ = paths; }
    // The first executable tool; empty when there is none.
    QString findTool() const;
    static QStringList arguments(quint16 port);
    // The same registration as a command line for a terminal.
    static QString commandLine(quint16 port);

    static inline const QString notFoundText = QStringLiteral("Couldn't find the `claude` CLI. Copy the command instead.");
    static inline const QString connectedText = QStringLiteral("Connected. Claude Code can now edit the open document.");
    // The port the last successful registration named, kept across launches: another launch may
    // listen elsewhere, leaving Claude Code pointed at a stale address.
    static inline const QString registeredPortKey = QStringLiteral("mcp.registeredPort");
    // 0 when nothing was registered yet.
    static quint16 registeredPort();

    // Starts the tool for the port; ignored while a run is going on. The outcome comes as
    // `finished`.
    void start(quint16 port);
    bool isRunning() const { return process_ != nullptr; }
    // How long the tool may run before it is stopped.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

signals:
    void runningChanged(bool running);
    void finished(const QString& text);

private:
    void end(const QString& text);

    QStringList toolPaths_ = defaultToolPaths();
    QProcess* process_ = nullptr;
    QTimer* timer_ = nullptr;
    QByteArray output_;
    quint16 port_ = 0;
    bool timedOut_ = false;
    std::chrono::milliseconds timeout_{30'000};
};

} // namespace ql
