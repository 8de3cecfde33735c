/*
 * Checks editing of a path as a list of anchors with handles, modes and radii. Outlines are turned
 * into that form, changed by inserting, removing, cutting, bending or aligning, and then compared
 * by anchor positions or converted back to path data. The last test puts an edited path into a
 * layer, where frame, path, modes and radii must change together. Segment i starts at anchor i, a
 * numbering shared by insertion, cutting and hit testing.
 */
#include "OpsFixtures.h"

#include "core/ops/VectorPath.h"

#include <gtest/gtest.h>

using namespace ql;
using namespace ql::testing;

namespace {

VectorPath openLine(int n)
{
    std::vector<VectorPoint> pts;
    for (int i = 0; i < n; ++i)
        pts.emplace_back(QPointF(i * 10, 0));
    return VectorPath(pts, false);
}

} // namespace

TEST(VectorPath, RoundTripsOutlinesWithModesAndRadii)
{
    const PathData shapes[] = {PathData::rect({0, 0, 10, 20}), PathData::ellipse({0, 0, 100, 50})};
    for (const PathData& p : shapes) {
        const VectorPath v(p);
        EXPECT_TRUE(v.closed);
        EXPECT_EQ(v.count(), 4);
        EXPECT_EQ(v.toPathData().bounds(), p.bounds());
        Layer l(LayerKind::path);
        l.path = v.toPathData();
        EXPECT_EQ(*l.pointCount(), 4);
    }
    EXPECT_EQ(VectorPath(PathData::ellipse({0, 0, 100, 100})).points[0].mode, CurveMode::mirrored);
    // Modes and radii are given one per anchor. A radius of -1 means the anchor has none of its
    // own.
    const VectorPath given(PathData::rect({0, 0, 10, 10}), {CurveMode::free, CurveMode::free, CurveMode::free, CurveMode::aligned}, {1, -1, 2, -1});
    EXPECT_EQ(given.points[3].mode, CurveMode::aligned);
    EXPECT_EQ(given.points[2].radius, 2);

    PathData two;
    two.moveTo({0, 0});
    two.lineTo({10, 0});
    two.lineTo({10, 10});
    two.close();
    two.moveTo({2, 2});
    two.lineTo({4, 2});
    two.lineTo({4, 4});
    two.close();
    const VectorPath holes(two);
    // Anchors are numbered on through the contours, 0 to 2 and then 3 to 5. A step past the end
    // must return to 0, not run on to 3, or the two triangles would be joined.
    EXPECT_EQ(holes.count(), 6);
    EXPECT_EQ(holes.next(2), 0); // wraps within its contour
    EXPECT_EQ(holes.previous(3), 5);
    EXPECT_EQ(holes.toPathData(), two);
}

