/*
 * Holds document windows as tabs and keeps the tab texts and the frame's title in step with them.
 * A document's titleChanged signal refreshes its own tab, and the frame's title too when that
 * document is the current one; switching tabs refreshes the title alone. Close requests from a tab
 * or from the frame go to the application's requestClose, while removeDocument is what takes a tab
 * out.
 */
#include "app/DocumentFrame.h"

#include "app/DocumentWindow.h"
#include "app/PlainText.h"
#include "app/QuillaneApp.h"
#include "store/DocumentStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QTabBar>
#include <QTabWidget>

namespace ql {

DocumentFrame::DocumentFrame(QWidget* parent)
    : QMainWindow(parent)
    , tabs_(new QTabWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("com.quillane.document"));
    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    tabs_->setTabBarAutoHide(true);
    setCentralWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, &DocumentFrame::refreshWindowTitle);
    connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) {
        if (auto* w = qobject_cast<DocumentWindow*>(tabs_->widget(index)); w && QuillaneApp::shared())
            QuillaneApp::shared()->requestClose(w);
    });
    // The usual size, or the screen's room on a smaller screen.
    QSize size(1280, 820);
    // Width and height are limited separately: with 1440 by 700 available, the frame becomes 1280
    // by 700.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
}

DocumentFrame::~DocumentFrame() = default;

void DocumentFrame::addDocument(DocumentWindow* window, bool makeCurrent)
{
    // In an empty tab widget the new tab becomes current even when makeCurrent is false.
    const int index = tabs_->addTab(window, QString());
    // Only the tab that changed: every tab's text set again lays the whole bar out again, which
    // for a long session made each open cost more than the one before.
    connect(window, &DocumentWindow::titleChanged, this, [this, window] {
        // The window is captured rather than its index, which changes as tabs are moved or closed.
        refreshTab(window);
        if (window == currentDocument())
            refreshWindowTitle();
    });
    refreshTab(window);
    if (makeCurrent)
        tabs_->setCurrentIndex(index);
    refreshWindowTitle();
}

void DocumentFrame::removeDocument(DocumentWindow* window)
{
    const int index = tabs_->indexOf(window);
    if (index < 0)
        return;
    // The store leaves the registry while the window is still whole; the window's destructor calls
    // disappear() again, which then returns at once.
    window->disappear();
    // removeTab may show the neighbouring tab before it returns; that window's showEvent reads
    // this flag and puts off making its panels.
    removingTab_ = true;
    tabs_->removeTab(index);
    removingTab_ = false;
    window->hide();
    // removeTab leaves the page widget alive, so it is detached here and deleted later from the
    // event loop.
    window->setParent(nullptr);
    window->deleteLater();
    refreshWindowTitle();
}

QList<DocumentWindow*> DocumentFrame::documents() const
{
    QList<DocumentWindow*> out;
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* w = qobject_cast<DocumentWindow*>(tabs_->widget(i)))
            out << w;
    return out;
}

int DocumentFrame::documentCount() const
{
    return tabs_->count();
}

DocumentWindow* DocumentFrame::currentDocument() const
{
    return qobject_cast<DocumentWindow*>(tabs_->currentWidget());
}

void DocumentFrame::setCurrentDocument(DocumentWindow* window)
{
    const int index = tabs_->indexOf(window);
    if (index >= 0)
        tabs_->setCurrentIndex(index);
}

void DocumentFrame::refreshTab(DocumentWindow* window)
{
    const int index = tabs_->indexOf(window);
    // A window taken out can still signal until it is deleted; by then it has no tab.
    if (index < 0)
        return;
    const QString name = window->title();
    const QString text = PlainText::menuTitle(name) + (window->isEdited() ? QStringLiteral(" •") : QString());
    if (tabs_->tabText(index) != text)
        tabs_->setTabText(index, text);
    tabs_->setTabToolTip(index, PlainText::toolTip(window->store().url().isEmpty() ? name : window->store().url()));
}

void DocumentFrame::refreshWindowTitle()
{
    DocumentWindow* current = currentDocument();
    if (!current) {
        setWindowTitle(QStringLiteral("Quillane"));
        return;
    }
    // The title names the document and says "Edited" while it has unsaved changes.
    setWindowTitle(PlainText::windowTitle(current->title())
                   + (current->isEdited() ? QStringLiteral(" — Edited") : QString()) + QStringLiteral(" — Quillane"));
}

void DocumentFrame::changeEvent(QEvent* event)
{
    // The event also comes when the window loses activation; isActiveWindow() lets only the gain
    // through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit activated(this);
    QMainWindow::changeEvent(event);
}

void DocumentFrame::closeEvent(QCloseEvent* event)
{
    if (closingForQuit || documentCount() == 0) {
        event->accept();
        return;
    }
    // With three tabs open, closing the frame asks to close just the current one, and the frame
    // stays.
    event->ignore();
    if (DocumentWindow* w = currentDocument(); w && QuillaneApp::shared())
        QuillaneApp::shared()->requestClose(w);
}

} // namespace ql
