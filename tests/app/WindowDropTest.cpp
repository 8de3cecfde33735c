#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/LayerOutline.h"
#include "app/WindowDrop.h"
#include "canvas/PageCanvas.h"
#include "tests/store/FakeShell.h"
#include "tests/store/StoreFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ql;
using namespace ql::test;

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

namespace {

const char* kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect id="box" width="20" height="10" fill="#f00"/></svg>)";

class WindowDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        shell.attach(store);
        store.adopt(twoPageDocument(), {});
        content = std::make_unique<ContentView>(store);
        content->resize(1000, 700);
        content->show();
        QCoreApplication::processEvents();
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static QByteArray png(int w, int h)
    {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    // Drops onto the window (by default onto its layer list, which leaves files and pictures
    // to the window) as the platform delivers it, and waits for the drop's outcome.
    bool dropOnWindow(QMimeData& data, QWidget* where = nullptr)
    {
        if (!where)
            where = content->layerList().view().viewport();
        QSignalSpy handled(&content->drop(), &WindowDrop::handled);
        // The drop goes to the widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(where, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(content.get(), &event);
        if (!event.isAccepted())
            return false;
        return !handled.isEmpty() || handled.wait(5000);
    }
    bool dropFiles(const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        return dropOnWindow(data);
    }
    const Layer* layerNamed(const QString& name) const
    {
        const Layer* found = nullptr;
        store.page()->forEachLayer([&](const Layer& l, int) {
            if (l.name == name)
                found = &l;
        });
        return found;
    }

    QTemporaryDir dir;
    FakeShell shell;
    DocumentStore store;
    std::unique_ptr<ContentView> content;
};

TEST_F(WindowDropTest, DocumentOpensInAVacantWindowElseJoinsTheQueue)
{
    const QString plan = write(QStringLiteral("Plan.SVG"), kSvg);
    ASSERT_TRUE(store.isVacant());
    ASSERT_TRUE(dropFiles({plan}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.status() == QStringLiteral("1 page · from SVG"); }, 10000));
    EXPECT_TRUE(shell.pending.isEmpty());

    // A window with unsaved changes keeps its document; the file goes to the queue.
    store.adopt(twoPageDocument(), {});
    store.setIsDirty(true);
    ASSERT_TRUE(dropFiles({plan}));
    EXPECT_EQ(shell.pending, QStringList{plan});
    EXPECT_EQ(shell.flushes, 1);
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a1")));
}

TEST_F(WindowDropTest, OtherFilesArePlacedAsPictures)
{
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        QString layer;  // the placed layer's name; empty when nothing is placed
        QString status; // expected status when nothing is placed
    };
    const Case cases[] = {
        {"picture", QStringLiteral("photo.JPG"), png(30, 20), QStringLiteral("photo"), {}},
        {"text file", QStringLiteral("notes.txt"), "just words", {}, QStringLiteral("Can't place notes.txt")},
        {"Figma file", QStringLiteral("design.fig"), "fig-kiwi", {}, QStringLiteral("Can't place design.fig")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int beeps = shell.beeps;
        const int layers = store.page()->layerCount();
        ASSERT_TRUE(dropFiles({write(c.file, c.bytes)}));
        if (c.layer.isEmpty()) {
            EXPECT_EQ(store.status(), c.status);
            EXPECT_EQ(shell.beeps, beeps + 1);
            EXPECT_EQ(store.page()->layerCount(), layers);
        } else {
            const Layer* placed = layerNamed(c.layer);
            ASSERT_NE(placed, nullptr);
            EXPECT_EQ(placed->kind, LayerKind::image);
            EXPECT_EQ(store.undoManager().undoActionName(), QStringLiteral("Place Image"));
            EXPECT_EQ(shell.beeps, beeps);
        }
    }

    // A file that cannot be read, and only the first of several files counts.
    const int beeps = shell.beeps;
    ASSERT_TRUE(dropFiles({dir.filePath(QStringLiteral("gone.png"))}));
    EXPECT_EQ(store.status(), QStringLiteral("Can't place gone.png"));
    EXPECT_EQ(shell.beeps, beeps + 1);
    ASSERT_TRUE(dropFiles({write(QStringLiteral("first.png"), png(4, 4)), write(QStringLiteral("second.png"), png(4, 4)),
                           write(QStringLiteral("third.png"), png(4, 4))}));
    EXPECT_NE(layerNamed(QStringLiteral("first")), nullptr);
    EXPECT_EQ(layerNamed(QStringLiteral("second")), nullptr);
    EXPECT_EQ(layerNamed(QStringLiteral("third")), nullptr);
}

