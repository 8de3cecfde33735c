/*
 * Feeds SVG path data to the parser and checks the number of elements and the bounds, or, for bad
 * data, that it returns nothing and sets an error.
 */
#include "core/commands/PathDataParser.h"

#include <gtest/gtest.h>

using ql::PathElement;

TEST(PathDataParser, ReadsEveryCommand)
{
    struct Case {
        const char* d;
        int elements;
        QRectF bounds;
    };
    // S and T mirror the last control point, so the second curve dips as far as the first one
    // rises: 0.75 × 10 = 7.5 for the cubic and 0.5 × 10 = 5 for the quadratic. The last row runs
    // its numbers together and reads as (10,-1.5) and (0.5,0.5).
    const Case cases[] = {
        {"M0 0 L10 0 L10 10 Z", 4, QRectF(0, 0, 10, 10)},
        {"m5,5 l10,0 0,10 -10,0z", 5, QRectF(5, 5, 10, 10)},
        {"M0 0 H20 V10 h-20 z", 5, QRectF(0, 0, 20, 10)},
        {"M0 0 C0 10 10 10 10 0 S20 -10 20 0", 3, QRectF(0, -7.5, 20, 15)},
        {"M0 0 Q5 10 10 0 T20 0", 3, QRectF(0, -5, 20, 10)},
        {"M0 0 A10 10 0 0 1 20 0", 3, QRectF(0, -10, 20, 10)},
        {"M0,0a10,10 0 1 0 0.001 0z", 0, QRectF(-10, -0.0005, 20, 20)},
        {"M1e1-1.5.5.5", 2, QRectF(0.5, -1.5, 9.5, 2)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.d);
        QString error;
        const auto path = ql::parseSvgPathData(QString::fromLatin1(k.d), &error);
        ASSERT_TRUE(path) << error.toStdString();
        // 0 in the table means that the count is not checked.
        if (k.elements) {
            EXPECT_EQ(int(path->elements().size()), k.elements);
        }
        const QRectF b = path->bounds();
        EXPECT_NEAR(b.x(), k.bounds.x(), 0.01);
        EXPECT_NEAR(b.y(), k.bounds.y(), 0.01);
        EXPECT_NEAR(b.width(), k.bounds.width(), 0.01);
        EXPECT_NEAR(b.height(), k.bounds.height(), 0.01);
    }
}

TEST(PathDataParser, NewContourAfterClose)
{
    const auto path = ql::parseSvgPathData(QStringLiteral("M0 0 L10 0 L10 10 Z L5 20"));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->contourCount(), 2);
    // Drawing on after Z starts a new contour, with an implied move to where the closed one began.
    EXPECT_EQ(path->elements()[4].type, PathElement::Type::move);
    EXPECT_EQ(path->elements()[4].p[0], QPointF(0, 0));
}

TEST(PathDataParser, RejectsBadData)
{
    // Among these are half a coordinate pair, a number too large for a double, an arc flag other
    // than 0 or 1 and a curve that lacks its end point.
    for (const char* d : {"", "   ", "L", "M0", "M0 0 X5 5", "5 5", "M0 0 L1e999 0", "M0 0 A5 5 0 2 0 10 10", "M0 0 C1 1 2 2"}) {
        QString error;
        EXPECT_FALSE(ql::parseSvgPathData(QString::fromLatin1(d), &error)) << d;
        EXPECT_FALSE(error.isEmpty()) << d;
    }
}
