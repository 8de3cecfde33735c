/*
 * Drives DocumentStore through opening, saving and crash recovery on real files in the fixture's
 * temporary folder, with the shared FakeShell answering its questions. Loads, saves and snapshots
 * finish in the background, so a test starts an action, then runs the event loop until it reports
 * back or drains the recovery queue, and looks at the store, the shell's records and the disk
 * after that. Content is compared by page name and signature, by the fill of one layer, or byte
 * for byte. Where writers could overlap, SlowPages stretches their reads so that the overlap can
 * be counted.
 */
#include "FileFixture.h"

#include "core/ImageKey.h"
#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"
#include "core/file/QuillaneFile.h"
#include "core/render/CoverRenderer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <thread>

using namespace ql;
using namespace ql::test;

namespace {

// Serves a document's pages as its file would, slowly when read off the main thread, and notes
// how many such reads ran at once: two saves running together read the same pages together,
// and a writer still reading gives the window time to edit.
class SlowPages : public PageLoader {
public:
    explicit SlowPages(Document document) : document_(std::move(document)) {}

    // Reads on the main thread return at once and are not counted, so a test may load a page
    // itself without disturbing the counters.
    Result<Page> load(int storedIndex) const override
    {
        const Page& page = document_.pages.at(size_t(storedIndex));
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return page;
        const int now = ++active_;
        // Raises mostAtOnce to now unless another thread has recorded as much already. A failed
        // exchange reloads most: with now at 2 and most at 1, a rival that stores 2 first makes
        // most 2, and the loop ends without a write.
        for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        ++workerReads;
        // The read stays counted in active_ while it sleeps, so a second worker that starts within
        // these 100 ms is seen as running alongside.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --active_;
        return page;
    }

    // A source over the document with every page still to be read.
    static std::shared_ptr<DocumentSource> source(const Document& document, std::shared_ptr<SlowPages>* loader)
    {
        // Names and layer counts are given up front, so the source can describe the pages before
        // it has loaded them. The loader also goes back to the caller, who reads its counters once
        // the source is in use.
        std::vector<DocumentSource::PageRef> refs;
        for (const Page& p : document.pages)
            refs.push_back({p.name, p.layerCount()});
        *loader = std::make_shared<SlowPages>(document);
        return DocumentSource::lazy(refs, *loader, {}, 0);
    }

    // Atomic because worker threads change them while the test thread reads them, and mutable
    // because load is const.
    mutable std::atomic<int> workerReads{0};
    mutable std::atomic<int> mostAtOnce{0};

private:
    Document document_;
    mutable std::atomic<int> active_{0};
};

// The pages of a written file or of the open document, by name and content, in order.
using Pages = std::vector<std::string>;

// Two lists are equal when names, contents and order all agree. Plain strings let a failed
// comparison print the pages that differ.
Pages pagesOf(const Document& document)
{
    Pages out;
    for (const Page& p : document.pages) {
        const Signature s = p.contentSignature();
        out.push_back((p.name + QLatin1Char(' ') + QString::number(s.a, 16) + QString::number(s.b, 16)).toStdString());
    }
    return out;
}

// A file that can't be opened or decoded gives a list with the reason as its one entry, so the
// comparison in the test fails with that text in view.
Pages pagesInFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {"unreadable"};
    const Result<QuillaneFile::Decoded> read = QuillaneFile::read(f.readAll());
    return read ? pagesOf(read->document) : Pages{read.error().toStdString()};
}

class FilesTest : public FileFixture {
protected:
    QString writePicture(const QString& name, QSize size)
    {
        QImage image(size, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, so it is filled before it is encoded.
        image.fill(Qt::red);
        const QString p = path(name);
        EXPECT_TRUE(image.save(p, "PNG"));
        return p;
    }

    // Turns the completion callback into a return value: the callback sets result, and qWaitFor
    // runs the event loop until it has. False stands for a save that was cancelled, one that
    // failed and one that timed out alike. With as set, the store is asked for a new place even if
    // it has a file already.
    static bool saveAndWait(DocumentStore& store, bool as = false)
    {
        std::optional<bool> result;
        auto done = [&](bool ok) { result = ok; };
        as ? store.saveAs(done) : store.save(done);
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 30000); // a timeout leaves no result
        return result.value_or(false);
    }
};

TEST_F(FilesTest, OpensOwnDocumentsCleanWithTheirFile)
{
    const QString file = writeDocument(QStringLiteral("Poster.ql.png"), twoPageDocument());
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(file);
    // The event loop has not run since open was called, so both the loading state and the status
    // must be in place by the time open returns.
    EXPECT_TRUE(store.isLoading());
    EXPECT_EQ(store.status(), QStringLiteral("Opening Poster.ql.png") + QChar(0x2026));
    waitForOpen(store);
    EXPECT_EQ(store.url(), file);
    EXPECT_FALSE(store.isDirty());
    EXPECT_EQ(store.status(), QStringLiteral("2 pages"));
    EXPECT_EQ(store.displayName(), QStringLiteral("Poster.ql.png"));
    ASSERT_TRUE(store.page());
    EXPECT_TRUE(store.page()->contains(QStringLiteral("g1")));
    EXPECT_EQ(shell.recent, QStringList{file});
}

