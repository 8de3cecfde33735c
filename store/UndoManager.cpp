#include "store/UndoManager.h"

#include <QTimer>

namespace ql {

UndoManager::UndoManager(QObject* parent)
    : QObject(parent)
{
}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(Handler handler)
{
    if (mode_ != Mode::idle && inverse_) {
        inverse_->handlers.push_back(std::move(handler));
        emit changed();
        return;
    }
    if (!openGroup_) {
        openGroup_ = std::make_unique<Group>();
        redoStack_.clear();
        if (!closeScheduled_) {
            closeScheduled_ = true;
            const quint64 gen = generation_;
            // The group closes when control returns to the event loop.
            QTimer::singleShot(0, this, [this, gen] {
                if (gen == generation_)
                    closeOpenGroup();
            });
        }
    }
    openGroup_->handlers.push_back(std::move(handler));
    emit changed();
}

void UndoManager::setActionName(const QString& name)
{
    if (mode_ != Mode::idle && inverse_)
        inverse_->name = name;
    else if (openGroup_)
        openGroup_->name = name;
}

bool UndoManager::canUndo() const
{
    return openGroup_ || !undoStack_.empty();
}

bool UndoManager::canRedo() const
{
    return !redoStack_.empty();
}

QString UndoManager::undoActionName() const
{
    if (openGroup_)
        return openGroup_->name;
    return undoStack_.empty() ? QString() : undoStack_.back()->name;
}

QString UndoManager::redoActionName() const
{
    return redoStack_.empty() ? QString() : redoStack_.back()->name;
}

void UndoManager::closeOpenGroup()
{
    closeScheduled_ = false;
    if (!openGroup_)
        return;
    if (!openGroup_->handlers.empty())
        undoStack_.push_back(std::move(openGroup_));
    openGroup_.reset();
}

void UndoManager::run(std::vector<std::unique_ptr<Group>>& from, std::vector<std::unique_ptr<Group>>& to, Mode mode)
{
    if (mode_ != Mode::idle)
        return; // no nested undo or redo
    closeOpenGroup();
    if (from.empty())
        return;
    std::unique_ptr<Group> group = std::move(from.back());
    from.pop_back();
    auto inverse = std::make_unique<Group>();
    inverse->name = group->name;
    mode_ = mode;
    inverse_ = inverse.get();
    for (auto it = group->handlers.rbegin(); it != group->handlers.rend(); ++it)
        (*it)();
    inverse_ = nullptr;
    mode_ = Mode::idle;
    // The inverse keeps the name the user saw ("Undo Group" is followed by "Redo Group"), not
    // that of whichever handler happened to run last.
    inverse->name = group->name;
    if (!inverse->handlers.empty())
        to.push_back(std::move(inverse));
    emit changed();
}

void UndoManager::undo()
{
    run(undoStack_, redoStack_, Mode::undoing);
}

void UndoManager::redo()
{
    // A redo's inverse steps go onto the undo stack without emptying the redo stack.
    run(redoStack_, undoStack_, Mode::redoing);
}

void UndoManager::removeAllActions()
{
    ++generation_;
    closeScheduled_ = false;
    undoStack_.clear();
    redoStack_.clear();
    openGroup_.reset();
    emit changed();
}

} // namespace ql
