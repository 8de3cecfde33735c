// Renders SVG files to PNG files, the whole job a command-line converter does: read the file,
// render it, encode the PNG and write it. Many files run in one process, so the time per file
// leaves out the process start-up, which is printed on its own.
//
//   svg_render [--width 300] [--fonts dir] --out dir file.svg...
//
// Prints, for the files given: the start-up (from main to the first file), the time per file
// split into read, render, PNG encoding (as the app exports) and writing, and the bytes written.

#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "bench/support/SuiteFonts.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--fonts")
            ql::bench::useSuiteFonts(QString::fromLocal8Bit(argv[i + 1]));
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int width = 300;
    QString out, fonts;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == u"--width" && i + 1 < args.size())
            width = args[++i].toInt();
        else if (args[i] == u"--out" && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == u"--fonts" && i + 1 < args.size())
            fonts = args[++i];
        else
            files << args[i];
    }
    if (out.isEmpty() || width <= 0) {
        std::fprintf(stderr, "usage: svg_render [--width 300] [--fonts dir] --out dir file.svg...\n");
        return 2;
    }
    QDir().mkpath(out);
    if (!fonts.isEmpty()) {
        QDirIterator it(fonts, {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
        while (it.hasNext())
            QFontDatabase::addApplicationFont(it.next());
    }
    const double startup = clock.nsecsElapsed() / 1e6;

    double read = 0, render = 0, encode = 0, write = 0;
    qint64 bytes = 0;
    int failed = 0;
    for (const QString& file : files) {
        QElapsedTimer timer;
        timer.start();
        ql::ImportContext context;
        context.folder = QFileInfo(file).absolutePath();
        const ql::ImportResult outcome = ql::SVGReader::read(file, context);
        read += timer.nsecsElapsed() / 1e6;
        if (!outcome || outcome->document().pages.empty()) {
            ++failed;
            continue;
        }
        timer.restart();
        const ql::Page page = outcome->document().pages.front();
        QRectF bounds;
        for (const ql::Layer& layer : page.layers())
            if (layer.isArtboard) {
                bounds = layer.frame;
                break;
            }
        if (bounds.isEmpty())
            bounds = QRectF(0, 0, 200, 200);
        const auto image = ql::Renderer(outcome->images()).render(page, width, bounds);
        render += timer.nsecsElapsed() / 1e6;
        if (!image) {
            ++failed;
            continue;
        }
        timer.restart();
        // Named after the file and its folder: the suite repeats file names across folders.
        const QFileInfo info(file);
        const QString target =
            QDir(out).filePath(info.dir().dirName() + u'_' + info.completeBaseName() + QStringLiteral(".png"));
        const auto png = ql::Renderer::png(*image);
        encode += timer.nsecsElapsed() / 1e6;
        timer.restart();
        QFile output(target);
        if (!png || !output.open(QIODevice::WriteOnly) || output.write(*png) != png->size() || !output.flush())
            ++failed;
        output.close();
        write += timer.nsecsElapsed() / 1e6;
        if (png)
            bytes += png->size();
    }
    const int n = std::max<qsizetype>(1, files.size());
    std::printf("files %lld failed %d\n", static_cast<long long>(files.size()), failed);
    std::printf("startup_ms %.2f\n", startup);
    std::printf("per_file_ms %.3f read %.3f render %.3f encode %.3f write %.3f\n", (read + render + encode + write) / n,
                read / n, render / n, encode / n, write / n);
    std::printf("bytes %lld\n", static_cast<long long>(bytes));
    return 0;
}