TEST_F(FilesTest, OpensAPictureAsAnUnsavedOnePictureDocument)
{
    const QString file = writePicture(QStringLiteral("Photo.png"), QSize(40, 30));
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(file);
    waitForOpen(store);
    // A picture is a source for the document and not its file: the url stays empty, and the store
    // counts as unsaved although nothing was edited.
    EXPECT_TRUE(store.url().isEmpty());
    EXPECT_TRUE(store.isDirty());
    EXPECT_EQ(store.status(), QStringLiteral("1 page"));
    ASSERT_EQ(store.page()->layers().size(), 1);
    const Layer& picture = store.page()->layers()[0];
    EXPECT_EQ(picture.kind, LayerKind::image);
    EXPECT_EQ(picture.name, QStringLiteral("Photo"));
    // One pixel becomes one unit, with the picture at the origin: 40 by 30 pixels give the frame
    // 0, 0, 40, 30.
    EXPECT_EQ(picture.frame, QRectF(0, 0, 40, 30));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The key is made from the bytes of the file, so encoding the picture anew on the way in would
    // break this check and the next.
    EXPECT_EQ(picture.imageKey, imageContentKey(bytes));
    EXPECT_EQ(store.source()->image(picture.imageKey), bytes); // stored as read
}

TEST_F(FilesTest, AFailedOpenLeavesTheDocumentAndBeeps)
{
    const QString file = path(QStringLiteral("notes.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text");
    f.close();
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    store.open(file);
    // Waits for loading to end and not for success, so it serves a failed open as well.
    waitForOpen(store);
    EXPECT_EQ(shell.beeps, 1);
    EXPECT_FALSE(store.status().isEmpty());
    EXPECT_TRUE(store.page()->contains(QStringLiteral("a1")));
    EXPECT_TRUE(store.url().isEmpty());
}

TEST_F(FilesTest, UnsavedWorkIsNeverReplacedByAnOpen)
{
    const QString file = writeDocument(QStringLiteral("Other.ql.png"), twoPageDocument());
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    setFill(store, QStringLiteral("a1"), 0.3);
    store.open(file);
    // The store has an unsaved edit, so the path is handed to the shell for another window and no
    // load begins here.
    EXPECT_EQ(shell.pending, QStringList{file});
    EXPECT_FALSE(store.isLoading());

    // Work done while a file is read also keeps the window: the file goes elsewhere.
    DocumentStore other;
    shell.attach(other);
    other.adopt(twoPageDocument(), {});
    // An adopted document without edits may be replaced, so this load does begin. The edit that
    // follows makes the store unsaved before the file arrives, which means that the decision has
    // to be made again on arrival.
    other.open(file);
    setFill(other, QStringLiteral("a1"), 0.4);
    waitForOpen(other);
    // Both stores report to the same shell: the first entry comes from the open that was refused
    // at once, the second from the one overtaken by an edit.
    EXPECT_EQ(shell.pending, (QStringList{file, file}));
    EXPECT_TRUE(other.page()->contains(QStringLiteral("a1")));
    EXPECT_TRUE(other.url().isEmpty());
}

TEST_F(FilesTest, TheLaterOfTwoOpensWins)
{
    const QString first = writeDocument(QStringLiteral("First.ql.png"), twoPageDocument());
    Page lone(QStringLiteral("Lone"));
    const QString second = writeDocument(QStringLiteral("Second.ql.png"), Document({lone}));
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(first);
    store.open(second);
    waitForOpen(store);
    // Leaves time for the first file's result to turn up late. It has to be dropped then, not
    // shown over the second file.
    QTest::qWait(100);
    EXPECT_EQ(store.url(), second);
    EXPECT_EQ(store.page()->name, QStringLiteral("Lone"));
}

TEST_F(FilesTest, SaveAsNamesTheFileAndRoundTripsByteForByte)
{
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    // The name has no suffix here, and the store completes it: "Sketch 1" is written as "Sketch
    // 1.ql.png". A plain save asks for a place because the document has no file yet.
    shell.saveChoice = path(QStringLiteral("Sketch 1"));
    EXPECT_TRUE(saveAndWait(store));
    EXPECT_EQ(shell.lastSuggestedName, QStringLiteral("Untitled"));
    const QString file = path(QStringLiteral("Sketch 1.ql.png"));
    EXPECT_EQ(store.url(), file);
    EXPECT_EQ(store.status(), QStringLiteral("Saved Sketch 1.ql.png"));
    EXPECT_FALSE(store.isDirty());

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = f.readAll();
    f.close();
    DocumentStore again;
    shell.attach(again);
    again.newDocument();
    again.open(file);
    waitForOpen(again);
    EXPECT_TRUE(saveAndWait(again)); // written to its own file, no panel
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Opening and saving again without an edit must reproduce the file exactly, so nothing that
    // differs from one run to the next may get into it.
    EXPECT_EQ(f.readAll(), firstBytes);
}

TEST_F(FilesTest, SaveAsAsksBeforeReplacingTheNormalisedFile)
{
    writeDocument(QStringLiteral("Logo.ql.png"), twoPageDocument());
    DocumentStore store;
    shell.attach(store);
    store.adopt(Document({Page(QStringLiteral("New"))}), {});
    // No file is called "Logo", but "Logo.ql.png" exists. The question has to be about the name
    // after the suffix is added, or the existing file would be replaced without one.
    shell.saveChoice = path(QStringLiteral("Logo"));
    shell.replaceAnswer = false;
    EXPECT_FALSE(saveAndWait(store));
    EXPECT_EQ(shell.replaceQuestions, QStringList{QStringLiteral("Logo.ql.png")});
    EXPECT_TRUE(store.url().isEmpty());
    const auto reread = DocumentSource::ql(path(QStringLiteral("Logo.ql.png")), ImportContext());
    ASSERT_TRUE(reread);
    // The file on disk has two pages and the document being saved has one, so the page count tells
    // which of them is there.
    EXPECT_EQ(reread->source->pageCount(), 2); // untouched
}

TEST_F(FilesTest, AFailedSaveKeepsTheDocumentUnsaved)
{
    QFile blocker(path(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    setFill(store, QStringLiteral("a1"), 0.3);
    // The parent in this path is a regular file, so nothing can be created below it. The write
    // fails for any user, while a folder without write permission would not stop root.
    shell.saveChoice = path(QStringLiteral("blocker/inside"));
    EXPECT_FALSE(saveAndWait(store));
    EXPECT_TRUE(store.status().startsWith(QStringLiteral("Save failed: ")));
    EXPECT_EQ(shell.beeps, 1);
    EXPECT_TRUE(store.isDirty());
}

// Two windows (or two instances) edit one file: the second save finds the file changed since
// it was opened and asks, instead of silently replacing the first one's work.
TEST_F(FilesTest, ASaveOverAFileChangedOnDiskAsksFirst)
{
    using Choice = Shell::ChangedFileChoice;
    struct Case {
        const char* name;
        Choice answer;
        bool saved;
        double inFile;   // the fill of a1 in Poster.ql.png afterwards
        double inCopy;   // in "Poster (copy).ql.png", or -1 for none
        const char* status;
    };
    // The first store leaves 0.2 in the file, then the second tries to save 0.7. Cancel keeps 0.2
    // and writes nothing, overwrite puts 0.7 in its place, and keepBoth leaves 0.2 where it is and
    // writes 0.7 to the copy.
    const Case cases[] = {
        {"cancel", Choice::cancel, false, 0.2, -1,
         "Not saved: Poster.ql.png was changed on disk since it was opened or saved"},
        {"overwrite", Choice::overwrite, true, 0.7, -1, "Saved Poster.ql.png"},
        {"keepBoth", Choice::keepBoth, true, 0.2, 0.7, "Saved Poster (copy).ql.png"},
    };
    // Gives the red part of the first fill of a1, or -1 when the file, the layer or a plain colour
    // is missing. That is the value the cases use for a copy that should not exist.
    const auto fillIn = [](const QString& file) {
        const Result<QuillaneFile::Decoded> read = QuillaneFile::read([&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }());
        const Layer* a1 = read ? read->document.pages.at(0).layer(QStringLiteral("a1")) : nullptr;
        return a1 && !a1->fills.empty() && a1->fills.front().paint.color() ? a1->fills.front().paint.color()->red : -1.0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeDocument(QStringLiteral("Poster.ql.png"), twoPageDocument());
        // The cases share one folder, so a copy left from an earlier run through the loop would be
        // mistaken for one made by this case.
        QFile::remove(path(QStringLiteral("Poster (copy).ql.png")));
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        // Dates the file an hour back, so that a save made now gets a clearly different time even
        // where the file system keeps coarse times.
        ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        old.close();
        DocumentStore first;
        DocumentStore second;
        // Both stores read the file before either saves, so they start from the same state on disk
        // and the second is out of date once the first has saved.
        for (DocumentStore* s : {&first, &second}) {
            shell.attach(*s);
            s->newDocument();
            s->open(file);
            waitForOpen(*s);
        }
        shell.changedFileAnswer = c.answer;
        shell.changedFileQuestions.clear();
        setFill(first, QStringLiteral("a1"), 0.2);
        ASSERT_TRUE(saveAndWait(first));
        setFill(first, QStringLiteral("a1"), 0.3); // its own earlier save is no change on disk
        ASSERT_TRUE(saveAndWait(first));
        setFill(first, QStringLiteral("a1"), 0.2);
        ASSERT_TRUE(saveAndWait(first));
        EXPECT_TRUE(shell.changedFileQuestions.isEmpty());

        setFill(second, QStringLiteral("a1"), 0.7);
        EXPECT_EQ(saveAndWait(second), c.saved);
        EXPECT_EQ(shell.changedFileQuestions, QStringList{QStringLiteral("Poster.ql.png")});
        EXPECT_EQ(second.status(), QString::fromUtf8(c.status));
        // A cancelled save leaves the second store's edit unsaved; the other two answers put it in
        // a file, so the store is clean afterwards.
        EXPECT_EQ(second.isDirty(), !c.saved);
        EXPECT_NEAR(fillIn(file), c.inFile, 1e-4);
        EXPECT_NEAR(fillIn(path(QStringLiteral("Poster (copy).ql.png"))), c.inCopy, 1e-4);
        // Clean stores leave no recovery pair behind, so no unsaved work from this case reaches
        // the next.
        first.setIsDirty(false);
        second.setIsDirty(false);
    }
}

// Another program replaces the file with one of the same size and sets its date back, as a sync
// client or `cp -p` does: the save still notices.
TEST_F(FilesTest, AFileReplacedWithItsDateKeptIsNoticed)
{
    const QString file = writeDocument(QStringLiteral("Kept date.ql.png"), twoPageDocument());
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(file);
    waitForOpen(store);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    original.close();
    // Inverting the last byte makes it differ whatever its value was, while the length stays the
    // same.
    bytes[bytes.size() - 1] = char(~bytes.at(bytes.size() - 1)); // same size, other content
    const QString replacement = file + QStringLiteral(".part");
    QFile other(replacement);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(bytes);
    other.close();
    // The order is access time, then modification time, as utimensat expects. Nanoseconds are
    // carried over too, so the dates agree exactly and not just to the second.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(replacement).constData(), times, 0), 0);
    // The rename puts a different file under the old name in one step. Its date and size match,
    // but it has its own inode, change time and content.
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(file).constData()), 0);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    // Makes sure of the test's own premise: if the date or the size differed, the store could
    // notice the change by that alone, and the test would show nothing about a kept date.
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);

    shell.changedFileAnswer = Shell::ChangedFileChoice::cancel;
    shell.changedFileQuestions.clear();
    setFill(store, QStringLiteral("a1"), 0.4);
    EXPECT_FALSE(saveAndWait(store));
    EXPECT_EQ(shell.changedFileQuestions, QStringList{QStringLiteral("Kept date.ql.png")});
    store.setIsDirty(false);
}

