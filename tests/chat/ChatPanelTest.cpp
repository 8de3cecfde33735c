/*
 * Drives the chat panel as a user would and reads the result back from the widgets, found by
 * object name. A test changes the ChatSession or presses a button, calls settle() so that replaced
 * widgets are gone, and then looks at the rows again. Rows are numbered like the messages, with
 * the "waiting" row kept apart. Where layout or a model turn is involved the tests wait for a
 * condition, because the result arrives through the event loop. The static hooks for the settings
 * window and the avatar outlive a test and are cleared at its end.
 */
#include "ChatFixture.h"
#include "chat/ChatPanel.h"
#include "chat/MessageRow.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QToolButton>

using namespace ql;
using chattest::ChatFixture;

namespace {

// Adds a shown panel to the chat fixture. It is built on the store and conversation of the base
// class, so it is created after the base set-up and destroyed before the base tear-down.
class Panel : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        panel = std::make_unique<ChatPanel>(store, chat);
        panel->resize(330, 600);
        panel->show();
    }
    void TearDown() override
    {
        panel.reset();
        ChatFixture::TearDown();
    }

    // Returns null past the last row, so a test can wait for a row that doesn't exist yet.
    MessageRow* row(int index) const
    {
        const QList<MessageRow*> rows = panel->rows();
        return index < rows.size() ? rows[index] : nullptr;
    }
    template <class T>
    static T* part(const MessageRow* row, const QString& name)
    {
        // A row may hold hidden widgets of the same name, so the first one not hidden inside the
        // row wins. isVisibleTo ignores whether the panel itself is on screen. Null means the part
        // isn't shown, which many checks rely on.
        for (T* w : row->findChildren<T*>(name))
            if (w->isVisibleTo(row))
                return w;
        return nullptr;
    }
    static QStringList lines(const MessageRow* row, const QString& fold)
    {
        // A fold's lines come under two object names, "-line" and "-line-text". A closed fold
        // gives an empty list, as its labels are hidden or absent.
        QStringList out;
        for (QLabel* l : row->findChildren<QLabel*>())
            if ((l->objectName() == fold + QStringLiteral("-line") || l->objectName() == fold + QStringLiteral("-line-text"))
                && l->isVisibleTo(row))
                out << l->text();
        return out;
    }
    static QString toggleText(const MessageRow* row, const QString& fold)
    {
        // A row without this fold gives an empty text instead of a crash.
        QToolButton* b = part<QToolButton>(row, fold + QStringLiteral("-toggle"));
        return b ? b->text() : QString();
    }
    // Carries out pending deleteLater calls and nothing else. Without it findChildren could still
    // return widgets the row has already replaced.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::unique_ptr<ChatPanel> panel;
};

TEST_F(Panel, AnActivityShowsNotesStopAndItsEndText)
{
    // Follows one row through its whole life. While it runs it has a spinner, an open notes fold
    // and no avatar; once ended, the avatar replaces the spinner and the notes fold closes.
    int stops = 0;
    const QUuid id = chat.beginActivity(QStringLiteral("Vectorize"), [&] { ++stops; });
    chat.note(id, QStringLiteral("Reading the picture"));
    chat.note(id, QStringLiteral("Tracing 12 colours"));
    settle();
    ASSERT_TRUE(panel->showsTranscript());
    MessageRow* r = row(0);
    ASSERT_TRUE(r);
    EXPECT_TRUE(part<QWidget>(r, QStringLiteral("spinner")));
    EXPECT_FALSE(part<QLabel>(r, QStringLiteral("avatar")));
    EXPECT_EQ(part<QLabel>(r, QStringLiteral("text"))->text(), QStringLiteral("Vectorize"));
    EXPECT_EQ(toggleText(r, QStringLiteral("steps")), QStringLiteral("Working notes"));
    EXPECT_EQ(lines(r, QStringLiteral("steps")), (QStringList{"Reading the picture", "Tracing 12 colours"}));

    QToolButton* stop = part<QToolButton>(r, QStringLiteral("stop"));
    ASSERT_TRUE(stop);
    stop->click();
    settle();
    EXPECT_EQ(stops, 1);
    // The button goes with the press, although the activity is still running until endActivity
    // below.
    EXPECT_FALSE(part<QToolButton>(r, QStringLiteral("stop"))); // pressed once, gone

    // The end text takes the place of the title, and the last argument is the noun for the applied
    // fold: "2 shapes" while closed, "Shapes" once opened.
    chat.endActivity(id, QStringLiteral("Stopped."), {QStringLiteral("Shape 1"), QStringLiteral("Shape 2")},
                     QStringLiteral("shapes"));
    settle();
    EXPECT_EQ(part<QLabel>(r, QStringLiteral("text"))->text(), QStringLiteral("Stopped."));
    EXPECT_TRUE(part<QLabel>(r, QStringLiteral("avatar")));
    EXPECT_FALSE(part<QWidget>(r, QStringLiteral("spinner")));
    // The untouched notes fold closes by itself; the applied lines wait folded.
    EXPECT_EQ(toggleText(r, QStringLiteral("steps")), QStringLiteral("2 working notes"));
    EXPECT_TRUE(lines(r, QStringLiteral("steps")).isEmpty());
    EXPECT_EQ(toggleText(r, QStringLiteral("applied")), QStringLiteral("2 shapes"));
    part<QToolButton>(r, QStringLiteral("applied-toggle"))->click();
    settle();
    EXPECT_EQ(toggleText(r, QStringLiteral("applied")), QStringLiteral("Shapes"));
    EXPECT_EQ(lines(r, QStringLiteral("applied")), (QStringList{"Shape 1", "Shape 2"}));
}

