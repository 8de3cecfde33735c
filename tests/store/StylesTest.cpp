/*
 * Runs the style and shape setters of a DocumentStore against one small document and checks the
 * changed layer, the name of the undo step, and undo and redo. Two tables drive the bulk of it:
 * setters that take effect go through expectRoundTrip, calls that don't apply go through
 * expectNoCommit. Further tests cover dash patterns, the merging of successive edits into one
 * step, and the anchors of a star. The fixture adopts a newly built document before each test, so
 * a change to styledDocument shifts the indices and expected numbers in the tables.
 */
#include "StoreCases.h"

#include "core/ops/AutoShape.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace ql;
using namespace ql::test;

namespace {

using Dash = DocumentStore::BorderDash;

// Colour and position keep the defaults of Border; the cases that look at them on "s" set them
// through the store first. The pattern is taken by value and moved in, so a call can pass a brace
// list.
Border border(double thickness, std::vector<double> dash)
{
    Border b;
    b.thickness = thickness;
    b.dash = std::move(dash);
    return b;
}

// "s": a four-anchor path with a solid fill, a two-stop gradient fill, dashed, dotted and
// solid borders (2 thick) and one shadow; "t": text; "star": a five-point star; "ab": an
// artboard.
Document styledDocument()
{
    // The fill indices in the tables rest on rectLayer having put one solid fill in place: that is
    // fill 0, and the gradient appended below becomes fill 1.
    Layer s = rectLayer(QStringLiteral("s"), 0, 0, 40, 40);
    Gradient g;
    g.stops = {{Color{1, 0, 0, 1}, 0}, {Color{0, 0, 1, 1}, 1}};
    s.fills.push_back(Fill{Paint(g), 1});
    // Each pattern is what its style gives at thickness 2: dashed is 3 and 2 times the thickness,
    // {6, 4}; dotted is 1 and 1.75 times, {2, 3.5}; solid is empty. A thickness change recognises
    // the style from the old pattern and width, so these numbers must stay in step with the
    // thickness.
    s.borders = {border(2, {6, 4}), border(2, {2, 3.5}), border(2, {})};
    s.shadows.push_back(Shadow{});
    // One entry per anchor. Anchor 1 alone has a non-negative radius, so a change to another
    // anchor can show that the 3 survives.
    s.pointRadii = {-1, 3, -1, -1};

    // Nothing is added to the fills, borders or shadows here: the add cases expect their new
    // element to be the first, and several no-op cases need a layer on which index 0 is missing.
    Layer t;
    t.id = t.name = QStringLiteral("t");
    t.kind = LayerKind::text;
    t.frame = QRectF(0, 60, 80, 20);
    t.text.edit().text = QStringLiteral("Hello");

    Layer star = rectLayer(QStringLiteral("star"), 60, 0, 50, 50);
    star.autoShape = AutoShapeKind::star;
    star.sides = 5;
    star.innerRatio = 0.5;
    // The outline is generated from the kind, the sides and the ratio, so those are set first. The
    // per-anchor lists then get ten entries, because a star has two anchors per side: 5 × 2 = 10.
    applyAutoShape(star, std::nullopt, std::nullopt);
    star.pointRadii.assign(10, 2);
    star.curveModes.assign(10, CurveMode::straight);

    Layer ab = groupLayer(QStringLiteral("ab"), {});
    ab.isArtboard = true;
    ab.frame = QRectF(200, 0, 100, 100);

    Page p(QStringLiteral("Styles"));
    p.setLayers(LayerList{s, t, star, ab});
    return Document({p});
}

class StylesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the whole document before each test, so no case sees the edits or the undo
        // steps of another.
        store.adopt(styledDocument(), {});
    }
    // Dereferences the lookup unchecked, so the id must be on the current page. Call it again
    // after an edit, undo or redo rather than keeping the reference, since the layer may have been
    // replaced by then.
    const Layer& layer(const char* id) const { return *store.page()->layer(QString::fromLatin1(id)); }
    DocumentStore store;
};

