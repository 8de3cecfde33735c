#pragma once

#include "canvas/CanvasActions.h"
#include "canvas/PageCanvas.h"
#include "canvas/tools/MoveTool.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace ql::test {

inline Layer box(const QString& id, double x, double y, double w, double h, Color color = Color{1, 0, 0, 1})
{
    Layer l;
    l.id = id;
    l.name = id;
    l.kind = LayerKind::path;
    l.frame = QRectF(x, y, w, h);
    l.path = PathData::rect(QRectF(0, 0, w, h));
    l.fills.push_back(Fill{Paint(color), 1});
    return l;
}

inline Layer group(const QString& id, std::vector<Layer> children, QRectF frame = QRectF(0, 0, 0, 0))
{
    Layer g;
    g.id = id;
    g.name = id;
    g.kind = LayerKind::group;
    g.frame = frame;
    g.children = LayerList(children);
    return g;
}

inline Layer artboard(const QString& id, QRectF frame, std::vector<Layer> children)
{
    Layer a = group(id, std::move(children), frame);
    a.isArtboard = true;
    a.artboardBackground = Color::white();
    return a;
}

inline Page pageOf(std::vector<Layer> layers, const QString& name = QStringLiteral("P"))
{
    Page p(name);
    p.setLayers(LayerList(layers));
    return p;
}

// A canvas of a given size holding a page, composed (a large one apart, waited for), at scale 1
// from the origin.
inline void load(PageCanvas& canvas, const Page& page, QSize size = QSize(400, 300))
{
    canvas.resize(size);
    canvas.page = page;
    canvas.adoptPage();
    canvas.finishComposing();
}

// Shows the canvas's selection moved live by an offset, as a move drag with Command held (no
// snapping) shows it; the first call starts the move.
inline void showMove(PageCanvas& canvas, QPointF offset)
{
    MoveTool& move = canvas.moveTool();
    if (!move.isActive())
        move.startMove(QPointF(0, 0), *canvas.selected().begin(), canvas.selected(), canvas.actions());
    move.drag(Pointer{offset, Qt::ControlModifier}, canvas.actions());
}

inline void endMove(PageCanvas& canvas)
{
    canvas.moveTool().release(Pointer{}, canvas.actions());
}

inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace ql::test
