/*
 * Tests the tools an agent can call on a document, mostly through the server's own request
 * dispatch and without a network. The fixture loads a small document into a store, lets the host
 * look up the front store on each use, and hands the host to the server; call() wraps a tool call
 * in JSON-RPC and unpacks the answer. The tests then check the reply text, the page content and
 * the undo history together. The last ones use real sockets, or call the host directly, to pin
 * down how batches are worked out on another thread and applied on the main one.
 */
#include "agents/HttpExchange.h"
#include "core/commands/CommandRun.h"
#include "agents/MCPServer.h"
#include "agents/StoreToolHost.h"
#include "core/commands/CommandVocabulary.h"
#include "store/DocumentStore.h"
#include "tests/support/BatchThreadHold.h"

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>

using namespace ql;

namespace {

// Builds a layer with a fixed id, so tests can look it up. A path becomes a rectangle starting at
// the origin, because path data is relative to the layer's own frame; a text shows its name; other
// kinds get no content.
Layer shape(const QString& id, const QString& name, QRectF frame, LayerKind kind = LayerKind::path)
{
    Layer l(kind);
    l.id = id;
    l.name = name;
    l.frame = frame;
    if (kind == LayerKind::path)
        l.path = PathData::rect(QRectF(QPointF(), frame.size()));
    if (kind == LayerKind::text)
        l.text.edit().text = name;
    return l;
}

// "Cover" with an artboard "Board" holding a title, a loose path; an empty second page.
Document smallDocument()
{
    // An artboard is a group with a flag set, so a search by type reports it as an artboard and
    // not as a group.
    Layer board(LayerKind::group);
    board.id = "board";
    board.name = "Board";
    board.isArtboard = true;
    board.frame = QRectF(0, 0, 400, 300);
    board.children = LayerList{shape("title", "Title", QRectF(10, 10, 200, 40), LayerKind::text)};
    Page cover(QStringLiteral("Cover"));
    cover.setLayers(LayerList{board, shape("line", "Line", QRectF(500, 0, 100, 2))});
    return Document({cover, Page(QStringLiteral("Back"))});
}

// Members are declared in the order they depend on each other: the server points to the host, and
// the host's lambda reads front, which points to the store. Destruction runs the other way, so the
// server goes first.
class StoreToolHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.adopt(smallDocument(), {});
        // Lets anything the adoption queued run before the test starts to look at the store.
        QCoreApplication::processEvents();
        server.setToolHost(&host);
    }

    // One tools/call through the server's dispatch, as a client would send it.
    QString call(const QString& name, const QJsonObject& arguments = {})
    {
        http::Request request;
        request.method = "POST";
        request.target = "/mcp";
        request.body = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                                 {"id", 1},
                                                 {"method", "tools/call"},
                                                 {"params", QJsonObject{{"name", name}, {"arguments", arguments}}}})
                           .toJson(QJsonDocument::Compact);
        // Stays empty until the callback runs, which may be after handle has returned, so the wait
        // below polls it.
        std::optional<QByteArray> reply;
        QObject context;
        server.handle(request, &context, [&](QByteArray bytes) { reply = bytes; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 10000));
        // A tool's batch ends with the event-loop pass, as it does in the app.
        QCoreApplication::processEvents();
        // The failed wait is already recorded by then. Returning here avoids reading an empty
        // optional, and lastIsError keeps the value of the previous call.
        if (!reply)
            return {};
        // The reply is a whole HTTP response, so the JSON starts four bytes past the start of the
        // blank line that ends the headers.
        const QJsonObject envelope = QJsonDocument::fromJson(reply->mid(reply->indexOf("\r\n\r\n") + 4)).object();
        const QJsonObject result = envelope.value("result").toObject();
        lastIsError = result.value("isError").toBool();
        return result.value("content").toArray().at(0).toObject().value("text").toString();
    }

    // Error flag of the latest answered call; a result without an isError field counts as false.
    bool lastIsError = false;
    DocumentStore store;
    // What the host takes for the front document. Setting it to null plays the state with no
    // document open.
    DocumentStore* front = &store;
    StoreToolHost host{[this] { return front; }};
    MCPServer server;
};

