// SVG conformance: imports every drawing of the SVG test suite, renders it at its reference
// picture's size and compares the two with a tolerant compare. Prints the pass rate per area and
// the time per file.
//
//   svg_conformance [suite-dir] [--only text] [--failures out-dir] [--list] [--round-trip]
//
// The suite is found at the argument, or at $QUILLANE_SOURCE_DIR/../shared/corpora/svg-suite.
// --only keeps files whose path contains the text; --failures writes, for each failing file, the
// reference and our render side by side (for a round trip that fails, our render and the round
// trip's, in NAME.round-trip.png); --list prints every failing file with its difference.
// --round-trip also exports every drawing that passes as SVG, as the app's Export does, imports
// that again and compares its render with the reference: it prints, per area, how many of the
// files that pass directly still pass after the round trip (and with --list, those that don't).

#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/svg/SVGReader.h"
#include "bench/support/SuiteFonts.h"
#include "tests/support/ImageCompare.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <map>

namespace {

struct Tally {
    int total = 0;
    int passed = 0;
    int roundTrips = 0; // of the passed ones, those that pass after export and import
    double seconds = 0;
};

// The drawing's viewport: its artboard, or the suite's fixed viewBox without one.
QRectF boundsOf(const ql::Page& page)
{
    for (const ql::Layer& layer : page.layers())
        if (layer.isArtboard)
            return layer.frame;
    return QRectF(0, 0, 200, 200);
}

// The page exported as SVG as the app exports a page, imported again and rendered over `bounds`.
QImage roundTrip(const ql::Page& page, const ql::DocumentSource::Images& images, int size, const QRectF& bounds)
{
    const QString svg = ql::SVGWriter(images).svg(page);
    const ql::ImportResult again = ql::SVGReader::read(svg.toUtf8());
    if (!again || again->document().pages.empty())
        return {};
    const auto image = ql::Renderer(again->images()).render(again->document().pages.front(), size, bounds);
    return image ? *image : QImage();
}

QString suiteDirectory(const QStringList& args)
{
    for (int i = 1; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1String("--"))) {
            ++i;
            continue;
        }
        return args[i];
    }
    const QByteArray root = qgetenv("QUILLANE_SOURCE_DIR");
    if (!root.isEmpty())
        return QString::fromLocal8Bit(root) + QStringLiteral("/../shared/corpora/svg-suite");
    return QStringLiteral(QUILLANE_SOURCE_DIR_DEFAULT "/../shared/corpora/svg-suite");
}

QString option(const QStringList& args, const QString& name)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

