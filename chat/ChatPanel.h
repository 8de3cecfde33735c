#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QScrollArea;
class QStackedWidget;
class QToolButton;
class QLabel;
class QVBoxLayout;

namespace ql {

class ChatSession;
class DocumentStore;
class MessageRow;

// The composer's text field: grows from one line to five, Return sends, Shift+Return breaks
// the line.
class ChatInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatInput(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitLines();
};

// The body of a window's chat column: the transcript of the conversation (or an opener line
// while it is empty) over the composer that sends a request to the model.
class ChatPanel : public QWidget {
    Q_OBJECT
public:
    ChatPanel(DocumentStore& store, ChatSession& session, QWidget* parent = nullptr);

    static const QStringList& blankDocOpeners();
    static const QStringList& workingOpeners();
    // The opener shown while the conversation is empty: the same index of the list that suits
    // the shown page (no layers, or some).
    QString openerLine() const;
    void setOpenerSeed(int seed);

    // Sends the draft, trimmed, unless it is blank or a turn is running (the draft then stays).
    void send();

    // The assistant's avatar follows the icon theme ("appIconTheme"), which the application
    // reports here.
    void redrawAvatars();

    ChatInput& input() const { return *input_; }
    QToolButton& sendButton() const { return *send_; }
    bool showsTranscript() const;
    QList<MessageRow*> rows() const;
    QScrollArea& transcript() const { return *scroll_; }

private:
    QWidget* makePlaceholder();
    QWidget* makeComposer();
    void syncRows();
    void syncStops();
    // While a turn waits for the model, a working row after the newest message says so.
    void syncWaiting();
    void refreshPlaceholder();
    void refreshSendButton();
    void scrollToEnd();

    DocumentStore& store_;
    ChatSession& session_;
    int openerSeed_;
    QStackedWidget* stack_;
    QLabel* opener_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    ChatInput* input_ = nullptr;
    QToolButton* send_ = nullptr;
    QHash<QUuid, QPointer<MessageRow>> rows_;
    QPointer<MessageRow> waiting_;
    qsizetype shownCount_ = 0;
    qsizetype shownLastSteps_ = 0;
    bool following_ = false; // the transcript keeps its newest row in view
};

} // namespace ql
