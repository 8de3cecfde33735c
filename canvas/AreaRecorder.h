#pragma once

#include <QPaintDevice>
#include <QRegion>

#include <memory>

namespace ql {

// A paint device that draws nothing: it keeps the device pixels each thing painted on it would
// touch (the pen's width, joins and antialiasing counted), one rectangle per line, outline or
// text, so that a repaint can be asked for just there.
class AreaRecorder : public QPaintDevice {
public:
    explicit AreaRecorder(QSize size);
    ~AreaRecorder() override;
    AreaRecorder(const AreaRecorder&) = delete;
    AreaRecorder& operator=(const AreaRecorder&) = delete;

    QPaintEngine* paintEngine() const override;
    // What was painted, within the device; past a few hundred pieces, the cells of a coarse
    // grid they meet.
    QRegion area() const;

protected:
    int metric(PaintDeviceMetric m) const override;

private:
    class Engine;
    QSize size_;
    std::unique_ptr<Engine> engine_;
};

} // namespace ql
