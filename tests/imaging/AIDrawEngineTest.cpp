/*
 * Checks the AIDraw engine, first through its small pure functions and then through whole runs
 * against a fake model service. A run takes a picture of one red square, draws what the scripted
 * replies say, reports progress as notes and finishes with an Ending that carries an outcome or an
 * error. The fixture's callbacks store the notes and the ending as they arrive, so a test queues
 * its replies first, starts the run and then waits while events are processed.
 */
#include "imaging/AIDraw.h"

#include "tests/chat/FakeModelService.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/BatchThreadHold.h"

#include <QPainter>

using namespace ql;
using namespace ql::testing;

namespace {

Layer shape(bool border, bool fill)
{
    Layer l(LayerKind::path);
    if (border)
        l.borders.push_back(Border{});
    if (fill)
        l.fills.push_back(Fill{});
    return l;
}

Layer groupOf(std::vector<Layer> children)
{
    Layer g(LayerKind::group);
    g.children = LayerList(std::move(children));
    return g;
}

QImage redBlock()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The square covers 10 to 30 on both axes in the colour the replies call #dc1e1e (220, 30,
    // 30), so a reply can match it exactly. The painter is a temporary, so it has finished with
    // the image before the return.
    QPainter(&image).fillRect(10, 10, 20, 20, QColor(220, 30, 30));
    return image;
}

// Runs the engine against the scripted model to its end.
class AIDrawEngine : public ModelFixture {
protected:
    void start()
    {
        ModelConnector::Settings settings;
        settings.backend = ModelConnector::Backend::quillane;
        const ModelConnector connector(settings, {model.address(), model.address()});
        // Cleared so that a second run in the same test waits for its own ending. The notes are
        // not cleared and pile up from run to run.
        ending.reset();
        run = AIDraw::trace(redBlock(), QSizeF(64, 64), connector, [this](const QString& n) { notes << n; }, {}, &context,
                            [this](AIDraw::Ending e) { ending = std::move(e); });
    }
    // If no ending arrives within 20 seconds the wait is reported as failed and an empty Ending is
    // returned, so the optional is never read while unset.
    AIDraw::Ending trace()
    {
        start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ending.has_value(); }, 20000));
        return ending.value_or(AIDraw::Ending{});
    }

    FakeModelService model;
    std::shared_ptr<AIDraw::Run> run;
    std::optional<AIDraw::Ending> ending;
    QStringList notes;
};

} // namespace

