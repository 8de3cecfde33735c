/*
 * Runs AI Draw from the user's side: a picture is put on the page and selected, the job is
 * started, and the result is read back from the layers, the chat activity, the status, the alert
 * and the undo names. SetUp signs in and points the job at a scripted model; one test swaps in
 * another fake service to stop a run midway. Replies must be queued before aiDrawSelection(), and
 * waitForEnd() has to return before results are read.
 */
#include "tests/imaging/PictureJobsFixture.h"

#include "tests/chat/FakeModelService.h"

#include <QJsonArray>
#include <QPainter>
#include <QRandomGenerator>

using namespace ql;
using namespace ql::testing;

namespace {

// Builds the body of a model reply with one "add" command for each box, in the red of the
// picture's square (220, 30, 30). Without arguments, say and plan are sent as empty strings rather
// than left out.
QByteArray rects(const QList<QRectF>& boxes, const QString& say = {}, const QString& plan = {})
{
    QJsonArray commands;
    for (const QRectF& r : boxes)
        commands.append(QJsonObject{{"op", "add"}, {"kind", "rect"}, {"x", r.x()}, {"y", r.y()},
                                    {"width", r.width()}, {"height", r.height()}, {"fill", "#dc1e1e"}});
    return QJsonDocument(QJsonObject{{"say", say}, {"plan", plan}, {"commands", commands}}).toJson(QJsonDocument::Compact);
}

int imagesIn(const QJsonObject& message)
{
    int n = 0;
    // Content may be a plain string instead of a list of parts; toArray() then gives an empty
    // array and the count is 0. Each comparison adds 0 or 1.
    for (const QJsonValue& part : message.value("content").toArray())
        n += part.toObject().value("type").toString() == QStringLiteral("image_url");
    return n;
}

class AIDrawTest : public PictureJobsFixture {
protected:
    void SetUp() override
    {
        PictureJobsFixture::SetUp();
        signIn();
        jobs.connector = [this] {
            ModelConnector::Settings settings;
            settings.backend = ModelConnector::Backend::quillane;
            return ModelConnector(settings, {model.address(), model.address()});
        };
    }
    // Needs a selection, since the id is dereferenced directly. After a finished run the selected
    // layer is the group of drawn shapes, no longer the picture.
    const Layer* selected() const { return store.page()->layer(*store.selectedLayerID()); }

    FakeModelService model;
};

} // namespace

