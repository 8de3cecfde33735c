#pragma once

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ql {

class ClaudeCodeConnection;
class MCPServer;

// The Agents settings pane: switches the agent server (and remembers the choice for the next
// launch), shows where it listens or why it doesn't, and connects Claude Code to it.
class MCPSettings : public QWidget {
    Q_OBJECT
public:
    // `basePort` is where a switched-on server starts looking for a free port.
    explicit MCPSettings(MCPServer& server, QWidget* parent = nullptr, quint16 basePort = 31173);
    ~MCPSettings() override;

    static inline const QString enabledKey = QStringLiteral("mcp.enabled");
    // Whether the server should run: only a stored false keeps it off.
    static bool storedEnabled();

    // The registration as a command line, for the server's current port.
    QString command() const;
    bool running() const { return running_; }
    const std::optional<QString>& result() const { return result_; }

    QCheckBox* enabledToggle() const { return toggle_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* copyButton() const { return copy_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* errorLabel() const { return error_; }
    // Shown while the server listens on another port than the one Claude Code was last registered
    // with, with the offer to register again.
    QWidget* staleRegistration() const { return stale_; }
    QLabel* staleLabel() const { return staleLabel_; }
    QPushButton* registerAgainButton() const { return registerAgain_; }
    QLabel* resultLabel() const { return resultLabel_; }
    QLabel* commandLabel() const { return command_; }
    ClaudeCodeConnection& connection() const { return *connection_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setEnabledSetting(bool on);
    void refresh();
    void setResult(const QString& text);
    void connectClaudeCode();

    MCPServer& server_;
    quint16 basePort_;
    bool running_ = false;
    std::optional<QString> result_;
    ClaudeCodeConnection* connection_;
    QCheckBox* toggle_;
    QLabel* status_;
    QLabel* error_;
    QWidget* stale_;
    QLabel* staleLabel_;
    QPushButton* registerAgain_;
    QPushButton* connect_;
    QPushButton* copy_;
    QLabel* resultLabel_;
    QLabel* command_;
};

} // namespace ql
