#include "store/DocumentStore.h"

#include "core/file/LaunchBinding.h"
#include "core/file/QuillaneFile.h"
#include "core/render/CoverRenderer.h"
#include "store/Shell.h"

#include <QDir>
#include <QFileInfo>

namespace ql {

namespace {

struct SaveOutcome {
    bool ok = false;
    QString status;
};

SaveOutcome writeDocument(const DocumentSource::Snapshot& snapshot, const QString& path)
{
    const Result<Document> document = snapshot.document();
    // Never write a document that lost a page: the file on disk keeps it.
    if (!document)
        return {false, QStringLiteral("Save failed: ") + document.error()};
    bool complete = false;
    const DocumentSource::Images images = snapshot.images(&complete);
    if (!complete)
        return {false, QStringLiteral("Save failed: a picture of this document can't be read")};
    QuillaneFile::WriteOptions options;
    options.coverPage = snapshot.coverPage();
    options.drawCover = true;
    options.coverSize = 1024;
    options.cover = renderCover;
    const Result<void> saved = QuillaneFile::save(path, *document, images, options);
    if (!saved)
        return {false, QStringLiteral("Save failed: ") + saved.error()};
    LaunchBinding::claim(path, LaunchBinding::defaultBundleID);
    return {true, QStringLiteral("Saved ") + QFileInfo(path).fileName()};
}

} // namespace

void DocumentStore::save(std::function<void(bool)> completion)
{
    if (!source_) {
        if (completion)
            completion(false);
        return;
    }
    if (url_.isEmpty()) {
        saveAs(std::move(completion));
        return;
    }
    writeToDisk(std::move(completion));
}

void DocumentStore::saveAs(std::function<void(bool)> completion)
{
    Shell* shell = Shell::shared();
    if (!source_ || !shell) {
        if (completion)
            completion(false);
        return;
    }
    const QString suggested = QuillaneFile::baseName(url_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(url_).fileName());
    const QString chosen = shell->chooseSaveLocation(suggested, QStringLiteral("Saved as a Quillane document (.ql.png)"));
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
    setUrl(target);
    writeToDisk(std::move(completion));
}

void DocumentStore::writeToDisk(std::function<void(bool)> completion)
{
    if (!source_ || url_.isEmpty()) {
        if (completion)
            completion(false);
        return;
    }
    // Saves of one document run one after another, in the order they were asked for.
    if (saveRunning_) {
        queuedSaves_.push_back(std::move(completion));
        return;
    }
    saveRunning_ = true;
    setIsLoading(true);
    setStatus(QStringLiteral("Saving") + QChar(0x2026));
    const std::shared_ptr<DocumentSource> source = source_;
    // The document as it is now: edits made while it is written go into the next save.
    DocumentSource::Snapshot snapshot = source_->snapshot();
    const QString path = url_;
    const quint64 generation = editGeneration_;
    auto write = [snapshot = std::move(snapshot), path] { return writeDocument(snapshot, path); };
    runInBackground(this, std::move(write), [this, completion, generation, path, source](const SaveOutcome& outcome) {
        setIsLoading(false);
        setStatus(outcome.status);
        if (outcome.ok) {
            // Edits made while the file was written are not in it: they stay unsaved.
            if (generation == editGeneration_ && source == source_)
                setIsDirty(false);
            if (Shell* shell = Shell::shared())
                shell->noteRecentDocument(path);
        } else if (Shell* shell = Shell::shared()) {
            shell->beep();
        }
        saveRunning_ = false;
        if (completion)
            completion(outcome.ok);
        if (!queuedSaves_.empty()) {
            auto next = std::move(queuedSaves_.front());
            queuedSaves_.erase(queuedSaves_.begin());
            writeToDisk(std::move(next));
        }
    });
}

} // namespace ql