TEST_F(StoreToolHostTest, ReadsTheFrontDocument)
{
    EXPECT_EQ(call("describe_document"), store.describeDocument());
    EXPECT_TRUE(call("describe_document").startsWith(QStringLiteral("document: Untitled\npages: Cover, Back\n")));
    EXPECT_EQ(call("schema"), commandVocabulary());
    // Nested layers count too: the artboard, the title inside it and the loose line make three.
    EXPECT_EQ(call("list_pages"), QStringLiteral("0: Cover (3 layers)\n1: Back (0 layers)"));
    EXPECT_EQ(call("find_layers"), QStringLiteral("artboard “Board”\ntext “Title”\npath “Line”"));
    EXPECT_EQ(call("find_layers", {{"type", "text"}}), QStringLiteral("text “Title”"));
    // The same filter is accepted directly or inside a "where" object.
    EXPECT_EQ(call("find_layers", {{"where", QJsonObject{{"type", "text"}}}}), QStringLiteral("text “Title”"));
    // Searching in an artboard lists what it holds, not the artboard itself.
    EXPECT_EQ(call("find_layers", {{"in", "board"}}), QStringLiteral("text “Title”"));
    EXPECT_EQ(call("find_layers", {{"name", "nothing like it"}}), QStringLiteral("No matching layers."));

    const QString svg = call("export_svg");
    // Either opening is accepted, so the test doesn't depend on whether the export writes an XML
    // declaration.
    EXPECT_TRUE(svg.startsWith(QStringLiteral("<?xml")) || svg.startsWith(QStringLiteral("<svg"))) << svg.left(80).toStdString();
    EXPECT_TRUE(svg.contains(QStringLiteral("Title")));

    // Page indexes start at zero, so 1 is the empty page "Back", and a search there finds nothing
    // because it covers the current page.
    EXPECT_EQ(call("select_page", {{"index", 1}}), QStringLiteral("Now on page 1."));
    EXPECT_EQ(store.pageIndex(), 1);
    EXPECT_EQ(call("find_layers"), QStringLiteral("No matching layers."));

    front = nullptr;
    EXPECT_EQ(call("describe_document"), QStringLiteral("No document is open in Quillane."));
    // The vocabulary doesn't depend on a document, yet this tool also refuses without one.
    EXPECT_EQ(call("schema"), QStringLiteral("No document is open in Quillane."));
}

TEST_F(StoreToolHostTest, EachBatchIsOneUndoStep)
{
    const Signature start = store.page()->contentSignature();
    // Three commands go in, but the last has an unknown op. The other two run as a single batch,
    // so the report has two lines, the undo count is 1 and the step is named "2 Changes".
    const QString report = call("run_commands", {{"commands", QJsonArray{
        QJsonObject{{"op", "add"}, {"kind", "rect"}, {"name", "Box"}, {"x", 20}, {"y", 20}},
        QJsonObject{{"op", "setFill"}, {"fill", "#FF0000"}},
        QJsonObject{{"op", "nonsense"}},
    }}});
    EXPECT_EQ(report.count(u'\n'), 1) << report.toStdString(); // the undecodable command is left out
    // The search ignores case: "box" finds "Box".
    EXPECT_EQ(call("find_layers", {{"name", "box"}}), QStringLiteral("path “Box”"));
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("2 Changes"));

    const Signature afterFirst = store.page()->contentSignature();
    call("run_commands", {{"commands", QJsonArray{QJsonObject{{"op", "hide"}, {"name", "line"}}}}});
    EXPECT_EQ(store.undoManager().undoCount(), 2);
    // Undo must go back batch by batch: first to the state with the box and the visible line, then
    // to the untouched page. Signatures compare the content without listing each property.
    store.undo();
    EXPECT_EQ(store.page()->contentSignature(), afterFirst);
    store.undo();
    EXPECT_EQ(store.page()->contentSignature(), start);

    // A string where an array is expected yields no commands. The reply then carries the
    // vocabulary, so the agent can correct itself, and the page stays as it was.
    const QString refused = call("run_commands", {{"commands", "delete everything"}});
    EXPECT_EQ(refused, QStringLiteral("No valid commands. Schema:\n") + commandVocabulary());
    EXPECT_EQ(store.page()->contentSignature(), start);
}

