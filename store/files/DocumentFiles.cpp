#include "store/files/DocumentFiles.h"

#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"

namespace ql {

DocumentFiles::DocumentFiles(DocumentSession& session, WindowState& window, QObject* parent)
    : QObject(parent)
    , session_(session)
    , window_(window)
{
    autosaveTimer_.setSingleShot(true);
    autosaveTimer_.setInterval(kAutosaveDelayMs);
    connect(&autosaveTimer_, &QTimer::timeout, this, &DocumentFiles::autosaveNow);
    connect(&session_, &DocumentSession::markedDirty, this, &DocumentFiles::scheduleAutosave);
    connect(&session_, &DocumentSession::markedClean, this, &DocumentFiles::clearRecovery);
    prepareTimer_.setSingleShot(true);
    prepareTimer_.setInterval(kPrepareSaveDelayMs);
    connect(&prepareTimer_, &QTimer::timeout, this, &DocumentFiles::prepareFirstSave);
    // Not while the window is being edited or a page is being read and first drawn: each edit,
    // and each page that begins or ends loading, puts it off again.
    auto putOff = [this] {
        if (prepareTimer_.isActive())
            prepareTimer_.start();
    };
    connect(&session_, &DocumentSession::markedDirty, this, putOff);
    connect(&session_, &DocumentSession::isPageLoadingChanged, this, putOff);
    connect(&session_, &DocumentSession::resetting, this, &DocumentFiles::stopPreparingSave);
}

DocumentFiles::~DocumentFiles()
{
    stopPreparingSave();
}

void DocumentFiles::pageDrawn()
{
    if (!prepareTimer_.isActive() || session_.isDirty() || session_.isPageLoading())
        return;
    // After the frame, from the event loop: the frame is not held up by it.
    QTimer::singleShot(0, this, [this] {
        if (prepareTimer_.isActive() && !session_.isDirty()) {
            prepareTimer_.stop();
            prepareFirstSave();
        }
    });
}

bool DocumentFiles::isVacant() const
{
    // A window still reading a file has been given it already.
    return session_.url().isEmpty() && !session_.isDirty() && !window_.isLoading() && openingPath_.isEmpty();
}

void DocumentFiles::setOpeningPath(const QString& path)
{
    if (openingPath_ == path)
        return;
    openingPath_ = path;
    emit openingPathChanged();
}

} // namespace ql