// A dropped pipe never makes the window or the file reads wait, and a huge file dropped by
// mistake is refused before it is read.
TEST_F(WindowDropTest, PipesAndHugeFilesAreRefusedBeforeAnyRead)
{
    const QString pipe = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("holiday.mov"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(1536LL << 20)); // sparse: no disk is used
    }
    const struct {
        QString file;
        QString status;
    } cases[] = {
        {pipe, QStringLiteral("Could not open pipe.png: not a regular file")},
        {huge, QStringLiteral("Could not open holiday.mov: larger than 256 MB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const int beeps = shell.beeps;
        const int layers = store.page()->layerCount();
        const bool handled = dropFiles({c.file});
        // A read stuck in the pipe is let go, so that a failure here ends the test rather than hangs it.
        for (int i = 0; !handled && i < 20; ++i) {
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            QTest::qWait(50);
        }
        EXPECT_TRUE(handled);
        EXPECT_EQ(store.status(), c.status);
        EXPECT_EQ(shell.beeps, beeps + 1);
        EXPECT_EQ(store.page()->layerCount(), layers);
    }
}

TEST_F(WindowDropTest, PictureDataWithoutAFileIsPlaced)
{
    QMimeData picture;
    picture.setImageData(QImage(png(12, 8).isEmpty() ? QImage() : QImage::fromData(png(12, 8))));
    ASSERT_TRUE(dropOnWindow(picture, content.get()));
    const Layer* placed = layerNamed(QStringLiteral("Dropped image"));
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->kind, LayerKind::image);

    QMimeData broken;
    broken.setData(QStringLiteral("image/png"), "not a picture");
    const int beeps = shell.beeps;
    ASSERT_TRUE(dropOnWindow(broken));
    EXPECT_EQ(store.status(), QStringLiteral("That image couldn't be read"));
    EXPECT_EQ(shell.beeps, beeps + 1);

    // Plain text is no drop for the window.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(WindowDrop::accepts(&text));
}

// A dropped picture, file or data, is read and decoded on the reader's threads, never on the
// window's: while those threads are busy the status line says what is coming and nothing is
// placed; the picture arrives once they are free.
TEST_F(WindowDropTest, PicturesAreDecodedOffTheWindowsThread)
{
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(write(QStringLiteral("photo.png"), png(30, 20)))});
    QMimeData data;
    data.setData(QStringLiteral("image/png"), png(30, 20));
    const struct {
        QMimeData* drop;
        QString placeholder;
        QString layer;
    } cases[] = {
        {&file, QStringLiteral("Placing photo…"), QStringLiteral("photo")},
        {&data, QStringLiteral("Placing Dropped image…"), QStringLiteral("Dropped image")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer.toStdString());
        SetUp();
        QSignalSpy handled(&content->drop(), &WindowDrop::handled);
        {
            BusyReaders busy;
            ASSERT_TRUE(content->drop().drop(c.drop));
            QCoreApplication::processEvents();
            EXPECT_EQ(layerNamed(c.layer), nullptr);
            EXPECT_EQ(store.status(), c.placeholder);
        }
        ASSERT_TRUE(!handled.isEmpty() || handled.wait(10000));
        EXPECT_NE(layerNamed(c.layer), nullptr);
        EXPECT_TRUE(store.status().isEmpty());
    }
}

// While dropped picture data is decoded, the canvas marks the frame the picture will land in,
// from its header; the mark goes when the picture lands, and when it turns out unreadable (the
// status line says so then). The picture is clear, so that the canvas after it lands shows
// exactly what it showed before.
TEST_F(WindowDropTest, APictureOnItsWayIsMarkedWhereItLands)
{
    // The view rectangle of the pixels that differ between two grabs; empty when none do.
    const auto changed = [](const QImage& a, const QImage& b) {
        QRect area;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    area |= QRect(x, y, 1, 1);
        return QRectF(QPointF(area.topLeft()) / a.devicePixelRatioF(), QSizeF(area.size()) / a.devicePixelRatioF());
    };
    QByteArray clear;
    {
        // Small enough to be seen whole on the page, which is zoomed to fit its few small layers.
        QImage image(16, 10, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QBuffer buffer(&clear);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const struct {
        const char* name;
        QByteArray bytes;
        bool lands;
    } cases[] = {
        {"picture", clear, true},
        {"picture cut short after its header", clear.left(clear.indexOf("IDAT") + 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PageCanvas& canvas = content->canvasColumn().canvas();
        store.setSelection({});
        QCoreApplication::processEvents();
        const QImage before = canvas.grab().toImage();
        QMimeData data;
        data.setData(QStringLiteral("image/png"), c.bytes);
        QSignalSpy handled(&content->drop(), &WindowDrop::handled);
        QRectF mark;
        {
            BusyReaders busy;
            ASSERT_TRUE(content->drop().drop(&data));
            QCoreApplication::processEvents();
            mark = changed(canvas.grab().toImage(), before);
        }
        ASSERT_FALSE(mark.isEmpty());
        ASSERT_TRUE(!handled.isEmpty() || handled.wait(10000));
        if (c.lands) {
            const Layer* placed = layerNamed(QStringLiteral("Dropped image"));
            ASSERT_NE(placed, nullptr);
            const QRectF landed(canvas.viewPoint(placed->frame.topLeft()), canvas.viewPoint(placed->frame.bottomRight()));
            EXPECT_NEAR(mark.left(), landed.left(), 2);
            EXPECT_NEAR(mark.top(), landed.top(), 2);
            EXPECT_NEAR(mark.right(), landed.right(), 2);
            EXPECT_NEAR(mark.bottom(), landed.bottom(), 2);
            store.setSelection({});
        } else {
            EXPECT_EQ(store.status(), QStringLiteral("That image couldn't be read"));
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(changed(canvas.grab().toImage(), before).isEmpty());
    }
}

} // namespace
