// Opens an SVG drawing the way a document window does: the store reads and imports the file in
// the background, installs the document and shows its first page, and the window's canvas
// (through the same bridge the app uses) composes and paints its first sharp frame. One open
// per process, so the memory figures are the open's own.
//
//   svg_open [--size 1920x1080] [--dpr 1] file.svg
//
// Prints the time to the page being shown (read, import and install), to the first canvas
// frame, and the resident memory: before the open, after the first frame, and the peak.
// bench/svg-open-pair.sh runs it beside rsvg-convert rendering the same file.

#include "canvas/CanvasRepresentable.h"
#include "store/DocumentStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

double peakMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// Runs the event loop until `done`, or false after `seconds`.
template <typename Done>
bool spinUntil(Done done, int seconds = 600)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QSize size(1920, 1080);
    double dpr = 1;
    QString path;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == u"--size" && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(u'x');
            size = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
        } else if (args[i] == u"--dpr" && i + 1 < args.size()) {
            dpr = args[++i].toDouble();
        } else {
            path = args[i];
        }
    }
    if (path.isEmpty() || size.isEmpty() || dpr <= 0) {
        std::fprintf(stderr, "usage: svg_open [--size 1920x1080] [--dpr 1] file.svg\n");
        return 2;
    }

    ql::DocumentStore store;
    ql::CanvasRepresentable bridge(&store);
    ql::PageCanvas& canvas = *bridge.canvas();
    canvas.resize(size);
    spinUntil([&] { return !bridge.isUpdateScheduled(); });
    const double residentBefore = residentMB();

    QElapsedTimer clock;
    clock.start();
    store.open(path);
    const bool opened = spinUntil([&] { return !store.isLoading() && !store.isPageLoading() && store.page(); });
    const double shownMs = clock.nsecsElapsed() / 1e6;
    const double residentShown = residentMB();
    if (!opened) {
        std::fprintf(stderr, "%s did not open: %s\n", qPrintable(path), qPrintable(store.status()));
        return 1;
    }
    // The canvas takes the page at the bridge's next update and fits it a turn later.
    spinUntil([&] { return !bridge.isUpdateScheduled() && canvas.pageToken == store.pageToken(); });
    QCoreApplication::processEvents();
    QImage target((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    auto paint = [&] {
        QPainter painter(&target);
        canvas.paintFrame(painter, canvas.rect());
    };
    paint();
    spinUntil([&] {
        // A large page's items are composed apart: sharp once they are in and drawn.
        if (!canvas.composesApart() && canvas.backdropKey == canvas.currentBackdropKey())
            return true;
        paint();
        return false;
    });
    const double frameMs = clock.nsecsElapsed() / 1e6;
    const double residentAfter = residentMB();

    int layers = 0;
    store.page()->forEachLayer([&](const ql::Layer&, int) { ++layers; });
    std::printf("file: %s\n", qPrintable(path));
    std::printf("layers: %d\n", layers);
    std::printf("status: %s\n", qPrintable(store.status()));
    std::printf("page_shown_ms: %.1f\n", shownMs);
    std::printf("first_frame_ms: %.1f\n", frameMs);
    std::printf("resident_before_mb: %.1f\n", residentBefore);
    std::printf("resident_shown_mb: %.1f\n", residentShown);
    std::printf("resident_after_mb: %.1f\n", residentAfter);
    std::printf("peak_resident_mb: %.1f\n", peakMB());
    return 0;
}
