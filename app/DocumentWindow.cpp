#include "app/DocumentWindow.h"

#include "store/DocumentStore.h"

#include <QLabel>
#include <QStatusBar>

namespace ql {

DocumentWindow::DocumentWindow(QWidget* parent)
    : QMainWindow(parent)
    , store_(new DocumentStore(this))
    , status_(new QLabel(this))
{
    status_->setTextFormat(Qt::PlainText); // document text is never rich text
    statusBar()->addWidget(status_, 1);
    connect(store_, &DocumentStore::statusChanged, this, [this] { status_->setText(store_->status()); });
    connect(store_, &DocumentStore::urlChanged, this, &DocumentWindow::refreshTitle);
    connect(store_, &DocumentStore::isDirtyChanged, this, &DocumentWindow::refreshTitle);
    store_->window = this;
    status_->setText(store_->status());
    resize(1200, 800);
    refreshTitle();
}

DocumentWindow::~DocumentWindow() = default;

void DocumentWindow::refreshTitle()
{
    setWindowTitle(store_->displayName() + QStringLiteral("[*] — Quillane"));
    setWindowModified(store_->isDirty());
}

} // namespace ql
