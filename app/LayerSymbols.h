#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ql {

// The small symbols of the side columns, drawn by name in a tint: "rectangle.dashed", "folder",
// "square.on.circle", "scribble", "textformat", "photo", "lock.fill", "plus", "minus", "trash".
namespace LayerSymbols {
QIcon icon(const QString& name, const QColor& tint);
}

} // namespace ql
