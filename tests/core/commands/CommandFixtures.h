/*
 * Builds small in-memory pages for tests of commands. The layer builders each return a finished
 * layer by value, container() nests them, and pageOf() puts the result on a page; boardsPage()
 * combines them into a shared scene. Because a name doubles as the id, names within one page
 * should be unique. Child frames are measured from the parent's corner: front-black sits at x 10
 * although its board starts at x 600.
 */
#pragma once

#include "core/Layer.h"
#include "core/Page.h"

#include <QStringList>
#include <cmath>
#include <vector>

// Small pages for the command tests. Ids are the names, so expectations stay readable.
namespace cmdtest {

inline ql::Layer polygonPath(const QString& name, const QRectF& frame, const ql::Color& fill, int points = 4)
{
    ql::Layer l(ql::LayerKind::path);
    l.id = name;
    l.name = name;
    l.frame = frame;
    // A regular polygon inscribed in the frame: many anchors on a smooth outline.
    for (int i = 0; i < points; ++i) {
        // Angles start at the right edge and follow growing y. In an 80 by 80 frame with 4 points
        // the path runs (80,40), (40,80), (0,40), (40,0): a diamond, not a square. Points are
        // relative to the frame's corner, so the frame's position is left out.
        const double a = 2 * M_PI * i / points;
        const QPointF p(frame.width() / 2 * (1 + std::cos(a)), frame.height() / 2 * (1 + std::sin(a)));
        if (i == 0)
            l.path.moveTo(p);
        else
            l.path.lineTo(p);
    }
    l.path.close();
    l.fills = {ql::Fill{ql::Paint(fill), 1, true}};
    return l;
}

inline ql::Layer rectPath(const QString& name, const QRectF& frame, const ql::Color& fill = ql::Color::black())
{
    ql::Layer l(ql::LayerKind::path);
    l.id = name;
    l.name = name;
    l.frame = frame;
    // The outline starts at the origin because the frame already carries the position; using the
    // frame itself would shift the shape twice.
    l.path = ql::PathData::rect(QRectF(QPointF(), frame.size()));
    l.fills = {ql::Fill{ql::Paint(fill), 1, true}};
    return l;
}

inline ql::Layer textLayer(const QString& name, const QString& text, const QRectF& frame)
{
    ql::Layer l(ql::LayerKind::text);
    l.id = name;
    l.name = name;
    l.frame = frame;
    l.text.edit().text = text;
    return l;
}

// Both groups and artboards are group layers; the flag marks an artboard and also gives it a white
// background.
inline ql::Layer container(const QString& name, const QRectF& frame, std::vector<ql::Layer> kids, bool artboard)
{
    ql::Layer l(ql::LayerKind::group);
    l.id = name;
    l.name = name;
    l.frame = frame;
    l.isArtboard = artboard;
    if (artboard)
        l.artboardBackground = ql::Color::white();
    l.children = ql::LayerList(kids);
    return l;
}

inline ql::Page pageOf(std::vector<ql::Layer> layers)
{
    ql::Page p(QStringLiteral("Page 1"));
    p.setLayers(ql::LayerList(layers));
    return p;
}

// Lists the names of this level in order, without going into children.
inline QStringList names(const ql::LayerList& list)
{
    QStringList out;
    for (const ql::Layer& l : list)
        out << l.name;
    return out;
}

inline const ql::Color red{1, 0, 0, 1};
inline const ql::Color black = ql::Color::black();

// Front and Back boards with black and red shapes, a loose black shape, and a caption.
inline ql::Page boardsPage()
{
    // Black shapes sit at three depths: inside a board, in a group within a board, and loose on
    // the page. That lets a test tell a search by board from one over the whole page. The loose
    // shape has 90 points where the rectangles are simple outlines, so a minimum of 80 points
    // separates them.
    return pageOf({
        container(QStringLiteral("Back color"), QRectF(0, 0, 500, 500),
                  {rectPath(QStringLiteral("back-black"), QRectF(10, 10, 50, 50), black),
                   rectPath(QStringLiteral("back-red"), QRectF(100, 10, 50, 50), red),
                   container(QStringLiteral("Inner"), QRectF(200, 200, 100, 100),
                             {rectPath(QStringLiteral("inner-black"), QRectF(0, 0, 10, 10), black)}, false)},
                  true),
        container(QStringLiteral("Front"), QRectF(600, 0, 500, 500),
                  {rectPath(QStringLiteral("front-black"), QRectF(10, 10, 50, 50), black),
                   textLayer(QStringLiteral("caption"), QStringLiteral("Hello World"), QRectF(10, 100, 200, 30))},
                  true),
        polygonPath(QStringLiteral("loose-black"), QRectF(1200, 0, 80, 80), black, 90),
    });
}

} // namespace cmdtest
