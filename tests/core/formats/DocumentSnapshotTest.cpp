#include "core/DocumentSource.h"
#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/import/ImportContext.h"
#include "core/import/ImportResult.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>

using namespace ql;

namespace {

Layer box(const QString& id, double x)
{
    Layer l(LayerKind::path);
    l.id = id;
    l.name = id;
    l.frame = QRectF(x, 0, 10, 10);
    return l;
}

// What a reader of the file sees: the cover page and each page's name and content, in order.
std::string stateOf(const std::vector<Page>& pages, int coverPage)
{
    std::string s = std::to_string(coverPage);
    for (const Page& p : pages) {
        const Signature sig = p.contentSignature();
        s += '|' + std::to_string(sig.a) + ':' + std::to_string(sig.b);
    }
    return s;
}

// Edits a document's page list the way the window does (edit, insert, move, rename, delete),
// keeping its own copy of the pages so that each state is known without reading the source.
class Editor {
public:
    Editor(std::shared_ptr<DocumentSource> source, std::vector<Page> pages) : source_(std::move(source)), pages_(std::move(pages)) {}

    void step()
    {
        const int n = int(pages_.size());
        const int i = pick(n);
        switch (pick(5)) {
        case 0: { // edit (loads the page when it was still in the file)
            std::optional<Page> p = source_->page(i);
            ASSERT_TRUE(p);
            ASSERT_EQ(p->contentSignature(), pages_[size_t(i)].contentSignature());
            ++serial_;
            p->insertLayer(box(QStringLiteral("e%1").arg(serial_), serial_), std::nullopt);
            source_->replacePage(*p, i);
            pages_[size_t(i)] = *p;
            break;
        }
        case 1: { // insert
            if (n >= 24)
                return;
            Page p(QStringLiteral("New %1").arg(++serial_));
            p.insertLayer(box(QStringLiteral("n%1").arg(serial_), 0), std::nullopt);
            const int at = pick(n + 1);
            source_->insert(p, at);
            pages_.insert(pages_.begin() + at, p);
            break;
        }
        case 2: { // move
            const int to = pick(n);
            source_->move(i, to);
            Page p = pages_[size_t(i)];
            pages_.erase(pages_.begin() + i);
            pages_.insert(pages_.begin() + to, p);
            break;
        }
        case 3: { // rename (an unloaded page keeps only its new name)
            const QString name = QStringLiteral("Renamed %1").arg(++serial_);
            source_->rename(i, name);
            pages_[size_t(i)].name = name;
            break;
        }
        case 4: // delete
            if (n <= 8)
                return;
            source_->remove(i);
            pages_.erase(pages_.begin() + i);
            break;
        }
        states.insert(stateOf(pages_, source_->coverPage()));
    }

    std::set<std::string> states;

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::shared_ptr<DocumentSource> source_;
    std::vector<Page> pages_;
    std::mt19937 random_{20261214};
    int serial_ = 0;
};

// Save and recovery snapshots write what a snapshot holds while the window edits pages: every
// file written must be a state the document really had, never a mix of two.
TEST(DocumentSnapshot, FilesWrittenDuringPageEditsAreStatesTheDocumentHad)
{
    std::vector<Page> pages;
    for (int i = 0; i < 16; ++i) {
        Page p(QStringLiteral("Page %1").arg(i));
        p.insertLayer(box(QStringLiteral("p%1").arg(i), i), std::nullopt);
        pages.push_back(p);
    }
    const QByteArray picture("picture bytes");
    const DocumentSource::Images images{{imageContentKey(picture), picture}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Edited.ql.png"));
    ASSERT_EQ(QuillaneFile::save(path, Document(pages, 2), images, {2, false, 16, {}}).error(), QString());
    // Pages stay in the file until edited, so writers also read pages outside the lock.
    const Result<Imported> opened = DocumentSource::ql(path, ImportContext());
    ASSERT_TRUE(opened) << opened.error().toStdString();
    std::shared_ptr<DocumentSource> source = opened->source;

    Editor editor(source, pages);
    editor.states.insert(stateOf(pages, 2));

    // Each writer takes many snapshots, as save and autosave do, and encodes every tenth into a
    // file; the others are checked as the documents the writer would have encoded.
    constexpr int kWriters = 2, kSnapshotsEach = 500, kFileEvery = 10, kMostEdits = 1000000;
    std::atomic<int> writersDone{0}, snapshotsTaken{0};
    std::vector<std::vector<std::string>> seen(kWriters);
    std::vector<std::vector<QByteArray>> written(kWriters);
    std::vector<std::vector<std::string>> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int k = 0; k < kSnapshotsEach; ++k) {
                ++snapshotsTaken;
                const DocumentSource::Snapshot snapshot = source->snapshot();
                const Result<Document> document = snapshot.document();
                bool complete = false;
                const DocumentSource::Images held = snapshot.images(&complete);
                if (!document || !complete) {
                    errors[size_t(w)].push_back(document ? "a picture is missing" : document.error().toStdString());
                    continue;
                }
                if (k % kFileEvery != 0) {
                    seen[size_t(w)].push_back(stateOf(document->pages, document->coverPage));
                    continue;
                }
                Result<QByteArray> file = QuillaneFile::write(*document, held, {snapshot.coverPage(), false, 16, {}});
                if (!file) {
                    errors[size_t(w)].push_back(file.error().toStdString());
                    continue;
                }
                written[size_t(w)].push_back(*file);
            }
            ++writersDone;
        });
    while (snapshotsTaken == 0)
        std::this_thread::yield();
    for (int edits = 0; writersDone < kWriters && edits < kMostEdits; ++edits) {
        editor.step();
        if (::testing::Test::HasFatalFailure())
            break;
    }
    for (std::thread& t : writers)
        t.join();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    int mixed = 0, files = 0;
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(errors[size_t(w)], std::vector<std::string>());
        for (const std::string& state : seen[size_t(w)])
            mixed += editor.states.contains(state) ? 0 : 1;
        for (const QByteArray& bytes : written[size_t(w)]) {
            const Result<QuillaneFile::Decoded> read = QuillaneFile::read(bytes);
            ASSERT_TRUE(read) << read.error().toStdString();
            EXPECT_EQ(read->images, images);
            mixed += editor.states.contains(stateOf(read->document.pages, read->document.coverPage)) ? 0 : 1;
            ++files;
        }
    }
    EXPECT_EQ(mixed, 0) << "snapshots that mix two states of the document";
}

