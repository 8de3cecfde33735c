#include "app/DocumentWindow.h"

#include "app/AppDelegate.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/TestFixture.h"
#include "chat/ChatSession.h"
#include "store/DocumentStore.h"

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
    content_ = new ContentView(*store_, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content_);
    setMinimumSize(900, 560);
    connect(store_, &DocumentStore::urlChanged, this, &DocumentWindow::titleChanged);
    connect(store_, &DocumentStore::isDirtyChanged, this, &DocumentWindow::titleChanged);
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
