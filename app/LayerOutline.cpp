#include "app/LayerOutline.h"

#include "app/AppDelegate.h"
#include "app/LayerOutlineModel.h"
#include "app/TestFixture.h"
#include "store/DocumentStore.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>

namespace ql {

namespace {

// Paste is the store's once it has one; until then the list's Paste and Duplicate stay off.
template <typename Store>
constexpr bool kStoreCanPaste = requires(Store& s) { s.paste(std::optional<QPointF>(), std::optional<QString>()); };

template <typename Store>
void pasteInto(Store& store)
{
    if constexpr (kStoreCanPaste<Store>)
        store.paste(std::optional<QPointF>(), std::optional<QString>());
}

} // namespace

DeletableOutlineView::DeletableOutlineView(QWidget* parent)
    : OwnRowsView<QTreeView>(LayerOutlineModel::layerType, parent)
{
}

void DeletableOutlineView::keyPressEvent(QKeyEvent* event)
{
    const bool anySelected = selectionModel() && selectionModel()->hasSelection();
    switch (event->key()) {
    case Qt::Key_Escape:
        if (onEscape)
            onEscape();
        event->accept();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!anySelected)
            break;
        if (onDelete)
            onDelete();
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (!anySelected)
            break;
        const double step = event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
        double dx = 0, dy = 0;
        switch (event->key()) {
        case Qt::Key_Left: dx = -step; break;
        case Qt::Key_Right: dx = step; break;
        case Qt::Key_Down: dy = step; break;
        default: dy = -step; break;
        }
        // The arrow keys move the front document's selection, like the canvas's.
        if (AppDelegate* app = AppDelegate::shared())
            if (DocumentStore* front = app->active())
                front->nudge(dx, dy);
        event->accept();
        return;
    }
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}


LayerOutline::LayerOutline(DocumentStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , model_(new LayerOutlineModel(this))
    , view_(new DeletableOutlineView(this))
    , showMore_(new QTimer(this))
{
    setObjectName(QStringLiteral("layer-list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->setObjectName(QStringLiteral("layer-outline"));
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setIndentation(14);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setExpandsOnDoubleClick(false);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setAttribute(Qt::WA_MacShowFocusRect, false);
    view_->setIconSize(QSize(14, 14));
    view_->setStyleSheet(QStringLiteral("QTreeView { background: transparent; } QTreeView::item { height: 22px; }"));
    view_->setDragEnabled(true);
    view_->setAcceptDrops(true);
    view_->setDropIndicatorShown(true);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setDefaultDropAction(Qt::MoveAction);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);

    model_->page = [this]() -> const Page* { return store_.page() ? &*store_.page() : nullptr; };
    model_->moveLayers = [this](const QStringList& ids, const std::optional<QString>& into, int at) {
        return store_.moveLayers(ids, into, at);
    };
    model_->rename = [this](const QString& id, const QString& name) { store_.rename(id, name); };

    view_->onDelete = [this] { store_.deleteSelection(); };
    QPointer<DocumentStore> weakStore(&store_);
    view_->onEscape = [weakStore] {
        if (weakStore)
            weakStore->setSelection({});
    };

    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        viewInStep_ = false;
        LayerItem* item = model_->itemAt(index);
        if (!item)
            return;
        expanded_.insert(item->id);
        // Rows are made as they are first shown: those inside open as they were left.
        model_->makeChildren(*item);
        std::vector<LayerItem*> inside;
        inside.reserve(item->children.size());
        for (const auto& child : item->children)
            inside.push_back(child.get());
        restoreExpansion(inside);
    });
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        viewInStep_ = false;
        if (const LayerItem* item = model_->itemAt(index))
            expanded_.remove(item->id);
    });
    // Whatever changes the rows may change which of them the selection shows.
    const auto outOfStep = [this] { viewInStep_ = false; };
    connect(model_, &QAbstractItemModel::rowsInserted, this, outOfStep);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, outOfStep);
    connect(model_, &QAbstractItemModel::rowsMoved, this, outOfStep);
    connect(model_, &QAbstractItemModel::modelReset, this, outOfStep);
    connect(model_, &QAbstractItemModel::layoutChanged, this, outOfStep);
    // A large page's rows come to the view a step per event, so that none lays them all out.
    showMore_->setSingleShot(true);
    showMore_->setInterval(0);
    connect(showMore_, &QTimer::timeout, this, &LayerOutline::showMoreRows);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (model_->showsMore())
            showMore_->start();
    });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, outOfStep);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const LayerItem* item = model_->itemAt(index))
            beginRename(item->id);
    });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LayerOutline::selectionFromView);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu = menuFor(view_->indexAt(at));
        if (!menu)
            return;
        QMenu* shown = menu.release();
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->popup(view_->viewport()->mapToGlobal(at));
    });

    connect(&store_, &DocumentStore::pageChanged, this, &LayerOutline::refresh);
    connect(&store_, &DocumentStore::selectionChanged, this, [this] { applySelection(store_.selection()); });
    refresh();
}

