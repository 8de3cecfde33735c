/*
 * Opens files through a DocumentStore and checks what comes of it: status text, url, dirty state,
 * shown page and font warnings, or a failure text with the former document kept. Each test
 * prepares its input on disk, attaches a new store to the fixture's shell, gives it a document,
 * calls open and waits, since loading goes on after open returns and an earlier check would see
 * the old state. The last two tests cover what could block: pipes, a huge file and a fully
 * occupied global thread pool.
 */
#include "FileFixture.h"

#include "core/file/QuillaneFile.h"
#include "core/file/Zip.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ql;
using namespace ql::test;

namespace {

class OpeningTest : public FileFixture {
protected:
    // The file is flushed and closed when f leaves scope, so a caller can open the returned path
    // at once. The check is an EXPECT because an ASSERT can't be used in a function that returns a
    // value.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString p = path(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
};

// The id doubles as the name, and the font is left to the caller so that a test can ask for one
// the machine surely lacks.
Layer textLayer(const QString& id, const QString& font)
{
    Layer text(LayerKind::text);
    text.id = id;
    text.name = id;
    text.frame = QRectF(0, 0, 100, 30);
    text.text.edit().text = QStringLiteral("Hello");
    text.text.edit().font = font;
    return text;
}

// Builds the smallest archive these tests need. The document refers to its page as "pages/P"
// without a suffix, while the entry is stored as pages/P.json, so both must change together. The
// appVersion in meta.json is what the status later shows as "from Sketch 70.3".
QByteArray sketchFile()
{
    const QByteArray document = R"({"_class":"document","pages":[{"_class":"MSJSONFileReference","_ref":"pages/P"}]})";
    const QByteArray page = R"({"_class":"page","name":"P","layers":[{"_class":"rectangle","name":"R",
        "frame":{"x":0,"y":0,"width":10,"height":10}}]})";
    return *Zip::writeToBytes({{QStringLiteral("document.json"), document},
                               {QStringLiteral("meta.json"), R"({"appVersion":"70.3"})"},
                               {QStringLiteral("pages/P.json"), page}});
}

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QByteArray kBadge = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="80"><rect width="30" height="20"/></svg>)";

} // namespace

// An own document is known by its content: whatever its name, it opens as itself, with its file
// and without unsaved changes.
TEST_F(OpeningTest, OwnDocumentsOpenAsThemselvesWhateverTheirName)
{
    // The names cover a foreign suffix, no suffix at all and upper case. A reader that chose by
    // suffix would take Poster.svg for a drawing, and the url and dirty checks below would then
    // fail.
    for (const char* name : {"Poster.png", "Poster", "Poster.svg", "Poster.sketch", "Poster.QL.PNG"}) {
        SCOPED_TRACE(name);
        const QString file = writeDocument(QString::fromLatin1(name), twoPageDocument());
        DocumentStore store;
        shell.attach(store);
        store.newDocument();
        store.open(file);
        waitForOpen(store);
        EXPECT_EQ(store.status(), QStringLiteral("2 pages"));
        EXPECT_EQ(store.url(), file);
        EXPECT_FALSE(store.isDirty());
        ASSERT_TRUE(store.page());
        EXPECT_TRUE(store.page()->contains(QStringLiteral("g1")));
    }
}

TEST_F(OpeningTest, TheStatusSaysWhereTheDocumentCameFrom)
{
    // An imported file is not the document's own file, so the url stays empty and the document
    // counts as unsaved. A plain picture names no origin in its status. The expected texts hold a
    // non-ASCII dot and therefore go through fromUtf8.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* status;
    } cases[] = {
        {"Badge.svg", kBadge, "1 page · from SVG"},
        {"Card.sketch", sketchFile(), "1 page · from Sketch 70.3"},
        {"Photo.png", pngOf({20, 10}), "1 page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentStore store;
        shell.attach(store);
        store.newDocument();
        store.open(write(QString::fromLatin1(c.name), c.bytes));
        waitForOpen(store);
        EXPECT_EQ(store.status(), QString::fromUtf8(c.status));
        EXPECT_TRUE(store.isDirty());
        EXPECT_TRUE(store.url().isEmpty());
    }
}

// Fonts a document asks for that the machine lacks are reported for every kind of document:
// with the open for documents read whole, and as each page of an own document arrives.
TEST_F(OpeningTest, MissingFontsAreReportedForDrawingsAndForEachLoadedPage)
{
    const QString svg = write(QStringLiteral("Label.svg"),
                              R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="40">)"
                              R"(<text x="5" y="20" font-family="NoSuchFontSvgQl">Hi</text></svg>)");
    DocumentStore drawing;
    shell.attach(drawing);
    drawing.newDocument();
    drawing.open(svg);
    waitForOpen(drawing);
    ASSERT_EQ(drawing.fontWarnings().size(), 1) << drawing.status().toStdString();
    EXPECT_EQ(drawing.fontWarnings()[0].first, QStringLiteral("NoSuchFontSvgQl"));
    EXPECT_FALSE(drawing.fontWarnings()[0].second.isEmpty());

    // Each page asks for a different missing font, so the name in the warning tells which page it
    // came from.
    Page first(QStringLiteral("First"));
    first.setLayers(LayerList{textLayer(QStringLiteral("t1"), QStringLiteral("NoSuchFontFirstQl"))});
    Page second(QStringLiteral("Second"));
    second.setLayers(LayerList{textLayer(QStringLiteral("t2"), QStringLiteral("NoSuchFontSecondQl"))});
    const QString own = writeDocument(QStringLiteral("Fonts.ql.png"), Document({first, second}));
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(own);
    waitForOpen(store);
    ASSERT_EQ(store.fontWarnings().size(), 1);
    EXPECT_EQ(store.fontWarnings()[0].first, QStringLiteral("NoSuchFontFirstQl"));
    // Page two is read only now. The list must again have exactly one entry: the first page's
    // warning is replaced, not added to.
    store.setPageIndex(1);
    waitForOpen(store);
    ASSERT_EQ(store.fontWarnings().size(), 1);
    EXPECT_EQ(store.fontWarnings()[0].first, QStringLiteral("NoSuchFontSecondQl"));
}

