#include "EditCases.h"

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
