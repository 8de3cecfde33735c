/*
 * Collects undo handlers into named groups and replays a group backwards to undo or redo it. A
 * registration becomes a group of its own, joins the open group, or, while an undo or redo runs,
 * joins the inverse group that run() builds for the other stack. The open group closes when the
 * outermost scope ends or, under an event loop, when the queued endTurn arrives, and it counts as
 * the newest undo step until then.
 */
#include "store/UndoManager.h"

#include <QThread>

#include <utility>

namespace ql {

UndoManager::Group::Group(UndoManager* manager, QString name)
    : manager_(manager)
    , name_(std::move(name))
{
    ++manager_->depth_;
}

UndoManager::Group::Group(Group&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr))
    , name_(std::move(other.name_))
{
}

UndoManager::Group::~Group()
{
    // A moved-from scope has no manager, so depth_ goes down once for each scope however often it
    // was moved.
    if (manager_)
        manager_->endScope(name_);
}

UndoManager::UndoManager(QObject* parent)
    : QObject(parent)
{
}

UndoManager::~UndoManager() = default;

UndoManager::Group UndoManager::beginGroup(const QString& name)
{
    return Group(this, name);
}

void UndoManager::endScope(const QString& name)
{
    if (mode_ == Mode::idle && openGroup_ && !name.isEmpty())
        openGroup_->name = name;
    // While a turn is open the last scope leaves the group alone, and endTurn closes it.
    if (--depth_ == 0 && !turnOpen_)
        closeOpenGroup();
}

void UndoManager::endTurn(quint64 turn)
{
    // The number tells a stale call from the awaited one. If an undo closes turn 1 and a later
    // step opens turn 2, the call queued for 1 must not close the group of 2.
    if (!turnOpen_ || turn != turn_)
        return; // closed earlier by an undo, a redo or a reset
    turnOpen_ = false;
    // A scope still alive here keeps the group open; with turnOpen_ now false, its endScope closes
    // it.
    if (depth_ == 0)
        closeOpenGroup();
}

void UndoManager::registerUndo(const QString& name, Handler handler)
{
    if (mode_ != Mode::idle && inverse_) {
        // The inverse keeps the name of the group it reverses.
        inverse_->handlers.push_back(std::move(handler));
        emit changed();
        return;
    }
    const bool inLoop = QThread::currentThread()->loopLevel() > 0;
    if (depth_ == 0 && !openGroup_ && !inLoop) {
        redoStack_.clear();
        auto group = std::make_unique<Steps>();
        group->name = name;
        group->handlers.push_back(std::move(handler));
        undoStack_.push_back(std::move(group));
        emit changed();
        return;
    }
    if (!openGroup_) {
        openGroup_ = std::make_unique<Steps>();
        redoStack_.clear();
        if (inLoop) {
            turnOpen_ = true;
            // The queued call runs once control is back in the event loop, and Qt drops it if the
            // manager is destroyed first.
            QMetaObject::invokeMethod(this, [this, turn = ++turn_] { endTurn(turn); }, Qt::QueuedConnection);
        }
    }
    openGroup_->name = name;
    openGroup_->handlers.push_back(std::move(handler));
    emit changed();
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
    turnOpen_ = false;
    if (openGroup_ && !openGroup_->handlers.empty())
        undoStack_.push_back(std::move(openGroup_));
    openGroup_.reset();
}

void UndoManager::run(std::vector<std::unique_ptr<Steps>>& from, std::vector<std::unique_ptr<Steps>>& to, Mode mode)
{
    if (mode_ != Mode::idle)
        return; // no nested undo or redo
    // The open group must reach the undo stack first, or undo would skip the newest steps.
    closeOpenGroup();
    if (from.empty())
        return;
    std::unique_ptr<Steps> group = std::move(from.back());
    from.pop_back();
    auto inverse = std::make_unique<Steps>();
    inverse->name = group->name;
    mode_ = mode;
    inverse_ = inverse.get();
    // Handlers A, B run as B, A and register their inverses in that order, so the opposite command
    // runs A's inverse first and restores the original order.
    for (auto it = group->handlers.rbegin(); it != group->handlers.rend(); ++it)
        (*it)();
    inverse_ = nullptr;
    mode_ = Mode::idle;
    // Handlers that registered nothing leave no inverse, so no empty step is offered.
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
    undoStack_.clear();
    redoStack_.clear();
    openGroup_.reset();
    turnOpen_ = false;
    emit changed();
}

} // namespace ql