TEST_F(FilesTest, EditsMadeDuringASaveStayUnsaved)
{
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    shell.saveChoice = path(QStringLiteral("Busy"));
    std::optional<bool> result;
    store.save([&](bool ok) { result = ok; });
    setFill(store, QStringLiteral("a1"), 0.9); // before the background write reports back
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    EXPECT_TRUE(result.value_or(false));
    // The save succeeded for the state at the time of the call. The edit made since then is not in
    // the file, so clearing the unsaved mark on completion would lose track of it.
    EXPECT_TRUE(store.isDirty());
}

// The first save after opening a document with a large page, at once or after the window made
// ahead of it what it would keep (the page's records and its cover, in the background), and
// however the two meet, writes the very file a save with nothing kept writes; so does the next.
TEST_F(FilesTest, FirstSavesAfterOpeningWriteWhatAFreshSaveWrites)
{
    std::vector<Layer> many;
    // Sets the layers out 80 to a row with a step of 12. Layer m4100 gets 4100 % 80 * 12 = 240
    // across and 4100 / 80 * 12 = 612 down.
    for (int i = 0; i < 4200; ++i)
        many.push_back(rectLayer(QStringLiteral("m%1").arg(i), i % 80 * 12, i / 80 * 12));
    Page large(QStringLiteral("Large"));
    large.setLayers(LayerList(many));
    Document document = twoPageDocument();
    document.pages.insert(document.pages.begin(), large); // shown first, and the cover
    const QString other = writeDocument(QStringLiteral("Other.ql.png"), document);
    auto sitIdle = [](DocumentStore& store) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.files().isPreparingSave(); }, 60000))
            << "the save was never prepared";
    };
    // Waits just past the moment when the preparation is due, without waiting for it to end, so
    // the next step may meet it under way.
    auto pastTheDelay = [] { QTest::qWait(DocumentFiles::kPrepareSaveDelayMs + 20); };
    const struct {
        const char* when;
        std::function<void(DocumentStore&)> before;
    } cases[] = {
        {"saved at once", [](DocumentStore&) {}},
        {"saved once the window sat idle", sitIdle},
        {"edited while the save was being prepared", [&](DocumentStore& store) {
             // The edit changes a layer of the page that is being prepared, so whatever was made
             // from the older state must not reach the file.
             pastTheDelay();
             setFill(store, QStringLiteral("m4100"), 0.2);
             sitIdle(store);
         }},
        {"saved while it was being prepared", [&](DocumentStore&) { pastTheDelay(); }},
        // The window drew the page: it begins then, not after the delay.
        {"saved as the page was drawn", [](DocumentStore& store) {
             // A single round of the event loop lets queued work begin but doesn't wait for it to
             // finish, unlike the case below that sits idle afterwards.
             store.files().pageDrawn();
             QCoreApplication::processEvents();
         }},
        {"saved once what the page's drawing began was done", [&](DocumentStore& store) {
             store.files().pageDrawn();
             sitIdle(store);
         }},
        {"another document opened while that one's was prepared", [&](DocumentStore& store) {
             // Goes to the second document and back again, so that anything kept for one of them
             // would show up in the saved bytes if it were used for the other.
             store.open(other);
             waitForOpen(store);
             pastTheDelay();
             store.open(path(QStringLiteral("Large.ql.png")));
             waitForOpen(store);
             sitIdle(store);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Written anew for each case, since the saves of the case before have changed the fills in
        // this file.
        const QString file = writeDocument(QStringLiteral("Large.ql.png"), document);
        DocumentStore store;
        shell.attach(store);
        store.open(file);
        waitForOpen(store);
        ASSERT_EQ(store.url(), file);
        c.before(store);
        // Saves twice, with a layer near the start of the page changed first and one near its end
        // second. The second save must also be right when it builds on what the first one left.
        for (const char* id : {"m7", "m4000"}) {
            setFill(store, QString::fromLatin1(id), 0.5);
            ASSERT_TRUE(saveAndWait(store));
            const std::optional<Document> saved = store.source()->fullDocument();
            ASSERT_TRUE(saved);
            // The reference is encoded from the whole document as it stands after the save, with
            // the same cover page and cover renderer, and with nothing carried over from the
            // store.
            QuillaneFile::WriteOptions anew{saved->coverPage, true, 1024, renderCover};
            const Result<QByteArray> fresh = QuillaneFile::write(*saved, store.source()->images(), anew);
            ASSERT_TRUE(fresh) << fresh.error().toStdString();
            QFile written(file);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            // Compared as a truth value, so a mismatch names the layer and doesn't print two whole
            // files.
            EXPECT_TRUE(written.readAll() == *fresh) << id;
        }
    }
}

TEST_F(FilesTest, SavesOfOneDocumentRunOneAfterAnother)
{
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    // Both pages are still to be read: a second save running alongside the first would read
    // them at the same time; one that waits finds them read.
    std::shared_ptr<SlowPages> loader;
    store.setSource(SlowPages::source(twoPageDocument(), &loader));
    shell.saveChoice = path(QStringLiteral("Twice"));
    QList<int> finished;
    QList<bool> results;
    // The number noted with each result gives the order in which the saves finished, not just that
    // both did.
    store.save([&](bool ok) { finished << 1, results << ok; });
    store.save([&](bool ok) { finished << 2, results << ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, 30000));
    EXPECT_EQ(results, (QList<bool>{true, true}));
    EXPECT_EQ(finished, (QList<int>{1, 2}));
    EXPECT_GT(loader->workerReads, 0);
    // A peak of 1 means that no two worker reads overlapped. With a 100 ms sleep in each read,
    // saves running side by side would be expected to reach 2.
    EXPECT_EQ(loader->mostAtOnce, 1);
    EXPECT_EQ(pagesInFile(store.url()), pagesOf(twoPageDocument()));
}

// Save and the recovery snapshot write the document as it was when they were asked for, while
// the window goes on renaming, moving, adding and deleting pages: never a mix of two states.
TEST_F(FilesTest, SaveAndRecoverySnapshotWriteTheDocumentAsItWasWhenAsked)
{
    Document four = twoPageDocument();
    for (const char* name : {"C", "D"}) {
        Page p(QString::fromLatin1(name));
        p.setLayers(LayerList{rectLayer(QString::fromLatin1(name).toLower() + QLatin1Char('1'))});
        four.pages.push_back(p);
    }
    DocumentStore store;
    shell.attach(store);
    store.adopt(four, {});
    std::shared_ptr<SlowPages> loader;
    const std::shared_ptr<DocumentSource> source = SlowPages::source(four, &loader);
    store.setSource(source);
    ASSERT_TRUE(source->page(3)); // pages 1 and 2 stay in the file
    setFill(store, QStringLiteral("a1"), 0.5);
    // Builds the expected pages by hand. Pages 0 and 3 are taken from the source, where page 0
    // carries the edit to a1; pages 1 and 2 come from the original document, because asking the
    // source for them would load them and leave the writers nothing to read.
    Document now = four;
    for (int i : {0, 3})
        now.pages[size_t(i)] = *source->page(i);
    ASSERT_FALSE(source->isLoaded(1) || source->isLoaded(2));
    const Pages asked = pagesOf(now);
    shell.saveChoice = path(QStringLiteral("Moving"));

    std::optional<bool> saved;
    store.save([&](bool ok) { saved = ok; });
    store.autosaveNow();
    // Both writers are reading pages from the file when the edits begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader->workerReads >= 2; }, 30000)) << "the writers never read from the file";
    // These edits change a name, the order and the number of pages while the writers are busy, so
    // a writer that looked at the live document would pick up at least one of them.
    EXPECT_TRUE(store.renamePage(3, QStringLiteral("Renamed")));
    EXPECT_TRUE(store.movePage(3, 0));
    EXPECT_TRUE(store.addPage());
    EXPECT_TRUE(store.deletePage(3));
    const Pages after = pagesOf(*source->fullDocument());
    // If the edits left the page list as it was, the checks below couldn't tell the state at the
    // time of the call from the later one.
    ASSERT_NE(after, asked);

    EXPECT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, 30000));
    EXPECT_TRUE(saved.value_or(false));
    EXPECT_EQ(pagesInFile(store.url()), asked);
    // The file holds the state before the edits, so the store must go on counting as unsaved even
    // though the save succeeded.
    EXPECT_TRUE(store.isDirty());
    ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    // The 3-second snapshot timer may have written the later state meanwhile: either is real.
    const Pages recovered = pagesInFile(DocumentStore::recoveryDir() + QLatin1Char('/') + store.autosaveID + QStringLiteral(".ql.png"));
    EXPECT_THAT(recovered, ::testing::AnyOf(asked, after));

    // With the edits over, another save has to bring the file up to the current state.
    EXPECT_TRUE(saveAndWait(store));
    EXPECT_EQ(pagesInFile(store.url()), after);
}

