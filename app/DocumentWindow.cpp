#include "imaging/PictureJobs.h"
#include "app/DocumentWindow.h"

#include "app/AppDelegate.h"
#include "app/AppIconTheme.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/Preferences.h"
#include "app/QuillaneApp.h"
#include "app/TestFixture.h"
#include "chat/ChatPanel.h"
#include "chat/ChatSession.h"
#include "chat/MessageRow.h"
#include "store/DocumentStore.h"

#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ql {

DocumentWindow::DocumentWindow(QWidget* parent)
    : QWidget(parent)
    , store_(new DocumentStore(this))
    , chat_(new ChatSession(this))
{
    store_->window = this;
    if (AppDelegate* delegate = AppDelegate::shared())
        delegate->attach(*store_);
    // After the shell: a new file is written to the session list before the chat takes it up.
    chat_->follow(*store_);
    new PictureJobs(*store_, *chat_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setMinimumSize(900, 560);
    connect(store_, &DocumentStore::urlChanged, this, &DocumentWindow::titleChanged);
    connect(store_, &DocumentStore::isDirtyChanged, this, &DocumentWindow::titleChanged);
    // An alarm shows on a tab behind the front one too: its panels are made for it.
    connect(store_, &DocumentStore::alarmChanged, this, [this] {
        if (store_->alarm())
            content();
    });
    // A job that begins an activity or posts a problem shows and unfolds the column everywhere.
    connect(chat_, &ChatSession::columnRevealed, this, [] {
        Preferences::shared().setFlag(Preferences::showChat, true);
        Preferences::shared().setFlag(Preferences::chatCollapsed, false);
    });
    if (!MessageRow::avatarImage)
        MessageRow::avatarImage = [](const QString& theme, int points) {
            const std::optional<AppIconTheme> named = AppIconTheme::fromRaw(theme);
            return named ? named->thumbnail(points) : QPixmap();
        };
    if (!ChatSession::showSettingsWindow)
        ChatSession::showSettingsWindow = [] {
            if (QuillaneApp::openSettings)
                QuillaneApp::openSettings();
        };
}

ContentView& DocumentWindow::content()
{
    if (!content_) {
        content_ = new ContentView(*store_, this);
        layout()->addWidget(content_);
    }
    completeContent();
    if (isVisible() && !content_->isVisible()) {
        // Shown at once, then laid out to the window's size: the canvas takes its page at its
        // full size.
        content_->show();
        layout()->activate();
    }
    return *content_;
}

void DocumentWindow::makeContentInParts(std::function<void()> whole)
{
    if (!content_) {
        content_ = new ContentView(*store_, this, ContentView::Build::inParts);
        layout()->addWidget(content_);
    }
    QTimer::singleShot(0, this, [this, whole = std::move(whole)]() mutable {
        if (content_->makeNextPart()) {
            makeContentInParts(std::move(whole));
            return;
        }
        completeContent();
        whole();
    });
}

void DocumentWindow::completeContent()
{
    content_->finish();
    if (!chatPlaced_) {
        chatPlaced_ = true;
        placeChatPanel();
    }
}

void DocumentWindow::showEvent(QShowEvent* event)
{
    // The panels are made when the tab first shows: a long session's tabs behind the front one
    // cost next to nothing until the user turns to them. A tab shown because the one in front was
    // closed makes them from the event loop, still before it is painted (painting waits behind
    // posted events): closed in turn meanwhile (each next tab of Close All), it never makes them.
    if (DocumentFrame* f = frame(); f && f->isRemovingTab() && !content_)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible())
                    content();
            },
            Qt::QueuedConnection);
    else
        content();
    QWidget::showEvent(event);
}

void DocumentWindow::placeChatPanel()
{
    // Clear conversation: empties it (its saved file follows); there is nothing to clear in an
    // empty one.
    QToolButton& clear = content_->chatClearButton();
    connect(&clear, &QToolButton::clicked, chat_, [this] { chat_->setMessages({}); });
    const auto clearable = [this, &clear] { clear.setEnabled(!chat_->messages().isEmpty()); };
    connect(chat_, &ChatSession::messagesChanged, &clear, clearable);
    clearable();
    QWidget* slot = content_->chatSlot();
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The panel (and its draft and folds) lives while the column is shown and unfolded.
    const auto refresh = [this, slot, layout] {
        const bool unfolded = Preferences::shared().flag(Preferences::showChat, true)
            && !Preferences::shared().flag(Preferences::chatCollapsed, false);
        if (unfolded && !chatPanel_) {
            chatPanel_ = new ChatPanel(*store_, *chat_, slot);
            layout->addWidget(chatPanel_);
        } else if (!unfolded && chatPanel_) {
            chatPanel_->hide();
            chatPanel_->deleteLater();
            chatPanel_ = nullptr;
        }
    };
    connect(&Preferences::shared(), &Preferences::changed, this, [this, refresh](const QString& key) {
        if (key == Preferences::chatCollapsed || key == Preferences::showChat)
            refresh();
        else if (key == QLatin1String("appIconTheme") && chatPanel_)
            chatPanel_->redrawAvatars();
    });
    refresh();
}

DocumentWindow::~DocumentWindow()
{
    disappear();
}

DocumentFrame* DocumentWindow::frame() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* f = qobject_cast<DocumentFrame*>(w))
            return f;
    return nullptr;
}

QString DocumentWindow::title() const
{
    return store_->displayName();
}

bool DocumentWindow::isEdited() const
{
    return store_->isDirty();
}

void DocumentWindow::appear()
{
    if (!store_->source() && store_->url().isEmpty() && store_->openingPath().isEmpty()) {
        if (TestFixture::enabled())
            store_->adopt(TestFixture::document(), {});
        else
            store_->newDocument();
    }
    TestFixture::resetLayoutPreferences();
    if (AppDelegate* delegate = AppDelegate::shared()) {
        registered_ = true;
        delegate->registerStore(store_, chat_);
    }
}

void DocumentWindow::disappear()
{
    if (!registered_)
        return;
    registered_ = false;
    if (AppDelegate* delegate = AppDelegate::shared())
        delegate->unregisterStore(store_);
}

} // namespace ql
