/*
 * Checks how a document store turns shape boxes, drawn paths and edited paths into page layers,
 * and which requests it refuses. A fixture adopts a small page for each test, and the tests then
 * call the store and look layers up again by id. Where a change has to be undoable, the content
 * from before, the expected undo name and a check lambda go to a round-trip helper, so the same
 * expectations serve right after the command and again later. Parameterised suites cover the box
 * tools, drawn paths and the scissors; the remaining tests cover path edits, cuts, combined shapes
 * and point modes.
 */
#include "StoreCases.h"

#include "core/geom/Outline.h"
#include "core/ops/Shapes.h"
#include "core/render/Compose.h"

#include <functional>
#include <limits>

using namespace ql;
using namespace ql::test;

namespace {

using Tool = DocumentStore::Tool;

// "a1", "a2" (paths), "g" (group with "g1"), "t" (text), "ab" (artboard at 500, 0).
Document pathDocument()
{
    Layer t;
    t.id = t.name = QStringLiteral("t");
    t.kind = LayerKind::text;
    t.frame = QRectF(0, 60, 80, 20);
    // The artboard spans x 500 to 700 and y 0 to 200, clear of the other layers, so where a test
    // draws decides whether its new layer lands inside it or directly on the page.
    Layer ab = groupLayer(QStringLiteral("ab"), {});
    ab.isArtboard = true;
    ab.frame = QRectF(500, 0, 200, 200);
    Page p(QStringLiteral("Paths"));
    p.setLayers(LayerList{rectLayer(QStringLiteral("a1")), rectLayer(QStringLiteral("a2"), 20),
                          groupLayer(QStringLiteral("g"), {rectLayer(QStringLiteral("g1"), 5, 5)}), t, ab});
    return Document({p});
}

class PathCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Adopting leaves nothing to undo and a clean document; the test of unusable paths relies
        // on that when it expects both to be still so at its end.
        store.adopt(pathDocument(), {});
    }
    // Looks the layer up anew at each call and gives null for an unknown id. The check lambdas go
    // through it so that they see the page as it stands then, not a pointer kept from before an
    // undo.
    const Layer* layer(const QString& id) const { return store.page()->layer(id); }
    DocumentStore store;
};

// Builds an anchor with both handles present. Handles are positions in the same coordinates as the
// anchor, not offsets: (100, 100) with the handle (90, 110) reaches 10 left and 10 down. A radius
// of -1 means that the anchor has none of its own, which differs from an explicit 0.
VectorPoint curvePoint(QPointF at, QPointF in, QPointF out, CurveMode mode, double radius = -1)
{
    VectorPoint p(at);
    p.in = in;
    p.out = out;
    p.hasIn = p.hasOut = true;
    p.mode = mode;
    p.radius = radius;
    return p;
}

