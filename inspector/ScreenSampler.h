#pragma once

#include <QColor>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ql {

// Picks one colour from the screen for the colour picker's eyedropper. The answer comes once:
// the colour, or none when the user cancelled.
class ScreenSampler {
public:
    using Done = std::function<void(std::optional<QColor>)>;
    virtual ~ScreenSampler() = default;
    virtual void pick(QWidget* from, Done done) = 0;

    // The sampler of this platform (a grab of the X11 screen), or none where the screen
    // cannot be read. Tests install their own maker.
    static std::unique_ptr<ScreenSampler> make();
    using Maker = std::function<std::unique_ptr<ScreenSampler>()>;
    static void setMaker(Maker maker);
};

} // namespace ql
