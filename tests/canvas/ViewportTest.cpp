// Zooming, fitting, the zoom intents and the published viewport.
#include "CanvasFixtures.h"

#include "canvas/CanvasRepresentable.h"

using namespace ql;
using namespace ql::test;

TEST(Viewport, ZoomClampsAndKeepsThePointStill)
{
    PageCanvas c;
    c.resize(800, 600);
    c.zoom(2, {100, 50});
    EXPECT_EQ(c.scale(), 2);
    EXPECT_EQ(c.origin(), QPointF(50, 25));
    EXPECT_EQ(c.viewPoint({100, 50}), QPointF(100, 50));
    c.zoom(100, {0, 0});
    EXPECT_EQ(c.scale(), 64);
    const QPointF before = c.origin();
    c.zoom(80, {500, 500}); // already at the limit: nothing moves
    EXPECT_EQ(c.origin(), before);
    c.zoom(0.001, {0, 0});
    EXPECT_EQ(c.scale(), 0.01);
    c.zoom(std::nan(""), {0, 0});
    c.zoom(2, {std::numeric_limits<double>::infinity(), 0});
    EXPECT_EQ(c.scale(), 0.01);
}

TEST(Viewport, FitUsesNinetyFourPercentAndCentres)
{
    PageCanvas c;
    c.resize(800, 600);
    c.fit(QRectF(0, 0, 1000, 500));
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    EXPECT_NEAR(c.viewPoint({500, 250}).x(), 400, 1e-9);
    EXPECT_NEAR(c.viewPoint({500, 250}).y(), 300, 1e-9);

    c.fit(QRectF(0, 0, 0, 500));
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    c.fit(QRectF(0, 0, std::numeric_limits<double>::infinity(), 5));
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    PageCanvas narrow;
    narrow.resize(1, 600);
    narrow.fit(QRectF(0, 0, 10, 10));
    EXPECT_EQ(narrow.scale(), 1);
}

TEST(Viewport, PublishesOriginAndScale)
{
    PageCanvas c;
    EXPECT_EQ(c.objectName(), "canvas-viewport");
    c.setScale(0.5);
    c.setOrigin({-20.5, 10.9});
    EXPECT_EQ(c.accessibilityValue(), "-20,10,0.500");
    c.setOrigin({-0.5, 120.2});
    c.setScale(1.5);
    EXPECT_EQ(c.accessibilityValue(), "0,120,1.500");
    c.setOriginX(std::nan("")); // never written
    EXPECT_EQ(c.accessibilityValue(), "0,120,1.500");
}

TEST(Viewport, ZoomIntentsLandOnTheirNumbers)
{
    PageCanvas c;
    load(c, pageOf({box("a", 0, 0, 1000, 500), box("b", 100, 100, 40, 30)}), QSize(800, 600));
    CanvasRepresentable::apply(ZoomIntent::fit, c);
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    const QPointF centre = c.pagePoint({400, 300});

    CanvasRepresentable::apply(ZoomIntent::zoomIn, c);
    EXPECT_NEAR(c.scale(), 0.752 * 1.25, 1e-12);
    EXPECT_NEAR(c.pagePoint({400, 300}).x(), centre.x(), 1e-9);
    CanvasRepresentable::apply(ZoomIntent::zoomOut, c);
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);
    CanvasRepresentable::apply(ZoomIntent::actualSize, c);
    EXPECT_EQ(c.scale(), 1);
    EXPECT_NEAR(c.pagePoint({400, 300}).y(), centre.y(), 1e-9);

    c.setSelected({"b"});
    CanvasRepresentable::apply(ZoomIntent::toSelection, c);
    EXPECT_NEAR(c.scale(), std::min(800 / 40.0, 600 / 30.0) * 0.94, 1e-12);
    EXPECT_NEAR(c.pagePoint({400, 300}).x(), 120, 1e-9);

    c.setSelected({});
    CanvasRepresentable::apply(ZoomIntent::toSelection, c); // no selection: fit
    EXPECT_NEAR(c.scale(), 0.752, 1e-12);

    for (int i = 0; i < 40; ++i)
        CanvasRepresentable::apply(ZoomIntent::zoomIn, c);
    EXPECT_EQ(c.scale(), 64);
}
