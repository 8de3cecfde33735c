/*
 * Grabs the screen into a picture, lays that picture over the screen as a popup and answers with
 * the colour of the clicked pixel. `pick` answers with none at once when there is no screen or the
 * grab is empty; otherwise the overlay takes over the callback and deletes itself on closing.
 */
#include "inspector/ScreenSampler.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace ql {

namespace {

ScreenSampler::Maker& customMaker()
{
    static ScreenSampler::Maker maker;
    return maker;
}

// A still picture of the screen, shown over it: the click reads the pixel under the pointer
// from the picture, so the overlay itself is never in what is sampled.
class GrabOverlay : public QWidget {
public:
    GrabOverlay(QScreen* screen, QPixmap shot, ScreenSampler::Done done)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
        , shot_(std::move(shot))
        , done_(std::move(done))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(Qt::CrossCursor);
        setGeometry(screen->geometry());
    }
    // Covers every close without a colour, such as Escape. After a successful click `done_` is
    // already empty, so no second answer is sent.
    ~GrabOverlay() override { finish(std::nullopt); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawPixmap(rect(), shot_);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        const QImage image = shot_.toImage();
        // Picture pixels per widget unit: a picture 3840 wide on a widget 1920 wide gives 2, so a
        // click at x = 100 reads pixel 200. `qMax` avoids dividing by zero.
        const QPointF scale(image.width() / qreal(qMax(1, width())), image.height() / qreal(qMax(1, height())));
        const QPoint at(int(event->position().x() * scale.x()), int(event->position().y() * scale.y()));
        if (image.valid(at))
            finish(image.pixelColor(at));
        close();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
    }

private:
    void finish(std::optional<QColor> color)
    {
        if (!done_)
            return;
        // Emptied before the call, so a callback that leads back here finds nothing to run. The
        // explicit null is needed because a moved-from `std::function` has no specified state.
        ScreenSampler::Done done = std::move(done_);
        done_ = nullptr;
        done(color);
    }
    QPixmap shot_;
    ScreenSampler::Done done_;
};

class X11Sampler : public ScreenSampler {
public:
    void pick(QWidget* from, Done done) override
    {
        QScreen* screen = from && from->screen() ? from->screen() : QGuiApplication::primaryScreen();
        if (!screen) {
            done(std::nullopt);
            return;
        }
        QPixmap shot = screen->grabWindow(0);
        if (shot.isNull()) {
            done(std::nullopt);
            return;
        }
        auto* overlay = new GrabOverlay(screen, std::move(shot), std::move(done));
        overlay->show();
        overlay->activateWindow();
    }
};

} // namespace

std::unique_ptr<ScreenSampler> ScreenSampler::make()
{
    // An installed maker comes before the platform test; setting an empty one restores that test.
    if (customMaker())
        return customMaker()();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<X11Sampler>();
    return nullptr;
}

void ScreenSampler::setMaker(Maker maker)
{
    customMaker() = std::move(maker);
}

} // namespace ql
