/*
 * Drives JobReports directly against a store and a chat, then reads back what the user would see:
 * chat messages, status lines, alerts and new artboards. The fixture adopts one page with an
 * artboard holding a picture, a loose picture and one layer of several other kinds, and the tests
 * refer to these layers by id. Reports go in through one object, while results are checked in two
 * places, since most of them reach both the chat or an alert and the store's status. Board tests
 * also watch the undo stack, because a call that does nothing must not leave a step there.
 */
#include "imaging/JobReports.h"

#include "chat/ChatSession.h"
#include "core/geom/Geometry.h"
#include "store/DocumentStore.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace ql;

namespace {

// The id doubles as the name, so a board named after a layer can be predicted from the id. The
// default frame lies inside Home's 800 × 600.
Layer layerOf(LayerKind kind, const QString& id, const QRectF& frame = QRectF(0, 0, 10, 10))
{
    Layer l(kind);
    l.id = id;
    l.name = id;
    l.frame = frame;
    return l;
}

// An artboard is a group layer with a flag, so code that looks only at the kind would take it for
// a plain group.
Layer artboard(const QString& id, const QRectF& frame, std::vector<Layer> children)
{
    Layer l = layerOf(LayerKind::group, id, frame);
    l.isArtboard = true;
    l.children = LayerList(std::move(children));
    return l;
}

using ModelFailure = ModelConnector::Failure;
// With a failure given, the error carries a kind that reports can act on; with nullopt, only the
// platform text is left to describe it.
ModelConnector::Error errorOf(std::optional<ModelFailure> failure, const QString& platform = {})
{
    return ModelConnector::Error{std::move(failure), platform};
}

// "Home", an artboard at (0, 0) of 800 × 600 with a picture at (100, 60); a picture outside.
class JobReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Layer home = artboard("Home", QRectF(0, 0, 800, 600), {layerOf(LayerKind::image, "pic", QRectF(100, 60, 200, 100))});
        home.artboardBackground = Color{0.2, 0.4, 0.6, 1};
        Layer loose = layerOf(LayerKind::image, "", QRectF(2000, 0, 300, 200));
        // layerOf copies its argument into both name and id, so the id is assigned afterwards to
        // let the two differ.
        loose.id = "loose";
        Page page(QStringLiteral("P"));
        page.setLayers(LayerList{home, loose, layerOf(LayerKind::shapeGroup, "shapes"), layerOf(LayerKind::path, "path"),
                                 layerOf(LayerKind::text, "text"), layerOf(LayerKind::group, "group")});
        store.adopt(Document({page}), {});
    }
    const ChatMessage& last() const { return chat.messages().last(); }

    DocumentStore store;
    ChatSession chat;
    // Must stay below store and chat: members are constructed in declaration order, and this one
    // is built from both.
    JobReports reports{store, chat};
};

} // namespace

TEST_F(JobReportsTest, RefusalDescribesTheSelection)
{
    struct Case {
        QSet<QString> selection;
        const char* description;
    };
    // An id that matches no layer counts as no selection. Home has the group kind too, so its row
    // holds only if the artboard flag is checked before the kind. "pic" sits inside Home, so the
    // lookup has to reach nested layers. From several layers on, the kinds give way to a count.
    for (const Case& c : {Case{{}, "Nothing is selected."}, Case{{"gone"}, "Nothing is selected."},
                          Case{{"Home"}, "You have an artboard selected."}, Case{{"group"}, "You have a group selected."},
                          Case{{"shapes"}, "You have a group of shapes selected."}, Case{{"path"}, "You have a shape selected."},
                          Case{{"text"}, "You have some text selected."}, Case{{"pic"}, "You have a picture selected."},
                          Case{{"path", "text", "group"}, "You have 3 layers selected."}}) {
        store.setSelection(c.selection);
        reports.refuse(QStringLiteral("Vectorize"), QStringLiteral("a picture"));
        const QString expected = QStringLiteral("Vectorize works on a picture. ") + c.description;
        EXPECT_EQ(last().text, expected);
        EXPECT_EQ(last().role, ChatRole::error);
        EXPECT_EQ(store.status(), expected);
    }
}

TEST_F(JobReportsTest, AccountAndFailures)
{
    reports.needsAccount(QStringLiteral("Remove"));
    EXPECT_EQ(last().text, "Remove needs your Quillane account. Connect it in Settings.");
    ASSERT_TRUE(last().offer);
    EXPECT_EQ(last().offer->label, QString::fromUtf8("Open Settings\u2026"));
    EXPECT_EQ(store.status(), last().text);

    // failRun ends the running message in place, found by the id that beginActivity returned. The
    // chat shows the bare failure text, while the status line puts the job's name in front, as it
    // is read without the message around it.
    const QUuid run = chat.beginActivity(QStringLiteral("Vectorize"));
    reports.failRun(run, errorOf(ModelFailure::outOfCredits(QStringLiteral("You are out of credits."))), QStringLiteral("Vectorize"));
    const ChatMessage* ended = chat.message(run);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text, "You are out of credits.");
    EXPECT_FALSE(ended->running);
    ASSERT_TRUE(ended->offer);
    EXPECT_EQ(ended->offer->label, "Buy credits");
    EXPECT_EQ(store.status(), "Vectorize failed: You are out of credits.");

    // Neither credits nor settings help with a service that can't be reached, so this message ends
    // without a button.
    const QUuid other = chat.beginActivity(QStringLiteral("Vectorize"));
    reports.failRun(other, errorOf(ModelFailure::unreachable(QStringLiteral("timed out"))), QStringLiteral("Vectorize"));
    EXPECT_FALSE(chat.message(other)->offer);
}