TEST_F(Panel, StopShowsOnlyOnActivitiesThatCanStillStop)
{
    // The third activity has no stop callback and so gets no button, although it is running like
    // the others.
    QStringList stopped;
    const QUuid a = chat.beginActivity(QStringLiteral("Remove"), [&] { stopped << "Remove"; });
    chat.beginActivity(QStringLiteral("Extend"), [&] { stopped << "Extend"; });
    chat.beginActivity(QStringLiteral("AI Draw"));
    settle();
    EXPECT_TRUE(part<QToolButton>(row(0), QStringLiteral("stop")));
    EXPECT_TRUE(part<QToolButton>(row(1), QStringLiteral("stop")));
    EXPECT_FALSE(part<QToolButton>(row(2), QStringLiteral("stop")));
    part<QToolButton>(row(0), QStringLiteral("stop"))->click();
    settle();
    EXPECT_EQ(stopped, QStringList{QStringLiteral("Remove")});
    // Pressing Stop on the first row must leave the second row's button in place.
    EXPECT_TRUE(part<QToolButton>(row(1), QStringLiteral("stop")));
    chat.endActivity(a, QStringLiteral("Stopped."));
}

TEST_F(Panel, NotesFoldStaysAsTheUserLeftIt)
{
    // Both notes folds start open. One is closed by hand while its job runs; the other is left
    // alone until its job has ended.
    const QUuid closedByUser = chat.beginActivity(QStringLiteral("Remove"));
    const QUuid openedAfter = chat.beginActivity(QStringLiteral("Extend"));
    for (const QUuid& id : {closedByUser, openedAfter})
        chat.note(id, QStringLiteral("Working"));
    settle();
    row(0)->toggleSteps();
    EXPECT_FALSE(row(0)->stepsOpen());
    for (const QUuid& id : {closedByUser, openedAfter})
        chat.endActivity(id, QStringLiteral("Done."));
    settle();
    // The end must not flip the fold the user closed. The other row closes by itself.
    EXPECT_FALSE(row(0)->stepsOpen());
    EXPECT_FALSE(row(1)->stepsOpen());
    row(1)->toggleSteps();
    // A note can still arrive after the end. It must show up in the fold without closing what the
    // user has just opened.
    chat.note(openedAfter, QStringLiteral("Later"));
    settle();
    EXPECT_TRUE(row(1)->stepsOpen());
    EXPECT_EQ(lines(row(1), QStringLiteral("steps")), (QStringList{"Working", "Later"}));
}

