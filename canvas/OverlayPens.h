#pragma once

#include <QColor>
#include <QPen>

// The pens of the canvas overlays. Overlays are drawn in page space, so a length of k view
// points is k / u page points, u being the scale with its floor.
namespace ql::overlay {

inline QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// The selection's dashed outlines in page units: a line 1.5 view points wide, dashes of 4 on
// and 3 off.
struct SelectionDashes {
    double width, dash, gap;
};
inline SelectionDashes selectionDashes(double u)
{
    return {1.5 / u, 4.0 / u, 3.0 / u};
}

// Dashes of 4 on and 3 off in view points, for a line width given in page units.
inline QPen dashedPen(const QColor& color, double width, double u)
{
    const SelectionDashes d = selectionDashes(u);
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({d.dash / width, d.gap / width});
    pen.setDashOffset(0);
    return pen;
}

inline QPen solidPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

} // namespace ql::overlay