TEST(DocumentSnapshot, PagesReadAfterTheSnapshotKeepItsOrderNamesAndCover)
{
    std::vector<Page> pages;
    for (const char* name : {"A", "B", "C"}) {
        Page p(QString::fromLatin1(name));
        p.insertLayer(box(QString::fromLatin1(name).toLower(), 0), std::nullopt);
        pages.push_back(p);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Three.ql.png"));
    ASSERT_EQ(QuillaneFile::save(path, Document(pages, 1), {}, {1, false, 16, {}}).error(), QString());
    const Result<Imported> opened = DocumentSource::ql(path, ImportContext());
    ASSERT_TRUE(opened) << opened.error().toStdString();
    std::shared_ptr<DocumentSource> source = opened->source;
    source->rename(2, QStringLiteral("C2"));
    const DocumentSource::Snapshot snapshot = source->snapshot();

    // The window goes on: the unloaded pages move, get renamed, edited and deleted.
    source->move(2, 0);
    source->rename(0, QStringLiteral("C3"));
    Page edited = *source->page(1);
    edited.insertLayer(box(QStringLiteral("x"), 5), std::nullopt);
    source->replacePage(edited, 1);
    source->remove(2);

    const Result<Document> document = snapshot.document();
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pages.size(), 3u);
    EXPECT_EQ(document->coverPage, 1);
    pages[2].name = QStringLiteral("C2");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(document->pages[i].contentSignature(), pages[i].contentSignature()) << i;
    // What the snapshot read is kept by the source under the source's own names.
    EXPECT_TRUE(source->isLoaded(0));
    EXPECT_EQ(source->page(0)->name, QStringLiteral("C3"));
    EXPECT_EQ(source->page(1)->contentSignature(), edited.contentSignature());
}

TEST(DocumentSnapshot, AnUnreadablePageIsNamedAndNothingIsWritten)
{
    class Failing : public PageLoader {
    public:
        Result<Page> load(int storedIndex) const override
        {
            if (storedIndex == 1)
                return Failure{QStringLiteral("damaged")};
            return Page(QStringLiteral("P"));
        }
    };
    auto source = DocumentSource::lazy({{QStringLiteral("P"), 0}, {QStringLiteral("Q"), 0}}, std::make_shared<Failing>(), {}, 0);
    const Result<Document> document = source->snapshot().document();
    EXPECT_FALSE(document);
    EXPECT_EQ(document.error(), QStringLiteral("page 2 can't be read (damaged)"));
    EXPECT_FALSE(source->fullDocument());
}

// Pictures still in the file are read when asked for and the recently used kept up to a
// budget: looking through every page of a large document never holds all its pictures.
TEST(DocumentSnapshot, PicturesInTheFileAreKeptUpToABudget)
{
    class Pictures : public PageLoader {
    public:
        Result<Page> load(int) const override { return Page(QStringLiteral("P")); }
        QByteArray image(const QString& key) const override
        {
            ++reads[key];
            return QByteArray(8 << 20, char(key.back().unicode())); // 8 MB each
        }
        QStringList imageKeys() const override
        {
            QStringList keys;
            for (int i = 0; i < 40; ++i)
                keys << QStringLiteral("images/%1").arg(i, 2, 10, QLatin1Char('0'));
            return keys;
        }
        mutable QHash<QString, int> reads;
    };
    auto loader = std::make_shared<Pictures>();
    auto source = DocumentSource::lazy({{QStringLiteral("P"), 0}}, loader, {}, 0);
    const QStringList keys = loader->imageKeys();
    for (const QString& key : keys)
        ASSERT_EQ(source->image(key).size(), 8 << 20);
    // The latest are kept; the first was let go and is read again.
    EXPECT_EQ(source->image(keys.back()).size(), 8 << 20);
    EXPECT_EQ(loader->reads.value(keys.back()), 1);
    EXPECT_EQ(source->image(keys.front()).size(), 8 << 20);
    EXPECT_EQ(loader->reads.value(keys.front()), 2);
    // A save still gets every picture.
    bool complete = false;
    EXPECT_EQ(source->snapshot().images(&complete).size(), keys.size());
    EXPECT_TRUE(complete);
}

} // namespace