QImage sideBySide(const QImage& reference, const QImage& ours)
{
    QImage out(reference.width() * 2 + 4, reference.height(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, reference);
    p.fillRect(reference.width(), 0, 4, out.height(), Qt::red);
    if (!ours.isNull())
        p.drawImage(reference.width() + 4, 0, ours);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QDir suite(suiteDirectory(args));
    ql::bench::useSuiteFonts(suite.filePath(QStringLiteral("fonts")));
    QApplication app(argc, argv);
    const QDir tests(suite.filePath(QStringLiteral("tests")));
    if (!tests.exists()) {
        std::printf("No SVG test suite at %s: nothing to measure.\n", qPrintable(suite.absolutePath()));
        return 0;
    }
    QDirIterator fonts(suite.filePath(QStringLiteral("fonts")), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                       QDir::Files);
    while (fonts.hasNext())
        QFontDatabase::addApplicationFont(fonts.next());

    const QString only = option(args, QStringLiteral("--only"));
    const QString failures = option(args, QStringLiteral("--failures"));
    const bool list = args.contains(QStringLiteral("--list"));
    const bool roundTrips = args.contains(QStringLiteral("--round-trip"));
    if (!failures.isEmpty())
        QDir().mkpath(failures);

    QStringList files;
    QDirIterator it(tests.path(), {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();

    const QStringList areas{QStringLiteral("shapes"),    QStringLiteral("structure"), QStringLiteral("painting"),
                            QStringLiteral("paint-servers"), QStringLiteral("masking"), QStringLiteral("text"),
                            QStringLiteral("filters")};
    std::map<QString, Tally> tallies;
    Tally all;
    for (const QString& file : files) {
        const QString relative = tests.relativeFilePath(file);
        if (!only.isEmpty() && !relative.contains(only))
            continue;
        const QString area = relative.section(QLatin1Char('/'), 0, 0);
        const QImage reference(file.chopped(4) + QStringLiteral(".png"));
        if (reference.isNull())
            continue;

        if (list)
            std::fprintf(stderr, "%s\n", qPrintable(relative));
        QElapsedTimer timer;
        timer.start();
        QImage ours;
        QString error;
        std::optional<ql::Page> imported;
        ql::DocumentSource::Images importedImages;
        // Opened as the app opens a file: pictures beside it are read.
        ql::ImportContext context;
        context.folder = QFileInfo(file).absolutePath();
        const ql::ImportResult outcome = ql::SVGReader::read(file, context);
        if (outcome && !outcome->document().pages.empty()) {
            const ql::Page page = outcome->document().pages.front();
            const QRectF bounds = boundsOf(page);
            imported = page;
            importedImages = outcome->images();
            const ql::Renderer renderer(outcome->images());
            if (auto image = renderer.render(page, std::max(reference.width(), reference.height()), bounds))
                ours = *image;
            else
                error = image.error();
        } else {
            error = outcome.error();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;

        const ql::ImageDifference diff = ql::compareImages(reference, ours);
        Tally& t = tallies[area];
        ++t.total;
        ++all.total;
        t.seconds += seconds;
        all.seconds += seconds;
        if (diff.passes()) {
            ++t.passed;
            ++all.passed;
            if (roundTrips && imported) {
                const int size = std::max(reference.width(), reference.height());
                const QImage again = roundTrip(*imported, importedImages, size, boundsOf(*imported));
                const ql::ImageDifference back = ql::compareImages(reference, again);
                if (back.passes()) {
                    ++t.roundTrips;
                    ++all.roundTrips;
                } else {
                    if (list)
                        std::printf("ROUND-TRIP FAIL %-60s %6.2f%%\n", qPrintable(relative), back.fraction() * 100);
                    if (!failures.isEmpty()) {
                        QString name = relative;
                        name.replace(QLatin1Char('/'), QLatin1Char('_'));
                        sideBySide(ours, again)
                            .save(QDir(failures).filePath(name.chopped(4) + QStringLiteral(".round-trip.png")));
                    }
                }
            }
            continue;
        }
        if (list)
            std::printf("FAIL %-70s %6.2f%%%s%s\n", qPrintable(relative), diff.fraction() * 100,
                        error.isEmpty() ? "" : "  ", qPrintable(error));
        if (!failures.isEmpty()) {
            QString name = relative;
            name.replace(QLatin1Char('/'), QLatin1Char('_'));
            sideBySide(reference, ours).save(QDir(failures).filePath(name.chopped(4) + QStringLiteral(".png")));
        }
    }

    auto line = [&](const QString& name, const Tally& t) {
        std::printf("%-14s %5d / %-5d %6.1f%%   %7.2f ms/file", qPrintable(name), t.passed, t.total,
                    t.total ? 100.0 * t.passed / t.total : 0.0, t.total ? 1000 * t.seconds / t.total : 0.0);
        if (roundTrips)
            std::printf("   round trip %5d / %-5d %6.1f%%", t.roundTrips, t.passed,
                        t.passed ? 100.0 * t.roundTrips / t.passed : 0.0);
        std::printf("\n");
    };
    for (const QString& area : areas)
        if (tallies.count(area))
            line(area, tallies[area]);
    for (const auto& [area, t] : tallies)
        if (!areas.contains(area))
            line(area, t);
    line(QStringLiteral("overall"), all);
    return 0;
}
