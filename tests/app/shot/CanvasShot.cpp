// Opens one document window, selects a layer and writes a picture of the window as it is on
// screen (and one of the page view alone) for checking by eye:
//   quillane_canvas_shot OUT.png [--ui-test-fixture] [--select NAME] [--tool rect|pen|…] [--zoom-in N]
//                        [--size W,H] [--drag X1,Y1,X2,Y2] [--edit NAME] [--settle MS]
// --drag presses the mouse on the page view at (X1, Y1) and moves it to (X2, Y2) without
// letting go, so the picture shows the gesture in progress. --edit opens the in-place editor on
// the text layer or artboard of that name and types into it. --settle is the wait after the
// zoom steps (800 ms; 0 shows the frame right after the last step).
// Without the fixture the window shows a page with two artboards. --photo adds a picture named
// "Photo" to the second artboard and puts it in pixel selection; --erase-box X1,Y1,X2,Y2 then
// drags a box over it and presses Delete; --remove-box X1,Y1,X2,Y2 drags a box over it with the
// remove tool (the local fill, with a stand-in account), so the chat shows the job.
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/QuillaneApp.h"
#include "app/TestFixture.h"
#include "canvas/PageCanvas.h"
#include "canvas/tools/TextEditTool.h"
#include "core/ImageKey.h"
#include "core/render/Renderer.h"
#include "model/Credentials.h"
#include "model/SecretStore.h"
#include "store/DocumentStore.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace ql;

namespace {

Layer shape(const QString& name, const QRectF& frame, const PathData& path, Color color)
{
    Layer l(LayerKind::path);
    l.name = name;
    l.frame = frame;
    l.path = path;
    l.fills.push_back(Fill{Paint(color), 1});
    return l;
}

Layer artboard(const QString& name, const QRectF& frame, std::vector<Layer> children)
{
    Layer a(LayerKind::group);
    a.name = name;
    a.isArtboard = true;
    a.frame = frame;
    a.artboardBackground = Color{1, 1, 1, 1};
    a.children = LayerList(children);
    return a;
}

Document twoArtboards()
{
    Layer header = shape(QStringLiteral("Header"), QRectF(0, 0, 375, 88), PathData::rect(QRectF(0, 0, 375, 88)),
                         Color{0.25, 0.35, 0.9, 1});
    Layer card = shape(QStringLiteral("Card"), QRectF(24, 130, 327, 200), PathData::rect(QRectF(0, 0, 327, 200)),
                       Color{0.95, 0.6, 0.2, 1});
    Layer dot = shape(QStringLiteral("Dot"), QRectF(140, 420, 96, 96), PathData::ellipse(QRectF(0, 0, 96, 96)),
                      Color{0.2, 0.7, 0.45, 1});
    Layer banner = shape(QStringLiteral("Banner"), QRectF(40, 40, 520, 180), PathData::rect(QRectF(0, 0, 520, 180)),
                         Color{0.8, 0.2, 0.35, 1});
    Layer disc = shape(QStringLiteral("Disc"), QRectF(220, 300, 160, 160), PathData::ellipse(QRectF(0, 0, 160, 160)),
                       Color{0.1, 0.1, 0.1, 1});
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList{artboard(QStringLiteral("iPhone"), QRectF(0, 0, 375, 667), {header, card, dot}),
                             artboard(QStringLiteral("Desktop"), QRectF(475, 0, 600, 520), {banner, disc})});
    return Document({page});
}

std::optional<QString> idNamed(const LayerList& layers, const QString& name)
{
    for (const Layer& l : layers) {
        if (l.name == name)
            return l.id;
        if (const auto inner = idNamed(l.children, name))
            return inner;
    }
    return std::nullopt;
}

