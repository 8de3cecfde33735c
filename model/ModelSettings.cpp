/*
 * Builds the model pane and keeps its widgets in step with two sources, the stored settings and
 * the saved credentials, neither of which is copied into the pane for long. User actions write to
 * one of those sources or start a sign-in, then call refresh(), which reads them again and has the
 * account rows pick their form. A change of credentials goes through bumpRevision(), and the
 * higher number makes refresh() ask for a new balance. The answer comes back later, updates the
 * balance or the expired flag, and refreshes once more. The rows hold no sign-in state of their
 * own beyond a cached connected flag; the rest is read from the pane.
 */
#include "model/ModelSettings.h"

#include "model/Credentials.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ql {

namespace {

const QString kBackendKey = QStringLiteral("ai.backend");
const QString kModelKey = QStringLiteral("ai.openRouterModel");

// True only for a stored string equal to "openRouter". A missing value, a value of another type or
// any other text means the account service.
bool usesOpenRouter()
{
    const QVariant value = QSettings().value(kBackendKey);
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("openRouter");
}

QString storedModel()
{
    const QSettings settings;
    // Asks whether the key exists, not whether its text is empty: a field the user has cleared is
    // stored as "" and comes back as "", while a setting never written gives the default model.
    return settings.contains(kModelKey) ? settings.value(kModelKey).toString() : ModelConnector::defaultOpenRouterModel;
}

QFont captionFont(const QWidget* widget)
{
    QFont font = widget->font();
    // A 10 pt font becomes 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(captionFont(parent));
    QPalette palette = label->palette();
    // QLabel draws its text with the WindowText role, so the muted placeholder colour is copied
    // into that role. The copy is made once, when the label is created.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

const QColor kGreen(0x1e, 0x9e, 0x3a);
const QColor kOrange(0xe0, 0x7a, 0x10);

} // namespace

// One account: connected (state, balance for the account service, Disconnect), waiting for
// the browser (with Cancel), or the sign-in button.
class AccountRow : public QWidget {
public:
    // The pane and the provider are borrowed, not owned, and the button handlers use them later,
    // so both must outlive the row. build() passes the address of a provider that is a member of
    // the pane.
    AccountRow(ModelSettings* pane, Credentials::Slot slot, QString connectedLabel, QString connectLabel,
               const OAuthFlow::Provider* provider)
        : QWidget(pane)
        , pane_(pane)
        , slot_(slot)
        , connectedLabel_(std::move(connectedLabel))
        , provider_(provider)
    {
        // The buttons inside have the same object names in both rows, so the row's own name is
        // what tells one account's "disconnect" or "connect" from the other's.
        setObjectName(Credentials::account(slot));
        // One of the three forms shows at a time; the hidden ones take no room.
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);

        // Connected.
        auto* connected = new QWidget(this);
        // The index is the form number that refresh() passes to showForm(): 0 connected, 1
        // waiting, 2 signed out.
        forms_[0] = connected;
        auto* row = new QHBoxLayout(connected);
        row->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* stateLine = new QHBoxLayout;
        stateIcon_ = new QLabel(connected);
        stateText_ = new QLabel(connected);
        stateText_->setObjectName(QStringLiteral("state"));
        stateLine->addWidget(stateIcon_);
        stateLine->addWidget(stateText_);
        stateLine->addStretch();
        column->addLayout(stateLine);
        // Only the account service has a balance line and a link to buy credits. For the
        // OpenRouter slot detail_ stays null, which refresh() has to check.
        if (slot_ == Credentials::Slot::quillaneToken) {
            detail_ = captionLabel({}, connected);
            // captionLabel() turns wrapping on; the balance is kept to one line here.
            detail_->setWordWrap(false);
            detail_->setObjectName(QStringLiteral("detail"));
            column->addWidget(detail_);
            auto* buy = new QPushButton(QStringLiteral("Buy credits"), connected);
            buy->setObjectName(QStringLiteral("buy-credits"));
            buy->setFont(captionFont(connected));
            buy->setCursor(Qt::PointingHandCursor);
            buy->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
            QObject::connect(buy, &QPushButton::clicked, pane_, [this] {
                if (pane_->openBrowser_)
                    pane_->openBrowser_(QUrl(pane_->connector_.creditsPage()));
            });
            auto* buyLine = new QHBoxLayout;
            buyLine->addWidget(buy);
            buyLine->addStretch();
            column->addLayout(buyLine);
        }
        row->addLayout(column);
        row->addStretch();
        auto* disconnect = new QPushButton(QStringLiteral("Disconnect"), connected);
        disconnect->setObjectName(QStringLiteral("disconnect"));
        // The row changes nothing itself: the pane clears the credential and then refreshes, which
        // brings this row to its new form.
        QObject::connect(disconnect, &QPushButton::clicked, pane_, [this] { pane_->disconnectSlot(slot_); });
        row->addWidget(disconnect, 0, Qt::AlignVCenter);
        outer->addWidget(connected);

