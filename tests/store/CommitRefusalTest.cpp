#include "EditCases.h"
#include "FakeShell.h"

#include "core/commands/DocumentCommand.h"
#include "core/file/QuillaneFile.h"

using namespace ql;
using namespace ql::test;

namespace {

struct Refusal {
    const char* name;
    std::function<bool(DocumentStore&)> op;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class EditsWhilePageLoads : public EditTest, public ::testing::WithParamInterface<Refusal> {};

// While another page loads, the shown page is the previous one: no command may write it back
// in the place of the page being loaded, and none may claim it did something.
TEST_P(EditsWhilePageLoads, CommitsNothing)
{
    store.setSelection({"a1", "a2", "edge"});
    store.beginDrag(QStringLiteral("a1"));
    store.beginResize();
    store.beginRotate();
    store.setIsPageLoading(true);
    const Signature before = store.source()->page(0)->contentSignature();
    EXPECT_FALSE(GetParam().op(store));
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.isDirty());
    EXPECT_TRUE(store.source()->page(0)->contentSignature() == before);
    EXPECT_EQ(store.status(), "Wait until the page has loaded");
}

INSTANTIATE_TEST_SUITE_P(
    Store, EditsWhilePageLoads,
    ::testing::Values(Refusal{"endDrag", [](DocumentStore& s) { return s.endDrag({5, 5}); }},
                      Refusal{"nudge", [](DocumentStore& s) { return s.nudge(1, 0); }},
                      Refusal{"endResize", [](DocumentStore& s) { return s.endResize({2, 2}, {}); }},
                      Refusal{"endRotate", [](DocumentStore& s) { return s.endRotate(10, {}); }},
                      Refusal{"skew", [](DocumentStore& s) { return s.skew("a1", 5, 5); }},
                      Refusal{"warpCorner", [](DocumentStore& s) { return s.warpCorner("img", 1, {1, 1}); }},
                      Refusal{"perspective",
                              [](DocumentStore& s) {
                                  return s.perspective("a1", PathData::rect({0, 0, 10, 10}), {0, 0, 10, 10},
                                                       {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)});
                              }},
                      Refusal{"unskew", [](DocumentStore& s) { return s.unskew(); }},
                      Refusal{"flattenDistort", [](DocumentStore& s) { return s.flattenDistort(); }},
                      Refusal{"addLayer", [](DocumentStore& s) { return s.addLayer(rectLayer("new"), "Draw Path"); }},
                      Refusal{"deleteSelection", [](DocumentStore& s) { return s.deleteSelection(); }},
                      Refusal{"deletePixelBox",
                              [](DocumentStore& s) {
                                  s.setPixelSelectID(QStringLiteral("img"));
                                  s.windowState().pixelSelectRect = QRectF(0, 0, 5, 5);
                                  const bool done = s.deleteSelection();
                                  EXPECT_TRUE(s.windowState().pixelSelectRect.has_value()); // the box stays for another try
                                  return done;
                              }},
                      Refusal{"rename", [](DocumentStore& s) { return s.rename("a1", "x"); }},
                      Refusal{"toggleLock", [](DocumentStore& s) { return s.toggleLock(); }},
                      Refusal{"hide", [](DocumentStore& s) { return s.toggleLockOrHide(true); }},
                      Refusal{"flip", [](DocumentStore& s) { return s.flipSelection(true); }},
                      Refusal{"group", [](DocumentStore& s) { return s.groupSelection(); }},
                      Refusal{"mask", [](DocumentStore& s) { return s.toggleMask(); }},
                      Refusal{"align", [](DocumentStore& s) { return s.align(AlignEdge::left, "Left"); }},
                      Refusal{"bringToFront", [](DocumentStore& s) { return s.bringToFront(); }},
                      Refusal{"union", [](DocumentStore& s) { return s.combineSelection(BooleanOp::unite); }},
                      Refusal{"outlines", [](DocumentStore& s) { return s.convertToOutlines(); }},
                      Refusal{"simplify",
                              [](DocumentStore& s) {
                                  bool committed = true;
                                  s.simplifySelection(0.5, &committed);
                                  return committed;
                              }},
                      Refusal{"insert", [](DocumentStore& s) { return s.insert("star", "Insert Star"); }},
                      Refusal{"artboard", [](DocumentStore& s) { return s.insertArtboardFromSelection(); }},
                      Refusal{"moveLayers", [](DocumentStore& s) { return s.moveLayers({"a1"}, QString("g"), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A rectangle `depth` levels down: inside depth - 1 nested groups.
Layer nested(int depth, const QString& leaf)
{
    Layer layer = rectLayer(leaf);
    for (int level = depth - 1; level >= 1; --level)
        layer = groupLayer(QStringLiteral("g%1").arg(level), {layer});
    return layer;
}

bool savable(const DocumentStore& store)
{
    QuillaneFile::WriteOptions options;
    options.drawCover = false;
    return bool(QuillaneFile::write(*store.source()->fullDocument(), store.source()->images(), options));
}

struct DeepEdit {
    const char* name;
    std::function<bool(DocumentStore&)> op;
};

void PrintTo(const DeepEdit& e, std::ostream* os)
{
    *os << e.name;
}

class EditsBeyondTheFileNesting : public ::testing::TestWithParam<DeepEdit> {};

// The file holds layers nested 256 levels deep: no edit may go deeper, or the document could no
// longer be saved (nor snapshotted) and the work in it would be lost.
TEST_P(EditsBeyondTheFileNesting, AreRefusedAndTheDocumentStaysSavable)
{
    DocumentStore store;
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList{nested(256, QStringLiteral("deep"))});
    store.adopt(Document({page}), {});
    ASSERT_TRUE(savable(store));
    store.setSelection({QStringLiteral("deep")});
    const Signature before = store.source()->page(0)->contentSignature();

    EXPECT_FALSE(GetParam().op(store));
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.isDirty());
    EXPECT_TRUE(store.source()->page(0)->contentSignature() == before);
    EXPECT_EQ(store.status(), "Layers can't be nested more than 256 levels deep: the document could no longer be saved");
    EXPECT_TRUE(savable(store));
}

INSTANTIATE_TEST_SUITE_P(
    Store, EditsBeyondTheFileNesting,
    ::testing::Values(DeepEdit{"group", [](DocumentStore& s) { return s.groupSelection(); }},
                      DeepEdit{"addLayer", [](DocumentStore& s) { return s.addLayer(nested(257, "new"), "Paste"); }},
                      // A copied group pasted beside the deepest layer would hold a layer one level deeper.
                      DeepEdit{"paste",
                               [](DocumentStore& s) {
                                   FakeShell shell;
                                   shell.attach(s);
                                   auto* data = new QMimeData;
                                   data->setData(DocumentStore::pasteboardType(),
                                                 *QuillaneFile::encodeClipboard({groupLayer("pg", {rectLayer("pr")})}, {}));
                                   QGuiApplication::clipboard()->setMimeData(data);
                                   const bool pasted = s.paste();
                                   s.setShell(nullptr);
                                   return pasted;
                               }},
                      DeepEdit{"agentGroup",
                               [](DocumentStore& s) {
                                   const auto decoded = DocumentCommand::decodeReport(R"([{"op":"group"}])");
                                   EXPECT_TRUE(decoded.problems.isEmpty());
                                   const QString report = s.run(decoded.commands);
                                   EXPECT_EQ(report, "Layers can't be nested more than 256 levels deep: the document "
                                                     "could no longer be saved. Nothing was changed.");
                                   return s.canUndo();
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditsWithinTheFileNesting, CommitAndSave)
{
    DocumentStore store;
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList{nested(255, QStringLiteral("deep"))});
    store.adopt(Document({page}), {});
    store.setSelection({QStringLiteral("deep")});
    EXPECT_TRUE(store.groupSelection());
    EXPECT_TRUE(savable(store));
}

} // namespace
