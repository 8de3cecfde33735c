#pragma once

#include <QHash>
#include <QMainWindow>

class QAction;
class QTabWidget;

namespace ql {

class DocumentWindow;

// A top-level window holding document windows as tabs, with the full menu bar. A new document
// window joins the frontmost frame; a document window is alone when its frame has one tab.
class DocumentFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit DocumentFrame(QWidget* parent = nullptr);
    ~DocumentFrame() override;

    void addDocument(DocumentWindow* window, bool makeCurrent = true);
    // Takes the tab out and destroys it (its store leaves the registry first).
    void removeDocument(DocumentWindow* window);
    QList<DocumentWindow*> documents() const;
    int documentCount() const;
    DocumentWindow* currentDocument() const;
    void setCurrentDocument(DocumentWindow* window);

    QTabWidget& tabs() const { return *tabs_; }
    // A tab is being taken out (the tab next to it may be shown in its place meanwhile).
    bool isRemovingTab() const { return removingTab_; }

    // The frame's one action for a menu command (shortcut id, or the command's title).
    QAction* commandAction(const QString& name) const { return actions_.value(name); }
    void setCommandAction(const QString& name, QAction* action) { actions_.insert(name, action); }

    // Closing the frame closes only when the app is quitting; otherwise the current tab is
    // closed through its guard.
    static inline bool closingForQuit = false;

signals:
    void activated(DocumentFrame* frame);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A tab's text and tip from its document.
    void refreshTab(DocumentWindow* window);
    void refreshWindowTitle();

    QTabWidget* tabs_;
    bool removingTab_ = false;
    QHash<QString, QAction*> actions_;
};

} // namespace ql
