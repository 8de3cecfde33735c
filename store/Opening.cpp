/*
 * Opens files into this store or passes them to another window. `open` reads in the background and
 * `install` takes the result back on the store's thread, where a token tells whether it is still
 * wanted. Unsaved work is checked before the read and again after it, since edits can be made in
 * between.
 */
#include "store/DocumentStore.h"

#include "store/FileReading.h"
#include "store/Shell.h"

#include <QFileInfo>

namespace ql {

namespace {

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Any count but 1 takes the "s": "1 page", "2 pages", "0 pages".
QString plural(int n, const QString& noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(noun, n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

void DocumentStore::open(const QString& path)
{
    if (isDirty_) {
        // Never replace unsaved work: the file opens in another window.
        if (Shell* shell = Shell::shared()) {
            shell->enqueuePending(path);
            shell->flushPending();
        }
        return;
    }
    // Opening A takes token 1 and then B token 2; when A's result arrives, 1 no longer matches and
    // it is dropped.
    const quint64 token = ++openToken_;
    openingPath_ = path;
    setIsLoading(true);
    setStatus(QStringLiteral("Opening ") + fileNameOf(path) + QChar(0x2026));
    runInBackground(this, [path] { return readDocumentFile(path, ImportContext()); },
                    [this, path, token](const ImportResult& outcome) { install(path, token, outcome); });
}

void DocumentStore::install(const QString& path, quint64 token, const ImportResult& outcome)
{
    // This check comes first because the loading flag and `openingPath_` now belong to the later
    // open.
    if (token != openToken_)
        return; // a later open in this window wins
    openingPath_.clear();
    setIsLoading(false);
    // Set on failure as well, so that warnings from an earlier document do not linger.
    setFontWarnings(outcome ? fontWarningsOf(outcome->missingFonts) : FontWarnings());
    if (!outcome) {
        setStatus(QStringLiteral("Could not open ") + fileNameOf(path) + QStringLiteral(": ") + outcome.error());
        if (Shell* shell = Shell::shared())
            shell->beep();
        return;
    }
    if (isDirty_) {
        // Work was done here while the file was read: keep it, and open the file elsewhere.
        if (Shell* shell = Shell::shared()) {
            shell->enqueuePending(path);
            shell->flushPending();
        }
        return;
    }
    const Imported& imported = *outcome;
    reset(imported.source, path);
    if (Shell* shell = Shell::shared())
        shell->noteRecentDocument(path);
    // Three pages with one note and no origin give "3 pages · 1 note".
    QString status = plural(imported.source->pageCount(), QStringLiteral("page"));
    if (!imported.origin.isEmpty())
        status += QStringLiteral(" · from ") + imported.origin;
    if (!imported.notes.isEmpty())
        status += QStringLiteral(" · ") + plural(int(imported.notes.size()), QStringLiteral("note"));
    setStatus(status);
    if (!imported.notes.isEmpty()) {
        FontWarnings warnings;
        for (const QString& note : imported.notes)
            warnings.append({QStringLiteral("Import"), note});
        setFontWarnings(warnings);
    }
    // Only an own document, recognised by its content, keeps its file; imports and pictures
    // open as unsaved documents.
    if (imported.format != DocumentFormat::own) {
        // Without a path, `save` goes to `saveAs`, so the imported file is not overwritten. Being
        // dirty also sends the next `open` to another window.
        setUrl(QString());
        setIsDirty(true);
    }
    setPageIndex(0);
}

void DocumentStore::openPanel()
{
    Shell* shell = Shell::shared();
    if (!shell)
        return;
    const QString path = shell->chooseFileToOpen(QStringLiteral("Open a Quillane document (.ql.png) or a Sketch file"));
    if (path.isEmpty())
        return;
    // A vacant window takes the file itself; otherwise the shell finds a window for it.
    if (isVacant()) {
        open(path);
        return;
    }
    shell->enqueuePending(path);
    shell->flushPending();
}

} // namespace ql