// The saved file and the recovery snapshot show the cover page the document opened with,
// wherever moves, deletions and their undoing have put it.
TEST_F(FilesTest, TheCoverFollowsItsPageThroughMovesAndDeletions)
{
    struct Case {
        const char* name;
        std::function<bool(DocumentStore&)> change;
    };
    // The cover starts at index 2. The moves take it to 0, 1 and 3 in turn, deleting page 0 puts
    // it at 1, and deleting page 3 leaves it at 2. In the last case it is removed and comes back
    // by undo, where the comma makes the lambda return true after the call. A stored index that
    // isn't adjusted would point to another page in several of these.
    const std::vector<Case> cases = {
        {"move the cover to the front", [](DocumentStore& s) { return s.movePage(2, 0); }},
        {"move a page from before the cover to behind it", [](DocumentStore& s) { return s.movePage(0, 3); }},
        {"move a page from behind the cover to before it", [](DocumentStore& s) { return s.movePage(3, 1); }},
        {"delete a page before the cover", [](DocumentStore& s) { return s.deletePage(0); }},
        {"delete a page behind the cover", [](DocumentStore& s) { return s.deletePage(3); }},
        {"delete the cover and undo", [](DocumentStore& s) { return s.deletePage(2) && (s.undo(), true); }},
    };
    Document four;
    for (const char* name : {"P0", "P1", "P2", "P3"}) {
        Page p(QString::fromLatin1(name));
        p.setLayers(LayerList{rectLayer(QString::fromLatin1(name).toLower())});
        four.pages.push_back(p);
    }
    const QString original = path(QStringLiteral("Covered.ql.png"));
    // The cover is set to index 2 of four pages, which is neither the first nor the last, so that
    // falling back to either end would show up as a wrong name.
    ASSERT_EQ(QuillaneFile::save(original, four, {}, {2, false, 16, {}}).error(), QString());
    // The name of the page a file shows as its picture.
    auto coverIn = [](const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return std::string("unreadable");
        const Result<QuillaneFile::Decoded> read = QuillaneFile::read(f.readAll());
        return (read ? read->document.pages.at(size_t(read->document.coverPage)).name : read.error()).toStdString();
    };
    ASSERT_EQ(coverIn(original), "P2");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentStore store;
        shell.attach(store);
        store.open(original);
        waitForOpen(store);
        ASSERT_TRUE(c.change(store));
        // The snapshot is written before the save, while the change is still unsaved, so both ways
        // of writing are tested on the same state.
        store.autosaveNow();
        ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
        EXPECT_EQ(coverIn(DocumentStore::recoveryDir() + QLatin1Char('/') + store.autosaveID + QStringLiteral(".ql.png")),
                  "P2");
        // Each case saves under its own name. The shell answers no when asked to replace a file,
        // so a shared name would make the later saves fail.
        shell.saveChoice = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(saveAndWait(store, true));
        EXPECT_EQ(coverIn(store.url()), "P2");
    }
}

