/*
 * Runs a ChatSession without any window to pin down the life of an activity and of the offers
 * under a message. An activity is a message that starts running, collects notes, and ends with an
 * outcome that takes the place of its title. The later calls find it by the id that beginActivity
 * returns, and an unknown id must change nothing. The tests also cover the stop callback given at
 * the start, the two settings that bring the chat column into view, and the static settings-window
 * hook, which a test has to clear again.
 */
#include "chat/ChatSession.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace ql;

namespace {

// The texts in order, so one comparison covers both the wording and the number of messages.
QStringList texts(const ChatSession& chat)
{
    QStringList out;
    for (const ChatMessage& m : chat.messages())
        out << m.text;
    return out;
}

// A note is dropped when it is empty or equal to the last one kept, not when it appeared at some
// earlier time: the final "Tracing" stays because "Scoring" came between.
TEST(Activities, NotesDropEmptyAndRepeatedLines)
{
    ChatSession chat;
    const QUuid id = chat.beginActivity(QStringLiteral("Vectorize"));
    for (const char* step : {"Tracing", "Tracing", "", "Scoring", "Tracing"})
        chat.note(id, QString::fromUtf8(step));
    EXPECT_EQ(chat.message(id)->steps, (QStringList{"Tracing", "Scoring", "Tracing"}));
    // A note for an id nobody has must not create a message of its own.
    chat.note(QUuid::createUuid(), QStringLiteral("elsewhere"));
    EXPECT_EQ(chat.messages().size(), 1);
}

TEST(Activities, EndingWritesTheOutcomeAndKeepsTheNotes)
{
    // Success and failure differ in the role alone; the text, applied lines, noun and notes must
    // come out the same.
    const struct {
        const char* name;
        bool failed;
        ChatRole role;
    } cases[] = {{"made", false, ChatRole::assistant}, {"failed", true, ChatRole::error}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatSession chat;
        const QUuid id = chat.beginActivity(QStringLiteral("Remove"));
        const ChatMessage& started = chat.messages().first();
        EXPECT_TRUE(started.running);
        EXPECT_TRUE(started.activity);
        EXPECT_EQ(started.role, ChatRole::assistant);
        chat.note(id, QStringLiteral("Filling the box"));
        chat.endActivity(id, QStringLiteral("Done."), {QStringLiteral("Photo")}, QStringLiteral("picture"), c.failed);
        // Looked up again by id, since the activity has changed after the reference above was
        // taken.
        const ChatMessage& ended = *chat.message(id);
        EXPECT_FALSE(ended.running);
        EXPECT_TRUE(ended.activity);
        EXPECT_EQ(ended.role, c.role);
        EXPECT_EQ(ended.text, QStringLiteral("Done."));
        EXPECT_EQ(ended.applied, QStringList{QStringLiteral("Photo")});
        EXPECT_EQ(ended.appliedNoun, QStringLiteral("picture"));
        EXPECT_EQ(ended.steps, QStringList{QStringLiteral("Filling the box")});
        EXPECT_FALSE(chat.runningActivity());
    }
}

// Each activity keeps its own Stop: stopping one never reaches another, and ending one leaves
// the other stoppable.
TEST(Activities, EveryRunningActivityStopsItsOwnJob)
{
    // a and b can be stopped. c was begun without a callback, so canStop is false for it from the
    // start, although it is running.
    ChatSession chat;
    QStringList stopped;
    const QUuid a = chat.beginActivity(QStringLiteral("Vectorize"), [&] { stopped << "A"; });
    const QUuid b = chat.beginActivity(QStringLiteral("AI Draw"), [&] { stopped << "B"; });
    const QUuid c = chat.beginActivity(QStringLiteral("Extend"));
    EXPECT_TRUE(chat.canStop(a));
    EXPECT_TRUE(chat.canStop(b));
    EXPECT_FALSE(chat.canStop(c));

    chat.endActivity(b, QStringLiteral("Drawn."));
    EXPECT_FALSE(chat.canStop(b));
    EXPECT_TRUE(chat.canStop(a));
    // b has already ended, so its callback must not run late.
    chat.stop(b);
    EXPECT_TRUE(stopped.isEmpty());

    chat.stop(a);
    chat.stop(a); // a second press before the job has ended does nothing
    EXPECT_EQ(stopped, QStringList{QStringLiteral("A")});
    EXPECT_FALSE(chat.canStop(a));
    // Stopping just asks the job to stop. The first running activity is still a, and c takes its
    // place only after a has ended.
    EXPECT_EQ(chat.runningActivity()->id, a); // running until the job ends it itself
    chat.endActivity(a, QStringLiteral("Stopped."));
    EXPECT_EQ(chat.runningActivity()->id, c);
}

TEST(Activities, BeginningAndProblemsShowTheColumn)
{
    // The two keys are process-wide settings. Each round hides and folds the column before the
    // session is built, then tries one of the two ways to bring it back.
    QSettings settings;
    for (int which = 0; which < 2; ++which) {
        settings.setValue(QStringLiteral("showChat"), false);
        settings.setValue(QStringLiteral("chatCollapsed"), true);
        ChatSession chat;
        int revealed = 0;
        QObject::connect(&chat, &ChatSession::columnRevealed, [&] { ++revealed; });
        if (which == 0)
            chat.beginActivity(QStringLiteral("Remove"));
        else
            chat.problem(QStringLiteral("Remove needs your Quillane account. Connect it in Settings."));
        EXPECT_TRUE(settings.value(QStringLiteral("showChat")).toBool());
        EXPECT_FALSE(settings.value(QStringLiteral("chatCollapsed")).toBool());
        // Exactly once: neither a missing signal nor one per setting will do.
        EXPECT_EQ(revealed, 1);
    }
    // Removed, not set back, so later tests find the defaults.
    settings.remove(QStringLiteral("showChat"));
    settings.remove(QStringLiteral("chatCollapsed"));
}

TEST(Offers, EachOfferStaysOrGoesAsItShould)
{
    ChatSession chat;
    int settingsShown = 0;
    // The hook is static and captures a local by reference, so it has to be cleared at the end of
    // the test.
    ChatSession::showSettingsWindow = [&] { ++settingsShown; };
    const QUuid job = chat.beginActivity(QStringLiteral("Remove"));
    chat.endActivity(job, QStringLiteral("Removed."), {QStringLiteral("Photo")}, QStringLiteral("picture"));
    const QUuid later = chat.problem(QStringLiteral("Vectorize needs your Quillane account. Connect it in Settings."));

    // The paid follow-up goes on the job's own message, although another message came after it.
    int paidRuns = 0;
    bool offerGoneFirst = false;
    chat.offerPaidRemove(job, QStringLiteral("Remove with AI"), QStringLiteral("40 credits"), [&] {
        // Looks at the message from inside the callback: the offer must already be gone when the
        // work begins, so a second press finds nothing to run.
        offerGoneFirst = !chat.message(job)->offer.has_value();
        ++paidRuns;
    });
    ASSERT_TRUE(chat.message(job)->offer);
    EXPECT_FALSE(chat.message(later)->offer);
    // Copied out of the offer first. Pressing removes the offer, and a function called in place
    // would be destroyed while it runs.
    const std::function<void()> press = chat.message(job)->offer->run; // as the row presses it
    press();
    EXPECT_EQ(paidRuns, 1);
    EXPECT_TRUE(offerGoneFirst);

    chat.offerSettings(later);
    ASSERT_TRUE(chat.message(later)->offer);
    EXPECT_EQ(chat.message(later)->offer->label, QStringLiteral("Open Settings…"));
    // Can be called in place, unlike the paid one, because this offer stays after a press.
    chat.message(later)->offer->run();
    EXPECT_EQ(settingsShown, 1);
    EXPECT_TRUE(chat.message(later)->offer); // stays until "No thanks"
    chat.declineOffer(later);
    EXPECT_FALSE(chat.message(later)->offer);

    // The job's message has lost its paid offer and can take a new one.
    chat.offerCredits(job);
    EXPECT_EQ(chat.message(job)->offer->label, QStringLiteral("Buy credits"));
    EXPECT_EQ(ChatSession::creditsPage().path(), QStringLiteral("/credits"));

    // Unknown ids change nothing.
    const QUuid gone = QUuid::createUuid();
    chat.offerSettings(gone);
    chat.offerPaidRemove(gone, QStringLiteral("x"), QString(), [] {});
    chat.endActivity(gone, QStringLiteral("x"));
    // Still the two original messages, with their texts untouched.
    EXPECT_EQ(texts(chat), (QStringList{"Removed.", "Vectorize needs your Quillane account. Connect it in Settings."}));
    ChatSession::showSettingsWindow = nullptr;
}

} // namespace
