/*
 * Runs whole chat turns against a fake model service: a queued reply is decoded, its commands are
 * applied to the document in the store, and the outcome is read back from the chat's messages. The
 * tests follow a turn through its possible ends, which are an edit, a plain answer, a failure, or
 * a large batch held until the user confirms it. A reply has to be queued before the request that
 * uses it. Batches are worked out on another thread, so tests that send or confirm by hand wait
 * for the turn to settle before checking the document.
 */
#include "ChatFixture.h"

#include "core/file/QuillaneFile.h"

#include "tests/support/BatchThreadHold.h"

#include <QJsonArray>

using namespace ql;
using chattest::ChatFixture;

namespace {

using Turns = ChatFixture;

// Two commands that find their layers by name, F1 and F2, on the front page. Shared by the tests
// that need a turn which really changes something.
const QByteArray kRedOnFront = R"({"say":"Made two squares red.","commands":[{"op":"setFill","name":"F1","value":"#ff0000"},{"op":"setFill","name":"F2","value":"#ff0000"}]})";

TEST_F(Turns, AReplyAppliesItsCommandsAsOneUndoStep)
{
    service.queue(FakeModelService::answer(kRedOnFront));
    ask(QStringLiteral("make the first two squares red"));

    // One message for the request and one for the reply; the commands get no messages of their own
    // and are listed in the reply's applied lines.
    ASSERT_EQ(chat.messages().size(), 2);
    EXPECT_EQ(chat.messages()[0].role, ChatRole::user);
    EXPECT_EQ(chat.messages()[0].text, QStringLiteral("make the first two squares red"));
    const ChatMessage& reply = chat.messages()[1];
    EXPECT_EQ(reply.role, ChatRole::assistant);
    EXPECT_EQ(reply.text, QStringLiteral("Made two squares red."));
    EXPECT_EQ(reply.applied.size(), 2);
    EXPECT_FALSE(reply.nothingHappened);
    EXPECT_EQ(redSquares(), 2);

    // One step takes both back.
    store.undo();
    // A single undo clears both fills and leaves nothing more to undo, which shows that the two
    // commands were recorded as one step.
    EXPECT_EQ(redSquares(), 0);
    EXPECT_FALSE(store.canUndo());

    // The request carried the prompt, the description as it was and the bare request.
    ASSERT_EQ(service.requests().size(), 1);
    const QJsonArray sent = service.requests()[0].value(QStringLiteral("messages")).toArray();
    // A first turn has no history, so only the system prompt and the user's message are sent. The
    // description of the document travels inside that user message, ahead of the request.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
    const QString user = sent[1].toObject().value(QStringLiteral("content")).toString();
    EXPECT_TRUE(user.contains(QStringLiteral("pages: Front, Back")));
    // The request comes last and unaltered, after the description.
    EXPECT_TRUE(user.endsWith(QStringLiteral("make the first two squares red")));
    EXPECT_EQ(service.requests()[0].value(QStringLiteral("purpose")).toString(), QStringLiteral("chat"));
}

// A reply that changes nothing still ends as an ordinary assistant message, but is flagged and
// leaves no undo step. This holds both for a reply with no commands and for one whose only command
// is unknown.
TEST_F(Turns, RepliesWithoutEditsSayNothingHappened)
{
    const struct {
        const char* name;
        QByteArray answer;
        QString text;
    } cases[] = {
        {"question", R"({"say":"Which squares?","commands":[]})", QStringLiteral("Which squares?")},
        {"nothing usable", R"({"say":"Done.","commands":[{"op":"teleport"}]})", QStringLiteral("Done.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty conversation; the model history is kept separately and
        // isn't what is checked here.
        chat.setMessages({});
        service.queue(FakeModelService::answer(c.answer));
        ask(QStringLiteral("hmm"));
        const ChatMessage& reply = chat.messages().last();
        EXPECT_EQ(reply.text, c.text);
        EXPECT_TRUE(reply.nothingHappened);
        EXPECT_TRUE(reply.applied.isEmpty());
        EXPECT_FALSE(store.canUndo());
    }
    EXPECT_EQ(chat.messages().last().problems.size(), 1); // the command that didn't decode
}

// A failure becomes an error message whose text depends on what came back: the message in the
// service's JSON body if there is one, otherwise a sentence of the chat's own. An answer with
// neither words nor commands counts as a failure too, and its raw text is quoted.
TEST_F(Turns, FailuresBecomeErrorsAndOnlyOutOfCreditsOffersToBuy)
{
    const struct {
        const char* name;
        FakeModelService::Reply reply;
        QString text;
        bool offer;
    } cases[] = {
        {"out of credits", FakeModelService::status(402, R"({"error":{"message":"Top up to keep going."}})"),
         QStringLiteral("Top up to keep going."), true},
        {"refused", FakeModelService::status(500, "<html>"), QStringLiteral("The service returned 500."), false},
        {"signed out", FakeModelService::status(401), QStringLiteral("Sign in to Quillane in Settings, or switch to another option."),
         false},
        {"empty answer", FakeModelService::answer(R"({"say":"","commands":[]})"),
         QStringLiteral("No commands in the reply.\n\n{\"say\":\"\",\"commands\":[]}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.queue(c.reply);
        // Copied before the turn, because a failed exchange must not be added to what the model is
        // sent next time.
        const auto historyBefore = chat.history;
        ask(QStringLiteral("go"));
        const ChatMessage& error = chat.messages().last();
        EXPECT_EQ(error.role, ChatRole::error);
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(error.offer.has_value(), c.offer);
        // offer is optional, so its label may be read only in the case that has one.
        if (c.offer) {
            EXPECT_EQ(error.offer->label, QStringLiteral("Buy credits"));
        }
        EXPECT_EQ(chat.history, historyBefore);
    }
}

// The history holds two entries per exchange, the request and the reply, and drops the oldest
// exchange as a pair.
TEST_F(Turns, HistoryKeepsTheLastFourExchanges)
{
    for (int i = 1; i <= 5; ++i) {
        service.queue(FakeModelService::answer(QStringLiteral(R"({"say":"reply %1","commands":[]})").arg(i).toUtf8()));
        ask(QStringLiteral("request %1").arg(i));
    }
    // Five exchanges would make 10 entries; the limit of four leaves 8, so "request 1" and its
    // reply are gone.
    ASSERT_EQ(chat.history.size(), 8);
    EXPECT_EQ(chat.history.first(), qMakePair(QStringLiteral("user"), QStringLiteral("request 2")));
    // The assistant's entry is the raw JSON reply and not just its "say" text, so the model sees
    // its own answers in the format it has to use.
    EXPECT_EQ(chat.history.last(), qMakePair(QStringLiteral("assistant"), QStringLiteral(R"({"say":"reply 5","commands":[]})")));
    // The fifth request went with the four before it.
    EXPECT_EQ(service.requests().last().value(QStringLiteral("messages")).toArray().size(), 1 + 8 + 1);
}

TEST_F(Turns, ClearingDuringATurnLeavesTheReplyAlone)
{
    service.queue(FakeModelService::answer(R"({"say":"Hi.","commands":[]})"));
    // Sent directly, because the conversation has to be cleared while the turn is still running.
    chat.send(QStringLiteral("hello"), store, connector());
    chat.setMessages({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.busy(); }, 20000)) << "the turn never ended";
    // Clearing removed the user's message but did not cancel the turn, so the reply arrives as the
    // only message.
    ASSERT_EQ(chat.messages().size(), 1);
    EXPECT_EQ(chat.messages()[0].text, QStringLiteral("Hi."));
}

// A batch over more layers than the model's turn allows waits for the user's answer, and runs
// once, on the page it was counted against.
TEST_F(Turns, ALargeEditWaitsForDoIt)
{
    // The command matches by type and not by name, so it takes in all six squares of the page that
    // is showing.
    const QByteArray deleteFront = R"({"say":"Deleting the squares.","commands":[{"op":"delete","type":"path"}]})";
    service.queue(FakeModelService::answer(deleteFront));
    ask(QStringLiteral("delete every square"));
    // A copy, taken while the message is still waiting. It is used again at the end of the test,
    // when the chat's own message has long been settled.
    ChatMessage held = chat.messages().last();
    ASSERT_TRUE(held.awaitingConfirmation);
    // The pending list counts commands and the prompt counts layers: one delete command, six
    // layers.
    EXPECT_EQ(held.pending.size(), 1u);
    EXPECT_EQ(held.confirmPrompt, QStringLiteral("This affects 6 layers on Poster. Go ahead?"));
    EXPECT_EQ(squares(), 6);
    EXPECT_FALSE(store.canUndo());

    // Another page is shown when the user answers: the batch still runs where it was counted.
    store.setPageIndex(1);
    ASSERT_EQ(store.page()->name, QStringLiteral("Back"));
    chat.confirm(held, store);
    // confirm goes back to the page of the batch at once, before the commands have run, so the
    // user sees the page that is about to change.
    EXPECT_EQ(store.pageIndex(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!chat.messages().last().awaitingConfirmation, 20000);
    EXPECT_EQ(squares(), 0);
    const ChatMessage& done = chat.messages().last();
    EXPECT_FALSE(done.awaitingConfirmation);
    EXPECT_TRUE(done.pending.empty());
    EXPECT_FALSE(done.applied.isEmpty());
    // The other page has six squares as well. They are still there, so the batch did not run on
    // the page that was showing when the user answered.
    store.setPageIndex(1);
    EXPECT_EQ(squares(), 6);

    // A second "Do it" on the same message runs nothing.
    store.setPageIndex(0);
    // Brings the squares back, so that a second run of the batch would have something to delete.
    // The held copy still says it is waiting, so what counts is the state of the message in the
    // chat.
    store.undo();
    EXPECT_EQ(squares(), 6);
    chat.confirm(held, store);
    EXPECT_EQ(squares(), 6);
}

// Three ways in which a confirmation must leave the document as it is: the user skipped, the
// message is gone, or the page is gone.
TEST_F(Turns, SkipAndVanishedMessagesRunNothing)
{
    const QByteArray deleteFront = R"({"say":"Deleting.","commands":[{"op":"delete","type":"path"}]})";
    service.queue(FakeModelService::answer(deleteFront));
    ask(QStringLiteral("delete every square"));
    ChatMessage skipped = chat.messages().last();
    // Skipping goes through confirm as well: the caller empties the pending commands and fills in
    // the outcome, and confirm puts that changed message in place of the waiting one.
    skipped.pending.clear();
    skipped.awaitingConfirmation = false;
    skipped.applied = QStringList{QStringLiteral("Skipped")};
    chat.confirm(skipped, store);
    EXPECT_EQ(chat.messages().last().applied, QStringList{QStringLiteral("Skipped")});
    EXPECT_FALSE(chat.messages().last().awaitingConfirmation);
    EXPECT_EQ(squares(), 6);
    EXPECT_FALSE(store.canUndo());

    ask(QStringLiteral("delete every square"));
    const ChatMessage held = chat.messages().last();
    // With the list cleared, confirm finds no message that belongs to the held copy and so runs
    // nothing.
    chat.setMessages({});
    chat.confirm(held, store);
    EXPECT_EQ(squares(), 6);

    // A held batch whose page went away (another document) runs nothing either.
    ask(QStringLiteral("delete every square"));
    const ChatMessage stale = chat.messages().last();
    // The messages are put back after the document is replaced, so that the message can be found
    // again and only its page is missing.
    const QList<ChatMessage> kept = chat.messages();
    store.adopt(chattest::posterDocument(6), {});
    chat.setMessages(kept);
    chat.confirm(stale, store);
    EXPECT_EQ(squares(), 6);
    // The message doesn't stay waiting for a page that can't return; it is settled with one
    // problem. The new document has six squares too, so a page that merely looks alike is not
    // accepted.
    EXPECT_FALSE(chat.messages().last().awaitingConfirmation);
    EXPECT_EQ(chat.messages().last().problems.size(), 1);
}

} // namespace

namespace {

// Goes the whole way from a turn in one window, through the archive, to the chat of another
// window.
TEST_F(Turns, ASavedDocumentsConversationComesBackWhenReopened)
{
    const QString file = folder.filePath(QStringLiteral("poster.ql.png"));
    ASSERT_EQ(QuillaneFile::save(file, chattest::posterDocument(6), {}, {}).error(), QString());
    const auto open = [&file](DocumentStore& window) {
        window.open(file);
        // The URL is checked too, since a window that isn't loading may still show its former
        // document.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isLoading() && window.url() == file; }, 30000))
            << "never opened " << file.toStdString();
    };
    open(store);
    service.queue(FakeModelService::answer(kRedOnFront));
    ask(QStringLiteral("make the first two squares red"));
    // The write is delayed, so the test waits until both the request and the reply are in the file
    // before another window reads it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ChatArchive::load(file).size() == 2; }, 10000))
        << "the conversation was never written beside the file";

    // Another window opens the same file: the conversation is there, minus the model history.
    DocumentStore other;
    other.newDocument();
    ChatSession otherChat;
    // Following starts before the file is opened, so the session learns of the document from the
    // store, as it does in a window.
    otherChat.follow(other);
    open(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !otherChat.messages().isEmpty(); }, 10000)) << "the conversation never came";
    ASSERT_EQ(otherChat.messages().size(), 2);
    EXPECT_EQ(otherChat.messages()[0].text, QStringLiteral("make the first two squares red"));
    EXPECT_EQ(otherChat.messages()[1].text, QStringLiteral("Made two squares red."));
    // The applied lines are part of the saved record and come back unchanged.
    EXPECT_EQ(otherChat.messages()[1].applied, chat.messages()[1].applied);
    // The history sent to the model isn't saved, so the first request in the new window goes out
    // without the earlier exchanges.
    EXPECT_TRUE(otherChat.history.isEmpty());

    // An unreadable conversation file is set aside when the document is opened, never written over.
    QFile damaged(ChatArchive::file(file));
    // Opening for writing only empties the file first, so the broken text replaces the good
    // conversation entirely.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("[{\"role\":");
    damaged.close();
    DocumentStore third;
    third.newDocument();
    ChatSession thirdChat;
    thirdChat.follow(third);
    open(third);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !thirdChat.messages().isEmpty(); }, 10000)) << "nothing was said";
    EXPECT_EQ(thirdChat.messages().first().role, ChatRole::error);
    QFile aside(ChatArchive::file(file) + QStringLiteral(".set-aside"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The file set aside is compared whole: it was moved with its content untouched.
    EXPECT_EQ(aside.readAll(), QByteArray("[{\"role\":"));
}

} // namespace

namespace {

using ql::test::BatchThreadHold;

// A turn's batch is counted and run on the batch thread, never on the main thread: while that
// thread is held the reply stays unsettled and the page unchanged; then it lands as one step,
// its commands in order.
TEST_F(Turns, ATurnsBatchIsWorkedOutOffTheMainThread)
{
    // asks tells whether the reply has to wait for a confirmation; redAfter is read only when it
    // doesn't.
    struct Case {
        const char* what;
        QByteArray reply;
        int redAfter;
        bool asks;
    };
    // The edit paints F1 blue, then red, then F2 red. Run in that order it leaves two red squares;
    // with the two fills of F1 swapped there would be just one.
    const Case cases[] = {
        {"an edit", R"({"say":"Red.","commands":[{"op":"setFill","name":"F1","value":"#0000ff"},{"op":"setFill","name":"F1","value":"#ff0000"},{"op":"setFill","name":"F2","value":"#ff0000"}]})", 2, false},
        {"a large delete", R"({"say":"Deleting.","commands":[{"op":"delete","type":"path"}]})", 0, true},
    };
    for (const Case& c : cases) {
        service.queue(FakeModelService::answer(c.reply));
        // Taken before the request is sent, so that the batch can't slip through before the thread
        // is held.
        auto hold = std::make_unique<BatchThreadHold>();
        chat.send(QStringLiteral("go"), store, connector());
        // Here the wait is meant to run out: for two seconds the main thread handles its events,
        // and the turn must still be busy at the end.
        EXPECT_FALSE(QTest::qWaitFor([&] { return !chat.busy(); }, 2000)) << c.what << ": settled on the main thread";
        EXPECT_EQ(squares(), 6) << c.what;
        EXPECT_EQ(redSquares(), 0) << c.what;
        // Letting go of the thread allows the batch to finish, and only then can the turn settle.
        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.busy(), 20000);
        ChatMessage reply = chat.messages().last();
        // The large delete was counted on the batch thread as well, so the question to the user
        // also comes only after the release.
        EXPECT_EQ(reply.awaitingConfirmation, c.asks) << c.what;
        if (c.asks) {
            EXPECT_EQ(reply.confirmPrompt, QStringLiteral("This affects 6 layers on Poster. Go ahead?"));
            // Confirming starts the real run, which uses the same thread, so it is held once more.
            hold = std::make_unique<BatchThreadHold>();
            chat.confirm(reply, store);
            chat.confirm(reply, store); // a second press meanwhile runs nothing
            QTest::qWait(100);
            EXPECT_EQ(squares(), 6) << c.what << ": ran on the main thread";
            // The message keeps waiting until the batch has landed, so the second press above met
            // a message that still looked unanswered.
            EXPECT_TRUE(chat.messages().last().awaitingConfirmation) << c.what;
            hold.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!chat.messages().last().awaitingConfirmation, 20000);
            EXPECT_EQ(squares(), 0) << c.what;
        } else {
            EXPECT_EQ(reply.applied.size(), 3) << c.what;
            EXPECT_EQ(redSquares(), c.redAfter) << c.what;
        }
        // One step takes it all back.
        store.undo();
        EXPECT_EQ(squares(), 6) << c.what;
        EXPECT_EQ(redSquares(), 0) << c.what;
        // Nothing is left to undo, so neither the three commands of the edit nor the second press
        // on the delete added a step of their own. The next case also starts from a clean
        // document.
        EXPECT_FALSE(store.canUndo()) << c.what;
    }
}

} // namespace
