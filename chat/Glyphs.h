#pragma once

#include <QColor>
#include <QPixmap>

namespace ql {

// The small symbols of the chat's views, drawn as vector shapes at the screen's scale.
enum class Glyph {
    chevronDown,
    chevronRight,
    checkmark,
    exclamationCircle,
    exclamationTriangle,
    circleSlash,
    sparkles,
    arrowUpCircleFill,
};

QPixmap glyphPixmap(Glyph glyph, qreal points, const QColor& color, qreal devicePixelRatio);

} // namespace ql