TEST_F(StoreToolHostTest, PlacesAPictureFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.filePath("logo.png"), "PNG"));

    EXPECT_EQ(call("place_image", {{"path", dir.filePath("logo.png")}, {"artboard", "board"}, {"x", 0}, {"y", 0}}),
              QStringLiteral("Placed “logo” (40×20) in “board”."));
    EXPECT_EQ(call("find_layers", {{"type", "image"}}), QStringLiteral("image “logo”"));
    // Placing a picture selects it, which is how the test finds a layer whose id it doesn't know.
    const Layer* logo = store.page()->layer(*store.selection().begin());
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(store.page()->parent(logo->id), std::optional<QString>("board"));
    // The layer holds just a key; the picture itself must be in the store's source under that key.
    EXPECT_FALSE(store.source()->image(logo->imageKey).isEmpty());
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Place Image"));
}

// An agent's picture is marked where it lands while it is decoded, on the page or in an
// artboard, and the mark goes when it lands; a picture refused is never marked.
TEST_F(StoreToolHostTest, APictureOnItsWayIsMarkedWhereItLands)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(1200, 300, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.filePath("strip.png"), "PNG"));
    const struct {
        const char* name;
        QJsonObject arguments;
        bool placed;
    } cases[] = {
        {"on the page", {{"path", dir.filePath("strip.png")}}, true},
        {"in an artboard", {{"path", dir.filePath("strip.png")}, {"artboard", "Board"}, {"x", 30}, {"y", 40}}, true},
        {"in no artboard", {{"path", dir.filePath("strip.png")}, {"artboard", "Nowhere"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QRectF> marked;
        // The signal comes both when a mark is set and when it is cleared. At the clearing
        // placing() is empty and adds nothing, so one mark leaves exactly one entry.
        const QMetaObject::Connection watch = QObject::connect(&store, &DocumentStore::placingChanged, [&] {
            for (const QRectF& frame : store.placing())
                marked << frame;
        });
        call("place_image", c.arguments);
        // The lambda refers to this round's list, so it must be disconnected before the list goes
        // out of scope.
        QObject::disconnect(watch);
        EXPECT_TRUE(store.placing().isEmpty());
        if (!c.placed) {
            EXPECT_TRUE(lastIsError);
            // The unknown artboard has to be noticed before a mark is shown, not after the picture
            // has been decoded.
            EXPECT_TRUE(marked.isEmpty());
            continue;
        }
        ASSERT_FALSE(lastIsError);
        const Layer* placed = store.page()->layer(*store.selection().begin());
        ASSERT_NE(placed, nullptr);
        // A layer inside an artboard has its frame relative to that artboard, while marks are in
        // page coordinates, so the artboard's corner is added before comparing.
        QRectF onPage = placed->frame;
        if (const std::optional<QString> board = store.page()->parent(placed->id))
            onPage.translate(store.page()->layer(*board)->frame.topLeft());
        ASSERT_EQ(marked.size(), 1) << "marked once";
        EXPECT_EQ(marked.front(), onPage);
    }
}

TEST_F(StoreToolHostTest, AnEditThatChangedNothingIsFlaggedAsAFailure)
{
    struct Case {
        const char* what;
        QJsonArray commands;
        bool isError;
    };
    // A select leaves the content alone but still counts as success, because it found its layer. A
    // delete that finds no layer is the failure, so an agent doesn't take it for done.
    const QList<Case> cases{
        {"no layer matches", {QJsonObject{{"op", "delete"}, {"name", "nowhere"}}}, true},
        {"a select that matches", {QJsonObject{{"op", "select"}, {"name", "line"}}}, false},
        {"an edit", {QJsonObject{{"op", "hide"}, {"name", "line"}}}, false},
    };
    for (const Case& c : cases) {
        const QString report = call("run_commands", {{"commands", c.commands}});
        EXPECT_FALSE(report.isEmpty()) << c.what;
        EXPECT_EQ(lastIsError, c.isError) << c.what << ": " << report.toStdString();
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile text(dir.filePath("notes.png"));
    // The name ends in .png but the content is plain text, so the refusal has to come from reading
    // the file and not from its extension.
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("not a picture") > 0);
    text.close();
    EXPECT_EQ(call("place_image", {{"path", text.fileName()}}), QStringLiteral("That file isn't a readable image."));
    EXPECT_TRUE(lastIsError);
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(dir.filePath("dot.png"), "PNG"));
    EXPECT_TRUE(call("place_image", {{"path", dir.filePath("dot.png")}, {"artboard", "Nowhere"}})
                    .startsWith(QStringLiteral("No artboard named")));
    EXPECT_TRUE(lastIsError);
    EXPECT_TRUE(call("place_image", {{"path", dir.filePath("dot.png")}}).startsWith(QStringLiteral("Placed")));
    EXPECT_FALSE(lastIsError);
}


QJsonArray repeated(const QJsonObject& command, int times)
{
    QJsonArray commands;
    for (int i = 0; i < times; ++i)
        commands.append(command);
    return commands;
}

// Path data of a zigzag with `elements` path elements (one move, the rest lines).
QString zigzag(int elements)
{
    // The starting move is itself the first element, so the loop adds one line fewer than asked
    // for: 3 gives "M0 0 L1 10 L2 0". Values below 1 still give the move.
    QString d = QStringLiteral("M0 0");
    for (int i = 1; i < elements; ++i)
        d += QStringLiteral(" L%1 %2").arg(i % 500).arg(i % 2 ? 10 : 0);
    return d;
}

TEST_F(StoreToolHostTest, ABatchOverTheLimitsChangesNothingAndSaysWhy)
{
    // Matches no layer, so it fills up a batch without changing anything. The one rectangle added
    // beside it gives an allowed batch something to undo.
    const QJsonObject noOp{{"op", "move"}, {"name", "nothing like it"}, {"dx", 1}};
    const QJsonObject addRect{{"op", "add"}, {"kind", "rect"}};
    const auto addText = [](int characters) {
        return QJsonObject{{"op", "add"}, {"kind", "text"}, {"text", QString(characters, u'W')}, {"fontSize", 10000}};
    };
    const auto addPath = [](int elements) { return QJsonObject{{"op", "add"}, {"kind", "path"}, {"d", zigzag(elements)}}; };
    // The limit plus one: 1000 moves that match nothing and one rectangle make 1001.
    QJsonArray manyCommands = repeated(noOp, int(BatchLimits::commands));
    manyCommands.append(addRect);
    struct Case {
        const char* what;
        QJsonArray commands;
        QString refusal; // empty: the batch runs
    };
    // The totals include layers that were on the page before. For the duplicates, one rectangle
    // and 99 copies are 100 new layers; selecting paths also takes in "Line", so 101 layers times
    // 99 add 9999, making 10099. For the texts, 10000 characters plus 5001 written to both the new
    // text and "Title" make 20002. Copies count in full: 5000 characters and 4 copies are 25000,
    // and 10000 points with 5 copies are 60000.
    const QList<Case> cases{
        {"too many commands", manyCommands, "Nothing was changed: the batch has 1001 commands (at most 1000 in one batch)."},
        {"as many commands as allowed", [&] {
             QJsonArray commands = repeated(noOp, int(BatchLimits::commands) - 1);
             commands.append(addRect);
             return commands;
         }(), {}},
        {"duplicates of duplicates",
         {addRect, QJsonObject{{"op", "duplicate"}, {"times", 99}}, QJsonObject{{"op", "select"}, {"type", "path"}},
          QJsonObject{{"op", "duplicate"}, {"times", 99}}},
         "Nothing was changed: the batch would make 10099 new layers (at most 10000 in one batch)."},
        {"a long text", {addText(int(BatchLimits::textCharacters) + 1)},
         "Nothing was changed: the batch would write 20001 characters of text (at most 20000 in one batch)."},
        {"texts that add up",
         {addText(10000), QJsonObject{{"op", "select"}, {"type", "text"}},
          QJsonObject{{"op", "setText"}, {"text", QString(5001, u'x')}}},
         "Nothing was changed: the batch would write 20002 characters of text (at most 20000 in one batch)."},
        {"copies of a long text", {addText(5000), QJsonObject{{"op", "duplicate"}, {"times", 4}}},
         "Nothing was changed: the batch would write 25000 characters of text (at most 20000 in one batch)."},
        {"as much text as allowed", {addText(int(BatchLimits::textCharacters))}, {}},
        {"a long path", {addPath(int(BatchLimits::pathPoints) + 1)},
         "Nothing was changed: the batch would make paths of 50001 points (at most 50000 in one batch)."},
        {"copies of a long path", {addPath(10000), QJsonObject{{"op", "duplicate"}, {"times", 5}}},
         "Nothing was changed: the batch would make paths of 60000 points (at most 50000 in one batch)."},
        {"as many points as allowed", {addPath(int(BatchLimits::pathPoints))}, {}},
    };
    for (const Case& c : cases) {
        // Taken before the call, so a refusal can be shown to leave the content, the undo history
        // and the selection alone.
        const Signature before = store.page()->contentSignature();
        const int steps = store.undoManager().undoCount();
        const QSet<QString> selection = store.selection();
        const QString report = call("run_commands", {{"commands", c.commands}});
        if (c.refusal.isEmpty()) {
            EXPECT_FALSE(lastIsError) << c.what << ": " << report.left(200).toStdString();
            EXPECT_EQ(store.undoManager().undoCount(), steps + 1) << c.what;
            // Puts the page back for the next case. A rectangle left behind would be one more path
            // to select and would change the count expected for the duplicates.
            store.undo();
            continue;
        }
        EXPECT_EQ(report.toStdString(), c.refusal.toStdString()) << c.what;
        EXPECT_TRUE(lastIsError) << c.what;
        EXPECT_EQ(store.page()->contentSignature(), before) << c.what;
        EXPECT_EQ(store.undoManager().undoCount(), steps) << c.what;
        EXPECT_EQ(store.selection(), selection) << c.what;
    }
}

TEST_F(StoreToolHostTest, ConcurrentToolCallsAreOneUndoStepEach)
{
    // This test needs the server listening on a port, because the requests have to come in over
    // separate connections.
    server.start(0);
    ASSERT_TRUE(server.running());
    const quint16 port = server.port();
    constexpr int kCalls = 40;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < kCalls; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        sockets.push_back(std::move(socket));
    }
    // Client and server sockets share this thread's event loop, so the wait lets both sides make
    // progress.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(sockets.begin(), sockets.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
    }, 30000));
    // Every request is written before the server reads any, so they arrive together.
    for (int i = 0; i < kCalls; ++i) {
        const QJsonObject add{{"op", "add"}, {"kind", "rect"}, {"name", QStringLiteral("Box %1").arg(i)}};
        const QByteArray body = QJsonDocument(QJsonObject{
            {"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
            {"params", QJsonObject{{"name", "run_commands"}, {"arguments", QJsonObject{{"commands", QJsonArray{add}}}}}}})
                                    .toJson(QJsonDocument::Compact);
        // Content-Length is the size of the encoded body in bytes, which tells the server where
        // the request ends.
        sockets[i]->write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                          + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                          + "\r\n\r\n" + body);
    }
    // Pushes the buffered bytes to the system now, without waiting for a pass of the event loop.
    for (auto& socket : sockets)
        socket->flush();
    // The server closes the connection after answering, so an unconnected socket has received its
    // whole reply; the data can still be read afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(sockets.begin(), sockets.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }, 60000));
    QCoreApplication::processEvents();

    for (auto& socket : sockets)
        EXPECT_TRUE(socket->readAll().startsWith("HTTP/1.1 200 OK"));
    const qsizetype layers = store.page()->layers().deepCount();
    // The three layers at the start plus one box for each call make 43, so no call was lost or
    // applied twice.
    ASSERT_EQ(layers, 3 + kCalls);
    EXPECT_EQ(store.undoManager().undoCount(), kCalls);
    // Each undo takes away exactly one box, from 43 layers down to 3, which shows that no two
    // calls were merged into one step.
    for (int i = 1; i <= kCalls; ++i) {
        store.undo();
        EXPECT_EQ(store.page()->layers().deepCount(), layers - i);
    }
    EXPECT_FALSE(store.canUndo());
}

