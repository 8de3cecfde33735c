/*
 * Shows a ChatSession's conversation as a column of rows and passes the user's draft to it. The
 * panel keeps no messages of its own: the session's signals make it bring rows, stop buttons, the
 * waiting row and the send button into line with the session's state. Rows are matched to messages
 * by id, and their layout order is the messages, then the waiting row, then a stretch. The input
 * field sizes itself to its text and reports Return, which takes the same path as a click on the
 * send button.
 */
#include "chat/ChatPanel.h"

#include "chat/ChatSession.h"
#include "chat/Glyphs.h"
#include "chat/MessageRow.h"
#include "model/ModelConnector.h"
#include "store/DocumentStore.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace ql {

namespace {

constexpr int kMaxInputLines = 5;

// Spaces and tabs off both ends; line breaks stay (the send button's test).
QString trimSpacesAndTabs(const QString& text)
{
    // The text between start and end is what remains. For " \tab " they end at 2 and 4, giving
    // "ab"; for a text of blanks alone they meet and the result is empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

// ---- ChatInput -----------------------------------------------------------------------------

ChatInput::ChatInput(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chat-input"));
    setAccessibleName(QStringLiteral("chat-input"));
    setPlaceholderText(QStringLiteral("Ask…"));
    setFrameShape(QFrame::NoFrame);
    // Tab moves the focus on instead of entering a tab character.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The height is fixed because fitLines() sets it from the text; the layout may stretch the
    // width only.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(2);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatInput::fitLines);
    fitLines();
}

QSize ChatInput::sizeHint() const
{
    // Wrapped lines count: the field grows with what the user sees, up to five lines.
    int lines = 0;
    // A block that has not been laid out reports no lines, so each counts as at least one. Blocks
    // of 1, 3 and 0 lines add up to 5.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kMaxInputLines);
    // The margin is counted for top and bottom, with 2 more on top. At a line spacing of 16, three
    // lines take 48 + 4 + 2 = 54.
    const int height = lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + 2;
    return QSize(QPlainTextEdit::sizeHint().width(), height);
}

void ChatInput::fitLines()
{
    const int height = sizeHint().height();
    if (height != this->height())
        setFixedHeight(height);
}

void ChatInput::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Return with Shift or Alt goes on to the base class; with other modifiers, such as Control,
    // it still submits.
    if (enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        emit submitted();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    fitLines();
}

// ---- ChatPanel -----------------------------------------------------------------------------

const QStringList& ChatPanel::blankDocOpeners()
{
    static const QStringList lines{
        QStringLiteral("Where should we start?"),
        QStringLiteral("What are we making?"),
        QStringLiteral("Blank page. Big plans?"),
        QStringLiteral("Describe it, or just start drawing."),
        QStringLiteral("What's the idea?"),
    };
    return lines;
}

const QStringList& ChatPanel::workingOpeners()
{
    static const QStringList lines{
        QStringLiteral("What's next?"),
        QStringLiteral("What should we change?"),
        QStringLiteral("Want to tweak something?"),
        QStringLiteral("Point me at something."),
        QStringLiteral("What needs work?"),
    };
    return lines;
}

ChatPanel::ChatPanel(DocumentStore& store, ChatSession& session, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , session_(session)
    , openerSeed_(int(QRandomGenerator::system()->bounded(1000)))
    , stack_(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("chat-panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The placeholder must be added first: syncRows() finds it as widget 0 of the stack.
    stack_->addWidget(makePlaceholder());
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("transcript"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->setContentsMargins(12, 12, 12, 12);
    rowsLayout_->setSpacing(12);
    // Rows are inserted by index before this stretch, which stays last and takes up the spare
    // height, so a short conversation sits at the top.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(content);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Rows that grow or arrive change the range, and a view that was following moves to the new
    // end. A reader who scrolled up stays where they are.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (following_)
            bar->setValue(bar->maximum());
    });
    // Scrolling away from the end stops the following, and scrolling back to it starts it again.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { following_ = value == bar->maximum(); });
    stack_->addWidget(scroll_);
    layout->addWidget(stack_, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
    layout->addWidget(divider);
    layout->addWidget(makeComposer());

    // These connections need the widgets made above, since the slots use rowsLayout_, opener_,
    // input_ and send_ without testing them.
    connect(&session_, &ChatSession::messagesChanged, this, &ChatPanel::syncRows);
    connect(&session_, &ChatSession::stopsChanged, this, &ChatPanel::syncStops);
    connect(&session_, &ChatSession::busyChanged, this, &ChatPanel::refreshSendButton);
    connect(&session_, &ChatSession::busyChanged, this, &ChatPanel::syncWaiting);
    connect(&store_, &DocumentStore::pageChanged, this, &ChatPanel::refreshPlaceholder);
    connect(&store_, &DocumentStore::revisionChanged, this, &ChatPanel::refreshPlaceholder);
    // The transcript as it stands when the panel appears is not "new": nothing scrolls for it.
    syncRows();
    refreshPlaceholder();
    refreshSendButton();
    syncWaiting();
}

// Sets opener_ but leaves it without text; the constructor fills it through refreshPlaceholder()
// once everything is built.
QWidget* ChatPanel::makePlaceholder()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("chat-placeholder"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* symbol = new QLabel;
    QColor tertiary = palette().color(QPalette::WindowText);
    tertiary.setAlphaF(0.35);
    symbol->setPixmap(glyphPixmap(Glyph::sparkles, 26, tertiary, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    opener_ = new QLabel;
    opener_->setObjectName(QStringLiteral("chat-opener"));
    opener_->setTextFormat(Qt::PlainText);
    opener_->setWordWrap(true);
    opener_->setAlignment(Qt::AlignCenter);
    QPalette p = opener_->palette();
    QColor secondary = p.color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    p.setColor(QPalette::WindowText, secondary);
    opener_->setPalette(p);
    layout->addWidget(opener_);
    layout->addStretch(1);
    return box;
}

QWidget* ChatPanel::makeComposer()
{
    auto* composer = new QWidget;
    composer->setObjectName(QStringLiteral("chat-composer"));
    auto* row = new QHBoxLayout(composer);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    input_ = new ChatInput;
    row->addWidget(input_, 1, Qt::AlignVCenter);
    send_ = new QToolButton;
    send_->setObjectName(QStringLiteral("chat-send"));
    send_->setAutoRaise(true);
    send_->setToolTip(QStringLiteral("Send"));
    send_->setIconSize(QSize(22, 22));
    send_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    const qreal dpr = devicePixelRatioF();
    // The icon carries one picture for each state, so enabling or disabling the button is enough
    // to change its look.
    QIcon icon;
    icon.addPixmap(glyphPixmap(Glyph::arrowUpCircleFill, 22, palette().color(QPalette::Highlight), dpr), QIcon::Normal);
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(0.25);
    icon.addPixmap(glyphPixmap(Glyph::arrowUpCircleFill, 22, off, dpr), QIcon::Disabled);
    send_->setIcon(icon);
    row->addWidget(send_, 0, Qt::AlignVCenter);
    connect(send_, &QToolButton::clicked, this, &ChatPanel::send);
    connect(input_, &ChatInput::submitted, this, &ChatPanel::send);
    connect(input_, &QPlainTextEdit::textChanged, this, &ChatPanel::refreshSendButton);
    return composer;
}

QString ChatPanel::openerLine() const
{
    const std::optional<Page>& page = store_.page();
    // Having no page at all counts as a blank document, like a page without layers.
    const QStringList& lines = !page || page->layers().empty() ? blankDocOpeners() : workingOpeners();
    return lines[openerSeed_ % lines.size()];
}

void ChatPanel::setOpenerSeed(int seed)
{
    openerSeed_ = seed;
    refreshPlaceholder();
}

// Runs on page and revision changes, so the first layer drawn switches to the other list while the
// seed stays the same.
void ChatPanel::refreshPlaceholder()
{
    opener_->setText(openerLine());
}

void ChatPanel::refreshSendButton()
{
    send_->setEnabled(!session_.busy() && !trimSpacesAndTabs(input_->toPlainText()).isEmpty());
}

bool ChatPanel::showsTranscript() const
{
    return stack_->currentWidget() == scroll_;
}

QList<MessageRow*> ChatPanel::rows() const
{
    QList<MessageRow*> out;
    // The stretch has no widget, so the cast yields null and it is passed over. The waiting row is
    // left out because it stands for no message.
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<MessageRow*>(rowsLayout_->itemAt(i)->widget()); row && row != waiting_)
            out << row;
    return out;
}

void ChatPanel::syncRows()
{
    const QList<ChatMessage>& messages = session_.messages();
    stack_->setCurrentWidget(messages.isEmpty() ? stack_->widget(0) : scroll_);

    QSet<QUuid> present;
    for (const ChatMessage& m : messages)
        present.insert(m.id);
    // Rows whose message has gone are dropped first. deleteLater() puts off the destruction until
    // control is back in the event loop, because messagesChanged can be raised from inside a row's
    // own handler.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!present.contains(it.key())) {
            if (it.value()) {
                it.value()->hide();
                it.value()->deleteLater();
            }
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Rows in message order, each kept by its id so that its folds stay as the user left them.
    for (int i = 0; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        // The lookup adds an empty pointer for an unknown id, and that marks the message as
        // needing a new row.
        QPointer<MessageRow>& row = rows_[m.id];
        if (!row) {
            row = new MessageRow;
            // The handler outlives this pass, so it holds a copy of the id and not a reference
            // into the session's list.
            const QUuid id = m.id;
            row->onStop = [this, id] { session_.stop(id); };
            row->onConfirm = [this](const ChatMessage& message) { session_.confirm(message, store_); };
            row->onDeclineOffer = [this](const QUuid& which) { session_.declineOffer(which); };
        }
        row->setMessage(m, session_.canStop(m.id));
        // A new row has index -1 and is inserted here; an existing one is moved only if it is out
        // of place. When B leaves A, B, C, its hidden row still holds index 1 until it is
        // destroyed, so C moves from 2 to 1.
        if (rowsLayout_->indexOf(row) != i) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(i, row);
        }
    }

    // Removed rows linger in the layout for a while, so the waiting row may need moving to stay
    // right behind the last message.
    if (waiting_ && rowsLayout_->indexOf(waiting_) != messages.size()) {
        rowsLayout_->removeWidget(waiting_);
        rowsLayout_->insertWidget(int(messages.size()), waiting_);
    }

    const qsizetype lastSteps = messages.isEmpty() ? 0 : messages.last().steps.size();
    // Only a changed number of messages, or of steps in the last one, scrolls the view. A change
    // of text or of a stop button leaves the reader's place alone. Both values are compared before
    // the counts are overwritten below.
    const bool follow = messages.size() != shownCount_ || lastSteps != shownLastSteps_;
    const bool first = shownCount_ == 0 && shownLastSteps_ == 0 && !isVisible();
    shownCount_ = messages.size();
    shownLastSteps_ = lastSteps;
    if (follow && !first)
        scrollToEnd();
}

void ChatPanel::syncWaiting()
{
    // The row's existence is compared with the session's state, so repeated calls change nothing.
    if (session_.busy() == bool(waiting_))
        return;
    if (!session_.busy()) {
        waiting_->hide();
        waiting_->deleteLater();
        // Cleared at once, because the row lives on until the event loop deletes it and would
        // still count as shown.
        waiting_ = nullptr;
        return;
    }
    // This message lives only in the row: it is not part of the session, so it is neither saved
    // nor counted.
    ChatMessage working;
    working.running = true;
    working.text = QStringLiteral("Waiting for the model…");
    waiting_ = new MessageRow;
    waiting_->setObjectName(QStringLiteral("waiting"));
    waiting_->setMessage(working, false);
    rowsLayout_->insertWidget(int(session_.messages().size()), waiting_);
    if (isVisible())
        scrollToEnd();
}

void ChatPanel::redrawAvatars()
{
    // Running rows are passed over, and rows() already leaves out the waiting one.
    for (MessageRow* row : rows())
        if (row->message().role == ChatRole::assistant && !row->message().running)
            row->redraw();
}

void ChatPanel::syncStops()
{
    // value() gives null for an unknown id without adding an entry. That case occurs:
    // ChatSession::beginActivity() raises stopsChanged before its message is appended, and
    // syncRows() makes the row right after.
    for (const ChatMessage& m : session_.messages())
        if (MessageRow* row = rows_.value(m.id))
            row->setMessage(m, session_.canStop(m.id));
}

void ChatPanel::scrollToEnd()
{
    // Rows settle their heights over later layout passes: the bar stays at the end while they
    // grow, until the user scrolls away.
    following_ = true;
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ChatPanel::send()
{
    const QString text = input_->toPlainText().trimmed();
    // Return arrives here even while the send button is disabled, so both conditions are tested
    // again.
    if (text.isEmpty() || session_.busy())
        return;
    input_->clear();
    // The settings are read for each request, so a change to them applies from the next one.
    session_.send(text, store_, ModelConnector::Settings::current());
}

} // namespace ql
