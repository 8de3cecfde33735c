/*
 * Runs JSON command batches on a small page of artboards and compares the page, the report and the
 * returned selection with what the batch should give. Most checks sit in tables: a loop decodes a
 * row's JSON with commands(), runs it on a new boardsPage() and tests the result, so no row sees
 * the changes of another. The checks find layers by id with at(), or with added() when the id was
 * made during the run. Two further tests build their own layers, for simplifying outlines and for
 * the limit on copies.
 */
#include "CommandFixtures.h"

#include "core/commands/CommandRun.h"
#include "core/commands/DocumentCommand.h"
#include "core/ops/Shapes.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cmdtest;

namespace {

// Decoding problems are recorded as test failures with their text, but the commands that did
// decode are still returned, so the caller goes on with those.
std::vector<ql::DocumentCommand> commands(const char* json)
{
    const auto report = ql::DocumentCommand::decodeReport(QByteArray(json));
    EXPECT_TRUE(report.problems.isEmpty()) << report.problems.join(QLatin1String("; ")).toStdString();
    return report.commands;
}

// A missing id fails the test and yields one shared empty layer, so that a check on a plain field
// such as opacity can go on without a null pointer.
const ql::Layer& at(const ql::Page& page, const char* id)
{
    static const ql::Layer none;
    const ql::Layer* l = page.layer(QString::fromUtf8(id));
    EXPECT_NE(l, nullptr) << id;
    return l ? *l : none;
}

// Looks at the first fill only. An empty string means that there is no fill or that the first fill
// has no single color.
QString fillHex(const ql::Layer& l)
{
    return l.fills.empty() || !l.fills.front().paint.color() ? QString() : l.fills.front().paint.color()->hex();
}

// The only layer that the page has and the fixture lacks.
const ql::Layer* added(const ql::Page& page)
{
    const ql::Page before = boardsPage();
    const ql::Layer* found = nullptr;
    // Visits nested layers too, so a layer added inside a board is found. If several were new, the
    // last one visited would win, so this suits batches that add one layer. The result stays null
    // when nothing was added.
    page.forEachLayer([&](const ql::Layer& l, int) {
        if (!before.contains(l.id))
            found = page.layer(l.id);
    });
    return found;
}

} // namespace