// A batch is worked out off the main thread: the window answers its events meanwhile, and an
// edit the user makes while it is worked out is kept, the batch applying on top of it.
TEST_F(StoreToolHostTest, TheWindowKeepsAnsweringWhileABatchIsWorkedOut)
{
    // Heavy enough to take a while: many moves of every layer.
    QJsonArray commands;
    // The 200 commands all move the layer "Line" by 1, so a batch that is applied exactly once
    // shifts it by 200, from 500 to 700.
    for (int i = 0; i < 200; ++i)
        commands.append(QJsonObject{{"op", "move"}, {"name", "Line"}, {"dx", 1}});
    const QByteArray json = QJsonDocument(commands).toJson(QJsonDocument::Compact);

    struct Case {
        const char* what;
        bool userEditsMeanwhile;
    };
    for (const Case c : {Case{"alone", false}, Case{"with a user edit meanwhile", true}}) {
        const double lineX = store.page()->layer("line")->frame.x();
        std::optional<AgentToolHost::Outcome> outcome;
        // Kept apart from the outcome, since the callback may also be handed an empty one; the
        // flag says that an answer came at all.
        bool answered = false;
        host.runCommandsLater(json, [&](std::optional<AgentToolHost::Outcome> o) {
            outcome = std::move(o);
            answered = true;
        });
        // The event loop hasn't run since the call, so an answer at this point would mean that the
        // batch was worked out and applied inside it.
        EXPECT_FALSE(answered) << c.what << ": runCommandsLater returned before the batch was applied";
        if (c.userEditsMeanwhile) {
            // The edit falls between handing over the batch and applying it. Afterwards the title
            // must still be gone and the line must still have moved.
            store.setSelection({"title"});
            store.deleteSelection();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000)) << c.what;
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_FALSE(outcome->failed) << c.what << ": " << outcome->text.left(200).toStdString();
        EXPECT_EQ(store.page()->layer("line")->frame.x(), lineX + 200) << c.what;
        EXPECT_EQ(store.page()->contains("title"), !c.userEditsMeanwhile) << c.what;
        // The user's delete and the batch stay separate steps, so there are two with the edit and
        // one without.
        EXPECT_EQ(store.undoManager().undoCount(), c.userEditsMeanwhile ? 2 : 1) << c.what;
        // The batch was applied last, so this single undo must take back all 200 moves.
        store.undo();
        EXPECT_EQ(store.page()->layer("line")->frame.x(), lineX) << c.what;
        // Brings back the deleted title, so the second case starts from the same document.
        while (store.canUndo())
            store.undo();
        store.setSelection({});
    }
}

} // namespace

