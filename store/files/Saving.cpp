#include "store/files/DocumentFiles.h"

#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"
#include "store/Task.h"

#include "core/file/LaunchBinding.h"
#include "core/file/LayerCodec.h"
#include "core/file/QuillaneFile.h"
#include "core/render/CoverRenderer.h"
#include "store/Shell.h"

#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace ql {

namespace {

struct SaveOutcome {
    bool ok = false;
    QString status;
    std::optional<FileStamp> written; // the file as this save left it
};

// A name beside the file that no file has yet: "Poster (copy).ql.png", "Poster (copy 2).ql.png" …
QString copyBeside(const QString& path)
{
    const QFileInfo info(path);
    const QString base = QuillaneFile::baseName(info.fileName());
    for (int n = 1;; ++n) {
        const QString name = base + (n == 1 ? QStringLiteral(" (copy)") : QStringLiteral(" (copy %1)").arg(n));
        const QString candidate = QuillaneFile::normalisedName(name);
        if (!QFileInfo::exists(info.dir().filePath(candidate)))
            return info.dir().filePath(candidate);
    }
}

// How a window's saves write: the cover drawn at 1024 pixels by the window's cover keeper, with
// what the last save kept.
QuillaneFile::WriteOptions saveOptions(int coverPage, CoverKeeper& cover, const std::shared_ptr<QuillaneFile::Keeper>& keeper)
{
    QuillaneFile::WriteOptions options;
    options.coverPage = coverPage;
    options.drawCover = true;
    options.coverSize = 1024;
    options.cover = [&cover](const Page& page, const DocumentSource::Images& pictures, int maxSide) {
        return cover.render(page, pictures, maxSide);
    };
    options.keeper = keeper;
    return options;
}

SaveOutcome writeDocument(const DocumentSource::Snapshot& snapshot, const QString& path, CoverKeeper& cover,
                          const std::shared_ptr<QuillaneFile::Keeper>& keeper)
{
    const Result<Document> document = snapshot.document();
    // Never write a document that lost a page: the file on disk keeps it.
    if (!document)
        return {false, QStringLiteral("Save failed: ") + document.error(), std::nullopt};
    bool complete = false;
    const DocumentSource::Images images = snapshot.images(&complete);
    if (!complete)
        return {false, QStringLiteral("Save failed: a picture of this document can't be read"), std::nullopt};
    const Result<void> saved = QuillaneFile::save(path, *document, images, saveOptions(snapshot.coverPage(), cover, keeper));
    if (!saved)
        return {false, QStringLiteral("Save failed: ") + saved.error(), std::nullopt};
    LaunchBinding::claim(path, LaunchBinding::defaultBundleID);
    return {true, QStringLiteral("Saved ") + QFileInfo(path).fileName(), FileStamp::of(path)};
}

} // namespace

struct DocumentFiles::LastSave {
    CoverKeeper cover;
    std::shared_ptr<QuillaneFile::Keeper> file = std::make_shared<QuillaneFile::Keeper>();
};

std::optional<FileStamp> FileStamp::of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStamp{path, qint64(st.st_size), ns(st.st_mtim), quint64(st.st_dev), quint64(st.st_ino)};
}

bool DocumentFiles::mayWriteOverFile()
{
    const QString path = session_.url();
    if (!fileStamp_ || fileStamp_->path != path)
        return true; // a file this window never read or wrote: Save As asked about it
    const std::optional<FileStamp> now = FileStamp::of(path);
    if (!now || *now == *fileStamp_)
        return true;
    const QString name = QFileInfo(path).fileName();
    Shell* shell = shell_;
    const Shell::ChangedFileChoice choice = shell ? shell->askAboutChangedFile(name) : Shell::ChangedFileChoice::cancel;
    switch (choice) {
    case Shell::ChangedFileChoice::overwrite:
        return true;
    case Shell::ChangedFileChoice::keepBoth:
        session_.setUrl(copyBeside(path));
        return true;
    case Shell::ChangedFileChoice::cancel:
        break;
    }
    window_.setStatus(QStringLiteral("Not saved: ") + name + QStringLiteral(" was changed on disk since it was opened or saved"));
    return false;
}

void DocumentFiles::save(std::function<void(bool)> completion)
{
    if (!session_.source()) {
        if (completion)
            completion(false);
        return;
    }
    if (session_.url().isEmpty()) {
        saveAs(std::move(completion));
        return;
    }
    writeToDisk(std::move(completion));
}

QString DocumentFiles::panelFolder() const
{
    return session_.url().isEmpty() ? QString() : QFileInfo(session_.url()).absolutePath();
}