// An error keeps everything else its message carries: the offer, the notes, the applied lines.
TEST_F(Panel, ErrorRowsShowTheirOfferNotesAndAppliedLines)
{
    int opened = 0;
    // The static hook captures a local by reference and is cleared in the last line of the test.
    ChatSession::showSettingsWindow = [&] { ++opened; };
    const QUuid problem = chat.problem(QStringLiteral("Vectorize needs your Quillane account. Connect it in Settings."));
    chat.offerSettings(problem);
    const QUuid job = chat.beginActivity(QStringLiteral("Remove"));
    chat.note(job, QStringLiteral("Sending the picture"));
    // The final true marks the job as failed, which turns the row into an error row with
    // "error-text" in place of "text".
    chat.endActivity(job, QStringLiteral("You're out of credits."), {QStringLiteral("Photo")}, QStringLiteral("picture"), true);
    chat.offerCredits(job);
    settle();

    MessageRow* first = row(0);
    EXPECT_EQ(part<QLabel>(first, QStringLiteral("error-text"))->text(),
              QStringLiteral("Vectorize needs your Quillane account. Connect it in Settings."));
    QPushButton* open = part<QPushButton>(first, QStringLiteral("offer-run"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open Settings…"));
    open->click();
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(part<QWidget>(row(0), QStringLiteral("offer"))); // stays
    // The row's parts are fetched again after settle(), because the press may have replaced them.
    part<QPushButton>(row(0), QStringLiteral("offer-decline"))->click();
    settle();
    EXPECT_FALSE(part<QWidget>(row(0), QStringLiteral("offer")));
    EXPECT_FALSE(chat.messages()[0].offer);

    MessageRow* failed = row(1);
    EXPECT_EQ(part<QLabel>(failed, QStringLiteral("error-text"))->text(), QStringLiteral("You're out of credits."));
    EXPECT_EQ(part<QPushButton>(failed, QStringLiteral("offer-run"))->text(), QStringLiteral("Buy credits"));
    // The fold's text puts the count before a fixed "working notes", also for one. The applied
    // fold uses the noun given to endActivity as it stands.
    EXPECT_EQ(toggleText(failed, QStringLiteral("steps")), QStringLiteral("1 working notes"));
    EXPECT_EQ(toggleText(failed, QStringLiteral("applied")), QStringLiteral("1 picture"));
    ChatSession::showSettingsWindow = nullptr;
}

TEST_F(Panel, DoItRunsTheHeldBatchOnceAndSkipRunsNothing)
{
    // A message that waits for consent: it carries the decoded commands, the key of the page they
    // are meant for and a prompt worked out from the store. The command deletes every path, which
    // is the six squares on the shown board.
    const auto held = [this] {
        ChatMessage m;
        m.text = QStringLiteral("Deleting the squares.");
        m.pending = DocumentCommand::decodeReport(R"([{"op":"delete","type":"path"}])").commands;
        m.pendingPage = store.pageKey(store.pageIndex());
        m.awaitingConfirmation = true;
        m.confirmPrompt = store.describeAffected(m.pending);
        return m;
    };
    // Two equal messages, so that one can be skipped and the other run, each without touching its
    // neighbour.
    chat.setMessages({held(), held()});
    settle();
    EXPECT_EQ(part<QLabel>(row(0), QStringLiteral("confirm-prompt-text"))->text(),
              QStringLiteral("This affects 6 layers on Poster. Go ahead?"));

    part<QPushButton>(row(1), QStringLiteral("skip"))->click();
    settle();
    EXPECT_EQ(chat.messages()[1].applied, QStringList{QStringLiteral("Skipped")});
    EXPECT_FALSE(part<QWidget>(row(1), QStringLiteral("confirm")));
    // Skipping must not run the batch: the squares are all still there.
    EXPECT_EQ(squares(), 6);

    QPushButton* doIt = part<QPushButton>(row(0), QStringLiteral("do-it"));
    ASSERT_TRUE(doIt);
    doIt->click();
    // There is no settle() between the presses, so this is still the old button. The batch must
    // not run twice.
    doIt->click(); // the row drawn before the first press took effect
    // The batch finishes through the event loop, so the flag is polled instead of read once.
    QTRY_VERIFY_WITH_TIMEOUT(!chat.messages()[0].awaitingConfirmation, 20000);
    settle();
    EXPECT_EQ(squares(), 0);
    // A single undo brings back all six squares and leaves nothing more to undo. That proves the
    // batch ran once, as one step, and that the skipped one recorded nothing.
    store.undo();
    EXPECT_EQ(squares(), 6);
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(part<QWidget>(row(0), QStringLiteral("confirm")));
}

TEST_F(Panel, MessagesOfEveryKindDrawTheirParts)
{
    // What the user typed has to appear letter for letter. The tags in the text would turn bold in
    // a label that guesses its format, so the format is checked too.
    ChatMessage user;
    user.role = ChatRole::user;
    user.text = QStringLiteral("make it <b>bold</b>");
    ChatMessage quiet;
    quiet.text = QStringLiteral("I can't find a logo.");
    quiet.nothingHappened = true;
    quiet.problems = {QStringLiteral("\"commands\" is not a list"), QStringLiteral("unknown op \"glow\"")};
    chat.setMessages({user, quiet});
    settle();
    EXPECT_EQ(part<QLabel>(row(0), QStringLiteral("bubble-text"))->text(), QStringLiteral("make it <b>bold</b>"));
    EXPECT_EQ(part<QLabel>(row(0), QStringLiteral("bubble-text"))->textFormat(), Qt::PlainText);
    const auto nothing = part<QWidget>(row(1), QStringLiteral("nothing-happened"));
    const auto problems = row(1)->findChildren<QWidget*>(QStringLiteral("problem"));
    ASSERT_TRUE(nothing);
    // Asserted because the comparison below reads problems[0].
    ASSERT_EQ(problems.size(), 2);
    // "No changes were made" above the problems.
    QLayout* column = nothing->parentWidget()->layout();
    EXPECT_LT(column->indexOf(nothing), column->indexOf(problems[0]));
}

TEST_F(Panel, AvatarFallsBackToSparkles)
{
    // The conversation is emptied first so that the row is built anew and asks the hook again,
    // instead of keeping the avatar of the round before.
    const auto avatarIsSparkles = [this] {
        chat.setMessages({});
        ChatMessage m;
        m.text = QStringLiteral("Hi.");
        chat.setMessages({m});
        settle();
        return part<QLabel>(row(0), QStringLiteral("avatar"))->property("sparkles").toBool();
    };
    // Three states of the hook: not set, set but returning a null pixmap, and returning a real
    // picture. The first two must both fall back to the sparkles.
    MessageRow::avatarImage = nullptr;
    EXPECT_TRUE(avatarIsSparkles());
    MessageRow::avatarImage = [](const QString&, int) { return QPixmap(); };
    EXPECT_TRUE(avatarIsSparkles());
    MessageRow::avatarImage = [](const QString&, int points) {
        QPixmap pm(points * 3, points * 3);
        pm.fill(Qt::red);
        return pm;
    };
    EXPECT_FALSE(avatarIsSparkles());
    // The hook is static, so later tests would otherwise get the red square.
    MessageRow::avatarImage = nullptr;
}

TEST_F(Panel, ComposerSendsTrimmedTextAndKeepsWhatItCannotSend)
{
    // No account: the turn fails at once, without a request.
    Credentials::set(Credentials::Slot::quillaneToken, std::nullopt);
    // The input is driven through real key events for Return, while the text is put in directly.
    ChatInput& input = panel->input();
    const auto type = [&input](const QString& text) { input.setPlainText(text); };
    const auto pressReturn = [&input] { QTest::keyClick(&input, Qt::Key_Return); };

    // Spaces and tabs alone disable the button, and Return sends nothing.
    type(QStringLiteral(" \t "));
    EXPECT_FALSE(panel->sendButton().isEnabled());
    pressReturn();
    EXPECT_TRUE(chat.messages().isEmpty());

    // Line breaks count for the button but not for sending: it is enabled here, yet the press
    // sends nothing and leaves the text where it was.
    type(QStringLiteral("\n \n"));
    EXPECT_TRUE(panel->sendButton().isEnabled());
    panel->sendButton().click();
    EXPECT_TRUE(chat.messages().isEmpty());
    EXPECT_EQ(input.toPlainText(), QStringLiteral("\n \n"));

    // The ends are trimmed of spaces, tabs and line breaks, while the break between "it" and "red"
    // stays.
    type(QStringLiteral("\n  make it\nred \t\n"));
    pressReturn();
    EXPECT_TRUE(input.toPlainText().isEmpty());
    ASSERT_EQ(chat.messages().size(), 1);
    EXPECT_EQ(chat.messages()[0].text, QStringLiteral("make it\nred"));
    // The failure for the missing account arrives through the event loop, so the conversation is
    // busy for a moment. That is when the next text is typed.
    EXPECT_TRUE(chat.busy());
    EXPECT_FALSE(panel->sendButton().isEnabled());
    type(QStringLiteral("and blue"));
    pressReturn();
    // Return during a turn must neither send nor clear the text, or the user would lose it.
    EXPECT_EQ(input.toPlainText(), QStringLiteral("and blue"));
    EXPECT_FALSE(panel->sendButton().isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.busy(); }, 20000));
    EXPECT_EQ(chat.messages().last().text, QStringLiteral("Sign in to Quillane in Settings, or switch to another option."));
    // The button comes back without another keystroke, because "and blue" is still waiting in the
    // input.
    EXPECT_TRUE(panel->sendButton().isEnabled());

    // Shift+Return breaks the line instead.
    input.moveCursor(QTextCursor::End);
    // Setting the text leaves the cursor at the start, so it is moved to the end first; otherwise
    // the break would land before "and blue".
    QTest::keyClick(&input, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(input.toPlainText(), QStringLiteral("and blue\n"));
}

// A reply of a megabyte is shown cut, with a note, in the row and in every later state.
TEST_F(Panel, AVeryLongReplyIsShownCutWithANote)
{
    // Five characters 200,000 times make the 1,000,000 that the note has to name.
    const QString say = QStringLiteral("word ").repeated(200'000);
    service.queue(FakeModelService::answer(R"({"say":")" + say.toUtf8() + R"(","commands":[]})"));
    chat.send(QStringLiteral("talk"), store, connector());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.busy(); }, 20000));
    settle();

    QLabel* text = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (text = part<QLabel>(row(1), QStringLiteral("text"))); }));
    const QString note = QStringLiteral("… (the rest is cut: the whole text is 1000000 characters long)");
    // The note counts towards the limit: the text is cut to 4000 less the note's length, so the
    // label holds 4000 characters altogether.
    const QString shown = say.left(4000 - note.size()) + note;
    EXPECT_EQ(text->text(), shown);
    // Every later change of the conversation keeps it so.
    chat.note(chat.messages().last().id, QStringLiteral("a note"));
    settle();
    // The label is looked up again, since the change may have replaced the one found before. Row 0
    // is the request and row 1 the reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (text = part<QLabel>(row(1), QStringLiteral("text"))); }));
    EXPECT_EQ(text->text(), shown);
}