namespace {

using ql::test::BatchThreadHold;

// A batch whose page changed while it was worked out is worked out again off the main thread:
// with the batch thread held, nothing of it runs on the main thread meanwhile.
TEST_F(StoreToolHostTest, ABatchWorkedOutOnAChangedPageIsWorkedOutAgainOffTheMainThread)
{
    QJsonArray commands;
    for (int i = 0; i < 3; ++i)
        commands.append(QJsonObject{{"op", "move"}, {"name", "Line"}, {"dx", 1}});
    const QByteArray json = QJsonDocument(commands).toJson(QJsonDocument::Compact);
    const double lineX = store.page()->layer("line")->frame.x();

    std::optional<AgentToolHost::Outcome> outcome;
    bool answered = false;
    host.runCommandsLater(json, [&](std::optional<AgentToolHost::Outcome> o) {
        outcome = std::move(o);
        answered = true;
    });
    // Created after the batch was handed over, so it queues behind the first working-out and
    // blocks a second one. Owned by a pointer, it can be released in mid-test, and an ASSERT that
    // returns early releases it too.
    auto hold = std::make_unique<BatchThreadHold>();
    // The user changes the page before the first working-out is handed back.
    store.setSelection({"title"});
    store.deleteSelection();
    // The first working-out is done once the hold has the thread; its hand-back comes next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold->started.available() > 0; }, 30000));
    // Runs the event loop long enough for the first result to be handed back and found out of
    // date. With the batch thread held, an answer now could only come from working the batch out
    // on the main thread.
    QTest::qWait(200);
    EXPECT_FALSE(answered) << "the batch ran again on the main thread";
    EXPECT_EQ(store.page()->layer("line")->frame.x(), lineX);

    // Frees the batch thread, so the second working-out can run against the page without the
    // title.
    hold.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->failed) << outcome->text.toStdString();
    // Three moves by 1, counted once: the outdated first result must not be added to the second.
    EXPECT_EQ(store.page()->layer("line")->frame.x(), lineX + 3);
    EXPECT_FALSE(store.page()->contains("title"));
    // The user's delete, then the batch as one step.
    EXPECT_EQ(store.undoManager().undoCount(), 2);
    // Takes back the batch alone: the line returns to its place while the title the user deleted
    // stays deleted.
    store.undo();
    EXPECT_EQ(store.page()->layer("line")->frame.x(), lineX);
    EXPECT_FALSE(store.page()->contains("title"));
}

} // namespace
