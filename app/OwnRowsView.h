#pragma once

#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QString>

namespace ql {

// An item view whose rows are dragged and dropped only within itself: rows dragged from
// anywhere else (another window's list, another program) never reach its model, where their
// ids or row numbers would be taken as this view's.
template<class View>
class OwnRowsView : public View {
public:
    OwnRowsView(QString rowType, QWidget* parent)
        : View(parent)
        , rowType_(std::move(rowType))
    {
    }

protected:
    void startDrag(Qt::DropActions) override
    {
        const QModelIndexList rows = this->selectionModel()->selectedRows();
        if (rows.isEmpty())
            return;
        QMimeData* data = this->model()->mimeData(rows);
        if (!data)
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // The move happens in the drop; nothing is taken out here afterwards.
        drag->exec(Qt::MoveAction);
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (ownDrag(event))
            View::dragEnterEvent(event);
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (ownDrag(event))
            View::dragMoveEvent(event);
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override
    {
        if (ownDrag(event))
            View::dropEvent(event);
        else
            event->ignore();
    }

private:
    bool ownDrag(const QDropEvent* event) const
    {
        return event->source() == this && event->mimeData()->hasFormat(rowType_);
    }

    QString rowType_;
};

} // namespace ql