        // Waiting for the browser.
        auto* waiting = new QWidget(this);
        forms_[1] = waiting;
        auto* waitRow = new QHBoxLayout(waiting);
        waitRow->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar(waiting);
        // A range from 0 to 0 makes the bar a busy indicator with no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 10);
        waitRow->addWidget(spinner);
        auto* waitText = new QLabel(QStringLiteral("Waiting for the browser…"), waiting);
        waitText->setObjectName(QStringLiteral("waiting"));
        QPalette palette = waitText->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        waitText->setPalette(palette);
        waitRow->addWidget(waitText);
        waitRow->addStretch();
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), waiting);
        cancel->setObjectName(QStringLiteral("cancel"));
        // Only asks the flow to stop. connecting_ stays set until the callback given in
        // startSignIn() runs, and that callback also brings the row back from the waiting form.
        QObject::connect(cancel, &QPushButton::clicked, pane_, [this] { pane_->flow_->cancel(); });
        waitRow->addWidget(cancel);
        outer->addWidget(waiting);

        // Not connected.
        auto* signedOut = new QWidget(this);
        forms_[2] = signedOut;
        auto* outRow = new QHBoxLayout(signedOut);
        outRow->setContentsMargins(0, 0, 0, 0);
        auto* connect = new QPushButton(connectLabel, signedOut);
        connect->setObjectName(QStringLiteral("connect"));
        connect->setDefault(true);
        QObject::connect(connect, &QPushButton::clicked, pane_, [this] { pane_->startSignIn(*provider_); });
        outRow->addWidget(connect);
        outRow->addStretch();
        outer->addWidget(signedOut);
    }

    // Reads the keychain again and shows the matching form.
    void refresh()
    {
        // Cached for isConnected(), which therefore answers as of the last refresh. The pane has
        // to refresh the row before it asks.
        connected_ = Credentials::get(slot_).has_value();
        // A saved credential wins over a running sign-in, so a connected row keeps form 0 while
        // connecting_ is true. connecting_ belongs to the pane, not to one provider, so a row
        // without a credential shows form 1 whichever sign-in is running.
        showForm(connected_ ? 0 : pane_->connecting_ ? 1 : 2);
        if (!connected_)
            return;
        // expired_ is learned from the balance request, which concerns the account service alone,
        // so the OpenRouter row ignores it.
        const bool expired = slot_ == Credentials::Slot::quillaneToken && pane_->expired_;
        const QStyle::StandardPixmap icon = expired ? QStyle::SP_MessageBoxWarning : QStyle::SP_DialogApplyButton;
        const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
        stateIcon_->setPixmap(style()->standardIcon(icon).pixmap(size, size));
        stateText_->setText(expired ? QStringLiteral("Sign-in expired") : connectedLabel_);
        setTextColor(stateText_, expired ? kOrange : kGreen);
        if (detail_) {
            // The expiry advice takes precedence over a balance. With neither, as before the first
            // answer, the text is empty and the line is hidden so that it leaves no gap.
            const QString detail = expired
                ? QStringLiteral("The service didn't accept this sign-in. Disconnect and sign in again.")
                : pane_->balance_.value_or(QString());
            detail_->setText(detail);
            detail_->setVisible(!detail.isEmpty());
        }
    }

    bool isConnected() const { return connected_; }

