#pragma once

#include "store/DocumentStore.h"

#include <QToolBar>

#include <functional>

class QAction;
class QLabel;
class QToolButton;

namespace ql {

// The toolbar of one document window. Every item acts on the window's own store.
class DocumentToolbar : public QToolBar {
    Q_OBJECT
public:
    DocumentToolbar(DocumentStore& store, QWidget* parent = nullptr);
    ~DocumentToolbar() override;

    // The tool's title as the badge shows it.
    static QString toolTitle(DocumentStore::Tool tool);

    QAction* action(const QString& name) const;
    QLabel* badge() const { return badge_; }
    // The app icon of the chosen theme at the toolbar's start.
    QLabel* appIcon() const { return appIcon_; }
    bool showsBadge() const;
    QToolButton* insertButton() const { return insert_; }
    QToolButton* exportButton() const { return export_; }

private:
    using Op = std::function<void(DocumentStore&)>;
    QAction* add(QMenu* menu, const QString& title, const QString& shortcutId, Op op);
    void refresh();
    void refreshAppIcon();

    DocumentStore& store_;
    QToolButton* insert_;
    QToolButton* export_;
    QLabel* badge_;
    QLabel* appIcon_;
    QAction* badgeAction_ = nullptr;
    QAction* appIconAction_ = nullptr;
    QAction* scissors_ = nullptr;
    QAction* select_ = nullptr;
    QAction* undo_ = nullptr;
    QAction* save_ = nullptr;
    QAction* ask_ = nullptr;
    QAction* artboardFromSelection_ = nullptr;
};

} // namespace ql
