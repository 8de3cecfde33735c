/*
 * Runs the remove and extend jobs on small generated pictures, both the local way, which works
 * from the pixels around the box, and the way through the model, with a scripted service. Boxes
 * are given in points relative to the picture, so the ratio of frame to pixels decides what a box
 * covers. A local removal is done when the call returns, whereas model jobs and extensions need
 * the event loop and a wait. Tests that change the picture end by undoing everything, to prove
 * that a job leaves a single named step.
 */
#include "tests/imaging/PictureJobsFixture.h"

#include <QPainter>

using namespace ql;
using namespace ql::testing;

namespace {

// Flat grey, 40 × 30 pixels, with a black 6 × 6 block at (10, 10).
QImage greyWithBlock()
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(qRgb(120, 120, 120));
    QPainter(&image).fillRect(10, 10, 6, 6, Qt::black);
    return image;
}

// Red rises by 4 a pixel from the left.
QImage ramp(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // Red would reach the cap at column 64; at the 40 columns used here it ends at 156, so the
    // slope never flattens.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(std::min(255, 4 * x), 90, 40));
    return image;
}

// Empty on purpose: the two classes only give the tests separate suite names over the same
// fixture.
class RemoveTest : public PictureJobsFixture {};
class ExtendTest : public PictureJobsFixture {};

} // namespace

TEST_F(RemoveTest, LocalFillOnAFixturePicture)
{
    // Two points a pixel: the box (18, 18, 16, 16) is pixels (9, 9, 8, 8).
    setPicture(greyWithBlock(), QRectF(0, 0, 80, 60));
    signIn();
    // An unrelated pixel box, set so that the test can see the job clear it.
    store.windowState().pixelSelectRect = QRectF(1, 1, 5, 5);
    jobs.removeRegion(QStringLiteral("pic"), QRectF(18, 18, 16, 16), false);

    // No wait is needed. The box covers pixels 9 to 16 and the block 10 to 15, so everything
    // bordering the box is plain grey and the fill must come out exactly grey, with an error of 0.
    const QImage after = shownPicture();
    EXPECT_EQ(after, solid(40, 30, qRgb(120, 120, 120)));
    EXPECT_EQ(picture().frame, QRectF(0, 0, 80, 60));
    const ChatMessage& m = *activity();
    EXPECT_FALSE(m.running);
    EXPECT_EQ(m.text, QStringLiteral("Filled it in from what was around it. Nothing was sent anywhere."));
    EXPECT_EQ(m.steps, (QStringList{QStringLiteral("Everything around the box is one color"),
                                    QStringLiteral("Continuing it inward is off by 0 of 255 where I could check")}));
    ASSERT_TRUE(m.offer);
    EXPECT_EQ(m.offer->label, QStringLiteral("Use the model (40 credits)"));
    EXPECT_EQ(m.offer->note, QString());
    EXPECT_EQ(store.status(), QStringLiteral("Removed"));
    EXPECT_FALSE(store.windowState().pixelSelectRect);
    EXPECT_TRUE(service.requests().isEmpty());
    // Undoing is part of the check: after the one step, the block must be back.
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Remove")});
    EXPECT_EQ(shownPicture(), greyWithBlock());
}

TEST_F(RemoveTest, RefusalsChangeNothing)
{
    setPicture(greyWithBlock(), QRectF(0, 0, 40, 30));
    // No account: the problem with "Open Settings…", for the local fill as for the model.
    for (bool model : {false, true}) {
        jobs.removeRegion(QStringLiteral("pic"), QRectF(5, 5, 10, 10), model);
        EXPECT_EQ(lastMessage().text, QStringLiteral("Remove needs your Quillane account. Connect it in Settings."));
        // The account is checked before an activity begins, so the chat gets a plain message and
        // nothing is left running.
        EXPECT_EQ(activity(), nullptr);
    }
    signIn();
    // Signed in now, so the three calls below get past the account check and are turned down for
    // their box or layer alone, without a message.
    const qsizetype before = chat.messages().size();
    jobs.removeRegion(QStringLiteral("pic"), QRectF(100, 100, 10, 10), false); // outside
    // At one point a pixel this box is a single pixel wide.
    jobs.removeRegion(QStringLiteral("pic"), QRectF(5, 5, 1, 10), false);      // too thin
    jobs.removeRegion(QStringLiteral("nothing"), QRectF(5, 5, 10, 10), false);
    EXPECT_EQ(chat.messages().size(), before);
    EXPECT_FALSE(store.canUndo());
}