TEST_F(AIDrawTest, ImprovesThenStallsKeepingTheBestPass)
{
    setPicture(redBlock(), QRectF(0, 0, 64, 64), QStringLiteral("Block"));
    store.setSelection({QStringLiteral("pic")});
    // The true square starts at x 10. The five openings put it at 25, which is 15 off, and pass 2
    // moves it to 18, which is 8 off and so better. Pass 3 brings a shape at 40,40 that the
    // picture doesn't have, so its score drops.
    for (int i = 0; i < 5; ++i)
        model.queue(FakeModelService::answer(rects({QRectF(25, 10, 20, 20)}, {}, QStringLiteral("one red square"))));
    model.queue(FakeModelService::answer(rects({QRectF(18, 10, 20, 20)}, QStringLiteral("Moved it left."))));
    model.queue(FakeModelService::answer(rects({QRectF(40, 40, 10, 10)}, QStringLiteral("Added a detail."))));
    jobs.aiDrawSelection();
    EXPECT_EQ(store.status(), QStringLiteral("AI Draw…"));
    ASSERT_TRUE(waitForEnd(20000));

    // Five openings plus one request each for passes 2 and 3. Index 5 is therefore the request for
    // pass 2.
    EXPECT_EQ(model.requests().size(), 7);
    // From pass 2 on only the newest feedback carries pictures: the source, the render, the overlay.
    const QJsonArray second = model.requests()[5].value("messages").toArray();
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(imagesIn(second[1].toObject()), 0);
    // The opening replies had an empty say, and the assistant's turn reads "(drew it)" in its
    // place.
    EXPECT_EQ(second[2].toObject().value("content").toString(), QStringLiteral("(drew it)"));
    EXPECT_EQ(imagesIn(second[3].toObject()), 3);
    EXPECT_EQ(model.requests()[0].value("purpose").toString(), QStringLiteral("trace"));

    const QStringList notes = activity()->steps;
    ASSERT_GE(notes.size(), 9) << notes.join('\n').toStdString();
    EXPECT_EQ(notes[0], QStringLiteral("Looking at the picture…"));
    EXPECT_TRUE(notes[1].startsWith(QStringLiteral("Drew it 5 times — "))) << notes[1].toStdString();
    EXPECT_TRUE(notes[2].startsWith(QStringLiteral("Pass 1: 1 shape, ")) && notes[2].endsWith(QStringLiteral("% — kept")));
    EXPECT_EQ(notes[3], QStringLiteral("Pass 2 of 6…"));
    EXPECT_TRUE(notes[4].startsWith(QStringLiteral("Pass 2: 1 shape, ")) && notes[4].endsWith(QStringLiteral("% — kept")));
    EXPECT_EQ(notes[5], QStringLiteral("Pass 3 of 6…"));
    EXPECT_TRUE(notes[6].startsWith(QStringLiteral("Pass 3: 2 shapes, ")) && notes[6].endsWith(QStringLiteral("%, thrown away")));
    // A single pass without improvement ends the run here, which is why passes 4 to 6 are never
    // asked for.
    EXPECT_TRUE(notes[7].startsWith(QStringLiteral("Stopped early — the last 1 passes didn't improve on ")));
    EXPECT_EQ(notes[8], QStringLiteral("Tidying up the placement…"));

    // The best pass (the square at x 18) is kept, and its placement polished toward x 10.
    const Layer* group = selected();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, QStringLiteral("Block drawn"));
    ASSERT_EQ(group->children.size(), 1);
    // Below 18 proves that the tidying moved the kept square at all; the next check, that it
    // covered most of the 8 units left.
    EXPECT_LT(group->frame.x(), 18);
    EXPECT_NEAR(group->frame.x(), 10, 2);
    const QString text = activity()->text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Drew 1 shape, "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("% match after 3 passes (")));
    // The closing words are the last ones the model said, from pass 3, although that pass's
    // drawing was thrown away.
    EXPECT_TRUE(text.endsWith(QStringLiteral(")\n\nAdded a detail.")));
    EXPECT_EQ(activity()->appliedNoun, QStringLiteral("shape drawn"));
    EXPECT_EQ(store.status(), text.left(text.indexOf('\n')));
    // Newest first: the artboard made at the start comes last and the tidying is on top.
    EXPECT_EQ(undoNames(), (QStringList{QStringLiteral("Tidy Up"), QStringLiteral("AI Draw"), QStringLiteral("AI Draw"),
                                        QStringLiteral("Artboard")}));
}

TEST_F(AIDrawTest, TheRevealNeverOverwritesThePlacedDrawing)
{
    // A first drawing of ten shapes that is good enough at once: its reveal (a shape every
    // 0.09 s) is still under way when the result is placed.
    setPicture(redBlock(), QRectF(0, 0, 64, 64));
    store.setSelection({QStringLiteral("pic")});
    QList<QRectF> strips;
    for (int i = 0; i < 10; ++i)
        strips << QRectF(10, 10 + 2 * i, 20, 2);
    model.queue(FakeModelService::answer(rects(strips)));
    jobs.aiDrawSelection();
    ASSERT_TRUE(waitForEnd(20000));
    // A copy, not a pointer, so it keeps the state at the moment of placing while the page may
    // still change during the wait.
    const Layer placed = *selected();
    ASSERT_EQ(placed.children.size(), 10);
    // Ten shapes at 0.09 s each take 0.9 s, so a reveal still running would have done its last
    // step by now.
    QTest::qWait(1200);
    const Layer later = *store.page()->layer(placed.id);
    EXPECT_EQ(later.children.size(), 10);
    EXPECT_EQ(later.frame, placed.frame);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(later.children[i].frame, placed.children[i].frame);
    // Child frames are relative to the group, so the strip drawn at 10,10 on the page sits at 0,0
    // inside it.
    EXPECT_EQ(later.children[0].frame.topLeft(), QPointF(0, 0));
}