TEST_F(FilesTest, RecoveryPairIsWrittenAfterTheDelayAndRestores)
{
    // Held by pointer so that the store can be destroyed in the middle of the test, as if its
    // window had crashed.
    auto store = std::make_unique<DocumentStore>();
    shell.attach(*store);
    store->adopt(twoPageDocument(), {});
    setFill(*store, QStringLiteral("a1"), 0.25);
    const QString snapshot = DocumentStore::recoveryDir() + QStringLiteral("/") + store->autosaveID + QStringLiteral(".ql.png");
    const QString sidecar = DocumentStore::recoveryDir() + QStringLiteral("/") + store->autosaveID + QStringLiteral(".json");
    EXPECT_FALSE(QFile::exists(snapshot));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store->isAutosavePending(); }, DocumentStore::kAutosaveDelayMs + 2000));
    // The pending mark goes away once the timer has done its part. The write itself runs on the
    // recovery queue, so the file is certain to be there after the flush.
    ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    ASSERT_TRUE(QFile::exists(snapshot));
    QFile side(sidecar);
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    // The document was never saved, so the sidecar names no original file.
    EXPECT_EQ(side.readAll(), QByteArray("{\"original\":null}"));
    // Masks out the two read permissions and expects none to be left: neither the group nor others
    // may read the folder with unsaved work.
    EXPECT_EQ(QFile::permissions(DocumentStore::recoveryDir()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    // The pair of a window that is still open belongs to it: another instance sharing the
    // folder neither lists it nor takes it away. Once the window is gone (a crash), it is listed.
    EXPECT_TRUE(DocumentStore::pendingRecoveries().isEmpty());
    // The store is destroyed while it still counts as unsaved, so its pair stays on disk without
    // an owner.
    store.reset();
    const auto pairs = DocumentStore::pendingRecoveries();
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_TRUE(DocumentStore::pendingRecoveries().isEmpty()); // claimed by this listing
    DocumentStore restored;
    shell.attach(restored);
    restored.newDocument();
    restored.restoreFromRecovery(pairs.first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !restored.isLoading(); }, 30000));
    EXPECT_EQ(restored.status(), QStringLiteral("Restored unsaved work"));
    EXPECT_TRUE(restored.isDirty());
    // The fill of 0.25 was set in the first store and never saved to a document file, so it can
    // only have come through the snapshot.
    EXPECT_EQ(fillOf(restored, QStringLiteral("a1")), (Color{0.25, 0, 0, 1}));
    // Removing the old pair and writing the new one go through the queue, so both are checked
    // after it has drained.
    DocumentStore::flushRecoveryQueue();
    EXPECT_FALSE(QFile::exists(snapshot)); // the old pair is gone, the new one is written
    EXPECT_TRUE(QFile::exists(DocumentStore::recoveryDir() + QStringLiteral("/") + restored.autosaveID + QStringLiteral(".ql.png")));

    restored.setIsDirty(false); // a clean window leaves no pair behind
    DocumentStore::flushRecoveryQueue();
    EXPECT_TRUE(DocumentStore::pendingRecoveries().isEmpty());
}