TEST(AIDraw, PercentRoundsHalvesAwayFromZero)
{
    const struct {
        double score;
        long percent;
    } cases[] = {{0.125, 13}, {0.625, 63}, {0.55, 55}, {0, 0}, {1, 100}, {0.004, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(AIDraw::percent(c.score), c.percent) << c.score;
}

TEST(AIDraw, TrimmedKeepsImagesOnTheNewestMessageWithAny)
{
    using Message = ModelConnector::Message;
    // The newest message has no images, so the search must go past it to the second user message,
    // which keeps its three while the first loses its one. The messages themselves all stay.
    const QList<Message> conversation{{"system", "s", {}}, {"user", "u", {"src"}}, {"assistant", "a", {}},
                                      {"user", "f", {"src", "render", "overlay"}}, {"assistant", "b", {}}};
    const QList<Message> sent = AIDraw::trimmed(conversation);
    ASSERT_EQ(sent.size(), 5);
    EXPECT_TRUE(sent[1].images.isEmpty());
    EXPECT_EQ(sent[3].images.size(), 3);
    const QList<Message> plain{{"system", "s", {}}};
    EXPECT_EQ(AIDraw::trimmed(plain).size(), 1);
    // Cut after the first user message, that one is now the newest with images and keeps its
    // picture.
    EXPECT_EQ(AIDraw::trimmed(conversation.mid(0, 2))[1].images.size(), 1);
}

TEST(AIDraw, FilledCountsStrokedAndFillOnlyShapesInsideGroups)
{
    const struct {
        std::vector<Layer> layers;
        // A shape with both a border and a fill counts as stroked. One fill-only against one
        // stroked gives false, so a tie isn't enough; two against one, counted through the group,
        // gives true. An empty group and a shape with neither give false.
        bool filled;
    } cases[] = {
        {{shape(false, true), shape(true, true)}, false},
        {{shape(false, true), groupOf({shape(false, true), shape(true, false)})}, true},
        {{groupOf({}), shape(false, false)}, false},
        {{shape(true, false), shape(false, true)}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(AIDraw::filled(cases[i].layers), cases[i].filled) << i;
}

TEST_F(AIDrawEngine, OpeningFailuresAndEmptyReplies)
{
    signIn();
    // Five failures: the run fails with the first.
    model.queue(FakeModelService::status(402, R"({"error":"Out of credits."})"));
    // This local hides the fixture's member of the same name; trace() has already copied the
    // result out of it.
    AIDraw::Ending ending = trace();
    ASSERT_FALSE(ending.outcome);
    EXPECT_TRUE(ending.error.is(ModelConnector::Failure::Kind::outOfCredits));
    EXPECT_EQ(model.requests().size(), 5);

    // Replies with words but no commands: nothing drawn.
    model.queue(FakeModelService::answer(R"({"say":"I can't see it","commands":[]})"));
    ending = trace();
    ASSERT_TRUE(ending.refusal);
    EXPECT_EQ(ending.refusal->kind, AIDraw::Refusal::Kind::nothingDrawn);
    EXPECT_EQ(ending.error.description(), QStringLiteral("Nothing came back that improved on an empty page."));
    EXPECT_EQ(notes.first(), QStringLiteral("Looking at the picture…"));
}

TEST_F(AIDrawEngine, GoodEnoughStopsAndFinishes)
{
    signIn();
    // The reply is exactly the square in the picture, so the opening drawing is good enough: there
    // is one pass and no request after the first five.
    model.queue(FakeModelService::answer(
        R"({"say":"A red square.","commands":[{"op":"add","kind":"rect","x":10,"y":10,"width":20,"height":20,"fill":"#dc1e1e"}]})"));
    const AIDraw::Ending ending = trace();
    ASSERT_TRUE(ending.outcome);
    EXPECT_EQ(ending.outcome->passes, 1);
    EXPECT_EQ(ending.outcome->layers.size(), 1u);
    EXPECT_EQ(ending.outcome->say, QStringLiteral("A red square."));
    ASSERT_EQ(ending.outcome->scores.size(), 1u);
    EXPECT_GE(ending.outcome->scores[0], 0.55);
    EXPECT_EQ(model.requests().size(), 5);
    EXPECT_TRUE(notes.contains(QStringLiteral("Good enough at %1% — tidying up rather than redrawing")
                                   .arg(AIDraw::percent(ending.outcome->scores[0]))));
    // Checks the order: the note just before the tidying one must be the "Good enough at " note,
    // 15 characters long. If the tidying note were missing, indexOf() would give -1 and value(-2)
    // an empty string, which fails without reading out of range.
    EXPECT_EQ(notes.value(notes.indexOf(QStringLiteral("Tidying up the placement…")) - 1).left(15), QStringLiteral("Good enough at "));
}

// The replies' commands are run and scored on the thread batches are worked out on, never on the
// main thread: while that thread is held the main thread keeps answering and the run stays at
// its opening, however long; released, it goes on to its drawing.
TEST_F(AIDrawEngine, RepliesAreDrawnAndScoredOffTheMainThread)
{
    signIn();
    model.queue(FakeModelService::answer(
        R"({"say":"A red square.","commands":[{"op":"add","kind":"rect","x":10,"y":10,"width":20,"height":20,"fill":"#dc1e1e"}]})"));
    // The picture is looked at on that thread too, before the requests: the hold comes after it.
    start();
    auto hold = std::make_unique<ql::test::BatchThreadHold>();
    hold->started.acquire();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.requests().size() == 5; }, 20000));
    // This wait is meant to run its full two seconds. The opening note is already there, so a
    // second note or an ending would show that work went on despite the hold.
    EXPECT_FALSE(QTest::qWaitFor([&] { return notes.size() > 1 || ending; }, 2000))
        << "drawn on the main thread: " << notes.join(u'\n').toStdString();
    hold.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ending.has_value(); }, 20000));
    ASSERT_TRUE(ending->outcome);
    EXPECT_EQ(ending->outcome->layers.size(), 1u);
    EXPECT_TRUE(notes.value(1).startsWith(QStringLiteral("Drew it 5 times — "))) << notes.value(1).toStdString();
}