TEST(CommandRun, OperationsChangeThePageAsTold)
{
    // One row: the batch, the ids selected before it runs, and the check on the page as changed
    // and on the run's result.
    struct Case {
        const char* json;
        QSet<QString> selection;
        std::function<void(const ql::Page&, const ql::CommandRun&)> check;
    };
    // The numbers below rest on the fixture. Back color, at (0,0), holds back-black, 50×50 at
    // (10,10), back-red, 50×50 at (100,10), and the group Inner, 100×100 at (200,200), with
    // inner-black, 10×10, at its origin. Front, at (600,0), holds front-black and the text
    // caption. loose-black lies on the page itself at (1200,0). A frame is relative to its parent.
    const Case cases[] = {
        {R"([{"op":"delete","in":"back color","fill":"#000000"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // A container named by "in" is searched at every depth, so inner-black goes although
             // it sits in a group on the board. The other two have the same fill but lie outside,
             // which leaves two deletions for the report.
             EXPECT_FALSE(p.contains(QStringLiteral("back-black")));
             EXPECT_FALSE(p.contains(QStringLiteral("inner-black")));
             EXPECT_TRUE(p.contains(QStringLiteral("front-black")));
             EXPECT_TRUE(p.contains(QStringLiteral("loose-black")));
             EXPECT_EQ(r.report, QStringLiteral("Delete: deleted 2 layers"));
         }},
        {R"([{"op":"select","type":"path","fill":"#000000"},{"op":"setFill","fill":"#FF0000"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             EXPECT_EQ(fillHex(at(p, "loose-black")), QStringLiteral("#FF0000"));
             EXPECT_EQ(fillHex(at(p, "front-black")), QStringLiteral("#FF0000"));
             // setFill has no selector here, so it acts on what the select step picked:
             // back-black, inner-black, front-black and loose-black. The caption is black too, but
             // it is text and not a path.
             EXPECT_EQ(r.steps[1].changed, 4);
             // ASSERT returns from the lambda when it fails, so the dereference below is not
             // reached with an unset selection.
             ASSERT_TRUE(r.selection);
             EXPECT_EQ(r.selection->size(), 4);
         }},
        {R"([{"op":"setFill","fill":"#00FF00"}])", {"caption", "Back color", "Inner"},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // One command writes to three places: the text color of a text layer, the background
             // of an artboard and the fills of the paths in a plain group.
             EXPECT_EQ(at(p, "caption").text->color.hex(), QStringLiteral("#00FF00"));
             EXPECT_EQ(at(p, "Back color").artboardBackground->hex(), QStringLiteral("#00FF00"));
             EXPECT_EQ(fillHex(at(p, "inner-black")), QStringLiteral("#00FF00")); // inside the plain group
             EXPECT_EQ(fillHex(at(p, "back-black")), QStringLiteral("#000000"));   // on the board: untouched
             // Unset, not an empty set: this batch never chose a selection of its own.
             EXPECT_FALSE(r.selection);
         }},
        {R"([{"op":"setFill","fill":"#00FF00"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // With neither a selector nor a selection there is no target. The command must not
             // fall back to the whole page.
             EXPECT_EQ(r.report, QStringLiteral("Set Fill: no matching layers"));
             EXPECT_EQ(p, boardsPage());
         }},
        {R"([{"op":"setStroke","name":"loose","stroke":"#0000FF","width":4}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // The count is asserted first because borders[0] is read next.
             ASSERT_EQ(at(p, "loose-black").borders.size(), 1u);
             EXPECT_EQ(at(p, "loose-black").borders[0].color.hex(), QStringLiteral("#0000FF"));
             EXPECT_EQ(at(p, "loose-black").borders[0].thickness, 4);
         }},
        {R"([{"op":"setOpacity","type":"path","fill":"#000000","value":0.5}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // Both conditions must hold: back-red fails on the fill and caption fails on the
             // type.
             EXPECT_EQ(at(p, "loose-black").opacity, 0.5);
             EXPECT_EQ(at(p, "back-red").opacity, 1);
             EXPECT_EQ(at(p, "caption").opacity, 1);
         }},
        {R"([{"op":"hide","in":"front"},{"op":"show","name":"caption"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // "in" means the contents and not the container, so Front itself stays visible. The
             // first command hides caption as well and the second shows it again, which works only
             // if the commands run in order.
             EXPECT_FALSE(at(p, "front-black").visible);
             EXPECT_TRUE(at(p, "caption").visible);
             EXPECT_TRUE(at(p, "Front").visible);
         }},
        {R"([{"op":"rename","in":"back color","type":"path","pattern":"{name} #{i}"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // {name} stands for the old name and {i} counts from 1 in document order, going into
             // groups, so inner-black comes third.
             EXPECT_EQ(at(p, "back-black").name, QStringLiteral("back-black #1"));
             EXPECT_EQ(at(p, "back-red").name, QStringLiteral("back-red #2"));
             EXPECT_EQ(at(p, "inner-black").name, QStringLiteral("inner-black #3"));
         }},
        {R"([{"op":"setText","in":"front","text":"Bye","size":30}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // Front holds front-black and caption. The path cannot take text, so it is skipped
             // and counted in the report's bracket.
             EXPECT_EQ(at(p, "caption").text->text, QStringLiteral("Bye"));
             EXPECT_EQ(at(p, "caption").text->size, 30);
             EXPECT_EQ(r.report, QStringLiteral("Set Text: changed 1 text layer (1 layer not text, left alone)"));
         }},
        {R"([{"op":"move","in":"back color","dx":5,"dy":-5}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // (200,200) plus (5,-5).
             EXPECT_EQ(at(p, "Inner").frame.topLeft(), QPointF(205, 195));
             EXPECT_EQ(at(p, "inner-black").frame.topLeft(), QPointF(0, 0)); // moves once, with its group
             EXPECT_EQ(at(p, "back-black").frame.topLeft(), QPointF(15, 5));
         }},
        {R"([{"op":"resize","name":"back-black","width":100}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // Only the width is given, so the height stays at 50 and the shape is stretched.
             EXPECT_EQ(at(p, "back-black").frame.size(), QSizeF(100, 50));
             // The outline has to scale along with the frame, or the two would no longer agree.
             EXPECT_EQ(at(p, "back-black").path.bounds(), QRectF(0, 0, 100, 50));
         }},
        {R"([{"op":"flip","name":"loose","axis":"vertical"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) { EXPECT_TRUE(at(p, "loose-black").flippedV); }},
        {R"([{"op":"order","name":"back-black","where":"front"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // Children are listed from back to front, so the front-most place is the last one.
             EXPECT_EQ(names(at(p, "Back color").children), (QStringList{"back-red", "Inner", "back-black"}));
         }},
        {R"([{"op":"order","name":"inner","where":"backward"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // One step backward swaps Inner with the neighbor behind it, back-red, and goes no
             // further.
             EXPECT_EQ(names(at(p, "Back color").children), (QStringList{"back-black", "Inner", "back-red"}));
         }},
        {R"([{"op":"sort","by":"name"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // The layer list shows the front-most first, so A to Z runs from the end.
             EXPECT_EQ(names(p.layers()), (QStringList{"loose-black", "Front", "Back color"}));
         }},
        {R"([{"op":"sort","by":"position","in":"back color"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // Reading order back-black (10,10), back-red (100,10), Inner (200,200).
             EXPECT_EQ(names(at(p, "Back color").children), (QStringList{"Inner", "back-red", "back-black"}));
         }},
        {R"([{"op":"group","in":"back color","type":"path","fill":"#000000","name":"Blacks"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // The group goes where the front-most member (inner-black) was, in its parent.
             const ql::Layer& inner = at(p, "Inner");
             // inner-black has moved into the new group, so the group is the only child left in
             // Inner.
             ASSERT_EQ(inner.children.size(), 1);
             const ql::Layer& g = inner.children[0];
             EXPECT_EQ(g.name, QStringLiteral("Blacks"));
             EXPECT_EQ(names(g.children), (QStringList{"back-black", "inner-black"}));
             // back-black sat at (10,10) on the board, which is (-190,-190) in Inner.
             EXPECT_EQ(g.frame, QRectF(-190, -190, 200, 200));
             // Inside Inner the members cover (-190,-190) to (-140,-140) and (0,0) to (10,10), so
             // the group runs from -190 to 10 on both axes, which is 200 wide. Child frames are
             // measured from the group's corner: -190 becomes 0, and 0 becomes 190.
             EXPECT_EQ(g.children[0].frame.topLeft(), QPointF(0, 0));
             EXPECT_EQ(g.children[1].frame.topLeft(), QPointF(190, 190));
             ASSERT_TRUE(r.selection);
             EXPECT_EQ(*r.selection, (QSet<QString>{g.id}));
         }},
        {R"([{"op":"group","type":"artboard"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             EXPECT_EQ(p, boardsPage()); // artboards are never grouped
             EXPECT_TRUE(r.report.contains(QLatin1String("nothing to group")));
         }},
        {R"([{"op":"ungroup","name":"inner"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // The group layer itself goes, and its child takes its place in the order of the
             // board.
             EXPECT_FALSE(p.contains(QStringLiteral("Inner")));
             EXPECT_EQ(names(at(p, "Back color").children), (QStringList{"back-black", "back-red", "inner-black"}));
             // The child's (0,0) in Inner becomes (200,200) on the board, so it does not move on
             // the page.
             EXPECT_EQ(at(p, "inner-black").frame, QRectF(200, 200, 10, 10));
             // The freed children become the selection, as the id of the group no longer exists.
             EXPECT_EQ(*r.selection, (QSet<QString>{"inner-black"}));
         }},
        {R"([{"op":"align","in":"back color","type":"path","edge":"right"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // Union right edge: inner-black's at 210 on the board.
             EXPECT_EQ(at(p, "back-black").frame.right(), 210);
             EXPECT_EQ(at(p, "back-red").frame.right(), 210);
             // inner-black does not move: its right edge is 10 in Inner, which is 200 + 10 = 210
             // on the board. The edges are compared in shared coordinates, while each frame is
             // stored in those of its own parent.
             EXPECT_EQ(at(p, "inner-black").frame.right(), 10);
         }},
        {R"([{"op":"align","name":"caption","edge":"center"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) { EXPECT_EQ(at(p, "caption").frame.center().x(), 250); }},
        {R"([{"op":"distribute","in":"back color","axis":"horizontal","type":"path","maxPoints":4,"name":"back"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // The selectors match only back-black and back-red. With two layers there is no gap
             // to even out, so the command reports this and changes nothing.
             EXPECT_TRUE(r.report.contains(QLatin1String("needs three or more layers")));
             EXPECT_EQ(p, boardsPage());
         }},
        {R"([{"op":"duplicate","name":"loose","dx":100,"dy":0,"times":2}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // Three top-level layers plus two copies.
             ASSERT_EQ(p.layers().size(), 5);
             // The offset adds up from copy to copy: 1200 + 100, then 1200 + 200.
             EXPECT_EQ(p.layers()[3].frame.x(), 1300);
             EXPECT_EQ(p.layers()[4].frame.x(), 1400);
             // A copy needs an id of its own, since layers are looked up by id.
             EXPECT_NE(p.layers()[3].id, QStringLiteral("loose-black"));
         }},
        {R"([{"op":"select","type":"path"},{"op":"duplicate","times":2}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // Originals at several depths, two of them beside each other: each is followed by
             // its own copies.
             EXPECT_EQ(r.steps[1].changed, 10);
             // Five paths with two copies each make the 10 changes above. The originals are found
             // by id, because the copies shift their positions among their siblings.
             for (const QString id : {"loose-black", "front-black", "back-black", "back-red", "inner-black"}) {
                 const ql::LayerList siblings = p.children(p.parent(id));
                 // Index of the original. Within this loop the name hides the helper at().
                 const int at = p.indexInParent(id);
                 const int copies = 2;
                 for (int k = 1; k <= copies; ++k) {
                     // Stops the check before siblings is read past its end.
                     ASSERT_LT(at + k, siblings.size()) << id.toStdString();
                     // A copy keeps the name of its original, and the next line shows that its id
                     // is not one from the fixture.
                     EXPECT_EQ(siblings[at + k].name, siblings[at].name) << id.toStdString();
                     EXPECT_FALSE(boardsPage().contains(siblings[at + k].id)) << id.toStdString();
                 }
                 // What follows the copies, if anything, must be a layer from the fixture. On Back
                 // color this gives back-black and its two copies, then back-red and its two, then
                 // Inner. A third copy or mixed-up runs would fail here.
                 if (at + copies + 1 < siblings.size()) {
                     EXPECT_TRUE(boardsPage().contains(siblings[at + copies + 1].id)) << id.toStdString();
                 }
             }
         }},
        {R"([{"op":"add","kind":"artboard","name":"Back"},
             {"op":"add","kind":"text","text":"8760 HOURS","parent":"Back"},
             {"op":"curve","radius":200,"angle":180,"flipped":true}])", {"caption"},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // The new board is appended after the three top-level layers, hence index 3.
             ASSERT_EQ(p.layers().size(), 4);
             const ql::Layer& board = p.layers()[3];
             EXPECT_TRUE(board.isArtboard);
             // Front ends at 600 + 500 = 1100, so the slot starts 40 further on. loose-black at
             // 1200 does not push it away, although it is in the way.
             EXPECT_EQ(board.frame, QRectF(1140, 0, 500, 500)); // the next board slot, right of the boards
             // The parent is given as "Back", which is also the start of "Back color". The text
             // must land on the board that was just added.
             ASSERT_EQ(board.children.size(), 1);
             const ql::Layer& text = board.children[0];
             EXPECT_EQ(text.text->text, QStringLiteral("8760 HOURS"));
             // curve has no selector, so it acts on the text added just before it.
             ASSERT_TRUE(text.text->arc);
             EXPECT_EQ(text.text->arc->radius, 200);
             EXPECT_EQ(text.text->arc->angle, 180);
             EXPECT_TRUE(text.text->arc->flip);
             // No position was given, so the text is centered on its 500×500 board, and curving it
             // leaves the center in place.
             EXPECT_EQ(text.frame.center(), QPointF(250, 250));
             EXPECT_FALSE(at(p, "caption").text->arc); // the user's selection is not the target
             EXPECT_EQ(*r.selection, (QSet<QString>{text.id}));
         }},
        {R"([{"op":"add","kind":"text","text":"x","parent":"Nowhere"},{"op":"delete"}])", {"caption"},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // After the failed add, delete has no target. If it fell back to the starting
             // selection, caption would be lost.
             EXPECT_EQ(p, boardsPage()); // neither added nor deleted the selection
             EXPECT_TRUE(r.report.contains(QLatin1String("nothing added")));
         }},
        {R"([{"op":"add","kind":"path","d":"M 700 20 L 760 20 L 760 80 Z","parent":"front","stroke":"#FF0000"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             const ql::Layer* l = added(p);
             ASSERT_NE(l, nullptr);
             // Front starts at x = 600, so 700 on the page is 100 on the board. The size comes
             // from the outline: 760 - 700 and 80 - 20.
             EXPECT_EQ(l->frame, QRectF(100, 20, 60, 60)); // page coordinates made board-relative
             EXPECT_TRUE(l->fills.empty());                 // stroke without fill draws hollow
             EXPECT_EQ(l->borders.size(), 1u);
             // Closing the outline with Z adds no anchor.
             EXPECT_EQ(l->pointCount(), 3);
             // The stored outline starts at the layer's own origin, and the frame alone carries
             // the position.
             EXPECT_EQ(l->path.bounds(), QRectF(0, 0, 60, 60));
         }},
        {R"([{"op":"add","kind":"path","d":"M0 0 L10 0 L10 5 Z","width":40}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // The outline is 10×5 and only the width is given, so both sides are scaled by 40 /
             // 10 = 4. An add keeps the proportions here, unlike the resize above, which leaves
             // the height alone.
             EXPECT_EQ(added(p)->frame, QRectF(0, 0, 40, 20));
             EXPECT_EQ(added(p)->path.bounds(), QRectF(0, 0, 40, 20));
         }},
        {R"([{"op":"add","kind":"star","sides":6,"width":100,"height":100}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // A star has an outer and an inner anchor for each of its six points.
             EXPECT_EQ(added(p)->pointCount(), 12);
             EXPECT_EQ(added(p)->autoShape, ql::AutoShapeKind::star);
         }},
        {R"([{"op":"add","kind":"polygon","sides":5},{"op":"setFill","fill":"#ABCDEF"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // setFill has no selector, so it colors the polygon that was just added.
             EXPECT_EQ(added(p)->pointCount(), 5);
             EXPECT_EQ(fillHex(*added(p)), QStringLiteral("#ABCDEF"));
         }},
        {R"([{"op":"add","kind":"line","width":80}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // A line is open and has nothing to fill, so it gets a border even though the command
             // names no stroke.
             EXPECT_FALSE(added(p)->closed);
             EXPECT_TRUE(added(p)->fills.empty());
             EXPECT_EQ(added(p)->borders.size(), 1u);
         }},
        {R"([{"op":"union","in":"back color","type":"path","maxPoints":4,"name":"back"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             const ql::Layer& board = at(p, "Back color");
             // The combined shape replaces the two paths, and Inner is the other child.
             ASSERT_EQ(board.children.size(), 2);
             const ql::Layer& shape = board.children[0]; // where back-red was, below Inner
             EXPECT_EQ(shape.kind, ql::LayerKind::shapeGroup);
             // The source paths live on as children, in their old order from back to front.
             EXPECT_EQ(names(shape.children), (QStringList{"back-black", "back-red"}));
             // The first child is the base and has no operation. Each later child says how it
             // joins what lies below it, so unite belongs on back-red.
             EXPECT_EQ(shape.children[0].booleanOp, ql::BooleanOp::none);
             EXPECT_EQ(shape.children[1].booleanOp, ql::BooleanOp::unite);
             EXPECT_EQ(fillHex(shape), QStringLiteral("#000000")); // the base's style
             EXPECT_EQ(*r.selection, (QSet<QString>{shape.id}));
         }},
        {R"([{"op":"flatten","in":"back color","type":"path","maxPoints":4,"name":"back"}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             // The result is a single path and not a shape with children.
             const ql::Layer& flat = at(p, "Back color").children[0];
             EXPECT_EQ(flat.kind, ql::LayerKind::path);
             // The paths span x from 10 to 60 and from 100 to 150, so the frame is 140 wide. The
             // gap between them does not split the result into two layers.
             EXPECT_EQ(flat.frame, QRectF(10, 10, 140, 50));
         }},
        {R"([{"op":"simplify","type":"path","minPoints":80,"detail":0.5}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // Only loose-black, with its 90 points, passes minPoints 80. The test asks for fewer
             // points but leaves the exact number open, here and in the report.
             EXPECT_LT(*at(p, "loose-black").pointCount(), 90);
             // Four points are below the minimum, so this path is not touched.
             EXPECT_EQ(at(p, "back-black").pointCount(), 4);
             EXPECT_TRUE(r.report.startsWith(QLatin1String("Simplify: 1 path from 90 to "))) << r.report.toStdString();
         }},
        {R"([{"op":"distort","name":"back-black","corners":[0,0, 1,0.2, 1,0.8, 0,1]}])", {},
         [](const ql::Page& p, const ql::CommandRun&) {
             const ql::Layer& l = at(p, "back-black");
             // The corners are x,y pairs as fractions of the frame, clockwise from the top left.
             // The left edge keeps its full height, so the frame stays the same although the right
             // edge shrinks.
             EXPECT_EQ(l.frame, QRectF(10, 10, 50, 50));
             const auto& els = l.path.elements();
             EXPECT_NEAR(els[1].p[0].y(), 10, 1e-9); // top-right pulled down by 0.2 of the height
             // Bottom-right corner: 0.8 of the height of 50.
             EXPECT_NEAR(els[2].p[0].y(), 40, 1e-9);
         }},
        {R"([{"op":"distort","name":"caption","corners":[0,0, 1,0.2, 1,0.8, 0,1]}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // A text layer has no outline to bend, so it is left as it was and the report says
             // so.
             EXPECT_EQ(p, boardsPage());
             EXPECT_TRUE(r.report.contains(QLatin1String("could not take it")));
         }},
        {R"([{"op":"select","name":"black","limit":1},{"op":"delete"}])", {},
         [](const ql::Page& p, const ql::CommandRun& r) {
             // limit 1 keeps the first match in document order, which is back-black, so
             // inner-black survives.
             EXPECT_FALSE(p.contains(QStringLiteral("back-black")));
             EXPECT_TRUE(p.contains(QStringLiteral("inner-black")));
             EXPECT_EQ(r.report, QStringLiteral("Select: selected 1 layer\nDelete: deleted 1 layer"));
             EXPECT_FALSE(r.selection); // selected, then deleted: as empty as before
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        // run() changes the page in place, so each row needs a new one.
        ql::Page page = boardsPage();
        const ql::CommandRun r = ql::run(page, commands(k.json), k.selection);
        // Every command gets a step in the result, including one that found nothing to act on.
        // Checks that read r.steps[1] rely on this.
        EXPECT_EQ(r.steps.size(), commands(k.json).size());
        // A failed ASSERT in a check leaves that lambda only, so the remaining rows still run. The
        // trace above names the batch that failed.
        k.check(page, r);
    }
}

