#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ql {

// The undo manager of one document:
// - a registration holds a handler and names its step; registrations made while neither undo
//   nor redo runs go onto the undo stack and empty the redo stack; those made during an undo go
//   onto the redo stack, those made during a redo onto the undo stack;
// - registrations made inside a group scope (`beginGroup`) form one group, undone and redone
//   together, handlers last-registered-first, named by the last step registered in it (or by the
//   scope's own name); scopes opened inside a scope join it; a registration outside any scope is
//   a group of its own. The inverse group built by an undo or redo keeps the name of the group it
//   reverses;
// - while an event loop runs, everything registered until control returns to it (one user
//   action: a key, a menu command, a gesture's release) is one group, as if one scope spanned
//   the turn; scopes opened during the turn join it. Without a running loop (direct calls in
//   tools and tests) there are no turns and a registration outside any scope is a group of its
//   own;
// - levels are unlimited; `removeAllActions` empties both stacks.
class UndoManager : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    // While one of these lives, the manager's registrations join one group, which closes when the
    // outermost scope ends (during a turn of the event loop: when the turn ends). A scope that
    // registers nothing leaves no trace (the redo stack stays). A scope must not outlive its
    // manager.
    class Group {
    public:
        Group(Group&& other) noexcept;
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        Group& operator=(Group&&) = delete;
        ~Group();

    private:
        friend class UndoManager;
        Group(UndoManager* manager, QString name);
        UndoManager* manager_;
        QString name_;
    };

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    // A named scope names its group when it ends, so the outermost named scope's name is the one
    // the user sees; an unnamed scope leaves the name to its last step.
    [[nodiscard]] Group beginGroup(const QString& name = {});

    void registerUndo(const QString& name, Handler handler);

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return mode_ == Mode::undoing; }
    bool isRedoing() const { return mode_ == Mode::redoing; }
    int undoCount() const { return int(undoStack_.size()) + (openGroup_ ? 1 : 0); }
    int redoCount() const { return int(redoStack_.size()); }

    // Closes the open group (if any: an undo inside a scope ends what the scope registered so
    // far), then runs the newest group of the stack.
    void undo();
    void redo();
    void removeAllActions();

signals:
    void changed();

private:
    struct Steps {
        QString name;
        std::vector<Handler> handlers;
    };
    enum class Mode { idle, undoing, redoing };
    void endScope(const QString& name);
    void closeOpenGroup();
    void endTurn(quint64 turn);
    void run(std::vector<std::unique_ptr<Steps>>& from, std::vector<std::unique_ptr<Steps>>& to, Mode mode);

    std::vector<std::unique_ptr<Steps>> undoStack_;
    std::vector<std::unique_ptr<Steps>> redoStack_;
    std::unique_ptr<Steps> openGroup_; // the group of the open scope, once it registered a step
    Steps* inverse_ = nullptr;         // the group collecting registrations during undo/redo
    Mode mode_ = Mode::idle;
    int depth_ = 0; // open scopes
    bool turnOpen_ = false; // the open group lasts until control returns to the event loop
    quint64 turn_ = 0;      // names the turn whose end is awaited
};

} // namespace ql
