#pragma once

#include "app/OwnRowsView.h"

#include <QSet>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QTimer;

namespace ql {

class DocumentStore;
class LayerOutlineModel;
struct LayerItem;

// The outline view of the layer list: Escape, Delete and the arrow keys act on the layers, and
// only rows dragged out of this very view may be dropped on it.
class DeletableOutlineView : public OwnRowsView<QTreeView> {
    Q_OBJECT
public:
    explicit DeletableOutlineView(QWidget* parent = nullptr);

    std::function<void()> onDelete;
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The layers section's list: the shown page's layer tree, frontmost first, following the
// store's selection and writing it, renaming in place, with a context menu of layer commands
// and drag and drop that reorders and regroups layers.
class LayerOutline : public QWidget {
    Q_OBJECT
public:
    explicit LayerOutline(DocumentStore& store, QWidget* parent = nullptr);
    ~LayerOutline() override;

    DeletableOutlineView& view() const { return *view_; }
    LayerOutlineModel& model() const { return *model_; }
    // Ids of the groups the user (or a revealed selection) expanded; kept across pages.
    const QSet<QString>& expanded() const { return expanded_; }

    // Starts editing the row's name in place.
    void beginRename(const QString& id);
    // The context menu for a row, rebuilt at every opening; none outside the rows or for a
    // layer the page no longer holds. Opening it selects the row unless it is selected already.
    std::unique_ptr<QMenu> menuFor(const QModelIndex& index);

private:
    void refresh();
    void applySelection(const QSet<QString>& selection);
    void revealAncestors(const std::vector<const LayerItem*>& items);
    void restoreExpansion(const std::vector<LayerItem*>& items);
    void selectionFromView();
    // Tells the view of the next step of a large page's top-level rows, selecting those of
    // them the store has selected.
    void showMoreRows();

    DocumentStore& store_;
    LayerOutlineModel* model_;
    DeletableOutlineView* view_;
    QSet<QString> expanded_;
    QSet<QString> lastRevealed_;
    // The view's selected rows are those `applySelection` chose for `lastRevealed_`, and no row
    // has come, gone or been folded since, nor has anyone else changed the view's selection.
    bool viewInStep_ = false;
    bool applyingSelection_ = false;
    bool hasPage_ = false;
    QTimer* showMore_;
    // The store's page token of the page the rows show.
    int shownToken_ = 0;
};

} // namespace ql