// simplifyLayer() returns true only if it changed the layer. The circle covers the refusal and the
// zigzag a large reduction.
TEST(CommandRun, SimplifyKeepsShapesThatCannotGetSimpler)
{
    ql::Layer circle = rectPath(QStringLiteral("circle"), QRectF(0, 0, 100, 100));
    circle.path = ql::PathData::ellipse(QRectF(0, 0, 100, 100));
    const ql::Layer round = circle;
    // Within 0.05 no refit of the four quarter arcs has fewer anchors.
    EXPECT_FALSE(ql::simplifyLayer(circle, 0.05));
    // A refusal must leave the layer exactly as it was, not refitted with the same number of
    // points.
    EXPECT_EQ(circle, round);
    ql::Layer zigzag = rectPath(QStringLiteral("zigzag"), QRectF(0, 0, 50, 0.01));
    zigzag.path = ql::PathData();
    zigzag.path.moveTo({0, 0});
    // Odd steps lie at y = 0.01 and even ones at 0, which gives 51 points ending at (50, 0).
    for (int i = 1; i <= 50; ++i)
        zigzag.path.lineTo({double(i), (i % 2) * 0.01});
    // The tolerance of 0.5 is far above the ripple of 0.01, so one straight segment fits all the
    // points.
    ASSERT_TRUE(ql::simplifyLayer(zigzag, 0.5));
    EXPECT_EQ(zigzag.pointCount(), 2);
    // The end stays where it was (the frame follows the refitted outline).
    const QPointF end = zigzag.frame.topLeft() + zigzag.path.elements().back().end();
    // The outline is relative to the frame, so the frame's corner is added first. The check then
    // holds even if the refit moved the frame.
    EXPECT_NEAR(end.x(), 50, 1e-9);
    EXPECT_NEAR(end.y(), 0, 1e-9);
}

