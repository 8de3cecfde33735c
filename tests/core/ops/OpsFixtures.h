/*
 * Builds small layer trees and pages for tests of page operations and reads results back from
 * them. A layer's id doubles as its name, and its path starts at the origin with the frame's size,
 * so the frame alone carries the position. The builders nest: layers go into a group or artboard,
 * that goes into a page, and the page is then asked for bounds or child order.
 */
#pragma once

#include "core/Page.h"
#include "core/geom/Geometry.h"

#include <QRectF>
#include <cmath>

namespace ql::testing {

inline Layer rectLayer(const QString& id, QRectF frame)
{
    Layer l(LayerKind::path);
    l.id = id;
    l.name = id;
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    return l;
}

inline Layer ellipseLayer(const QString& id, QRectF frame)
{
    Layer l = rectLayer(id, frame);
    l.path = PathData::ellipse(QRectF(QPointF(0, 0), frame.size()));
    return l;
}

inline Layer groupLayer(const QString& id, QRectF frame, std::vector<Layer> kids, double rotation = 0)
{
    Layer g(LayerKind::group);
    g.id = id;
    g.name = id;
    g.frame = frame;
    g.rotation = rotation;
    g.children = LayerList(kids);
    return g;
}

inline Layer artboardLayer(const QString& id, QRectF frame, std::vector<Layer> kids = {})
{
    Layer a = groupLayer(id, frame, std::move(kids));
    a.isArtboard = true;
    return a;
}

inline Page pageOf(std::vector<Layer> top)
{
    Page p(QStringLiteral("Page 1"));
    p.setLayers(LayerList(top));
    return p;
}

// An id without bounds gives an empty rectangle, not a failure, so a wrong id shows only in the
// comparison that follows.
inline QRectF pageBounds(const Page& page, const QString& id)
{
    return PageGeometry(page).bounds(id).value_or(QRectF());
}

// The comparisons are strict, so a NaN in either rectangle gives false.
inline bool near(const QRectF& a, const QRectF& b, double eps = 1e-6)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps && std::abs(a.width() - b.width()) < eps
        && std::abs(a.height() - b.height()) < eps;
}

inline int cubicCount(const PathData& p)
{
    int n = 0;
    for (const PathElement& e : p.elements())
        n += e.type == PathElement::Type::cubic;
    return n;
}

// Ids of a container's children (none: the top level) in order.
inline QStringList childIDs(const Page& page, const std::optional<QString>& parent)
{
    QStringList out;
    for (const Layer& l : page.children(parent))
        out << l.id;
    return out;
}

} // namespace ql::testing