// A snapshot that can't be written leaves the work unprotected: the status line says so.
TEST_F(FilesTest, ASnapshotWrittenNowReplacesTheScheduledOne)
{
    DocumentStore store;
    store.adopt(twoPageDocument(), {});
    setFill(store, QStringLiteral("a1"), 0.25);
    // The edit has scheduled a snapshot. If autosaveNow left that schedule standing, another write
    // could follow after the flush, when the caller takes the queue to be finished.
    ASSERT_TRUE(store.isAutosavePending());
    // Nothing is left to be written later, once the caller has waited for the queue.
    store.autosaveNow();
    EXPECT_FALSE(store.isAutosavePending());
    ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    EXPECT_TRUE(QFile::exists(DocumentStore::recoveryDir() + QStringLiteral("/") + store.autosaveID + QStringLiteral(".ql.png")));
}

TEST_F(FilesTest, AFailingSnapshotIsShown)
{
    QFile blocker(path(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the fixture's recovery folder by one below a regular file, which can't be created.
    // TearDown takes this override back as well.
    DocumentStore::setRecoveryDirOverride(path(QStringLiteral("blocker/Recovery")));
    DocumentStore store;
    shell.attach(store);
    store.adopt(twoPageDocument(), {});
    setFill(store, QStringLiteral("a1"), 0.25);
    store.autosaveNow();
    // The failure comes to light in the background and reaches the status through the event loop,
    // so the test waits for the text and doesn't check it straight after the call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.status().startsWith(QStringLiteral("Autosave failed: ")); }, 30000))
        << store.status().toStdString();
    EXPECT_FALSE(DocumentStore::flushRecoveryQueue());
    store.setIsDirty(false);
}

// The snapshot of a file that changed after it (a sync client or a checkout touched it) comes
// back untitled, named after the file, beside the file's own content.
TEST_F(FilesTest, TheSnapshotOfAChangedFileRestoresAsACopy)
{
    const QString poster = writeDocument(QStringLiteral("Poster.ql.png"), twoPageDocument());
    {
        // The inner scope destroys this store while its work is unsaved. Its pair is then free to
        // be listed, which it would not be while the store lived.
        DocumentStore crashed;
        crashed.adopt(twoPageDocument(), {});
        crashed.setUrl(poster);
        setFill(crashed, QStringLiteral("a1"), 0.25);
        crashed.autosaveNow();
        ASSERT_TRUE(DocumentStore::flushRecoveryQueue());
    }
    auto pairs = DocumentStore::pendingRecoveries();
    ASSERT_EQ(pairs.size(), 1);
    // The flag is set by hand, so the test covers what a restore does with it and not how a change
    // to the file is detected.
    pairs.first().asCopy = DocumentStore::Recovery::AsCopy::fileChanged;
    DocumentStore restored;
    shell.attach(restored);
    restored.newDocument();
    restored.restoreFromRecovery(pairs.first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !restored.isLoading(); }, 30000));
    EXPECT_EQ(restored.status(),
              QStringLiteral("Restored unsaved work on Poster.ql.png as an unsaved copy: the file has changed since"));
    EXPECT_EQ(restored.url(), QString());
    EXPECT_EQ(restored.displayName(), QStringLiteral("Poster (unsaved copy)"));
    EXPECT_TRUE(restored.isDirty());
    EXPECT_EQ(fillOf(restored, QStringLiteral("a1")), (Color{0.25, 0, 0, 1}));
    // With no place chosen nothing is saved; saveAs is called for the name it suggests, which
    // should be the name of the copy and not that of the file.
    shell.saveChoice.clear();
    restored.saveAs({});
    EXPECT_EQ(shell.lastSuggestedName, QStringLiteral("Poster (unsaved copy)"));
    restored.setIsDirty(false);
}