// A turn can wait up to two minutes: a working row after the request shows it is under way.
TEST_F(Panel, AWaitingTurnShowsAWorkingRowAfterTheRequest)
{
    // A low panel and eight problem rows make the transcript taller than the view, so the
    // scrolling check further down has something to scroll.
    panel->resize(330, 300);
    for (int i = 0; i < 8; ++i)
        chat.problem(QStringLiteral("Problem %1").arg(i));
    auto silent = std::make_unique<QTcpServer>(); // takes the request and never answers
    // Port 0 lets the system choose a free one. The server listens but nothing here reads from it,
    // which keeps the turn waiting for as long as the test needs.
    ASSERT_TRUE(silent->listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(silent->serverPort());
    ModelConnector::Settings settings;
    settings.backend = ModelConnector::Backend::quillane;
    chat.send(QStringLiteral("make it red"), store, ModelConnector(settings, {address, address}));

    MessageRow* waiting = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        waiting = panel->findChild<MessageRow*>(QStringLiteral("waiting"));
        return waiting && waiting->isVisible();
    }));
    EXPECT_TRUE(part<QWidget>(waiting, QStringLiteral("spinner")));
    EXPECT_EQ(part<QLabel>(waiting, QStringLiteral("text"))->text(), QStringLiteral("Waiting for the model…"));
    EXPECT_FALSE(part<QToolButton>(waiting, QStringLiteral("stop")));
    // The problems are rows 0 to 7 and the request is row 8, so the working row must lie below
    // that one.
    EXPECT_GT(waiting->y(), row(8)->y());
    // The working row isn't a message and must not be counted, or row numbers would no longer
    // match the messages.
    EXPECT_EQ(panel->rows().size(), 9);
    QScrollBar* bar = panel->transcript().verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    silent.reset(); // the connection closes: the turn fails and the working row goes
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.busy(); }, 20000));
    settle();
    EXPECT_FALSE(panel->findChild<MessageRow*>(QStringLiteral("waiting")));
    EXPECT_EQ(chat.messages().last().role, ChatRole::error);
}

