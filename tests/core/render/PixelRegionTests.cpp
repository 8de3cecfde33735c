#include "core/picture/Trim.h"
#include "core/picture/Wand.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace ql;

namespace {

// A blue picture of 20 × 10 pixels with a red block at columns 4…7, rows 2…5, and a one-pixel
// red hole-free notch: pixel (8, 2) is red too, joined to the block by its edge.
QImage blocks()
{
    QImage img(20, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0, 0, 255));
    for (int y = 2; y <= 5; ++y)
        for (int x = 4; x <= 7; ++x)
            img.setPixel(x, y, qRgb(255, 0, 0));
    img.setPixel(8, 2, qRgb(250, 5, 0));
    return img;
}

std::vector<QPointF> pts(std::initializer_list<std::pair<double, double>> list)
{
    std::vector<QPointF> out;
    for (auto [x, y] : list)
        out.emplace_back(x, y);
    return out;
}

} // namespace

TEST(Wand, OutlineFollowsPixelEdgesClockwise)
{
    // Within tolerance the notch belongs to the block; with none it does not.
    EXPECT_EQ(Wand::outline(blocks(), QPointF(5.5, 3.5), 10),
              pts({{4, 2}, {9, 2}, {9, 3}, {8, 3}, {8, 6}, {4, 6}}));
    EXPECT_EQ(Wand::outline(blocks(), QPointF(5.5, 3.5), 0), pts({{4, 2}, {8, 2}, {8, 6}, {4, 6}}));
    EXPECT_EQ(Wand::outline(blocks(), QPointF(8.2, 2.9), 0), pts({{8, 2}, {9, 2}, {9, 3}, {8, 3}}));
}

TEST(Wand, OuterEdgeOfARegionWithAHoleAndDiagonalNeighbours)
{
    // The blue around the block: its outer edge is the picture's edge; the block is its hole.
    EXPECT_EQ(Wand::outline(blocks(), QPointF(0, 0), 0), pts({{0, 0}, {20, 0}, {20, 10}, {0, 10}}));
    // Two pixels touching at a corner only are two regions.
    QImage diagonal(4, 4, QImage::Format_ARGB32_Premultiplied);
    diagonal.fill(Qt::white);
    diagonal.setPixel(1, 1, qRgb(0, 0, 0));
    diagonal.setPixel(2, 2, qRgb(0, 0, 0));
    EXPECT_EQ(Wand::outline(diagonal, QPointF(2.5, 2.5), 0), pts({{2, 2}, {3, 2}, {3, 3}, {2, 3}}));
}

TEST(Wand, NothingOutsideOrOnTransparentPixels)
{
    QImage img = blocks();
    img.setPixel(0, 9, 0);
    for (const QPointF at : {QPointF(-0.5, 1), QPointF(20, 1), QPointF(1, 10), QPointF(0.5, 9.5), QPointF(qQNaN(), 1)})
        EXPECT_FALSE(Wand::outline(img, at, 32)) << at.x() << "," << at.y();
    EXPECT_FALSE(Wand::outline(QImage(), QPointF(0, 0), 32));
}

TEST(Trim, BoundsOfPixelsAboveTheAlpha)
{
    QImage img(10, 4, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    EXPECT_FALSE(Trim::contentBounds(img, 8));
    img.setPixel(2, 1, qRgba(0, 0, 0, 9));
    img.setPixel(6, 2, qRgba(0, 0, 0, 255));
    img.setPixel(9, 3, qRgba(0, 0, 0, 8)); // not above 8
    EXPECT_EQ(Trim::contentBounds(img, 8), QRectF(0.2, 0.25, 0.5, 0.5));
    EXPECT_EQ(Trim::contentBounds(img, 9), QRectF(0.6, 0.5, 0.1, 0.25));
    img.fill(Qt::black);
    EXPECT_EQ(Trim::contentBounds(img, 8), QRectF(0, 0, 1, 1));
}