TEST_F(AIDrawTest, SendsThePictureAsShown)
{
    setPicture(redBlock(), QRectF(0, 0, 64, 64));
    store.edit({QStringLiteral("pic")}, QStringLiteral("Erase"), std::nullopt, [](Layer& l) {
        EraseStroke e;
        e.shape = EraseStroke::Shape::rect;
        // The two points are opposite corners and wipe out the left half of the square, x 10 to
        // 20. The scripted reply draws the half that is left.
        e.points = {QPointF(10, 10), QPointF(20, 30)};
        l.imageEdits.edit().erasures = {e};
    });
    store.setSelection({QStringLiteral("pic")});
    model.queue(FakeModelService::answer(rects({QRectF(20, 10, 10, 20)})));
    jobs.aiDrawSelection();
    ASSERT_TRUE(waitForEnd(20000));
    const QJsonArray parts = model.requests()[0].value("messages").toArray()[1].toObject().value("content").toArray();
    QString url;
    for (const QJsonValue& p : parts)
        if (p.toObject().value("type").toString() == QStringLiteral("image_url"))
            url = p.toObject().value("image_url").toObject().value("url").toString();
    // The picture travels as a data URL; section(',', 1) takes what follows the first comma, which
    // is the base64 text.
    const QImage sent = decodePNG(QByteArray::fromBase64(url.section(',', 1).toLatin1()));
    // x 15 lies in the erased half and must be fully transparent, while x 25 keeps the square's
    // red.
    EXPECT_EQ(qAlpha(sent.pixel(15, 20)), 0);
    EXPECT_EQ(sent.pixel(25, 20), qRgb(220, 30, 30));
}

TEST_F(AIDrawTest, FailuresRaiseTheAlert)
{
    // A photograph is refused before any request; the board stays, beside the alert.
    QImage photo(120, 120, QImage::Format_ARGB32);
    // A fixed seed keeps the noise the same from run to run, so the verdict on the picture can't
    // vary.
    QRandomGenerator random(3);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            photo.setPixel(x, y, qRgb((x * 2 + random.bounded(12)) % 256, (y * 2 + random.bounded(12)) % 256, (x + y + random.bounded(12)) % 256));
    setPicture(photo, QRectF(0, 0, 120, 120));
    store.setSelection({QStringLiteral("pic")});
    jobs.aiDrawSelection();
    ASSERT_TRUE(waitForEnd());
    const QString refusal = QStringLiteral("This is a photograph, not a drawing. Vectorize will do better with it.");
    EXPECT_EQ(activity()->text, refusal);
    EXPECT_EQ(activity()->role, ChatRole::error);
    ASSERT_TRUE(store.alarm());
    EXPECT_EQ(store.alarm()->title, QStringLiteral("AI Draw couldn't finish"));
    EXPECT_EQ(store.alarm()->detail, refusal);
    EXPECT_FALSE(store.alarm()->settings);
    EXPECT_EQ(store.status(), refusal);
    EXPECT_TRUE(model.requests().isEmpty());
    EXPECT_EQ(undoNames(), QStringList{QStringLiteral("Artboard")});

    // Signed out: the alert offers the settings.
    setPicture(redBlock(), QRectF(0, 0, 64, 64));
    store.setSelection({QStringLiteral("pic")});
    Credentials::set(Credentials::Slot::quillaneToken, std::nullopt);
    jobs.aiDrawSelection();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(store.alarm());
    // The refusal's alert had settings false, so this check can't pass on an alert left over from
    // the first half.
    EXPECT_TRUE(store.alarm()->settings);
    EXPECT_EQ(store.status(), store.alarm()->detail);
}

TEST_F(AIDrawTest, StopBeforeAnyDrawingTakesTheBoardAway)
{
    setPicture(redBlock(), QRectF(0, 0, 64, 64));
    store.setSelection({QStringLiteral("pic")});
    jobs.connector = [this] { return connector(ModelConnector::Backend::quillane); };
    service.answer("/api/v1/chat/completions", FakeService::Reply{200, {}, {}, true});
    jobs.aiDrawSelection();
    // The stop must come after all five opening requests have arrived but before there is a
    // drawing to keep.
    ASSERT_TRUE(service.waitForRequests(5));
    chat.stop(activity()->id);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->text, QStringLiteral("Stopped."));
    EXPECT_EQ(store.status(), QStringLiteral("AI Draw stopped"));
    // Stopping is the user's own choice, so it shows in the status and the chat but raises no
    // alert.
    EXPECT_FALSE(store.alarm());
    // Taking the board away is an undo step of its own, on top of the one that added it.
    EXPECT_EQ(undoNames(), (QStringList{QStringLiteral("AI Draw"), QStringLiteral("Artboard")}));
}

TEST_F(AIDrawTest, RefusesAnythingButOnePicture)
{
    setPicture(redBlock(), QRectF(0, 0, 64, 64));
    // Nothing was selected after the picture was set. The refusal is there as soon as the call
    // returns, so no wait is needed, and no artboard step is left to undo.
    jobs.aiDrawSelection();
    EXPECT_EQ(lastMessage().text, QStringLiteral("AI Draw works on a picture. Nothing is selected."));
    EXPECT_FALSE(store.canUndo());
}