TEST_F(RemoveTest, ModelJobSendsTheBoxAndAppliesTheAnswer)
{
    setPicture(greyWithBlock(), QRectF(0, 0, 40, 30), QString());
    signIn();
    service.answer("/api/v1/remove", 200, reply(solid(40, 30, qRgb(1, 2, 3)), 12.5));
    // Half the width and half the height, hence 0.5 and 0.5 in the request and 0.5 × 0.5 = 25% in
    // the step text.
    jobs.removeRegion(QStringLiteral("pic"), QRectF(0, 0, 20, 15), true);
    // Read before the event loop runs again, while the job is still waiting for its answer.
    EXPECT_EQ(store.status(), QStringLiteral("Removing… this takes a minute or two"));
    ASSERT_TRUE(waitForEnd());

    const QJsonObject body = requestBody(0);
    EXPECT_EQ(body.value("mode").toString(), QStringLiteral("remove"));
    const QJsonObject rect = body.value("rect").toObject();
    EXPECT_DOUBLE_EQ(rect.value("w").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(rect.value("h").toDouble(), 0.5);
    const ChatMessage& m = *activity();
    EXPECT_EQ(m.steps.value(0), QStringLiteral("Taking a piece out of the picture — a minute or two"));
    EXPECT_EQ(m.steps.value(1), QStringLiteral("The box covers 25% of it"));
    // The service reported 12.5, shown times 100.
    EXPECT_EQ(m.text, QStringLiteral("Removed it · 1250 credits left"));
    EXPECT_EQ(store.status(), QStringLiteral("Removed · 1250 credits left"));
    EXPECT_EQ(shownPicture().pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Remove")});
}

TEST_F(RemoveTest, PaidResultForAPictureThatWentAwayIsAFailure)
{
    setPicture(greyWithBlock(), QRectF(0, 0, 40, 30));
    signIn();
    service.answer("/api/v1/remove", 200, reply(solid(40, 30, qRgb(1, 2, 3)), std::nullopt));
    jobs.removeRegion(QStringLiteral("pic"), QRectF(0, 0, 20, 15), true);
    // The picture goes after the job has started and before its answer is applied. The answer
    // arrives intact but has nowhere to go, so the user must be told instead of seeing a success.
    store.mutatePage(QStringLiteral("Delete"), [](Page& p) { p.removeLayer(QStringLiteral("pic")); });
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->role, ChatRole::error);
    EXPECT_EQ(activity()->text, QStringLiteral("Remove failed: the picture is no longer on this page"));
    EXPECT_EQ(store.status(), activity()->text);
    // Only the deletion is on the stack; the late result added no step.
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Delete")});
}

TEST_F(RemoveTest, FailuresAndStop)
{
    setPicture(greyWithBlock(), QRectF(0, 0, 40, 30));
    signIn();
    // Status 402 is what turns the failure into one with a "Buy credits" button.
    service.answer("/api/v1/remove", 402, R"({"error":"You're out of credits."})");
    jobs.removeRegion(QStringLiteral("pic"), QRectF(0, 0, 20, 15), true);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->role, ChatRole::error);
    EXPECT_TRUE(store.status().startsWith(QStringLiteral("Remove failed: ")));
    ASSERT_TRUE(activity()->offer);
    EXPECT_EQ(activity()->offer->label, QStringLiteral("Buy credits"));

    service.answer("/api/v1/remove", FakeService::Reply{200, {}, {}, true});
    jobs.removeRegion(QStringLiteral("pic"), QRectF(0, 0, 20, 15), true);
    // The count includes the failed job's request, so 2 means this job's request has arrived.
    // Stopping before that would not test a job in flight.
    ASSERT_TRUE(service.waitForRequests(2));
    chat.stop(activity()->id);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->text, QStringLiteral("Stopped."));
    EXPECT_EQ(store.status(), QStringLiteral("Remove stopped"));
    // Covers both jobs: neither the failed nor the stopped one touched the page.
    EXPECT_FALSE(store.canUndo());
}

