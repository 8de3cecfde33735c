/*
 * Reduces a QPalette to a light or dark case, then maps that case to a name or to one of two fixed
 * colours for each use.
 */
#include "canvas/Palette.h"

#include <QPalette>

namespace ql {

namespace {

QColor grey(double white)
{
    return QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
}

} // namespace

Palette::Appearance Palette::appearance(const QPalette& palette)
{
    // The comparison is strict, so a window colour with a lightness of exactly 0.5 counts as
    // light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

QString Palette::name(Appearance appearance)
{
    return appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QColor Palette::canvas(Appearance appearance)
{
    // Both colours are built on the first call and kept.
    static const QColor light = grey(0.925), dark = grey(0.16);
    return appearance == Appearance::dark ? dark : light;
}

QColor Palette::rail(Appearance appearance)
{
    static const QColor light = QColor(Qt::white), dark = grey(0.12);
    return appearance == Appearance::dark ? dark : light;
}

QColor Palette::divider(Appearance appearance)
{
    static const QColor light = grey(0.87), dark = grey(0.24);
    return appearance == Appearance::dark ? dark : light;
}

} // namespace ql