// ---- Box tools --------------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    Tool tool;
    // The box as dragged, so its width and height may be negative or zero.
    QRectF box;
    const char* undoName;
    LayerKind kind;
    // The frame expected on the page once the box has been normalised or replaced by the default
    // size.
    QRectF frame;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlaceShape : public PathCommandsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(PlaceShape, AddsSelectsAndReturnsToSelect)
{
    const ShapeCase& c = GetParam();
    store.setTool(c.tool);
    // Taken after the tool is chosen and before the shape exists, so it is the state that undoing
    // the insertion has to restore.
    const DocumentContent before = documentContent(store);
    const std::optional<QString> id = store.placeShape(c.tool, c.box);
    ASSERT_TRUE(id);
    EXPECT_EQ(store.selection(), QSet<QString>{*id});
    EXPECT_EQ(store.tool(), Tool::select);
    // A placed text layer is at once marked for editing under its own id; the other shapes leave
    // no pending edit.
    EXPECT_EQ(store.pendingTextEdit(), c.tool == Tool::text ? id : std::nullopt);
    // Fetches the layer inside the lambda because it runs more than once, and the layer must be
    // back under the same id each time.
    const auto check = [&] {
        const Layer* l = layer(*id);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->kind, c.kind);
        EXPECT_EQ(l->frame, c.frame);
    };
    check();
    expectRoundTrip(store, before, QString::fromUtf8(c.undoName), check);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PlaceShape,
    ::testing::Values(ShapeCase{"rect", Tool::rect, QRectF(100, 100, 30, 20), "Insert Rectangle", LayerKind::path,
                                QRectF(100, 100, 30, 20)},
                      ShapeCase{"ovalDraggedUpwards", Tool::oval, QRectF(130, 120, -30, -20), "Insert Oval", LayerKind::path,
                                QRectF(100, 100, 30, 20)},
                      ShapeCase{"clickGivesDefaultSize", Tool::rect, QRectF(100, 100, 0, 0), "Insert Rectangle",
                                LayerKind::path, QRectF(100, 100, 100, 100)},
                      ShapeCase{"thinBoxGivesDefaultSize", Tool::oval, QRectF(100, 100, 1.5, 40), "Insert Oval",
                                LayerKind::path, QRectF(100, 100, 100, 100)},
                      ShapeCase{"twoByTwo", Tool::rect, QRectF(100, 100, 2, 2), "Insert Rectangle", LayerKind::path,
                                QRectF(100, 100, 2, 2)},
                      ShapeCase{"text", Tool::text, QRectF(100, 100, 120, 30), "Insert Text", LayerKind::text,
                                QRectF(100, 100, 120, 30)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathCommandsTest, ShapeDrawnOnAnArtboardGoesIntoIt)
{
    // The box lies wholly within the artboard, which starts at x 500, so the new layer's parent is
    // the artboard and not the page.
    const std::optional<QString> id = store.placeShape(Tool::rect, QRectF(550, 50, 20, 20));
    ASSERT_TRUE(id);
    EXPECT_EQ(store.page()->parent(*id), QStringLiteral("ab"));
}

// ---- Drawn paths ------------------------------------------------------------------------------

struct DrawCase {
    const char* name;
    VectorPath path;
    // Holds what is particular to the case; the test itself has already checked that the layer
    // exists and is a path.
    std::function<void(const Layer&)> check;
};

void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrawPath : public PathCommandsTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawPath, BecomesASelectedLayer)
{
    const DrawCase& c = GetParam();
    const DocumentContent before = documentContent(store);
    ASSERT_TRUE(store.commitDrawnPath(c.path));
    // Committing selects just the new layer, which is how the test learns its id, since the
    // commit's result is only tested for success here.
    ASSERT_EQ(store.selection().size(), 1);
    const QString id = *store.selection().begin();
    const auto check = [&] {
        const Layer* l = layer(id);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->kind, LayerKind::path);
        c.check(*l);
    };
    check();
    expectRoundTrip(store, before, QStringLiteral("Draw Path"), check);
}

