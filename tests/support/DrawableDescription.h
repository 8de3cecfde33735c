/*
 * Turns drawables into lines of text so that two lists can be compared as strings, with a mismatch
 * readable in the test output. Optional parts are added only when present, and order counts, both
 * among items and among nested groups.
 */
#pragma once

#include "core/render/Drawable.h"

#include <QString>
#include <string>
#include <vector>

namespace ql {

// What a drawable draws, in a line of text: for comparing compositions made apart (in pieces
// and at once, live and still) item by item.
inline std::string describedDrawable(const Drawable& d)
{
    // Numbers print with QString's default six significant digits, so 100.0001 and 100.0002 both
    // read 100. The layer must not be null.
    QString s = QStringLiteral("%1 %2 t(%3 %4 %5 %6 %7 %8) b(%9 %10 %11 %12)")
                    .arg(d.layer->id)
                    .arg(int(d.role))
                    .arg(d.transform.m11())
                    .arg(d.transform.m12())
                    .arg(d.transform.m21())
                    .arg(d.transform.m22())
                    .arg(d.transform.dx())
                    .arg(d.transform.dy())
                    .arg(d.bounds.x())
                    .arg(d.bounds.y())
                    .arg(d.bounds.width())
                    .arg(d.bounds.height());
    // Only the element count is written, so paths of equal length with different points read
    // alike.
    if (d.localPath)
        s += QStringLiteral(" path(%1)").arg(d.localPath->elements().size());
    if (d.clip()) {
        const QRectF c = d.clip()->boundingRect();
        s += QStringLiteral(" clip(%1 %2 %3 %4)").arg(c.x()).arg(c.y()).arg(c.width()).arg(c.height());
    }
    // Goes from the drawable's own scope outward through its parents. A missing mask and an empty
    // one both print 0.
    for (const GroupScope* g = d.scope().get(); g; g = g->parent.get())
        s += QStringLiteral(" in(%1 %2 %3)").arg(g->layerID).arg(g->opacity).arg(g->mask ? g->mask->items.size() : 0);
    s += QStringLiteral(" borders(%1)").arg(d.borders().size());
    return s.toStdString();
}

inline std::vector<std::string> describedDrawables(const std::vector<Drawable>& items)
{
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const Drawable& d : items)
        out.push_back(describedDrawable(d));
    return out;
}

} // namespace ql
