#pragma once

#include "app/OwnRowsView.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace ql {

class DocumentStore;

// The page list's table: Delete removes the shown page, and only rows dragged out of this
// very table may be dropped between its rows.
class DeletableTableView : public OwnRowsView<QTableView> {
    Q_OBJECT
public:
    explicit DeletableTableView(QWidget* parent = nullptr);

    std::function<void()> onDelete;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The document's pages by name, one row each.
class PageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static inline const QString pageType = QStringLiteral("com.quillane.page");
    // "page-" and the page's name.
    static constexpr int IdentifierRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    const QStringList& names() const { return names_; }
    // Reloads when the names differ in length or in any name; whether it did.
    bool show(const QStringList& names);

    // Moves a page from a dragged row index to a drop row; answers whether it moved.
    std::function<bool(int from, int to)> movePage;

    // The dragged row a drop carries: a decimal number with an optional sign; none otherwise.
    static std::optional<int> draggedRow(const QMimeData* data);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    QStringList names_;
};

// The pages section's list: clicking a row shows that page, rows are dragged to reorder the
// pages, Delete removes the shown page, a double click or "Rename…" asks the window to rename,
// and the context menu also duplicates and deletes pages.
class PageListView : public QWidget {
    Q_OBJECT
public:
    explicit PageListView(DocumentStore& store, QWidget* parent = nullptr);

    DeletableTableView& table() const { return *table_; }
    PageListModel& model() const { return *model_; }

    // Asks the window to rename the page at an index.
    std::function<void(int index)> onRename;

    // The context menu for a row, rebuilt at every opening; none outside the rows. Opening it
    // shows the clicked page.
    std::unique_ptr<QMenu> menuFor(int row);

private:
    void refresh();
    void selectionFromTable();

    DocumentStore& store_;
    PageListModel* model_;
    DeletableTableView* table_;
    bool applying_ = false;
};

} // namespace ql