// What a dry run counts: the layers each non-select command acted on, in the batch's order of
// targeting (a selector-less command right after an add acts on the added layer).
TEST(CommandRun, AffectedLayersFollowTheRunsOwnTargeting)
{
    struct Case {
        const char* json;
        QSet<QString> selection;
        int affected;
    };
    // A lone select counts nothing. Hiding the selected Front counts the board but not front-black
    // inside it. The add row gives 1 although two other layers are selected and two commands deal
    // with the new one. sort needs no selection: without a selector it takes the three top-level
    // layers.
    const Case cases[] = {
        {R"([{"op":"select","fill":"#000000","type":"path"},{"op":"delete"}])", {}, 4},
        {R"([{"op":"select","fill":"#000000","type":"path"}])", {}, 0},
        {R"([{"op":"hide"}])", {}, 0},
        {R"([{"op":"hide"}])", {"caption", "Front"}, 2},
        {R"([{"op":"add","kind":"rect"},{"op":"setFill","fill":"#FF0000"}])", {"caption", "Front"}, 1},
        {R"([{"op":"sort","by":"name"}])", {}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        ql::Page page = boardsPage();
        EXPECT_EQ(ql::run(page, commands(k.json), k.selection).affected.size(), k.affected);
    }
}

// The size of a duplicate is worked out with all nested layers, before any copy is made.
TEST(CommandRun, DuplicateRefusesRunawayCopies)
{
    std::vector<ql::Layer> kids;
    for (int i = 0; i < 100; ++i)
        kids.push_back(rectPath(QStringLiteral("r%1").arg(i), QRectF(i, 0, 1, 1)));
    // The last argument makes this a plain group and not an artboard.
    const ql::Page before = pageOf({container(QStringLiteral("Many"), QRectF(0, 0, 100, 1), kids, false)});
    ql::Page page = before;
    const auto r = ql::run(page, commands(R"([{"op":"duplicate","name":"Many","times":1000}])"), {});
    // One copy of Many is the group plus 100 children, so 101 layers, and 1000 copies make 101000.
    EXPECT_TRUE(r.report.contains(QLatin1String("would make 101000 new layers"))) << r.report.toStdString();
    // The command is refused as a whole. It does not stop partway with some copies made.
    EXPECT_EQ(page, before);
}
