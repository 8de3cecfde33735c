#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ql {

// The undo manager of one document:
// - a registration holds a handler; registrations made while neither undo nor redo runs go
//   onto the undo stack and empty the redo stack; those made during an undo go onto the redo
//   stack, those made during a redo onto the undo stack;
// - registrations made during one pass of the event loop form one group, undone and redone
//   together, handlers last-registered-first, named by the last action name set in that pass
//   (the inverse group built by an undo or redo keeps the name of the group it reverses);
// - levels are unlimited; `removeAllActions` empties both stacks.
class UndoManager : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    void registerUndo(Handler handler);
    // Names the group being built (the open group, or the inverse group during undo/redo).
    void setActionName(const QString& name);

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return mode_ == Mode::undoing; }
    bool isRedoing() const { return mode_ == Mode::redoing; }
    int undoCount() const { return int(undoStack_.size()) + (openGroup_ ? 1 : 0); }
    int redoCount() const { return int(redoStack_.size()); }

    // Closes the open group (if any), then runs the newest group of the stack.
    void undo();
    void redo();
    // Ends the group of the current event-loop pass now.
    void closeOpenGroup();
    void removeAllActions();

signals:
    void changed();

private:
    struct Group {
        QString name;
        std::vector<Handler> handlers;
    };
    enum class Mode { idle, undoing, redoing };
    void run(std::vector<std::unique_ptr<Group>>& from, std::vector<std::unique_ptr<Group>>& to, Mode mode);

    std::vector<std::unique_ptr<Group>> undoStack_;
    std::vector<std::unique_ptr<Group>> redoStack_;
    std::unique_ptr<Group> openGroup_; // the group of the current event-loop pass
    Group* inverse_ = nullptr;         // the group collecting registrations during undo/redo
    Mode mode_ = Mode::idle;
    bool closeScheduled_ = false;
    quint64 generation_ = 0; // invalidates a scheduled close after removeAllActions
};

} // namespace ql