LayerOutline::~LayerOutline() = default;

void LayerOutline::refresh()
{
    const std::optional<Page>& page = store_.page();
    view_->setVisible(page.has_value());
    // Rows taken out or moved by the update leave the view's selection; that is no choice of
    // the user's and must not reach the store.
    applyingSelection_ = true;
    if (!page) {
        if (hasPage_ || model_->rowCount() > 0)
            model_->reset(LayerList());
        hasPage_ = false;
        applyingSelection_ = false;
        applySelection(store_.selection());
        return;
    }
    const bool another = !hasPage_ || shownToken_ != store_.pageToken();
    std::optional<std::vector<LayerItem*>> updated;
    if (another) {
        // Another page (or document): none of the rows would be kept.
        model_->reset(page->layers());
        hasPage_ = true;
        shownToken_ = store_.pageToken();
    } else {
        updated = model_->update(page->layers());
    }
    if (updated) {
        restoreExpansion(*updated);
    } else {
        // The top-level rows to open again, found without making every row of a large page.
        std::vector<LayerItem*> tops;
        if (TestFixture::enabled()) {
            for (const auto& root : model_->roots())
                tops.push_back(root.get());
        } else {
            for (const QString& id : std::as_const(expanded_))
                if (const Page::Path* path = page->pathTo(id); path && path->size() == 1)
                    if (LayerItem* item = model_->itemFor(id))
                        tops.push_back(item);
            std::sort(tops.begin(), tops.end(), [](const LayerItem* a, const LayerItem* b) { return a->index < b->index; });
        }
        restoreExpansion(tops);
    }
    applyingSelection_ = false;
    applySelection(store_.selection());
}

