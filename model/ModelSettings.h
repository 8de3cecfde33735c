#pragma once

#include "model/ModelConnector.h"
#include "model/OAuthFlow.h"

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace ql {

class AccountRow;

// The "Model" pane of the settings window: sign-in to the account service with its balance,
// and under "Advanced" the switch to the user's own OpenRouter key and model. Main thread only.
class ModelSettings : public QWidget {
    Q_OBJECT
public:
    explicit ModelSettings(QWidget* parent = nullptr);
    // For tests: stand-ins for the two services and a scripted browser.
    ModelSettings(const ModelConnector::TestAddresses& addresses, OAuthFlow::OpenBrowser openBrowser,
                  QWidget* parent = nullptr);
    ~ModelSettings() override;

    // The text of the last failed sign-in (or of a key that could not be moved into the
    // keychain); none while there is nothing to report.
    const std::optional<QString>& problem() const { return problem_; }
    const std::optional<QString>& balance() const { return balance_; }
    bool expired() const { return expired_; }
    bool connecting() const { return connecting_; }
    bool showsAdvanced() const { return showAdvanced_; }
    int credentialsRevision() const { return credentialsRevision_; }

signals:
    // Any field of the pane changed (for views and tests that follow it).
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class AccountRow;

    void build();
    void refresh();
    void setAdvanced(bool shown);
    void startSignIn(const OAuthFlow::Provider& provider);
    void disconnectSlot(Credentials::Slot slot);
    void bumpRevision();
    void requestBalance();
    void setProblem(std::optional<QString> text);
    void revealProblem();

    ModelConnector connector_;
    OAuthFlow::Provider quillaneProvider_;
    OAuthFlow::Provider openRouterProvider_;
    OAuthFlow::OpenBrowser openBrowser_;
    OAuthFlow* flow_ = nullptr;

    bool showAdvanced_ = false;
    bool connecting_ = false;
    std::optional<QString> problem_;
    std::optional<QString> balance_;
    bool expired_ = false;
    int credentialsRevision_ = 0;
    ModelConnector::Handle balanceRequest_;
    int balanceRevision_ = -1;

    AccountRow* quillaneRow_ = nullptr;
    AccountRow* openRouterRow_ = nullptr;
    QToolButton* advancedButton_ = nullptr;
    QWidget* advancedBody_ = nullptr;
    QCheckBox* useOpenRouter_ = nullptr;
    QWidget* openRouterPart_ = nullptr;
    QLineEdit* modelField_ = nullptr;
    QLabel* problemLabel_ = nullptr;
};

} // namespace ql
