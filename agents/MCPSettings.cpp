/*
 * Builds the pane that turns the agent server on and off and registers Claude Code with it. User
 * actions, server state changes and connection events end in refresh(), which reads the current
 * state again and rewrites the labels and buttons from it, so the handlers don't touch those
 * widgets themselves. The check box is the exception: it holds the stored choice, so it can stay
 * ticked while the status reads Off and the error label says why. The port shown, copied and
 * registered is always the server's own, not the base port.
 */
#include "agents/MCPSettings.h"

#include "agents/ClaudeCode.h"
#include "agents/MCPServer.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace ql {

namespace {

// Text is fixed to plain so that error messages and command output appear literally, never read as
// markup. The scale multiplies the label's own point size: at 10 points, 0.9 gives 9.
QLabel* textLabel(QWidget* parent, double scale = 1.0, bool selectable = false)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (scale != 1.0) {
        QFont f = label->font();
        f.setPointSizeF(f.pointSizeF() * scale);
        label->setFont(f);
    }
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

constexpr double kCaption = 0.9;
constexpr double kCaption2 = 0.82;

} // namespace

bool MCPSettings::storedEnabled()
{
    const QVariant v = QSettings().value(enabledKey);
    if (!v.isValid())
        return true;
    // Within one process QSettings may hand back the bool that was stored, while after a restart
    // it can be text. The text test is exact, so "false" means off and anything else, even "0",
    // means on.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // The settings file keeps a stored boolean as text.
    return v.toString() != QLatin1String("false");
}

// The server is held by reference and must outlive the pane. Members are initialized in the order
// the class declares them, so stale_ has to stay ahead of staleLabel_ and registerAgain_, which
// take it as their parent.
MCPSettings::MCPSettings(MCPServer& server, QWidget* parent, quint16 basePort)
    : QWidget(parent)
    , server_(server)
    , basePort_(basePort)
    , running_(server.running())
    , connection_(new ClaudeCodeConnection(this))
    , toggle_(new QCheckBox(QStringLiteral("Allow agents to edit the open document"), this))
    , status_(textLabel(this, kCaption))
    , error_(textLabel(this, kCaption2))
    , stale_(new QWidget(this))
    , staleLabel_(textLabel(stale_, kCaption2))
    , registerAgain_(new QPushButton(QStringLiteral("Register again"), stale_))
    , connect_(new QPushButton(QStringLiteral("Connect"), this))
    , copy_(new QPushButton(QStringLiteral("Copy command"), this))
    , resultLabel_(textLabel(this, kCaption, true))
    , command_(textLabel(this, kCaption2, true))
{
    setObjectName(QStringLiteral("agents-settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    toggle_->setChecked(storedEnabled());
    form->addRow(toggle_);
    auto* statusColumn = new QWidget(this);
    auto* statusLines = new QVBoxLayout(statusColumn);
    statusLines->setContentsMargins(0, 0, 0, 0);
    statusLines->setSpacing(2);
    status_->setObjectName(QStringLiteral("status"));
    statusLines->addWidget(status_);
    // One palette serves both the error and the stale registration line; WindowText is the role a
    // label draws its text with.
    QPalette warning = error_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xd9, 0x77, 0x06));
    error_->setPalette(warning);
    statusLines->addWidget(error_);
    stale_->setObjectName(QStringLiteral("stale-registration"));
    auto* staleLine = new QHBoxLayout(stale_);
    staleLine->setContentsMargins(0, 0, 0, 0);
    staleLabel_->setPalette(warning);
    staleLine->addWidget(staleLabel_, 1);
    staleLine->addWidget(registerAgain_, 0, Qt::AlignTop);
    statusLines->addWidget(stale_);
    form->addRow(QStringLiteral("Status"), statusColumn);
    outer->addLayout(form);

    auto* claude = new QGroupBox(QStringLiteral("Connect Claude Code"), this);
    auto* claudeLines = new QVBoxLayout(claude);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(connect_);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    claudeLines->addLayout(buttons);
    resultLabel_->setForegroundRole(QPalette::PlaceholderText);
    resultLabel_->setObjectName(QStringLiteral("result"));
    claudeLines->addWidget(resultLabel_);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size, so the caption size the label already has is
    // carried over.
    mono.setPointSizeF(command_->font().pointSizeF());
    command_->setFont(mono);
    command_->setForegroundRole(QPalette::PlaceholderText);
    command_->setObjectName(QStringLiteral("command"));
    claudeLines->addWidget(command_);
    outer->addWidget(claude);

    QLabel* note = textLabel(this, kCaption);
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setText(QStringLiteral("Loopback only — nothing off this machine can reach it. Agents act on the frontmost document "
                                 "and go through the same operations you do, so anything they change is one undo away."));
    outer->addWidget(note);
    outer->addStretch(1);

    // Only a change by the user switches the server, not the value shown at first.
    connect(toggle_, &QCheckBox::toggled, this, &MCPSettings::setEnabledSetting);
    connect(connect_, &QPushButton::clicked, this, &MCPSettings::connectClaudeCode);
    connect(registerAgain_, &QPushButton::clicked, this, &MCPSettings::connectClaudeCode);
    connect(copy_, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        auto* data = new QMimeData;
        // Built at the click, so the copied command has the server's port of that moment. The
        // clipboard takes ownership of data, which is why it is not deleted here.
        data->setText(command());
        clipboard->setMimeData(data);
        setResult(QStringLiteral("Copied."));
    });
    connect(connection_, &ClaudeCodeConnection::runningChanged, this, &MCPSettings::refresh);
    // The text that finished carries replaces "Connecting…" in the result label.
    connect(connection_, &ClaudeCodeConnection::finished, this, &MCPSettings::setResult);
    connect(&server_, &MCPServer::stateChanged, this, &MCPSettings::refresh);
    refresh();
}