void LayerOutline::showMoreRows()
{
    if (!model_->showsMore())
        return;
    const int first = model_->rowCount();
    const bool inStep = viewInStep_;
    model_->showMore();
    const int last = model_->rowCount() - 1;
    // The store's selection reaches the new rows (a Select All made before they came).
    const QSet<QString>& selection = store_.selection();
    if (!selection.isEmpty()) {
        QItemSelection chosen;
        for (int row = first; row <= last;) {
            if (!selection.contains(model_->idAt(model_->index(row, 0)))) {
                ++row;
                continue;
            }
            int end = row;
            while (end + 1 <= last && selection.contains(model_->idAt(model_->index(end + 1, 0))))
                ++end;
            chosen.select(model_->index(row, 0), model_->index(end, 0));
            row = end + 1;
        }
        if (!chosen.isEmpty()) {
            applyingSelection_ = true;
            view_->selectionModel()->select(chosen, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            applyingSelection_ = false;
        }
    }
    viewInStep_ = inStep;
    if (model_->showsMore())
        showMore_->start();
}

void LayerOutline::restoreExpansion(const std::vector<LayerItem*>& items)
{
    const bool all = TestFixture::enabled();
    if (!all && expanded_.isEmpty())
        return;
    // Down the rows made so far; expanding a row restores the expansion of what it holds.
    std::vector<LayerItem*> stack(items.rbegin(), items.rend());
    while (!stack.empty()) {
        LayerItem* item = stack.back();
        stack.pop_back();
        if (!item->isContainer)
            continue;
        if (all || expanded_.contains(item->id)) {
            model_->showItem(item);
            view_->expand(model_->indexOf(item));
        }
        for (const auto& child : item->children)
            stack.push_back(child.get());
    }
}

void LayerOutline::selectionFromView()
{
    if (applyingSelection_)
        return;
    QSet<QString> ids;
    // A large page's rows selected in the view are read without making their items.
    for (const QModelIndex& row : view_->selectionModel()->selectedRows())
        ids.insert(model_->idAt(row));
    applyingSelection_ = true;
    store_.setSelection(ids);
    applyingSelection_ = false;
}

void LayerOutline::revealAncestors(const std::vector<const LayerItem*>& items)
{
    // Up each selected row's containers, as far as one opened already (those above it are).
    QSet<const LayerItem*> opened;
    for (const LayerItem* item : items)
        for (const LayerItem* up = item->parent; up && !opened.contains(up); up = up->parent) {
            opened.insert(up);
            model_->showItem(up);
            view_->expand(model_->indexOf(up));
        }
}

void LayerOutline::applySelection(const QSet<QString>& selection)
{
    if (applyingSelection_)
        return;
    // An edit of the layers themselves (a nudge of thousands) leaves the rows and the selection
    // as they were: nothing to look up again.
    if (viewInStep_ && selection == lastRevealed_)
        return;
    // Each selected layer's row, looked up once for all that follows; a top-level row of a
    // large page is placed without making its item, so selecting all of it stays cheap.
    using Place = LayerOutlineModel::Place;
    const std::optional<Page>& page = store_.page();
    const bool pathsOnRows = page && model_->showsUnmade(page->layers());
    std::vector<Place> places;
    std::vector<const LayerItem*> items;
    // A selection of many of a large page's top-level layers (Select All) is placed in one pass
    // down the top level, quicker than looking each layer up.
    const bool unmadeRoots = model_->madeRoots() < model_->rowCount();
    if (unmadeRoots && selection.size() > LayerOutlineModel::kRootsMadeAtOnce) {
        places = model_->topLevelPlaces(selection);
        if (places.size() != size_t(selection.size()))
            places.clear();
    }
    if (places.empty()) {
        const std::vector<const Page::Path*> paths = page && unmadeRoots ? page->pathsTo(selection) : std::vector<const Page::Path*>();
        places.reserve(size_t(selection.size()));
        size_t k = 0;
        for (const QString& id : selection) {
            const Page::Path* path = k < paths.size() ? paths[k] : nullptr;
            ++k;
            if (const std::optional<Place> place = model_->placeOf(id, path, pathsOnRows)) {
                places.push_back(*place);
                if (place->item)
                    items.push_back(place->item);
            }
        }
    }
    // Ancestors open only when the selection changes, so a group the user folds stays folded.
    if (selection != lastRevealed_) {
        lastRevealed_ = selection;
        revealAncestors(items);
    }
    // The rows the outline shows for the selection (read once: a large selection's items lie
    // all over memory). Items under folded groups have none.
    std::vector<Place> rows;
    rows.reserve(places.size());
    for (const Place& place : places) {
        bool shown = true;
        for (const LayerItem* p = place.parent; p && shown; p = p->parent)
            shown = view_->isExpanded(model_->indexOf(p));
        if (shown)
            rows.push_back(place);
    }
    QItemSelectionModel& picked = *view_->selectionModel();
    if (rows.empty()) {
        // Nothing to show: what the view has goes, without listing it.
        if (picked.hasSelection()) {
            applyingSelection_ = true;
            picked.clearSelection();
            applyingSelection_ = false;
        }
        viewInStep_ = true;
        return;
    }
    // The view's rows read from its ranges (listing them as indexes costs several times more);
    // compared one by one only when there are as many.
    const QItemSelection had = picked.selection();
    size_t hadRows = 0;
    for (const QItemSelectionRange& range : had)
        hadRows += size_t(range.height());
    if (hadRows == rows.size()) {
        using Key = std::pair<const LayerItem*, int>;
        QSet<Key> wanted;
        wanted.reserve(qsizetype(rows.size()));
        for (const Place& r : rows)
            wanted.insert(Key(r.parent, r.index));
        QSet<Key> current;
        for (const QItemSelectionRange& range : had)
            for (int row = range.top(); row <= range.bottom(); ++row) {
                const Place at = model_->placeAt(model_->index(row, 0, range.parent()));
                current.insert(Key(at.parent, at.index));
            }
        if (wanted == current) {
            viewInStep_ = true;
            return;
        }
    }
    // The row shown first, for the view to scroll to.
    const Place front = *std::min_element(rows.begin(), rows.end(), [](const Place& a, const Place& b) {
        return LayerOutlineModel::placeShowsBefore(a, b);
    });
    // The view learns of a large page's rows down to that one, to scroll to it; the selected
    // rows below come selected as they come.
    model_->showPlaces({front});
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](const Place& p) { return !model_->isShown(p); }), rows.end());
    // Siblings together, frontmost first: neighbouring rows of one parent make one range, so
    // selecting a whole large page stays cheap.
    std::sort(rows.begin(), rows.end(), [](const Place& a, const Place& b) {
        return a.parent != b.parent ? std::less<>()(a.parent, b.parent) : a.index > b.index;
    });
    QItemSelection chosen;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1].parent == rows[i].parent && rows[j + 1].index == rows[j].index - 1)
            ++j;
        chosen.select(model_->indexOf(rows[i]), model_->indexOf(rows[j]));
        i = j + 1;
    }
    applyingSelection_ = true;
    picked.select(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(model_->indexOf(front));
    applyingSelection_ = false;
    viewInStep_ = true;
}