TEST(VectorPath, EditingTable)
{
    struct Case {
        const char* what;
        std::function<bool(VectorPath&)> op;
        int count;
        bool closed;
    };
    // Inserting on segment i returns i + 1, so the closing segment 3 gives 4. Cutting the closed
    // path at 1 removes the segment from (10, 0) to (10, 10) and starts the path at the latter;
    // the result is empty because no second piece comes off. Each operation returns true when it
    // behaves as expected, refusals included.
    const Case cases[] = {
        {"insert on a line", [](VectorPath& v) { return v.insertPoint(1, 0.5) == 2; }, 5, true},
        {"insert refuses t at an end", [](VectorPath& v) { return !v.insertPoint(1, 1.0); }, 4, true},
        {"insert on the closing segment", [](VectorPath& v) { return v.insertPoint(3, 0.5) == 4; }, 5, true},
        {"remove", [](VectorPath& v) { return v.removePoint(0); }, 3, true},
        {"remove out of range", [](VectorPath& v) { return !v.removePoint(7); }, 4, true},
        {"cut opens a closed path", [](VectorPath& v) { return !v.cut(1) && v.points[0].anchor == QPointF(10, 10); }, 4, false},
        {"bend", [](VectorPath& v) { return v.bend(0, {5, -10}) && v.points[0].hasOut; }, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VectorPath v(PathData::rect({0, 0, 10, 10}));
        EXPECT_TRUE(c.op(v));
        EXPECT_EQ(v.count(), c.count);
        EXPECT_EQ(v.closed, c.closed);
    }
}

TEST(VectorPath, InsertOnCurveKeepsShape)
{
    VectorPath v(PathData::ellipse({0, 0, 100, 100}));
    // Splitting at 0.5 makes the first half a segment of its own, so the point at 0.25 on the old
    // curve must be the point at 0.5 on the new one.
    const QPointF before = VectorPath::evaluate(v.points[0], v.points[1], 0.25);
    ASSERT_EQ(v.insertPoint(0, 0.5), 1);
    const QPointF after = VectorPath::evaluate(v.points[0], v.points[1], 0.5);
    EXPECT_NEAR(before.x(), after.x(), 1e-9);
    EXPECT_NEAR(before.y(), after.y(), 1e-9);
}

TEST(VectorPath, InsertOnALineLandsAtTheFoundPoint)
{
    // The probe lies 3 off the line, so the nearest point is (x, 0). Hit testing, evaluating and
    // inserting must read t the same way on a segment without handles, or the anchor would land
    // elsewhere. Positions off the middle matter, since different readings of t can agree at 50.
    for (double x : {5.0, 30.0, 50.0, 91.0}) {
        VectorPath v({VectorPoint(QPointF(0, 0)), VectorPoint(QPointF(100, 0))}, false);
        const auto hit = v.closestSegment(QPointF(x, 3), 10);
        ASSERT_TRUE(hit);
        const QPointF shown = VectorPath::evaluate(v.points[0], v.points[1], hit->t);
        ASSERT_EQ(v.insertPoint(0, hit->t), 1);
        EXPECT_NEAR(v.points[1].anchor.x(), x, 1e-6);
        EXPECT_NEAR(v.points[1].anchor.x(), shown.x(), 1e-9);
    }
}

TEST(VectorPath, CuttingOpenPaths)
{
    VectorPath middle = openLine(5);
    ASSERT_TRUE(middle.canCut(2));
    // The segment from (20, 0) to (30, 0) goes. The path keeps anchors 0 to 2, and the two at 30
    // and 40 are returned.
    const auto off = middle.cut(2);
    ASSERT_TRUE(off);
    EXPECT_EQ(middle.count(), 3);
    EXPECT_EQ(off->count(), 2);
    EXPECT_EQ(off->points[0].anchor, QPointF(30, 0));

    VectorPath end = openLine(4);
    // An empty result does not mean nothing changed: the path has lost its first anchor and now
    // starts at 10.
    EXPECT_FALSE(end.cut(0)); // a lone anchor is dropped, nothing split off
    EXPECT_EQ(end.count(), 3);
    EXPECT_EQ(end.points[0].anchor, QPointF(10, 0));

    VectorPath two = openLine(2);
    // Cutting the only segment would leave two lone anchors and no path.
    EXPECT_FALSE(two.canCut(0));
    EXPECT_FALSE(two.canCut(1)); // no segment after the last anchor of an open path
}

TEST(VectorPath, ClosestSegmentAndAlign)
{
    const VectorPath v(PathData::rect({0, 0, 100, 100}));
    // Segment 2 is the bottom side, from (100, 100) to (0, 100). The probe is 2 above its middle,
    // hence t = 0.5.
    const auto hit = v.closestSegment({50, 98}, 5);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->segment, 2);
    EXPECT_NEAR(hit->distance, 2, 1e-6);
    EXPECT_NEAR(hit->t, 0.5, 1e-6);
    EXPECT_FALSE(v.closestSegment({50, 50}, 5));

    VectorPath a(PathData::rect({0, 0, 100, 100}));
    // The chosen anchors line up with the outermost of them: 1 at x = 100 moves to the x = 0 of
    // anchor 3. The result says whether anything moved.
    EXPECT_TRUE(a.align({1, 3}, AlignEdge::left));
    EXPECT_EQ(a.points[1].anchor, QPointF(0, 0));
    EXPECT_TRUE(a.align({0, 2}, AlignEdge::top));
    EXPECT_EQ(a.points[2].anchor, QPointF(100, 0));
    EXPECT_FALSE(a.align({0, 2}, AlignEdge::top)); // already lined up
}

TEST(VectorPoint, HandlesFollowTheMode)
{
    VectorPoint p(QPointF(0, 0));
    p.convert(CurveMode::mirrored, QPointF(-10, 0), QPointF(10, 0));
    EXPECT_TRUE(p.hasIn && p.hasOut);
    // True selects the outgoing handle. In mirrored mode the other becomes its exact opposite, (0,
    // -5).
    p.setHandle(true, {0, 5});
    EXPECT_EQ(p.in, QPointF(0, -5));
    p.mode = CurveMode::aligned;
    p.in = QPointF(0, -2);
    // Aligned mode turns the other handle but keeps its length: the incoming one stays 2 long and
    // now points away from (4, 0), at (-2, 0).
    p.setHandle(true, {4, 0});
    EXPECT_NEAR(p.in.x(), -2, 1e-9);
    p.convert(CurveMode::straight, std::nullopt, std::nullopt);
    EXPECT_FALSE(p.hasIn || p.hasOut);
}

TEST(PlacePath, ReframesAndKeepsModesAndRadii)
{
    Layer l = rectLayer("L", {100, 100, 10, 10});
    std::vector<VectorPoint> pts{VectorPoint({-5, -5}), VectorPoint({15, -5}), VectorPoint({15, 15})};
    pts[1].mode = CurveMode::free;
    // The points are relative to the frame's corner at 100 and span -5 to 15, so the frame moves
    // to 95 and grows to 20, while the path is shifted to start at 0.
    ASSERT_TRUE(placePath(l, VectorPath(pts, false)));
    EXPECT_EQ(l.frame, QRectF(95, 95, 20, 20));
    EXPECT_EQ(l.path.bounds(), QRectF(0, 0, 20, 20));
    EXPECT_FALSE(l.closed);
    EXPECT_EQ(l.curveModes[1], CurveMode::free);
    EXPECT_TRUE(l.pointRadii.empty()); // no anchor had a radius of its own
    // A radius of 0 counts as the anchor's own, so the list is now written, with -1 for the
    // others.
    pts[2].radius = 0;
    ASSERT_TRUE(placePath(l, VectorPath(pts, true)));
    EXPECT_EQ(l.pointRadii, (std::vector<double>{-1, -1, 0}));
    // A coordinate that is not a number makes the placement fail.
    pts[0].anchor = QPointF(std::nan(""), 0);
    EXPECT_FALSE(placePath(l, VectorPath(pts, true)));
}
