#pragma once

#include <QObject>

namespace ql {

// The eraser brush's size and softness: settings of the application, not of a document, kept in
// the user settings ("eraseRadius", "eraseSoftness") and shared by every window. Values are
// clamped on the way in and on the way out, so a hand-edited or damaged setting never reaches
// the brush.
class EraserSettings : public QObject {
    Q_OBJECT
public:
    static EraserSettings& shared();

    static constexpr double kDefaultRadius = 24;
    static constexpr double kDefaultSoftness = 0.5;

    // At least 1; 24 when unset or not a finite number.
    static double radius();
    // 0…1; 0.5 when unset or not a finite number.
    static double softness();

    // A typed size, raised to at least 1; a value that is not a finite number changes nothing.
    void setRadius(double radius);
    // A typed percentage, clamped to 0…100 and stored as 0…1; not a finite number changes nothing.
    void setSoftnessPercent(double percent);

signals:
    // After every write, so each window's panel and canvas pick up the new value.
    void changed();
};

} // namespace ql