void DocumentFiles::saveAs(std::function<void(bool)> completion)
{
    Shell* shell = shell_;
    if (!session_.source() || !shell) {
        if (completion)
            completion(false);
        return;
    }
    const QString suggested = QuillaneFile::baseName(session_.url().isEmpty() ? session_.untitledName() : QFileInfo(session_.url()).fileName());
    const QString chosen = shell->chooseSaveLocation(suggested, QStringLiteral("Saved as a Quillane document (.ql.png)"), panelFolder());
    if (chosen.isEmpty()) {
        if (completion)
            completion(false);
        return;
    }
    const QFileInfo info(chosen);
    const QString target = QDir(info.absolutePath()).filePath(QuillaneFile::normalisedName(info.fileName()));
    // The panel confirmed the name that was typed; a different file that the suffix makes us
    // write to must not be replaced without asking.
    if (target != info.absoluteFilePath() && QFileInfo::exists(target) && !shell->confirmReplace(QFileInfo(target).fileName())) {
        if (completion)
            completion(false);
        return;
    }
    session_.setUrl(target);
    writeToDisk(std::move(completion));
}

void DocumentFiles::writeToDisk(std::function<void(bool)> completion)
{
    if (!session_.source() || session_.url().isEmpty()) {
        if (completion)
            completion(false);
        return;
    }
    // Saves of one document run one after another, in the order they were asked for.
    if (saveRunning_) {
        queuedSaves_.push_back(std::move(completion));
        return;
    }
    if (!mayWriteOverFile()) {
        if (completion)
            completion(false);
        drainQueuedSaves();
        return;
    }
    saveRunning_ = true;
    // What was made ahead of this save is taken over as it stands.
    stopPreparingSave();
    window_.setIsLoading(true);
    window_.setStatus(QStringLiteral("Saving") + QChar(0x2026));
    const std::shared_ptr<DocumentSource> source = session_.source();
    // The document as it is now: edits made while it is written go into the next save.
    DocumentSource::Snapshot snapshot = session_.source()->snapshot();
    const QString path = session_.url();
    const quint64 generation = session_.editGeneration();
    if (!lastSave_)
        lastSave_ = std::make_shared<LastSave>();
    auto write = [snapshot = std::move(snapshot), path, kept = lastSave_] { return writeDocument(snapshot, path, kept->cover, kept->file); };
    runInBackground(this, std::move(write), [this, completion, generation, path, source](const SaveOutcome& outcome) {
        window_.setIsLoading(false);
        window_.setStatus(outcome.status);
        if (outcome.ok) {
            // Edits made while the file was written are not in it: they stay unsaved.
            if (generation == session_.editGeneration() && source == session_.source())
                session_.setIsDirty(false);
            fileStamp_ = outcome.written;
            if (Shell* shell = shell_)
                shell->noteRecentDocument(path);
        } else if (Shell* shell = shell_) {
            shell->beep();
        }
        saveRunning_ = false;
        if (completion)
            completion(outcome.ok);
        drainQueuedSaves();
    });
}

void DocumentFiles::prepareFirstSave()
{
    const std::shared_ptr<DocumentSource> source = session_.source();
    if (!source || session_.url().isEmpty() || saveRunning_ || lastSave_)
        return;
    if (session_.isPageLoading()) {
        prepareTimer_.start(); // a moment after the page is in
        return;
    }
    // The large pages in memory, and the cover's page, which the save reads in any case: the
    // pages still in the file stay there.
    const std::vector<DocumentSource::PageRef> refs = source->pageRefs();
    const int cover = source->coverPage();
    std::vector<int> large;
    for (int i = 0; i < int(refs.size()); ++i)
        if (refs[size_t(i)].layerCount >= layercodec::kLayersToShare && (i == cover || source->isLoaded(i)))
            large.push_back(i);
    if (large.empty())
        return; // small pages are saved quickly as they are
    auto stop = std::make_shared<std::atomic<bool>>(false);
    preparing_ = stop;
    lastSave_ = std::make_shared<LastSave>();
    auto prepare = [snapshot = source->snapshot(), large = std::move(large), kept = lastSave_, stop] {
        std::vector<std::optional<Page>> pages(static_cast<size_t>(snapshot.pageCount()));
        for (int i : large) {
            if (stop->load())
                return false;
            if (Result<Page> page = snapshot.page(i))
                pages[size_t(i)] = std::move(*page);
        }
        QuillaneFile::WriteOptions options = saveOptions(snapshot.coverPage(), kept->cover, kept->file);
        // The cover is drawn with the document's pictures, as the save reads them.
        DocumentSource::Images images;
        options.drawCover = pages[size_t(std::clamp(snapshot.coverPage(), 0, snapshot.pageCount() - 1))].has_value();
        if (options.drawCover && !stop->load())
            images = snapshot.images(&options.drawCover);
        QuillaneFile::prepare(pages, images, options, stop.get());
        return true;
    };
    runInBackground(this, std::move(prepare), [this, stop](bool) {
        if (preparing_ == stop)
            preparing_.reset();
    });
}

void DocumentFiles::stopPreparingSave()
{
    prepareTimer_.stop();
    if (preparing_) {
        preparing_->store(true);
        preparing_.reset();
    }
}

void DocumentFiles::drainQueuedSaves()
{
    if (queuedSaves_.empty())
        return;
    auto next = std::move(queuedSaves_.front());
    queuedSaves_.erase(queuedSaves_.begin());
    writeToDisk(std::move(next));
}

} // namespace ql