TEST_F(ExtendTest, LocalGrowOnAFixturePicture)
{
    // 40 × 30 pixels at five points a pixel; the box hangs 100 points (20 pixels) off the right.
    setPicture(ramp(40, 30), QRectF(50, 50, 200, 150));
    store.windowState().pixelSelectRect = QRectF(1, 1, 5, 5);
    // The box ends at 150 + 150 = 300 points from the picture's left, so the frame grows from 200
    // to 300 wide and the pixels from 40 to 60. The picture's page position (50, 50) plays no part
    // in it.
    jobs.extendRegion(QStringLiteral("pic"), QRectF(150, 0, 150, 150), false);
    EXPECT_EQ(store.status(), QStringLiteral("Extending…"));
    ASSERT_TRUE(waitForEnd());

    EXPECT_EQ(picture().frame, QRectF(50, 50, 300, 150));
    const QImage grown = shownPicture();
    ASSERT_EQ(grown.size(), QSize(60, 30));
    EXPECT_EQ(grown.copy(0, 0, 40, 30), ramp(40, 30));
    // The local way repeats the last old column, 39, through all 20 new ones, while the old pixels
    // stay as they were.
    for (int x = 40; x < 60; ++x)
        EXPECT_EQ(grown.pixel(x, 7), ramp(40, 30).pixel(39, 7));
    const ChatMessage& m = *activity();
    EXPECT_EQ(m.steps.value(0), QStringLiteral("Carried the edge outward by 20×0 pixels"));
    // The ramp goes somewhere: the edge carried flat misses it.
    EXPECT_EQ(m.text, QStringLiteral("Grew it, but the picture was going somewhere — look before you keep it."));
    EXPECT_EQ(store.status(), QStringLiteral("Extended — check it"));
    ASSERT_TRUE(m.offer);
    EXPECT_EQ(m.offer->label, QStringLiteral("Use the model"));
    EXPECT_EQ(m.offer->note, QStringLiteral("The picture was going somewhere I can't follow. The model can redraw the new part for 40 credits."));
    EXPECT_FALSE(store.windowState().pixelSelectRect);
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Extend Image")});
    // undoNames has undone the step, which must bring back the frame along with the pixels.
    EXPECT_EQ(picture().frame, QRectF(50, 50, 200, 150));
}

TEST_F(ExtendTest, BoxesThatDoNotFit)
{
    // One flat color, so carrying the edge outward is exact and the last case ends without the
    // warning that the ramp gets.
    setPicture(solid(40, 30, qRgb(9, 9, 9)), QRectF(0, 0, 40, 30));
    struct Case {
        QRectF box;
        QString text;
        // The first box lies wholly inside. The second would make the picture 81 wide, one more
        // than twice its 40.
        QString status;
    } cases[] = {
        {{5, 5, 10, 10}, QStringLiteral("That box is already inside the picture — drag one that hangs off an edge."),
         QStringLiteral("Drag a box past the edge of the picture")},
        {{0, 0, 81, 30}, QStringLiteral("That box would more than double the picture. Drag one that hangs just off an edge."),
         QStringLiteral("That box is far bigger than the picture")},
    };
    for (const Case& c : cases) {
        jobs.extendRegion(QStringLiteral("pic"), c.box, false);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(activity()->text, c.text);
        EXPECT_EQ(store.status(), c.status);
    }
    jobs.extendRegion(QStringLiteral("pic"), QRectF(0, 0, 80, 30), false); // exactly double: allowed
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->text, QStringLiteral("Grew it from what was already at the edge. Nothing was sent anywhere."));
    // One step for three calls: the two refused boxes left nothing to undo.
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Extend Image")});
}

TEST_F(ExtendTest, ModelDrawsTheNewStrip)
{
    setPicture(ramp(40, 30), QRectF(0, 0, 40, 30));
    signIn();
    // The scripted answer is blue all over, including the part that already had a picture, so the
    // test can tell whether old pixels get overwritten.
    service.answer("/api/v1/remove", 200, reply(solid(60, 30, qRgb(0, 0, 255)), 3));
    // Reaches from 30 to 60, so 20 columns are new. The box is only 10 high, yet the strip sent
    // has the full height, as the rect's h of 1 shows.
    jobs.extendRegion(QStringLiteral("pic"), QRectF(30, 5, 30, 10), true);
    // This job writes two messages in turn, so the wait is for the final status and not for an
    // activity to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.status() == QStringLiteral("Extended · 300 credits left"); }, 10000));

    const QJsonObject body = requestBody(0);
    EXPECT_EQ(body.value("mode").toString(), QStringLiteral("extend"));
    const QJsonObject rect = body.value("rect").toObject();
    // The rect is in fractions of the grown picture: it starts at 40 of 60 and is 20 of 60 wide.
    EXPECT_NEAR(rect.value("x").toDouble(), 40.0 / 60, 1e-9);
    EXPECT_NEAR(rect.value("w").toDouble(), 20.0 / 60, 1e-9);
    EXPECT_DOUBLE_EQ(rect.value("h").toDouble(), 1);
    const QImage sent = decodePNG(QByteArray::fromBase64(body.value("image").toString().toLatin1()));
    EXPECT_EQ(sent.size(), QSize(60, 30));
    // The new part is sent transparent, with the old picture beside it.
    EXPECT_EQ(qAlpha(sent.pixel(50, 5)), 0);

    EXPECT_EQ(picture().frame, QRectF(0, 0, 60, 30));
    const QImage merged = shownPicture();
    // Only the strip is taken from the answer; the first 40 columns stay as they were.
    EXPECT_EQ(merged.copy(0, 0, 40, 30), ramp(40, 30));
    EXPECT_EQ(merged.pixel(50, 5), qRgb(0, 0, 255));
    const QList<ChatMessage>& messages = chat.messages();
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages[messages.size() - 2].text, QStringLiteral("Made room for the new part."));
    EXPECT_EQ(messages.last().text, QStringLiteral("Finished the new part · 300 credits left"));
    // Making room and drawing into it undo together, as one step.
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Extend Image")});
}