TEST_F(Panel, OpenerFollowsThePageAtTheSameIndex)
{
    // The seed picks a line by its remainder after division by 5: 0, 3 and, for 999, 4. The list
    // depends on whether the page is blank, but the position in it stays the same when a document
    // with content is opened.
    for (int seed : {0, 3, 999}) {
        SCOPED_TRACE(seed);
        panel->setOpenerSeed(seed);
        store.adopt(Document({Page(QStringLiteral("Blank"))}), {});
        EXPECT_EQ(panel->openerLine(), ChatPanel::blankDocOpeners()[seed % 5]);
        EXPECT_FALSE(panel->showsTranscript());
        store.adopt(chattest::posterDocument(1), {});
        EXPECT_EQ(panel->openerLine(), ChatPanel::workingOpeners()[seed % 5]);
    }
}

} // namespace

namespace {

TEST_F(Panel, TheTranscriptFollowsNewMessagesAndTheLastOnesNotes)
{
    // The first and last activities have twelve problem rows between them, so the view can't show
    // both ends at once.
    panel->resize(330, 300);
    const QUuid early = chat.beginActivity(QStringLiteral("Remove"));
    for (int i = 0; i < 12; ++i)
        chat.problem(QStringLiteral("Problem %1").arg(i));
    const QUuid last = chat.beginActivity(QStringLiteral("Extend"));
    QScrollBar* bar = panel->transcript().verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000));

    // Stands for a user who has scrolled up to read. A note on the earlier job must leave the view
    // there; a note on the last one may pull it down.
    bar->setValue(0);
    chat.note(early, QStringLiteral("Earlier job's note"));
    // Shows that something does not happen, so it gives a delayed scroll time to arrive before the
    // value is read.
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), 0);
    chat.note(last, QStringLiteral("Last job's note"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0 && bar->value() == bar->maximum(); }, 5000));
}

