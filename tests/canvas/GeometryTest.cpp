// Rectangle rules, canvas geometry and the spatial index.
#include "CanvasFixtures.h"

#include "canvas/Rects.h"
#include "canvas/SpatialIndex.h"
#include "core/geom/Geometry.h"

#include <QRandomGenerator>
#include <cmath>

using namespace ql;
using namespace ql::test;

TEST(Rects, UnionKeepsZeroSizeRectanglesAndSkipsNonFinite)
{
    std::optional<QRectF> acc;
    acc = rects::united(acc, QRectF(10, 10, 0, 0)); // a point
    ASSERT_TRUE(acc);
    EXPECT_EQ(*acc, QRectF(10, 10, 0, 0));
    acc = rects::united(acc, QRectF(20, 5, 0, 10)); // a vertical line
    EXPECT_EQ(*acc, QRectF(10, 5, 10, 10));
    acc = rects::united(acc, QRectF(std::nan(""), 0, 5, 5));
    EXPECT_EQ(*acc, QRectF(10, 5, 10, 10));
    // Qt's own union forgets the point.
    EXPECT_EQ(QRectF(10, 10, 0, 0).united(QRectF(20, 20, 5, 5)), QRectF(20, 20, 5, 5));
}

TEST(Rects, ContainmentIsHalfOpen)
{
    const QRectF r(0, 0, 10, 10);
    struct Case {
        QPointF p;
        bool inside;
    } cases[] = {{{0, 0}, true}, {{9.999, 9.999}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-0.001, 5}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(rects::contains(r, c.p), c.inside) << c.p.x() << "," << c.p.y();
    EXPECT_FALSE(rects::contains(QRectF(3, 3, 0, 0), QPointF(3, 3)));
    EXPECT_TRUE(rects::isEmpty(QRectF(0, 0, 0, 5)));
    EXPECT_EQ(rects::spanned({10, 10}, {4, 30}), QRectF(4, 10, 6, 20));
}

TEST(CanvasGeometry, ShapeRectConstraintAndAnchors)
{
    EXPECT_EQ(PageCanvas::shapeRect({10, 10}, {4, 30}, true), QRectF(-10, 10, 20, 20));
    EXPECT_EQ(PageCanvas::shapeRect({10, 10}, {4, 30}, false), QRectF(4, 10, 6, 20));
    const QPointF a = PageCanvas::constrained({10, 4}, {0, 0});
    EXPECT_NEAR(a.x(), 10, 1e-9);
    EXPECT_NEAR(a.y(), 0, 1e-9);
    const QPointF b = PageCanvas::constrained({10, 6}, {0, 0});
    EXPECT_NEAR(b.x(), 8, 1e-9);
    EXPECT_NEAR(b.y(), 8, 1e-9);
    EXPECT_EQ(PageCanvas::constrained({3, 3}, {3, 3}), QPointF(3, 3));
    EXPECT_EQ(PageCanvas::anchorPoint(PageCanvas::Handle::n, QRectF(0, 0, 100, 50)), QPointF(0, 50));
    EXPECT_EQ(PageCanvas::anchorPoint(PageCanvas::Handle::nw, QRectF(0, 0, 100, 50)), QPointF(100, 50));
    EXPECT_EQ(PageCanvas::handlePoint(PageCanvas::Handle::e, QRectF(0, 0, 100, 50)), QPointF(100, 25));
}

TEST(CanvasGeometry, EdgeHandlesScaleOneAxisOnly)
{
    const QRectF r(0, 0, 100, 50);
    using H = PageCanvas::Handle;
    struct Case {
        H handle;
        QPointF to;
        bool proportional;
        QSizeF expected;
    } cases[] = {
        {H::e, {150, 90}, false, {1.5, 1}},   // the pointer's y does not matter
        {H::s, {300, 100}, false, {1, 2}},
        {H::w, {-100, 0}, false, {2, 1}},
        {H::se, {200, 75}, false, {2, 1.5}},
        {H::se, {200, 75}, true, {2, 2}},
        {H::e, {150, 0}, true, {1.5, 1.5}},
        {H::e, {std::nan(""), 0}, false, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageCanvas::resizeFactors(c.handle, r, c.to, c.proportional), c.expected) << int(c.handle);
    EXPECT_EQ(PageCanvas::resizeFactors(H::e, QRectF(0, 0, 0, 50), {10, 0}, false), QSizeF(1, 1));
}

TEST(CanvasGeometry, FramesOfRotatedGroupsArtboardsAndMissingIds)
{
    Layer inner = box("r", 0, 0, 10, 10);
    Layer g = group("g", {inner}, QRectF(100, 100, 10, 10));
    g.rotation = 90;
    Layer sticking = box("s", -50, -50, 200, 10);
    const Page p = pageOf({g, artboard("ab", QRectF(0, 300, 100, 100), {sticking})});
    const PageGeometry geometry(p);
    const auto t = geometry.transform("r");
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->m12(), 1, 1e-9); // the group's rotation reaches the child
    EXPECT_FALSE(geometry.transform("missing"));
    EXPECT_EQ(geometry.bounds("ab"), QRectF(0, 300, 100, 100));

    PageCanvas canvas;
    canvas.page = p;
    EXPECT_EQ(canvas.unskewedTransform("r"), geometry.transform("r"));
}

TEST(SpatialIndex, AnswersTheSameItemsAsALinearScan)
{
    QRandomGenerator rng(7);
    auto randomBounds = [&](int count) {
        std::vector<QRectF> bounds;
        for (int i = 0; i < count; ++i)
            bounds.emplace_back(rng.bounded(2000.0), rng.bounded(2000.0), rng.bounded(60.0), rng.bounded(60.0));
        bounds.emplace_back(-5000, -5000, 10000, 10000); // spans the whole grid
        bounds.emplace_back();                            // no bounds: always answered
        bounds.emplace_back(std::nan(""), 0, 1, 1);
        bounds.emplace_back(3000, 3000, 0, 30); // a vertical line
        return bounds;
    };
    // One index rebuilt again and again, larger and smaller: nothing of an earlier one stays.
    // Then some of its items are given new bounds in place (far off, into nothing, out of the
    // always-answered list, twice), and it answers as a scan of the new bounds does.
    SpatialIndex index;
    for (const int count : {3000, 20, 0, 5000}) {
      std::vector<QRectF> bounds = randomBounds(count);
      index.rebuild(bounds);
      ASSERT_EQ(index.size(), int(bounds.size()));
      for (const bool moved : {false, true}) {
        SCOPED_TRACE(std::to_string(count) + (moved ? ", items moved in place" : ""));
        if (moved) {
            std::vector<std::pair<int, QRectF>> items;
            for (int k = 0; k < int(bounds.size()) && k < 200; k += 7)
                items.emplace_back(k, QRectF(rng.bounded(2000.0), rng.bounded(2000.0), rng.bounded(60.0), rng.bounded(60.0)));
            items.emplace_back(int(bounds.size()) - 4, QRectF(40, 40, 10, 10)); // was spanning everything
            items.emplace_back(int(bounds.size()) - 3, QRectF(900, 900, 5, 5)); // had no bounds
            if (bounds.size() > 30) {
                items.emplace_back(1, QRectF(9000, 9000, 20, 20)); // outside the grid
                items.emplace_back(2, QRectF());                   // into nothing: always answered
                items.emplace_back(8, QRectF(100, 100, -30, 20)); // and again, backwards
            }
            ASSERT_TRUE(index.move(items));
            for (const auto& [i, b] : items)
                bounds[size_t(i)] = b.normalized();
            // Past a few hundred, nothing is moved: the index must be made again.
            std::vector<std::pair<int, QRectF>> many;
            for (int k = 0; k < 400; ++k)
                many.emplace_back(k % int(bounds.size()), QRectF(0, 0, 1, 1));
            EXPECT_FALSE(index.move(many));
        }
        for (int q = 0; q < 200; ++q) {
            // Small areas, and areas over many cells (each item answered once).
            const double side = q % 2 ? 40.0 : 400.0;
            const QRectF area(rng.bounded(2100.0) - 50, rng.bounded(2100.0) - 50, rng.bounded(side), rng.bounded(side));
            std::vector<int> expected;
            for (int i = 0; i < int(bounds.size()); ++i) {
                const QRectF& b = bounds[size_t(i)];
                const bool unusable = !rects::isFinite(b) || b.isNull();
                if (unusable || (b.left() <= area.right() && area.left() <= b.right() && b.top() <= area.bottom()
                                 && area.top() <= b.bottom()))
                    expected.push_back(i);
            }
            EXPECT_EQ(index.query(area), expected);
        }
        if (!moved) {
            EXPECT_EQ(index.query(QRectF(3000, 3010, 0, 0)).size(), 4u); // the line, the big one, two unusable
        }
      }
    }
    index.clear();
    EXPECT_EQ(index.size(), 0);
    EXPECT_TRUE(index.query(QRectF(0, 0, 3000, 3000)).empty());
}
