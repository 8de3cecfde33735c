/*
 * Ties the session, the window state and the files of one document window together and republishes
 * their signals as the store's own. The constructor only records each pairing of a part's signal
 * with a store signal; connectNotify() makes the real connection when someone first connects to
 * the store's signal. The statusReport link is the exception and is live from the start. The rest
 * turns tool values into words and back, names the document and starts a new one.
 */
#include "store/DocumentStore.h"

#include <QMetaMethod>

#include <utility>

namespace ql {

namespace {
// The position is the Tool's numeric value, so this list must keep the enum's order and length;
// both conversions below index by it.
const char* const kToolRaw[] = {"select", "pen", "erase", "remove", "extend", "rect", "oval", "text", "scissors"};
}

std::optional<DocumentStore::Tool> DocumentStore::toolFromRaw(const QString& raw)
{
    // The match is exact and case-sensitive: "pen" is found at index 1 and gives Tool(1), while
    // "Pen" gives none.
    for (int i = 0; i < int(std::size(kToolRaw)); ++i)
        if (raw == QLatin1String(kToolRaw[i]))
            return Tool(i);
    return std::nullopt;
}

QString DocumentStore::rawValue(Tool tool)
{
    return QString::fromLatin1(kToolRaw[int(tool)]);
}

// Signals of different types have to share one list, so the typed connect() call is wrapped in a
// closure and kept beside the QMetaMethod that connectNotify() compares. Each store signal should
// be registered once, since the lookup stops at its first match.
template <typename Source, typename Signal, typename Own>
void DocumentStore::forward(Source* source, Signal signal, Own own)
{
    forwards_.push_back({QMetaMethod::fromSignal(own), [this, source, signal, own] { connect(source, signal, this, own); }});
}

DocumentStore::DocumentStore(QObject* parent)
    : QObject(parent)
    , autosaveID(files_.autosaveID)
    , files_(session_, windowState_)
{
    DocumentSession* s = &session_;
    forward(s, &DocumentSession::sourceChanged, &DocumentStore::sourceChanged);
    forward(s, &DocumentSession::urlChanged, &DocumentStore::urlChanged);
    forward(s, &DocumentSession::pageIndexChanged, &DocumentStore::pageIndexChanged);
    forward(s, &DocumentSession::selectionChanged, &DocumentStore::selectionChanged);
    forward(s, &DocumentSession::pageChanged, &DocumentStore::pageChanged);
    forward(s, &DocumentSession::pageTokenChanged, &DocumentStore::pageTokenChanged);
    forward(s, &DocumentSession::revisionChanged, &DocumentStore::revisionChanged);
    forward(s, &DocumentSession::isPageLoadingChanged, &DocumentStore::isPageLoadingChanged);
    forward(s, &DocumentSession::fontWarningsChanged, &DocumentStore::fontWarningsChanged);
    forward(s, &DocumentSession::isDirtyChanged, &DocumentStore::isDirtyChanged);
    forward(s, &DocumentSession::canUndoChanged, &DocumentStore::canUndoChanged);
    forward(s, &DocumentSession::canRedoChanged, &DocumentStore::canRedoChanged);
    forward(s, &DocumentSession::sourceContentChanged, &DocumentStore::sourceContentChanged);
    forward(s, &DocumentSession::committed, &DocumentStore::committed);
    // Connected at once because it feeds the window state, not a listener of the store: the status
    // must be kept even when nobody watches it.
    connect(s, &DocumentSession::statusReport, &windowState_, &WindowState::setStatus);
    forward(s, &DocumentSession::resetting, &DocumentStore::documentReset);

    forward(&files_, &DocumentFiles::openingPathChanged, &DocumentStore::openingPathChanged);

    WindowState* w = &windowState_;
    forward(w, &WindowState::toolChanged, &DocumentStore::toolChanged);
    forward(w, &WindowState::pixelPickChanged, &DocumentStore::pixelPickChanged);
    forward(w, &WindowState::wandToleranceChanged, &DocumentStore::wandToleranceChanged);
    forward(w, &WindowState::pendingUsesModelChanged, &DocumentStore::pendingUsesModelChanged);
    forward(w, &WindowState::statusChanged, &DocumentStore::statusChanged);
    forward(w, &WindowState::alarmChanged, &DocumentStore::alarmChanged);
    forward(w, &WindowState::isLoadingChanged, &DocumentStore::isLoadingChanged);
    forward(w, &WindowState::pendingTextEditChanged, &DocumentStore::pendingTextEditChanged);
    forward(w, &WindowState::editingPointChanged, &DocumentStore::editingPointChanged);
    forward(w, &WindowState::selectedPointsChanged, &DocumentStore::selectedPointsChanged);
    forward(w, &WindowState::editPathTokenChanged, &DocumentStore::editPathTokenChanged);
    forward(w, &WindowState::croppingIDChanged, &DocumentStore::croppingIDChanged);
    forward(w, &WindowState::pixelSelectIDChanged, &DocumentStore::pixelSelectIDChanged);
    forward(w, &WindowState::placingChanged, &DocumentStore::placingChanged);
    forward(w, &WindowState::zoomRequested, &DocumentStore::zoomRequested);
    forward(w, &WindowState::alignPointsRequested, &DocumentStore::alignPointsRequested);
    forward(w, &WindowState::pointModeRequested, &DocumentStore::pointModeRequested);
}

DocumentStore::~DocumentStore() = default;

void DocumentStore::connectNotify(const QMetaMethod& signal)
{
    // A part's signal is passed on from the first connection to this one: a signal nobody
    // watches costs nothing on every commit.
    for (Forward& f : forwards_) {
        if (f.signal != signal)
            continue;
        // The closure is emptied as it is run, so a second listener adds no second link; with two,
        // every change would be announced twice. The link stays when listeners leave.
        if (f.connect)
            std::exchange(f.connect, nullptr)();
        return;
    }
}

QString DocumentStore::displayName() const
{
    const QString& url = session_.url();
    if (url.isEmpty())
        return session_.untitledName();
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    // The part after the last slash, extension included: "/a/b.svg" has it at index 2 and gives
    // "b.svg". A name without a slash is returned whole.
    return slash < 0 ? url : url.mid(slash + 1);
}

void DocumentStore::newDocument()
{
    session_.newDocument();
    // Set last, so that a status the session reports while it resets doesn't replace it.
    windowState_.setStatus(QStringLiteral("New document"));
}

} // namespace ql
