#pragma once

// Pages the benchmarks share.
#include "core/Page.h"

namespace ql::bench {

// 20 artboards of 499 layers each (about 10,000): every tenth a text layer, the rest filled
// circles, a third of them red.
inline Page boardsPage()
{
    std::vector<Layer> boards;
    for (int b = 0; b < 20; ++b) {
        Layer board(LayerKind::group);
        board.isArtboard = true;
        board.name = QStringLiteral("Board %1").arg(b);
        board.frame = QRectF(b * 600, 0, 500, 500);
        std::vector<Layer> kids;
        for (int i = 0; i < 499; ++i) {
            Layer l(i % 10 == 0 ? LayerKind::text : LayerKind::path);
            l.name = QStringLiteral("Layer %1").arg(i);
            l.frame = QRectF(i % 25 * 20, i / 25 * 20, 18, 18);
            if (l.kind == LayerKind::text) {
                l.text.edit().text = QStringLiteral("Label %1").arg(i);
            } else {
                l.path = PathData::ellipse(QRectF(0, 0, 18, 18));
                l.fills = {Fill{Paint(i % 3 ? Color::black() : Color{1, 0, 0, 1}), 1, true}};
            }
            kids.push_back(std::move(l));
        }
        board.children = LayerList(kids);
        boards.push_back(std::move(board));
    }
    Page page(QStringLiteral("Big"));
    page.setLayers(LayerList(boards));
    return page;
}

// 10,000 top-level groups of four rectangles: 50,000 layers, and Select All picks 10,000.
inline Page groupedRectanglesPage()
{
    std::vector<Layer> top;
    top.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        std::vector<Layer> kids;
        for (int k = 0; k < 4; ++k) {
            Layer r(LayerKind::path);
            r.frame = QRectF(k * 12, 0, 10, 10);
            r.path = PathData::rect(QRectF(0, 0, 10, 10));
            kids.push_back(r);
        }
        Layer g(LayerKind::group);
        g.frame = QRectF((i % 100) * 60, (i / 100) * 20, 46, 10);
        g.children = LayerList(kids);
        top.push_back(g);
    }
    Page p(QStringLiteral("Big"));
    p.setLayers(LayerList(top));
    return p;
}

// 50,000 (or `count`) small filled rectangles at the top level, of many sizes, overlapping over
// 1880 by 1040 points.
inline Page flatLargePage(int count = 50000)
{
    std::vector<Layer> top;
    top.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Layer l(LayerKind::path);
        l.name = QStringLiteral("Layer %1").arg(i);
        l.frame = QRectF((i * 37) % 1880, (i * 53) % 1040, 10 + i % 30, 8 + i % 25);
        l.path = PathData::rect(QRectF(0, 0, 10, 10));
        l.fills = {Fill{Paint(Color{(i % 7) / 7.0, 0.5, 0.5, 1}), 1, true}};
        top.push_back(std::move(l));
    }
    Page p(QStringLiteral("Flat"));
    p.setLayers(LayerList(std::move(top)));
    return p;
}

} // namespace ql::bench