private:
    void showForm(int form)
    {
        for (int i = 0; i < 3; ++i)
            forms_[i]->setVisible(i == form);
    }

    ModelSettings* pane_;
    Credentials::Slot slot_;
    QString connectedLabel_;
    // Points at a member of the pane.
    const OAuthFlow::Provider* provider_;
    QWidget* forms_[3] = {};
    QLabel* stateIcon_ = nullptr;
    QLabel* stateText_ = nullptr;
    QLabel* detail_ = nullptr;
    bool connected_ = false;
};

// connector_ is declared before quillaneProvider_ in the class, so it is already constructed when
// its settings supply the host here. Keep that order of declaration.
ModelSettings::ModelSettings(QWidget* parent)
    : QWidget(parent)
    , quillaneProvider_(OAuthFlow::Provider::quillane(connector_.settings().quillaneHost))
    , openRouterProvider_(OAuthFlow::Provider::openRouter())
    , openBrowser_([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    flow_ = new OAuthFlow(openBrowser_, this);
    build();
}

ModelSettings::ModelSettings(const ModelConnector::TestAddresses& addresses, OAuthFlow::OpenBrowser openBrowser,
                             QWidget* parent)
    : QWidget(parent)
    , connector_(ModelConnector::Settings::current(), addresses)
    , quillaneProvider_(OAuthFlow::Provider::quillane(addresses.quillane))
    , openRouterProvider_(OAuthFlow::Provider::openRouterAt(addresses.openRouter))
    , openBrowser_(std::move(openBrowser))
{
    // Uses the member, since the parameter of nearly the same name has been moved from. The pane
    // keeps its own opener for the "Buy credits" link.
    flow_ = new OAuthFlow(openBrowser_, this);
    build();
}

// The balance callback captures this pane, so a request still running is cancelled before the
// members it would write to are gone.
ModelSettings::~ModelSettings()
{
    if (balanceRequest_)
        balanceRequest_->cancel();
}

void ModelSettings::build()
{
    setObjectName(QStringLiteral("model-settings"));
    // The settings window has a fixed size; the pane scrolls rather than squeeze its rows when
    // the advanced part and a problem are shown at once.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* account = new QGroupBox(QStringLiteral("Quillane account"), this);
    auto* accountLayout = new QVBoxLayout(account);
    // The row takes the pane as its constructor argument because it calls back into it; it is then
    // moved under the group box that displays it.
    quillaneRow_ = new AccountRow(this, Credentials::Slot::quillaneToken, QStringLiteral("Signed in to Quillane"),
                                  QStringLiteral("Sign in to Quillane…"), &quillaneProvider_);
    quillaneRow_->setParent(account);
    accountLayout->addWidget(quillaneRow_);
    accountLayout->addWidget(captionLabel(QStringLiteral("Nothing to download and no second account to set up. What you "
                                                         "ask about is sent to our service to be worked on."),
                                          account));
    layout->addWidget(account);
    layout->addWidget(captionLabel(QStringLiteral("Everything else in Quillane is free. Credits pay for the few things "
                                                  "that need a model: removing something out of a picture, extending "
                                                  "one, vectorizing, and AI Draw."),
                                   this));

    advancedButton_ = new QToolButton(this);
    advancedButton_->setObjectName(QStringLiteral("advanced"));
    advancedButton_->setText(QStringLiteral("Advanced"));
    advancedButton_->setAutoRaise(true);
    advancedButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(advancedButton_, &QToolButton::clicked, this, [this] { setAdvanced(!showAdvanced_); });
    layout->addWidget(advancedButton_);

    advancedBody_ = new QGroupBox(this);
    auto* advancedLayout = new QVBoxLayout(advancedBody_);
    useOpenRouter_ = new QCheckBox(QStringLiteral("Use my OpenRouter key instead"), advancedBody_);
    useOpenRouter_->setObjectName(QStringLiteral("use-openrouter"));
    // Listens to clicked, not toggled: refresh() calls setChecked(), which emits toggled but not
    // clicked, so bringing the box up to date never writes the setting. The setting is saved
    // before refresh() because refresh() reads it back.
    connect(useOpenRouter_, &QCheckBox::clicked, this, [this](bool on) {
        QSettings().setValue(kBackendKey, on ? QStringLiteral("openRouter") : QStringLiteral("quillane"));
        refresh();
    });
    advancedLayout->addWidget(useOpenRouter_);

    openRouterPart_ = new QWidget(advancedBody_);
    auto* partLayout = new QVBoxLayout(openRouterPart_);
    partLayout->setContentsMargins(0, 0, 0, 0);
    openRouterRow_ = new AccountRow(this, Credentials::Slot::openRouterKey, QStringLiteral("Connected to OpenRouter"),
                                    QStringLiteral("Connect OpenRouter…"), &openRouterProvider_);
    openRouterRow_->setParent(openRouterPart_);
    partLayout->addWidget(openRouterRow_);
    auto* form = new QFormLayout;
    modelField_ = new QLineEdit(openRouterPart_);
    modelField_->setObjectName(QStringLiteral("model"));
    // textEdited is emitted for the user's typing and not for setText(). With textChanged,
    // refresh() showing the default model would store it, and a later change of the default would
    // no longer reach this user.
    connect(modelField_, &QLineEdit::textEdited, this, [](const QString& text) { QSettings().setValue(kModelKey, text); });
    form->addRow(QStringLiteral("Model"), modelField_);
    partLayout->addLayout(form);
    partLayout->addWidget(captionLabel(QStringLiteral("Signing in creates a key scoped to Quillane — we never see your "
                                                      "password, and you can revoke it from OpenRouter at any time. "
                                                      "Requests are billed to your account."),
                                       openRouterPart_));
    advancedLayout->addWidget(openRouterPart_);
    layout->addWidget(advancedBody_);

    // refresh() shows and hides this row through the parent of problemLabel_, so the label has to
    // stay a direct child of it.
    auto* problemRow = new QWidget(this);
    problemRow->setObjectName(QStringLiteral("problem-row"));
    auto* problemLayout = new QHBoxLayout(problemRow);
    problemLayout->setContentsMargins(0, 0, 0, 0);
    auto* problemIcon = new QLabel(problemRow);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    problemIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
    problemLayout->addWidget(problemIcon, 0, Qt::AlignTop);
    problemLabel_ = new QLabel(problemRow);
    problemLabel_->setObjectName(QStringLiteral("problem"));
    problemLabel_->setWordWrap(true);
    problemLabel_->setFont(captionFont(this));
    problemLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(problemLabel_, kOrange);
    problemLayout->addWidget(problemLabel_, 1);
    layout->addWidget(problemRow);
    layout->addStretch();
    // Set once the content has its layout, as QScrollArea expects. The scroll area takes ownership
    // of the content.
    scroll->setWidget(content);

    // Both calls use the widgets made above without null checks, so they come last.
    setAdvanced(false);
    refresh();
}

void ModelSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each show puts the section back to match the setting: open for OpenRouter, closed otherwise,
    // whatever the user had toggled before.
    setAdvanced(usesOpenRouter());
    refresh();
    // Put off until control returns to the event loop, so the keychain move does not hold up the
    // show event. It runs at each show, which tries a failed move again, and the refresh
    // afterwards picks up a key that has just been moved.
    QTimer::singleShot(0, this, [this] {
        if (!Credentials::migrateLegacyDefaults())
            setProblem(QStringLiteral("Your OpenRouter key couldn't be moved into the keychain. It stays in the "
                                      "settings until the keychain takes it."));
        refresh();
    });
}