// Points are given in page coordinates. The layer's frame takes over their offset and the stored
// path starts at the origin: (100, 100) to (140, 130) gives the frame (100, 100, 40, 30) and path
// bounds (0, 0, 40, 30). An open line gets a black border 1 thick and no fill, a closed path a
// black fill and no border.
INSTANTIATE_TEST_SUITE_P(
    Paths, DrawPath,
    ::testing::Values(
        DrawCase{"twoPointsMakeALine", polyline({{100, 100}, {140, 130}}, false),
                 [](const Layer& l) {
                     EXPECT_EQ(l.name, QStringLiteral("Line"));
                     EXPECT_FALSE(l.closed);
                     EXPECT_EQ(l.frame, QRectF(100, 100, 40, 30));
                     EXPECT_TRUE(l.fills.empty());
                     ASSERT_EQ(l.borders.size(), 1u);
                     EXPECT_EQ(l.borders[0].color, Color::black());
                     EXPECT_EQ(l.borders[0].thickness, 1);
                     EXPECT_EQ(l.path.bounds(), QRectF(0, 0, 40, 30));
                 }},
        DrawCase{"closedMakesAPath", polyline({{100, 100}, {140, 100}, {120, 130}}, true),
                 [](const Layer& l) {
                     EXPECT_EQ(l.name, QStringLiteral("Path"));
                     EXPECT_TRUE(l.closed);
                     EXPECT_TRUE(l.borders.empty());
                     ASSERT_EQ(l.fills.size(), 1u);
                     EXPECT_EQ(l.fills[0], (Fill{Paint(Color::black()), 1}));
                     EXPECT_TRUE(l.pointRadii.empty());
                 }},
        DrawCase{"coincidentPointsGiveZeroSize", polyline({{100, 100}, {100, 100}}, false),
                 [](const Layer& l) { EXPECT_EQ(l.frame, QRectF(100, 100, 0, 0)); }},
        DrawCase{"curvesModesAndRadiiStay",
                 VectorPath({curvePoint({100, 100}, {90, 110}, {110, 90}, CurveMode::mirrored, 4),
                             curvePoint({160, 100}, {150, 90}, {170, 110}, CurveMode::free),
                             curvePoint({130, 150}, {140, 150}, {120, 150}, CurveMode::aligned, 0)},
                            true),
                 [](const Layer& l) {
                     EXPECT_EQ(l.curveModes, (std::vector<CurveMode>{CurveMode::mirrored, CurveMode::free, CurveMode::aligned}));
                     // One entry per point once some point has a radius of its own: 4 and 0 were
                     // given, and -1 marks the middle point, which has none. The closed triangle
                     // above has no such point and therefore an empty list.
                     EXPECT_EQ(l.pointRadii, (std::vector<double>{4, -1, 0}));
                     // Three points in a closed path make three segments, the closing one
                     // included, and each has handles at both ends.
                     EXPECT_EQ(cubicCount(l.path), 3);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathCommandsTest, UnusablePathsAreIgnored)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Too few points, no points, an infinite coordinate and a NaN one. The last path is closed and
    // has two good points, so a single bad coordinate is enough to refuse the whole path.
    for (const VectorPath& path : {polyline({{1, 1}}, false), VectorPath(), polyline({{0, 0}, {inf, 5}}, false),
                                   polyline({{0, 0}, {nan, 5}, {3, 3}}, true)}) {
        EXPECT_FALSE(store.commitDrawnPath(path));
        EXPECT_FALSE(store.commitEditedPath(path, QStringLiteral("a1"), QStringLiteral("Move Point")));
        // The second path is a usable line, so the refusal has to come from the first.
        EXPECT_FALSE(store.splitEditedPath(path, polyline({{0, 0}, {5, 5}}, false), QStringLiteral("a1")));
    }
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.isDirty());
}

TEST_F(PathCommandsTest, PathDrawnOnAnArtboardGoesIntoIt)
{
    ASSERT_TRUE(store.commitDrawnPath(polyline({{550, 50}, {600, 80}}, false)));
    const QString id = *store.selection().begin();
    EXPECT_EQ(store.page()->parent(id), QStringLiteral("ab"));
    // The frame is relative to the artboard: page (550, 50) less the artboard's origin (500, 0) is
    // (50, 50).
    EXPECT_EQ(layer(id)->frame, QRectF(50, 50, 50, 30));
}

// ---- Edited paths -----------------------------------------------------------------------------

TEST_F(PathCommandsTest, EditedPathIsWrittenBackInPlace)
{
    const DocumentContent before = documentContent(store);
    // a2 (20, 0, 10, 10) in its own coordinates: one anchor pulled 5 left and given a curve.
    VectorPath path = polyline({{-5, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
    // The incoming handle at y -4 pulls the top edge above the anchors, so the stored path has to
    // be shifted down as well as right before its bounds start at (0, 0) again.
    path.points[1] = curvePoint({10, 0}, {5, -4}, {14, 4}, CurveMode::mirrored);
    ASSERT_TRUE(store.commitEditedPath(path, QStringLiteral("a2"), QStringLiteral("Move Point")));
    const auto check = [&] {
        const Layer& l = *layer(QStringLiteral("a2"));
        // The leftmost anchor went from 0 to -5, so the frame's left edge moves from 20 to 15 and
        // the path stays where it was drawn on the page.
        EXPECT_NEAR(l.frame.left(), 15, 1e-9);
        EXPECT_NEAR(l.path.bounds().left(), 0, 1e-9);
        EXPECT_NEAR(l.path.bounds().top(), 0, 1e-9);
        EXPECT_EQ(l.curveModes[1], CurveMode::mirrored);
        EXPECT_TRUE(l.pointRadii.empty()); // no anchor has a radius of its own
        EXPECT_GE(cubicCount(l.path), 1);
    };
    check();
    expectRoundTrip(store, before, QStringLiteral("Move Point"), check);
    // The test never selects a2 itself; the edited layer ends up selected through the commit and
    // its round trip.
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("a2")});
}

TEST_F(PathCommandsTest, OneOwnRadiusKeepsTheWholeList)
{
    VectorPath path = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
    // An explicit 0 counts as an own radius, so the list is stored in full, with -1 for the other
    // three anchors, and is not dropped as empty.
    path.points[2].radius = 0;
    ASSERT_TRUE(store.commitEditedPath(path, QStringLiteral("a1"), QStringLiteral("Nudge Point")));
    EXPECT_EQ(layer(QStringLiteral("a1"))->pointRadii, (std::vector<double>{-1, -1, 0, -1}));
}

TEST_F(PathCommandsTest, OpeningAClosedPathIsOneLayerEdit)
{
    const DocumentContent before = documentContent(store);
    VectorPath path = VectorPath(layer(QStringLiteral("a1"))->path);
    // Segments are numbered from the point they start at, so 3 runs from the fourth corner back to
    // the first. Cutting a closed contour yields no second part, so the ordinary commit is enough.
    ASSERT_TRUE(path.cut(3) == std::nullopt); // the closing segment: the contour only opens
    ASSERT_FALSE(path.closed);
    ASSERT_TRUE(store.commitEditedPath(path, QStringLiteral("a1"), QStringLiteral("Cut Segment")));
    expectRoundTrip(store, before, QStringLiteral("Cut Segment"), [&] { EXPECT_FALSE(layer(QStringLiteral("a1"))->closed); });
}

TEST_F(PathCommandsTest, CutOffPartLiesDirectlyBeneathTheEditedLayer)
{
    // g1 sits at (5, 5) inside g: an open zigzag cut at its middle segment.
    VectorPath kept = polyline({{0, 0}, {10, 0}, {10, 10}, {20, 10}}, false);
    // Replaces g1's rectangle by the zigzag. Its bounds begin at (0, 0), so the frame's origin
    // stays at (5, 5) and the points in `kept` still fit the layer's own coordinates afterwards.
    ASSERT_TRUE(store.commitEditedPath(kept, QStringLiteral("g1"), QStringLiteral("Setup")));
    // Drops the setup step, so that the cut is the one step left to undo.
    store.undoManager().removeAllActions();
    store.setSelection({QStringLiteral("g1")});
    const DocumentContent before = documentContent(store);
    // Changes `kept` in place to its first part, (0, 0) to (10, 0), and returns the rest, (10, 10)
    // to (20, 10). Segment 1 between them disappears.
    std::optional<VectorPath> cutOff = kept.cut(1);
    ASSERT_TRUE(cutOff);
    ASSERT_TRUE(store.splitEditedPath(kept, *cutOff, QStringLiteral("g1")));
    const auto check = [&] {
        const LayerList children = store.page()->children(QStringLiteral("g"));
        ASSERT_EQ(children.size(), 2);
        // Children are listed from the bottom up, so index 0 lies beneath the edited layer. The
        // piece takes over its name and fills but gets a fresh id in capitals.
        const Layer& piece = children[0];
        const Layer& edited = children[1];
        EXPECT_EQ(edited.id, QStringLiteral("g1"));
        EXPECT_NE(piece.id, QStringLiteral("g1"));
        EXPECT_EQ(piece.id, piece.id.toUpper());
        EXPECT_EQ(piece.name, QStringLiteral("g1"));
        EXPECT_EQ(piece.fills, edited.fills);
        EXPECT_EQ(edited.frame, QRectF(5, 5, 10, 0));
        // In the group's coordinates: the piece starts at (10, 10) in the layer, which itself sits
        // at (5, 5).
        EXPECT_EQ(piece.frame, QRectF(15, 15, 10, 0));
    };
    check();
    EXPECT_EQ(store.selection(), QSet<QString>{QStringLiteral("g1")});
    expectRoundTrip(store, before, QStringLiteral("Cut Path"), check);
}

// ---- Combined shapes stay live and curved ---------------------------------------------------------

TEST_F(PathCommandsTest, EditingAMemberOfACombinedShapeChangesItsOutline)
{
    // The two 40 × 40 squares overlap in a 20 × 20 corner, and their union runs from x 100 to 160.
    // m2 is inserted last and so lies above m1.
    ASSERT_TRUE(store.mutatePage(QStringLiteral("Union"), [](Page& p) {
        p.insertLayer(rectLayer(QStringLiteral("m1"), 100, 100, 40, 40), std::nullopt);
        p.insertLayer(rectLayer(QStringLiteral("m2"), 120, 120, 40, 40), std::nullopt);
        ASSERT_TRUE(combine(p, {QStringLiteral("m1"), QStringLiteral("m2")}, BooleanOp::unite, QStringLiteral("cs")));
    }));
    const QString cs = *store.page()->parent(QStringLiteral("m2"));
    const PathData united = *resolvedPath(*layer(cs));
    EXPECT_EQ(cubicCount(united), 0);

    // The member's top edge becomes a curve.
    VectorPath bulge({VectorPoint(QPointF(0, 0)), VectorPoint(QPointF(40, 0)), VectorPoint(QPointF(40, 40)),
                      VectorPoint(QPointF(0, 40))},
                     true);
    // The handles on the side edges sit on their own anchors, so those edges stay straight and
    // only the top edge bends upwards.
    bulge.points[0] = curvePoint({0, 0}, {0, 0}, {10, -20}, CurveMode::free);
    bulge.points[1] = curvePoint({40, 0}, {30, -20}, {40, 0}, CurveMode::free);
    ASSERT_TRUE(store.commitEditedPath(bulge, QStringLiteral("m2"), QStringLiteral("Bend Curve")));
    const PathData bent = *resolvedPath(*layer(cs));
    EXPECT_NE(bent, united);
    EXPECT_GE(cubicCount(bent), 1);

    ASSERT_TRUE(store.setBooleanOp(QStringLiteral("m2"), BooleanOp::subtract));
    const PathData subtracted = *resolvedPath(*layer(cs));
    EXPECT_NE(subtracted, bent);
    EXPECT_GE(cubicCount(subtracted), 1); // the bite keeps the curve
    // Taking m2 away leaves nothing beyond m1's right edge at 140, so the width falls from 60 to
    // 40.
    EXPECT_LT(subtracted.bounds().width(), bent.bounds().width());
}

// ---- Scissors and point modes -------------------------------------------------------------------

struct ScissorsCase {
    const char* name;
    QSet<QString> selection;
    bool arms;
};

void PrintTo(const ScissorsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArmScissors : public PathCommandsTest, public ::testing::WithParamInterface<ScissorsCase> {};

TEST_P(ArmScissors, OnlyForOneSelectedPath)
{
    const ScissorsCase& c = GetParam();
    store.setSelection(c.selection);
    // Read after the selection is set, so the difference below comes from arming the scissors
    // alone.
    const int token = store.editPathToken();
    EXPECT_EQ(store.canEditPath(), c.arms);
    store.armScissors();
    // A refused request leaves the select tool in place and the token unchanged; an id that is not
    // on the page counts as nothing to edit.
    EXPECT_EQ(store.tool(), c.arms ? Tool::scissors : Tool::select);
    EXPECT_EQ(store.editPathToken(), token + (c.arms ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Paths, ArmScissors,
                         ::testing::Values(ScissorsCase{"onePath", {"a1"}, true},
                                           ScissorsCase{"pathInAGroup", {"g1"}, true},
                                           ScissorsCase{"twoPaths", {"a1", "a2"}, false},
                                           ScissorsCase{"text", {"t"}, false},
                                           ScissorsCase{"group", {"g"}, false},
                                           ScissorsCase{"notOnThePage", {"gone"}, false},
                                           ScissorsCase{"nothing", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PathCommandsTest, PointModeRequestsCountUp)
{
    EXPECT_FALSE(store.pointModeRequest());
    store.setPointMode(CurveMode::mirrored);
    ASSERT_TRUE(store.pointModeRequest());
    // The serial starts at 1 and rises with each request, while the mode is that of the latest
    // one. Requests are no edits, so there is nothing to undo afterwards.
    EXPECT_EQ(store.pointModeRequest()->serial, 1);
    EXPECT_EQ(store.pointModeRequest()->mode, CurveMode::mirrored);
    store.setPointMode(CurveMode::straight);
    EXPECT_EQ(store.pointModeRequest()->serial, 2);
    EXPECT_EQ(store.pointModeRequest()->mode, CurveMode::straight);
    EXPECT_FALSE(store.canUndo());
}

TEST(ToolTitles, NameEveryTool)
{
    QStringList titles;
    for (const char* raw : {"select", "pen", "erase", "remove", "extend", "rect", "oval", "text", "scissors"})
        titles << DocumentStore::toolTitle(*DocumentStore::toolFromRaw(QString::fromLatin1(raw)));
    EXPECT_EQ(titles, (QStringList{"Select", "Vector", "Erase", "Remove", "Extend", "Rectangle", "Oval", "Text", "Scissors"}));
}

} // namespace