void LayerOutline::beginRename(const QString& id)
{
    const LayerItem* item = model_->itemFor(id);
    if (!item)
        return;
    model_->showItem(item);
    const QModelIndex index = model_->indexOf(item);
    view_->setCurrentIndex(index);
    view_->edit(index);
}

std::unique_ptr<QMenu> LayerOutline::menuFor(const QModelIndex& index)
{
    const LayerItem* item = model_->itemAt(index);
    if (!item || !store_.page())
        return nullptr;
    const Layer* layer = store_.page()->layer(item->id);
    if (!layer)
        return nullptr;
    const QString id = item->id;
    const bool locked = item->isLocked;
    const bool container = item->isContainer;
    const bool visible = layer->visible;
    const bool mask = layer->isMask;
    const bool ignoresMask = layer->ignoresMask;
    if (!store_.selection().contains(id))
        store_.setSelection({id});

    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("layer-menu"));
    DocumentStore* store = &store_;
    QPointer<LayerOutline> self(this);
    auto add = [&](const QString& title, std::function<void()> run) {
        QAction* action = menu->addAction(title);
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        return action;
    };
    add(QStringLiteral("Rename…"), [self, id] {
        if (self)
            self->beginRename(id);
    });
    add(locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"), [store] { store->toggleLock(); });
    menu->addSeparator();
    add(QStringLiteral("Cut"), [store] {
        store->copySelection();
        store->deleteSelection();
    });
    add(QStringLiteral("Copy"), [store] { store->copySelection(); });
    QAction* paste = add(QStringLiteral("Paste"), [store] { pasteInto(*store); });
    QAction* duplicate = add(QStringLiteral("Duplicate"), [store] {
        UndoManager::Group step = store->undoManager().beginGroup(QStringLiteral("Duplicate"));
        store->copySelection();
        pasteInto(*store);
    });
    paste->setEnabled(kStoreCanPaste<DocumentStore>);
    duplicate->setEnabled(kStoreCanPaste<DocumentStore>);
    menu->addSeparator();
    add(QStringLiteral("Group"), [store] { store->groupSelection(); });
    if (container)
        add(QStringLiteral("Ungroup"), [store] { store->ungroupSelection(); });
    menu->addSeparator();
    add(QStringLiteral("Bring to Front"), [store] { store->bringToFront(); });
    add(QStringLiteral("Bring Forward"), [store] { store->bringForward(); });
    add(QStringLiteral("Send Backward"), [store] { store->sendBackward(); });
    add(QStringLiteral("Send to Back"), [store] { store->sendToBack(); });
    menu->addSeparator();
    add(mask ? QStringLiteral("Remove Mask") : QStringLiteral("Use as Mask"), [store] { store->toggleMask(); });
    add(ignoresMask ? QStringLiteral("Honour Mask") : QStringLiteral("Ignore Mask"), [store] { store->toggleIgnoreMask(); });
    add(visible ? QStringLiteral("Hide Layer") : QStringLiteral("Show Layer"), [store] { store->toggleLockOrHide(true); });
    menu->addSeparator();
    add(QStringLiteral("Delete"), [store] { store->deleteSelection(); });
    return menu;
}

} // namespace ql