TEST_F(FilesTest, SidecarOriginalIsTrustedOnlyForADocumentPath)
{
    struct Case {
        const char* json;
        std::optional<QString> original;
    };
    // The path is kept when it is absolute, free of ".." and names a .ql.png document; the escaped
    // slashes in the first case are ordinary JSON. The path under /home/a/../../etc is absolute
    // and has the right ending, yet is refused for its "..". Values of another type and text that
    // isn't JSON give no path either.
    const Case cases[] = {
        {R"({"original":"\/home\/a\/Poster.ql.png"})", QStringLiteral("/home/a/Poster.ql.png")},
        {R"({"original":null})", std::nullopt},
        {R"({"original":42})", std::nullopt},
        {R"({"original":"relative/Poster.ql.png"})", std::nullopt},
        {R"({"original":"/home/a/../../etc/passwd.ql.png"})", std::nullopt},
        {R"({"original":"/home/a/.bashrc"})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    const QString folder = DocumentStore::recoveryDir();
    QDir().mkpath(folder);
    for (const Case& c : cases) {
        // The listing looks for snapshots, so one is put beside the sidecar in every round.
        writeDocument(QStringLiteral("Recovery/pair.ql.png"), twoPageDocument());
        QFile side(folder + QStringLiteral("/pair.json"));
        ASSERT_TRUE(side.open(QIODevice::WriteOnly));
        side.write(c.json);
        side.close();
        const auto pairs = DocumentStore::pendingRecoveries();
        // A sidecar that can't be used costs the original path but not the work: the pair is still
        // listed.
        ASSERT_EQ(pairs.size(), 1) << c.json;
        EXPECT_EQ(pairs.first().original, c.original) << c.json;
    }
}

// A snapshot that can't be restored (damaged, a link to a device, larger than any document) is
// refused without being read whole, set aside in "Damaged" and reported; the window is unchanged.
TEST_F(FilesTest, AnUnreadableSnapshotIsKeptAsideAndReported)
{
    const QString folder = DocumentStore::recoveryDir();
    QDir().mkpath(folder);
    // The three snapshots fail at different points: one has content that can't be decoded, one is
    // a link to a device whose data never ends, and one is too large. The second would keep a
    // reader busy for good if it read to the end, so the kind of file has to be checked first.
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        QString reason;
    } cases[] = {
        {"damaged",
         [](const QString& path) {
             QFile broken(path);
             ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
             broken.write("\x89PNG\r\n\x1a\n truncated");
         },
         {}},
        {"link to /dev/zero", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         QStringLiteral("not a regular file")},
        {"over the cap",
         [](const QString& path) {
             QFile huge(path);
             ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
             // One byte over the limit is the smallest size that must be refused, so a comparison
             // that is off by one would fail here.
             ASSERT_TRUE(huge.resize(kMaxSnapshotBytes + 1)); // sparse: takes no room on disk
         },
         QStringLiteral("larger than 1024 MB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Spaces become hyphens and slashes are dropped, since a slash would be taken for a
        // folder: "link to /dev/zero" gives "lost-link-to-devzero.ql.png".
        const QString name = QStringLiteral("lost-%1.ql.png").arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('/')));
        c.make(folder + QLatin1Char('/') + name);
        const auto pairs = DocumentStore::pendingRecoveries();
        ASSERT_EQ(pairs.size(), 1);
        DocumentStore store;
        shell.attach(store);
        shell.alerts.clear();
        store.adopt(twoPageDocument(), {});
        store.restoreFromRecovery(pairs.first());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading(); }, 30000));
        DocumentStore::flushRecoveryQueue();
        ASSERT_EQ(shell.alerts.size(), 1);
        EXPECT_TRUE(shell.alerts.first().contains(c.reason)) << shell.alerts.first().toStdString();
        EXPECT_EQ(store.status(), QStringLiteral("Unsaved work couldn't be restored"));
        const QFileInfo kept(folder + QStringLiteral("/Damaged/") + name);
        // exists looks at the target of a link, while isSymLink looks at the link itself. Either
        // one shows that the entry was moved to the folder and not deleted.
        EXPECT_TRUE(kept.exists() || kept.isSymLink());
        // Once set aside, the snapshot must not be offered again, or the same failure would come
        // back at every listing.
        EXPECT_TRUE(DocumentStore::pendingRecoveries().isEmpty());
        EXPECT_TRUE(store.page()->contains(QStringLiteral("a1"))); // the window is unchanged
    }
}

} // namespace

