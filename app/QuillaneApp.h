#pragma once

#include "app/AppDelegate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QSessionManager;
class QSocketNotifier;

namespace ql {

class DocumentFrame;
class DocumentWindow;

// The application shell: the delegate with real windows behind it, the frames and their tabs,
// the launch sequence, the close guard, quitting (also on SIGTERM and session logout).
class QuillaneApp : public QObject {
    Q_OBJECT
public:
    QuillaneApp();
    ~QuillaneApp() override;

    static QuillaneApp* shared();

    AppDelegate& delegate() { return delegate_; }

    // The launch sequence: key monitor, agent server, then the first window and (on the next
    // turn) the restore of snapshots and the last session; `files` are opened as from the
    // desktop.
    void launch(const QStringList& files);
    // Files from a later launch (none: bring the app forward, or open a window when none shows).
    void openLaunched(const QStringList& paths);

    // A new document window, as a tab of the frontmost visible frame (or of a new frame); it
    // registers on the next turn of the event loop, as a window does when it is shown.
    DocumentWindow* openDocumentWindow(bool inFront = true);

    // Frames, frontmost first.
    QList<DocumentFrame*> frames() const;
    DocumentFrame* frontFrame() const;
    // The key window's document (else the frontmost frame's), or the key window itself when
    // it is not a document frame; what the delegate compares stores' windows with.
    QObject* frontWindow() const;
    void bringToFront(DocumentStore& store);

    // The close guard of a document window: asks to save unsaved changes; a window alone in
    // its frame is never closed but given a new untitled document. False when the user
    // cancelled the question.
    bool requestClose(DocumentWindow* window);
    void closeKeyWindow();
    // Closes every visible document window in turn; Cancel on any question stops the rest.
    void closeAll();
    // Runs the quit sequence and, when it passes, ends the app. True when quitting.
    bool quit(AppDelegate::QuitQuestions questions);
    bool isQuitting() const { return quitting_; }
    // Tools > Ask…: shows or hides the chat column in every window, once per call.
    void showCommandBar();

    // Whether the agent server starts: only a stored false keeps it off.
    static bool agentServerEnabled();
    // Catches SIGTERM and SIGINT and quits through the quit sequence.
    void installTerminationHandler();

    // Shows the settings window (also for "Open Settings…" offers); set by the shell.
    static inline std::function<void()> openSettings;
    static inline std::function<void()> showShortcuts;


private:
    DocumentFrame* makeFrame();
    // The launch's first window, made one part per turn of the event loop and shown once whole.
    void openFirstWindowInParts();
    void showDocumentWindow(DocumentFrame* frame, DocumentWindow* window, bool inFront);
    void frameActivated(DocumentFrame* frame);
    void commitData(QSessionManager& manager);

    AppDelegate delegate_;
    QList<QPointer<DocumentFrame>> frames_; // frontmost first
    bool quitting_ = false;
    bool firstWindowInParts_ = false; // the next window requested is the launch's first
    QPointer<DocumentFrame> launchFrame_; // the first frame while its window is being made
    QSocketNotifier* signalNotifier_ = nullptr;
};

} // namespace ql