void ModelSettings::setAdvanced(bool shown)
{
    // Kept in memory only; opening or closing the section does not change which service is used.
    showAdvanced_ = shown;
    advancedButton_->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
    advancedBody_->setVisible(shown);
    emit changed();
}

// Safe to call repeatedly from any handler, since it derives what is shown from current state. The
// rows come before the balance check because that check relies on their cached connected flag.
void ModelSettings::refresh()
{
    const bool openRouter = usesOpenRouter();
    useOpenRouter_->setChecked(openRouter);
    openRouterPart_->setVisible(openRouter);
    // While the user is typing, the field is left alone, as setText() would move the cursor to the
    // end.
    if (!modelField_->hasFocus())
        modelField_->setText(storedModel());
    quillaneRow_->refresh();
    // The row is hidden when OpenRouter is off, so its keychain read is skipped.
    if (openRouter)
        openRouterRow_->refresh();
    problemLabel_->setText(problem_.value_or(QString()));
    problemLabel_->parentWidget()->setVisible(problem_.has_value());
    // Asks at most once per credentials revision. At first the numbers are -1 and 0, so a visible,
    // connected pane sends a request; that makes both 0, and the refresh after the answer sends no
    // other, even if the request failed. Signing out moves the revision to 1.
    if (quillaneRow_->isConnected() && isVisible() && balanceRevision_ != credentialsRevision_)
        requestBalance();
    else if (!quillaneRow_->isConnected() && balanceRequest_) {
        balanceRequest_->cancel();
        balanceRequest_.reset();
        // No revision is ever -1, so an answer already on its way fails the comparison in
        // requestBalance() and is dropped.
        balanceRevision_ = -1;
    }
    emit changed();
}