QString argumentAfter(const QStringList& args, const QString& flag)
{
    const int i = int(args.indexOf(flag));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillane"));
    QApplication::setApplicationName(QStringLiteral("QuillaneCanvasShot"));
    const QStringList args = QApplication::arguments();
    if (args.size() < 2 || args[1].startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "usage: quillane_canvas_shot OUT.png [--ui-test-fixture] [--select NAME] [--tool RAW] [--zoom-in N] "
                             "[--size W,H] [--drag X1,Y1,X2,Y2] [--settle MS]\n");
        return 2;
    }
    const QString out = args[1];
    // Settings and recovery snapshots stay in a folder of this run.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    DocumentStore::setRecoveryDirOverride(scratch.filePath(QStringLiteral("recovery")));
    TestFixture::configure(args);

    int result = 0;
    {
        QuillaneApp shell;
        shell.delegate().setSessionRestoreComplete(true);
        DocumentWindow* window = shell.openDocumentWindow();
        DocumentFrame* frame = window->frame();
        const QStringList size = argumentAfter(args, QStringLiteral("--size")).split(u',');
        frame->resize(size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize(1500, 920));
        frame->show();
        QTest::qWait(200);
        DocumentStore& store = window->store();
        if (!TestFixture::enabled())
            store.adopt(twoArtboards(), {});
        if (args.contains(QStringLiteral("--photo"))) {
            QImage photo(300, 200, QImage::Format_ARGB32);
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x)
                    photo.setPixel(x, y, y < 80 + 20 * std::sin(x / 30.0) ? qRgb(110, 170, 235) : qRgb(60 + x % 40, 130, 60));
            const QByteArray bytes = Renderer::png(photo).value_or(QByteArray());
            Layer picture(LayerKind::image);
            picture.name = QStringLiteral("Photo");
            picture.imageKey = imageContentKey(bytes);
            picture.frame = QRectF(640, 80, 300, 200);
            store.replaceSource(store.source()->adding(bytes, picture.imageKey));
            store.addLayer(picture, QStringLiteral("Add Photo"));
            QTest::qWait(100);
            store.choosePixelPick(PixelPick::box, picture.id);
        }
        QTest::qWait(200);
        const QString name = argumentAfter(args, QStringLiteral("--select"));
        const QString wanted = name.isEmpty() ? (TestFixture::enabled() ? QStringLiteral("Group") : QStringLiteral("Card")) : name;
        if (store.page())
            if (const auto id = idNamed(store.page()->layers(), wanted))
                store.setSelection({*id});
        if (const auto tool = DocumentStore::toolFromRaw(argumentAfter(args, QStringLiteral("--tool"))))
            store.setTool(*tool);
        // Zooming in past the page brings up the minimap.
        for (int i = argumentAfter(args, QStringLiteral("--zoom-in")).toInt(); i > 0; --i) {
            store.requestZoom(ZoomIntent::zoomIn);
            QTest::qWait(50);
        }
        const QString settle = argumentAfter(args, QStringLiteral("--settle"));
        QTest::qWait(settle.isEmpty() ? 800 : settle.toInt());

        PageCanvas& canvas = window->content().canvasColumn().canvas();
        if (const QStringList d = argumentAfter(args, QStringLiteral("--drag")).split(u','); d.size() == 4) {
            const QPoint from(d[0].toInt(), d[1].toInt()), to(d[2].toInt(), d[3].toInt());
            QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
            for (int i = 1; i <= 4; ++i)
                QTest::mouseMove(&canvas, from + (to - from) * i / 4);
            QTest::qWait(300);
        }
        if (const QString edited = argumentAfter(args, QStringLiteral("--edit")); !edited.isEmpty() && store.page()) {
            if (const auto id = idNamed(store.page()->layers(), edited)) {
                const Layer* l = store.page()->layer(*id);
                if (l && l->kind == LayerKind::text) {
                    canvas.beginTextEdit(*l, l->text);
                } else {
                    for (const PageCanvas::ArtboardLabel& label : canvas.artboards)
                        if (label.id == *id)
                            canvas.textTool().beginLabel(label, canvas.actions());
                }
                if (QWidget* field = canvas.textTool().editor()) {
                    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
                    QTest::keyClicks(field, QStringLiteral(" edited"));
                }
            }
            QTest::qWait(300);
        }
        if (const QStringList d = argumentAfter(args, QStringLiteral("--erase-box")).split(u','); d.size() == 4) {
            const QPoint from(d[0].toInt(), d[1].toInt()), to(d[2].toInt(), d[3].toInt());
            QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
            for (int i = 1; i <= 4; ++i)
                QTest::mouseMove(&canvas, from + (to - from) * i / 4);
            QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
            QTest::qWait(100);
            QTest::keyClick(&canvas, Qt::Key_Backspace);
            QTest::qWait(500);
            std::printf("status: %s\n", qPrintable(store.status()));
        }
        if (const QStringList d = argumentAfter(args, QStringLiteral("--remove-box")).split(u','); d.size() == 4) {
            Credentials::setStore(std::make_shared<MemorySecretStore>());
            Credentials::set(Credentials::Slot::quillaneToken, QStringLiteral("shot"));
            store.setPixelSelectID(std::nullopt);
            store.setTool(DocumentStore::Tool::remove);
            QTest::qWait(100);
            const QPoint from(d[0].toInt(), d[1].toInt()), to(d[2].toInt(), d[3].toInt());
            QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
            for (int i = 1; i <= 4; ++i)
                QTest::mouseMove(&canvas, from + (to - from) * i / 4);
            QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
            QTest::qWait(800);
            std::printf("status: %s\n", qPrintable(store.status()));
        }
        const QPixmap shot = frame->screen()->grabWindow(frame->winId());
        QString canvasOut = out;
        canvasOut.replace(QLatin1String(".png"), QLatin1String("-view.png"));
        if (!shot.save(out) || !canvas.grab().save(canvasOut)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(out));
            result = 1;
        } else {
            std::printf("%s\n%s\nviewport %s, selection %lld\n", qPrintable(out), qPrintable(canvasOut),
                        qPrintable(canvas.accessibilityValue()), qlonglong(store.selection().size()));
            std::fflush(stdout);
        }
    }
    DocumentStore::flushRecoveryQueue();
    return result;
}
