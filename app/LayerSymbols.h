#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace ql {

// The small symbols of the layer list's rows, drawn by name in a tint: "rectangle.dashed",
// "folder", "square.on.circle", "scribble", "textformat", "photo", "lock.fill", "plus".
namespace LayerSymbols {
QIcon icon(const QString& name, const QColor& tint);
}

} // namespace ql