namespace {

// Looks for the corpora beside the source folder and returns an empty string when the variable is
// unset or the file is absent, which the caller takes as a reason to skip. With the root at
// /src/app, "fig/x.fig" becomes /src/shared/corpora/fig/x.fig once cleanPath has folded the "..".
QString corpus(const QString& relative)
{
    const QString root = qEnvironmentVariable("QUILLANE_SOURCE_DIR");
    const QString path = QDir(root).filePath(QStringLiteral("../shared/corpora/") + relative);
    return root.isEmpty() || !QFileInfo::exists(path) ? QString() : QDir::cleanPath(path);
}

TEST_F(FilesTest, ImportedFilesOpenUnsavedWithTheirNotes)
{
    const QString fig = corpus(QStringLiteral("fig/broken_images.fig"));
    if (fig.isEmpty())
        GTEST_SKIP() << "test corpora not present";
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(fig);
    waitForOpen(store);
    ASSERT_TRUE(store.source()) << store.status().toStdString();
    EXPECT_TRUE(store.url().isEmpty());
    EXPECT_TRUE(store.isDirty());
    const int pages = store.source()->pageCount();
    // The page count comes from the imported source and isn't fixed here. Matching the start of
    // the text with "page" covers one page and several, and allows for whatever follows.
    EXPECT_TRUE(store.status().startsWith(QStringLiteral("%1 page").arg(pages))) << store.status().toStdString();
    // Notes are checked when the status speaks of them; an import without notes passes too.
    if (store.status().contains(QStringLiteral(" note"))) {
        ASSERT_FALSE(store.fontWarnings().isEmpty());
        EXPECT_EQ(store.fontWarnings().first().first, QStringLiteral("Import"));
    }

    // A file that only pretends to be a Sketch document shows the Sketch reader's text.
    const QString fake = path(QStringLiteral("fake.sketch"));
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip");
    f.close();
    DocumentStore other;
    shell.attach(other);
    other.newDocument();
    other.open(fake);
    waitForOpen(other);
    // The shell is shared with the import above, so a total of 1 also shows that the successful
    // import did not beep.
    EXPECT_EQ(shell.beeps, 1);
    EXPECT_TRUE(other.status().contains(QStringLiteral("Sketch"))) << other.status().toStdString();
}

} // namespace

namespace {

TEST_F(FilesTest, SvgFilesOpenAsUnsavedDrawingsWhateverTheCaseOfTheirName)
{
    // The upper-case ending is the point of this test: the reader has to be chosen without regard
    // to case.
    const QString file = path(QStringLiteral("Badge.SVG"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="80"><rect x="10" y="10" width="30" height="20" fill="#ff0000"/></svg>)");
    f.close();
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.open(file);
    waitForOpen(store);
    ASSERT_TRUE(store.page()) << store.status().toStdString();
    EXPECT_EQ(store.status(), QStringLiteral("1 page · from SVG"));
    EXPECT_TRUE(store.url().isEmpty());
    EXPECT_TRUE(store.isDirty());
    // Asks for at least one layer and not for an exact number, so the test doesn't settle how the
    // drawing is divided into layers.
    EXPECT_GE(store.page()->layerCount(), 1);
}

} // namespace
