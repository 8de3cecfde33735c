/*
 * Shows a document's pages as a list in which they can be chosen, reordered by dragging, renamed,
 * duplicated and deleted. The store holds the pages and the model only a copy of their names: the
 * user's actions go to the store, and its signals bring the result back through `refresh`, which
 * renews the names and selects the shown page. While `refresh` does so, `applying_` keeps its own
 * selection change from going back to the store as if the user had made it.
 */
#include "app/PageListView.h"

#include "store/DocumentStore.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ql {

// The type given here must be the one `PageListModel::mimeData` writes, or the view would refuse
// its own drags.
DeletableTableView::DeletableTableView(QWidget* parent)
    : OwnRowsView<QTableView>(PageListModel::pageType, parent)
{
}

void DeletableTableView::keyPressEvent(QKeyEvent* event)
{
    // A table has no selection model until it is given a model.
    const bool anySelected = selectionModel() && selectionModel()->hasSelection();
    if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && anySelected) {
        // With a row selected the key is used up even when no callback is set; with none selected
        // it goes on to the table.
        if (onDelete)
            onDelete();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}


// An unchanged list is not reset, because a reset makes the table lose its selection. The result
// tells whether a reset took place.
bool PageListModel::show(const QStringList& names)
{
    if (names == names_)
        return false;
    beginResetModel();
    names_ = names;
    endResetModel();
    return true;
}

int PageListModel::rowCount(const QModelIndex& parent) const
{
    // The pages are a flat list, so a page has no rows below it.
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant PageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= names_.size())
        return {};
    const QString& name = names_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return name;
    case IdentifierRole:
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("page-") + name;
    default:
        return {};
    }
}

Qt::ItemFlags PageListModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the list itself. It needs the drop flag, or Qt would refuse
    // drops between the rows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // Pages are dropped between rows only, never onto one.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList PageListModel::mimeTypes() const
{
    return {pageType};
}

QMimeData* PageListModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    // The row travels as decimal text, row 3 as "3". One index is enough, since the table selects
    // a single row.
    data->setData(pageType, QByteArray::number(indexes.first().row()));
    return data;
}

std::optional<int> PageListModel::draggedRow(const QMimeData* data)
{
    if (!data || !data->hasFormat(pageType))
        return std::nullopt;
    // Checked before the conversion, because `toInt` would accept spaces around the number. A
    // number too large for an int passes the pattern and is caught by `ok`. Whether the row exists
    // is not checked here.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = QString::fromUtf8(data->data(pageType));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int row = text.toInt(&ok);
    return ok ? std::optional<int>(row) : std::nullopt;
}

bool PageListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const
{
    if (!data || !data->hasFormat(pageType))
        return false;
    // A negative row with a valid parent is a drop onto a page and is refused; with an invalid
    // parent it is a drop on the empty space.
    return !(row < 0 && parent.isValid());
}

// Turns the gap the page was dropped in into its final row. With four pages, dragging row 0 to the
// gap before row 3 moves it to row 2, as the rows behind it close up; dragging row 3 to the gap
// before row 1 moves it to row 1.
bool PageListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent) || !movePage)
        return false;
    const std::optional<int> from = draggedRow(data);
    if (!from)
        return false;
    // A drop on the empty space below the rows lands after the last page.
    const int at = row < 0 ? rowCount() : row;
    // The drop row counts the rows before the dragged one is taken out.
    return movePage(*from, *from < at ? at - 1 : at);
}

PageListView::PageListView(DocumentStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , model_(new PageListModel(this))
    , table_(new DeletableTableView(this))
{
    setObjectName(QStringLiteral("page-list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);

    table_->setObjectName(QStringLiteral("page-table"));
    // Setting the model creates the selection model, so the connection to `selectionChanged` has
    // to come after this.
    table_->setModel(model_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setDefaultSectionSize(22);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setAttribute(Qt::WA_MacShowFocusRect, false);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    table_->setDragEnabled(true);
    table_->setAcceptDrops(true);
    table_->setDropIndicatorShown(true);
    table_->setDragDropMode(QAbstractItemView::DragDrop);
    table_->setDragDropOverwriteMode(false);
    table_->setDefaultDropAction(Qt::MoveAction);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);

    model_->movePage = [this](int from, int to) { return store_.movePage(from, to); };
    // Deletes the page the store is showing, which the selected row normally follows.
    table_->onDelete = [this] { store_.deletePage(store_.pageIndex()); };

    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PageListView::selectionFromTable);
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && onRename)
            onRename(index.row());
    });
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        std::unique_ptr<QMenu> menu = menuFor(index.isValid() ? index.row() : -1);
        if (!menu)
            return;
        // `popup` returns at once, so the menu must outlive this function. It is released from its
        // pointer and deletes itself when closed.
        QMenu* shown = menu.release();
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->popup(table_->viewport()->mapToGlobal(at));
    });

    for (auto signal : {&DocumentStore::sourceChanged, &DocumentStore::sourceContentChanged, &DocumentStore::pageIndexChanged})
        connect(&store_, signal, this, &PageListView::refresh);
    // The signals report later changes only, so the first fill is done by hand.
    refresh();
}

void PageListView::refresh()
{
    QStringList names;
    // A store without a source gives an empty list.
    if (store_.source())
        for (const DocumentSource::PageRef& ref : store_.source()->pageRefs())
            names << ref.name;
    applying_ = true;
    model_->show(names);
    // Read after `show`, since a reset has cleared the selection. The current row is then -1 and
    // the shown page gets selected again.
    const int selected = store_.pageIndex();
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    const int current = rows.isEmpty() ? -1 : rows.first().row();
    if (selected != current && selected >= 0 && selected < names.size()) {
        table_->selectionModel()->select(model_->index(selected), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->setCurrentIndex(model_->index(selected));
    }
    applying_ = false;
}

void PageListView::selectionFromTable()
{
    // The change comes from `refresh`, not from the user.
    if (applying_)
        return;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // Choosing a page in the table also clears the layer selection.
    store_.setPageIndex(rows.first().row());
    store_.setSelection({});
}

std::unique_ptr<QMenu> PageListView::menuFor(int row)
{
    // A click below the rows arrives as -1 and gets no menu.
    if (row < 0 || row >= model_->rowCount())
        return nullptr;
    // The page under the pointer becomes the shown one; the layer selection stays.
    if (store_.pageIndex() != row)
        store_.setPageIndex(row);
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("page-menu"));
    QPointer<PageListView> self(this);
    DocumentStore* store = &store_;
    connect(menu->addAction(QStringLiteral("Rename…")), &QAction::triggered, this, [self, row] {
        if (self && self->onRename)
            self->onRename(row);
    });
    // `duplicatePage` takes no row; it meets the right page because the clicked one was made
    // current above.
    connect(menu->addAction(QStringLiteral("Duplicate")), &QAction::triggered, this, [store] { store->duplicatePage(); });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete"));
    // The last remaining page cannot be deleted from here.
    remove->setEnabled(model_->rowCount() > 1);
    // The page is named by its identity: pages added or moved meanwhile (an agent's edit, say)
    // never turn the command onto a neighbour.
    const quint64 key = store_.pageKey(row);
    // The key is turned back into a row only when the command runs. If the page has gone by then,
    // nothing is deleted.
    connect(remove, &QAction::triggered, this, [store, key] {
        if (const std::optional<int> at = store->pageIndexOf(key))
            store->deletePage(*at);
    });
    return menu;
}

} // namespace ql
