// Painting details of the SVG import: degenerate curves and dashes, text runs and their paint.

#include "core/svg/SvgConverter.h"

namespace ql::svgimport {

PathData Converter::straightenedCubics(const PathData& path)
{
    PathData out = path;
    QPointF current, start;
    for (PathElement& e : out.elements()) {
        switch (e.type) {
        case PathElement::Type::move:
            current = start = e.p[0];
            break;
        case PathElement::Type::line:
            current = e.p[0];
            break;
        case PathElement::Type::close:
            current = start;
            break;
        case PathElement::Type::cubic: {
            const QPointF chord = e.p[2] - current;
            const double length = std::hypot(chord.x(), chord.y());
            bool straight = length > 0;
            for (int i = 0; i < 2 && straight; ++i) {
                const QPointF d = e.p[i] - current;
                const double along = (d.x() * chord.x() + d.y() * chord.y()) / (length * length);
                const double off = std::abs(d.x() * chord.y() - d.y() * chord.x()) / length;
                straight = along >= 0 && along <= 1 && off <= length * 1e-3;
            }
            if (straight) {
                e.type = PathElement::Type::line;
                e.p[0] = e.p[2];
                e.p[1] = e.p[2] = QPointF();
            }
            current = e.end();
            break;
        }
        }
    }
    return out;
}

} // namespace ql::svgimport