// A file that gives nothing to open fails with a text naming it, and the window keeps its
// document.
TEST_F(OpeningTest, FilesWithNothingToOpenFailWithTheirName)
{
    // The cases fail at different points: an SVG cut off inside its first element, an own-document
    // name over foreign bytes, and a suffix with no importer behind it.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* status;
    } cases[] = {
        {"Cut.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rec)",
         "Could not open Cut.svg: The SVG file ends before any of its drawing"},
        {"Broken.ql.png", "not a document", "Could not open Broken.ql.png: This file isn't a Quillane document."},
        {"notes.txt", "just text", "Could not open notes.txt: This file isn't a Quillane document."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell outlives the stores of this loop, so its count is taken anew for each case and
        // must grow by exactly one.
        const int beeps = shell.beeps;
        DocumentStore store;
        shell.attach(store);
        store.adopt(twoPageDocument(), {});
        store.open(write(QString::fromLatin1(c.name), c.bytes));
        waitForOpen(store);
        EXPECT_EQ(store.status(), QString::fromUtf8(c.status));
        EXPECT_EQ(shell.beeps, beeps + 1);
        ASSERT_TRUE(store.page());
        EXPECT_TRUE(store.page()->contains(QStringLiteral("a1")));
        EXPECT_FALSE(store.isDirty());
    }
}

// A pipe or a device named like any document never makes the open wait for a writer (nor the
// window, nor quitting): it ends in a text naming it. A huge file is not read whole.
TEST_F(OpeningTest, PipesAndHugeFilesEndInATextNotAWait)
{
    const QString huge = path(QStringLiteral("holiday.png"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(1536LL << 20)); // sparse: no disk is used
    }
    const struct {
        const char* name;
        bool pipe;
        const char* status;
    } cases[] = {
        {"pipe.ql.png", true, "Could not open pipe.ql.png: not a regular file"},
        {"pipe.png", true, "Could not open pipe.png: not a regular file"},
        {"pipe.svg", true, "Could not open pipe.svg: not a regular file"},
        {"pipe.sketch", true, "Could not open pipe.sketch: not a regular file"},
        {"holiday.png", false, "Could not open holiday.png: larger than 256 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        DocumentStore store;
        shell.attach(store);
        store.newDocument();
        store.open(file);
        // The outcome is stored before the rescue loop runs, so a load that ends only because of
        // the rescue still fails the test.
        const bool ended = QTest::qWaitFor([&] { return !store.isLoading(); }, 20000);
        // A reader stuck in the pipe is let go, so that a failure here ends the test rather than hangs it.
        for (int i = 0; c.pipe && store.isLoading() && i < 100; ++i) {
            // A non-blocking open for writing succeeds on a pipe only when somebody has it open
            // for reading. Closing it again gives that reader an end of file, which wakes it.
            // While there is no reader the open fails and the loop tries again, 100 times at 50
            // ms, about five seconds in all.
            const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            QTest::qWait(50);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(store.status(), QString::fromUtf8(c.status));
    }
}

// Pages are read on the reader's threads: a page arrives while every thread that paints is busy,
// and a page still being read holds none of them.
TEST_F(OpeningTest, PagesLoadWhilePaintingThreadsAreBusy)
{
    Page first(QStringLiteral("First"));
    first.setLayers(LayerList{textLayer(QStringLiteral("t1"), QStringLiteral("Sans"))});
    Page second(QStringLiteral("Second"));
    second.setLayers(LayerList{textLayer(QStringLiteral("t2"), QStringLiteral("Sans"))});
    const QString own = writeDocument(QStringLiteral("Two.ql.png"), Document({first, second}));
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(own);
    waitForOpen(store);

    // One blocking task per thread fills the global pool. Page loading that borrowed a thread from
    // it could not finish until go is released.
    QThreadPool& painting = *QThreadPool::globalInstance();
    QSemaphore started, go;
    const int threads = painting.maxThreadCount();
    for (int i = 0; i < threads; ++i)
        painting.start([&] {
            started.release();
            go.acquire();
        });
    // Waits until each task is really running. Without this the page could be read before the pool
    // is full, and the test would prove nothing.
    started.acquire(threads);
    store.setPageIndex(1);
    const bool arrived = QTest::qWaitFor([&] { return !store.isPageLoading(); }, 10000);
    // The tasks are let go before the ASSERT, because a failed ASSERT returns at once and would
    // destroy the semaphores while tasks still wait on them.
    go.release(threads);
    ASSERT_TRUE(arrived) << "the page waited for the painting threads";
    ASSERT_TRUE(store.page());
    EXPECT_EQ(store.page()->name, QStringLiteral("Second"));
}
