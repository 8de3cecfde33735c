#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>

class QWidget;

namespace ql {

// The app-wide key monitor, installed once on the application:
// - plain typing (no Ctrl, Alt or Meta; not an arrow key or Escape) goes to a focused,
//   editable text field before any plain-key shortcut or canvas command can take it;
// - the document's own keys (Undo and Redo) are never kept by a text field, so they reach the
//   document even while a field is being edited.
class TypingWins : public QObject {
    Q_OBJECT
public:
    static void start();
    static TypingWins* monitor();

    // The key sequences that always go to the menu bar's actions.
    void setDocumentKeys(const QList<QKeySequence>& keys) { documentKeys_ = keys; }

    // Whether a widget takes typed text now.
    static bool isEditableText(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TypingWins(QObject* parent);
    QList<QKeySequence> documentKeys_;
};

} // namespace ql