void ModelSettings::startSignIn(const OAuthFlow::Provider& provider)
{
    problem_.reset();
    // Set before refresh(), so the waiting form with its Cancel button is up before the flow
    // starts.
    connecting_ = true;
    refresh();
    flow_->signIn(provider, [this](std::optional<OAuthFlow::Failure> failure) {
        // No failure means success. A cancelled sign-in is the user's own choice and leaves no
        // message.
        if (failure && failure->kind != OAuthFlow::Failure::Kind::cancelled)
            problem_ = failure->errorDescription();
        // Cleared before bumpRevision(), whose refresh would otherwise show the waiting form again
        // after a failed sign-in.
        connecting_ = false;
        bumpRevision();
        revealProblem();
        // The browser had the focus; the outcome shows here.
        if (!failure || failure->kind != OAuthFlow::Failure::Kind::cancelled) {
            window()->raise();
            window()->activateWindow();
        }
    });
}

void ModelSettings::disconnectSlot(Credentials::Slot slot)
{
    Credentials::set(slot, std::nullopt);
    // The refresh reads the credential again instead of assuming it is gone, so the row shows what
    // is really stored.
    bumpRevision();
}

void ModelSettings::bumpRevision()
{
    // Makes the last balance request out of date, which is what lets refresh() send a new one.
    ++credentialsRevision_;
    refresh();
}

void ModelSettings::requestBalance()
{
    if (balanceRequest_)
        balanceRequest_->cancel();
    balanceRevision_ = credentialsRevision_;
    // The callback keeps the revision it was sent for. If request 3 is running when a sign-in
    // raises the revision to 4, the new request sets balanceRevision_ to 4, and a late answer to 3
    // is ignored.
    const int revision = credentialsRevision_;
    balanceRequest_ = connector_.accountBalance(this, [this, revision](ModelConnector::Outcome<ModelConnector::Balance> outcome) {
        if (revision != balanceRevision_)
            return; // a newer request took its place
        // The call is over, so the handle is dropped and nobody tries to cancel it later.
        balanceRequest_.reset();
        if (outcome.ok()) {
            balance_ = outcome.value->email + QStringLiteral(" \u00b7 ") + ModelConnector::credits(outcome.value->credits)
                + QStringLiteral(" left");
            expired_ = false;
        } else {
            balance_.reset();
            // Only a refused sign-in counts as expired. Another failure, such as a lost
            // connection, clears the balance but leaves the flag as it was.
            if (outcome.error.is(ModelConnector::Failure::Kind::notSignedIn))
                expired_ = true;
        }
        refresh();
    });
}

void ModelSettings::setProblem(std::optional<QString> text)
{
    problem_ = std::move(text);
    // Refreshed first, so the problem row is visible by the time revealProblem() scrolls to it.
    refresh();
    revealProblem();
}

void ModelSettings::revealProblem()
{
    if (!problem_)
        return;
    // Once the rows have their new sizes, so the text is not left below the scrolled view.
    QTimer::singleShot(0, this, [this] {
        // The problem is checked again because a new sign-in may have cleared it before the timer
        // fired. The search is by type, so it counts on the scroll area from build() being the
        // only one in the pane.
        if (auto* scroll = findChild<QScrollArea*>(); scroll && problem_)
            scroll->ensureWidgetVisible(problemLabel_->parentWidget());
    });
}

} // namespace ql