MCPSettings::~MCPSettings() = default;

QString MCPSettings::command() const
{
    return ClaudeCodeConnection::commandLine(server_.port());
}

void MCPSettings::setEnabledSetting(bool on)
{
    // Stored before the server is touched, so the choice is remembered even if no port can be
    // opened.
    QSettings().setValue(enabledKey, on);
    // Each switch-on searches from the base port again, not from a later port that an earlier
    // start ended on.
    if (on)
        server_.start(basePort_, 0);
    else
        server_.stop();
    refresh();
}

void MCPSettings::connectClaudeCode()
{
    // Connecting needs a listening server, and one attempt runs at a time. Returning here leaves
    // the previous result text in place.
    if (!server_.running() || connection_->isRunning())
        return;
    setResult(QStringLiteral("Connecting…"));
    // The port the server actually listens on, which may be past the first one tried.
    connection_->start(server_.port());
}

// Nothing resets result_ to none, so after the first call the result label stays visible for the
// life of the pane.
void MCPSettings::setResult(const QString& text)
{
    result_ = text;
    refresh();
}

void MCPSettings::showEvent(QShowEvent* event)
{
    // The registered port is read only in refresh(), so showing the pane is the chance to notice a
    // registration changed while it was hidden.
    refresh();
    QWidget::showEvent(event);
}

// Safe to repeat at any moment, since it changes only the pane's own widgets and running_, never
// the server or the settings.
void MCPSettings::refresh()
{
    running_ = server_.running();
    const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(server_.port());
    QPalette p = palette();
    if (running_) {
        status_->setText(QStringLiteral("● Listening on ") + address);
        p.setColor(QPalette::WindowText, QColor(0x16, 0xa3, 0x4a));
    } else {
        status_->setText(QStringLiteral("○ Off"));
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    }
    status_->setPalette(p);
    const std::optional<QString>& error = server_.lastError();
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
    connect_->setEnabled(running_ && !connection_->isRunning());
    const quint16 registered = ClaudeCodeConnection::registeredPort();
    // A registered port of 0 counts as no registration and raises no warning. If Claude Code is
    // registered with 31173 but the server had to move on to 31174, the line appears, and Register
    // again passes on 31174.
    const bool stale = running_ && registered != 0 && registered != server_.port();
    stale_->setVisible(stale);
    staleLabel_->setText(stale ? QStringLiteral("Claude Code is registered with http://127.0.0.1:%1, not this address.")
                                     .arg(registered)
                               : QString());
    // Both buttons start the same action, so they share one condition and are disabled together
    // while a connection runs.
    registerAgain_->setEnabled(connect_->isEnabled());
    resultLabel_->setVisible(result_.has_value());
    resultLabel_->setText(result_.value_or(QString()));
    // Rewritten even while the server is off; the command then names the port of the latest start.
    command_->setText(command());
}

} // namespace ql
