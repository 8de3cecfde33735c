#pragma once

#include "store/files/Recovery.h"

#include <QString>

#include <memory>

class QMimeData;

namespace ql {

// What a document store needs of the application shell. A store is given its shell (see
// DocumentStore::setShell); without one (tests, tools) it works and does nothing with the
// shell. The shell observes the store for what it keeps itself, such as the list of open
// documents.
class Shell {
public:
    virtual ~Shell() = default;

    // Queues a file to open in a window and opens what can be opened now.
    virtual void enqueuePending(const QString& path) = 0;
    virtual void flushPending() = 0;
    // Queues a recovery snapshot for another vacant window (asking for one when none is coming)
    // and hands out what can be handed out now.
    virtual void enqueueRecovery(const Recovery& recovery) = 0;
    // A restore handed to this store has ended, restored, refused or passed on: the next may start.
    virtual void recoveryEnded() {}
    // Puts a file first in the recent documents.
    virtual void noteRecentDocument(const QString& path) = 0;
    // The system's alert sound, for failed opens, saves and drops.
    virtual void beep() = 0;
    // Asks for one existing file to open; empty when cancelled.
    virtual QString chooseFileToOpen(const QString& message) = 0;
    // The panels that save or export open in `folder`, the document's own folder; empty for a
    // document without a file, where they open in the last folder used.
    // Asks where to save, offering a name; the chosen path, empty when cancelled.
    virtual QString chooseSaveLocation(const QString& suggestedName, const QString& message, const QString& folder) = 0;
    // Asks where to export one file, offering a name; `extension` ("svg", "png", "jpg") limits
    // the file type, empty allows any. The chosen path, empty when cancelled.
    virtual QString chooseExportFile(const QString& suggestedName, const QString& message, const QString& extension,
                                     const QString& folder) = 0;
    // Asks for a folder to export into (folders only, new ones allowed); empty when cancelled.
    virtual QString chooseFolder(const QString& message, const QString& folder) = 0;
    // Asks whether an existing file of that name may be replaced.
    virtual bool confirmReplace(const QString& fileName) = 0;
    // What to do when the file being saved was changed on disk since this window opened or
    // saved it (another program or instance wrote it): save this version as a copy beside it,
    // replace it, or not save.
    enum class ChangedFileChoice { keepBoth, overwrite, cancel };
    virtual ChangedFileChoice askAboutChangedFile(const QString& fileName) = 0;
    // Tells the user something went wrong outside any one command (an alert).
    virtual void alert(const QString& title, const QString& detail) = 0;
    // Replaces the system clipboard's content; the data may make its flavours when asked.
    virtual void putOnClipboard(std::unique_ptr<QMimeData> data) = 0;
    // What the system clipboard holds now, owned by the clipboard (read it before anything
    // writes the clipboard again); none without a clipboard.
    virtual const QMimeData* clipboardContents() const { return nullptr; }
    // Asks for one picture file (PNG, JPEG, TIFF, HEIC, GIF) to place; empty when cancelled.
    virtual QString chooseImageToPlace(const QString& message) { return chooseFileToOpen(message); }
};

} // namespace ql