TEST_F(ExtendTest, ModelExtendNeverEndsSilently)
{
    setPicture(ramp(40, 30), QRectF(0, 0, 40, 30));
    // Without the account: the room is made, then the account is asked for.
    jobs.extendRegion(QStringLiteral("pic"), QRectF(30, 5, 30, 10), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastMessage().text.contains(QStringLiteral("needs your Quillane account")); }, 10000));
    EXPECT_EQ(chat.messages()[chat.messages().size() - 2].text, QStringLiteral("Made room for the new part."));

    // The picture deleted while it grew: a problem says so.
    signIn();
    jobs.extendRegion(QStringLiteral("pic"), QRectF(30, 5, 30, 10), true);
    // Deleted before the wait lets the growing finish, so the job must notice the missing picture
    // by itself.
    store.mutatePage(QStringLiteral("Delete"), [](Page& p) { p.removeLayer(QStringLiteral("pic")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastMessage().role == ChatRole::error; }, 10000));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Extend stopped: the picture is no longer on this page."));
    EXPECT_EQ(store.status(), lastMessage().text);
    // Holds for both runs: each ended before anything was sent to the service.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(RemoveTest, MenuEntriesAndTheModelOffer)
{
    setPicture(greyWithBlock(), QRectF(0, 0, 40, 30));
    signIn();
    // Without a pixel box the tool is armed with the choice.
    jobs.beginRemove(true);
    EXPECT_EQ(store.tool(), DocumentStore::Tool::remove);
    EXPECT_TRUE(store.pendingUsesModel());
    EXPECT_EQ(store.status(), QStringLiteral("Box the thing that should go — the model will fill it in"));
    // Changing tools must drop the choice, or a later removal could use the model unasked.
    store.setTool(DocumentStore::Tool::select);
    EXPECT_FALSE(store.pendingUsesModel());

    // A drawn pixel box is taken at once.
    store.setPixelSelectID(QStringLiteral("pic"));
    // This box is in the picture's pixels; at one point a pixel it matches the points as well.
    store.windowState().pixelSelectRect = QRectF(9, 9, 8, 8);
    jobs.beginRemove(false);
    ASSERT_TRUE(activity());
    EXPECT_EQ(store.status(), QStringLiteral("Removed"));
    EXPECT_EQ(shownPicture(), solid(40, 30, qRgb(120, 120, 120)));

    // The offer redoes the same box with the model and goes away.
    service.answer("/api/v1/remove", 200, reply(solid(40, 30, qRgb(7, 7, 7)), std::nullopt));
    // Kept because activity() will return the newer job's message once the offer has run.
    const QUuid local = activity()->id;
    ASSERT_TRUE(activity()->offer);
    activity()->offer->run();
    EXPECT_FALSE(chat.message(local)->offer);
    ASSERT_TRUE(waitForEnd());
    EXPECT_NE(activity()->id, local);
    EXPECT_EQ(activity()->text, QStringLiteral("Removed it"));
    const QJsonObject rect = requestBody(0).value("rect").toObject();
    // The box still starts at pixel 9 of 40, although the local job has already used it.
    EXPECT_DOUBLE_EQ(rect.value("x").toDouble(), 9.0 / 40);
    // The local fill and the model's version are separate steps, so the user can go back to the
    // first.
    EXPECT_EQ(undoNames(), (QStringList{QStringLiteral("Remove"), QStringLiteral("Remove")}));
}

TEST_F(RemoveTest, ABusyNeighbourhoodIsFlagged)
{
    // Stripes every other column: continuing them inward misses badly.
    QImage stripes(30, 30, QImage::Format_ARGB32);
    // x + y changes parity along rows and columns alike: (0, 0) is black, (1, 0) white and (1, 1)
    // black again. Neighbors therefore differ by the full range whichever way the fill looks.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            stripes.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    setPicture(stripes, QRectF(0, 0, 30, 30));
    signIn();
    jobs.removeRegion(QStringLiteral("pic"), QRectF(10, 10, 6, 6), false);
    // The fill is still applied; only the wording changes, to ask for a look at it.
    EXPECT_EQ(activity()->text, QStringLiteral("Filled it in from what was around it, but it's busy here — look before you keep it."));
    EXPECT_TRUE(activity()->steps.value(0).startsWith(QStringLiteral("The color around the box moves by ")));
}
