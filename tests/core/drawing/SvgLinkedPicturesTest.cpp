#include "core/ImageKey.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/svg/SVGReader.h"
#include "tests/core/SvgFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ql;
using namespace ql::testing;

namespace {

QByteArray pngOf(QImage image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray solidPng(QColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

// Noise does not compress: a picture of well over a kilobyte.
QByteArray noisyPng()
{
    QImage image(64, 64, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            seed = seed * 1103515245 + 12345;
            image.setPixel(x, y, seed | 0xff000000);
        }
    return pngOf(image);
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The centre pixel of a 100 px render of the drawing.
QColor centreOf(const ImportResult& outcome)
{
    const auto image = Renderer(outcome->images()).render(outcome->document().pages.front(), 100, QRectF(0, 0, 100, 100));
    return image ? image->pixelColor(50, 50) : QColor();
}

} // namespace

// A drawing opened from a folder reads the pictures it names by a relative file name from that
// folder or below it, and nothing else: what cannot be read is left out with a note.
TEST(SvgLinkedPictures, OnlyRegularFilesInsideTheDrawingsFolderAreRead)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir top(root.path());
    ASSERT_TRUE(top.mkpath(QStringLiteral("drawing/sub")));
    const QDir folder(top.filePath(QStringLiteral("drawing")));
    write(folder.filePath(QStringLiteral("red.png")), solidPng(Qt::red));
    write(folder.filePath(QStringLiteral("sub/green.png")), solidPng(Qt::green));
    write(folder.filePath(QStringLiteral("big.png")), noisyPng());
    write(top.filePath(QStringLiteral("outside.png")), solidPng(Qt::blue));
    // An SVG picture beside the drawing, whose own link starts from its own folder.
    write(folder.filePath(QStringLiteral("sub/picture.svg")),
          svgOf(QStringLiteral("<image width='100' height='100' href='green.png'/>"), QStringLiteral("width='100' height='100'")));
    ASSERT_TRUE(QFile::link(top.filePath(QStringLiteral("outside.png")), folder.filePath(QStringLiteral("escape.png"))));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("red.png")), folder.filePath(QStringLiteral("alias.png"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe.png"))).constData(), 0600), 0);

    const QString absolute = folder.filePath(QStringLiteral("red.png"));
    struct Case {
        const char* name;
        QString href;
        QColor drawn;       // the picture's colour, or invalid when nothing is read
        const char* note;   // part of the note left, when nothing is read
    };
    const Case cases[] = {
        {"beside", QStringLiteral("red.png"), Qt::red, nullptr},
        {"below", QStringLiteral("sub/green.png"), Qt::green, nullptr},
        {"escaped name", QStringLiteral("sub/%67reen.png"), Qt::green, nullptr},
        {"link inside", QStringLiteral("alias.png"), Qt::red, nullptr},
        {"svg picture", QStringLiteral("sub/picture.svg"), Qt::green, nullptr},
        {"parent", QStringLiteral("../outside.png"), {}, "outside the drawing's folder"},
        {"dot-dot inside", QStringLiteral("sub/../../outside.png"), {}, "outside the drawing's folder"},
        {"link escaping", QStringLiteral("escape.png"), {}, "outside the drawing's folder"},
        {"absolute", absolute, {}, "absolute path or a web address"},
        {"file url", QStringLiteral("file://") + absolute, {}, "absolute path or a web address"},
        {"network", QStringLiteral("http://127.0.0.1/red.png"), {}, "absolute path or a web address"},
        {"host-relative", QStringLiteral("//127.0.0.1/red.png"), {}, "absolute path or a web address"},
        {"missing", QStringLiteral("nothing.png"), {}, "not found"},
        {"over the cap", QStringLiteral("big.png"), {}, "beyond"},
        {"fifo", QStringLiteral("pipe.png"), {}, "not ordinary files"},
    };
    ImportContext context;
    context.folder = folder.path();
    context.limits.svg.maxImageBytes = 2000; // the noisy picture is larger, the solid ones far smaller
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportResult outcome = SVGReader::read(
            svgOf(QStringLiteral("<image width='100' height='100' href='%1'/>").arg(c.href.toHtmlEscaped()),
                  QStringLiteral("width='100' height='100'")),
            context);
        ASSERT_TRUE(outcome.ok()) << outcome.error().toStdString();
        if (c.drawn.isValid()) {
            EXPECT_TRUE(outcome->notes.isEmpty()) << outcome->notes.join(u'\n').toStdString();
            EXPECT_EQ(centreOf(outcome), c.drawn);
            continue;
        }
        EXPECT_TRUE(outcome->images().isEmpty());
        EXPECT_EQ(outcome->notes.filter(QLatin1String(c.note)).size(), 1) << outcome->notes.join(u'\n').toStdString();
    }

    // Without a folder in the contract nothing beside the drawing is opened.
    const ImportResult unplaced = SVGReader::read(svgOf(QStringLiteral("<image width='10' height='10' href='red.png'/>")));
    ASSERT_TRUE(unplaced.ok());
    EXPECT_TRUE(unplaced->images().isEmpty());
    EXPECT_EQ(unplaced->notes.filter(QStringLiteral("not loaded")).size(), 1);
}

// A drawing that shows itself as a picture is drawn once inside itself, not over and over.
TEST(SvgLinkedPictures, ADrawingShowingItselfIsNestedOnce)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = QDir(root.path()).filePath(QStringLiteral("self.svg"));
    write(path, svgOf(QStringLiteral(R"(<image x="8" y="8" width="64" height="64" href="self.svg"/>
                                        <rect x="1" y="1" width="78" height="78" fill="none" stroke="black" stroke-width="2"/>)"),
                      QStringLiteral("width='80' height='80'")));
    ImportContext context;
    context.folder = root.path();
    const ImportResult outcome = SVGReader::read(path, context);
    ASSERT_TRUE(outcome.ok()) << outcome.error().toStdString();
    EXPECT_EQ(outcome->notes.filter(QStringLiteral("shows itself")).size(), 1);
    const auto image = Renderer(outcome->images()).render(outcome->document().pages.front(), 80, QRectF(0, 0, 80, 80));
    ASSERT_TRUE(image);
    // The frame, the picture's frame scaled by 0.8 at 8 + 0.8, and nothing at 8 + 0.8 × 8.8.
    const auto inked = [&](int x, int y) {
        const QColor c = image->pixelColor(x, y);
        return c.alpha() > 128 && c.lightness() < 100;
    };
    EXPECT_TRUE(inked(1, 40));
    EXPECT_TRUE(inked(9, 40));
    EXPECT_FALSE(inked(15, 40));
}

// A page exported as SVG with its pictures as files beside it opens again with its pictures.
TEST(SvgLinkedPictures, PicturesExportedAsFilesComeBack)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray png = solidPng(Qt::red);
    Layer picture(LayerKind::image);
    picture.name = QStringLiteral("Picture");
    picture.frame = QRectF(0, 0, 100, 100);
    picture.imageKey = imageContentKey(png);
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList({picture}));
    SVGWriter writer({{picture.imageKey, png}}, SVGWriter::AssetMode::files);
    const QString svg = writer.svg(page);
    ASSERT_EQ(writer.assets().size(), 1u);
    const QDir folder(root.path());
    for (const auto& [name, bytes] : writer.assets()) {
        ASSERT_TRUE(folder.mkpath(QFileInfo(folder.filePath(name)).path()));
        write(folder.filePath(name), bytes);
    }
    write(folder.filePath(QStringLiteral("page.svg")), svg.toUtf8());

    ImportContext context;
    context.folder = root.path();
    const ImportResult back = SVGReader::read(folder.filePath(QStringLiteral("page.svg")), context);
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    EXPECT_TRUE(back->notes.isEmpty()) << back->notes.join(u'\n').toStdString();
    EXPECT_EQ(centreOf(back), QColor(Qt::red));
}
