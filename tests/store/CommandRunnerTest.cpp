/*
 * Checks how DocumentStore describes a document in text and runs batches of commands on it.
 * Batches are written as JSON, decoded by commands() and passed to countAffected or
 * describeAffected, which predict the effect and leave the page alone, or to run, which applies
 * the batch as one undo step. Most tests use the fixture's two-page document or the boards
 * document built here. The last one builds its own store, with a page load held back until the
 * test releases it.
 */
#include "StoreFixture.h"

#include "core/commands/DocumentCommand.h"
#include "core/commands/PageDescription.h"

#include <QSemaphore>
#include <QTest>

namespace ql::test {
namespace {

// Decoding problems fail the test with their text, but the commands that did decode are still
// returned, since ASSERT cannot be used in a function that returns a value.
std::vector<DocumentCommand> commands(const char* json)
{
    const auto decoded = DocumentCommand::decodeReport(QByteArray(json));
    EXPECT_TRUE(decoded.problems.isEmpty()) << decoded.problems.join(QStringLiteral("; ")).toStdString();
    return decoded.commands;
}

// Boards are 500 wide and are placed at 0, 600 and 1200, which leaves gaps of 100. The name is
// separate from the id because questions to the user quote the name.
Layer board(const QString& id, const QString& name, double x, std::vector<Layer> children)
{
    Layer b = groupLayer(id, std::move(children));
    b.name = name;
    b.isArtboard = true;
    b.frame = QRectF(x, 0, 500, 500);
    return b;
}

Layer blackRect(const QString& id, double x = 0)
{
    Layer l = rectLayer(id, x);
    l.fills = {Fill{Paint(Color::black()), 1}};
    return l;
}

// Boards "Front" and "Back" and an unnamed one, each with a black shape, a red shape on Front,
// and one black shape off the boards.
Document boardsDocument()
{
    Page p(QStringLiteral("Art"));
    // Four black shapes match the fill selector used below: f1, b1, n1 and loose. The last sits at
    // x 2000, beyond the third board's right edge at 1700.
    p.setLayers(LayerList{board("front", "Front", 0, {blackRect("f1"), rectLayer("f2", 50)}),
                          board("back", "Back", 600, {blackRect("b1")}), board("nameless", "", 1200, {blackRect("n1")}),
                          blackRect("loose", 2000)});
    Page other(QStringLiteral("Notes"));
    return Document({p, other});
}

class RunnerTest : public StoreTest {};

TEST_F(RunnerTest, DescriptionNamesDocumentPagesAndSelection)
{
    // The layer tree is produced by the same function and appended to the expected text, so this
    // test pins down just the header lines.
    const QString tree = describe(*store.page(), 200);
    EXPECT_EQ(store.describeDocument(), "document: Untitled\npages: A, B\nselection: 0 layers\n\n" + tree);

    store.setSelection({"a1"});
    EXPECT_EQ(store.describeDocument(),
              QStringLiteral("document: Untitled\npages: A, B\nselection: 1 layer (path “a1”)\n\n") + tree);

    // Three selected, two of them on the shown page (b1 is on page B).
    store.setSelection({"a1", "g", "b1"});
    // Sections count from 0, so 2 is the selection line, after document and pages. The whole
    // selection is counted, but b1 cannot be named from the shown page and ends up in "1 more".
    const QString three = store.describeDocument().section(u'\n', 2, 2);
    EXPECT_TRUE(three.startsWith(QStringLiteral("selection: 3 layers ("))) << three.toStdString();
    EXPECT_TRUE(three.endsWith(QStringLiteral(", and 1 more)"))) << three.toStdString();
    EXPECT_TRUE(three.contains(QStringLiteral("group “g”")));

    // A store that has adopted nothing has no document to describe.
    DocumentStore none;
    EXPECT_EQ(none.describeDocument(), QStringLiteral("No document open."));
}

TEST_F(RunnerTest, DescriptionListsAtMostEightSelectedLayers)
{
    std::vector<Layer> many;
    QSet<QString> ids;
    for (int i = 0; i < 10; ++i) {
        many.push_back(rectLayer(QStringLiteral("r%1").arg(i), i * 20));
        ids << QStringLiteral("r%1").arg(i);
    }
    Page p(QStringLiteral("Many"));
    p.setLayers(LayerList(many));
    store.adopt(Document({p}), {});
    store.setSelection(ids);
    const QString line = store.describeDocument().section(u'\n', 2, 2);
    // Each named layer contributes one such prefix. Ten are selected and eight named, which leaves
    // the "2 more" checked next.
    EXPECT_EQ(line.count(QStringLiteral("path “")), 8);
    EXPECT_TRUE(line.endsWith(QStringLiteral(", and 2 more)"))) << line.toStdString();
}

TEST_F(RunnerTest, CountsWhatTheRunWouldChange)
{
    store.adopt(boardsDocument(), {});
    struct Case {
        const char* json;
        QSet<QString> selection;
        int affected;
    };
    // A select on its own counts 0 because it alters no layer, and a hide without a selector
    // counts 0 when nothing is selected.
    const Case cases[] = {
        // The select matches the black shapes; the delete without a selector takes them.
        {R"([{"op":"select","fill":"#000000","type":"path"},{"op":"delete"}])", {}, 4},
        {R"([{"op":"select","fill":"#000000","type":"path"}])", {}, 0},
        {R"([{"op":"hide"}])", {}, 0},
        {R"([{"op":"hide"}])", {"f1", "f2"}, 2},
        // After an add, a selector-less command acts on the added layer, not the selection.
        {R"([{"op":"add","kind":"rect"},{"op":"setFill","fill":"#FF0000"}])", {"f1", "f2", "b1"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        store.setSelection(c.selection);
        // Taken before counting and compared after, to show that the prediction leaves the shown
        // page as it was, even for batches that delete or add.
        const Signature before = store.page()->contentSignature();
        EXPECT_EQ(store.countAffected(commands(c.json)), c.affected);
        EXPECT_EQ(store.page()->contentSignature(), before);
    }
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(store.canUndo());

    DocumentStore none;
    EXPECT_EQ(none.countAffected(commands(R"([{"op":"delete","type":"path"}])")), 0);
    EXPECT_EQ(none.describeAffected(commands(R"([{"op":"delete","type":"path"}])")), QString());
}

TEST_F(RunnerTest, QuestionNamesTheBoards)
{
    store.adopt(boardsDocument(), {});
    struct Case {
        const char* json;
        const char* question;
    };
    // Boards are listed by name and not in page order: Front comes first on the page, but the text
    // says Back, Front, with the unnamed one last. The four black shapes are one per board plus
    // loose, which gives "and off the boards". Hiding the boards themselves counts three layers
    // and names no place.
    const Case cases[] = {
        {R"([{"op":"hide","name":"f1"}])", "This affects 1 layer on Front. Go ahead?"},
        {R"([{"op":"hide","name":"loose"}])", "This affects 1 layer. Go ahead?"},
        {R"([{"op":"hide","type":"artboard"}])", "This affects 3 layers. Go ahead?"},
        {R"([{"op":"hide","fill":"#000000","type":"path"}])",
         "This affects 4 layers across 3 artboards (Back, Front, an unnamed board) and off the boards. Go ahead?"},
        {R"([{"op":"hide","name":"b1"},{"op":"hide","name":"f2"}])",
         "This affects 2 layers across 2 artboards (Back, Front). Go ahead?"},
        // The added layer is found where the batch puts it.
        {R"([{"op":"add","kind":"rect","parent":"Back"}])", "This affects 1 layer on Back. Go ahead?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(store.describeAffected(commands(c.json)), QString::fromUtf8(c.question));
    }
}

TEST_F(RunnerTest, BatchIsOneNamedUndoStep)
{
    store.setSelection({"a1"});
    const Signature before = store.page()->contentSignature();
    // The first two commands have no selector and act on the selected a1. The add comes last,
    // because a later command without a selector would act on the new layer.
    const QString report = store.run(commands(R"([{"op":"setOpacity","value":0.5},{"op":"move","dx":5,"dy":0},
                                                 {"op":"add","kind":"rect","name":"New"}])"));
    // One line per command: three lines are joined by two newlines.
    EXPECT_EQ(report.count(u'\n'), 2) << report.toStdString();
    EXPECT_EQ(store.page()->layer("a1")->opacity, 0.5);
    EXPECT_EQ(store.page()->layer("a1")->frame.x(), 5);
    EXPECT_TRUE(store.isDirty());
    // The added layer is selected, as the batch left it.
    ASSERT_EQ(store.selection().size(), 1);
    EXPECT_EQ(store.page()->layer(*store.selection().begin())->name, QStringLiteral("New"));
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    // A batch of several commands is named by their number; a single command, as below, lends the
    // step its own summary.
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("3 Changes"));
    store.undo();
    EXPECT_EQ(store.page()->contentSignature(), before);
    EXPECT_FALSE(store.canUndo());

    store.run(commands(R"([{"op":"hide","name":"a2"}])"));
    // The expected summary comes from a hide without a name, so the selector must not show up in
    // the step's name.
    EXPECT_EQ(store.undoManager().undoActionName(), commands(R"([{"op":"hide"}])").front().summary());
}

TEST_F(RunnerTest, BatchThatChangesNothingLeavesNoStep)
{
    // No layer has this name, so there is nothing to undo, but the caller still gets a report.
    const QString report = store.run(commands(R"([{"op":"delete","name":"nowhere"}])"));
    EXPECT_FALSE(report.isEmpty());
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(store.run({}), QStringLiteral("Nothing to do."));
    DocumentStore none;
    // Without a document the answer is the same as for an empty batch.
    EXPECT_EQ(none.run(commands(R"([{"op":"delete"}])")), QStringLiteral("Nothing to do."));
}

TEST(RunnerLoading, NothingIsAppliedToThePageShownBeforeTheLoad)
{
    auto loader = std::make_shared<GatedLoader>();
    DocumentStore store;
    store.adopt(twoPageDocument(), {});
    // The source shares ownership of the loader, and the test keeps its own pointer to open the
    // gate later.
    store.setSource(DocumentSource::lazy({{QStringLiteral("Stored 0"), 1}, {QStringLiteral("Stored 1"), 1}}, loader, {}, 0));
    store.insertPageKey(0);
    store.insertPageKey(1);
    // Turning to page 1 starts a load that cannot finish while the gate is shut, so the store
    // stays in the loading state for the checks that follow.
    store.setPageIndex(1);
    ASSERT_TRUE(store.isPageLoading());
    const Signature shown = store.page()->contentSignature();
    // The delete would match paths on whatever page is still shown, so running it now could hit
    // the wrong page; the run has to be refused with a reply instead.
    const QString reply = store.run(commands(R"([{"op":"delete","type":"path"}])"));
    EXPECT_TRUE(reply.contains(QStringLiteral("loading"))) << reply.toStdString();
    EXPECT_EQ(store.page()->contentSignature(), shown);
    EXPECT_FALSE(store.isDirty());
    // Lets the held load finish. qWaitFor keeps processing events while it waits, up to 30
    // seconds, and stops as soon as the page is in.
    loader->gate.release(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.isPageLoading(); }, 30000)) << "the page never arrived";
}

} // namespace
} // namespace ql::test
