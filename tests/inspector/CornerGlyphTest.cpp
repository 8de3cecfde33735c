#include "core/geom/Outline.h"
#include "inspector/CornerGlyph.h"

#include <gtest/gtest.h>

namespace ql::test {
namespace {

TEST(CornerGlyph, OnePicturePerStyleMadeOnce)
{
    for (CornerStyle style : kAllCornerStyles) {
        const QIcon& a = CornerGlyph::image(style);
        EXPECT_EQ(&a, &CornerGlyph::image(style));
        EXPECT_EQ(a.availableSizes().value(0), QSize(30, 30)); // 15 points at twice the density
    }
    EXPECT_NE(CornerGlyph::image(CornerStyle::rounded).cacheKey(), CornerGlyph::image(CornerStyle::smooth).cacheKey());
}

TEST(RoundableCorners, CountsJoinsOfStraightSegmentsOnly)
{
    PathData rect = PathData::rect(QRectF(0, 0, 10, 10));
    EXPECT_EQ(roundableCorners(rect), 4);
    PathData open;
    open.moveTo({0, 0});
    open.lineTo({10, 0});
    open.lineTo({10, 10});
    EXPECT_EQ(roundableCorners(open), 1); // the ends of an open path are no corners
    PathData curved;
    curved.moveTo({0, 0});
    curved.lineTo({10, 0});
    curved.cubicTo({15, 5}, {15, 10}, {10, 10});
    curved.lineTo({0, 10});
    curved.close();
    // The corner before the curve and the one the curve arrives at can't be rounded.
    EXPECT_EQ(roundableCorners(curved), 2);
    PathData straight;
    straight.moveTo({0, 0});
    straight.lineTo({5, 0});
    straight.lineTo({10, 0});
    EXPECT_EQ(roundableCorners(straight), 0);
}

} // namespace
} // namespace ql::test