// Rows of many lines: the newest one ends inside the view once the rows are laid out.
TEST_F(Panel, TheNewestOfSeveralLongRowsEndsInView)
{
    // The rows wrap, so their final height is known only after layout. A scroll to the end made
    // too early would stop short of the newest row.
    panel->resize(330, 300);
    const QString para = QStringLiteral("a line of words that wraps over several lines of the column ").repeated(6);
    QList<ChatMessage> messages;
    for (int i = 0; i < 6; ++i) {
        ChatMessage m;
        m.role = i % 2 ? ChatRole::user : ChatRole::error;
        m.text = QString::number(i) + QLatin1Char(' ') + para;
        messages << m;
        chat.setMessages(messages);
        // Lets each row be laid out before the next arrives, so the view has to follow six
        // separate growths and not one.
        QCoreApplication::processEvents();
    }
    QWidget* viewport = panel->transcript().viewport();
    const auto newestInView = [&] {
        MessageRow* newest = row(5);
        if (!newest || !newest->isVisible())
            return false;
        // Converted into the viewport's coordinates, where 0 is the upper edge of what can be
        // seen. Both the top and the bottom of the row must lie inside.
        const QRect r(newest->mapTo(viewport, QPoint(0, 0)), newest->size());
        return r.top() >= 0 && r.bottom() <= viewport->height();
    };
    ASSERT_TRUE(QTest::qWaitFor(newestInView, 5000));
}

// A word longer than the column breaks inside the column: nothing widens, the request stays in view.
TEST_F(Panel, AnUnbrokenWordWrapsInsideTheColumn)
{
    // 300 letters without a space offer no ordinary place to break, so a label that wraps at words
    // alone would ask for more width than the column has.
    panel->resize(330, 300);
    const QString word = QStringLiteral("x").repeated(300);
    ChatMessage user;
    user.role = ChatRole::user;
    user.text = word;
    ChatMessage error;
    error.role = ChatRole::error;
    error.text = QStringLiteral("Failed: ") + word;
    chat.setMessages({user, error});
    settle();
    QScrollArea& transcript = panel->transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return part<QWidget>(row(0), QStringLiteral("bubble")) && row(1)->isVisible(); }, 5000));
    QCoreApplication::processEvents();
    // Neither the content nor the panel may grow beyond the width it was given.
    EXPECT_LE(transcript.widget()->width(), transcript.viewport()->width());
    EXPECT_LE(panel->width(), 330);
    for (const auto& [index, name] : {std::pair{0, "bubble"}, std::pair{1, "error"}}) {
        SCOPED_TRACE(name);
        QWidget* shown = part<QWidget>(row(index), QString::fromLatin1(name));
        ASSERT_TRUE(shown);
        const QRect r(shown->mapTo(transcript.viewport(), QPoint(0, 0)), shown->size());
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), transcript.viewport()->width());
        // More than three lines high means the word really wrapped; a label cut off at the edge
        // would pass the width checks too.
        EXPECT_GT(r.height(), 3 * shown->fontMetrics().lineSpacing()) << "the word wraps";
    }
}

} // namespace