TEST_F(JobReportsTest, AlarmOffersSettingsOnlyWhenASettingCanFixIt)
{
    struct Case {
        ModelConnector::Error error;
        bool settings;
    };
    // The first three rows can be cured by signing in, adding a key or getting credits, so the
    // alert leads to Settings. Being offline, or a tracing that came out empty, can't.
    for (const Case& c : {Case{errorOf(ModelFailure::notSignedIn()), true}, Case{errorOf(ModelFailure::noKey()), true},
                          Case{errorOf(ModelFailure::outOfCredits(QStringLiteral("none left"))), true},
                          Case{errorOf(ModelFailure::unreachable(QStringLiteral("offline"))), false},
                          Case{errorOf(std::nullopt, QStringLiteral("The tracing found no shapes.")), false}}) {
        const auto before = store.alarm();
        reports.report(c.error, QStringLiteral("AI Draw"));
        ASSERT_TRUE(store.alarm());
        EXPECT_NE(store.alarm(), before); // a new alert every time
        EXPECT_EQ(store.alarm()->title, "AI Draw couldn't finish");
        EXPECT_EQ(store.alarm()->detail, c.error.description());
        EXPECT_EQ(store.alarm()->settings, c.settings);
        EXPECT_EQ(store.status(), c.error.description());
    }
    // The loop compares the detail with description() itself; this pins the actual words for the
    // last row, where the platform text is passed on unchanged.
    EXPECT_EQ(store.alarm()->detail, "The tracing found no shapes.");
}

TEST_F(JobReportsTest, BoardBesideThePicture)
{
    // For a picture inside an artboard, the new board copies the artboard's size and background,
    // and origin is the picture's place in it: (100, 60) on 800 × 600. What is drawn there lands
    // where the picture was.
    const auto drawn = reports.boardBeside(QStringLiteral("pic"), QStringLiteral("drawn"));
    ASSERT_TRUE(drawn);
    const Layer* board = store.page()->layer(drawn->board);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->name, "Home drawn");
    EXPECT_TRUE(board->isArtboard);
    EXPECT_EQ(board->frame.size(), QSizeF(800, 600));
    EXPECT_EQ(board->artboardBackground, (Color{0.2, 0.4, 0.6, 1}));
    EXPECT_EQ(drawn->origin, QPointF(100, 60));
    EXPECT_EQ(store.page()->indexInParent(drawn->board), 0);
    EXPECT_EQ(store.undoManager().undoActionName(), "Artboard");
    // It overlaps nothing on the page.
    for (const Layer& l : store.page()->layers()) {
        // The board is on the page by now and would intersect itself, so it is skipped.
        if (l.id != board->id) {
            EXPECT_FALSE(board->frame.intersects(l.frame)) << l.id.toStdString();
        }
    }

    // Without an artboard around it, the picture sets the size: 300 × 200 on white, with origin
    // (0, 0) because the board covers just the picture.
    const auto vector = reports.boardBeside(QStringLiteral("loose"), QStringLiteral("vector"));
    ASSERT_TRUE(vector);
    board = store.page()->layer(vector->board);
    EXPECT_EQ(board->name, "Vector");
    EXPECT_EQ(board->frame.size(), QSizeF(300, 200));
    EXPECT_EQ(board->artboardBackground, (Color{1, 1, 1, 1}));
    EXPECT_EQ(vector->origin, QPointF(0, 0));

    // A picture that isn't there yields no board and no undo step, so the count must stand still.
    const int steps = store.undoManager().undoCount();
    EXPECT_FALSE(reports.boardBeside(QStringLiteral("gone"), QStringLiteral("vector")));
    EXPECT_EQ(store.undoManager().undoCount(), steps);
}

TEST_F(JobReportsTest, AbandonedBoardsGoOnlyWhenNothingWasDrawn)
{
    const auto empty = reports.boardBeside(QStringLiteral("pic"), QStringLiteral("drawn"));
    ASSERT_TRUE(empty);
    // Puts a placeholder on the board, as a job does while it runs. Its id goes to
    // cleanUpAbandoned below, which then treats the board as empty although it has a child.
    store.mutatePage(QStringLiteral("Preview"), [&](Page& p) {
        p.insertLayer(layerOf(LayerKind::group, "preview"), empty->board, 0);
    });
    reports.cleanUpAbandoned(empty->board, QStringLiteral("preview"));
    EXPECT_FALSE(store.page()->contains(empty->board));
    EXPECT_EQ(store.undoManager().undoActionName(), "AI Draw");

    const auto kept = reports.boardBeside(QStringLiteral("pic"), QStringLiteral("drawn"));
    // This layer isn't named as a placeholder, so it counts as drawn work and the board must
    // survive.
    store.mutatePage(QStringLiteral("Trace"), [&](Page& p) { p.insertLayer(layerOf(LayerKind::path, "traced"), kept->board, 0); });
    const int steps = store.undoManager().undoCount();
    reports.cleanUpAbandoned(kept->board, std::nullopt);
    EXPECT_TRUE(store.page()->contains(kept->board));
    EXPECT_EQ(store.undoManager().undoCount(), steps);
    // A job that never made a board passes nullopt, which must be a no-op as well.
    reports.cleanUpAbandoned(std::nullopt, std::nullopt);
    EXPECT_EQ(store.undoManager().undoCount(), steps);
}
