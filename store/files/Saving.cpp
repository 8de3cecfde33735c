#include "store/files/DocumentFiles.h"

#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"
#include "store/Task.h"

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

void DocumentFiles::saveAs(std::function<void(bool)> completion)
{
    Shell* shell = shell_;
    if (!session_.source() || !shell) {
        if (completion)
            completion(false);
        return;
    }
    const QString suggested = QuillaneFile::baseName(session_.url().isEmpty() ? QStringLiteral("Untitled") : QFileInfo(session_.url()).fileName());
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
    saveRunning_ = true;
    window_.setIsLoading(true);
    window_.setStatus(QStringLiteral("Saving") + QChar(0x2026));
    const std::shared_ptr<DocumentSource> source = session_.source();
    // The document as it is now: edits made while it is written go into the next save.
    DocumentSource::Snapshot snapshot = session_.source()->snapshot();
    const QString path = session_.url();
    const quint64 generation = session_.editGeneration();
    auto write = [snapshot = std::move(snapshot), path] { return writeDocument(snapshot, path); };
    runInBackground(this, std::move(write), [this, completion, generation, path, source](const SaveOutcome& outcome) {
        window_.setIsLoading(false);
        window_.setStatus(outcome.status);
        if (outcome.ok) {
            // Edits made while the file was written are not in it: they stay unsaved.
            if (generation == session_.editGeneration() && source == session_.source())
                session_.setIsDirty(false);
            if (Shell* shell = shell_)
                shell->noteRecentDocument(path);
        } else if (Shell* shell = shell_) {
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