// ---- Every setter: effect, step name, undo and redo -------------------------------------------

struct SetterCase {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it must be unique there and hold only letters, digits and underscores.
    const char* name;
    std::function<bool(DocumentStore&)> set;
    // Compared with the name of the registered step, so a renamed menu text has to be changed here
    // too.
    const char* undoName;
    const char* layer;
    // Runs straight after the setter and is also handed to expectRoundTrip, so it must only read
    // the layer and give the same verdict when repeated.
    std::function<void(const Layer&)> check;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the raw bytes of the struct instead of the case name.
void PrintTo(const SetterCase& c, std::ostream* os)
{
    *os << c.name;
}

class Setters : public StylesTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(Setters, ChangeTheLayerAsOneNamedStep)
{
    const SetterCase& c = GetParam();
    // Must be taken before the setter runs, as it is the state that undo has to give back.
    const DocumentContent before = documentContent(store);
    ASSERT_TRUE(c.set(store));
    c.check(layer(c.layer));
    // The check is wrapped in a lambda so that the layer is looked up anew at the time of the
    // call; passing the reference used above would tie it to the layer as it was after the first
    // edit.
    expectRoundTrip(store, before, QString::fromUtf8(c.undoName), [&] { c.check(layer(c.layer)); });
}

// Differs from both gradient stops, so a recoloured stop can't be mistaken for an untouched one.
// At namespace scope it can be used in the lambdas of the tables, which capture nothing.
const Color kTeal{0, 0.5, 0.5, 1};

// Every setter here is called once on the untouched fixture, so each expected value can be worked
// out from styledDocument alone. Indices count from 0: "s" has fills 0 and 1, borders 0 to 2 and
// shadow 0.
INSTANTIATE_TEST_SUITE_P(
    Styles, Setters,
    ::testing::Values(
        SetterCase{"fillColor", [](DocumentStore& s) { return s.setFillColor("s", 0, kTeal); }, "Change Fill", "s",
                   [](const Layer& l) { EXPECT_EQ(*l.fills[0].paint.color(), kTeal); }},
        SetterCase{"fillColorMakesGradientSolid", [](DocumentStore& s) { return s.setFillColor("s", 1, kTeal); },
                   "Change Fill", "s", [](const Layer& l) {
                       // Has to stop the check on failure, because the next line dereferences
                       // color(), which needs a solid paint.
                       ASSERT_FALSE(l.fills[1].paint.isGradient());
                       EXPECT_EQ(*l.fills[1].paint.color(), kTeal);
                   }},
        SetterCase{"gradientStop", [](DocumentStore& s) { return s.setGradientStopColor("s", 1, 1, kTeal); },
                   "Change Gradient", "s", [](const Layer& l) {
                       // Stop 1 changes its colour but keeps its position, and stop 0 stays red:
                       // the setter replaces one colour, not the stop or the list.
                       const Gradient& g = *l.fills[1].paint.gradient();
                       EXPECT_EQ(g.stops[1].color, kTeal);
                       EXPECT_EQ(g.stops[1].position, 1);
                       EXPECT_EQ(g.stops[0].color, (Color{1, 0, 0, 1}));
                   }},
        SetterCase{"borderColor", [](DocumentStore& s) { return s.setBorderColor("s", 2, kTeal); }, "Change Border", "s",
                   [](const Layer& l) { EXPECT_EQ(l.borders[2].color, kTeal); }},
        SetterCase{"dashedScalesWithThickness", [](DocumentStore& s) { return s.setBorderThickness("s", 0, 4); },
                   "Change Border Width", "s", [](const Layer& l) {
                       EXPECT_EQ(l.borders[0].thickness, 4);
                       // The style was read as dashed from {6, 4} at thickness 2 and its pattern
                       // made anew for 4: 3 × 4 = 12 and 2 × 4 = 8.
                       EXPECT_EQ(l.borders[0].dash, (std::vector<double>{12, 8}));
                   }},
        SetterCase{"dottedScalesWithThickness", [](DocumentStore& s) { return s.setBorderThickness("s", 1, 4); },
                   "Change Border Width", "s",
                   [](const Layer& l) { EXPECT_EQ(l.borders[1].dash, (std::vector<double>{4, 7})); }},
        SetterCase{"solidStaysSolid", [](DocumentStore& s) { return s.setBorderThickness("s", 2, 4); },
                   "Change Border Width", "s", [](const Layer& l) {
                       EXPECT_EQ(l.borders[2].thickness, 4);
                       EXPECT_TRUE(l.borders[2].dash.empty());
                   }},
        SetterCase{"negativeThicknessIsZero", [](DocumentStore& s) { return s.setBorderThickness("s", 2, -3); },
                   "Change Border Width", "s", [](const Layer& l) { EXPECT_EQ(l.borders[2].thickness, 0); }},
        SetterCase{"nanThicknessIsZero",
                   [](DocumentStore& s) { return s.setBorderThickness("s", 0, std::numeric_limits<double>::quiet_NaN()); },
                   "Change Border Width", "s", [](const Layer& l) {
                       EXPECT_EQ(l.borders[0].thickness, 0);
                       // The stored thickness falls to 0, but the pattern is made for at least
                       // 0.5: 3 × 0.5 = 1.5 and 2 × 0.5 = 1. The dashes therefore don't shrink to
                       // nothing, and the style can still be recognised at the next change.
                       EXPECT_EQ(l.borders[0].dash, (std::vector<double>{1.5, 1}));
                   }},
        SetterCase{"dashStyle", [](DocumentStore& s) { return s.setBorderDash("s", 2, Dash::dotted); },
                   "Change Border Style", "s", [](const Layer& l) { EXPECT_EQ(l.borders[2].dash, (std::vector<double>{2, 3.5})); }},
        SetterCase{"dashStyleSolid", [](DocumentStore& s) { return s.setBorderDash("s", 0, Dash::solid); },
                   "Change Border Style", "s", [](const Layer& l) { EXPECT_TRUE(l.borders[0].dash.empty()); }},
        SetterCase{"borderPosition", [](DocumentStore& s) { return s.setBorderPosition("s", 1, BorderPosition::inside); },
                   "Change Border Position", "s",
                   [](const Layer& l) { EXPECT_EQ(l.borders[1].position, BorderPosition::inside); }},
        SetterCase{"cornerStyle", [](DocumentStore& s) { return s.setCornerStyle("s", CornerStyle::smooth); },
                   "Change Corner Style", "s", [](const Layer& l) { EXPECT_EQ(l.cornerStyle, CornerStyle::smooth); }},
        SetterCase{"cornerRadiusWholeLayerClearsPointRadii",
                   [](DocumentStore& s) { return s.setCornerRadius(6, "s", {}); }, "Corner Radius", "s",
                   [](const Layer& l) {
                       // An empty list of points addresses the whole layer. The per-point radii
                       // must go, or the 3 at anchor 1 would still override the new value. With
                       // points given, as in the next case, the entries in range change and index
                       // 5 of a four-anchor path is skipped.
                       EXPECT_EQ(l.cornerRadius, 6);
                       EXPECT_TRUE(l.pointRadii.empty());
                   }},
        SetterCase{"cornerRadiusOfPointsInRangeOnly", [](DocumentStore& s) { return s.setCornerRadius(5, "s", {1, 5}); },
                   "Corner Radius", "s",
                   [](const Layer& l) { EXPECT_EQ(l.pointRadii, (std::vector<double>{-1, 5, -1, -1})); }},
        SetterCase{"negativeRadiusIsZero", [](DocumentStore& s) { return s.setCornerRadius(-4, "s", {0}); },
                   "Corner Radius", "s", [](const Layer& l) { EXPECT_EQ(l.pointRadii, (std::vector<double>{0, 3, -1, -1})); }},
        SetterCase{"artboardBackground", [](DocumentStore& s) { return s.setArtboardBackground("ab", kTeal); },
                   "Change Artboard Color", "ab", [](const Layer& l) { EXPECT_EQ(l.artboardBackground, kTeal); }},
        SetterCase{"addFill", [](DocumentStore& s) { return s.addFill("t"); }, "Add Fill", "t",
                   [](const Layer& l) {
                       ASSERT_EQ(l.fills.size(), 1u);
                       EXPECT_EQ(l.fills[0], (Fill{Paint(Color{0.5, 0.5, 0.5, 1}), 1}));
                   }},
        SetterCase{"removeFill", [](DocumentStore& s) { return s.removeFill("s", 0); }, "Remove Fill", "s",
                   [](const Layer& l) {
                       ASSERT_EQ(l.fills.size(), 1u);
                       // Removing index 0 moves the gradient down from 1 to 0, which shows that
                       // the solid fill was the one taken out.
                       EXPECT_TRUE(l.fills[0].paint.isGradient());
                   }},
        SetterCase{"addBorder", [](DocumentStore& s) { return s.addBorder("t"); }, "Add Border", "t",
                   [](const Layer& l) {
                       ASSERT_EQ(l.borders.size(), 1u);
                       EXPECT_EQ(l.borders[0].color, Color::black());
                       EXPECT_EQ(l.borders[0].thickness, 1);
                       EXPECT_TRUE(l.borders[0].dash.empty());
                   }},
        SetterCase{"removeBorder", [](DocumentStore& s) { return s.removeBorder("s", 1); }, "Remove Border", "s",
                   [](const Layer& l) {
                       ASSERT_EQ(l.borders.size(), 2u);
                       // Taking out the dotted border moves the solid one from index 2 to 1. Its
                       // empty pattern tells it from the dotted border that was there.
                       EXPECT_TRUE(l.borders[1].dash.empty());
                   }},
        SetterCase{"addShadow", [](DocumentStore& s) { return s.addShadow("t"); }, "Add Shadow", "t",
                   [](const Layer& l) {
                       ASSERT_EQ(l.shadows.size(), 1u);
                       const Shadow& sh = l.shadows[0];
                       EXPECT_EQ(sh.color, (Color{0, 0, 0, 0.25}));
                       EXPECT_EQ(sh.x, 0);
                       EXPECT_EQ(sh.y, 4);
                       EXPECT_EQ(sh.blur, 8);
                       EXPECT_EQ(sh.spread, 0);
                   }},
        SetterCase{"removeShadow", [](DocumentStore& s) { return s.removeShadow("s", 0); }, "Remove Shadow", "s",
                   [](const Layer& l) { EXPECT_TRUE(l.shadows.empty()); }},
        SetterCase{"editShadow",
                   [](DocumentStore& s) {
                       // The caller names the step here, so the undo name expected below must be
                       // this same string.
                       return s.editShadow("s", 0, "Change Blur", std::nullopt, [](Shadow& sh) { sh.blur = 20; });
                   },
                   "Change Blur", "s", [](const Layer& l) { EXPECT_EQ(l.shadows[0].blur, 20); }},
        SetterCase{"editText",
                   [](DocumentStore& s) {
                       return s.editText("t", "Edit Text", std::nullopt, [](TextRun& r) { r.text = QStringLiteral("Bye"); });
                   },
                   "Edit Text", "t", [](const Layer& l) { EXPECT_EQ(l.text->text, QStringLiteral("Bye")); }},
        SetterCase{"booleanOp", [](DocumentStore& s) { return s.setBooleanOp("s", BooleanOp::subtract); },
                   "Change Boolean", "s", [](const Layer& l) { EXPECT_EQ(l.booleanOp, BooleanOp::subtract); }},
        SetterCase{"sidesClampHigh", [](DocumentStore& s) { return s.setAutoShape("star", 500, std::nullopt); },
                   "Change Shape", "star", [](const Layer& l) {
                       EXPECT_EQ(l.sides, 200);
                       EXPECT_EQ(l.innerRatio, 0.5);
                       // 500 sides are cut to 200, and two anchors per side make 400. The ratio
                       // passed as nullopt stays at 0.5.
                       EXPECT_EQ(l.pointCount(), 400);
                   }},
        SetterCase{"sidesClampLow", [](DocumentStore& s) { return s.setAutoShape("star", 2, std::nullopt); },
                   "Change Shape", "star", [](const Layer& l) { EXPECT_EQ(l.sides, 3); }},
        SetterCase{"ratioClampLow", [](DocumentStore& s) { return s.setAutoShape("star", std::nullopt, 0.0); },
                   "Change Shape", "star", [](const Layer& l) {
                       EXPECT_EQ(l.innerRatio, 0.01);
                       EXPECT_EQ(l.sides, 5);
                   }},
        SetterCase{"ratioClampHigh", [](DocumentStore& s) { return s.setAutoShape("star", std::nullopt, 1.5); },
                   "Change Shape", "star", [](const Layer& l) { EXPECT_EQ(l.innerRatio, 1.0); }},
        SetterCase{"ratioNotANumber",
                   [](DocumentStore& s) { return s.setAutoShape("star", 6, std::numeric_limits<double>::quiet_NaN()); },
                   "Change Shape", "star", [](const Layer& l) {
                       EXPECT_EQ(l.innerRatio, 0.5); // as a star with no usable ratio is drawn
                       // An unusable ratio doesn't reject the call: the sides given along with it
                       // still take effect.
                       EXPECT_EQ(l.sides, 6);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Setters that don't apply leave no trace ----------------------------------------------------

struct NoOpCase {
    const char* name;
    std::function<bool(DocumentStore&)> set;
};

void PrintTo(const NoOpCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettersThatDoNotApply : public StylesTest, public ::testing::WithParamInterface<NoOpCase> {};

TEST_P(SettersThatDoNotApply, RegisterNoStepAndLeaveTheDocumentClean)
{
    // The setter is passed as a callable, not run beforehand, so that expectNoCommit can look at
    // the store on both sides of the call.
    expectNoCommit(store, [&] { return GetParam().set(store); });
}

// The missing indices lie mostly just past the end: fill 2 of two, stop 2 of two, border 3 of
// three, shadow 1 of one. The others give a negative index, a layer of the wrong kind or an id
// that isn't on the page.
INSTANTIATE_TEST_SUITE_P(
    Styles, SettersThatDoNotApply,
    ::testing::Values(
        NoOpCase{"removeMissingFill", [](DocumentStore& s) { return s.removeFill("s", 2); }},
        NoOpCase{"removeFillNegative", [](DocumentStore& s) { return s.removeFill("s", -1); }},
        NoOpCase{"fillColorMissingFill", [](DocumentStore& s) { return s.setFillColor("t", 0, kTeal); }},
        NoOpCase{"missingStop", [](DocumentStore& s) { return s.setGradientStopColor("s", 1, 2, kTeal); }},
        NoOpCase{"stopOfSolidFill", [](DocumentStore& s) { return s.setGradientStopColor("s", 0, 0, kTeal); }},
        NoOpCase{"missingBorderColor", [](DocumentStore& s) { return s.setBorderColor("s", 3, kTeal); }},
        NoOpCase{"missingBorderThickness", [](DocumentStore& s) { return s.setBorderThickness("s", 3, 1); }},
        NoOpCase{"missingBorderDash", [](DocumentStore& s) { return s.setBorderDash("s", 3, Dash::dashed); }},
        NoOpCase{"missingBorderPosition", [](DocumentStore& s) { return s.setBorderPosition("s", 9, BorderPosition::outside); }},
        NoOpCase{"removeMissingBorder", [](DocumentStore& s) { return s.removeBorder("t", 0); }},
        NoOpCase{"removeMissingShadow", [](DocumentStore& s) { return s.removeShadow("s", 1); }},
        NoOpCase{"editMissingShadow",
                 [](DocumentStore& s) { return s.editShadow("t", 0, "Change Blur", std::nullopt, [](Shadow&) {}); }},
        NoOpCase{"editTextOfAPath",
                 [](DocumentStore& s) { return s.editText("s", "Edit Text", std::nullopt, [](TextRun& r) { r.text = "x"; }); }},
        NoOpCase{"autoShapeOfAPlainPath", [](DocumentStore& s) { return s.setAutoShape("s", 6, std::nullopt); }},
        NoOpCase{"pointRadiusOfText", [](DocumentStore& s) { return s.setCornerRadius(4, "t", {0}); }},
        NoOpCase{"layerNotOnThePage", [](DocumentStore& s) { return s.addFill("nowhere"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Dash patterns ----------------------------------------------------------------------------

TEST(BorderDash, PatternsNamesAndOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Dash(Dash::dashed).pattern(2), (std::vector<double>{6, 4}));
    EXPECT_EQ(Dash(Dash::dotted).pattern(2), (std::vector<double>{2, 3.5}));
    // Below a thickness of 0.5, and for NaN or a negative one, the pattern is made for 0.5. Dashed
    // then gives {1.5, 1} and dotted {0.5, 0.875}, as 1.75 × 0.5 = 0.875.
    EXPECT_EQ(Dash(Dash::dashed).pattern(0.2), (std::vector<double>{1.5, 1}));
    EXPECT_EQ(Dash(Dash::dashed).pattern(nan), (std::vector<double>{1.5, 1}));
    EXPECT_EQ(Dash(Dash::dotted).pattern(-1), (std::vector<double>{0.5, 0.875}));
    EXPECT_TRUE(Dash(Dash::solid).pattern(3).empty());

    QStringList raw;
    for (Dash d : Dash::allCases())
        raw << d.rawValue();
    // Pins both the spelling of the raw values and the order of allCases. The lookups that follow
    // show that the spelling is matched with its case and that a null string yields no style.
    EXPECT_EQ(raw, (QStringList{"solid", "dashed", "dotted"}));
    EXPECT_EQ(Dash::fromRaw(QStringLiteral("dotted")), Dash(Dash::dotted));
    EXPECT_FALSE(Dash::fromRaw(QStringLiteral("Dotted")));
    EXPECT_FALSE(Dash::fromRaw(QString()));
}

// A dash style is recognised from the old pattern and width: thin borders use the fixed 0.75.
TEST_F(StylesTest, ThicknessChangeRecognisesStylesOfThinBorders)
{
    ASSERT_TRUE(store.edit({QStringLiteral("s")}, QStringLiteral("Setup"), std::nullopt, [](Layer& l) {
        l.borders = {border(0.2, {0.5, 0.875}), border(0.2, {1.5, 1}), border(3, {4.5, 3})};
    }));
    ASSERT_TRUE(store.setBorderThickness(QStringLiteral("s"), 0, 2));
    ASSERT_TRUE(store.setBorderThickness(QStringLiteral("s"), 1, 2));
    ASSERT_TRUE(store.setBorderThickness(QStringLiteral("s"), 2, 2));
    EXPECT_EQ(layer("s").borders[0].dash, (std::vector<double>{2, 3.5}));
    EXPECT_EQ(layer("s").borders[1].dash, (std::vector<double>{6, 4}));
    // {4.5, 3} is neither the dashed {9, 6} nor the dotted {3, 5.25} of thickness 3. Its first
    // dash is exactly 1.5 times the thickness, and that boundary still counts as dotted. For the
    // thin borders the same limit is 1.5 × 0.5 = 0.75, between the 0.5 of dotted and the 1.5 of
    // dashed.
    EXPECT_EQ(layer("s").borders[2].dash, (std::vector<double>{2, 3.5}));
}

// ---- Coalescing ----------------------------------------------------------------------------------

TEST_F(StylesTest, AColourDragIsOneStep)
{
    const DocumentContent before = documentContent(store);
    for (int i = 1; i <= 20; ++i) {
        // The divisor is a double on purpose: integer division would give 0 for the first nineteen
        // values. The last pass gives 20 / 20.0 = 1, the red that redo must bring back.
        ASSERT_TRUE(store.setFillColor(QStringLiteral("s"), 0, Color{i / 20.0, 0, 0, 1}));
    }
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Change Fill"));
    store.undo();
    EXPECT_EQ(documentContent(store), before);
    store.redo();
    EXPECT_EQ(*layer("s").fills[0].paint.color(), (Color{1, 0, 0, 1}));
}

struct KeyCase {
    const char* name;
    // The number becomes the red channel of the colour, so successive calls make a real change and
    // can't pass as repeats.
    std::function<bool(DocumentStore&, double)> set;
};

class CoalescingKeys : public StylesTest, public ::testing::WithParamInterface<KeyCase> {};

// Two drags of the same element merge; a drag of another element is a step of its own.
TEST_P(CoalescingKeys, MergePerElement)
{
    const auto& set = GetParam().set;
    ASSERT_TRUE(set(store, 0.1));
    ASSERT_TRUE(set(store, 0.2));
    EXPECT_EQ(store.undoManager().undoCount(), 1);
    // Comes between two edits of the element under test. The count goes 1, 2, 3: the fill opens a
    // second step, and the 0.4 opens a third instead of joining the first. In the gradient and
    // border cases the layer is the same, so the layer's id alone isn't enough to decide what
    // merges.
    ASSERT_TRUE(store.setFillColor(QStringLiteral("s"), 0, Color{0.3, 0, 0, 1}));
    ASSERT_TRUE(set(store, 0.4));
    EXPECT_EQ(store.undoManager().undoCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, CoalescingKeys,
    ::testing::Values(
        KeyCase{"gradientStop", [](DocumentStore& s, double v) { return s.setGradientStopColor("s", 1, 0, Color{v, 0, 0, 1}); }},
        KeyCase{"border", [](DocumentStore& s, double v) { return s.setBorderColor("s", 1, Color{v, 0, 0, 1}); }},
        KeyCase{"artboard", [](DocumentStore& s, double v) { return s.setArtboardBackground("ab", Color{v, 0, 0, 1}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Auto shapes ---------------------------------------------------------------------------------

TEST_F(StylesTest, NewAnchorCountResetsPerAnchorRadiiAndModes)
{
    ASSERT_TRUE(store.setAutoShape(QStringLiteral("star"), std::nullopt, 0.3)); // same ten anchors
    // Round brackets make ten entries of 2; braces would make the two entries 10 and 2.
    EXPECT_EQ(layer("star").pointRadii, std::vector<double>(10, 2));
    ASSERT_TRUE(store.setAutoShape(QStringLiteral("star"), 6, std::nullopt)); // twelve anchors
    // Fetched after both edits, since a reference from before them could show the older star.
    const Layer& star = layer("star");
    EXPECT_EQ(star.pointCount(), 12);
    EXPECT_TRUE(star.pointRadii.empty());
    EXPECT_EQ(star.curveModes, std::vector<CurveMode>(12, CurveMode::straight));
    // The outline is built anew with 6 × 2 = 12 anchors but still fits the old frame, so changing
    // the sides neither moves nor resizes the star.
    EXPECT_EQ(star.frame, QRectF(60, 0, 50, 50));
    EXPECT_TRUE(star.closed);
}

} // namespace
