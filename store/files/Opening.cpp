/*
 * Opens files into a window without holding it up: the read runs on the file-reading pool, and
 * `install` puts its outcome into the window's session. Each open takes the next value of a token
 * counter that restoring from recovery counts up too, so only the latest request may touch the
 * window. Unsaved work is never replaced: if the session is dirty when the read starts, or has
 * become so when it ends, the path is queued with the shell instead.
 */
#include "store/files/DocumentFiles.h"

#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"
#include "store/Task.h"

#include "core/picture/PictureFile.h"
#include "store/files/FileReading.h"
#include "store/Shell.h"

#include <QFileInfo>

namespace ql {

namespace {

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Every count but 1 gets the plain "s": 0 gives "0 pages", 1 gives "1 page".
QString plural(int n, const QString& noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(noun, n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

void DocumentFiles::open(const QString& path)
{
    if (session_.isDirty()) {
        // Never replace unsaved work: the file opens in another window.
        if (Shell* shell = shell_) {
            shell->enqueuePending(path);
            shell->flushPending();
        }
        return;
    }
    const quint64 token = ++openToken_;
    setOpeningPath(path);
    window_.setIsLoading(true);
    window_.setStatus(QStringLiteral("Opening ") + fileNameOf(path) + QChar(0x2026));
    runInBackground(this, [path] { return readDocumentFile(path, ImportContext()); },
                    [this, path, token](const ImportResult& outcome) { install(path, token, outcome); }, fileReadPool());
}

void DocumentFiles::install(const QString& path, quint64 token, const ImportResult& outcome)
{
    if (token != openToken_)
        return; // a later open in this window wins
    // An outdated outcome has returned by now, so it can't clear the path and the loading flag of
    // the newer request.
    setOpeningPath({});
    window_.setIsLoading(false);
    session_.setFontWarnings(outcome ? DocumentSession::fontWarningsOf(outcome->missingFonts) : DocumentSession::FontWarnings());
    if (!outcome) {
        window_.setStatus(QStringLiteral("Could not open ") + fileNameOf(path) + QStringLiteral(": ") + outcome.error());
        if (Shell* shell = shell_)
            shell->beep();
        return;
    }
    if (session_.isDirty()) {
        // Work was done here while the file was read: keep it, and open the file elsewhere.
        if (Shell* shell = shell_) {
            shell->enqueuePending(path);
            shell->flushPending();
        }
        return;
    }
    const Imported& imported = *outcome;
    session_.reset(imported.source, path);
    fileStamp_ = FileStamp::of(path);
    lastSave_.reset(); // another document: nothing of the last save is left to reuse
    if (Shell* shell = shell_)
        shell->noteRecentDocument(path);
    QString status = plural(imported.source->pageCount(), QStringLiteral("page"));
    if (!imported.origin.isEmpty())
        status += QStringLiteral(" · from ") + imported.origin;
    if (!imported.notes.isEmpty())
        status += QStringLiteral(" · ") + plural(int(imported.notes.size()), QStringLiteral("note"));
    window_.setStatus(status);
    if (!imported.notes.isEmpty()) {
        DocumentSession::FontWarnings warnings;
        for (const QString& note : imported.notes)
            warnings.append({QStringLiteral("Import"), note});
        session_.setFontWarnings(warnings);
    }
    // Only an own document, recognised by its content, keeps its file; imports and pictures
    // open as unsaved documents.
    if (imported.format != DocumentFormat::own) {
        // The reset above set the url to the imported file. Without one, the first save asks for a
        // place instead of writing over that file.
        session_.setUrl(QString());
        session_.setIsDirty(true);
    }
    // Needed even if the index is 0 already: setting it is what loads a page from the new source.
    session_.setPageIndex(0);
    // Preparing a first save needs a url, which an import has just lost.
    if (imported.format == DocumentFormat::own)
        prepareTimer_.start();
}

void DocumentFiles::openPanel()
{
    Shell* shell = shell_;
    if (!shell)
        return;
    const QString path = shell->chooseFileToOpen(QStringLiteral("Open a Quillane document (.ql.png) or a Sketch file"));
    if (path.isEmpty())
        return;
    if (isVacant()) {
        open(path);
        return;
    }
    shell->enqueuePending(path);
    shell->flushPending();
}

} // namespace ql
