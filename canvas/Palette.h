#pragma once

#include <QColor>
#include <QString>

class QPalette;

namespace ql {

// The canvas's own colours, light and dark. Qt 6.4 has no colour-scheme query, so the
// appearance is read from the palette: a dark window colour means the dark appearance.
struct Palette {
    enum class Appearance { light, dark };

    static Appearance appearance(const QPalette& palette);
    // The appearance's name, part of the canvas's backdrop key.
    static QString name(Appearance appearance);

    // Behind and between all content.
    static QColor canvas(Appearance appearance);
    // The minimap's background.
    static QColor rail(Appearance appearance);
    // Artboard outlines and the minimap's border.
    static QColor divider(Appearance appearance);
};

} // namespace ql
